// The XPCM source header: recognising the file and taking the fields the
// WAVE output needs. Multi-byte fields are little-endian; a field that reaches
// past the end of the file keeps zero in the bytes the file does not supply.
//
//   offset 0  "XPCM"         offset 8   formatCode (u16, must be 0)
//   offset 4  sizeField (u32) offset 16 sampleRate (u32), 20 byteRate (u32)
//   offset 24 sample data, to the end
//
//   XpcmHeader header;
//   if (CheckXpcmHeader(source, header) == XpcmVerdict::Accepted) ...  // before any question
//   if (ReadXpcmHeader(source, header) == XpcmReading::Unchanged) ...   // just before the write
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

inline bool operator==(const XpcmHeader& a, const XpcmHeader& b) {
  return a.sizeField == b.sizeField && a.sampleRate == b.sampleRate && a.byteRate == b.byteRate &&
         a.dataLength == b.dataLength;
}

enum class XpcmVerdict {
  Accepted,
  NotXpcm,             // the first four bytes are not "XPCM"
  UnsupportedVariant,  // formatCode is not 0
  BadDataSize,         // sizeField is below 36, so it counts no sample data at all
  ReadFailed,          // the source reported an I/O error
};

// Reads the header from the start of the source and checks the magic, formatCode
// and sizeField; when they pass, `header` holds every field and the source stands
// at offset 24, where the sample data begins.
XpcmVerdict CheckXpcmHeader(InputStream& source, XpcmHeader& header);

enum class XpcmReading { Unchanged, Changed, ReadFailed };

// Reads the header once more, after the questions, and compares it with the one
// that was checked: the fields that were checked are the fields that are used.
// When unchanged, the source stands at offset 24.
XpcmReading ReadXpcmHeader(InputStream& source, const XpcmHeader& checked);
