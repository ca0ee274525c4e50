#include "messages.h"

#include <atomic>

namespace {

constexpr std::string_view kTitle = "ロウセンダPCMファイルコンバータ Ver0.00";

// Filled field by field, so that no text can slip into its neighbour's place; constexpr,
// so that the catalogue is ready before any other file's static objects are made.
constexpr MessageCatalogue Captions() {
  MessageCatalogue m{};
  m.title = kTitle;
  m.usage.caption = kTitle;
  m.cannotRead.caption = "FileOpenError";
  m.notXpcm.caption = "HeaderError";
  m.unsupportedVariant.caption = "HeaderError";
  m.badDataSize.caption = "HeaderError";
  m.sameAsSource.caption = "FileOpenError";
  m.cannotCreate.caption = "FileOpenError";
  m.readFailed.caption = "FileReadError";
  m.sourceChanged.caption = "FileReadError";
  m.writeFailed.caption = "FileWriteError";
  m.confirmOverwrite.caption = kTitle;
  m.finished.caption = "OK";
  m.fileExists.caption = "FileExistsError";
  m.outputClash.caption = "FileOpenError";
  m.noPcmFiles.caption = "FileOpenError";
  m.cannotReadFolder.caption = "FileOpenError";
  m.shortData.caption = "Warning";
  m.zeroRate.caption = "Warning";
  m.summary.caption = "OK";
  m.failedCaption = "ConversionError";
  m.diskFull.caption = "FileWriteError";
  m.noSources.caption = "FileOpenError";
  m.existingOutputs.caption = kTitle;
  m.batchFinished.caption = "OK";
  m.filterWaveLabel = "WAVE Files(*.WAV)";
  m.filterWavePattern = "*.WAV";
  m.filterAllLabel = "All Files(*.*)";
  m.filterAllPattern = "*.*";
  m.overwriteSuffix = " [y/N]: ";
  return m;
}

constexpr MessageCatalogue Japanese() {
  MessageCatalogue m = Captions();
  m.usage.text =
      "実行ファイル上に *.PCM をドロップするか、\nコマンドライン上から\nRSD_CONV {PCM File}\n"
      "と指定してください。";
  m.cannotRead.text = "ファイル %s を読み込めません。";
  m.notXpcm.text = "これはロウセンダの音声形式ではありません。";
  m.unsupportedVariant.text = "この形式のPCMフォーマットには対応していません。";
  m.badDataSize.text = "ヘッダのデータサイズが不正です。";
  m.sameAsSource.text = "出力先 %s は入力ファイルと同じです。";
  m.cannotCreate.text = "ファイル %s を作成できません。";
  m.readFailed.text = "ファイル %s の読み込み中にエラーが発生しました。";
  m.sourceChanged.text = "ファイル %s は確認の後に変更されました。";
  m.writeFailed.text = "ファイル %s の書き込み中にエラーが発生しました。";
  m.confirmOverwrite.text = "ファイル %s は既に存在します。\n上書きしますか?";
  m.finished.text = "完了しました。";
  m.fileExists.text = "ファイル %s は既に存在します。";
  m.outputClash.text = "出力先 %s は別の入力ファイルの出力先と重なります。";
  m.noPcmFiles.text = "フォルダ %s には *.PCM ファイルがありません。";
  m.cannotReadFolder.text = "フォルダ %s を読み込めません。";
  m.shortData.text = "ファイル %s のデータは %u バイト足りないため、0xFF で埋めました。";
  m.zeroRate.text = "ファイル %s のサンプリングレートかバイトレートが 0 です。";
  m.summary.text = "変換 %u 件、スキップ %u 件、失敗 %u 件。";
  m.diskFull.text = "ディスクに空きがないため、残りの %u 件は変換しませんでした。";
  m.noSources.text = "変換できる *.PCM ファイルがありません。";
  m.existingOutputs.text =
      "出力先に同じ名前のファイルが %u 個あります。\n上書きしますか?\n"
      "(「いいえ」はそれらのファイルを飛ばします。)";
  m.batchFinished.text = "完了しました。\n変換 %u 件、スキップ %u 件、失敗 0 件。";
  m.moreFailures = "ほか %u 件";
  m.dialogTitle = "出力先ファイル名を指定してください";
  m.folderDialogTitle = "出力先フォルダを指定してください";
  m.progressFiles = "%u / %u 件";
  m.cancelButton = "キャンセル";
  m.timeLeft = "残り %s";
  m.terminalUsage =
      "使い方: rsd_conv SOURCE               SOURCE を変換します。出力先は尋ねます。\n"
      "        rsd_conv [OPTIONS] SOURCE...  何も尋ねずに変換します。\n"
      "SOURCE がフォルダなら、その下の *.PCM ファイルをすべて変換します。\n"
      "出力は SOURCE の拡張子を .wav にした名前で、SOURCE と同じフォルダに作ります。\n"
      "\n"
      "  -o, --output=FILE     出力ファイル (SOURCE が一つのファイルのとき)。- は標準出力\n"
      "  -d, --directory=DIR   出力を DIR に作ります (なければ作ります)\n"
      "  -f, --force           既にある出力ファイルを置き換えます\n"
      "  -n, --no-clobber      出力ファイルが既にある SOURCE を飛ばします\n"
      "  -j, --jobs=N          同時に N 個まで変換します (既定はプロセッサの数)\n"
      "  -i, --info            変換せずに SOURCE のヘッダを表示します\n"
      "      --json            -i と共に: SOURCE ごとに一行の JSON オブジェクト\n"
      "  -q, --quiet           失敗だけを表示します (進み具合と集計は出しません)\n"
      "      --sync            出力をディスクに書き込んでから変換済みと数えます\n"
      "  -h, --help            この説明を表示します\n"
      "  -V, --version         名前と版を表示します\n"
      "  --                    オプションの終わり\n"
      "\n"
      "終了ステータス: 0 失敗なし、1 失敗あり、2 コマンドラインの誤り、\n"
      "3 出力先の問いが取り消された、128+N シグナル N で中断。\n";
  m.seeHelp = "詳しくは rsd_conv --help を見てください。";
  m.unknownOption = "%s というオプションはありません。";
  m.missingValue = "オプション %s には値が要ります。";
  m.noSource = "SOURCE がありません。";
  m.outputNeedsOneFile = "-o には SOURCE のファイルが一つだけ要ります。";
  m.outputWithDirectory = "-o と -d は一緒に使えません。";
  m.forceWithNoClobber = "-f と -n は一緒に使えません。";
  m.jsonWithoutInfo = "--json は -i と一緒に使います。";
  m.badJobs = "-j の値 %s は 1 以上の整数ではありません。";
  m.terminalOutput = "標準出力が端末なので WAVE を書き出しません。";
  return m;
}

constexpr MessageCatalogue English() {
  MessageCatalogue m = Captions();
  m.usage.text =
      "Drop a *.PCM file onto the program file,\nor give it on the command line as\n"
      "RSD_CONV {PCM File}";
  m.cannotRead.text = "Cannot read file %s.";
  m.notXpcm.text = "This is not ロウセンダ's audio format.";
  m.unsupportedVariant.text = "This kind of PCM format is not supported.";
  m.badDataSize.text = "The data size in the header is invalid.";
  m.sameAsSource.text = "The output %s is the input file.";
  m.cannotCreate.text = "Cannot create file %s.";
  m.readFailed.text = "An error occurred while reading file %s.";
  m.sourceChanged.text = "File %s changed after it was checked.";
  m.writeFailed.text = "An error occurred while writing file %s.";
  m.confirmOverwrite.text = "File %s already exists.\nReplace it?";
  m.finished.text = "Finished.";
  m.fileExists.text = "File %s already exists.";
  m.outputClash.text = "The output %s is also the output of another input file.";
  m.noPcmFiles.text = "Folder %s holds no *.PCM files.";
  m.cannotReadFolder.text = "Cannot read folder %s.";
  m.shortData.text = "File %s lacks %u bytes of its data; they were filled with 0xFF.";
  m.zeroRate.text = "File %s has a sample rate or byte rate of 0.";
  m.summary.text = "Converted %u, skipped %u, failed %u.";
  m.diskFull.text = "The disk is full: the remaining %u files were not converted.";
  m.noSources.text = "There is no *.PCM file that can be converted.";
  m.existingOutputs.text =
      "%u files of the same names exist in the output folder.\nReplace them?\n"
      "(No skips those files.)";
  m.batchFinished.text = "Finished.\nConverted %u, skipped %u, failed 0.";
  m.moreFailures = "and %u more";
  m.dialogTitle = "Give the name of the output file";
  m.folderDialogTitle = "Choose the output folder";
  m.progressFiles = "%u of %u files";
  m.cancelButton = "Cancel";
  m.timeLeft = "%s left";
  m.terminalUsage =
      "Usage: rsd_conv SOURCE               convert SOURCE, asking for the output name\n"
      "       rsd_conv [OPTIONS] SOURCE...  convert without asking anything\n"
      "A SOURCE folder gives every *.PCM file below it. Each output is named after its\n"
      "SOURCE with the extension .wav, and goes into the SOURCE's folder.\n"
      "\n"
      "  -o, --output=FILE     the output file (one SOURCE file only); - is standard output\n"
      "  -d, --directory=DIR   put the outputs in DIR (made when missing)\n"
      "  -f, --force           replace existing outputs\n"
      "  -n, --no-clobber      skip the sources whose output exists\n"
      "  -j, --jobs=N          convert up to N files at once (default: the number of processors)\n"
      "  -i, --info            print each source's header instead of converting\n"
      "      --json            with --info: one JSON object per source, one per line\n"
      "  -q, --quiet           print failures only: no progress line, no summary\n"
      "      --sync            flush each output to the disk before counting it converted\n"
      "  -h, --help            print this usage\n"
      "  -V, --version         print the title and version\n"
      "  --                    end of the options\n"
      "\n"
      "Exit status: 0 nothing failed, 1 something failed, 2 a wrong command line,\n"
      "3 the output question was cancelled, 128+N interrupted by signal N.\n";
  m.seeHelp = "Try 'rsd_conv --help'.";
  m.unknownOption = "there is no option %s.";
  m.missingValue = "the option %s needs a value.";
  m.noSource = "no SOURCE given.";
  m.outputNeedsOneFile = "-o needs exactly one SOURCE, and a file.";
  m.outputWithDirectory = "-o and -d cannot be used together.";
  m.forceWithNoClobber = "-f and -n cannot be used together.";
  m.jsonWithoutInfo = "--json goes with -i.";
  m.badJobs = "the value %s of -j is not a whole number of at least 1.";
  m.terminalOutput = "standard output is a terminal: no WAVE is written there.";
  return m;
}

std::atomic<const MessageCatalogue*> edition{&kJapaneseMessages};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

constexpr MessageCatalogue kJapaneseMessages = Japanese();
constexpr MessageCatalogue kEnglishMessages = English();

const MessageCatalogue& Messages() { return *edition.load(std::memory_order_relaxed); }

void UseMessages(const MessageCatalogue& chosen) {
  edition.store(&chosen, std::memory_order_relaxed);
}

const MessageCatalogue& EditionForLanguage(std::string_view language) {
  // LANGUAGE lists several, "ja:en"; the first decides.
  language = language.substr(0, language.find(':'));
  std::size_t end = 0;
  while (end < language.size() && IsAsciiLetter(language[end])) ++end;
  const std::string_view code = language.substr(0, end);
  if (code.empty() || code == "ja" || code == "C" || code == "POSIX") return kJapaneseMessages;
  return kEnglishMessages;
}

std::string WithPath(std::string_view text, std::string_view path) {
  const std::size_t at = text.find("%s");
  std::string result(text.substr(0, at));
  if (at != std::string_view::npos) {
    result.append(path);
    result.append(text.substr(at + 2));
  }
  return result;
}

std::string WithCounts(std::string_view text, std::initializer_list<std::uint64_t> counts) {
  std::string result;
  for (const std::uint64_t count : counts) {
    const std::size_t at = text.find("%u");
    if (at == std::string_view::npos) break;
    result.append(text.substr(0, at));
    result += std::to_string(count);
    text.remove_prefix(at + 2);
  }
  result.append(text);
  return result;
}
