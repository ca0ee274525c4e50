/*
 * Cuts the program's name off a raw command line and reads the rest as one path, so an unquoted
 * path with spaces stays whole.
 */
#include "command_tail.h"

namespace {

bool IsBlankOrControl(wchar_t c) { return c <= L' '; }

}  // namespace

std::wstring CommandTail(std::wstring_view commandLine) {
  std::size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == L'"') {
    const std::size_t closing = commandLine.find(L'"', 1);
    // With no closing quote the whole line counts as the name, leaving an empty tail.
    at = closing == std::wstring_view::npos ? commandLine.size() : closing + 1;
  } else {
    while (at < commandLine.size() && !IsBlankOrControl(commandLine[at])) ++at;
  }
  while (at < commandLine.size() && IsBlankOrControl(commandLine[at])) ++at;
  return std::wstring(commandLine.substr(at));
}

std::wstring SourcePathFromTail(std::wstring_view tail) {
  std::wstring_view trimmed = tail;
  while (!trimmed.empty() && (trimmed.back() == L' ' || trimmed.back() == L'\t')) {
    trimmed.remove_suffix(1);
  }
  // The quotes go only if the second one ends the text: "a" "b" keeps all four.
  if (trimmed.size() >= 2 && trimmed.front() == L'"' && trimmed.back() == L'"' &&
      trimmed.find(L'"', 1) == trimmed.size() - 1) {
    return std::wstring(trimmed.substr(1, trimmed.size() - 2));
  }
  return std::wstring(tail);
}
