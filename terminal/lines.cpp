#include "lines.h"

namespace {

std::string LineFor(const std::string& source, std::string_view caption, const std::string& text) {
  return source + ": " + std::string(caption) + ": " + text + "\n";
}

}  // namespace

std::string FailureLine(const std::string& source, const Outcome& outcome,
                        const MessageCatalogue& texts) {
  return LineFor(source, CaptionOf(outcome, texts), Describe(outcome, texts));
}

std::string WarningLines(const std::string& source, std::uint64_t missingBytes, bool zeroRate,
                         const MessageCatalogue& texts) {
  std::string lines;
  if (missingBytes > 0) {
    lines += LineFor(source, texts.shortData.caption,
                     WithCounts(WithPath(texts.shortData.text, source), {missingBytes}));
  }
  if (zeroRate) {
    lines += LineFor(source, texts.zeroRate.caption, WithPath(texts.zeroRate.text, source));
  }
  return lines;
}

std::string SummaryLine(const BatchCounts& counts, const MessageCatalogue& texts) {
  const bool failed = counts.failed > 0 || counts.diskFull;
  return std::string(failed ? texts.failedCaption : texts.summary.caption) + ": " +
         WithCounts(texts.summary.text, {counts.converted, counts.skipped, counts.failed}) + "\n";
}

std::string DiskFullLine(const BatchCounts& counts, const MessageCatalogue& texts) {
  return "rsd_conv: " + std::string(texts.diskFull.caption) + ": " +
         WithCounts(texts.diskFull.text, {counts.notTried}) + "\n";
}
