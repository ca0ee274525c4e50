// Byte streams as the conversion sees them: sources with absolute 64-bit seeks,
// outputs written front to back, block reads and writes, and every failure
// returned as a value, its reason kept for the message that tells it.
//
//   ReadResult r = source.Read(buffer, size);
//   if (r.failed) ... source.Error() ...   // an I/O error, not the end of the file
//   if (r.count < size) ...                // the end of the file came first
//
// Every store supplies its own; memory_stream.h has two in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "system_error.h"

struct ReadResult {
  std::size_t count = 0;  // bytes delivered, fewer than asked only at the end or on failure
  bool failed = false;
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Fills the buffer as far as the stream goes; a short count without failure is the end.
  virtual ReadResult Read(unsigned char* buffer, std::size_t size) = 0;
  // Moving past the end is allowed; reads there give the end.
  virtual bool Seek(std::uint64_t offset) = 0;
  // The stream's whole length as it is now.
  virtual bool Size(std::uint64_t& size) = 0;
  // The reason of the last failure.
  virtual SystemError Error() const = 0;
};

// How a stream that goes forward only seeks: it reads and drops `count` bytes, or
// to its end when it ends first. False when a read fails.
inline bool SkipByReading(InputStream& stream, std::uint64_t count) {
  unsigned char skipped[512];
  while (count > 0) {
    const ReadResult read = stream.Read(
        skipped, static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof skipped)));
    if (read.failed) return false;
    if (read.count == 0) return true;
    count -= read.count;
  }
  return true;
}

// Written front to back only, so that a pipe or standard output takes it as a file does.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual bool Write(const unsigned char* bytes, std::size_t size) = 0;
  // `head`, then `bytes`: in one call where the store can, so that a small head
  // needs no buffer of its own in front of a block.
  virtual bool WriteJoined(const unsigned char* head, std::size_t headSize,
                           const unsigned char* bytes, std::size_t size) {
    return Write(head, headSize) && Write(bytes, size);
  }
  virtual SystemError Error() const = 0;
};
