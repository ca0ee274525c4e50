/*
 * Holds the terminal program's words in Japanese and English as one table built at compile time,
 * and hands out a row by its enum value. The usage is one long text per language, into which
 * macros chosen for the system paste their own lines, by the joining of adjacent string literals.
 * TextOf takes the enum value as the index, so the rows have to stand in the order of
 * TerminalText. Only the usage ends in a line feed; the other rows leave it to the code that
 * writes them, as Terminal does when it adds "\n" or the ": " after the prompt.
 */
#include "terminal_texts.h"

namespace {

// The lines of the usage that differ by system: each names only what its own
// program does.
#ifdef _WIN32
#define PRESERVE_JA "  -p, --preserve        SOURCE の時刻と読み取り専用属性を出力に付けます\n"
// The macros for whole usage lines bring their own line feed, since the table pastes them directly
// between two other lines. Dropping it would run the -j line onto this one.
#define PRESERVE_EN \
  "  -p, --preserve        give each output its SOURCE's times and read-only attribute\n"
// The spaces are part of the layout: each option's description starts after 24 columns. Here that
// is 2 for the indent, 14 for "-h, --help, /?" and 8 spaces. A longer option text has to give up
// as many spaces.
#define HELP_JA "  -h, --help, /?        この説明を表示します\n"
#define HELP_EN "  -h, --help, /?        print this usage\n"
// Pasted right after the -V line, so this sentence opens the paragraph about SOURCE that follows
// the option list.
#define PATTERNS_JA "SOURCE の最後の部分に * か ? があれば、それに合うファイルと置き換えます。\n"
#define PATTERNS_EN "A SOURCE with * or ? in its last part stands for the files it matches.\n"
// Both forms are the same number, the status Windows gives a process ended by Ctrl-C: 0xC0000000
// is 3221225472, 0x13A is 314, and the sum is 3221225786. The text starts in the middle of a line,
// after status 3, and has no line feed at its end because the table adds one.
#define STATUSES_JA                                   \
  "3221225786 (0xC000013A) Ctrl-C、Ctrl-Break か\n" \
  "コンソールを閉じて中断、141 標準出力か標準エラー出力の先が閉じられた。"
// Says the same as the Japanese text but breaks its lines elsewhere, to suit the length of the
// English words. A status added to one has to be added to the other.
#define STATUSES_EN                              \
  "3221225786 (0xC000013A) stopped by Ctrl-C,\n" \
  "Ctrl-Break or closing the console, 141 standard output or error closed."
#else
#define PRESERVE_JA \
  "  -p, --preserve        SOURCE の時刻と許可 (root なら持ち主も) を出力に付けます\n"
// The owner is promised only for root, because giving a file to another user takes privileges that
// an ordinary user lacks.
#define PRESERVE_EN \
  "  -p, --preserve        give each output its SOURCE's times, mode (and owner, as root)\n"
// Without "/?" the text is 4 characters shorter than the Windows one, so 12 spaces instead of 8
// keep the description in its column.
#define HELP_JA "  -h, --help            この説明を表示します\n"
#define HELP_EN "  -h, --help            print this usage\n"
// Empty rather than undefined: the table names this macro on both systems, and an unknown name
// between the literals would not compile. An empty literal adds nothing to the joined text. Here
// the shell usually expands such patterns before the program starts.
#define PATTERNS_JA ""
#define PATTERNS_EN ""
#define STATUSES_JA "128+N シグナル N で中断。"
// The shells' convention: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143. The 141 that the
// Windows text spells out is 128 + 13, SIGPIPE, so the rule covers it here.
#define STATUSES_EN "128+N interrupted by signal N."
#endif

// Each row holds a caption, the Japanese text, the English text and the kinds of the placeholders
// in their order: "ss" for two %s, "uu" for two %u, "" for none. Both languages take the same
// arguments in the same order, so a translation may not swap them: AmbiguousOption names the given
// option first and its candidates second in each. A changed placeholder needs the last string
// changed too. The caption is empty except for ExistingOutputs, whose caption Terminal prints
// before the text.
constexpr TextRow<TerminalText> kTexts[] = {
    {TerminalText::Usage,
     {"",
      "使い方: rsd_conv SOURCE               SOURCE を変換します。出力先は尋ねます。\n"
      "        rsd_conv [OPTIONS] SOURCE...  何も尋ねずに変換します。\n"
      "SOURCE がフォルダなら、その下の *.PCM ファイルをすべて変換します。\n"
      "出力は SOURCE の拡張子を .wav にした名前で、SOURCE と同じフォルダに作ります。\n"
      "\n"
      "  -o, --output=FILE     出力ファイル (SOURCE が一つのファイルのとき)。- は標準出力\n"
      "  -d, --directory=DIR   出力を DIR に作ります (なければ作ります)\n"
      "  -f, --force           既にある出力ファイルを置き換えます\n"
      "  -n, --no-clobber      出力ファイルが既にある SOURCE を飛ばします\n"
      "  -u, --update          出力が欠けているか、不完全か、SOURCE より古いときだけ変換します\n"
      "  -c, --checksum        -u で、出力の全バイトが変換の結果と同じときだけ飛ばします (-u "
      "を含みます)\n" PRESERVE_JA
      "  -j, --jobs=N          同時に N 個まで変換します (既定は使えるプロセッサの数)\n"
      "      --dry-run         何も書かずに、SOURCE ごとにどうなるかを表示します\n"
      "  -v, --verbose         変換した出力を一つずつ表示します\n"
      "  -i, --info            変換せずに SOURCE のヘッダを表示します\n"
      "      --json            SOURCE ごとに一行の JSON オブジェクトを標準出力に書きます\n"
      "  -q, --quiet           失敗だけを表示します (進み具合、警告、集計は出しません)\n"
      "      --sync            出力をディスクに書き込んでから名前を付けます\n" HELP_JA
      "  -V, --version         名前と版を表示します\n" PATTERNS_JA
      "SOURCE が - なら標準入力を一度だけ読みます (-o が要ります)。\n"
      "  --                    オプションの終わり\n"
      "\n"
      "終了ステータス: 0 失敗なし、1 失敗あり、2 コマンドラインの誤り、\n"
      "3 出力先の問いが取り消された、" STATUSES_JA "\n",
      "Usage: rsd_conv SOURCE               convert SOURCE, asking for the output name\n"
      "       rsd_conv [OPTIONS] SOURCE...  convert without asking anything\n"
      "A SOURCE folder gives every *.PCM file below it. Each output is named after its\n"
      "SOURCE with the extension .wav, and goes into the SOURCE's folder.\n"
      "\n"
      "  -o, --output=FILE     the output file (one SOURCE file only); - is standard output\n"
      "  -d, --directory=DIR   put the outputs in DIR (made when missing)\n"
      "  -f, --force           replace existing outputs\n"
      "  -n, --no-clobber      skip the sources whose output exists\n"
      "  -u, --update          convert only where the output is missing, not whole, or older\n"
      "  -c, --checksum        with -u, skip an output only when its every byte is right (implies "
      "-u)\n" PRESERVE_EN
      "  -j, --jobs=N          convert up to N files at once (default: the processors it may use)\n"
      "      --dry-run         write nothing; print what would become of each SOURCE\n"
      "  -v, --verbose         print each output as it is converted\n"
      "  -i, --info            print each source's header instead of converting\n"
      "      --json            one JSON object per SOURCE on standard output, one per line\n"
      "  -q, --quiet           print failures only: no progress line, warnings or summary\n"
      "      --sync            put each output on the disk before it gets its name\n" HELP_EN
      "  -V, --version         print the program's name and version\n" PATTERNS_EN
      "A SOURCE of - is standard input, read once (it needs -o).\n"
      "  --                    end of the options\n"
      "\n"
      "Exit status: 0 nothing failed, 1 something failed, 2 a wrong command line,\n"
      "3 the output question was cancelled, " STATUSES_EN "\n",
      ""}},

    {TerminalText::Prompt,
     {"", "出力先ファイル名を指定してください", "Give the name of the output file", ""}},
    {TerminalText::OverwriteSuffix, {"", " [y/N]: ", " [y/N]: ", ""}},
    {TerminalText::SeeHelp,
     {"", "詳しくは rsd_conv --help を見てください。", "Try 'rsd_conv --help'.", ""}},
    {TerminalText::UnknownOption,
     {"", "%s というオプションはありません。", "there is no option %s.", "s"}},
    {TerminalText::AmbiguousOption,
     {"", "オプション %s は %s のどれとも取れます。", "the option %s is ambiguous: it may be %s.",
      "ss"}},
    {TerminalText::MissingValue,
     {"", "オプション %s には値が要ります。", "the option %s needs a value.", "s"}},
    {TerminalText::NoSource, {"", "SOURCE がありません。", "no SOURCE given.", ""}},
    {TerminalText::OutputNeedsOneFile,
     {"", "-o には SOURCE のファイルが一つだけ要ります。",
      "-o needs exactly one SOURCE, and a file.", ""}},
    {TerminalText::OutputWithDirectory,
     {"", "-o と -d は一緒に使えません。", "-o and -d cannot be used together.", ""}},
    {TerminalText::ForceWithNoClobber,
     {"", "-f と -n は一緒に使えません。", "-f and -n cannot be used together.", ""}},
    {TerminalText::UpdateWithForce,
     {"", "-u は -f とも -n とも一緒に使えません。", "-u cannot be used with -f or -n.", ""}},
    {TerminalText::ChecksumWithForce,
     {"", "-c は -f とも -n とも一緒に使えません。", "-c cannot be used with -f or -n.", ""}},
    {TerminalText::InfoWith,
     {"", "-i と %s は一緒に使えません。", "-i cannot be used with %s.", "s"}},
    {TerminalText::StandardInputTwice,
     {"", "- は一度だけ使えます。", "- may be given only once.", ""}},
    {TerminalText::StreamNeedsOutput,
     {"", "%s は一度しか読めないので、-o FILE か -o - が要ります。",
      "%s can be read only once: give -o FILE or -o -.", "s"}},
    {TerminalText::BadJobs,
     {"", "-j の値 %s は 1 以上の整数ではありません。",
      "the value %s of -j is not a whole number of at least 1.", "s"}},
    {TerminalText::TerminalOutput,
     {"", "標準出力が端末なので WAVE を書き出しません。",
      "standard output is a terminal: no WAVE is written there.", ""}},
    {TerminalText::ProgressFiles, {"", "%u / %u 件", "%u of %u files", "uu"}},
    {TerminalText::TimeLeft, {"", "残り %s", "%s left", "s"}},
    {TerminalText::HintExisting,
     {"", "既にある出力は -f で置き換え、-n か -u で飛ばせます。",
      "existing outputs are replaced with -f, and skipped with -n or -u.", ""}},
    {TerminalText::ExistingOutputs,
     {"FileExistsError",
      "既にある出力 %u 個は変換しませんでした。-f で置き換え、-n か -u で飛ばせます。",
      "Outputs that exist already, left alone: %u. Replace them with -f, or skip them with -n "
      "or -u.",
      "u"}},
    {TerminalText::MissingWave,
     {"", "SOURCE %s がありません。出力ファイル名は -o FILE で指定します。",
      "there is no SOURCE %s: the output file is named with -o FILE.", "s"}},
    {TerminalText::WaveNotXpcm,
     {"", "SOURCE %s は XPCM ファイルではありません。出力ファイル名は -o FILE で指定します。",
      "the SOURCE %s is no XPCM file: the output file is named with -o FILE.", "s"}},
    {TerminalText::SlashOption,
     {"", "%s というオプションはありません。オプションは - で始まります (/? のほかは)。",
      "there is no option %s: options begin with - (but for /?).", "s"}},
};
// Stops the build when a row is out of place. Without it, two swapped rows would still compile,
// and each would be shown in place of the other.
static_assert(TextsInOrder(kTexts), "one row for each text, at its place");

}  // namespace

// BadJobs, for example, has the value 16 and so picks the 17th row. The index is not checked:
// Count, one past the last row, is no valid argument. The table is static, so the reference holds
// for the whole run.
const Texts& TextOf(TerminalText text) { return kTexts[static_cast<std::size_t>(text)].texts; }
