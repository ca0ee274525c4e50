// POSIX form of Output. On Linux the file is made with O_TMPFILE: it has no
// name until it is complete, then linkat gives it the target's name when that is
// free, or a hidden one that rename puts over the name it replaces. Elsewhere it
// has a hidden name from the start. Every step is relative to the folder's
// descriptor. Every hidden name is registered under one lock, so that
// RemoveTemporaryOutputs sees them all.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "file_system.h"
#include "output.h"

#if defined(O_TMPFILE) && !defined(RSD_CONV_NAMED_TEMPORARIES_ONLY)
#define RSD_CONV_UNNAMED_TEMPORARIES 1
#endif

namespace {

struct HiddenName {
  int folder;
  std::string name;
};

std::mutex namesLock;                // guards namesInUse
std::vector<HiddenName> namesInUse;  // every hidden name on disk, with its folder's descriptor

void Register(int folder, const std::string& name) { namesInUse.push_back({folder, name}); }

void Unregister(int folder, const std::string& name) {
  for (std::size_t i = 0; i < namesInUse.size(); ++i) {
    if (namesInUse[i].folder == folder && namesInUse[i].name == name) {
      namesInUse[i] = std::move(namesInUse.back());
      namesInUse.pop_back();
      return;
    }
  }
}

int Descriptor(const File& file) { return static_cast<int>(file.Handle()); }
int Descriptor(const Folder& folder) { return static_cast<int>(folder.Handle()); }

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` is still the file open as `descriptor`.
bool StillNamed(int folder, const std::string& name, int descriptor) {
  struct stat named;
  struct stat mine;
  return ::fstat(descriptor, &mine) == 0 &&
         ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameInode(named, mine);
}

#ifdef RSD_CONV_UNNAMED_TEMPORARIES
// Gives the unnamed file open as `descriptor` the name `name`, never over another.
// By the descriptor itself where the system allows (it asks a capability of
// many callers, and then says ENOENT), else by its /proc link, whose lookup costs
// more. Which one works is learnt once.
std::atomic<bool> linkByDescriptor{true};

SystemError LinkUnnamed(int descriptor, int folder, const std::string& name) {
  if (linkByDescriptor.load(std::memory_order_relaxed)) {
    if (::linkat(descriptor, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
    linkByDescriptor.store(false, std::memory_order_relaxed);
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
  if (::linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}
#endif

// Follows symbolic links to the file they name; a dangling link gives the path it
// points at, with kind Missing.
SystemError ResolveLinks(const std::string& path, std::string& target) {
  target = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat status;
    if (::lstat(target.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(status.st_mode)) return 0;
    std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
    const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= link.size()) continue;  // it grew meanwhile: again
    const std::string next(link.data(), static_cast<std::size_t>(length));
    target = !next.empty() && next[0] == '/' ? next : JoinPath(FolderOf(target), next);
  }
  return ELOOP;
}

// /dev/stdout, /dev/fd/N and the like name a descriptor of this process, which may
// be a pipe: they are opened as given, never resolved and never renamed over.
bool NamesADescriptor(const std::string& path) {
  return path == "/dev/stdout" || path == "/dev/stderr" || path.rfind("/dev/fd/", 0) == 0 ||
         path.rfind("/proc/self/fd/", 0) == 0;
}

// rename() that never replaces: EEXIST when the target has appeared meanwhile.
SystemError RenameNoReplace(int folder, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
  ::unlinkat(folder, from.c_str(), 0);
  return 0;
}

}  // namespace

OutputResult Output::OpenPath(const std::string& path, const FileIdentity& source,
                              ExistingOutput existing) {
  Begin(existing, source, nullptr);
  if (NamesADescriptor(path)) return OpenDirect(path, true);
  std::string target;
  if (const SystemError error = ResolveLinks(path, target)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  name_ = std::string(FileNameOf(target));
  if (name_.empty()) return Fail(OutputStatus::CannotCreate, kErrorIsFolder);
  if (const SystemError error = OpenFolder(std::string(FolderOf(target)), false, folder_)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  FileStatus found;
  if (const SystemError error = folder_->Inspect(name_, found)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  if (found.kind == FileKind::Other) return OpenDirect(target, false);
  RemoveAbandonedTemporaries(*folder_);
  return OpenTarget(found, false);
}

SystemError Output::MayReplace() const {
  return ::faccessat(Descriptor(*folder_), name_.c_str(), W_OK, 0) == 0 ? 0 : errno;
}

bool Output::RefusesNewFile(SystemError error) { return error == EACCES || error == EPERM; }

OutputResult Output::CreateTemporary() {
  const int folder = Descriptor(*folder_);
#ifdef RSD_CONV_UNNAMED_TEMPORARIES
  const int unnamed = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    file_ = File(unnamed);
    mode_ = Mode::Unnamed;
    return {};
  }
  // Not every file system has unnamed files: then a hidden name.
#endif
  std::lock_guard<std::mutex> lock(namesLock);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName();
    const int descriptor =
        ::openat(folder, name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      return OutputResult(OutputStatus::CannotCreate, errno);
    }
    // Locked for as long as it exists; a run that cleans up abandoned files may have
    // taken it in the moment before the lock, so the name is checked once more.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || !StillNamed(folder, name, descriptor)) {
      ::close(descriptor);
      continue;
    }
    Register(folder, name);
    temporary_ = name;
    file_ = File(descriptor);
    mode_ = Mode::Named;
    return {};
  }
  return OutputResult(OutputStatus::CannotCreate, EEXIST);
}

OutputResult Output::OpenDirect(const std::string& path, bool truncate) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return Fail(OutputStatus::CannotCreate, errno);
  file_ = File(descriptor);
  FileStatus status;
  if (!file_.Status(status)) return Fail(OutputStatus::CannotCreate, file_.Error());
  if (IsSource(status)) return Fail(OutputStatus::SameAsSource, 0);
  // A regular file behind /dev/stdout is written from its start, as cp does.
  if (truncate && status.kind == FileKind::Regular && ::ftruncate(descriptor, 0) != 0) {
    return Fail(OutputStatus::CannotCreate, errno);
  }
  mode_ = Mode::Direct;
  return {};
}

OutputResult Output::OpenInPlace() {
  const int descriptor =
      ::openat(Descriptor(*folder_), name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return Fail(OutputStatus::CannotCreate, errno);
  file_ = File(descriptor);
  FileStatus status;
  if (!file_.Status(status)) return Fail(OutputStatus::CannotCreate, file_.Error());
  if (IsSource(status)) return Fail(OutputStatus::SameAsSource, 0);
  mode_ = Mode::InPlace;
  if (::ftruncate(descriptor, 0) != 0) return Fail(OutputStatus::CannotCreate, errno);
  return {};
}

SystemError Output::SetAttributes(const CommitOptions& options) {
  const int descriptor = Descriptor(file_);
  const FileStatus* from = options.attributes != nullptr ? options.attributes
                           : keepsReplaced_              ? &replaced_
                                                         : nullptr;
  if (from == nullptr) return 0;
  // The owner first: changing it clears the set-user-ID bits that the mode then sets.
  // Bits that lend the owner's rights are passed on only with the owner.
  const bool owned = ::fchown(descriptor, from->owner, from->group) == 0;
  if (!owned) (void)::fchown(descriptor, static_cast<uid_t>(-1), from->group);
  if (::fchmod(descriptor, owned ? from->mode : from->mode & 0777) != 0) return errno;
  if (options.attributes != nullptr) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(from->accessed / 1000000000);
    times[0].tv_nsec = static_cast<long>(from->accessed % 1000000000);
    times[1].tv_sec = static_cast<time_t>(from->modified / 1000000000);
    times[1].tv_nsec = static_cast<long>(from->modified % 1000000000);
    if (::futimens(descriptor, times) != 0) return errno;
  }
  return 0;
}

OutputResult Output::Commit(const CommitOptions& options) {
  OutputResult result;
  switch (mode_) {
    case Mode::Closed:
      return OutputResult(OutputStatus::CannotCreate, EBADF);
    case Mode::Direct:
    case Mode::InPlace:
      return CommitWritten(options);
    case Mode::Unnamed:
      result = CommitUnnamed(options);
      break;
    case Mode::Named:
      result = CommitNamed(options);
      break;
  }
  if (result.status != OutputStatus::Done) {
    Abandon();
    return result;
  }
  if (options.flushFolder && folder_->Sync() != 0) result.notDurable = true;
  folder_.reset();
  return result;
}

OutputResult Output::CommitWritten(const CommitOptions& options) {
  // A device that cannot be flushed says EINVAL: there is nothing to flush.
  if ((options.flushData || mode_ == Mode::InPlace) && !file_.Sync() && file_.Error() != EINVAL) {
    return Fail(OutputStatus::WriteFailed, file_.Error());
  }
  if (!file_.Close()) return Fail(OutputStatus::WriteFailed, file_.Error());
  mode_ = Mode::Closed;
  return {};
}

SystemError Output::Prepare(const CommitOptions& options) {
  if (const SystemError error = SetAttributes(options)) return error;
  // What replaces a file is on the disk before the old one is let go.
  if ((options.flushData || replacing_) && !options.dataFlushed && !file_.Sync()) {
    return file_.Error();
  }
  return 0;
}

OutputResult Output::CommitUnnamed(const CommitOptions& options) {
  if (const SystemError error = Prepare(options))
    return OutputResult(OutputStatus::WriteFailed, error);
  if (replacing_) return RenameHidden();
  const OutputResult linked = LinkNew();
  // Taken meanwhile, and may be replaced: as any replacement, by rename.
  if (linked.status == OutputStatus::Exists && existing_ == ExistingOutput::Replace) {
    return RenameHidden();
  }
  return linked;
}

OutputResult Output::CommitNamed(const CommitOptions& options) {
  if (const SystemError error = Prepare(options))
    return OutputResult(OutputStatus::WriteFailed, error);
  return RenameHidden();
}

OutputResult Output::LinkNew() {
#ifdef RSD_CONV_UNNAMED_TEMPORARIES
  const int folder = Descriptor(*folder_);
  const int descriptor = Descriptor(file_);
  // linkat never replaces: a name taken meanwhile, by anyone, stays as it is.
  if (const SystemError error = LinkUnnamed(descriptor, folder, name_)) {
    return OutputResult(error == EEXIST ? Taken() : OutputStatus::CannotCreate,
                        error == EEXIST ? 0 : error);
  }
  struct stat mine;
  const bool known = ::fstat(descriptor, &mine) == 0;
  mode_ = Mode::Closed;
  if (!file_.Close()) {
    // Not whole after all: the name goes again, while it is still this file's.
    struct stat named;
    if (known && ::fstatat(folder, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(named, mine)) {
      ::unlinkat(folder, name_.c_str(), 0);
    }
    return OutputResult(OutputStatus::WriteFailed, file_.Error());
  }
  return {};
#else
  return OutputResult(OutputStatus::CannotCreate, EINVAL);
#endif
}

SystemError Output::NameHidden() {
#ifdef RSD_CONV_UNNAMED_TEMPORARIES
  const int folder = Descriptor(*folder_);
  const int descriptor = Descriptor(file_);
  // The file's own lock, taken before it has a name: nobody else can hold it yet.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) return errno;
  std::lock_guard<std::mutex> lock(namesLock);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName();
    const SystemError error = LinkUnnamed(descriptor, folder, name);
    if (error == 0) {
      Register(folder, name);
      temporary_ = name;
      mode_ = Mode::Named;
      return 0;
    }
    if (error != EEXIST) return error;
  }
#endif
  return EEXIST;
}

OutputResult Output::RenameHidden() {
  if (mode_ == Mode::Unnamed) {
    if (const SystemError error = NameHidden())
      return OutputResult(OutputStatus::CannotCreate, error);
  }
  const int folder = Descriptor(*folder_);
  // The last word on the same-file question: nothing is asked between it and the rename.
  FileStatus now;
  const SystemError inspected = folder_->Inspect(name_, now);
  OutputResult result;
  SystemError error = 0;
  if (inspected != 0) {
    result = OutputResult(OutputStatus::CannotCreate, inspected);
  } else if (IsSource(now)) {
    result = OutputResult(OutputStatus::SameAsSource);
  } else if (existing_ == ExistingOutput::Replace) {
    error = ::renameat(folder, temporary_.c_str(), folder, name_.c_str()) == 0 ? 0 : errno;
  } else {
    error = RenameNoReplace(folder, temporary_, name_);
  }
  if (error == EEXIST) {
    result = OutputResult(Taken());
  } else if (error != 0) {
    result = OutputResult(OutputStatus::CannotCreate, error);
  }
  if (result.status != OutputStatus::Done) return result;  // the caller abandons it
  {
    std::lock_guard<std::mutex> lock(namesLock);
    Unregister(folder, temporary_);
  }
  temporary_.clear();
  // Closed only now: until the name was given, the lock told others it is in use.
  mode_ = Mode::Closed;
  const bool flushed = replacing_;
  struct stat mine;
  const bool known = ::fstat(Descriptor(file_), &mine) == 0;
  if (!file_.Close()) {
    // A new file that did not close cleanly is not whole: its name goes again. A
    // replacement was flushed before the rename, and stays.
    struct stat named;
    if (!flushed && known && ::fstatat(folder, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(named, mine)) {
      ::unlinkat(folder, name_.c_str(), 0);
    }
    return OutputResult(OutputStatus::WriteFailed, file_.Error());
  }
  return result;
}

void Output::Abandon() {
  if (mode_ == Mode::Closed) {
    folder_.reset();
    return;
  }
  if (mode_ == Mode::InPlace) {
    // The old content is gone already; an empty file does not pass for a whole one.
    (void)::ftruncate(Descriptor(file_), 0);
  }
  file_.Close();
  if (!temporary_.empty()) {
    std::lock_guard<std::mutex> lock(namesLock);
    ::unlinkat(Descriptor(*folder_), temporary_.c_str(), 0);
    Unregister(Descriptor(*folder_), temporary_);
    temporary_.clear();
  }
  mode_ = Mode::Closed;
  folder_.reset();
}

void RemoveAbandonedTemporaries(const Folder& folder) {
  // A description of its own, so that listing does not move the folder's handle.
  const int listing = ::openat(Descriptor(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return;
  }
  while (const struct dirent* entry = ::readdir(entries)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    const int descriptor =
        ::openat(listing, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) continue;
    struct stat status;
    // A free lock: no live run owns it.
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
        StillNamed(listing, entry->d_name, descriptor)) {
      ::unlinkat(listing, entry->d_name, 0);
    }
    ::close(descriptor);
  }
  ::closedir(entries);
}

void RemoveTemporaryOutputs() {
  namesLock.lock();  // never released: the process is on its way out
  for (const HiddenName& hidden : namesInUse) ::unlinkat(hidden.folder, hidden.name.c_str(), 0);
  namesInUse.clear();
}
