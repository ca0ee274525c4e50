#include "command_tail.h"

#include <gtest/gtest.h>

namespace {

struct TailCase {
  const wchar_t* commandLine;
  const wchar_t* tail;
  const wchar_t* source;
};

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

}  // namespace
