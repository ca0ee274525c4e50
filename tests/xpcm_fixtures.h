// Files built for the tests from the formats as they are described, independently
// of the converter: an XPCM source with given fields, and the WAVE file it must give.
#pragma once

#include <cstdint>
#include <string>

#include "memory_stream.h"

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
