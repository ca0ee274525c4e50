#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "format.h"
#include "text_output.h"
#include "terminal_texts.h"

namespace {

// The code point at `at` and its length in bytes; a stray byte counts as one.
char32_t CodePoint(std::string_view text, std::size_t at, std::size_t& length) {
  const unsigned char first = static_cast<unsigned char>(text[at]);
  length = first < 0x80 ? 1 : first >> 5 == 6 ? 2 : first >> 4 == 14 ? 3 : first >> 3 == 30 ? 4 : 1;
  if (at + length > text.size()) length = 1;
  if (length == 1) return first;
  char32_t point = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) point = point << 6 | (text[at + i] & 0x3F);
  return point;
}

bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The name as it may go on a terminal: control characters shown as '?'.
std::string Printable(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

// The end of `name` that fits in `columns`, after "…" when something was cut.
std::string Tail(std::string_view name, std::size_t columns) {
  if (DisplayWidth(name) <= columns) return std::string(name);
  if (columns == 0) return {};
  std::size_t at = 0;
  while (at < name.size() && DisplayWidth(name.substr(at)) > columns - 1) {
    std::size_t length = 1;
    CodePoint(name, at, length);
    at += length;
  }
  return "…" + std::string(name.substr(at));
}

std::string Clock(double seconds) {
  const long total = static_cast<long>(seconds + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const char32_t c = CodePoint(text, at, length);
    width += IsWide(c) ? 2 : 1;
    at += length;
  }
  return width;
}

std::string ProgressLine(const ProgressState& state, unsigned columns, Edition edition) {
  const double done = state.bytesTotal == 0
                          ? 1.0
                          : std::min(1.0, static_cast<double>(state.bytesDone) /
                                              static_cast<double>(state.bytesTotal));
  constexpr int kBar = 20;
  const int filled = static_cast<int>(done * kBar);
  std::string line =
      Format(TextOf(TerminalText::ProgressFiles).In(edition), {state.filesDone, state.filesTotal});
  line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(kBar - filled), '-') + "]";
  char figures[96];
  std::snprintf(figures, sizeof figures, " %3d%%", static_cast<int>(done * 100));
  line += figures;
  if (state.seconds > 0.2 && state.bytesDone > 0) {
    const double speed = static_cast<double>(state.bytesDone) / state.seconds;
    std::snprintf(figures, sizeof figures, "  %.1f MB/s  ", speed / 1e6);
    line += figures;
    const double left =
        static_cast<double>(state.bytesTotal - std::min(state.bytesDone, state.bytesTotal)) / speed;
    line += Format(TextOf(TerminalText::TimeLeft).In(edition), {Clock(left)});
  }
  const std::size_t used = DisplayWidth(line) + 2;
  if (columns > used + 1) line += "  " + Tail(Printable(state.current), columns - 1 - used);
  return line;
}

Console::Console(bool progress) : progress_(progress) {}

unsigned Console::Columns() const {
  struct winsize size;
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void Console::EraseLocked() {
  if (drawn_) WriteText(STDERR_FILENO, "\r\x1b[K");
  drawn_ = false;
}

void Console::Line(std::string_view text) {
  std::lock_guard<std::mutex> lock(lock_);
  EraseLocked();
  WriteText(STDERR_FILENO, text);
}

void Console::Progress(std::string_view line) {
  if (!progress_) return;
  std::lock_guard<std::mutex> lock(lock_);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  WriteText(STDERR_FILENO, "\r" + std::string(line) + "\x1b[K");
  drawn_ = true;
}

void Console::EraseProgress() {
  std::lock_guard<std::mutex> lock(lock_);
  EraseLocked();
}
