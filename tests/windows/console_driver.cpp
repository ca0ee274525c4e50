// console_driver [--streams OUT ERR] FOLDER COUNT COMMAND...: starts a console
// program in a console of its own, waits until FOLDER holds COUNT .wav files,
// then sends it Ctrl-C as a console would (GenerateConsoleCtrlEvent), and prints
// "exit STATUS" when it has ended; "timeout" when nothing came to pass. With
// --streams its standard output and error go to the files OUT and ERR.
#include <windows.h>

#include <string>
#include <vector>

#include "wide_text.h"

namespace {

// Standard output as it was at the start: joining a console gives it another.
HANDLE output = nullptr;

void Print(const std::wstring& line) {
  const std::string bytes = Narrow(line) + "\n";
  DWORD written = 0;
  WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::size_t Outputs(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*.wav").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  do {
    ++count;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

}  // namespace

// A file the program's stream is written into, which it inherits.
HANDLE StreamFile(const wchar_t* path) {
  SECURITY_ATTRIBUTES inherited;
  ZeroMemory(&inherited, sizeof inherited);
  inherited.nLength = sizeof inherited;
  inherited.bInheritHandle = TRUE;
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

int wmain(int argc, wchar_t** argv) {
  output = GetStdHandle(STD_OUTPUT_HANDLE);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  const bool streams = argc > 3 && std::wstring(argv[1]) == L"--streams";
  if (streams) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = StreamFile(argv[2]);
    startup.hStdError = StreamFile(argv[3]);
    argv += 3;
    argc -= 3;
  }
  if (argc < 4) return 2;
  const std::wstring folder = argv[1];
  const std::size_t count = std::wcstoul(argv[2], nullptr, 10);
  std::wstring line;
  for (int i = 3; i < argc; ++i) line += (i > 3 ? L" " : L"") + std::wstring(argv[i]);
  PROCESS_INFORMATION process;
  std::vector<wchar_t> command(line.begin(), line.end());
  command.push_back(L'\0');
  // A console of its own, which this driver then joins: Ctrl-C goes to every
  // process attached to a console, as when a person presses it.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, streams ? TRUE : FALSE,
                      CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process)) {
    Print(L"error\tcannot start");
    return 2;
  }
  const DWORD start = GetTickCount();
  while (Outputs(folder) < count && WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
    if (GetTickCount() - start > 60000) {
      TerminateProcess(process.hProcess, 99);
      Print(L"timeout");
      return 1;
    }
  }
  FreeConsole();
  if (!AttachConsole(process.dwProcessId)) Print(L"error\tcannot attach");
  SetConsoleCtrlHandler(nullptr, TRUE);  // the driver itself goes on
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) Print(L"error\tcannot send");
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 99);
    Print(L"timeout");
    return 1;
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  Print(L"exit\t" + std::to_wstring(status));
  return 0;
}
