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

// What a copy inside the system did.
struct CopyResult {
  std::size_t count = 0;  // bytes appended; fewer than asked, and `copies`, at the source's end
  bool copies = false;    // false: the rest is for the caller to copy through memory
};

// Written front to back only, so that a pipe or standard output takes it as a file does.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual bool Write(const unsigned char* bytes, std::size_t size) = 0;
  virtual SystemError Error() const = 0;
  // Appends up to `size` bytes of `source` from where it stands, and moves it on,
  // inside the system where it can copy from the one to the other (two files of
  // one store); where it cannot, or a failure stops it, `copies` is false and the
  // caller copies the rest in blocks, which tells the failure precisely.
  virtual CopyResult CopyFrom(InputStream& source, std::size_t size) {
    (void)source;
    (void)size;
    return {};
  }
};
