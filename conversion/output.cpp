// What both forms of Output share.
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "file_system.h"
#include "output.h"

OutputResult Output::Fail(OutputStatus status, SystemError error) {
  Abandon();
  return OutputResult(status, error);
}

OutputStatus Output::Taken() const {
  return existing_ == ExistingOutput::Skip ? OutputStatus::Skipped : OutputStatus::Exists;
}

std::string TemporaryName(const std::string& folder) {
  // Seeded once per thread; a name taken anyway is retried by the caller (O_EXCL).
  thread_local std::mt19937_64 random(
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      std::hash<std::thread::id>()(std::this_thread::get_id()) ^ std::random_device()());
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t bits = random();
  std::string name = ".rsd_conv-";
  for (int i = 0; i < 8; ++i, bits /= 36) name += kLetters[bits % 36];
  name += ".partial";
  return JoinPath(folder, name);
}
