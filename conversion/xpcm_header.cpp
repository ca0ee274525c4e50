#include "xpcm_header.h"

#include <cstddef>

namespace {

constexpr unsigned char kMagic[4] = {'X', 'P', 'C', 'M'};

// The little-endian value of `width` bytes at `offset`; bytes beyond the file read as 0.
std::uint32_t Field(const unsigned char* bytes, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

}  // namespace

// The whole header in one read: a field that reaches past the end of the file
// keeps zero in the bytes the file does not supply, as if each were read alone.
XpcmVerdict CheckXpcmHeader(InputStream& source, XpcmHeader& header) {
  unsigned char bytes[kXpcmHeaderSize] = {};
  if (!source.Seek(0)) return XpcmVerdict::ReadFailed;
  const ReadResult read = source.Read(bytes, sizeof bytes);
  if (read.failed) return XpcmVerdict::ReadFailed;
  for (std::size_t i = 0; i < sizeof kMagic; ++i) {
    if (i >= read.count || bytes[i] != kMagic[i]) return XpcmVerdict::NotXpcm;
  }
  if (Field(bytes, 8, 2) != 0) return XpcmVerdict::UnsupportedVariant;
  XpcmHeader fields;
  fields.sizeField = Field(bytes, 4, 4);
  if (fields.sizeField < kRiffOverhead) return XpcmVerdict::BadDataSize;
  fields.sampleRate = Field(bytes, 16, 4);
  fields.byteRate = Field(bytes, 20, 4);
  fields.dataLength = fields.sizeField - kRiffOverhead;
  header = fields;
  // The stream stands at offset 24 now, unless the file ends before it.
  if (read.count < sizeof bytes && !source.Seek(kXpcmHeaderSize)) return XpcmVerdict::ReadFailed;
  return XpcmVerdict::Accepted;
}

XpcmReading ReadXpcmHeader(InputStream& source, const XpcmHeader& checked) {
  XpcmHeader now;
  switch (CheckXpcmHeader(source, now)) {
    case XpcmVerdict::Accepted:
      return now == checked ? XpcmReading::Unchanged : XpcmReading::Changed;
    case XpcmVerdict::ReadFailed:
      return XpcmReading::ReadFailed;
    default:
      return XpcmReading::Changed;
  }
}
