// Preloaded into rsd_conv to stand in for a failing or slow disk, for the file
// whose path ends in RSD_FAULT_SUFFIX:
//   RSD_FAULT_AFTER=N     once N bytes have been read from it, every further read fails with EIO;
//   RSD_FAULT_DELAY_US=T  every read of it first waits T microseconds, so that a
//                         test can act while a conversion is under way.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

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

unsigned long long delivered = 0;

}  // namespace

extern "C" ssize_t read(int descriptor, void* buffer, size_t size) {
  static const ReadFunction real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  const char* suffix = std::getenv("RSD_FAULT_SUFFIX");
  if (suffix == nullptr || !IsTarget(descriptor, suffix)) return real(descriptor, buffer, size);
  if (const char* delay = std::getenv("RSD_FAULT_DELAY_US")) {
    ::usleep(static_cast<useconds_t>(std::strtoul(delay, nullptr, 10)));
  }
  const char* after = std::getenv("RSD_FAULT_AFTER");
  if (after == nullptr) return real(descriptor, buffer, size);
  const unsigned long long limit = std::strtoull(after, nullptr, 10);
  if (delivered >= limit) {
    errno = EIO;
    return -1;
  }
  const size_t allowed = static_cast<size_t>(std::min<unsigned long long>(size, limit - delivered));
  const ssize_t got = real(descriptor, buffer, allowed);
  if (got > 0) delivered += static_cast<unsigned long long>(got);
  return got;
}
