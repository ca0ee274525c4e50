/*
 * Builds JSON by joining strings. JsonMessage puts its three values through JsonString, whose
 * result already carries its quotes, and JsonWarnings joins such objects into an array. StatusWord
 * stands apart: its words come back without quotes, so a caller adds them.
 */
#include "json.h"

#include <cstdio>

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  char escape[8];
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // The lead byte's top bits give the length: 0xE3 >> 4 is 14, so 3 bytes. A stray continuation
    // byte such as 0x81 matches no pattern and gets 0, which counts as invalid.
    std::size_t length = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
    bool valid = length > 0 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      valid = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
    }
    if (valid && length > 1) {
      // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8 either.
      char32_t point = c & (0x7F >> length);
      for (std::size_t i = 1; i < length; ++i) point = point << 6 | (text[at + i] & 0x3F);
      // Indexed by length, the smallest code point that needs that many bytes: C0 80 decodes to 0,
      // below 0x80, and is refused.
      const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = point >= least[length] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
      // C1 controls and the two line separators, which many a reader takes for a line's end.
      if (valid && ((point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029)) {
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
        out += escape;
        at += length;
        continue;
      }
    }
    if (!valid) {
      std::snprintf(escape, sizeof escape, "\\udc%02x", c);
      out += escape;
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out + "\"";
}

std::string JsonMessage(Cause cause, const std::string& text) {
  return "{\"caption\": " + JsonString(TextsOf(cause).caption) +
         ", \"cause\": " + JsonString(NameOf(cause)) + ", \"text\": " + JsonString(text) + "}";
}

std::string JsonWarnings(const Outcome& outcome, Edition edition, const NameShown& shown) {
  std::string json = "[";
  for (const Cause warning : WarningsOf(outcome)) {
    // The bracket alone is one character; anything longer already holds an object and needs a
    // comma.
    if (json.size() > 1) json += ", ";
    json += JsonMessage(warning, DescribeWarning(warning, outcome, edition, shown));
  }
  return json + "]";
}

std::string_view StatusWord(const Outcome& outcome, bool dryRun) {
  // The kind is tested before the replaced flag, so a failed or skipped outcome never reads as
  // replaced.
  if (outcome.kind == OutcomeKind::Failed) return "failed";
  if (outcome.kind == OutcomeKind::Skipped) return dryRun ? "skip" : "skipped";
  if (outcome.replaced) return dryRun ? "replace" : "replaced";
  return dryRun ? "convert" : "converted";
}
