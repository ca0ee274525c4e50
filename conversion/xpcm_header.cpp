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

XpcmVerdict CheckXpcmHeader(InputStream& source, XpcmHeader& header) {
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
  XpcmHeader fields;
  if (!ReadField(source, 4, 4, fields.sizeField)) return XpcmVerdict::ReadFailed;
  if (fields.sizeField < kRiffOverhead) return XpcmVerdict::BadDataSize;
  if (!ReadField(source, 16, 4, fields.sampleRate) || !ReadField(source, 20, 4, fields.byteRate)) {
    return XpcmVerdict::ReadFailed;
  }
  fields.dataLength = fields.sizeField - kRiffOverhead;
  header = fields;
  return XpcmVerdict::Accepted;
}

XpcmReading ReadXpcmHeader(InputStream& source, const XpcmHeader& checked) {
  XpcmHeader now;
  switch (CheckXpcmHeader(source, now)) {
    case XpcmVerdict::Accepted:
      break;
    case XpcmVerdict::ReadFailed:
      return XpcmReading::ReadFailed;
    default:
      return XpcmReading::Changed;
  }
  if (!(now == checked)) return XpcmReading::Changed;
  // A short file leaves the stream at its end; the copy must start at offset 24 all the same.
  return source.Seek(kXpcmHeaderSize) ? XpcmReading::Unchanged : XpcmReading::ReadFailed;
}
