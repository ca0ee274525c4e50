// The Windows names and reasons: "\" (or "/") between a folder and a name, names
// that ignore letter case, and GetLastError()'s codes in the system's own words.
#include <windows.h>

#include "paths.h"
#include "system_error.h"
#include "wide_text.h"

const char kPathSeparator = '\\';

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Names that differ only in letter case get the same key: "Song.wav" and "SONG.WAV" both give
// "SONG.WAV".
std::string NameKey(std::string_view name) {
  // The invariant upper case of KERNEL32, not USER32's CharUpperBuffW: the console
  // program links nothing of the window system.
  const std::wstring wide = Widen(name);
  if (wide.empty()) return std::string();
  std::wstring upper(wide.size(), L'\0');
  const int length =
      LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                   upper.data(), static_cast<int>(upper.size()));
  // A failed mapping has length 0; the key is then the name in its own case, so that a failure
  // does not give different names the same empty key.
  upper.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return length > 0 ? Narrow(upper) : Narrow(wide);
}

bool IsPattern(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

std::string DescribeSystemError(SystemError error) {
  wchar_t* text = nullptr;
  // The system allocates the text and stores its address in `text`, hence the cast; inserts such
  // as %1 stay as they are, since no arguments are passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring description = length > 0 ? std::wstring(text, length) : std::wstring();
  // Still null when no message was found, which LocalFree accepts.
  LocalFree(text);
  while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                  description.back() == L' ')) {
    description.pop_back();
  }
  // Shown unsigned: a code of -1 without a text would read "error 4294967295".
  if (description.empty()) return "error " + std::to_string(static_cast<DWORD>(error));
  return Narrow(description);
}

// Windows has two codes for a full disk; kErrorNoSpace is the first of them, so the core's own
// reason passes too.
bool IsDiskFullError(SystemError error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

const SystemError kErrorNotFound = ERROR_FILE_NOT_FOUND;
const SystemError kErrorExists = ERROR_FILE_EXISTS;
// The same number as kErrorNotFolder: on Windows no test of the code tells the two reasons apart.
const SystemError kErrorIsFolder = ERROR_DIRECTORY;
const SystemError kErrorNotFolder = ERROR_DIRECTORY;
const SystemError kErrorIsLink = ERROR_CANT_ACCESS_FILE;
const SystemError kErrorAccess = ERROR_ACCESS_DENIED;
const SystemError kErrorNoSpace = ERROR_DISK_FULL;
const SystemError kErrorIo = ERROR_IO_DEVICE;
const SystemError kErrorOutOfMemory = ERROR_NOT_ENOUGH_MEMORY;
const SystemError kErrorNameTooLong = ERROR_FILENAME_EXCED_RANGE;
const SystemError kErrorNotSupported = ERROR_NOT_SUPPORTED;
