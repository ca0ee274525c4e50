#include "wave_writer.h"

#include <gtest/gtest.h>

#include <memory>

#include "memory_stream.h"
#include "xpcm_fixtures.h"

namespace {

CopyBuffer& Buffer() {
  static const std::unique_ptr<CopyBuffer> buffer(new CopyBuffer);
  return *buffer;
}

XpcmHeader HeaderFor(std::uint32_t dataLength, std::uint32_t sampleRate = 44100,
                     std::uint32_t byteRate = 176400) {
  return {dataLength + 36, sampleRate, byteRate, dataLength};
}

// The source as checked: its present bytes are what it holds.
Bytes Convert(const XpcmHeader& header, const Bytes& samples) {
  MemorySource source(samples);
  MemorySink sink;
  EXPECT_EQ(WriteWaveFile(header, samples.size(), source, sink, Buffer()),
            WaveWriteStatus::Written);
  return sink.bytes();
}

Bytes Tail(const Bytes& bytes, std::size_t from) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

TEST(WaveWriter, WritesTheExactHeaderAndSamples) {
  const Bytes out = Convert(HeaderFor(4, 0x0102ABCD, 0x11223344), {1, 2, 3, 4});
  const Bytes expected = {'R',  'I',  'F',  'F',  40,   0,    0,    0,    'W', 'A', 'V', 'E',
                          'f',  'm',  't',  ' ',  16,   0,    0,    0,    1,   0,   2,   0,
                          0xCD, 0xAB, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11, 4,   0,   16,  0,
                          'd',  'a',  't',  'a',  4,    0,    0,    0,    1,   2,   3,   4};
  EXPECT_EQ(out, expected);
}

TEST(WaveWriter, NoSampleDataGivesTheBareHeader) {
  const Bytes out = Convert(HeaderFor(0), {});
  ASSERT_EQ(out.size(), 44u);
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), (Bytes{36, 0, 0, 0}));
  EXPECT_EQ(Bytes(out.begin() + 40, out.end()), (Bytes{0, 0, 0, 0}));
}

TEST(WaveWriter, MissingBytesBecomeFFAndExcessIsLeftOut) {
  EXPECT_EQ(Tail(Convert(HeaderFor(5), {9, 8}), 44), (Bytes{9, 8, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Tail(Convert(HeaderFor(2), {9, 8, 7, 6}), 44), (Bytes{9, 8}));
}

// A file that fits in one block is one write, its header in front; a larger one has
// its header alone, then blocks that grow from 128 KiB to 1 MiB, doubling after
// every eight, so that a small file touches few pages.
TEST(WaveWriter, SmallFileIsOneWriteAndBlocksGrow) {
  const std::size_t length = 16 << 20;
  const Bytes samples(length, 5);
  MemorySource source(samples);
  MemorySink sink;
  const std::unique_ptr<CopyBuffer> fresh(new CopyBuffer);
  ASSERT_EQ(WriteWaveFile(HeaderFor(length), length, source, sink, *fresh),
            WaveWriteStatus::Written);
  std::vector<std::size_t> expected = {44};
  std::size_t left = length;
  for (std::size_t block = kFirstBlockSize; left > 0; block = std::min(block * 2, kCopyBlockSize)) {
    for (int i = 0; i < 8 && left > 0; ++i) {
      expected.push_back(std::min(block, left));
      left -= expected.back();
    }
  }
  EXPECT_EQ(sink.writes(), expected);
  EXPECT_EQ(sink.bytes().size(), 44 + length);

  const std::unique_ptr<CopyBuffer> small(new CopyBuffer);
  MemorySource five(Bytes(5, 1));
  MemorySink one;
  ASSERT_EQ(WriteWaveFile(HeaderFor(5), 5, five, one, *small), WaveWriteStatus::Written);
  EXPECT_EQ(one.writes(), (std::vector<std::size_t>{49}));
}

// Hears every block; a stop ends the copy within one block, but never wastes the last.
class Watch final : public CopyWatch {
 public:
  explicit Watch(std::uint64_t stopAfter) : stopAfter_(stopAfter) {}
  bool Copied(std::uint64_t bytes) override {
    copied += bytes;
    ++blocks;
    return copied < stopAfter_;
  }
  std::uint64_t copied = 0;
  std::size_t blocks = 0;

 private:
  std::uint64_t stopAfter_;
};

// The largest sizeFields give files past 4 GiB, whose length a 32-bit size_t does
// not hold: they are larger than one block all the same, their header written alone.
TEST(WaveWriter, FilesPastFourGibibytesHaveTheirHeaderAlone) {
  for (std::uint32_t sizeField : {0xFFFFFFF7u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    const XpcmHeader header{sizeField, 44100, 176400, sizeField - 36};
    EXPECT_EQ(WaveFileSize(header), std::uint64_t{sizeField} + 8);
    MemorySource source(Bytes{});
    MemorySink sink;
    const std::unique_ptr<CopyBuffer> fresh(new CopyBuffer);
    Watch watch(1);  // the first block tells enough
    EXPECT_EQ(WriteWaveFile(header, 0, source, sink, *fresh, &watch), WaveWriteStatus::Stopped);
    EXPECT_EQ(sink.writes(), (std::vector<std::size_t>{44, kFirstBlockSize})) << sizeField;
    EXPECT_EQ(Bytes(sink.bytes().begin() + 4, sink.bytes().begin() + 8),
              (Bytes{static_cast<unsigned char>(sizeField), 0xFF, 0xFF, 0xFF}));
  }
}

// The 0xFF fill is for bytes the source lacked when it was checked; a source that
// delivers fewer than that has been cut meanwhile, and no byte is made up for it.
TEST(WaveWriter, SourceCutAfterTheCheckIsNotFilled) {
  const Bytes samples(kCopyBlockSize + 10, 3);
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, kCopyBlockSize + 9}) {
    MemorySource source(Bytes(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(cut)));
    MemorySink sink;
    EXPECT_EQ(WriteWaveFile(HeaderFor(static_cast<std::uint32_t>(samples.size())), samples.size(),
                            source, sink, Buffer()),
              WaveWriteStatus::SourceShrank)
        << cut;
  }
  // Bytes the source gained after the check are not read: the fill stays as checked.
  MemorySource grown(Bytes{1, 2, 3, 4});
  MemorySink sink;
  ASSERT_EQ(WriteWaveFile(HeaderFor(4), 2, grown, sink, Buffer()), WaveWriteStatus::Written);
  EXPECT_EQ(Tail(sink.bytes(), 44), (Bytes{1, 2, 0xFF, 0xFF}));
}

TEST(WaveWriter, WatchHearsEveryBlockAndCanStopTheCopy) {
  const Bytes samples(2 * kCopyBlockSize + 5, 1);
  const XpcmHeader header = HeaderFor(static_cast<std::uint32_t>(samples.size()));
  {
    MemorySource source(samples);
    MemorySink sink;
    Watch watch(UINT64_MAX);
    ASSERT_EQ(WriteWaveFile(header, samples.size(), source, sink, Buffer(), &watch),
              WaveWriteStatus::Written);
    EXPECT_EQ(watch.copied, samples.size());
  }
  {
    MemorySource source(samples);
    MemorySink sink;
    Watch watch(1);
    EXPECT_EQ(WriteWaveFile(header, samples.size(), source, sink, Buffer(), &watch),
              WaveWriteStatus::Stopped);
    EXPECT_EQ(watch.blocks, 1u);
    EXPECT_LT(sink.bytes().size(), 44 + samples.size());
  }
  {
    // Stopped only at the last block: the finished file stands.
    MemorySource source(samples);
    MemorySink sink;
    Watch watch(samples.size());
    EXPECT_EQ(WriteWaveFile(header, samples.size(), source, sink, Buffer(), &watch),
              WaveWriteStatus::Written);
    EXPECT_EQ(sink.bytes().size(), 44 + samples.size());
  }
}

// Across block boundaries the blocks must give what one byte at a time would.
TEST(WaveWriter, BlockCopyMatchesTheByteRule) {
  const std::uint32_t dataLength = static_cast<std::uint32_t>(2 * kCopyBlockSize + 12345);
  for (std::size_t present : {std::size_t{0}, kCopyBlockSize - 1, kCopyBlockSize,
                              kCopyBlockSize + 77, std::size_t{dataLength} + 999}) {
    Bytes samples(present);
    for (std::size_t i = 0; i < present; ++i) samples[i] = static_cast<unsigned char>(i * 31 + 7);
    const Bytes out = Convert(HeaderFor(dataLength), samples);
    ASSERT_EQ(out.size(), 44u + dataLength) << present;
    bool same = true;
    for (std::size_t i = 0; i < dataLength && same; ++i) {
      same = out[44 + i] == (i < present ? samples[i] : kMissingSampleByte);
    }
    EXPECT_TRUE(same) << present;
  }
}

TEST(WaveWriter, ReportsReadAndWriteFailures) {
  const XpcmHeader header = HeaderFor(3 * kCopyBlockSize);
  const Bytes samples(3 * kCopyBlockSize, 1);
  {
    MemorySource source(samples, kCopyBlockSize + 5);
    MemorySink sink;
    EXPECT_EQ(WriteWaveFile(header, samples.size(), source, sink, Buffer()),
              WaveWriteStatus::ReadFailed);
  }
  for (std::uint64_t failAfter :
       {std::uint64_t{0}, std::uint64_t{43}, std::uint64_t{44} + kCopyBlockSize}) {
    MemorySource source(samples);
    MemorySink sink(failAfter);
    EXPECT_EQ(WriteWaveFile(header, samples.size(), source, sink, Buffer()),
              WaveWriteStatus::WriteFailed)
        << failAfter;
  }
  // The last byte is a write like any other.
  MemorySource source(samples);
  MemorySink sink(44 + 3 * kCopyBlockSize - 1);
  EXPECT_EQ(WriteWaveFile(header, samples.size(), source, sink, Buffer()),
            WaveWriteStatus::WriteFailed);
}

}  // namespace
