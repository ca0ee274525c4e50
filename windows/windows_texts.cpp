#include "windows_texts.h"

namespace {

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
     "出力先に同じ名前のファイルが %u 個あります。\n上書きしますか?\n"
     "(「いいえ」はそれらのファイルを飛ばします。)",
     "", "u"},
    {"OK", "完了しました。\n変換 %u 件、スキップ %u 件、失敗 0 件。", "", "uu"},
    {"", "ほか %u 件", "", "u"},
    {"FileOpenError", "変換できる *.PCM ファイルがありません。", "", ""},
    {"", "%u / %u 件", "", "uu"},
    {"", "%u%%  残り %s", "", "us"},
    {"", "ファイルを確認しています… %u 件", "", "u"},
    {"", "中止しています…", "", ""},
    {"", "キャンセル", "", ""},
};
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<std::size_t>(WindowsText::Count),
              "one row for each text");

}  // namespace

const Texts& TextOf(WindowsText text) { return kTexts[static_cast<std::size_t>(text)]; }
