// The WAVE writer: a 44-byte RIFF/WAVE header declaring 16-bit stereo PCM at
// the source's rates, then exactly dataLength sample bytes copied from the
// source, 0xFF for each byte the source lacked when it was checked. The data
// chunk always receives exactly dataLength bytes, or the write fails, so the
// RIFF size written first (sizeField, that is 36 + dataLength) is the complete
// file's and nothing is ever rewritten: a pipe takes the file as a disk does.
//
//   CopyBuffer* buffer = new CopyBuffer;  // one per worker, reused for every file
//   switch (WriteWaveFile(header, present, source, destination, *buffer)) { ... }
//
// The copy runs in fixed blocks: memory does not grow with the file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "stream.h"
#include "xpcm_header.h"

inline constexpr std::size_t kWaveHeaderSize = 44;
inline constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;
inline constexpr unsigned char kMissingSampleByte = 0xFF;

// The system copies into and out of a page-aligned buffer twice as fast as out of
// one that malloc leaves 16 bytes off a cache line. Allocate it with plain `new`:
// its bytes are never read before they are written, and untouched pages cost nothing.
// Each page costs a fault the first time it is touched, which is a small file's
// whole budget: the blocks start at 128 KiB and double after every eight, so that
// a short run touches little and a long one soon copies a MiB at a time.
inline constexpr std::size_t kFirstBlockSize = std::size_t{128} << 10;
struct alignas(4096) CopyBuffer {
  unsigned char bytes[kCopyBlockSize];
  std::size_t blockSize = kFirstBlockSize;
  std::size_t blocksAtThisSize = 0;
};

enum class WaveWriteStatus {
  Written,
  ReadFailed,    // the source reported an I/O error
  SourceShrank,  // the source ended before the bytes it held when it was checked
  WriteFailed,
};

// `source` stands at the first sample byte; `destination` is empty, at offset 0.
// `presentBytes` is how many sample bytes the source held when it was checked;
// the rest of dataLength is filled with 0xFF. `copied`, when given, counts the
// sample bytes as they are written.
WaveWriteStatus WriteWaveFile(const XpcmHeader& header, std::uint64_t presentBytes,
                              InputStream& source, OutputStream& destination, CopyBuffer& buffer,
                              std::atomic<std::uint64_t>* copied = nullptr);
