// Standard error of the unattended run: whole lines from any thread, and the
// progress line under them. The progress line is drawn only where standard
// error is a terminal, at most ten times a second, never wider than the
// terminal, and erased before any other line and at the end.
//
//   Console console(showProgress);
//   console.Line("a.PCM: HeaderError: ...\n");   // from any worker
//   console.Progress(ProgressLine(state, console.Columns(), edition));
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "messages.h"

class Console {
 public:
  explicit Console(bool progress);
  bool ShowsProgress() const { return progress_; }
  // The terminal's width now; it is asked again at each redraw, so that a resized
  // terminal gets a line that fits.
  unsigned Columns() const;
  void Line(std::string_view text);
  // A line for standard output; when that is a terminal too, most likely the one
  // the progress line is on, that line is erased first, so the two never share one.
  void Output(std::string_view text);
  // Draws the progress line, unless it was drawn less than a tenth of a second ago.
  void Progress(std::string_view line);
  void EraseProgress();

 private:
  void EraseLocked();
  static std::string Clear(std::size_t width);
  bool progress_;
  bool outputOnTerminal_;
  std::mutex lock_;
  bool drawn_ = false;                            // the progress line is on the screen
  std::size_t width_ = 0;                         // and the columns it took
  std::chrono::steady_clock::time_point last_{};  // when it was last drawn
};

struct ProgressState {
  std::size_t filesDone = 0;
  std::size_t filesTotal = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  double rate = 0;          // bytes a second lately; 0 while not known
  double secondsLeft = -1;  // below 0 while not known
  std::string current;      // the name of the source being converted
};

// "12 / 2000 件 [##---------]  25%  85.3 MB/s  残り 0:04  sub/tone.PCM", fitted
// into `columns` less one, so that the cursor never wraps: the counts, the bar,
// whose width depends on the columns and the total alone, so that it keeps one
// width through the run (from 10 cells up to 50, none where the counts and the
// percentage leave no room for 10), the figures (the speed gives way, then the
// time left, then the percentage), and the name in what they leave, losing its
// front first; the counts alone are cut to fit.
std::string ProgressLine(const ProgressState& state, unsigned columns, Edition edition);
