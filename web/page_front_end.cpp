/*
 * Turns the batch's callbacks into JSON objects, each with a "type", and hands them to the page
 * through web_post. Planned only collects pairs of names; Started sends them together and records
 * the totals and the start time that Tick later measures against, so it has to come before Tick.
 * Paths of the store pass through PageName on their way out, both as fields and inside the
 * described texts. Tick also carries the page's wish to stop back to the batch, through `cancel`.
 */
#include "page_front_end.h"

#include <optional>
#include <string>
#include <vector>

#include "browser_storage.h"
#include "json.h"
#include "messages.h"

extern "C" {
// Hands one message, a JSON object, to the page.
void web_post(const char* json);
// Whether the page has asked the run to stop.
int web_cancelled();
}

namespace {

constexpr std::string_view kSourceRoot = "/in";

// `path` below `root`, or nothing.
std::optional<std::string_view> Below(std::string_view path, std::string_view root) {
  // The length test comes first because it makes path[root.size()] a valid index. The slash test
  // keeps "/input/a" from counting as below "/in".
  if (path.size() > root.size() && path.substr(0, root.size()) == root &&
      path[root.size()] == '/') {
    // The result points into the caller's `path` and must not outlive it.
    return path.substr(root.size() + 1);
  }
  return std::nullopt;
}

// Passed to Describe and JsonWarnings, so that paths inside their texts read like those in the
// other fields.
std::string Shown(std::string_view name) { return PageName(name); }

// The pointer is good only during the call, as callers pass temporary strings.
void Post(const std::string& json) { web_post(json.c_str()); }

}  // namespace

// The root's number keeps two picked folders of one name apart: root 0 and "game/a.PCM" give
// "/in/0/game/a.PCM".
std::string SourcePath(int root, std::string_view path) {
  return std::string(kSourceRoot) + '/' + std::to_string(root) + '/' + std::string(path);
}

// Undoes SourcePath by dropping "/in/" and the root's number, so "/in/0/game/a.PCM" becomes
// "game/a.PCM". An output loses only "/out/".
std::string PageName(std::string_view path) {
  if (const auto source = Below(path, kSourceRoot)) {
    const std::size_t slash = source->find('/');
    return std::string(slash == std::string_view::npos ? *source : source->substr(slash + 1));
  }
  return std::string(Below(path, kOutputRoot).value_or(path));
}

void PageFrontEnd::Checking(std::size_t sources) {
  Post("{\"type\": \"checking\", \"sources\": " + std::to_string(sources) + "}");
}

void PageFrontEnd::Notice(const Outcome& warning) {
  Post("{\"type\": \"notice\", \"source\": " + JsonString(PageName(warning.path)) +
       ", \"warnings\": " + JsonWarnings(warning, edition_, Shown) + "}");
}

void PageFrontEnd::Fatal(const Outcome& failure) {
  Post("{\"type\": \"fatal\", \"error\": " +
       JsonMessage(failure.cause, Describe(failure, edition_, Shown)) + "}");
}

// Each item's source and output, in the plan's order: the page lists them, waiting.
void PageFrontEnd::Planned(const ItemReport& item) {
  // The separator goes before each pair but the first, so the list is valid JSON inside Started's
  // brackets, even when empty.
  if (!planned_.empty()) planned_ += ", ";
  planned_ +=
      "[" + JsonString(PageName(item.source)) + ", " + JsonString(PageName(item.output)) + "]";
}

void PageFrontEnd::Started(const BatchStart& start) {
  start_ = start;
  began_ = std::chrono::steady_clock::now();
  Post("{\"type\": \"started\", \"files\": " + std::to_string(start.files) +
       ", \"toConvert\": " + std::to_string(start.toConvert) +
       ", \"bytes\": " + std::to_string(start.bytes) + ", \"planned\": [" + planned_ + "]}");
  // Emptied so that a later plan would not be appended to this one.
  planned_ = std::string();
}

// `item.outcome` must be set here, as it is dereferenced unchecked. "error" is present only for a
// failed item, "warnings" always.
void PageFrontEnd::Finished(const ItemReport& item) {
  const Outcome& outcome = *item.outcome;
  std::string json = "{\"type\": \"item\", \"index\": " + std::to_string(item.index) +
                     ", \"source\": " + JsonString(PageName(item.source)) +
                     ", \"output\": " + JsonString(PageName(item.output)) + ", \"status\": \"" +
                     std::string(StatusWord(outcome, false)) + "\"";
  if (outcome.kind == OutcomeKind::Failed) {
    json += ", \"error\": " + JsonMessage(outcome.cause, Describe(outcome, edition_, Shown));
    // The page says why in its own words: the core knows of no such rule.
    if (outcome.cause == Cause::CannotCreate && outcome.error == kUnportableName) {
      json += ", \"unportable\": true";
    }
  }
  Post(json + ", \"warnings\": " + JsonWarnings(outcome, edition_, Shown) + "}");
}

void PageFrontEnd::Tick(const ProgressView& progress) {
  // The page's request is polled here alone, so a stop is noticed no sooner than the next tick.
  if (web_cancelled()) cancel.store(true);
  estimate_.Update(std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count(),
                   progress.filesDone, progress.bytesDone);
  // The counts are unsigned: without the min, 12 done of 10 would wrap to a huge remainder instead
  // of giving 0.
  const std::size_t filesLeft = start_.files - std::min(progress.filesDone, start_.files);
  const std::uint64_t bytesLeft = start_.bytes - std::min(progress.bytesDone, start_.bytes);
  Post("{\"type\": \"progress\", \"filesDone\": " + std::to_string(progress.filesDone) +
       ", \"bytesDone\": " + std::to_string(progress.bytesDone) +
       ", \"current\": " + JsonString(PageName(progress.current)) +
       ", \"left\": " + JsonString(Clock(estimate_.SecondsLeft(filesLeft, bytesLeft))) + "}");
}

void PageFrontEnd::Summary(const Counts& counts) {
  const Message summary = SummaryOf(counts, edition_);
  std::string json = "{\"type\": \"summary\", \"caption\": " + JsonString(summary.caption) +
                     ", \"text\": " + JsonString(summary.text) +
                     ", \"converted\": " + std::to_string(counts.converted) +
                     ", \"skipped\": " + std::to_string(counts.skipped) +
                     ", \"failed\": " + std::to_string(counts.failed) +
                     ", \"notConverted\": " + std::to_string(counts.notTried) +
                     ", \"cancelled\": " + (counts.cancelled ? "true" : "false");
  // The key is left out unless a full disk kept files from being tried.
  if (counts.diskFull && counts.notTried > 0) {
    json += ", \"diskFull\": " + JsonString(DiskFullOf(counts, edition_).text);
  }
  Post(json + "}");
}
