/*
 * Keeps the wording of the dropped-file program's windows and message boxes in one constant table,
 * which TextOf reads with the enumerator's value as the row index. Callers pass rows that have
 * placeholders through Format.
 */
#include "windows_texts.h"

namespace {

// The last string of a row has one letter per placeholder, in order: "%u%%  残り %s" has "us", as %%
// takes no argument. Change it together with the wording and the caller's arguments.
constexpr TextRow<WindowsText> kTexts[] = {
    {WindowsText::Usage,
     {"",
      "実行ファイル上に *.PCM をドロップするか、\nコマンドライン上から\nRSD_CONV {PCM File}\n"
      "と指定してください。",
      "", ""}},
    {WindowsText::SaveDialogTitle, {"", "出力先ファイル名を指定してください", "", ""}},
    {WindowsText::FolderDialogTitle, {"", "出力先フォルダを指定してください", "", ""}},
    {WindowsText::FilterWaveLabel, {"", "WAVE Files(*.WAV)", "", ""}},
    {WindowsText::FilterWavePattern, {"", "*.WAV", "", ""}},
    {WindowsText::FilterAllLabel, {"", "All Files(*.*)", "", ""}},
    {WindowsText::FilterAllPattern, {"", "*.*", "", ""}},
    {WindowsText::ExistingOutputs,
     {"",
      "出力先に同じ名前のファイルが %u 個あります。\n%s\n上書きしますか?\n"
      "(「いいえ」はそれらのファイルを飛ばします。)",
      "", "us"}},
    {WindowsText::ExistingName, {"", "・%s", "", "s"}},
    {WindowsText::MoreNames, {"", "ほか %u 個", "", "u"}},
    {WindowsText::BatchFinished,
     {"OK", "完了しました。\n変換 %u 件、スキップ %u 件、失敗 0 件。", "", "uu"}},
    {WindowsText::NoSources, {"FileOpenError", "変換できる *.PCM ファイルがありません。", "", ""}},
    {WindowsText::FailuresHeading, {"", "【失敗 %u 件】", "", "u"}},
    {WindowsText::WarningsHeading, {"", "【警告 %u 件】", "", "u"}},
    {WindowsText::ProgressFiles, {"", "%u / %u 件", "", "uu"}},
    {WindowsText::ProgressTime, {"", "%u%%  残り %s", "", "us"}},
    {WindowsText::MinimisedTitle, {"", "%u%% - %s", "", "us"}},
    {WindowsText::Checking, {"", "ファイルを確認しています… %u 件", "", "u"}},
    {WindowsText::PreparingOutputs, {"", "出力先を確かめています…", "", ""}},
    {WindowsText::Stopping, {"", "中止しています…", "", ""}},
    {WindowsText::CancelButton, {"", "キャンセル", "", ""}},
};
// TextOf does no search, so a row out of the enumeration's order would show another message's
// text; here it stops the build.
static_assert(TextsInOrder(kTexts), "one row for each text, at its place");

}  // namespace

// The reference is to static data and stays valid throughout the run; the index is not
// range-checked.
const Texts& TextOf(WindowsText text) { return kTexts[static_cast<std::size_t>(text)].texts; }
