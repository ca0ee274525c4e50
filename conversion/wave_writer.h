// The WAVE writer: a 44-byte RIFF/WAVE header declaring 16-bit stereo PCM at
// the source's rates, then exactly dataLength sample bytes copied from the
// source, 0xFF for each byte the source lacked when it was checked. The data
// chunk always receives exactly dataLength bytes, or the write fails, so the
// RIFF size written first (sizeField, that is 36 + dataLength) is the complete
// file's and nothing is ever rewritten: a pipe takes the file as a disk does.
//
//   switch (WriteWaveFile(header, present, source, destination, *buffer, &watch)) { ... }
//
// The copy runs in the fixed blocks of a CopyBuffer: memory does not grow with the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "copy_buffer.h"
#include "stream.h"
#include "xpcm_header.h"

inline constexpr std::size_t kWaveHeaderSize = 44;
inline constexpr unsigned char kMissingSampleByte = 0xFF;

// The whole WAVE file's length, in 64 bits: it passes 4 GiB where size_t does not.
inline std::uint64_t WaveFileSize(const XpcmHeader& header) {
  return std::uint64_t{kWaveHeaderSize} + header.dataLength;
}

// Hears the copy block by block, for a progress display and for a cancel that
// must not wait for a large file's end.
class CopyWatch {
 public:
  virtual ~CopyWatch() = default;
  // `bytes` more sample bytes are written; false stops the copy there.
  virtual bool Copied(std::uint64_t bytes) = 0;
};

enum class WaveWriteStatus {
  Written,
  ReadFailed,    // the source reported an I/O error
  SourceShrank,  // the source ended before the bytes it held when it was checked
  WriteFailed,
  Stopped,  // the watch stopped it
};

// The 44 header bytes of the WAVE file for `header`.
std::array<unsigned char, kWaveHeaderSize> WaveHeaderFor(const XpcmHeader& header);

// `source` stands at the first sample byte; `destination` is empty, at offset 0.
// `presentBytes` is how many sample bytes the source held when it was checked;
// the rest of dataLength is filled with 0xFF. `watch`, when given, hears each block.
// With `filled`, the source is a stream whose length nobody knew: where it ends
// early the rest is filled with 0xFF too, and counted there.
WaveWriteStatus WriteWaveFile(const XpcmHeader& header, std::uint64_t presentBytes,
                              InputStream& source, OutputStream& destination, CopyBuffer& buffer,
                              CopyWatch* watch = nullptr, std::uint64_t* filled = nullptr);
