// Streams in memory: a source over bytes and a sink that keeps them, each able to
// fail after a given number of bytes as a disk does, with the reason it gives.
//
//   MemorySource source(bytes);
//   MemorySink sink;
//   ConvertStream(source, sink, "a.PCM", "a.wav", checked, *buffer);
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "stream.h"

using Bytes = std::vector<unsigned char>;

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class MemorySource final : public InputStream {
 public:
  explicit MemorySource(Bytes bytes,
                        std::uint64_t failAfter = std::numeric_limits<std::uint64_t>::max())
      : bytes_(std::move(bytes)), failAfter_(failAfter) {}

  ReadResult Read(unsigned char* buffer, std::size_t size) override {
    ReadResult result;
    while (result.count < size && position_ < bytes_.size()) {
      if (delivered_ == failAfter_) {
        result.failed = true;
        return result;
      }
      buffer[result.count++] = bytes_[position_++];
      ++delivered_;
    }
    return result;
  }
  bool Seek(std::uint64_t offset) override {
    position_ = offset;
    return true;
  }
  bool Size(std::uint64_t& size) override {
    size = bytes_.size();
    return true;
  }
  SystemError Error() const override { return delivered_ == failAfter_ ? kErrorIo : 0; }
  std::uint64_t position() const { return position_; }
  Bytes& bytes() { return bytes_; }  // to change the source under the reader

 private:
  Bytes bytes_;
  std::uint64_t failAfter_;
  std::uint64_t position_ = 0;
  std::uint64_t delivered_ = 0;
};

class MemorySink final : public OutputStream {
 public:
  explicit MemorySink(std::uint64_t failAfter = std::numeric_limits<std::uint64_t>::max())
      : failAfter_(failAfter) {}

  bool Write(const unsigned char* bytes, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes_.size() == failAfter_) return false;
      bytes_.push_back(bytes[i]);
    }
    writes_.push_back(size);
    return true;
  }
  SystemError Error() const override { return bytes_.size() == failAfter_ ? kErrorNoSpace : 0; }
  const Bytes& bytes() const { return bytes_; }
  const std::vector<std::size_t>& writes() const { return writes_; }  // the size of each

 private:
  Bytes bytes_;
  std::uint64_t failAfter_;
  std::vector<std::size_t> writes_;
};
