#include "xpcm_header.h"

#include <gtest/gtest.h>

#include "memory_stream.h"

namespace {

struct HeaderCase {
  const char* name;
  Bytes bytes;
  XpcmVerdict verdict;
  XpcmHeader header;  // compared only when accepted
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

Bytes Prefix(const Bytes& bytes, std::size_t length) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

const Bytes kFull = XpcmFile(100, 0x12345678, 0x9ABCDEF0, Bytes(64, 7));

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
  ASSERT_EQ(CheckXpcmHeader(source), c.verdict);
  if (c.verdict != XpcmVerdict::Accepted) return;
  XpcmHeader header;
  ASSERT_TRUE(ReadXpcmHeader(source, header));
  EXPECT_EQ(header.sizeField, c.header.sizeField);
  EXPECT_EQ(header.sampleRate, c.header.sampleRate);
  EXPECT_EQ(header.byteRate, c.header.byteRate);
  EXPECT_EQ(header.dataLength, c.header.dataLength);
  EXPECT_EQ(source.position(), 24u);
}

INSTANTIATE_TEST_SUITE_P(Xpcm, HeaderTable, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<HeaderCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(XpcmHeader, EverySizeBelow36IsRefusedAnd36IsNot) {
  for (std::uint32_t size = 0; size <= 36; ++size) {
    MemorySource source(XpcmFile(size, 1, 1, {}));
    EXPECT_EQ(CheckXpcmHeader(source), size < 36 ? XpcmVerdict::BadDataSize : XpcmVerdict::Accepted)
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
    EXPECT_EQ(CheckXpcmHeader(source), expected) << length;
  }
}

TEST(XpcmHeader, ReadErrorsAreNotMistakenForTheEnd) {
  for (std::uint64_t failAfter : {0, 2, 6, 9}) {
    MemorySource source(kFull, failAfter);
    EXPECT_EQ(CheckXpcmHeader(source), XpcmVerdict::ReadFailed) << failAfter;
  }
  MemorySource checked(kFull, 10);  // the check reads 4 + 2 + 4 bytes
  ASSERT_EQ(CheckXpcmHeader(checked), XpcmVerdict::Accepted);
  XpcmHeader header;
  EXPECT_FALSE(ReadXpcmHeader(checked, header));
}

}  // namespace
