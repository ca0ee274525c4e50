#include "display.h"

#include "system.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

struct WidthRange {
  char32_t first;
  char32_t last;
  unsigned char columns;
};

constexpr WidthRange kWidths[] = {
#include "width_table.inc"
};

struct PointRange {
  char32_t first;
  char32_t last;
};

// What a terminal would act on without showing it: direction overrides,
// zero-width characters, line and paragraph separators.
constexpr PointRange kHidden[] = {
#include "format_table.inc"
};

bool IsHidden(char32_t point) {
  const PointRange* end = kHidden + sizeof kHidden / sizeof kHidden[0];
  const PointRange* at = std::upper_bound(
      kHidden, end, point, [](char32_t p, const PointRange& range) { return p < range.first; });
  return at != kHidden && point <= (at - 1)->last;
}

// The code point at `at` and its length in bytes; 0 as the length for a byte that
// does not begin a valid UTF-8 sequence.
char32_t Decode(std::string_view text, std::size_t at, std::size_t& length) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  length = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
  if (length == 0 || at + length > text.size()) {
    length = 0;
    return c;
  }
  if (length == 1) return c;
  char32_t point = c & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      length = 0;
      return c;
    }
    point = point << 6 | (next & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8 either.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    length = 0;
    return c;
  }
  return point;
}

std::size_t Columns(char32_t point) {
  const WidthRange* end = kWidths + sizeof kWidths / sizeof kWidths[0];
  const WidthRange* at = std::upper_bound(
      kWidths, end, point, [](char32_t p, const WidthRange& range) { return p < range.first; });
  if (at != kWidths && point <= (at - 1)->last) return (at - 1)->columns;
  return 1;
}

// The length in bytes of the character at `at`: a stray byte counts as one.
std::size_t Step(std::string_view text, std::size_t at, std::size_t& columns) {
  std::size_t length = 0;
  const char32_t point = Decode(text, at, length);
  columns = length == 0 ? 1 : Columns(point);
  return length == 0 ? 1 : length;
}

}  // namespace

std::string Shown(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  char escape[16];
  for (std::size_t at = 0; at < name.size();) {
    std::size_t length = 0;
    const char32_t point = Decode(name, at, length);
    const bool control =
        length != 0 && (point < 0x20 || point == 0x7F || (point >= 0x80 && point <= 0x9F));
    // Doubled, so that a name with a backslash never reads as an escape; where a
    // backslash separates folders, no name holds one.
    if (length != 0 && point == '\\' && !kBackslashSeparates) {
      shown += "\\\\";
      ++at;
      continue;
    }
    if (length != 0 && !control && IsHidden(point)) {
      std::snprintf(escape, sizeof escape, point > 0xFFFF ? "\\U%08x" : "\\u%04x",
                    static_cast<unsigned>(point));
      shown += escape;
      at += length;
      continue;
    }
    if (length != 0 && !control) {
      shown.append(name.substr(at, length));
      at += length;
      continue;
    }
    if (point == '\n') {
      shown += "\\n";
    } else if (point == '\t') {
      shown += "\\t";
    } else if (point == '\r') {
      shown += "\\r";
    } else {
      // Each byte: a C1 character's two, or the one byte that is not UTF-8.
      for (std::size_t i = 0; i < std::max<std::size_t>(length, 1); ++i) {
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(name[at + i]));
        shown += escape;
      }
    }
    at += std::max<std::size_t>(length, 1);
  }
  return shown;
}

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t columns = 0;
    at += Step(text, at, columns);
    width += columns;
  }
  return width;
}

std::string FrontThatFits(std::string_view text, std::size_t columns) {
  std::size_t width = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t taken = 0;
    const std::size_t length = Step(text, at, taken);
    if (width + taken > columns) break;
    width += taken;
    at += length;
  }
  return std::string(text.substr(0, at));
}

std::string EndThatFits(std::string_view text, std::size_t columns) {
  if (DisplayWidth(text) <= columns) return std::string(text);
  if (columns == 0) return {};
  // Drop characters from the front until the rest and "…" fit.
  std::size_t at = 0;
  std::size_t width = DisplayWidth(text);
  while (at < text.size() && width > columns - 1) {
    std::size_t taken = 0;
    at += Step(text, at, taken);
    width -= taken;
  }
  return "…" + std::string(text.substr(at));
}
