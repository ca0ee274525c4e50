// The XPCM source header: recognising the file and taking the fields the
// WAVE output needs. Multi-byte fields are little-endian; a field that reaches
// past the end of the file keeps zero in the bytes the file does not supply.
//
//   offset 0  "XPCM"         offset 8   formatCode (u16, must be 0)
//   offset 4  sizeField (u32) offset 16 sampleRate (u32), 20 byteRate (u32)
//   offset 24 sample data, to the end
//
//   switch (CheckXpcmHeader(source)) { case XpcmVerdict::Accepted: ... }
//   XpcmHeader header;
//   if (ReadXpcmHeader(source, header)) ...  // source now stands at offset 24
#pragma once

#include <cstdint>

#include "stream.h"

inline constexpr std::uint64_t kXpcmHeaderSize = 24;
// Bytes the WAVE header counts between the end of its RIFF size and the first sample.
inline constexpr std::uint32_t kRiffOverhead = 36;

struct XpcmHeader {
  std::uint32_t sizeField = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t byteRate = 0;
  std::uint32_t dataLength = 0;  // sizeField - 36
};

enum class XpcmVerdict {
  Accepted,
  NotXpcm,             // the first four bytes are not "XPCM"
  UnsupportedVariant,  // formatCode is not 0
  BadDataSize,         // sizeField is below 36, so it counts no sample data at all
  ReadFailed,          // the source reported an I/O error
};

// Reads the magic, formatCode and sizeField from the start of the source.
XpcmVerdict CheckXpcmHeader(InputStream& source);
// After Accepted: fills sizeField, sampleRate, byteRate and dataLength and leaves
// the source at offset 24. False on a read error.
bool ReadXpcmHeader(InputStream& source, XpcmHeader& header);
