/*
 * Checks how a Windows-style command line is taken apart. CommandTail drops the program name and
 * the blanks after it; the rest is then either read as one path by SourcePathFromTail or broken
 * into arguments by SplitCommandTail. Tables give the expected strings on every platform. On
 * Windows the split table and 5000 generated tails also go through the system's
 * CommandLineToArgvW, so the hand-written expectations are themselves checked against it.
 */
#include "command_tail.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace {

// The source is what SourcePathFromTail makes of the tail, not of the whole line. The two differ
// only where the tail is a single quoted path.
struct TailCase {
  const wchar_t* commandLine;
  const wchar_t* tail;
  const wchar_t* source;
};

// Quotes come off only when one pair encloses the whole tail, apart from blanks after it, with no
// quote inside. Two quoted paths stay as they are, since dropping the outer pair would leave a
// b.PCM" "c d.PCM. An unquoted tail keeps even its trailing blanks.
TEST(CommandTail, FollowsTheRuntimeRuleAndUnquotesOneDroppedPath) {
  const TailCase cases[] = {
      {L"RSD_CONV.exe", L"", L""},
      {L"RSD_CONV.exe   ", L"", L""},
      {L"RSD_CONV.exe \t ", L"", L""},
      {L"\"C:\\Program Files\\RSD_CONV.exe\"", L"", L""},
      {L"\"C:\\Program Files\\RSD_CONV.exe\"  a.PCM", L"a.PCM", L"a.PCM"},
      {L"\"C:\\Tools\\RSD_CONV.exe\"a.PCM", L"a.PCM", L"a.PCM"},
      {L"\"unclosed name a.PCM", L"", L""},
      {L"RSD_CONV.exe C:\\a b.PCM  ", L"C:\\a b.PCM  ", L"C:\\a b.PCM  "},
      {L"RSD_CONV.exe\tx.PCM", L"x.PCM", L"x.PCM"},
      {L"RSD_CONV \"C:\\My Music\\a.PCM\"", L"\"C:\\My Music\\a.PCM\"", L"C:\\My Music\\a.PCM"},
      {L"RSD_CONV \"C:\\My Music\\a.PCM\"  ", L"\"C:\\My Music\\a.PCM\"  ", L"C:\\My Music\\a.PCM"},
      {L"RSD_CONV \"a b.PCM\" \"c d.PCM\"", L"\"a b.PCM\" \"c d.PCM\"", L"\"a b.PCM\" \"c d.PCM\""},
      {L"RSD_CONV \"a\"b\".PCM\"", L"\"a\"b\".PCM\"", L"\"a\"b\".PCM\""},
      {L"RSD_CONV \"a.PCM", L"\"a.PCM", L"\"a.PCM"},
      {L"RSD_CONV \"", L"\"", L"\""},
      {L"RSD_CONV \"\"", L"\"\"", L""},
      {L"RSD_CONV \"音声 ファイル.PCM\"", L"\"音声 ファイル.PCM\"", L"音声 ファイル.PCM"},
  };
  for (const TailCase& c : cases) {
    const std::wstring tail = CommandTail(c.commandLine);
    EXPECT_EQ(tail, c.tail) << testing::PrintToString(std::wstring(c.commandLine));
    EXPECT_EQ(SourcePathFromTail(tail), c.source) << testing::PrintToString(tail);
  }
}

// An empty list means no arguments at all, which differs from a list holding one empty string, the
// result of a bare pair of quotes.
struct SplitCase {
  const wchar_t* tail;
  std::vector<std::wstring> arguments;
};

// Backslashes count as escapes only in front of a quote: two before it give one backslash and a
// working quote, three give one backslash and a literal quote. Elsewhere they stay as written.
const SplitCase kSplitCases[] = {
    {L"", {}},
    {L"   ", {}},
    {L"a", {L"a"}},
    {L"a b\tc", {L"a", L"b", L"c"}},
    {L"  a   b  ", {L"a", L"b"}},
    // A backslash before the closing quote makes it a literal quote.
    {L"\"C:\\My Music\\a.PCM\" \"C:\\x y\\\"", {L"C:\\My Music\\a.PCM", L"C:\\x y\""}},
    {L"C:\\dir\\ b", {L"C:\\dir\\", L"b"}},
    {L"a\\\\b", {L"a\\\\b"}},
    {L"a\\\"b", {L"a\"b"}},
    {L"a\\\\\"b c\"", {L"a\\b c"}},
    {L"a\\\\\\\"b", {L"a\\\"b"}},
    {L"\"\"", {L""}},
    {L"\"\" b", {L"", L"b"}},
    {L"\"a\"\"b\"", {L"a\"b"}},
    {L"\"a\"\"\"b\"", {L"a\"b"}},
    {L"\"\"\"a\"\"\"", {L"\"a\""}},
    {L"a\"b c\"d e", {L"ab cd", L"e"}},
    {L"\"unclosed quote", {L"unclosed quote"}},
    {L"音声 \"ファイル 1.PCM\"", {L"音声", L"ファイル 1.PCM"}},
};

TEST(CommandTail, SplitsAsCommandLineToArgvWDoes) {
  for (const SplitCase& c : kSplitCases) {
    EXPECT_EQ(SplitCommandTail(c.tail), c.arguments)
        << testing::PrintToString(std::wstring(c.tail));
  }
}

#ifdef _WIN32
// The system's own splitter: on the table, and on random lines of the characters
// that matter to it.
std::vector<std::wstring> SystemSplit(const std::wstring& tail) {
  // CommandLineToArgvW reads the first word as a program name, under different quoting rules, so a
  // name goes in front and its entry is skipped below.
  const std::wstring line = L"RSD_CONV.exe " + tail;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> arguments(argv + 1, argv + count);
  // The array and its strings are one allocation, freed only after the vector has copied the
  // strings.
  LocalFree(argv);
  return arguments;
}

TEST(CommandTail, AgreesWithTheSystemsCommandLineToArgvW) {
  for (const SplitCase& c : kSplitCases) {
    EXPECT_EQ(SplitCommandTail(c.tail), SystemSplit(c.tail))
        << testing::PrintToString(std::wstring(c.tail));
  }
  // The fixed seed gives the same lines on every run, so a disagreement can be reproduced.
  std::mt19937 random(20261220);
  // The quote and the backslash are listed twice to make runs of them, where the rules are
  // hardest, more frequent.
  const wchar_t alphabet[] = {L'a', L'b', L' ', L'\t', L'"', L'\\', L'\\', L'"', L'x', L'音'};
  for (int i = 0; i < 5000; ++i) {
    std::wstring tail(1, L'a');  // never empty, never starting with a blank
    const int length = static_cast<int>(random() % 16);
    for (int j = 0; j < length; ++j)
      tail += alphabet[random() % (sizeof alphabet / sizeof *alphabet)];
    ASSERT_EQ(SplitCommandTail(tail), SystemSplit(tail)) << testing::PrintToString(tail);
  }
}
#endif

}  // namespace
