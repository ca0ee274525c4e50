/*
 * Keeps the texts in one constant table; TextOf uses the enumerator's number as the row index, so
 * a row's position decides which text it is.
 */
#include "windows_texts.h"

namespace {

// The last string gives the placeholders' types in order: "%u%% - %s" has "us", as %% takes no
// value.
constexpr Texts kTexts[] = {
    {"",
     "実行ファイル上に *.PCM をドロップするか、\nコマンドライン上から\nRSD_CONV {PCM File}\n"
     "と指定してください。",
     "", ""},
    {"", "出力先ファイル名を指定してください", "", ""},
    {"", "出力先フォルダを指定してください", "", ""},
    {"", "WAVE Files(*.WAV)", "", ""},
    {"", "*.WAV", "", ""},
    {"", "All Files(*.*)", "", ""},
    {"", "*.*", "", ""},
    {"",
     "出力先に同じ名前のファイルが %u 個あります。\n%s\n上書きしますか?\n"
     "(「いいえ」はそれらのファイルを飛ばします。)",
     "", "us"},
    {"", "・%s", "", "s"},
    {"", "ほか %u 個", "", "u"},
    {"OK", "完了しました。\n変換 %u 件、スキップ %u 件、失敗 0 件。", "", "uu"},
    {"FileOpenError", "変換できる *.PCM ファイルがありません。", "", ""},
    {"", "【失敗 %u 件】", "", "u"},
    {"", "【警告 %u 件】", "", "u"},
    {"", "%u / %u 件", "", "uu"},
    {"", "%u%%  残り %s", "", "us"},
    {"", "%u%% - %s", "", "us"},
    {"", "ファイルを確認しています… %u 件", "", "u"},
    {"", "出力先を確かめています…", "", ""},
    {"", "中止しています…", "", ""},
    {"", "キャンセル", "", ""},
};
// Compares the counts alone; two swapped rows would go unnoticed here.
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<std::size_t>(WindowsText::Count),
              "one row for each text");

}  // namespace

// The index is not checked; the reference stays valid for the whole run.
const Texts& TextOf(WindowsText text) { return kTexts[static_cast<std::size_t>(text)]; }
