// The terminal front end's own logic: the option parser as a table of command
// lines and their results, its texts in both editions, and the choice of edition.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "display.h"
#include "edition.h"
#include "format.h"
#include "options.h"
#include "terminal_texts.h"

namespace {

// Checks the terminal front end through plain expected values: command lines are parsed and
// compared by error text or by a compact rendering of the options, progress lines are compared
// character by character and by display width, and the text table is walked entry by entry. Read
// turns a list of words into the argc and argv that the parser takes, in the English edition, so
// the expected errors are English. StateOf packs its figures into the state that ProgressLine
// draws. The tests share no state and can run in any order.
CommandLine Read(std::vector<std::string> words) {
  // The program's name fills argv[0]. It goes in before the pointers are taken, since an insertion
  // may move the strings they point into.
  words.insert(words.begin(), "rsd_conv");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // The closing null is not counted in argc: for {"-f", "a"} argc is 3 and argv holds 4 pointers.
  argv.push_back(nullptr);
  return ReadCommandLine(static_cast<int>(words.size()), argv.data(), Edition::English);
}

// A long option may be cut short while one name still fits: --d fits both --directory and
// --dry-run and is an error, --dr fits only --dry-run. Conflicts with -i name the other option as
// it was typed (-n or --dry-run), while a bad number is reported under -j even when it came as
// --jobs=many.
TEST(CommandLineTable, OptionsAndTheirResults) {
  const struct {
    // The words after the program's name, which Read adds.
    std::vector<std::string> words;
    std::string error;  // empty: read without error
    std::string shape;  // the options read, for the lines without error
  } cases[] = {
      {{"a.PCM"}, "", "sources=a.PCM"},
      {{"-fq", "a.PCM"}, "", "f q sources=a.PCM"},
      {{"-j4", "-n", "a", "b"}, "", "n j=4 sources=a,b"},
      {{"--jobs=4", "--force", "--sync", "a"}, "", "f sync j=4 sources=a"},
      {{"--jobs", "4", "-f", "--", "-x.PCM"}, "", "f j=4 sources=-x.PCM"},
      {{"-o", "-", "a.PCM"}, "", "o=- sources=a.PCM"},
      {{"-d", "out", "t"}, "", "d=out sources=t"},
      {{"-i", "--json", "a"}, "", "i json sources=a"},
      {{"-x", "a.PCM"}, "there is no option -x.", ""},
      {{"--frobnicate", "a"}, "there is no option --frobnicate.", ""},
      {{"--d", "x", "a"}, "the option --d is ambiguous: it may be --directory, --dry-run.", ""},
      {{"--dr", "a"}, "", "dry sources=a"},
      {{"--jobs"}, "the option --jobs needs a value.", ""},
      {{"-j"}, "the option -j needs a value.", ""},
      {{"-f"}, "no SOURCE given.", ""},
      {{"-o", "x", "a", "b"}, "-o needs exactly one SOURCE, and a file.", ""},
      {{"-o", "x", "-d", "y", "a"}, "-o and -d cannot be used together.", ""},
      {{"-f", "-n", "a"}, "-f and -n cannot be used together.", ""},
      {{"--json", "a"}, "", "json sources=a"},
      {{"-i", "-o", "x", "a"}, "-i cannot be used with -o.", ""},
      {{"-i", "-q", "-n", "a"}, "-i cannot be used with -n.", ""},
      {{"--info", "--dry-run", "a"}, "-i cannot be used with --dry-run.", ""},
      {{"-i", "-p", "a"}, "-i cannot be used with -p.", ""},
      {{"-i", "--sync", "a"}, "-i cannot be used with --sync.", ""},
      {{"-o", "x", "-", "-"}, "-o needs exactly one SOURCE, and a file.", ""},
      {{"-d", "x", "-", "-"}, "- may be given only once.", ""},
      {{"-u", "-f", "a"}, "-u cannot be used with -f or -n.", ""},
      {{"-pv", "--dry-run", "a"}, "", "p v dry sources=a"},
      {{"-j", "0", "a"}, "the value 0 of -j is not a whole number of at least 1.", ""},
      {{"--jobs=many", "a"}, "the value many of -j is not a whole number of at least 1.", ""},
      {{"-j", "-3", "a"}, "the value -3 of -j is not a whole number of at least 1.", ""},
      {{"-f", "--", "/d", "-x"}, "", "f sources=/d,-x"},
      {{"-o", "/d", "a"}, "", "o=/d sources=a"},
      {{"/tone.PCM", "a"}, "", "sources=/tone.PCM,a"},
#ifdef _WIN32  // where a slash begins an option, as in other Windows programs
      {{"/d", "out", "a"}, "there is no option /d: options begin with - (but for /?).", ""},
      {{"a", "/O:x.wav"}, "there is no option /O:x.wav: options begin with - (but for /?).", ""},
#else  // where it begins a path
      {{"/d", "out", "a"}, "", "sources=/d,out,a"},
#endif
  };
  for (const auto& c : cases) {
    const CommandLine line = Read(c.words);
    std::string shown;
    for (const std::string& word : c.words) shown += word + " ";
    EXPECT_EQ(line.error, c.error) << shown;
    // After an error the options are not compared, so those rows leave their shape empty.
    if (!c.error.empty()) continue;
    const Options& o = line.options;
    std::string shape;
    // Appends one word to the shape, with a space before all but the first. The order of the calls
    // below fixes the order of the words, not the command line: "-j4 -n" is shown as "n j=4".
    const auto add = [&](bool on, const std::string& what) {
      if (on) shape += (shape.empty() ? "" : " ") + what;
    };
    add(o.preserve, "p");
    add(o.verbose, "v");
    add(o.dryRun, "dry");
    add(o.force, "f");
    add(o.noClobber, "n");
    add(o.quiet, "q");
    add(o.sync, "sync");
    add(o.info, "i");
    add(o.json, "json");
    // The text is built before add looks at its flag, so value_or must supply something even when
    // no value was given.
    add(o.jobs.has_value(), "j=" + std::to_string(o.jobs.value_or(0)));
    add(o.output.has_value(), "o=" + o.output.value_or(""));
    add(o.directory.has_value(), "d=" + o.directory.value_or(""));
    std::string sources;
    for (const std::string& source : o.sources) sources += (sources.empty() ? "" : ",") + source;
    // Added without a condition, so a wrongly empty list would show as a bare "sources=".
    add(true, "sources=" + sources);
    EXPECT_EQ(shape, c.shape) << shown;
  }
  EXPECT_TRUE(Read({"-h"}).options.help);
  EXPECT_TRUE(Read({"--version"}).options.version);
}

// Files and bytes done of their totals, the speed and the time left, and the name.
ProgressState StateOf(std::size_t files, std::size_t totalFiles, std::uint64_t bytes,
                      std::uint64_t totalBytes, double rate, double secondsLeft,
                      std::string current) {
  ProgressState state;
  state.filesDone = files;
  state.filesTotal = totalFiles;
  state.bytesDone = bytes;
  state.bytesTotal = totalBytes;
  state.rate = rate;
  state.secondsLeft = secondsLeft;
  state.current = std::move(current);
  return state;
}

// The counts, the bar, the figures, and the name in what they leave; the bar from
// 10 cells up to 50, by the width alone.
TEST(ProgressLine, TheBarComesBeforeTheFiguresAndTheNameTakesTheRest) {
  // 56 of 100 bytes give 56%, and the filled cells are rounded down: 5 of 10, 6 of 11, 17 of 31,
  // 28 of 50.
  const ProgressState state =
      StateOf(1234, 2692, 56, 100, 85.3e6, 4, "VOICE/ch01/scene_12_take_3.PCM");  // 30 columns
  const std::string figures = "  56%  85.3 MB/s  0:04 left";
  const std::string name = "  VOICE/ch01/scene_12_take_3.PCM";
  const auto bar = [](std::size_t filled, std::size_t empty) {
    return " [" + std::string(filled, '#') + std::string(empty, '-') + "]";
  };
  const struct {
    // The terminal's width; the line itself may take one column less. At 80 the counts (18), the
    // bar (14) and the figures (27) leave 20 of 79, so the name loses its front.
    unsigned columns;
    std::string line;
  } cases[] = {
      {1, ""},
      {20, "1234 of 2692 files"},
      {40, "1234 of 2692 files" + bar(5, 5) + "  56%"},
      {64, "1234 of 2692 files" + bar(5, 5) + figures},
      {80, "1234 of 2692 files" + bar(6, 5) + figures + "  …ene_12_take_3.PCM"},
      {120, "1234 of 2692 files" + bar(17, 14) + figures + name},
      {200, "1234 of 2692 files" + bar(28, 22) + figures + name},
  };
  for (const auto& c : cases) {
    const std::string line = ProgressLine(state, c.columns, Edition::English);
    EXPECT_EQ(line, c.line) << c.columns;
    // The maximum keeps a width of 0 from wrapping round to a huge unsigned limit; at 1 column
    // only an empty line passes.
    EXPECT_LE(DisplayWidth(line), std::max(c.columns, 1u) - 1) << c.columns;
  }
}

// Through a run the names, the counts and the figures come and go; the bar keeps
// its width, at every terminal width, in both editions.
TEST(ProgressLine, TheBarKeepsOneWidthThroughARun) {
  // Counts the cells between the brackets, 0 when there is no bar. In " [#####-----]" the opening
  // is at 0 and the closing bracket at 12, so 12 - 0 - 2 = 10.
  const auto cellsOf = [](const std::string& line) -> std::size_t {
    const std::size_t open = line.find(" [");
    const std::size_t close = line.find(']', open);
    return open == std::string::npos || close == std::string::npos ? 0 : close - open - 2;
  };
  // No name, a short one, a long one, and one whose characters take two columns each, so that
  // bytes and columns differ.
  const char* names[] = {"", "a.PCM", "VOICE/ch01/scene_12_take_3.PCM",
                         "音声/とても長い名前のファイルがここにあります/第一章の台詞その一.PCM"};
  for (const Edition edition : {Edition::Japanese, Edition::English}) {
    // Steps of 7 from 30 land on 37, the narrowest English width with a bar: counts 18, bar 13 and
    // percentage 5 make 36, one less than the terminal.
    for (unsigned columns = 30; columns <= 240; columns += 7) {
      // Not measured yet; the first line drawn at this width and edition sets what all later ones
      // must match.
      std::size_t cells = std::string::npos;
      // 431 * 7 = 3017, so the run starts at nothing done and ends exactly at 100%. The first step
      // has rate 0 and -1 seconds left.
      for (std::size_t done = 0; done <= 3017; done += 431) {
        for (const char* name : names) {
          const std::string line =
              ProgressLine(StateOf(done, 3017, done * 1000, 3017000, done == 0 ? 0 : 1234.5e6,
                                   done == 0 ? -1 : 3725, name),
                           columns, edition);
          EXPECT_LE(DisplayWidth(line), columns - 1) << line;
          if (cells == std::string::npos) cells = cellsOf(line);
          EXPECT_EQ(cellsOf(line), cells) << columns << ": " << line;
        }
      }
      // Where the counts at their widest and " 100%" leave room for 10 cells.
      EXPECT_EQ(cells > 0, columns >= (edition == Edition::English ? 37u : 33u)) << columns;
    }
  }
}

// The line the README shows, as the program prints it at 80 columns.
TEST(ProgressLine, TheReadmesExample) {
  // The Japanese counts at their widest, "2000 / 2000 件", take 4 columns less than the English
  // ones, and the bar gains 2 cells: 13 against 11. A quarter of each, rounded down, is 3 and 2.
  const ProgressState state = StateOf(12, 2000, 25, 100, 85.3e6, 4, "sub/tone.PCM");
  EXPECT_EQ(ProgressLine(state, 80, Edition::English),
            "12 of 2000 files [##---------]  25%  85.3 MB/s  0:04 left  sub/tone.PCM");
  EXPECT_EQ(ProgressLine(state, 80, Edition::Japanese),
            "12 / 2000 件 [###----------]  25%  85.3 MB/s  残り 0:04  sub/tone.PCM");
}

// Runs over the enumerators up to Count, so a text added before Count is checked without a change
// here. Both editions are held against the one declared set, so a translation that drops a
// placeholder fails.
TEST(TerminalTexts, EveryTextOfEveryEditionTakesItsPlaceholders) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(TerminalText::Count); ++i) {
    const Texts& texts = TextOf(static_cast<TerminalText>(i));
    EXPECT_EQ(Placeholders(texts.japanese), texts.placeholders) << i;
    EXPECT_EQ(Placeholders(texts.english), texts.placeholders) << i;
    EXPECT_FALSE(texts.japanese.empty()) << i;
    EXPECT_FALSE(texts.english.empty()) << i;
  }
}

// The first language of a list decides: "ja:en" gives Japanese, "de:ja" English. An empty setting
// gives English too.
TEST(TerminalTexts, EditionForLanguage) {
  const struct {
    const char* language;
    Edition edition;
  } cases[] = {
      {"ja_JP.UTF-8", Edition::Japanese}, {"ja", Edition::Japanese},   {"ja:en", Edition::Japanese},
      {"en_US.UTF-8", Edition::English},  {"de:ja", Edition::English}, {"C", Edition::English},
      {"C.UTF-8", Edition::English},      {"POSIX", Edition::English}, {"", Edition::English}};
  for (const auto& c : cases) EXPECT_EQ(EditionForLanguage(c.language), c.edition) << c.language;
}

}  // namespace
