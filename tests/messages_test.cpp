// The core's catalogue and the one formatter: every text of every edition takes
// exactly the placeholders its table row declares, and whatever a name holds
// goes into a text literally.
#include <gtest/gtest.h>

#include <set>

#include "format.h"
#include "messages.h"
#include "storage.h"

namespace {

// Checks the message catalogue and the formatter by comparing exact strings, with the Outcome and
// Counts values built by hand. The catalogue test walks both enums by number and hands each row to
// ExpectFilled, where Placeholders reduces a text to its placeholder letters, so a translation
// that drops, adds or reorders one no longer equals the row's declaration. The checks are EXPECTs,
// so a bad row is reported under its number in `what` and the walk goes on. The later tests pin
// how outcomes, warnings and counts become text.
void ExpectFilled(const Texts& texts, const std::string& what) {
  EXPECT_EQ(Placeholders(texts.japanese), texts.placeholders) << what << ": " << texts.japanese;
  EXPECT_EQ(Placeholders(texts.english), texts.placeholders) << what << ": " << texts.english;
  EXPECT_FALSE(texts.japanese.empty()) << what;
  EXPECT_FALSE(texts.english.empty()) << what;
  EXPECT_FALSE(texts.caption.empty()) << what;
}

TEST(Catalogue, EveryTextOfEveryEditionTakesItsPlaceholders) {
  // Starts at 1, unlike the CoreText loop below, so the cause numbered 0 is not checked. Count
  // must stay last and the values contiguous, or rows escape both loops.
  for (std::size_t i = 1; i < static_cast<std::size_t>(Cause::Count); ++i) {
    ExpectFilled(TextsOf(static_cast<Cause>(i)), "cause " + std::to_string(i));
  }
  for (std::size_t i = 0; i < static_cast<std::size_t>(CoreText::Count); ++i) {
    ExpectFilled(TextsOf(static_cast<CoreText>(i)), "text " + std::to_string(i));
  }
  // Each cause has a name of its own, for scripts: the same in every edition.
  std::set<std::string_view> names;
  for (std::size_t i = 1; i < static_cast<std::size_t>(Cause::Count); ++i) {
    // insert() reports false for a name already in the set, so a duplicate fails at the later of
    // its two causes.
    EXPECT_TRUE(names.insert(NameOf(static_cast<Cause>(i))).second) << i;
  }
  EXPECT_EQ(NameOf(Cause::NotXpcm), "NotXpcm");
  EXPECT_EQ(NameOf(Cause::DanglingLink), "DanglingLink");
  EXPECT_EQ(Title(), "ロウセンダPCMファイルコンバータ Ver" + std::string(Version()));
  EXPECT_EQ(Version(), "0.00");
}

TEST(Catalogue, OutcomesAreToldByTheirCause) {
  Outcome outcome = Failure(Cause::CannotRead, "a.PCM");
  EXPECT_EQ(CaptionOf(outcome), "FileOpenError");
  EXPECT_EQ(Describe(outcome, Edition::Japanese), "ファイル a.PCM を読み込めません。");
  EXPECT_EQ(Describe(outcome, Edition::English), "Cannot read file a.PCM.");
  // Without a system error the text ends at its full stop; with one, the system's description
  // follows in brackets.
  outcome.error = kErrorNotFound;
  EXPECT_EQ(Describe(outcome, Edition::English),
            "Cannot read file a.PCM. (" + DescribeSystemError(kErrorNotFound) + ")");

  Outcome converted;
  converted.path = "s.PCM";
  converted.output = "s.wav";
  converted.missingBytes = 3;
  converted.zeroRate = true;
  converted.notDurable = true;
  // The vectors compare in order, so the order of the warnings is fixed as well as their presence.
  EXPECT_EQ(WarningsOf(converted),
            (std::vector<Cause>{Cause::ShortData, Cause::ZeroRate, Cause::NotDurable}));
  // One Outcome serves both warnings: ShortData names `path`, NotDurable names `output`.
  EXPECT_EQ(DescribeWarning(Cause::ShortData, converted, Edition::English),
            "File s.PCM lacks 3 bytes of its data; they were filled with 0xFF.");
  EXPECT_EQ(DescribeWarning(Cause::NotDurable, converted, Edition::English),
            "File s.wav was written, but may not be on the disk yet.");
}

// The disk is full when the system says so, at any step; the text does not decide.
TEST(Catalogue, DiskFullIsDecidedByTheSystemsError) {
  for (const Cause cause : {Cause::CannotCreate, Cause::WriteFailed}) {
    Outcome outcome = Failure(cause, "x", kErrorNotFound);
    EXPECT_FALSE(IsDiskFull(outcome));
  }
  const SystemError full = kErrorNoSpace;  // ENOSPC, ERROR_DISK_FULL
  EXPECT_TRUE(IsDiskFull(Failure(Cause::CannotCreate, "x", full)));
  EXPECT_TRUE(IsDiskFull(Failure(Cause::WriteFailed, "x", full)));
}

TEST(Format, NamesAppearLiterallyWhateverTheyHold) {
  const std::string_view shortData = TextsOf(Cause::ShortData).english;
  // Were inserted text scanned again, the %u in "a%ub.PCM" would take the 8 meant for the byte
  // count.
  for (const char* name : {"a%ub.PCM", "%s", "%n%%", "100%", "%", "x%uy%sz"}) {
    EXPECT_EQ(
        Format(shortData, {name, 8}),
        "File " + std::string(name) + " lacks 8 bytes of its data; they were filled with 0xFF.")
        << name;
  }
  EXPECT_EQ(Format("%s and %s", {"a%s", "b%u"}), "a%s and b%u");
  EXPECT_EQ(Format("%u%% of %u", {50, 7}), "50% of 7");
  // Arguments are matched by kind, not position: %s passes over the number to reach "name", and %u
  // then takes 2^40, which would not survive a 32-bit conversion.
  EXPECT_EQ(Format("%s then %u", {std::uint64_t{1} << 40, "name"}), "name then 1099511627776");
  EXPECT_EQ(Format("%x %s %", {"y"}), "%x y %");  // anything else stays as written
  EXPECT_EQ(Format("%s %s", {"only"}), "only ");  // a placeholder with nothing left
  EXPECT_EQ(Placeholders("%s %u %% %s"), "sus");
}

TEST(Format, SummaryAndDiskFull) {
  Counts counts;
  counts.converted = 1204;
  counts.failed = 1;
  const Message summary = SummaryOf(counts, Edition::Japanese);
  EXPECT_EQ(summary.caption, "ConversionError");
  EXPECT_EQ(summary.text, "変換 1204 件、スキップ 0 件、失敗 1 件。");
  // The caption follows the failures: one gives "ConversionError", none gives "OK".
  counts.failed = 0;
  EXPECT_EQ(SummaryOf(counts, Edition::English).caption, "OK");
  counts.notTried = 7;
  EXPECT_EQ(DiskFullOf(counts, Edition::English).text,
            "The disk is full: the remaining 7 files were not converted.");
}

}  // namespace
