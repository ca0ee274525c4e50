#include "wave_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using HeaderBytes = std::array<unsigned char, kWaveHeaderSize>;

void PutTag(HeaderBytes& bytes, std::size_t at, const char (&tag)[5]) {
  std::memcpy(bytes.data() + at, tag, 4);
}

void PutLe16(HeaderBytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<unsigned char>(value);
  bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

void PutLe32(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
  at[2] = static_cast<unsigned char>(value >> 16);
  at[3] = static_cast<unsigned char>(value >> 24);
}

HeaderBytes WaveHeader(const XpcmHeader& header) {
  HeaderBytes bytes{};
  PutTag(bytes, 0, "RIFF");
  // 36 + dataLength: the complete file's size, so a stream that cannot seek back is right too.
  PutLe32(&bytes[4], header.sizeField);
  PutTag(bytes, 8, "WAVE");
  PutTag(bytes, 12, "fmt ");
  PutLe32(&bytes[16], 16);  // fmt body size
  PutLe16(bytes, 20, 1);    // wFormatTag: PCM
  PutLe16(bytes, 22, 2);    // nChannels
  PutLe32(&bytes[24], header.sampleRate);
  PutLe32(&bytes[28], header.byteRate);
  PutLe16(bytes, 32, 4);   // nBlockAlign
  PutLe16(bytes, 34, 16);  // wBitsPerSample
  PutTag(bytes, 36, "data");
  PutLe32(&bytes[40], header.dataLength);
  return bytes;
}

}  // namespace

std::array<unsigned char, kWaveHeaderSize> WaveHeaderFor(const XpcmHeader& header) {
  return WaveHeader(header);
}

WaveWriteStatus WriteWaveFile(const XpcmHeader& header, std::uint64_t presentBytes,
                              InputStream& source, OutputStream& destination, CopyBuffer& buffer,
                              CopyWatch* watch, std::uint64_t* filled) {
  // A file that fits in one block is one write, its header in front. A larger one
  // has its blocks read to the buffer's start, where the system copies them
  // fastest, and its header goes with the first of them in one call.
  const HeaderBytes head = WaveHeader(header);
  unsigned char* const bytes = buffer.bytes;
  const bool headApart = WaveFileSize(header) > buffer.blockSize;
  if (!headApart) std::memcpy(bytes, head.data(), head.size());
  std::size_t start = headApart ? 0 : head.size();
  bool headPending = headApart;
  std::uint64_t remaining = header.dataLength;
  std::uint64_t toRead = std::min<std::uint64_t>(presentBytes, header.dataLength);
  do {
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.blockSize - start));
    const std::size_t reading = static_cast<std::size_t>(std::min<std::uint64_t>(toRead, wanted));
    std::size_t got = reading;
    if (reading > 0) {
      const ReadResult read = source.Read(bytes + start, reading);
      if (read.failed) return WaveWriteStatus::ReadFailed;
      if (read.count < reading) {
        if (filled == nullptr) return WaveWriteStatus::SourceShrank;
        got = read.count;
        toRead = reading;  // the stream has ended: nothing more is read
      }
      toRead -= reading;
    }
    std::fill(bytes + start + got, bytes + start + wanted, kMissingSampleByte);
    if (filled != nullptr) *filled += wanted - got;
    if (!(headPending ? destination.WriteJoined(head.data(), head.size(), bytes, wanted)
                      : destination.Write(bytes, start + wanted))) {
      return WaveWriteStatus::WriteFailed;
    }
    headPending = false;
    remaining -= wanted;
    // A stop after the last block would only waste a finished file.
    if (watch != nullptr && !watch->Copied(wanted) && remaining > 0) {
      return WaveWriteStatus::Stopped;
    }
    start = 0;
    if (++buffer.blocksAtThisSize == 8 && buffer.blockSize < kCopyBlockSize) {
      buffer.blockSize *= 2;
      buffer.blocksAtThisSize = 0;
    }
  } while (remaining > 0);
  return WaveWriteStatus::Written;
}
