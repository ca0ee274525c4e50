// POSIX form of File: descriptors, read/write loops that survive signals and
// short transfers, and identity by device and inode.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "file.h"

namespace {

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

FileIdentity IdentityOf(const struct stat& status) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.index = static_cast<std::uint64_t>(status.st_ino);
  identity.regular = S_ISREG(status.st_mode);
  return identity;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

bool File::IsOpen() const { return handle_ != -1; }

ReadResult File::Read(unsigned char* buffer, std::size_t size) {
  ReadResult result;
  while (result.count < size) {
    const ssize_t got = ::read(Descriptor(handle_), buffer + result.count, size - result.count);
    if (got > 0) {
      result.count += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      result.failed = true;
      break;
    }
  }
  return result;
}

bool File::Write(const unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(Descriptor(handle_), bytes + done, size - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool File::Seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  return ::lseek(Descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) != -1;
}

bool File::Length(std::uint64_t& length) {
  const off_t end = ::lseek(Descriptor(handle_), 0, SEEK_END);
  if (end < 0) return false;
  length = static_cast<std::uint64_t>(end);
  return true;
}

bool File::Identity(FileIdentity& identity) const {
  struct stat status;
  if (::fstat(Descriptor(handle_), &status) != 0) return false;
  identity = IdentityOf(status);
  return true;
}

bool File::Close() {
  if (handle_ == -1) return true;
  // POSIX leaves the descriptor closed even when close reports an error; never retry.
  const bool closed = ::close(Descriptor(std::exchange(handle_, -1))) == 0;
  return closed || errno == EINTR;
}

bool OpenForReading(const std::string& path, File& file) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  File opened;
  opened.handle_ = descriptor;
  struct stat status;
  if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) return false;
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  file = std::move(opened);
  return true;
}

bool CreateForWriting(const std::string& path, File& file) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  file = File();
  file.handle_ = descriptor;
  return true;
}

bool PathExists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

bool NamesSameFile(const File& file, const std::string& path) {
  FileIdentity open;
  struct stat status;
  if (!file.Identity(open) || ::stat(path.c_str(), &status) != 0) return false;
  const FileIdentity named = IdentityOf(status);
  return named.device == open.device && named.index == open.index;
}

void RemovePartialOutput(const std::string& path, const FileIdentity& created) {
  struct stat status;
  if (!created.regular || ::lstat(path.c_str(), &status) != 0) return;
  const FileIdentity named = IdentityOf(status);
  if (named.regular && named.device == created.device && named.index == created.index) {
    ::unlink(path.c_str());
  }
}
