// --info: each source's header and what the conversion would make of it, with
// its fields aligned under their own names, or as one JSON object per line.
#include "info.h"

#include "display.h"
#include "json.h"

#include <cstdio>

namespace {

// The playing time with six decimals: 441000 bytes at 176400 a second give "2.500000". A byte rate
// of zero gives an empty string instead of a division, and each caller puts its own placeholder
// there.
std::string Seconds(const SourceDescription& source) {
  if (source.byteRate == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%.6f",
                static_cast<double>(source.dataLength) / static_cast<double>(source.byteRate));
  return text;
}

}  // namespace

std::string InfoJson(const SourceDescription& source) {
  const std::string seconds = Seconds(source);
  // The path is escaped by JsonString, so a line feed in it cannot split the object over two
  // lines. The seconds go in without quotes, as a number or null.
  return "{\"file\": " + JsonString(source.path) +
         ", \"sampleRate\": " + std::to_string(source.sampleRate) +
         ", \"byteRate\": " + std::to_string(source.byteRate) +
         ", \"sizeField\": " + std::to_string(source.sizeField) +
         ", \"dataLength\": " + std::to_string(source.dataLength) +
         ", \"presentBytes\": " + std::to_string(source.presentBytes) +
         ", \"missingBytes\": " + std::to_string(source.missingBytes) +
         ", \"excessBytes\": " + std::to_string(source.excessBytes) +
         ", \"seconds\": " + (seconds.empty() ? "null" : seconds) + "}\n";
}

std::string SummaryJson(const Counts& counts, long long status) {
  // The std::string comes first because the conditional yields a plain character pointer, and two
  // pointers cannot be added. The dryRun key is left out of a real run, so a reader has to take
  // its absence as false.
  return std::string("{\"summary\": {") + (counts.dryRun ? "\"dryRun\": true, " : "") +
         "\"converted\": " + std::to_string(counts.converted) +
         ", \"skipped\": " + std::to_string(counts.skipped) +
         ", \"failed\": " + std::to_string(counts.failed) +
         ", \"notConverted\": " + std::to_string(counts.notTried) +
         ", \"status\": " + std::to_string(status) + "}}\n";
}

std::string JsonError(std::string_view file, const Outcome& outcome, Edition edition) {
  // Shown is not passed to Describe here, unlike in FailureLine: JsonString does the escaping, and
  // a name already escaped for the terminal would keep those extra backslashes once the JSON is
  // decoded.
  return "{\"file\": " + JsonString(file) +
         ", \"error\": " + JsonMessage(outcome.cause, Describe(outcome, edition)) + "}\n";
}

// The fields aligned as soxi aligns its own, under the names the format gives them.
std::string InfoText(const SourceDescription& source) {
  const std::string seconds = Seconds(source);
  // Shown keeps a path with a line feed on its own row, and the dash below keeps the seconds row
  // in place when there is no playing time.
  return "file         : " + Shown(source.path) + "\n" +
         "sampleRate   : " + std::to_string(source.sampleRate) + "\n" +
         "byteRate     : " + std::to_string(source.byteRate) + "\n" +
         "sizeField    : " + std::to_string(source.sizeField) + "\n" +
         "dataLength   : " + std::to_string(source.dataLength) + "\n" +
         "presentBytes : " + std::to_string(source.presentBytes) + "\n" +
         "missingBytes : " + std::to_string(source.missingBytes) + "\n" +
         "excessBytes  : " + std::to_string(source.excessBytes) + "\n" +
         "seconds      : " + (seconds.empty() ? "-" : seconds) + "\n";
}
