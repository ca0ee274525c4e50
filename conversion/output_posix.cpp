// POSIX form of Output. On Linux the file is made with O_TMPFILE: it has no
// name until it is complete, then linkat gives it the target's name when that is
// free, or a hidden one that rename puts over the file it replaces. Elsewhere it
// has a hidden name from the start. Every hidden name comes and goes under one
// lock, so RemoveTemporaryOutputs sees them all.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::mutex namesLock;                 // guards every temporary name on disk
std::vector<std::string> namesInUse;  // under namesLock

void Register(const std::string& name) { namesInUse.push_back(name); }

void Unregister(const std::string& name) {
  for (std::size_t i = 0; i < namesInUse.size(); ++i) {
    if (namesInUse[i] == name) {
      namesInUse[i] = std::move(namesInUse.back());
      namesInUse.pop_back();
      return;
    }
  }
}

// Under namesLock: removes a temporary name from the disk and from the list.
void RemoveName(std::string& name) {
  ::unlink(name.c_str());
  Unregister(name);
  name.clear();
}

bool IsFile(const struct stat& status, const FileIdentity& file) {
  return static_cast<std::uint64_t>(status.st_dev) == file.device &&
         static_cast<std::uint64_t>(status.st_ino) == file.index;
}

#ifdef RSD_CONV_UNNAMED_TEMPORARIES
// Gives the unnamed file open as `descriptor` the name `name`, never over another:
// by its /proc link, or by the descriptor itself where /proc is not mounted.
SystemError LinkUnnamed(int descriptor, const std::string& name) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
  if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == ENOENT && ::linkat(descriptor, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
    return 0;
  }
  return errno;
}
#endif

// Follows symbolic links to the file they name; a dangling link gives the path it
// points at. `found` is whether the target exists, and `status` what it is then.
SystemError ResolveLinks(const std::string& path, std::string& target, bool& found,
                         struct stat& status) {
  target = path;
  for (int depth = 0; depth < 40; ++depth) {
    found = ::lstat(target.c_str(), &status) == 0;
    if (!found && errno != ENOENT) return errno;
    if (!found || !S_ISLNK(status.st_mode)) return 0;
    std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1);
    const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= link.size()) continue;  // it grew meanwhile: again
    const std::string next(link.data(), static_cast<std::size_t>(length));
    target = !next.empty() && next[0] == '/' ? next : JoinPath(FolderOf(target), next);
  }
  return ELOOP;
}

// Opens an existing target for writing where it is; `isSource` when it is the source.
SystemError OpenExisting(const std::string& target, const FileIdentity& source, bool& isSource,
                         int& descriptor, struct stat& status) {
  isSource = false;
  descriptor = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return errno;
  SystemError error = 0;
  if (::fstat(descriptor, &status) != 0) {
    error = errno;
  } else if (IsFile(status, source)) {
    isSource = true;
  } else {
    return 0;
  }
  ::close(descriptor);
  descriptor = -1;
  return error;
}

// rename() that never replaces: EEXIST when the target has appeared meanwhile.
SystemError RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

SystemError SyncFolder(const std::string& folder) {
  const int descriptor = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return errno;
  const SystemError error = ::fsync(descriptor) == 0 || errno == EINVAL ? 0 : errno;
  ::close(descriptor);
  return error;
}

}  // namespace

OutputResult Output::Open(const std::string& path, const FileIdentity& source,
                          ExistingOutput existing) {
  Abandon();
  existing_ = existing;
  source_ = source;
  replacing_ = false;
  bool found = false;
  struct stat status;
  if (const SystemError error = ResolveLinks(path, target_, found, status)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  if (!found) return CreateTemporary();
  if (S_ISDIR(status.st_mode)) return Fail(OutputStatus::CannotCreate, EISDIR);
  if (S_ISREG(status.st_mode)) return OpenRegular(source, status);

  // A device or FIFO is written as it is.
  int descriptor = -1;
  bool isSource = false;
  if (const SystemError error = OpenExisting(target_, source, isSource, descriptor, status)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  if (isSource) return Fail(OutputStatus::SameAsSource, 0);
  if (S_ISREG(status.st_mode)) {  // a regular file took the device's place meanwhile
    ::close(descriptor);
    return OpenRegular(source, status);
  }
  file_ = File(descriptor);
  mode_ = Mode::Direct;
  return {};
}

OutputResult Output::OpenRegular(const FileIdentity& source, struct stat status) {
  if (IsFile(status, source)) return Fail(OutputStatus::SameAsSource, 0);
  if (existing_ != ExistingOutput::Replace) return Fail(Taken(), 0);
  // A file the user may not write is not replaced behind its back.
  if (::access(target_.c_str(), W_OK) != 0) return Fail(OutputStatus::CannotCreate, errno);
  replacing_ = true;
  mode_bits_ = static_cast<std::uint32_t>(status.st_mode & 07777);
  owner_ = static_cast<std::uint32_t>(status.st_uid);
  group_ = static_cast<std::uint32_t>(status.st_gid);

  const OutputResult created = CreateTemporary();
  if (created.status == OutputStatus::Done || (created.error != EACCES && created.error != EPERM)) {
    return created;
  }
  // The folder refuses a new file, but the file itself may be written: in place.
  int descriptor = -1;
  bool isSource = false;
  if (const SystemError error = OpenExisting(target_, source, isSource, descriptor, status)) {
    return Fail(OutputStatus::CannotCreate, error);
  }
  if (isSource) return Fail(OutputStatus::SameAsSource, 0);
  file_ = File(descriptor);
  mode_ = Mode::InPlace;
  if (::ftruncate(descriptor, 0) != 0) return Fail(OutputStatus::CannotCreate, errno);
  return {};
}

OutputResult Output::CreateTemporary() {
  const std::string folder(FolderOf(target_));
#ifdef RSD_CONV_UNNAMED_TEMPORARIES
  const int unnamed =
      ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0) {
    file_ = File(unnamed);
    mode_ = Mode::Unnamed;
    return {};
  }
  // Not every file system has unnamed files: then a hidden name.
#endif
  std::lock_guard<std::mutex> lock(namesLock);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(folder);
    const int descriptor =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      Register(name);
      temporary_ = name;
      file_ = File(descriptor);
      mode_ = Mode::Named;
      return {};
    }
    if (errno != EEXIST) return OutputResult(OutputStatus::CannotCreate, errno);
  }
  return OutputResult(OutputStatus::CannotCreate, EEXIST);
}

OutputResult Output::LinkNew(bool sync) {
#ifdef RSD_CONV_UNNAMED_TEMPORARIES
  const int descriptor = static_cast<int>(file_.Handle());
  // linkat never replaces: a name taken meanwhile, by anyone, stays as it is.
  if (const SystemError error = LinkUnnamed(descriptor, target_)) {
    if (error != EEXIST) return Fail(OutputStatus::CannotCreate, error);
    return OutputResult(Taken());
  }
  struct stat mine;
  const bool known = ::fstat(descriptor, &mine) == 0;
  mode_ = Mode::Closed;
  if (!file_.Close()) {
    // Not whole after all: the name goes again, while it is still this file's.
    struct stat named;
    if (known && ::lstat(target_.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
        named.st_ino == mine.st_ino) {
      ::unlink(target_.c_str());
    }
    return OutputResult(OutputStatus::WriteFailed, file_.Error());
  }
  if (sync) {
    if (const SystemError error = SyncFolder(std::string(FolderOf(target_)))) {
      return OutputResult(OutputStatus::WriteFailed, error);
    }
  }
  return {};
#else
  (void)sync;
  return OutputResult(OutputStatus::CannotCreate, EINVAL);
#endif
}

SystemError Output::NameUnnamed() {
#ifdef RSD_CONV_UNNAMED_TEMPORARIES
  const std::string folder(FolderOf(target_));
  std::lock_guard<std::mutex> lock(namesLock);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(folder);
    const SystemError error = LinkUnnamed(static_cast<int>(file_.Handle()), name);
    if (error == 0) {
      Register(name);
      temporary_ = name;
      mode_ = Mode::Named;
      return 0;
    }
    if (error != EEXIST) return error;
  }
#endif
  return EEXIST;
}

OutputResult Output::Commit(bool sync) {
  if (mode_ == Mode::Direct || mode_ == Mode::InPlace) {
    // A device that cannot be flushed says EINVAL: there is nothing to flush.
    if ((sync || mode_ == Mode::InPlace) && !file_.Sync() && file_.Error() != EINVAL) {
      return Fail(OutputStatus::WriteFailed, file_.Error());
    }
    if (!file_.Close()) return Fail(OutputStatus::WriteFailed, file_.Error());
    mode_ = Mode::Closed;
    return {};
  }

  const int descriptor = static_cast<int>(file_.Handle());
  if (replacing_) {
    // The owner first: changing it clears the set-user-ID bits that the mode then sets.
    // Bits that lend the owner's rights are passed on only with the owner.
    const bool owned = ::fchown(descriptor, owner_, group_) == 0;
    if (!owned) (void)::fchown(descriptor, static_cast<uid_t>(-1), group_);
    if (::fchmod(descriptor, owned ? mode_bits_ : mode_bits_ & 0777) != 0) {
      return Fail(OutputStatus::WriteFailed, errno);
    }
  }
  // What replaces a file is on the disk before the old one is let go.
  if ((sync || replacing_) && !file_.Sync()) return Fail(OutputStatus::WriteFailed, file_.Error());
  if (mode_ == Mode::Unnamed && !replacing_) {
    const OutputResult linked = LinkNew(sync);
    if (linked.status != OutputStatus::Exists || existing_ != ExistingOutput::Replace) {
      return linked;
    }
    // The name was taken meanwhile, and may be replaced: as any replacement, by rename.
  }
  if (mode_ == Mode::Unnamed) {
    if (const SystemError error = NameUnnamed()) return Fail(OutputStatus::CannotCreate, error);
  }
  if (!file_.Close()) return Fail(OutputStatus::WriteFailed, file_.Error());

  SystemError renamed = 0;
  {
    std::lock_guard<std::mutex> lock(namesLock);
    // The last word on the same-file question: nothing is asked between it and the rename.
    struct stat status;
    if (::stat(target_.c_str(), &status) == 0 && IsFile(status, source_)) {
      renamed = -1;
    } else if (existing_ == ExistingOutput::Replace) {
      renamed = ::rename(temporary_.c_str(), target_.c_str()) == 0 ? 0 : errno;
    } else {
      renamed = RenameNoReplace(temporary_, target_);
    }
    if (renamed == 0) {
      Unregister(temporary_);
      temporary_.clear();
    } else {
      RemoveName(temporary_);
    }
    mode_ = Mode::Closed;
  }
  if (renamed == -1) return OutputResult(OutputStatus::SameAsSource);
  if (renamed == EEXIST) return OutputResult(Taken());
  if (renamed != 0) return OutputResult(OutputStatus::CannotCreate, renamed);
  if (sync) {
    if (const SystemError error = SyncFolder(std::string(FolderOf(target_)))) {
      return OutputResult(OutputStatus::WriteFailed, error);
    }
  }
  return {};
}

void Output::Abandon() {
  if (mode_ == Mode::Closed) return;
  if (mode_ == Mode::InPlace) {
    // The old content is gone already; an empty file does not pass for a whole one.
    (void)::ftruncate(static_cast<int>(file_.Handle()), 0);
  }
  file_.Close();
  if (!temporary_.empty()) {
    std::lock_guard<std::mutex> lock(namesLock);
    RemoveName(temporary_);
  }
  mode_ = Mode::Closed;
}

void RemoveTemporaryOutputs() {
  namesLock.lock();  // never released: the process is on its way out
  for (const std::string& name : namesInUse) ::unlink(name.c_str());
  namesInUse.clear();
}
