// The one helper every path goes through before a Windows file call: made
// absolute, and given the prefix that lifts the 260-character limit.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "wide_text.h"

namespace {

// With no buffer the first call returns the size including the terminating null; the second
// returns the length without it, so the resize cuts the null off.
std::wstring Current() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

TEST(LongPath, EveryFormOfAPathGetsItsPrefix) {
  const std::wstring current = Current();
  ASSERT_GE(current.size(), 3u);
  const std::wstring drive = current.substr(0, 2);  // "C:"
  // Only a drive's root, such as C:\, already ends in a backslash; adding another there would
  // spoil the expected forms.
  const std::wstring here = current.back() == L'\\' ? current : current + L"\\";
  const struct {
    std::string path;
    std::wstring form;
  } cases[] = {
      {"a.PCM", L"\\\\?\\" + here + L"a.PCM"},
      {"sub/../b.PCM", L"\\\\?\\" + here + L"b.PCM"},
      {"./x/./y.PCM", L"\\\\?\\" + here + L"x\\y.PCM"},
      {"C:\\music\\a.PCM", L"\\\\?\\C:\\music\\a.PCM"},
      {"C:/music/b.PCM", L"\\\\?\\C:\\music\\b.PCM"},
      {"C:\\music\\sub\\..\\c.PCM", L"\\\\?\\C:\\music\\c.PCM"},
      {"C:\\music\\", L"\\\\?\\C:\\music\\"},
      {"\\\\server\\share\\a.PCM", L"\\\\?\\UNC\\server\\share\\a.PCM"},
      {"//server/share/b.PCM", L"\\\\?\\UNC\\server\\share\\b.PCM"},
      {"\\\\?\\C:\\already\\a.PCM", L"\\\\?\\C:\\already\\a.PCM"},
      {"\\\\?\\UNC\\server\\share\\a.PCM", L"\\\\?\\UNC\\server\\share\\a.PCM"},
      {"\\\\.\\pipe\\rsd", L"\\\\.\\pipe\\rsd"},
  };
  for (const auto& c : cases) EXPECT_EQ(LongPathForm(c.path), c.form) << c.path;
  // A drive-relative path is taken from that drive's current folder.
  EXPECT_EQ(LongPathForm(Narrow(drive) + "d.PCM"), L"\\\\?\\" + here + L"d.PCM");
}

// The deep path has 3 + 300 + 6 = 309 characters and the share path 315, both beyond the 260
// limit, so they take the prefix that the short one does without.
TEST(LongPath, OnlyALongPathIsHandedOverInItsLongForm) {
  EXPECT_EQ(ExtendedPath("C:\\music\\a.PCM"), L"C:\\music\\a.PCM");  // as given
  const std::string deep = "C:\\" + std::string(300, 'x') + "\\a.PCM";
  EXPECT_EQ(ExtendedPath(deep), L"\\\\?\\" + Widen(deep));
  const std::string unc = "\\\\server\\share\\" + std::string(300, 'y');
  EXPECT_EQ(ExtendedPath(unc), L"\\\\?\\UNC\\server\\share\\" + Widen(std::string(300, 'y')));
}

}  // namespace
