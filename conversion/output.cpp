// What both forms of Output share.
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "output.h"

OutputResult Output::Fail(OutputStatus status, SystemError error) {
  Abandon();
  return OutputResult(status, error);
}

OutputStatus Output::Taken() const {
  return existing_ == ExistingOutput::Skip ? OutputStatus::Skipped : OutputStatus::Exists;
}

bool Output::IsSource(const FileStatus& status) const {
  return status.kind != FileKind::Missing &&
         (SameFile(status.identity, source_) ||
          (sources_ != nullptr && sources_->Holds(status.identity)));
}

namespace {
constexpr std::string_view kTemporaryPrefix = ".rsd_conv-";
constexpr std::string_view kTemporarySuffix = ".partial";
}  // namespace

std::string TemporaryName() {
  // Seeded once per thread; a name taken anyway is retried by the caller (O_EXCL).
  thread_local std::mt19937_64 random(
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      std::hash<std::thread::id>()(std::this_thread::get_id()) ^ std::random_device()());
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t bits = random();
  std::string name(kTemporaryPrefix);
  for (int i = 0; i < 8; ++i, bits /= 36) name += kLetters[bits % 36];
  name += kTemporarySuffix;
  return name;
}

bool IsTemporaryName(std::string_view name) {
  return name.size() == kTemporaryPrefix.size() + 8 + kTemporarySuffix.size() &&
         name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix &&
         name.substr(name.size() - kTemporarySuffix.size()) == kTemporarySuffix;
}
