// The time a batch has left, from the work that remains: a cost per file and a
// cost per byte, learnt as the run goes, and the speed as a recent rate. Both
// front ends show it the same way.
//
//   Estimate estimate;
//   estimate.Update(seconds, filesDone, bytesDone);            // at each redraw
//   double left = estimate.SecondsLeft(filesLeft, bytesLeft);  // never 0 while files remain
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Estimate {
 public:
  // What is done `seconds` into the run.
  void Update(double seconds, std::size_t files, std::uint64_t bytes);
  // Seconds left for `files` more files holding `bytes` more bytes; at least one
  // second while any file remains.
  double SecondsLeft(std::size_t files, std::uint64_t bytes) const;
  // Bytes a second over the last several seconds; 0 before it is known.
  double Rate() const;

 private:
  void Decay(double seconds);
  double seconds_ = 0;
  std::size_t files_ = 0;
  std::uint64_t bytes_ = 0;
  // Weighted sums of the steps (t seconds, f files, b bytes) that fit t = a f + b c.
  double ff_ = 0, fb_ = 0, bb_ = 0, tf_ = 0, tb_ = 0, t_ = 0, b_ = 0;
};

// "m:ss", or "h:mm:ss" from an hour on: a time left as both front ends show it.
std::string Clock(double seconds);
