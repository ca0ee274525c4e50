/*
 * Checks how CheckXpcmHeader judges the 24-byte XPCM header and how ReadXpcmHeader then reads it
 * again from the same source. A table pairs inputs with a verdict and, when accepted, the expected
 * fields. Separate tests sweep the size field, the file length and the points where reading fails.
 * The last one alters the source between the two calls, because the second reading compares what
 * it finds with the header the check filled in.
 */
#include "xpcm_header.h"

#include <gtest/gtest.h>

#include "memory_stream.h"
#include "xpcm_fixtures.h"

namespace {

// One row of the table. Rows with a refusing verdict leave `header` empty, since the test stops
// before looking at it.
struct HeaderCase {
  const char* name;
  Bytes bytes;
  XpcmVerdict verdict;
  XpcmHeader header;  // compared only when accepted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HeaderCase; otherwise a failure prints the struct's raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

// `length` must not exceed bytes.size(), or the end iterator passes the end of the vector.
Bytes Prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Both rates have four different bytes, so a cut header shows exactly which ones arrived. The size
// field counts 36 more than the data: 100 - 36 = 64 bytes.
const Bytes kFull = XpcmFile(100, 0x12345678, 0x9ABCDEF0, Bytes(64, 7));

// Header bytes past the end of a file count as zero. The five-byte file has only 0x40 of its size,
// giving 64 and a data length of 28; kFull cut at 18 keeps 78 56 of the sample rate, giving
// 0x5678.
std::vector<HeaderCase> Cases() {
  return {
      {"empty", {}, XpcmVerdict::NotXpcm, {}},
      {"three_bytes", BytesOf("XPC"), XpcmVerdict::NotXpcm, {}},
      {"lower_case_m", BytesOf("XPCm\x24\0\0\0"), XpcmVerdict::NotXpcm, {}},
      {"zero_for_m", Bytes{'X', 'P', 'C', 0, 36, 0, 0, 0}, XpcmVerdict::NotXpcm, {}},
      {"riff_file", BytesOf("RIFF\x24\0\0\0WAVE"), XpcmVerdict::NotXpcm, {}},
      {"magic_only_has_no_size", BytesOf("XPCM"), XpcmVerdict::BadDataSize, {}},
      {"five_bytes", Bytes{'X', 'P', 'C', 'M', 0x40}, XpcmVerdict::Accepted, {64, 0, 0, 28}},
      {"eight_bytes", Bytes{'X', 'P', 'C', 'M', 36, 0, 0, 0}, XpcmVerdict::Accepted, {36, 0, 0, 0}},
      {"nine_bytes_code_0",
       Bytes{'X', 'P', 'C', 'M', 36, 0, 0, 0, 0},
       XpcmVerdict::Accepted,
       {36, 0, 0, 0}},
      {"nine_bytes_code_1",
       Bytes{'X', 'P', 'C', 'M', 36, 0, 0, 0, 1},
       XpcmVerdict::UnsupportedVariant,
       {}},
      {"format_1", XpcmFile(100, 1, 1, {}, 1), XpcmVerdict::UnsupportedVariant, {}},
      {"format_0x0100", XpcmFile(100, 1, 1, {}, 0x0100), XpcmVerdict::UnsupportedVariant, {}},
      {"format_0xffff", XpcmFile(100, 1, 1, {}, 0xFFFF), XpcmVerdict::UnsupportedVariant, {}},
      {"size_35", XpcmFile(35, 1, 1, {}), XpcmVerdict::BadDataSize, {}},
      {"size_36", XpcmFile(36, 44100, 176400, {}), XpcmVerdict::Accepted, {36, 44100, 176400, 0}},
      {"size_max",
       XpcmFile(0xFFFFFFFF, 8000, 32000, {}),
       XpcmVerdict::Accepted,
       {0xFFFFFFFF, 8000, 32000, 0xFFFFFFDB}},
      {"full", kFull, XpcmVerdict::Accepted, {100, 0x12345678, 0x9ABCDEF0, 64}},
      {"ends_inside_sample_rate", Prefix(kFull, 18), XpcmVerdict::Accepted, {100, 0x5678, 0, 64}},
      {"ends_inside_byte_rate",
       Prefix(kFull, 21),
       XpcmVerdict::Accepted,
       {100, 0x12345678, 0xF0, 64}},
  };
}

class HeaderTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, CheckThenRead) {
  const HeaderCase& c = GetParam();
  MemorySource source(c.bytes);
  XpcmHeader header;
  ASSERT_EQ(CheckXpcmHeader(source, header), c.verdict);
  if (c.verdict != XpcmVerdict::Accepted) return;
  // The second reading takes the checked header as its reference and must agree with it, as the
  // source has not changed.
  ASSERT_EQ(ReadXpcmHeader(source, header), XpcmReading::Unchanged);
  EXPECT_EQ(header.sizeField, c.header.sizeField);
  EXPECT_EQ(header.sampleRate, c.header.sampleRate);
  EXPECT_EQ(header.byteRate, c.header.byteRate);
  EXPECT_EQ(header.dataLength, c.header.dataLength);
  // The samples start at byte 24. Accepted files shorter than that must end at the same position.
  EXPECT_EQ(source.position(), 24u);
}

INSTANTIATE_TEST_SUITE_P(Xpcm, HeaderTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and use only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(XpcmHeader, EverySizeBelow36IsRefusedAnd36IsNot) {
  for (std::uint32_t size = 0; size <= 36; ++size) {
    MemorySource source(XpcmFile(size, 1, 1, {}));
    XpcmHeader header;
    EXPECT_EQ(CheckXpcmHeader(source, header),
              size < 36 ? XpcmVerdict::BadDataSize : XpcmVerdict::Accepted)
        << size;
  }
}

TEST(XpcmHeader, TruncationAtEveryOffsetIsDecidedByThePresentBytesAlone) {
  const Bytes full = XpcmFile(36, 1, 1, {});
  for (std::size_t length = 0; length <= full.size(); ++length) {
    MemorySource source(Prefix(full, length));
    // Fewer than four bytes hold no magic; four hold no size; from five on the size byte is 36.
    const XpcmVerdict expected = length < 4    ? XpcmVerdict::NotXpcm
                                 : length == 4 ? XpcmVerdict::BadDataSize
                                               : XpcmVerdict::Accepted;
    XpcmHeader header;
    EXPECT_EQ(CheckXpcmHeader(source, header), expected) << length;
  }
}

TEST(XpcmHeader, ReadErrorsAreNotMistakenForTheEnd) {
  // The failures fall inside the magic, the size, the format code, the uninterpreted bytes and
  // both rates. None may pass for a short file, whose missing bytes would count as zero.
  for (std::uint64_t failAfter : {0, 2, 6, 9, 12, 17, 23}) {
    MemorySource source(kFull, failAfter);
    XpcmHeader header;
    EXPECT_EQ(CheckXpcmHeader(source, header), XpcmVerdict::ReadFailed) << failAfter;
  }
  MemorySource checked(kFull, 24);  // the check reads the 24 header bytes
  XpcmHeader header;
  ASSERT_EQ(CheckXpcmHeader(checked, header), XpcmVerdict::Accepted);
  EXPECT_EQ(ReadXpcmHeader(checked, header), XpcmReading::ReadFailed);
}

// The second reading must find the header that was checked, byte for byte in every
// field the output uses; the bytes that are never interpreted may change.
TEST(XpcmHeader, SecondReadingFindsAnyChangeToTheUsedFields) {
  MemorySource source(kFull);
  XpcmHeader checked;
  ASSERT_EQ(CheckXpcmHeader(source, checked), XpcmVerdict::Accepted);
  const struct {
    std::size_t offset;
    XpcmReading reading;
  } cases[] = {{0, XpcmReading::Changed},    {4, XpcmReading::Changed},  {8, XpcmReading::Changed},
               {12, XpcmReading::Unchanged}, {17, XpcmReading::Changed}, {23, XpcmReading::Changed},
               {40, XpcmReading::Unchanged}};
  for (const auto& c : cases) {
    // Restoring the whole file first keeps each case to one flipped bit, such as size 100 becoming
    // 101 at offset 4.
    source.bytes() = kFull;
    source.bytes()[c.offset] ^= 0x01;
    EXPECT_EQ(ReadXpcmHeader(source, checked), c.reading) << c.offset;
  }
  // Twenty bytes keep the sample rate whole but lose the byte rate, which then cannot match
  // 0x9ABCDEF0.
  source.bytes().resize(20);  // emptied or cut inside the header
  EXPECT_EQ(ReadXpcmHeader(source, checked), XpcmReading::Changed);
  source.bytes().clear();
  EXPECT_EQ(ReadXpcmHeader(source, checked), XpcmReading::Changed);
  // With the bytes restored the same header matches again, so the earlier mismatches left no trace
  // in it or in the source.
  source.bytes() = kFull;
  ASSERT_EQ(ReadXpcmHeader(source, checked), XpcmReading::Unchanged);
  EXPECT_EQ(source.position(), 24u);
}

}  // namespace
