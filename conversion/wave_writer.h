// The WAVE writer: a 44-byte RIFF/WAVE header declaring 16-bit stereo PCM at
// the source's rates, then exactly dataLength sample bytes copied from the
// source, 0xFF for each byte the source lacks, then the RIFF size rewritten
// from the file's real length.
//
//   switch (WriteWaveFile(header, source, destination)) { case WaveWriteStatus::Written: ... }
//
// The copy runs in fixed blocks: memory does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stream.h"
#include "xpcm_header.h"

inline constexpr std::size_t kWaveHeaderSize = 44;
inline constexpr std::size_t kCopyBlockSize = std::size_t{1} << 20;
inline constexpr unsigned char kMissingSampleByte = 0xFF;

enum class WaveWriteStatus { Written, ReadFailed, WriteFailed };

// `source` stands at the first sample byte; `destination` is empty, at offset 0.
WaveWriteStatus WriteWaveFile(const XpcmHeader& header, InputStream& source,
                              OutputStream& destination);
