// Preloaded into rsd_conv to stand in for a failing or slow disk. For the file
// whose path ends in RSD_FAULT_SUFFIX, read and pread behave so:
//   RSD_FAULT_AFTER=N     once N bytes have been read from it, every further read fails with EIO;
//   RSD_FAULT_DELAY_US=T  every read of it first waits T microseconds, so that a
//                         test can act while a conversion is under way;
//   RSD_FAULT_HOLD_AFTER=N and RSD_FAULT_RELEASE=PATH
//                         every read of it from N bytes on, in each file apart,
//                         waits until PATH exists: the conversion stays under way
//                         until the test has done what it must, however slow it is.
// And with RSD_FAULT_FOLDER_SYNC set, syncfs and fsync of any folder fail with
// EIO, as a disk may when only the folder's entry is left to flush (the files
// themselves are then flushed one by one, which works).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsTarget(int descriptor, const char* suffix) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  const std::size_t size = static_cast<std::size_t>(length);
  const std::size_t suffixLength = std::strlen(suffix);
  return size >= suffixLength &&
         std::memcmp(target + size - suffixLength, suffix, suffixLength) == 0;
}

// Workers on several threads read at once.
std::atomic<unsigned long long> delivered{0};

// `position`: where in its file the read starts.
void WaitForRelease(off_t position) {
  const char* release = std::getenv("RSD_FAULT_RELEASE");
  const char* hold = std::getenv("RSD_FAULT_HOLD_AFTER");
  if (release == nullptr || hold == nullptr || position < 0) return;
  while (static_cast<unsigned long long>(position) >= std::strtoull(hold, nullptr, 10) &&
         ::access(release, F_OK) != 0) {
    ::usleep(10000);
  }
}

// The fault for one read of `size` bytes, or -1 to let `real` read them all.
template <typename Real>
ssize_t Faulty(int descriptor, off_t position, size_t size, Real real) {
  const char* suffix = std::getenv("RSD_FAULT_SUFFIX");
  if (suffix == nullptr || !IsTarget(descriptor, suffix)) return real(size);
  if (const char* delay = std::getenv("RSD_FAULT_DELAY_US")) {
    ::usleep(static_cast<useconds_t>(std::strtoul(delay, nullptr, 10)));
  }
  WaitForRelease(position);
  ssize_t got = 0;
  if (const char* after = std::getenv("RSD_FAULT_AFTER")) {
    const unsigned long long limit = std::strtoull(after, nullptr, 10);
    if (delivered >= limit) {
      errno = EIO;
      return -1;
    }
    got = real(static_cast<size_t>(std::min<unsigned long long>(size, limit - delivered)));
  } else {
    got = real(size);
  }
  if (got > 0) delivered += static_cast<unsigned long long>(got);
  return got;
}

}  // namespace

extern "C" ssize_t read(int descriptor, void* buffer, size_t size) {
  using Function = ssize_t (*)(int, void*, size_t);
  static const Function real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "read"));
  return Faulty(descriptor, ::lseek(descriptor, 0, SEEK_CUR), size,
                [&](size_t allowed) { return real(descriptor, buffer, allowed); });
}

extern "C" ssize_t pread(int descriptor, void* buffer, size_t size, off_t offset) {
  using Function = ssize_t (*)(int, void*, size_t, off_t);
  static const Function real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "pread"));
  return Faulty(descriptor, offset, size,
                [&](size_t allowed) { return real(descriptor, buffer, allowed, offset); });
}

extern "C" ssize_t pread64(int descriptor, void* buffer, size_t size, off_t offset) {
  return pread(descriptor, buffer, size, offset);
}

extern "C" int fsync(int descriptor) {
  using Function = int (*)(int);
  static const Function real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "fsync"));
  struct stat status;
  if (std::getenv("RSD_FAULT_FOLDER_SYNC") != nullptr && ::fstat(descriptor, &status) == 0 &&
      S_ISDIR(status.st_mode)) {
    errno = EIO;
    return -1;
  }
  return real(descriptor);
}

extern "C" int syncfs(int descriptor) {
  using Function = int (*)(int);
  static const Function real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "syncfs"));
  if (std::getenv("RSD_FAULT_FOLDER_SYNC") != nullptr) {
    errno = EIO;
    return -1;
  }
  return real(descriptor);
}
