#include "xpcm_header.h"

#include <cstddef>

namespace {

constexpr unsigned char kMagic[4] = {'X', 'P', 'C', 'M'};

// Reads `width` bytes at `offset` as a little-endian value; bytes beyond the end stay 0.
bool ReadField(InputStream& source, std::uint64_t offset, std::size_t width, std::uint32_t& value) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  if (!source.Seek(offset) || source.Read(bytes, width).failed) return false;
  value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
          static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return true;
}

}  // namespace

XpcmVerdict CheckXpcmHeader(InputStream& source) {
  unsigned char magic[4] = {0, 0, 0, 0};
  if (!source.Seek(0)) return XpcmVerdict::ReadFailed;
  const ReadResult read = source.Read(magic, sizeof magic);
  if (read.failed) return XpcmVerdict::ReadFailed;
  for (std::size_t i = 0; i < sizeof magic; ++i) {
    if (i >= read.count || magic[i] != kMagic[i]) return XpcmVerdict::NotXpcm;
  }
  std::uint32_t formatCode = 0;
  if (!ReadField(source, 8, 2, formatCode)) return XpcmVerdict::ReadFailed;
  if (formatCode != 0) return XpcmVerdict::UnsupportedVariant;
  std::uint32_t sizeField = 0;
  if (!ReadField(source, 4, 4, sizeField)) return XpcmVerdict::ReadFailed;
  if (sizeField < kRiffOverhead) return XpcmVerdict::BadDataSize;
  return XpcmVerdict::Accepted;
}

bool ReadXpcmHeader(InputStream& source, XpcmHeader& header) {
  XpcmHeader read;
  if (!ReadField(source, 4, 4, read.sizeField) || !ReadField(source, 16, 4, read.sampleRate) ||
      !ReadField(source, 20, 4, read.byteRate)) {
    return false;
  }
  // A short file leaves the stream at its end; the copy must start at offset 24 all the same.
  if (!source.Seek(kXpcmHeaderSize)) return false;
  read.dataLength = read.sizeField - kRiffOverhead;
  header = read;
  return true;
}
