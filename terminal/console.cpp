#include "console.h"

#include <algorithm>
#include <cstdio>

#include "display.h"
#include "estimate.h"
#include "format.h"
#include "system.h"
#include "terminal_texts.h"

std::string ProgressLine(const ProgressState& state, unsigned columns, Edition edition) {
  constexpr std::size_t kFewestCells = 10;  // a bar any narrower says nothing the figure does not
  constexpr std::size_t kMostCells = 50;
  constexpr std::size_t kFewestNameColumns = 6;
  const std::size_t room = columns > 1 ? columns - 1 : 0;
  const double done = state.bytesTotal == 0
                          ? 1.0
                          : std::min(1.0, static_cast<double>(state.bytesDone) /
                                              static_cast<double>(state.bytesTotal));
  const Texts& counted = TextOf(TerminalText::ProgressFiles);
  const std::string files = Format(counted.In(edition), {state.filesDone, state.filesTotal});
  char figures[96];
  std::snprintf(figures, sizeof figures, " %3d%%", static_cast<int>(done * 100));
  const std::string percent = figures;
  std::string speed;
  if (state.rate > 0) {
    std::snprintf(figures, sizeof figures, "  %.1f MB/s", state.rate / 1e6);
    speed = figures;
  }
  const auto timeLeft = [&](const std::string& clock) {
    return "  " + Format(TextOf(TerminalText::TimeLeft).In(edition), {clock});
  };
  const std::string left =
      state.secondsLeft < 0 ? std::string() : timeLeft(Clock(state.secondsLeft));
  // The bar's width comes from the terminal's and the counts and figures at their
  // widest alone, so that it stays one width through the run: half of what they
  // leave, from 10 cells up to 50, where the counts and the percentage leave room
  // for 10; whatever comes and goes after it (the figures, the name) gives way.
  const std::size_t widestCounts =
      DisplayWidth(Format(counted.In(edition), {state.filesTotal, state.filesTotal}));
  const std::size_t widestRest = DisplayWidth("  9999.9 MB/s" + timeLeft("9:59:59"));
  const std::size_t before = widestCounts + DisplayWidth(" 100%");
  std::size_t cells = 0;
  if (room >= before + kFewestCells + 3) {
    const std::size_t spare = room - before;
    cells = std::clamp<std::size_t>(spare > widestRest ? (spare - widestRest) / 2 : 0,
                                    kFewestCells + 3, std::min(kMostCells + 3, spare)) -
            3;
  }
  std::string bar;
  if (cells > 0) {
    const std::size_t filled = static_cast<std::size_t>(done * static_cast<double>(cells));
    bar = " [" + std::string(filled, '#') + std::string(cells - filled, '-') + "]";
  }
  // The figures next: the speed gives way, then the time left, then the percentage.
  std::string after = percent + speed + left;
  if (DisplayWidth(files + bar + after) > room) after = percent + left;
  if (DisplayWidth(files + bar + after) > room) after = percent;
  if (DisplayWidth(files + bar + after) > room) return FrontThatFits(files, room);
  // The name in what is left, losing its front first.
  const std::size_t rest = room - DisplayWidth(files + bar + after);
  std::string name;
  if (!state.current.empty() && rest >= 2 + kFewestNameColumns) {
    name = "  " + EndThatFits(Shown(state.current), rest - 2);
  }
  return files + bar + after + name;
}

Console::Console(bool progress)
    : progress_(progress), outputOnTerminal_(progress && IsTerminal(Stream::Output)) {}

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

void Console::Output(std::string_view text) {
  if (!outputOnTerminal_) {
    WriteText(Stream::Output, text);
    return;
  }
  std::lock_guard<std::mutex> lock(lock_);
  EraseLocked();
  WriteText(Stream::Output, text);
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
