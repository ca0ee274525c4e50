// --info: each source's header and what the conversion would make of it, with
// its fields aligned under their own names, or as one JSON object per line.
#include "info.h"

#include "display.h"

#include <cstdio>

namespace {

std::string Seconds(const XpcmHeader& header) {
  if (header.byteRate == 0) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%.6f",
                static_cast<double>(header.dataLength) / static_cast<double>(header.byteRate));
  return text;
}

}  // namespace

// A JSON string. Bytes that are not UTF-8 become the escapes \udc80 to \udcff,
// as Python's "surrogateescape" reads them, so that no name is lost.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  char escape[8];
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    std::size_t length = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
    bool valid = length > 0 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      valid = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
    }
    if (valid && length > 1) {
      // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8 either.
      char32_t point = c & (0x7F >> length);
      for (std::size_t i = 1; i < length; ++i) point = point << 6 | (text[at + i] & 0x3F);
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

std::string InfoJson(const SourceDescription& source) {
  const XpcmHeader& h = source.header;
  const std::string seconds = Seconds(h);
  return "{\"file\": " + JsonString(source.path) +
         ", \"sampleRate\": " + std::to_string(h.sampleRate) +
         ", \"byteRate\": " + std::to_string(h.byteRate) +
         ", \"sizeField\": " + std::to_string(h.sizeField) +
         ", \"dataLength\": " + std::to_string(h.dataLength) +
         ", \"presentBytes\": " + std::to_string(source.presentBytes) +
         ", \"missingBytes\": " + std::to_string(source.missingBytes) +
         ", \"excessBytes\": " + std::to_string(source.excessBytes) +
         ", \"seconds\": " + (seconds.empty() ? "null" : seconds) + "}\n";
}

std::string JsonMessage(Cause cause, const std::string& text) {
  return "{\"caption\": " + JsonString(TextsOf(cause).caption) +
         ", \"cause\": " + JsonString(NameOf(cause)) + ", \"text\": " + JsonString(text) + "}";
}

std::string JsonError(std::string_view file, const Outcome& outcome, Edition edition) {
  return "{\"file\": " + JsonString(file) +
         ", \"error\": " + JsonMessage(outcome.cause, Describe(outcome, edition)) + "}\n";
}

// The fields aligned as soxi aligns its own, under the names the format gives them.
std::string InfoText(const SourceDescription& source) {
  const XpcmHeader& h = source.header;
  const std::string seconds = Seconds(h);
  return "file         : " + Shown(source.path) + "\n" +
         "sampleRate   : " + std::to_string(h.sampleRate) + "\n" +
         "byteRate     : " + std::to_string(h.byteRate) + "\n" +
         "sizeField    : " + std::to_string(h.sizeField) + "\n" +
         "dataLength   : " + std::to_string(h.dataLength) + "\n" +
         "presentBytes : " + std::to_string(source.presentBytes) + "\n" +
         "missingBytes : " + std::to_string(source.missingBytes) + "\n" +
         "excessBytes  : " + std::to_string(source.excessBytes) + "\n" +
         "seconds      : " + (seconds.empty() ? "-" : seconds) + "\n";
}
