#include "estimate.h"

#include <algorithm>
#include <cstdio>

namespace {

// What a file and a megabyte cost before the run has shown its own: a file
// system's fixed cost per file, and a copy through memory. They weigh as much as
// ten files and ten megabytes seen.
constexpr double kSecondsPerFile = 50e-6;
constexpr double kSecondsPerMegabyte = 1e-3;
constexpr double kPriorFiles = 10;
constexpr double kPriorMegabytes = 10;
constexpr double kHalfLife = 10;  // seconds: older steps count for half

// 2 to the power -x, for x >= 0: halvings for the whole part, a short series for
// the rest. Not std::exp2: the maths library it needs would be one more library
// loaded at every start of the program, which the conversion of a small file notices.
double HalfPower(double x) {
  if (x > 1100) return 0;  // below the smallest double
  double whole = 1;
  for (; x >= 1; x -= 1) whole *= 0.5;
  const double y = -x * 0.69314718055994531;  // ln 2: within (-0.7, 0]
  double term = 1;
  double sum = 1;
  for (int n = 1; n <= 14; ++n) {
    term *= y / n;
    sum += term;
  }
  return whole * sum;
}

}  // namespace

void Estimate::Decay(double seconds) {
  const double keep = HalfPower(seconds / kHalfLife);
  ff_ *= keep;
  fb_ *= keep;
  bb_ *= keep;
  tf_ *= keep;
  tb_ *= keep;
  t_ *= keep;
  b_ *= keep;
}

void Estimate::Update(double seconds, std::size_t files, std::uint64_t bytes) {
  const double t = seconds - seconds_;
  if (t <= 0) return;
  // Bytes in megabytes, so that both terms are of one order.
  const double f = static_cast<double>(files - std::min(files, files_));
  const double b = static_cast<double>(bytes - std::min(bytes, bytes_)) / 1e6;
  Decay(t);
  ff_ += f * f;
  fb_ += f * b;
  bb_ += b * b;
  tf_ += t * f;
  tb_ += t * b;
  t_ += t;
  b_ += b;
  seconds_ = seconds;
  files_ = files;
  bytes_ = bytes;
}

double Estimate::SecondsLeft(std::size_t files, std::uint64_t bytes) const {
  // Least squares of t = a f + c b, drawn towards the priors.
  const double ff = ff_ + kPriorFiles * kPriorFiles;
  const double bb = bb_ + kPriorMegabytes * kPriorMegabytes;
  const double tf = tf_ + kPriorFiles * kPriorFiles * kSecondsPerFile;
  const double tb = tb_ + kPriorMegabytes * kPriorMegabytes * kSecondsPerMegabyte;
  const double det = ff * bb - fb_ * fb_;
  double perFile = (tf * bb - tb * fb_) / det;
  double perMegabyte = (tb * ff - tf * fb_) / det;
  // A cost below zero is noise: the other one carries the time alone.
  if (perFile < 0) {
    perFile = 0;
    perMegabyte = tb / bb;
  } else if (perMegabyte < 0) {
    perMegabyte = 0;
    perFile = tf / ff;
  }
  const double left =
      perFile * static_cast<double>(files) + perMegabyte * static_cast<double>(bytes) / 1e6;
  return files > 0 ? std::max(left, 1.0) : std::max(left, 0.0);
}

double Estimate::Rate() const { return t_ > 0 ? b_ * 1e6 / t_ : 0; }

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
