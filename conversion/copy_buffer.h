// The fixed copy buffer every layer uses: one per worker, reused for every file,
// so that memory does not grow with the files.
//
//   std::unique_ptr<CopyBuffer> buffer = NewCopyBuffer();  // null when memory is short
#pragma once

#include <cstddef>
#include <memory>
#include <new>

inline constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;

// The system copies into and out of a page-aligned buffer twice as fast as out of
// one that malloc leaves 16 bytes off a cache line. Its bytes are never read before
// they are written, and untouched pages cost nothing. Each page costs a fault the
// first time it is touched, which is a small file's whole budget: the blocks start
// at 128 KiB and double after every eight, so that a short run touches little and
// a long one soon copies a MiB at a time.
inline constexpr std::size_t kFirstBlockSize = std::size_t{128} << 10;
struct alignas(4096) CopyBuffer {
  unsigned char bytes[kCopyBlockSize];
  std::size_t blockSize = kFirstBlockSize;
  std::size_t blocksAtThisSize = 0;
};

inline std::unique_ptr<CopyBuffer> NewCopyBuffer() {
  return std::unique_ptr<CopyBuffer>(new (std::nothrow) CopyBuffer);
}
