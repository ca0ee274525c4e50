#include "output.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "paths.h"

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
  replacing_ = keepsReplaced_ = inPlace_ = false;
}

OutputResult Output::Opened(SystemError error, Mode mode) {
  if (error == kIsTheSource) return Fail(OutputStatus::SameAsSource, 0);
  if (error != 0) return Fail(OutputStatus::CannotCreate, error);
  mode_ = mode;
  return {};
}

OutputResult Output::OpenDirect(const std::string& path, bool truncate) {
  return Opened(storage_.OpenDirect(path, truncate, source_, file_), Mode::Written);
}

OutputResult Output::OpenPath(const std::string& path, const FileIdentity& source,
                              ExistingOutput existing) {
  Begin(existing, source, nullptr);
  OutputPath resolved;
  if (const SystemError error = storage_.ResolveOutputPath(path, resolved)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  if (resolved.direct) return OpenDirect(resolved.target, true);
  name_ = std::string(FileNameOf(resolved.target));
  if (name_.empty()) return Fail(OutputStatus::CannotCreate, kErrorIsFolder);
  if (const SystemError error =
          storage_.OpenFolder(std::string(FolderOf(resolved.target)), false, folder_)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  FileStatus found;
  if (const SystemError error = folder_->Inspect(name_, found)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  if (found.kind == FileKind::Other) return OpenDirect(resolved.target, false);
  RemoveAbandonedTemporaries(*folder_);
  return OpenTarget(found, false);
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
  if (const SystemError error = folder_->CheckName(name_)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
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
      if (const SystemError error = folder_->MayReplace(name_)) {
        return Fail(OutputStatus::CannotCreate, error);
      }
      const SystemError error = folder_->CreateTemporary(kTemporaryRules, file_);
      // The folder refuses a new file, but the file may be written where it stands.
      if (!inBatch && error != 0 && storage_.RefusesNewFile(error)) {
        inPlace_ = true;
        return Opened(folder_->OpenInPlace(name_, source_, file_), Mode::Written);
      }
      return Opened(error, Mode::Temporary);
    }
    case FileKind::Link:
    case FileKind::Other:
      // The name itself is replaced; what a link leads to is left alone.
      if (existing_ != ExistingOutput::Replace) return Fail(Taken(), 0);
      replacing_ = true;
      break;
  }
  return Opened(folder_->CreateTemporary(kTemporaryRules, file_), Mode::Temporary);
}

OutputResult Output::Name(bool flushed) {
  bool named = false;
  SystemError error = 0;
  if (!replacing_) {
    // A name that never replaces: one taken meanwhile, by anyone, stays as it is.
    error = file_->Commit(name_, false, named);
    if (error == 0) return {};
    if (named) return OutputResult(OutputStatus::WriteFailed, error);
    if (error != kErrorExists) return OutputResult(OutputStatus::CannotCreate, error);
    if (existing_ != ExistingOutput::Replace) return OutputResult(Taken());
    // Taken meanwhile, and may be replaced: as any replacement, on the disk first.
    if (!flushed) {
      if ((error = file_->Flush()) != 0) return OutputResult(OutputStatus::WriteFailed, error);
    }
  }
  // The last word on the same-file question, just before the name is replaced.
  FileStatus now;
  if ((error = folder_->Inspect(name_, now)) != 0) {
    return OutputResult(OutputStatus::CannotCreate, error);
  }
  if (IsSource(now)) return OutputResult(OutputStatus::SameAsSource);
  error = file_->Commit(name_, existing_ == ExistingOutput::Replace, named);
  if (error == 0) return {};
  if (named) return OutputResult(OutputStatus::WriteFailed, error);
  return OutputResult(error == kErrorExists ? Taken() : OutputStatus::CannotCreate,
                      error == kErrorExists ? 0 : error);
}

OutputResult Output::Commit(const CommitOptions& options) {
  bool named = false;
  switch (mode_) {
    case Mode::Closed:
      return OutputResult(OutputStatus::CannotCreate, kErrorNotSupported);
    case Mode::Written: {
      // A file emptied in place has lost its old content already: on the disk at once.
      SystemError error = options.flushData || inPlace_ ? file_->Flush() : 0;
      if (error == 0) error = file_->Commit(name_, true, named);
      if (error != 0) return Fail(OutputStatus::WriteFailed, error);
      file_.reset();
      mode_ = Mode::Closed;
      folder_.reset();
      return {};
    }
    case Mode::Temporary:
      break;
  }
  FinalAttributes attributes;
  attributes.from = options.attributes != nullptr ? options.attributes
                    : keepsReplaced_              ? &replaced_
                                                  : nullptr;
  attributes.times = options.attributes != nullptr;
  attributes.accessList = options.accessList;
  bool accessListKept = true;
  if (const SystemError error = file_->SetAttributes(attributes, accessListKept)) {
    return Fail(OutputStatus::WriteFailed, error);
  }
  // What replaces a file is on the disk before the old one is let go.
  const bool flush = (options.flushData || replacing_) && !options.dataFlushed;
  if (flush) {
    if (const SystemError error = file_->Flush()) return Fail(OutputStatus::WriteFailed, error);
  }
  OutputResult result = Name(flush || options.dataFlushed);
  if (result.status != OutputStatus::Done) {
    Abandon();
    return result;
  }
  if (replacing_) held_ = std::move(file_);
  file_.reset();
  mode_ = Mode::Closed;
  result.accessListLost = !accessListKept;
  if (options.flushFolder) {
    if (folder_->Sync() != 0) result.notDurable = true;
    held_.reset();
  }
  if (!held_) folder_.reset();
  return result;
}

void Output::Abandon() {
  if (file_) file_->Abandon();
  file_.reset();
  mode_ = Mode::Closed;
  // The name that replaced a file reaches the disk before the old file goes.
  if (held_) folder_->Sync();
  held_.reset();
  folder_.reset();
}

namespace {
constexpr std::string_view kTemporaryPrefix = ".rsd_conv-";
constexpr std::string_view kTemporarySuffix = ".partial";
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kLettersInName = 8;
// How long a leftover on a shared file system must have been still before it is
// taken for abandoned: no run writes that long without a change.
constexpr std::int64_t kStillFor = std::int64_t{3600} * 1000000000;
}  // namespace

const TemporaryRules kTemporaryRules = {TemporaryName, 0600};

std::string TemporaryName() {
  // Seeded once per thread; a name taken anyway is retried by the caller.
  thread_local std::mt19937_64 random(
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      std::hash<std::thread::id>()(std::this_thread::get_id()) ^ std::random_device()());
  std::uint64_t bits = random();
  std::string name(kTemporaryPrefix);
  for (std::size_t i = 0; i < kLettersInName; ++i, bits /= 36) name += kLetters[bits % 36];
  name += kTemporarySuffix;
  return name;
}

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kLettersInName + kTemporarySuffix.size() ||
      name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix ||
      name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) {
    return false;
  }
  for (const char c : name.substr(kTemporaryPrefix.size(), kLettersInName)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

void RemoveAbandonedTemporaries(const Folder& folder) {
  if (!folder.MayHoldLeftovers()) return;
  std::vector<std::string> names;
  folder.ListNames([&names](std::string_view name) {
    if (IsTemporaryName(name)) names.emplace_back(name);
  });
  if (names.empty()) return;
  const bool shared = !folder.LocksReachEveryone();
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  for (const std::string& name : names) {
    std::unique_ptr<Leftover> leftover;
    if (folder.OpenLeftover(name, leftover) != 0) continue;
    const FileStatus& status = leftover->Status();
    if (status.kind != FileKind::Regular) continue;
    if (shared && now - status.modified < kStillFor) continue;
    // No live run owns it. Asked before its bytes are read: a read would set the
    // access time of a live run's output, which -p has already given its source's.
    if (!leftover->Lock()) continue;
    // Nothing but what a run writes: empty, or a WAVE file begun.
    unsigned char head[4];
    const std::size_t got = leftover->ReadHead(head, sizeof head);
    if (got == 0 || (got == sizeof head && std::memcmp(head, "RIFF", sizeof head) == 0)) {
      leftover->Remove();
    }
  }
}
