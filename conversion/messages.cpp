#include "messages.h"

namespace {
constexpr std::string_view kTitle = "ロウセンダPCMファイルコンバータ Ver0.00";
}

const MessageCatalogue kMessages = {
    kTitle,
    {"実行ファイル上に *.PCM をドロップするか、\nコマンドライン上から\nRSD_CONV {PCM File}\n"
     "と指定してください。",
     kTitle},
    {"ファイル %s を読み込めません。", "FileOpenError"},
    {"これはロウセンダの音声形式ではありません。", "HeaderError"},
    {"この形式のPCMフォーマットには対応していません。", "HeaderError"},
    {"ヘッダのデータサイズが不正です。", "HeaderError"},
    {"出力先 %s は入力ファイルと同じです。", "FileOpenError"},
    {"ファイル %s を作成できません。", "FileOpenError"},
    {"ファイル %s の読み込み中にエラーが発生しました。", "FileReadError"},
    {"ファイル %s の書き込み中にエラーが発生しました。", "FileWriteError"},
    {"ファイル %s は既に存在します。\n上書きしますか?", kTitle},
    {"完了しました。", "OK"},
    "出力先ファイル名を指定してください",
    "WAVE Files(*.WAV)",
    "*.WAV",
    "All Files(*.*)",
    "*.*",
};

std::string WithPath(std::string_view text, std::string_view path) {
  const std::size_t at = text.find("%s");
  std::string result(text.substr(0, at));
  if (at != std::string_view::npos) {
    result.append(path);
    result.append(text.substr(at + 2));
  }
  return result;
}
