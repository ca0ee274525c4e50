// The fixed copy buffer every layer uses: one per worker, reused for every file,
// so that memory does not grow with the files.
//
//   std::unique_ptr<CopyBuffer> buffer = NewCopyBuffer();  // null when memory is short
#pragma once

#include <cstddef>
#include <memory>
#include <new>

// Small enough to stay in a core's own cache (1 MiB of L2 on most) from the read
// that fills a block to the write that empties it, with room for what the two
// copies stream through: with 1 MiB blocks the write read much of it back from the
// cache that all the cores share, the slower the busier the machine (on a loaded
// one, 1.17 times as long as with these, and over twice as long with 2 MiB blocks).
inline constexpr std::size_t kCopyBlockSize = std::size_t{512} << 10;

// The system copies into and out of a buffer aligned to its cache lines twice as
// fast as out of one that malloc leaves 16 bytes off a line. Its bytes are never
// read before they are written, and untouched pages cost nothing. Each page costs a fault the
// first time it is touched, which is a small file's whole budget: the blocks start
// at 128 KiB and double after every eight, so that a short run touches little and
// a long one soon copies 512 KiB at a time.
inline constexpr std::size_t kFirstBlockSize = std::size_t{128} << 10;
// Every byte lands in the output 20 bytes further on than it stood in the source
// (a 44-byte header for a 24-byte one). A copy whose destination lies a few bytes
// past its source within a page runs at two thirds of its speed or less, each load
// waiting on a store just made at the same place of another page. With the blocks at
// a page's start the read took all of that shift; half a page into the buffer, the
// read and the write each shift the bytes by about half a page, and both run at speed.
inline constexpr std::size_t kBlockOffset = 2048;
struct alignas(4096) CopyBuffer {
  unsigned char lead[kBlockOffset];  // never touched
  unsigned char bytes[kCopyBlockSize];
  std::size_t blockSize = kFirstBlockSize;
  std::size_t blocksAtThisSize = 0;
};

inline std::unique_ptr<CopyBuffer> NewCopyBuffer() {
  return std::unique_ptr<CopyBuffer>(new (std::nothrow) CopyBuffer);
}
