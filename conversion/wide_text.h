// UTF-8 and UTF-16 at the Windows boundary: the converter's texts and paths are
// UTF-8; the wide Windows calls take UTF-16.
//
//   MessageBoxW(nullptr, Widen(text).c_str(), ...);
#pragma once

#include <string>
#include <string_view>

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
