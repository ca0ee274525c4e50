// The largest outputs: beyond 2 GiB (a signed 32-bit position) and at 4 GiB
// (the RIFF size field itself). They need several GiB of disk and are skipped,
// saying so, where the disk has less.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "run.h"
#include "scripted_front_end.h"
#include "test_files.h"

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Bytes that cannot be read stay zero. The top byte is widened before its shift, because 0xFF <<
// 24 does not fit a signed int. The read moves the stream, so callers seek again before going
// through the data.
std::uint32_t Le32At(std::ifstream& in, std::uint64_t offset) {
  unsigned char bytes[4] = {};
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes), 4);
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

// A pattern that differs at every position, so a lost, doubled or moved block shows.
unsigned char PatternAt(std::uint64_t position) {
  // The product is taken in 64 bits and its bits 13 to 20 are kept: positions 0, 1 and 2 give
  // 0x00, 0xBB and 0x77.
  return static_cast<unsigned char>((position * 2654435761u) >> 13);
}

// The start is an offset within the sample data, not the file, so the same call fills the source
// after its 24-byte header and predicts the output after its 44-byte one.
void FillPattern(unsigned char* bytes, std::size_t size, std::uint64_t from) {
  for (std::size_t i = 0; i < size; ++i) bytes[i] = PatternAt(from + i);
}

class Large : public TempFolderTest {
 protected:
  // GTEST_SKIP returns from this helper alone, so each test must look at IsSkipped() itself before
  // it goes on. The extra 512 MiB keeps the test from filling the disk.
  void NeedDisk(std::uint64_t bytes) {
    const std::uint64_t available = fs::space(dir_).available;
    if (available < bytes + 512 * kMiB) {
      GTEST_SKIP() << "needs " << (bytes >> 20) << " MiB of free disk in " << dir_ << ", has "
                   << (available >> 20) << " MiB";
    }
  }
};

TEST_F(Large, LargestSizeFieldGivesFourGibPlusSevenBytesOfFill) {
  // The data is 0xFFFFFFFF - 36 = 0xFFFFFFDB bytes. The sum needs 64 bits: in 32 it would wrap to
  // 7.
  const std::uint64_t length = 44 + std::uint64_t{0xFFFFFFDB};
  NeedDisk(length);
  if (IsSkipped()) return;
  // The source declares all that data but holds no samples, so every byte after the output's
  // header must be fill.
  WriteBytes(PathOf(At("in")), XpcmFile(0xFFFFFFFF, 44100, 176400, {}));
  ScriptedFrontEnd user;
  user.paths = {At("out")};
  ASSERT_EQ(RunSingle(At("in"), {}, user), kExitConverted) << testing::PrintToString(user.events);
  ASSERT_EQ(fs::file_size(PathOf(At("out.wav"))), length);
  EXPECT_EQ(length, (std::uint64_t{4} << 30) + 7);
  std::ifstream in(PathOf(At("out.wav")), std::ios::binary);
  EXPECT_EQ(Le32At(in, 4), 0xFFFFFFFFu);
  EXPECT_EQ(Le32At(in, 40), 0xFFFFFFDBu);
  in.seekg(44);
  std::unique_ptr<char[]> block(new char[kMiB]);
  std::unique_ptr<char[]> fill(new char[kMiB]);
  std::memset(fill.get(), 0xFF, kMiB);
  std::uint64_t left = length - 44;
  bool allFill = true;
  while (left > 0 && allFill) {
    const std::size_t step = static_cast<std::size_t>(std::min(left, kMiB));
    in.read(block.get(), static_cast<std::streamsize>(step));
    allFill = in.good() && std::memcmp(block.get(), fill.get(), step) == 0;
    // The count drops for a failing block too, so the message below gives the file offset just
    // past that block.
    left -= step;
  }
  EXPECT_TRUE(allFill) << "at " << (length - left);
}

TEST_F(Large, MoreThanTwoGibOfRealDataConvertsExactly) {
  // The odd 5 bytes make the last block a short one, and the total plus 36 still fits the 32-bit
  // size field.
  const std::uint64_t dataLength = (std::uint64_t{2} << 30) + 3 * kMiB + 5;
  // Source and output exist side by side, with 24 + 44 = 68 bytes of headers.
  NeedDisk(2 * dataLength + 68);
  if (IsSkipped()) return;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kMiB]);
  {
    // The inner scope closes the stream, so the whole source is flushed before the conversion
    // reads it.
    std::ofstream out(PathOf(At("in")), std::ios::binary);
    const Bytes header = XpcmFile(static_cast<std::uint32_t>(36 + dataLength), 48000, 192000, {});
    out.write(reinterpret_cast<const char*>(header.data()), 24);
    for (std::uint64_t at = 0; at < dataLength; at += kMiB) {
      const std::size_t step = static_cast<std::size_t>(std::min(dataLength - at, kMiB));
      FillPattern(block.get(), step, at);
      out.write(reinterpret_cast<const char*>(block.get()), static_cast<std::streamsize>(step));
    }
    ASSERT_TRUE(out.good());
  }
  ScriptedFrontEnd user;
  user.paths = {At("out")};
  ASSERT_EQ(RunSingle(At("in"), {}, user), kExitConverted) << testing::PrintToString(user.events);
  ASSERT_EQ(fs::file_size(PathOf(At("out.wav"))), 44 + dataLength);
  std::ifstream in(PathOf(At("out.wav")), std::ios::binary);
  EXPECT_EQ(Le32At(in, 4), 36 + dataLength);
  EXPECT_EQ(Le32At(in, 24), 48000u);
  EXPECT_EQ(Le32At(in, 40), dataLength);
  in.seekg(44);
  std::unique_ptr<unsigned char[]> expected(new unsigned char[kMiB]);
  bool same = true;
  std::uint64_t at = 0;
  // The position advances even after a mismatch, hence the one MiB taken off in the message.
  for (; at < dataLength && same; at += kMiB) {
    const std::size_t step = static_cast<std::size_t>(std::min(dataLength - at, kMiB));
    in.read(reinterpret_cast<char*>(block.get()), static_cast<std::streamsize>(step));
    FillPattern(expected.get(), step, at);
    same = in.good() && std::memcmp(block.get(), expected.get(), step) == 0;
  }
  EXPECT_TRUE(same) << "differs in the MiB at " << at - kMiB;
}

}  // namespace
