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

void Output::Begin(ExistingOutput existing, const FileIdentity& source, const SourceSet* sources) {
  Abandon();
  existing_ = existing;
  source_ = source;
  sources_ = sources;
  replacing_ = keepsReplaced_ = false;
}

OutputResult Output::OpenIn(const FolderRef& folder, std::string_view name,
                            const FileIdentity& source, ExistingOutput existing,
                            const SourceSet* sources, bool plannedFree) {
  Begin(existing, source, sources);
  folder_ = folder;
  name_ = std::string(name);
  FileStatus found;
  if (!plannedFree) {
    if (const SystemError error = folder_->Inspect(name_, found)) {
      return Fail(OutputStatus::CannotCreate, error);
    }
  }
  return OpenTarget(found, true);
}

OutputResult Output::OpenTarget(const FileStatus& found, bool inBatch) {
  device_ = folder_->Identity().device;
  switch (found.kind) {
    case FileKind::Missing:
      break;
    case FileKind::Folder:
      return Fail(OutputStatus::CannotCreate, kErrorIsFolder);
    case FileKind::Regular: {
      if (IsSource(found)) return Fail(OutputStatus::SameAsSource, 0);
      if (existing_ != ExistingOutput::Replace) return Fail(Taken(), 0);
      replacing_ = keepsReplaced_ = true;
      replaced_ = found;
      if (const SystemError error = MayReplace()) return Fail(OutputStatus::CannotCreate, error);
      const OutputResult created = CreateTemporary();
      if (!inBatch && created.status == OutputStatus::CannotCreate &&
          RefusesNewFile(created.error)) {
        return OpenInPlace();  // the folder refuses a new file, the file may be written
      }
      return created.status == OutputStatus::Done ? created : Fail(created.status, created.error);
    }
    case FileKind::Link:
    case FileKind::Other:
      // The name itself is replaced; what a link leads to is left alone.
      if (existing_ != ExistingOutput::Replace) return Fail(Taken(), 0);
      replacing_ = true;
      break;
  }
  const OutputResult created = CreateTemporary();
  return created.status == OutputStatus::Done ? created : Fail(created.status, created.error);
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
