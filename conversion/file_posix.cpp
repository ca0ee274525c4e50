// POSIX form of File, Folder and the file-system queries: descriptors, read and
// write loops that survive signals and short transfers, identity by device and
// inode, and folders used through their descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "file.h"
#include "file_system.h"

namespace {

// Turns paths and names into open File and Folder objects, and reads, writes, lists and flushes
// through their descriptors. Openers look at the descriptor they got rather than at the path
// again, so a status or identity describes what was really opened. Folders serve as bases:
// OpenFolder starts from a path, and OpenChildFolder, OpenForReadingIn and OpenInFolder resolve a
// name against an open folder. Functions returning SystemError give 0 or an errno value, while
// File's methods return a result and keep the errno in error_. ReserveStandardDescriptors belongs
// before the first open, and StandardOutputStatus relies on the flag it leaves.
int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// The seconds are widened before the multiplication, so the product is formed in 64 bits: 2 s and
// 5 ns give 2000000005. A time before 1970 works too, as -1 s and 999999999 ns give -1.
std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Link can come out only when the mode was read without following links; a followed look reports
// what the link names.
FileKind KindOf(mode_t mode) {
  return S_ISREG(mode)   ? FileKind::Regular
         : S_ISDIR(mode) ? FileKind::Folder
         : S_ISLNK(mode) ? FileKind::Link
                         : FileKind::Other;
}

FileStatus StatusOf(const struct stat& info) {
  FileStatus status;
  status.kind = KindOf(info.st_mode);
  status.identity.device = static_cast<std::uint64_t>(info.st_dev);
  status.identity.index = static_cast<std::uint64_t>(info.st_ino);
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.accessed = Nanoseconds(info.st_atim);
  status.modified = Nanoseconds(info.st_mtim);
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  status.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  status.owner = static_cast<std::uint32_t>(info.st_uid);
  status.group = static_cast<std::uint32_t>(info.st_gid);
  return status;
}

// A folder's descriptor for use as the base of *at calls. One the user may enter
// but not list is still a base, by its path alone.
int OpenFolderDescriptor(int base, const char* name, int flags) {
  const int descriptor = ::openat(base, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
#ifdef O_PATH
  if (descriptor < 0 && errno == EACCES) {
    return ::openat(base, name, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
  }
#endif
  // On failure errno is that of the last openat tried; callers test it for ENOENT before making
  // the folder.
  return descriptor;
}

// Takes over the descriptor: it is closed here if fstat fails, and by the Folder's destructor
// otherwise. `folder` is assigned only on success.
SystemError Opened(int descriptor, std::string path, FolderRef& folder) {
  struct stat info;
  if (::fstat(descriptor, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const SystemError error = errno;
    ::close(descriptor);
    return error;
  }
  folder =
      std::make_shared<const Folder>(descriptor, std::move(path), StatusOf(info).identity, nullptr);
  return 0;
}

// Makes the missing folders from the top down by recursion. For "a/b/c" with only "a" present, the
// calls go down to "a", find it, then make "a/b" and "a/b/c" on the way back.
SystemError MakeFolders(const std::string& path) {
  if (path.empty()) return 0;
  struct stat info;
  // stat follows links, so a link to a folder counts as a folder.
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  const std::string parent(FolderOf(path));
  // Ends the recursion: "a" has an empty parent, and the parent of "/" is "/" itself.
  if (!parent.empty() && parent != path) {
    if (const SystemError error = MakeFolders(parent)) return error;
  }
  // EEXIST is no failure: another process may have made the folder since the look above, or the
  // path ends in a separator ("a/b/") and the parent step made it. OpenFolder's second open finds
  // out whether it is a folder.
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace

std::string DescribeSystemError(SystemError error) {
  return std::generic_category().message(error);
}

// A user's exhausted quota counts as a full disk where the system tells the two apart.
bool IsDiskFullError(SystemError error) {
  return error == ENOSPC
#ifdef EDQUOT
         || error == EDQUOT
#endif
      ;
}

File::~File() { Close(); }

// The source is left with -1, so its destructor closes nothing and the descriptor keeps one owner.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      position_(other.position_),
      error_(other.error_),
      stream_(other.stream_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak without this. An error from this close is overwritten by
    // other.error_ below, so a caller who needs it must call Close first.
    Close();
    handle_ = std::exchange(other.handle_, -1);
    position_ = other.position_;
    error_ = other.error_;
    stream_ = other.stream_;
  }
  return *this;
}

bool File::IsOpen() const { return handle_ != -1; }

// Must directly follow the failing call, before anything else can change errno. It returns false
// so that callers can record and report in one expression.
bool File::Failed() {
  error_ = errno;
  return false;
}

// Gathers short transfers until the buffer is full, the end is reached or an error occurs. If 100
// bytes are wanted and 60 arrive, the next call asks for 40 at buffer + 60, with position_ moved
// by 60. Bytes read before a failure stay counted in the result.
ReadResult File::Read(unsigned char* buffer, std::size_t size) {
  ReadResult result;
  // off_t is signed, so a larger position would turn negative in the cast below.
  if (position_ > static_cast<std::uint64_t>(INT64_MAX)) return result;  // beyond any end
  while (result.count < size) {
    // pread takes its offset from position_ and leaves the descriptor's own offset alone. A stream
    // cannot be read at an offset, so it uses plain read.
    const ssize_t got =
        stream_ ? ::read(Descriptor(handle_), buffer + result.count, size - result.count)
                : ::pread(Descriptor(handle_), buffer + result.count, size - result.count,
                          static_cast<off_t>(position_));
    if (got > 0) {
      result.count += static_cast<std::size_t>(got);
      position_ += static_cast<std::uint64_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      // Failed() returns false, so this stores the errno and sets the flag to true.
      result.failed = !Failed();
      break;
    }
  }
  return result;
}

bool File::Size(std::uint64_t& size) {
  struct stat info;
  if (::fstat(Descriptor(handle_), &info) != 0) return Failed();
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

// Writes at the descriptor's own offset and does not touch position_. After a failure some of the
// bytes may already be written, and how many is not reported.
bool File::Write(const unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(Descriptor(handle_), bytes + done, size - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put == 0) {
      // A write that takes nothing sets no errno, and trying again could loop forever, so an error
      // is supplied.
      errno = EIO;
      return Failed();
    } else if (errno != EINTR) {
      return Failed();
    }
  }
  return true;
}

bool File::Status(FileStatus& status) {
  struct stat info;
  if (::fstat(Descriptor(handle_), &info) != 0) return Failed();
  status = StatusOf(info);
  return true;
}

bool File::Sync() { return ::fsync(Descriptor(handle_)) == 0 || Failed(); }

// handle_ becomes -1 before the result is known, so a second Close, or the destructor, does
// nothing. Errors other than EINTR are reported, since some file systems tell of a failed write
// only here.
bool File::Close() {
  if (handle_ == -1) return true;
  // POSIX leaves the descriptor closed even when close reports an error; never retry.
  if (::close(Descriptor(std::exchange(handle_, -1))) == 0 || errno == EINTR) return true;
  return Failed();
}

// Passes ownership to the caller, who must close the descriptor; the destructor no longer will.
std::intptr_t File::Release() { return std::exchange(handle_, -1); }

namespace {

SystemError OpenForReadingAt(int base, const char* path, const SourceCheck& check, File& file,
                             FileStatus& status) {
  // A planned source never blocks: a FIFO put in its place must not hold the run
  // forever. One the user named waits for its writer, as cat does.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (check.expected ? O_NONBLOCK : 0) |
                    (check.followLinks ? 0 : O_NOFOLLOW);
  // Only a "-" given as a whole path means standard input; within a folder it is an ordinary file
  // name.
  const bool standardInput = base == AT_FDCWD && std::strcmp(path, "-") == 0;
  // A duplicate lets the File close its own descriptor without closing standard input. The 3 keeps
  // it clear of the standard numbers 0 to 2.
  const int descriptor =
      standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3) : ::openat(base, path, flags);
  if (descriptor < 0) {
    // With O_NOFOLLOW, ELOOP tells of a link where the plan had seen a regular file, so the source
    // has changed.
    if (errno == ELOOP && !check.followLinks && check.expected != nullptr) return kChangedSource;
    return errno;
  }
  // Owns the descriptor from here on, so each early return below closes it. The errno being
  // returned is copied before that close runs.
  File opened(descriptor);
  struct stat info;
  if (::fstat(descriptor, &info) != 0) return errno;
  status = StatusOf(info);
  // The identity comes from the open descriptor, so a file swapped in under the same name after
  // planning is caught, and a later swap cannot matter.
  if (check.expected != nullptr &&
      (status.kind != FileKind::Regular || !SameFile(status.identity, *check.expected))) {
    return kChangedSource;
  }
  // open accepts a folder for reading, so it has to be refused here.
  if (status.kind == FileKind::Folder) return EISDIR;
  if (status.kind != FileKind::Regular) {
    // lseek fails on what has no offset, such as a pipe. Something seekable, such as a block
    // device, is still read by position.
    if (check.expected == nullptr && ::lseek(descriptor, 0, SEEK_CUR) < 0) opened.ReadAsStream();
  }
#ifdef POSIX_FADV_SEQUENTIAL
  // A wider read-ahead pays where there is much to read, and only there.
  if (status.size > (std::uint64_t{4} << 20))
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  file = std::move(opened);
  return 0;
}

}  // namespace

SystemError OpenForReading(const std::string& path, const SourceCheck& check, File& file,
                           FileStatus& status) {
  return OpenForReadingAt(AT_FDCWD, path.c_str(), check, file, status);
}

SystemError OpenForReadingIn(const Folder& folder, std::string_view name, const SourceCheck& check,
                             File& file, FileStatus& status) {
  // The view need not end in a null character, so it is copied; the temporary lives until the call
  // returns.
  return OpenForReadingAt(Descriptor(folder.Handle()), std::string(name).c_str(), check, file,
                          status);
}

// Checks neither kind nor identity, so a caller who cares must ask Status. A link fails to open,
// and a FIFO opens without waiting for a writer.
SystemError OpenInFolder(const Folder& folder, std::string_view name, File& file) {
  const int descriptor = ::openat(Descriptor(folder.Handle()), std::string(name).c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) return errno;
  file = File(descriptor);
  return 0;
}

namespace {
// Once /dev/null fills descriptor 1, fstat succeeds on it, so this flag is the only trace that
// output was closed.
bool outputWasClosed = false;
}  // namespace

// Fills closed standard descriptors, so that a file opened later cannot get number 1 or 2 and
// receive output or messages meant for the user.
void ReserveStandardDescriptors() {
  // Ascending order matters because open returns the lowest free number: with 0 in use and 1
  // closed, it returns 1, which is kept.
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
      if (descriptor == STDOUT_FILENO) outputWasClosed = true;
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != descriptor) ::close(opened);
    }
  }
}

// The File owns descriptor 1 itself, not a duplicate, so closing or destroying it closes standard
// output unless Release is called first.
File StandardOutput() { return File(STDOUT_FILENO); }

SystemError StandardOutputStatus(FileStatus& status) {
  if (outputWasClosed) return EBADF;
  struct stat info;
  if (::fstat(STDOUT_FILENO, &info) != 0) return errno;
  status = StatusOf(info);
  return 0;
}

SystemError OpenFolder(const std::string& path, bool make, FolderRef& folder) {
  // An empty path opens the current folder, but the Folder keeps the empty path, so joined names
  // read "name" and not "./name".
  const std::string opened = path.empty() ? "." : path;
  // No O_NOFOLLOW here: the folder the caller names may be a link, while one below it, in
  // OpenChildFolder, may not.
  int descriptor = OpenFolderDescriptor(AT_FDCWD, opened.c_str(), 0);
  if (descriptor < 0 && errno == ENOENT && make) {
    if (const SystemError error = MakeFolders(opened)) return error;
    descriptor = OpenFolderDescriptor(AT_FDCWD, opened.c_str(), 0);
  }
  if (descriptor < 0) return errno;
  return Opened(descriptor, path, folder);
}

SystemError OpenChildFolder(const FolderRef& parent, std::string_view name, bool make,
                            FolderRef& child) {
  const std::string entry(name);
  const int base = Descriptor(parent->Handle());
  int descriptor = OpenFolderDescriptor(base, entry.c_str(), O_NOFOLLOW);
  if (descriptor < 0 && errno == ENOENT && make) {
    // Makes one level only, as the parent is already open. On EEXIST the second open decides
    // whether what appeared there is usable.
    if (::mkdirat(base, entry.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    descriptor = OpenFolderDescriptor(base, entry.c_str(), O_NOFOLLOW);
  }
  if (descriptor < 0) {
    // A link there is refused as a link, whatever the system says of it.
    const SystemError error = errno;
    // openat may answer ENOTDIR for a link when O_DIRECTORY is also given, so the entry itself is
    // examined.
    struct stat info;
    return ::fstatat(base, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)
               ? ELOOP
               : error;
  }
  // Not the folder's parent: POSIX keeps the descriptor valid wherever the folder goes.
  return Opened(descriptor, JoinPath(parent->Path(), name), child);
}

Folder::Folder(std::intptr_t handle, std::string path, FileIdentity identity, FolderRef parent)
    : handle_(handle), path_(std::move(path)), identity_(identity), parent_(std::move(parent)) {}

// The last FolderRef to go closes the descriptor, so a bare Handle() must not outlive its Folder.
Folder::~Folder() { ::close(Descriptor(handle_)); }

// A missing name is an answer, not an error: 0 is returned with a default status. Other failures
// also reset `status`, so nothing stale remains in it.
SystemError Folder::Inspect(std::string_view name, FileStatus& status) const {
  struct stat info;
  if (::fstatat(Descriptor(handle_), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    status = FileStatus();
    return errno == ENOENT ? 0 : errno;
  }
  status = StatusOf(info);
  return 0;
}

SystemError Folder::CheckWritable() const {
  // Adding an entry takes both write and search permission. AT_EACCESS tests the effective ids,
  // which the system uses for real opens, not the real ones.
  return ::faccessat(Descriptor(handle_), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

SystemError Folder::Sync() const {
  // A file system that cannot flush a folder says EINVAL: there is nothing to flush.
  return ::fsync(Descriptor(handle_)) == 0 || errno == EINVAL ? 0 : errno;
}

// Gives how many more descriptors may be opened: a limit of 256 with 5 in use leaves 251. An
// unlimited or unreadable limit counts as 1048576.
std::size_t DescriptorBudget() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const std::size_t highest = static_cast<std::size_t>(limit.rlim_cur);
  // Those open already (the standard three, and whatever the caller holds) are not ours.
  std::size_t open = 0;
  // The 4096 cap bounds the number of system calls under a very large limit; open descriptors
  // above it are not counted.
  for (std::size_t descriptor = 0; descriptor < highest && descriptor < 4096; ++descriptor) {
    if (::fcntl(static_cast<int>(descriptor), F_GETFD) != -1) ++open;
  }
  return highest > open ? highest - open : 0;
}

// With links followed, a dangling link ends in ENOENT too, and so is reported as missing with no
// error.
SystemError InspectPath(const std::string& path, bool followLinks, FileStatus& status) {
  struct stat info;
  const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (result != 0) {
    status = FileStatus();
    return errno == ENOENT ? 0 : errno;
  }
  status = StatusOf(info);
  return 0;
}

namespace {

// Every name in `folder`, which it closes.
SystemError ReadFolder(DIR* folder, const std::function<void(const char*)>& visit) {
  SystemError error = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each round because `visit` may have changed it.
    errno = 0;
    const struct dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    // The name lives in the stream's buffer and may be overwritten by the next readdir, so a
    // visitor must copy what it keeps.
    visit(entry->d_name);
  }
  ::closedir(folder);
  return error;
}

}  // namespace

// The unnamed flag has no effect here: the look that tells the kind brings the identity along.
SystemError ForEachEntry(const std::string& path, bool,
                         const std::function<void(const FolderEntry&)>& visit) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return errno;
  // On success the stream owns the descriptor and closedir closes it. The visitor below may still
  // use the number, as it runs only while the stream is open.
  DIR* folder = ::fdopendir(descriptor);
  if (folder == nullptr) {
    const SystemError error = errno;
    ::close(descriptor);
    return error;
  }
  // One entry is reused for the whole walk, so its fields are reset for each name and a visitor
  // must copy what it wants to keep.
  FolderEntry found;
  return ReadFolder(folder, [&](const char* name) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    found.name = name;
    found.kind = FileKind::Other;
    found.target = FileStatus();
    struct stat info;
    // An entry removed since it was listed fails here and is still shown, as Other with a default
    // target.
    if (::fstatat(descriptor, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      found.kind = KindOf(info.st_mode);
      if (found.kind != FileKind::Link) {
        found.target = StatusOf(info);
      } else if (::fstatat(descriptor, name, &info, 0) == 0) {
        // A second look, this time through the link. ENOENT means it dangles, and the target keeps
        // its default status.
        found.target = StatusOf(info);
      } else if (errno != ENOENT) {
        found.target.kind = FileKind::Other;  // a loop, or a place that cannot be reached
      }
    }
    visit(found);
  });
}

namespace {

// syncfs flushes the whole file system that holds the descriptor, not just that file. Elsewhere
// ENOSYS tells the caller that nothing was flushed.
SystemError FlushFileSystemOf(std::intptr_t handle) {
#ifdef __linux__
  return ::syncfs(static_cast<int>(handle)) == 0 ? 0 : errno;
#else
  (void)handle;
  return ENOSYS;
#endif
}

}  // namespace

SystemError FlushFileSystem(const File& file) { return FlushFileSystemOf(file.Handle()); }

SystemError FlushFileSystem(const Folder& folder) { return FlushFileSystemOf(folder.Handle()); }

// Lifts the soft limit to the hard one, which needs no privilege. Failure is ignored and leaves
// the old limit. DescriptorBudget reads the soft limit, so it gains only if called afterwards.
void RaiseDescriptorLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

const SystemError kErrorNotFound = ENOENT;
const SystemError kErrorIsFolder = EISDIR;
const SystemError kErrorOutOfMemory = ENOMEM;

// Unlike ForEachEntry, this passes "." and ".." on to `visit` and takes an empty path as the
// current folder. The view is good only during the call.
SystemError ForEachName(const std::string& path,
                        const std::function<void(std::string_view)>& visit) {
  DIR* folder = ::opendir(path.empty() ? "." : path.c_str());
  if (folder == nullptr) return errno;
  return ReadFolder(folder, [&](const char* name) { visit(name); });
}

const char kPathSeparator = '/';

bool IsPathSeparator(char c) { return c == '/'; }

std::string NameKey(std::string_view name) { return std::string(name); }

// Joins without resolving anything: "../x" in "/a" gives "/a/../x".
std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string current(4096, '\0');
  // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and so on. On another
  // failure, such as a removed current folder, the path comes back unchanged.
  while (::getcwd(current.data(), current.size()) == nullptr) {
    if (errno != ERANGE) return path;
    current.resize(current.size() * 2);
  }
  // Cuts the unused null characters, which would otherwise stand between the folder and the joined
  // name.
  current.resize(std::strlen(current.c_str()));
  return path.empty() || path == "." ? current : JoinPath(current, path);
}
