// Stream doubles for the unit tests: an in-memory source and sink, each able to
// fail after a given number of bytes to stand in for an I/O error.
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
  const Bytes& bytes() const { return bytes_; }
  const std::vector<std::size_t>& writes() const { return writes_; }  // the size of each

 private:
  Bytes bytes_;
  std::uint64_t failAfter_;
  std::vector<std::size_t> writes_;
};

inline void AppendLe32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<unsigned char>(value >> shift));
}

// A well-formed XPCM file: header with the given fields, then `data`.
inline Bytes XpcmFile(std::uint32_t sizeField, std::uint32_t sampleRate, std::uint32_t byteRate,
                      const Bytes& data, std::uint16_t formatCode = 0) {
  Bytes bytes = BytesOf("XPCM");
  AppendLe32(bytes, sizeField);
  bytes.push_back(static_cast<unsigned char>(formatCode));
  bytes.push_back(static_cast<unsigned char>(formatCode >> 8));
  bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x11});  // never interpreted
  AppendLe32(bytes, sampleRate);
  AppendLe32(bytes, byteRate);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// The WAVE file the converter must write around these samples, built independently of it.
inline Bytes ExpectedWave(const Bytes& samples, std::uint32_t rate, std::uint32_t byteRate) {
  Bytes wave = BytesOf("RIFF");
  AppendLe32(wave, static_cast<std::uint32_t>(36 + samples.size()));
  for (char c : std::string("WAVEfmt ")) wave.push_back(static_cast<unsigned char>(c));
  wave.insert(wave.end(), {16, 0, 0, 0, 1, 0, 2, 0});
  AppendLe32(wave, rate);
  AppendLe32(wave, byteRate);
  wave.insert(wave.end(), {4, 0, 16, 0, 'd', 'a', 't', 'a'});
  AppendLe32(wave, static_cast<std::uint32_t>(samples.size()));
  wave.insert(wave.end(), samples.begin(), samples.end());
  return wave;
}
