#include "console.h"

#include <algorithm>
#include <cstdio>

#include "display.h"
#include "estimate.h"
#include "format.h"
#include "system.h"
#include "terminal_texts.h"

std::string ProgressLine(const ProgressState& state, unsigned columns, Edition edition) {
  const std::size_t room = columns > 1 ? columns - 1 : 0;
  const double done = state.bytesTotal == 0
                          ? 1.0
                          : std::min(1.0, static_cast<double>(state.bytesDone) /
                                              static_cast<double>(state.bytesTotal));
  constexpr int kBar = 20;
  const int filled = static_cast<int>(done * kBar);
  const std::string files =
      Format(TextOf(TerminalText::ProgressFiles).In(edition), {state.filesDone, state.filesTotal});
  char figures[96];
  std::snprintf(figures, sizeof figures, " %3d%%", static_cast<int>(done * 100));
  const std::string bar = " [" + std::string(static_cast<std::size_t>(filled), '#') +
                          std::string(static_cast<std::size_t>(kBar - filled), '-') + "]" + figures;
  std::string speed;
  if (state.rate > 0) {
    std::snprintf(figures, sizeof figures, "  %.1f MB/s", state.rate / 1e6);
    speed = figures;
  }
  const std::string left =
      state.secondsLeft < 0
          ? std::string()
          : "  " + Format(TextOf(TerminalText::TimeLeft).In(edition), {Clock(state.secondsLeft)});
  // The speed gives way first, then the time left, then the bar.
  std::string line = files + bar + speed + left;
  if (DisplayWidth(line) > room) line = files + bar + left;
  if (DisplayWidth(line) > room) line = files + bar;
  if (DisplayWidth(line) > room) line = files;
  if (DisplayWidth(line) > room) return FrontThatFits(line, room);
  // The name, first to give way, takes what room is left, losing its front first.
  const std::size_t used = DisplayWidth(line) + 2;
  if (!state.current.empty() && room > used + 1) {
    line += "  " + EndThatFits(Shown(state.current), room - used);
  }
  return line;
}

Console::Console(bool progress) : progress_(progress) {}

unsigned Console::Columns() const { return TerminalColumns(); }

void Console::EraseLocked() {
  if (drawn_) WriteText(Stream::Error, "\r" + Clear(width_));
  drawn_ = false;
}

// What clears the rest of a line `width` columns wide from its start: the escape,
// or, on a console that takes none, blanks and a return.
std::string Console::Clear(std::size_t width) {
  return ErasesWithEscape() ? "\x1b[K" : std::string(width, ' ') + "\r";
}

void Console::Line(std::string_view text) {
  std::lock_guard<std::mutex> lock(lock_);
  EraseLocked();
  WriteText(Stream::Error, text);
}

void Console::Progress(std::string_view line) {
  if (!progress_) return;
  std::lock_guard<std::mutex> lock(lock_);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const std::size_t width = DisplayWidth(line);
  WriteText(Stream::Error, "\r" + std::string(line) + Clear(width_ > width ? width_ - width : 0));
  width_ = width;
  drawn_ = true;
}

void Console::EraseProgress() {
  std::lock_guard<std::mutex> lock(lock_);
  EraseLocked();
}
