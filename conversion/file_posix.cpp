// POSIX form of File and of the file-system queries: descriptors, read/write
// loops that survive signals and short transfers, identity by device and inode.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "file.h"
#include "file_system.h"

namespace {

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.index = static_cast<std::uint64_t>(status.st_ino);
  identity.regular = S_ISREG(status.st_mode);
  return identity;
}

PathKind KindOf(mode_t mode) {
  return S_ISREG(mode) ? PathKind::Regular : S_ISDIR(mode) ? PathKind::Folder : PathKind::Other;
}

}  // namespace

std::string DescribeSystemError(SystemError error) {
  return std::generic_category().message(error);
}

bool IsDiskFullError(SystemError error) {
  return error == ENOSPC
#ifdef EDQUOT
         || error == EDQUOT
#endif
      ;
}

File::~File() { Close(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), position_(other.position_), error_(other.error_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    position_ = other.position_;
    error_ = other.error_;
  }
  return *this;
}

bool File::IsOpen() const { return handle_ != -1; }

bool File::Failed() {
  error_ = errno;
  return false;
}

ReadResult File::Read(unsigned char* buffer, std::size_t size) {
  ReadResult result;
  if (position_ > static_cast<std::uint64_t>(INT64_MAX)) return result;  // beyond any end
  while (result.count < size) {
    const ssize_t got = ::pread(Descriptor(handle_), buffer + result.count, size - result.count,
                                static_cast<off_t>(position_));
    if (got > 0) {
      result.count += static_cast<std::size_t>(got);
      position_ += static_cast<std::uint64_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      result.failed = !Failed();
      break;
    }
  }
  return result;
}

bool File::Size(std::uint64_t& size) {
  struct stat status;
  if (::fstat(Descriptor(handle_), &status) != 0) return Failed();
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool File::Write(const unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(Descriptor(handle_), bytes + done, size - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put == 0) {
      errno = EIO;
      return Failed();
    } else if (errno != EINTR) {
      return Failed();
    }
  }
  return true;
}

bool File::Seek(std::uint64_t offset) {
  position_ = offset;
  return true;
}

bool File::Identity(FileIdentity& identity) {
  struct stat status;
  if (::fstat(Descriptor(handle_), &status) != 0) return Failed();
  identity = IdentityOf(status);
  return true;
}

bool File::Sync() { return ::fsync(Descriptor(handle_)) == 0 || Failed(); }

bool File::Close() {
  if (handle_ == -1) return true;
  // POSIX leaves the descriptor closed even when close reports an error; never retry.
  if (::close(Descriptor(std::exchange(handle_, -1))) == 0 || errno == EINTR) return true;
  return Failed();
}

SystemError OpenForReading(const std::string& path, File& file, FileIdentity& identity,
                           std::uint64_t& length) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return errno;
  File opened(descriptor);
  struct stat status;
  if (::fstat(descriptor, &status) != 0) return errno;
  if (S_ISDIR(status.st_mode)) return EISDIR;
#ifdef POSIX_FADV_SEQUENTIAL
  // A wider read-ahead pays where there is much to read, and only there.
  if (status.st_size > (std::int64_t{4} << 20)) {
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
#endif
  identity = IdentityOf(status);
  length = static_cast<std::uint64_t>(status.st_size);
  file = std::move(opened);
  return 0;
}

File StandardOutput() { return File(STDOUT_FILENO); }

PathInfo InspectPath(const std::string& path) {
  PathInfo info;
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    info.error = errno == ENOENT ? 0 : errno;
    return info;
  }
  info.kind = KindOf(status.st_mode);
  info.identity = IdentityOf(status);
  info.size = static_cast<std::uint64_t>(status.st_size);
  return info;
}

bool PathExists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

SystemError ForEachEntry(const std::string& path,
                         const std::function<void(const FolderEntry&)>& visit) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return errno;
  DIR* folder = ::fdopendir(descriptor);
  if (folder == nullptr) {
    const SystemError error = errno;
    ::close(descriptor);
    return error;
  }
  SystemError error = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    FolderEntry found;
    found.name = name;
    struct stat status;
    // A link is judged by what it names, but a link to a folder is never walked into.
    if (::fstatat(descriptor, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(status.st_mode)) {
        found.kind = ::fstatat(descriptor, name, &status, 0) == 0 && S_ISREG(status.st_mode)
                         ? PathKind::Regular
                         : PathKind::Other;
      } else {
        found.kind = KindOf(status.st_mode);
      }
      if (found.kind == PathKind::Regular) {
        found.inspected = true;
        found.identity = IdentityOf(status);
        found.size = static_cast<std::uint64_t>(status.st_size);
      }
    }
    visit(found);
  }
  ::closedir(folder);
  return error;
}

SystemError MakeFolders(const std::string& path) {
  if (path.empty()) return 0;
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
  const std::string parent(FolderOf(path));
  if (!parent.empty() && parent != path) {
    if (const SystemError error = MakeFolders(parent)) return error;
  }
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return 0;
  return errno;
}

const char kPathSeparator = '/';

bool IsPathSeparator(char c) { return c == '/'; }

std::string NameKey(std::string_view name) { return std::string(name); }
