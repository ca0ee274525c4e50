// UTF-8 and UTF-16 at the Windows boundary, and the form of a path the Windows
// file calls take at any length.
//
//   MessageBoxW(nullptr, Widen(text).c_str(), ...);
//   CreateFileW(ExtendedPath(path).c_str(), ...);   // every path handed to a file call
#pragma once

#include <string>
#include <string_view>

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// `path` absolute, with the "\\?\" prefix ("\\?\UNC\" for \\server\share) that
// lifts the 260-character limit; unchanged when it has a prefix already or names
// a device ("\\.\"). Messages never show this form.
std::wstring LongPathForm(std::string_view path);
// `path` as a Windows file call takes it: LongPathForm when it is long, else as given.
std::wstring ExtendedPath(std::string_view path);
