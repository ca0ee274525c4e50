/*
 * Cuts the program's name off a command line in one scan from the left, then reads the rest either
 * as one path or as a list of arguments. CommandTail runs first, and both readers take its result.
 * Nothing is shared between calls, and each result owns its text.
 */
#include "command_tail.h"

namespace {

bool IsBlankOrControl(wchar_t c) { return c <= L' '; }

}  // namespace

std::wstring CommandTail(std::wstring_view commandLine) {
  std::size_t at = 0;
  if (!commandLine.empty() && commandLine[0] == L'"') {
    const std::size_t closing = commandLine.find(L'"', 1);
    // With no closing quote the whole line is the name, and the tail is empty.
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
  // The size test keeps a lone quote from matching as both ends; a tail of "a" "b" fails the find
  // and stays whole.
  if (trimmed.size() >= 2 && trimmed.front() == L'"' && trimmed.back() == L'"' &&
      trimmed.find(L'"', 1) == trimmed.size() - 1) {
    return std::wstring(trimmed.substr(1, trimmed.size() - 2));
  }
  return std::wstring(tail);
}

std::vector<std::wstring> SplitCommandTail(std::wstring_view tail) {
  std::vector<std::wstring> arguments;
  std::size_t at = 0;
  const auto blank = [&](std::size_t i) { return tail[i] == L' ' || tail[i] == L'\t'; };
  while (at < tail.size() && blank(at)) ++at;
  if (at == tail.size()) return arguments;
  std::wstring argument;
  int quotes = 0;  // quotes seen in the current run: odd while quoting
  std::size_t backslashes = 0;
  while (at < tail.size()) {
    const wchar_t c = tail[at];
    if (blank(at) && quotes == 0) {
      arguments.push_back(std::move(argument));
      argument.clear();
      while (at < tail.size() && blank(at)) ++at;
      if (at == tail.size()) return arguments;
      backslashes = 0;
      continue;
    }
    if (c == L'\\') {
      argument += c;
      ++backslashes;
      ++at;
      continue;
    }
    if (c == L'"') {
      // The backslashes are in the argument already, so half are taken off: of three, one goes,
      // and the last of the two left becomes the quote.
      argument.resize(argument.size() - backslashes / 2);
      if (backslashes % 2 == 1) {
        argument.back() = L'"';  // the last backslash stood for the quote
      } else {
        ++quotes;
      }
      ++at;
      backslashes = 0;
      // Further quotes in a row: every third is a literal quote.
      while (at < tail.size() && tail[at] == L'"') {
        if (++quotes == 3) {
          argument += L'"';
          quotes = 0;
        }
        ++at;
      }
      // Two quotes have opened and closed quoting, so blanks separate arguments again.
      if (quotes == 2) quotes = 0;
      continue;
    }
    argument += c;
    backslashes = 0;
    ++at;
  }
  // Reached even when the argument is empty, so a tail of "" gives one empty argument.
  arguments.push_back(std::move(argument));
  return arguments;
}
