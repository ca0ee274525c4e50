#include <windows.h>

#include <vector>

#include "wide_text.h"

namespace {

// Below this many characters every call takes a path as it is; CreateDirectoryW
// takes 12 fewer than MAX_PATH, room for a short name.
constexpr std::size_t kShortPath = MAX_PATH - 12;

bool StartsWith(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::wstring LongPathForm(std::string_view path) {
  const std::wstring wide = Widen(path);
  if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  // The system's own reading of the path: the current folder or drive, "." and
  // "..", "/" for "\" and a trailing separator all settled, at any length.
  std::vector<wchar_t> full(MAX_PATH);
  DWORD length = 0;
  for (;;) {
    length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return wide;
    if (length < full.size()) break;
    full.resize(length + 1);
  }
  const std::wstring absolute(full.data(), length);
  if (StartsWith(absolute, L"\\\\?\\") || StartsWith(absolute, L"\\\\.\\")) return absolute;
  if (StartsWith(absolute, L"\\\\")) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

std::wstring ExtendedPath(std::string_view path) {
  std::wstring extended = LongPathForm(path);
  // Short enough for every call: as given, which is how the system has always read it.
  if (StartsWith(extended, L"\\\\?\\") && extended.size() - 4 < kShortPath) return Widen(path);
  return extended;
}
