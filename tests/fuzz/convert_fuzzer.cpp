// libFuzzer target: the whole run on arbitrary source bytes, with a scripted
// user, checked against an independent reading of the format on every input.
//   accepted: one question, then "完了しました。"; the output is the 44-byte header
//             for the source's fields, the source's bytes from offset 24, 0xFF fill;
//   refused:  exactly the one refusal message, no question, and the destination
//             as it was: absent, or the old file byte for byte;
//   always:   nothing but the source and the destination is left in the folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "memory_stream.h"
#include "messages.h"
#include "run.h"
#include "scripted_front_end.h"
#include "xpcm_fixtures.h"

namespace {

// Outputs are kept small, for speed: a larger sizeField is folded into the first
// 64 KiB of data, and one whose top byte is 0xFF (the files past 4 GiB among them)
// into the first 16 MiB, which every path of the copy takes: the header alone,
// blocks that grow to their largest and stay there, the fill in any of them.
constexpr std::uint32_t kSmallData = 1 << 16;
constexpr std::uint32_t kLargeData = 1 << 24;

std::uint32_t Le(const Bytes& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (at + i < bytes.size()) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  }
  return value;
}

const fs::path& Scratch() {
  static const fs::path folder = [] {
    const fs::path made = ScratchFolder("rsd_conv_fuzz");
    fs::create_directories(made);
    return made;
  }();
  return folder;
}

std::string Shown(const Texts& texts) {
  return std::string(texts.caption) + "|" + std::string(texts.japanese);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes source(data, data + size);
  if (source.size() >= 8 && Le(source, 4, 4) > 36 + kSmallData) {
    const std::uint32_t declared = Le(source, 4, 4);
    const std::uint32_t folded =
        36 + (declared >= 0xFF000000u ? declared % kLargeData : declared % kSmallData);
    for (int i = 0; i < 4; ++i) source[4 + i] = static_cast<unsigned char>(folded >> (8 * i));
  }
  const fs::path in = Scratch() / "in";
  const fs::path out = Scratch() / "out.wav";
  std::error_code ignored;
  fs::remove(out, ignored);
  WriteBytes(in, source);
  // Every other input finds an old output to replace, which must survive a refusal.
  const bool replacing = size % 2 == 1;
  const Bytes old = BytesOf("old output");
  if (replacing) WriteBytes(out, old);

  ScriptedFrontEnd user;
  user.paths = {Utf8(Scratch() / "out")};
  user.confirmations = {true};
  const int status = RunSingle(Utf8(in), {}, user);
  const auto entries = static_cast<std::size_t>(
      std::distance(fs::directory_iterator(Scratch()), fs::directory_iterator()));

  const bool magic = source.size() >= 4 && std::memcmp(source.data(), "XPCM", 4) == 0;
  const std::uint32_t formatCode = Le(source, 8, 2);
  const std::uint32_t sizeField = Le(source, 4, 4);
  const Texts* refusal = !magic            ? &TextsOf(Cause::NotXpcm)
                         : formatCode != 0 ? &TextsOf(Cause::UnsupportedVariant)
                         : sizeField < 36  ? &TextsOf(Cause::BadDataSize)
                                           : nullptr;
  if (refusal != nullptr) {
    Check(status == kExitFailed, "a refused source fails");
    Check(user.events == std::vector<std::string>{Shown(*refusal)}, "one refusal, no question");
    Check(replacing ? ReadBytes(out) == old : !fs::exists(out),
          "a refused source leaves the destination as it was");
    Check(entries == (replacing ? 2u : 1u), "nothing else is left in the folder");
    return 0;
  }
  Check(status == kExitConverted, "an accepted source converts");
  const std::vector<std::string> expectedEvents =
      replacing ? std::vector<std::string>{"ask", "confirm|" + Utf8(out),
                                           Shown(TextsOf(CoreText::Finished))}
                : std::vector<std::string>{"ask", Shown(TextsOf(CoreText::Finished))};
  Check(user.events == expectedEvents, "one question, then the completion message");
  Check(entries == 2u, "nothing but the source and the output is left in the folder");
  const std::uint32_t dataLength = sizeField - 36;
  Bytes samples(dataLength, 0xFF);
  for (std::uint64_t i = 0; i < dataLength && 24 + i < source.size(); ++i)
    samples[i] = source[24 + i];
  const Bytes expected = ExpectedWave(samples, Le(source, 16, 4), Le(source, 20, 4));
  Check(ReadBytes(out) == expected, "the output is the header, the data and the fill");
  return 0;
}
