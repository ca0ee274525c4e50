/*
 * Turns the outcome of a conversion into words in the edition asked for. Two constant tables hold
 * the captions and texts, indexed directly by enum value, and compile-time checks keep rows and
 * enums in step. An outcome's cause or warning selects a row, whose placeholders are then filled
 * with paths and byte counts. Outcomes are also tallied one by one into counts, from which the
 * closing messages are built. Nothing here keeps mutable state, so the tally lives with the caller
 * and must be complete before it is summed up.
 */
#include "messages.h"

#include "format.h"
#include "version.h"

namespace {

// The version is joined on by literal concatenation, so RSD_CONV_VERSION must be a string literal,
// not a number.
constexpr std::string_view kTitle = "ロウセンダPCMファイルコンバータ Ver" RSD_CONV_VERSION;

// Indexed by Cause: each row names its cause, and the compiler checks the order.
struct CauseRow {
  // Read only by InOrder; lookups go by position.
  Cause cause;
  std::string_view name;  // the cause's own name, the same in every edition
  // Caption, Japanese text, English text, then one letter for each placeholder in order: s for a
  // name, u for a number. Both languages must use the same placeholders in the same order, as one
  // list of values serves both.
  Texts texts;
};
constexpr CauseRow kCauses[] = {
    {Cause::None, "None", {}},
    {Cause::CannotRead,
     "CannotRead",
     {"FileOpenError", "ファイル %s を読み込めません。", "Cannot read file %s.", "s"}},
    {Cause::NoMatch,
     "NoMatch",
     {"FileOpenError", "%s に合うファイルがありません。", "No file matches %s.", "s"}},
    {Cause::NotXpcm,
     "NotXpcm",
     {"HeaderError", "これはロウセンダの音声形式ではありません。",
      "This is not ロウセンダ's audio format.", ""}},
    {Cause::UnsupportedVariant,
     "UnsupportedVariant",
     {"HeaderError", "この形式のPCMフォーマットには対応していません。",
      "This kind of PCM format is not supported.", ""}},
    {Cause::BadDataSize,
     "BadDataSize",
     {"HeaderError", "ヘッダのデータサイズが不正です。", "The data size in the header is invalid.",
      ""}},
    {Cause::ReadFailed,
     "ReadFailed",
     {"FileReadError", "ファイル %s の読み込み中にエラーが発生しました。",
      "An error occurred while reading file %s.", "s"}},
    {Cause::SourceChanged,
     "SourceChanged",
     {"FileReadError", "ファイル %s は確認の後に変更されました。",
      "File %s changed after it was checked.", "s"}},
    {Cause::SameAsSource,
     "SameAsSource",
     {"FileOpenError", "出力先 %s は入力ファイルと同じです。", "The output %s is the input file.",
      "s"}},
    {Cause::Exists,
     "Exists",
     {"FileExistsError", "ファイル %s は既に存在します。", "File %s already exists.", "s"}},
    {Cause::CannotCreate,
     "CannotCreate",
     {"FileOpenError", "ファイル %s を作成できません。", "Cannot create file %s.", "s"}},
    {Cause::ReservedName,
     "ReservedName",
     {"FileOpenError", "出力先 %s は Windows が装置に使う名前なので、作成できません。",
      "The output %s has a name that Windows keeps for a device; it cannot be created.", "s"}},
    {Cause::WriteFailed,
     "WriteFailed",
     {"FileWriteError", "ファイル %s の書き込み中にエラーが発生しました。",
      "An error occurred while writing file %s.", "s"}},
    {Cause::Clash,
     "Clash",
     {"FileOpenError", "出力先 %s は %s の出力先と重なります。",
      "The output %s is also the output of %s.", "ss"}},
    {Cause::NoSourcesInFolder,
     "NoSourcesInFolder",
     {"FileOpenError", "フォルダ %s には *.PCM ファイルがありません。",
      "Folder %s holds no *.PCM files.", "s"}},
    {Cause::CannotReadFolder,
     "CannotReadFolder",
     {"FileOpenError", "フォルダ %s を読み込めません。", "Cannot read folder %s.", "s"}},
    {Cause::CannotUseFolder,
     "CannotUseFolder",
     {"FileOpenError", "フォルダ %s には出力を作れません。",
      "Cannot make the outputs in folder %s.", "s"}},
    {Cause::ShortData,
     "ShortData",
     {"Warning", "ファイル %s のデータは %u バイト足りないため、0xFF で埋めました。",
      "File %s lacks %u bytes of its data; they were filled with 0xFF.", "su"}},
    {Cause::WouldBeFilled,
     "WouldBeFilled",
     {"Warning", "ファイル %s のデータは %u バイト足りません。変換すると 0xFF で埋めます。",
      "File %s lacks %u bytes of its data; a conversion fills them with 0xFF.", "su"}},
    {Cause::ZeroRate,
     "ZeroRate",
     {"Warning", "ファイル %s のサンプリングレートかバイトレートが 0 です。",
      "File %s has a sample rate or byte rate of 0.", "s"}},
    {Cause::NotDurable,
     "NotDurable",
     {"Warning", "ファイル %s は書き込みましたが、まだディスクに届いていないかもしれません。",
      "File %s was written, but may not be on the disk yet.", "s"}},
    {Cause::AccessListLost,
     "AccessListLost",
     {"Warning", "ファイル %s には入力ファイルのアクセス制御リストを写せませんでした。",
      "File %s could not be given the access control list of its input file.", "s"}},
    {Cause::Duplicate,
     "Duplicate",
     {"Warning", "ファイル %s は %s と同じファイルなので、飛ばしました。",
      "File %s is the same file as %s; it was skipped.", "ss"}},
    {Cause::LinkedFolder,
     "LinkedFolder",
     {"Warning", "%s はフォルダへのリンクなので、たどりませんでした。",
      "%s is a link to a folder; it was not followed.", "s"}},
    {Cause::DanglingLink,
     "DanglingLink",
     {"Warning", "リンク %s の先がありません。", "The link %s leads nowhere.", "s"}},
};
// A missing row would let a lookup read past the end of the table. Cause::Count has to stay the
// last enumerator for this to hold.
static_assert(sizeof kCauses / sizeof kCauses[0] == static_cast<std::size_t>(Cause::Count),
              "one row for each cause");
// With the rows of CannotRead and NoMatch swapped, kCauses[1].cause would be NoMatch, which is not
// Cause(1), and the build would stop instead of showing the wrong text.
constexpr bool InOrder() {
  for (std::size_t i = 0; i < sizeof kCauses / sizeof kCauses[0]; ++i) {
    if (kCauses[i].cause != static_cast<Cause>(i)) return false;
  }
  return true;
}
static_assert(InOrder(), "each row at its cause's place");

// Rows follow the order of CoreText. The number of values passed by SummaryOf and DiskFullOf must
// match the placeholders here, so change them together.
constexpr TextRow<CoreText> kCoreTexts[] = {
    {CoreText::Finished, {"OK", "完了しました。", "Finished.", ""}},
    {CoreText::ConfirmReplace,
     {kTitle, "ファイル %s は既に存在します。\n上書きしますか?",
      "File %s already exists.\nReplace it?", "s"}},
    {CoreText::Summary,
     {"OK", "変換 %u 件、スキップ %u 件、失敗 %u 件。", "Converted %u, skipped %u, failed %u.",
      "uuu"}},
    {CoreText::DiskFull,
     {"FileWriteError", "ディスクに空きがないため、残りの %u 件は変換しませんでした。",
      "The disk is full: the remaining %u files were not converted.", "u"}},
    {CoreText::Stopped,
     {kFailedCaption, "中断しました。変換 %u 件、スキップ %u 件、失敗 %u 件、未変換 %u 件。",
      "Stopped: converted %u, skipped %u, failed %u, not converted %u.", "uuuu"}},
    {CoreText::DryRunSummary,
     {"OK", "実行すると、変換 %u 件、スキップ %u 件、失敗 %u 件になります。",
      "Would convert %u, skip %u, fail %u.", "uuu"}},
};
static_assert(TextsInOrder(kCoreTexts), "one row for each text, at its place");

// An empty `shown` leaves paths as they are; otherwise it decides how each one is displayed.
std::string Filled(Cause cause, const Outcome& outcome, Edition edition, const NameShown& shown) {
  const Texts& texts = TextsOf(cause);
  if (texts.placeholders.empty()) return std::string(texts.In(edition));
  const auto name = [&](std::string_view path) { return shown ? shown(path) : std::string(path); };
  // The same three values are offered whatever the cause, so a text that needs another field of
  // the outcome needs a change here too.
  return Format(texts.In(edition),
                {name(NamedPath(cause, outcome)), name(outcome.other), outcome.missingBytes});
}

}  // namespace

std::string_view Title() { return kTitle; }

std::string_view Version() { return RSD_CONV_VERSION; }

// No bounds check: Cause::Count itself is not a valid argument. The reference points into a
// constant table and stays valid for the whole run.
const Texts& TextsOf(Cause cause) { return kCauses[static_cast<std::size_t>(cause)].texts; }

std::string_view NameOf(Cause cause) { return kCauses[static_cast<std::size_t>(cause)].name; }

const Texts& TextsOf(CoreText text) { return kCoreTexts[static_cast<std::size_t>(text)].texts; }

// The two exceptions concern the file written, not the one read. The result is a view, so the
// outcome must outlive it.
std::string_view NamedPath(Cause cause, const Outcome& outcome) {
  if (TextsOf(cause).placeholders.empty()) return {};
  return cause == Cause::NotDurable || cause == Cause::AccessListLost ? outcome.output
                                                                      : outcome.path;
}

std::string Describe(const Outcome& outcome, Edition edition, const NameShown& shown) {
  if (outcome.cause == Cause::None) return {};
  std::string text = Filled(outcome.cause, outcome, edition, shown);
  // The system's reason follows in brackets, as in "Cannot read file a.PCM. (reason)"; an error of
  // 0 adds nothing.
  if (outcome.error != 0) text += " (" + DescribeSystemError(outcome.error) + ")";
  return text;
}

std::string_view CaptionOf(const Outcome& outcome) { return TextsOf(outcome.cause).caption; }

// A finished conversion can carry several warnings, in the fixed order below: 16 missing bytes and
// notDurable give ShortData, then NotDurable. A skipped one gives at most one, from its cause.
std::vector<Cause> WarningsOf(const Outcome& outcome) {
  std::vector<Cause> warnings;
  // A skipped name tells why: another name of a file converted, or a link the
  // walk did not take.
  if (outcome.kind == OutcomeKind::Skipped &&
      (outcome.cause == Cause::Duplicate || outcome.cause == Cause::LinkedFolder ||
       outcome.cause == Cause::DanglingLink)) {
    warnings.push_back(outcome.cause);
  }
  // Failed and stopped outcomes leave with an empty list, even if missingBytes or a flag is set.
  if (outcome.kind != OutcomeKind::Done) return warnings;
  if (outcome.missingBytes > 0) warnings.push_back(Cause::ShortData);
  if (outcome.zeroRate) warnings.push_back(Cause::ZeroRate);
  if (outcome.notDurable) warnings.push_back(Cause::NotDurable);
  if (outcome.accessListLost) warnings.push_back(Cause::AccessListLost);
  return warnings;
}

// The warning is passed separately because one outcome may have several; outcome.cause is not
// consulted, and no system reason is appended.
std::string DescribeWarning(Cause warning, const Outcome& outcome, Edition edition,
                            const NameShown& shown) {
  return Filled(warning, outcome, edition, shown);
}

void Counts::Add(const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Done:
      ++converted;
      break;
    case OutcomeKind::Skipped:
      ++skipped;
      break;
    case OutcomeKind::Failed:
      ++failed;
      // Once set, the flag stays: a later failure for another reason must not clear it.
      diskFull = diskFull || IsDiskFull(outcome);
      break;
    case OutcomeKind::Stopped:
      ++notTried;
      break;
  }
}

Message SummaryOf(const Counts& counts, Edition edition) {
  // Cancellation is tested first, so it wins over a dry run, and only this text tells how many
  // files were left: 3, 1, 1 and 5 give "Stopped: converted 3, skipped 1, failed 1, not converted
  // 5."
  if (counts.cancelled) {
    const Texts& stopped = TextsOf(CoreText::Stopped);
    return {stopped.caption, Format(stopped.In(edition), {counts.converted, counts.skipped,
                                                          counts.failed, counts.notTried})};
  }
  const Texts& summary = TextsOf(counts.dryRun ? CoreText::DryRunSummary : CoreText::Summary);
  // Failures change the caption alone; the wording stays that of the summary or dry run.
  return {counts.Failed() ? kFailedCaption : summary.caption,
          Format(summary.In(edition), {counts.converted, counts.skipped, counts.failed})};
}

// Does not look at diskFull; the caller decides when this applies. The file that hit the full disk
// counts as failed, not as remaining: of 8 files, 2 converted, 1 failed and 5 stopped give 5.
Message DiskFullOf(const Counts& counts, Edition edition) {
  const Texts& full = TextsOf(CoreText::DiskFull);
  return {full.caption, Format(full.In(edition), {counts.notTried})};
}
