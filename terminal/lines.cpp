/*
 * Turns outcomes and counts into finished lines, each with its line feed. Failures and warnings go
 * through LineFor, which escapes the source's name; SummaryLine and DiskFullLine concern no single
 * source and build theirs directly.
 */
#include "lines.h"

#include "display.h"

namespace {

// Only the source is escaped here. The text goes in as it is, so callers pass Shown to Describe or
// DescribeWarning for the names inside it.
std::string LineFor(std::string_view source, std::string_view caption, const std::string& text) {
  return Shown(source) + ": " + std::string(caption) + ": " + text + "\n";
}

}  // namespace

std::string FailureLine(std::string_view source, const Outcome& outcome, Edition edition) {
  return LineFor(source, CaptionOf(outcome), Describe(outcome, edition, Shown));
}

std::string WarningLine(std::string_view source, Cause warning, const Outcome& outcome,
                        Edition edition) {
  return LineFor(source, TextsOf(warning).caption,
                 DescribeWarning(warning, outcome, edition, Shown));
}

std::string WarningLines(std::string_view source, const Outcome& outcome, Edition edition) {
  std::string lines;
  // Lines keep the order of WarningsOf, the same order JsonWarnings uses.
  for (const Cause warning : WarningsOf(outcome))
    lines += WarningLine(source, warning, outcome, edition);
  return lines;
}

std::string SummaryLine(const Counts& counts, Edition edition) {
  const Message summary = SummaryOf(counts, edition);
  return std::string(summary.caption) + ": " + summary.text + "\n";
}

std::string DiskFullLine(const Counts& counts, Edition edition) {
  const Message full = DiskFullOf(counts, edition);
  return "rsd_conv: " + std::string(full.caption) + ": " + full.text + "\n";
}
