// Windows form of the terminal front end's system calls: a console takes and
// gives UTF-16, so that Japanese shows whatever its code page; anything else,
// a file or a pipe, takes UTF-8.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "command_tail.h"
#include "run.h"
#include "system.h"
#include "wide_text.h"

namespace {

constexpr DWORD kControlCExit = 0xC000013A;  // STATUS_CONTROL_C_EXIT, what Ctrl-C gives
constexpr UINT kBrokenPipeExit = 141;

// Whether `name` fits `pattern`, whose * stands for any run of characters and ?
// for one, letters matched as the file system matches them, whatever their case.
bool Matches(std::wstring_view pattern, std::wstring_view name) {
  const auto same = [](wchar_t a, wchar_t b) {
    return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
  };
  std::size_t p = 0, n = 0, star = std::wstring_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

HANDLE Handle(Stream stream) {
  return GetStdHandle(stream == Stream::Input    ? STD_INPUT_HANDLE
                      : stream == Stream::Output ? STD_OUTPUT_HANDLE
                                                 : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::function<void(long long)> beforeEnd;
std::atomic<bool> interrupted{false};  // the handler is ending the process

BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      interrupted.store(true);
      // The outputs being named are told first, and none is named after, so the
      // summary counts every one on the disk. The temporary outputs are marked
      // for deletion: they go with the process, once none is between its making
      // and its mark, or its mark and its name.
      StopNamingOutputs();
      RemoveTemporariesOnTheWayOut();
      if (beforeEnd) beforeEnd(kControlCExit);
      ExitProcess(kControlCExit);
    default:
      return FALSE;
  }
}

}  // namespace

bool IsTerminal(Stream stream) { return IsConsole(Handle(stream)); }

bool WriteText(Stream stream, std::string_view text) {
  const HANDLE handle = Handle(stream);
  if (IsConsole(handle)) {
    std::wstring wide = Widen(text);
    std::wstring_view left = wide;
    while (!left.empty()) {
      DWORD put = 0;
      if (!WriteConsoleW(handle, left.data(), static_cast<DWORD>(left.size()), &put, nullptr) ||
          put == 0) {
        return false;
      }
      left.remove_prefix(put);
    }
    return true;
  }
  while (!text.empty()) {
    DWORD put = 0;
    if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &put, nullptr)) {
      if (IsBrokenPipe(static_cast<SystemError>(GetLastError()))) EndByBrokenPipe();
      return false;
    }
    if (put == 0) return false;
    text.remove_prefix(put);
  }
  return true;
}

std::size_t ReadInput(char* buffer, std::size_t size) {
  static std::string pending;  // UTF-8 read from the console and not yet asked for
  const HANDLE handle = Handle(Stream::Input);
  if (pending.empty() && IsConsole(handle)) {
    wchar_t wide[1024];
    DWORD got = 0;
    if (!ReadConsoleW(handle, wide, 1024, &got, nullptr) || got == 0) return 0;
    // The console's end of input, Ctrl-Z at the start of a line.
    if (got >= 1 && wide[0] == 0x1A) return 0;
    pending = Narrow(std::wstring_view(wide, got));
  }
  if (!pending.empty()) {
    const std::size_t given = std::min(size, pending.size());
    pending.copy(buffer, given);
    pending.erase(0, given);
    return given;
  }
  DWORD got = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(size), &got, nullptr)) return 0;
  return got;
}

unsigned TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(Handle(Stream::Error), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<unsigned>(width);
  }
  return 80;
}

bool ErasesWithEscape() {
  // Asked once: a console that takes escape sequences says so when it is told to.
  static const bool takes = [] {
    const HANDLE handle = Handle(Stream::Error);
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) &&
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }();
  return takes;
}

void StartSignalCleanup(std::function<void(long long)> hook) {
  beforeEnd = std::move(hook);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

// The handler runs on a thread of the system's own.
void EnsureSignalCleanup() {}

void AwaitInterrupt() {
  while (interrupted.load()) Sleep(INFINITE);  // until the handler ends the process
}

void EndByBrokenPipe() { ExitProcess(kBrokenPipeExit); }

bool IsBrokenPipe(SystemError error) {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

const bool kBackslashSeparates = true;

std::vector<std::string> Arguments(int, char**) {
  // The command line as the system splits it, in UTF-16, whatever the code page;
  // split here by CommandLineToArgvW's rules rather than by that call, whose
  // library brings the window system's into a console program.
  const std::wstring_view line = GetCommandLineW();
  const std::wstring tail = CommandTail(line);
  std::wstring program(line.substr(0, line.size() - tail.size()));
  while (!program.empty() && program.back() <= L' ') program.pop_back();
  if (program.size() >= 2 && program.front() == L'"' && program.back() == L'"') {
    program = program.substr(1, program.size() - 2);
  }
  std::vector<std::string> arguments{Narrow(program)};
  bool options = true;
  for (const std::wstring& wide : SplitCommandTail(tail)) {
    std::string word = Narrow(wide);
    if (word == "--") options = false;
    // Every Windows console program takes /? for its help.
    if (options && word == "/?") word = "--help";
    arguments.push_back(std::move(word));
  }
  return arguments;
}

std::vector<std::string> ExpandPatterns(const std::vector<std::string>& sources) {
  std::vector<std::string> expanded;
  for (const std::string& source : sources) {
    const std::size_t cut = source.find_last_of("\\/:");
    const std::size_t from = cut == std::string::npos ? 0 : cut + 1;
    const std::string_view last = std::string_view(source).substr(from);
    if (last.find_first_of("*?") == std::string_view::npos) {
      expanded.push_back(source);
      continue;
    }
    std::vector<std::string> matched;
    WIN32_FIND_DATAW found;
    const HANDLE search =
        FindFirstFileExW(ExtendedPath(source).c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search != INVALID_HANDLE_VALUE) {
      const std::wstring pattern = Widen(last);
      do {
        const std::wstring name = found.cFileName;
        // The system matches the short 8.3 names too: "*.pcm" would take "a.pcmx".
        if (name != L"." && name != L".." && Matches(pattern, name)) {
          matched.push_back(source.substr(0, from) + Narrow(name));
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    // Nothing matched: the pattern itself, which then fails naming it.
    if (matched.empty()) matched.push_back(source);
    std::sort(matched.begin(), matched.end());  // as the batch orders a folder's files
    expanded.insert(expanded.end(), matched.begin(), matched.end());
  }
  return expanded;
}

Edition SystemEdition() {
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? Edition::Japanese
                                                                    : Edition::English;
}
