// ui_driver SCRIPT: drives a Windows program as a person would. It starts the
// program with an exact command line in a chosen folder, waits for each of its
// windows, reads what the window says, answers it, and prints one line per
// window and a last line with the exit status, tab-separated, in UTF-8:
//
//   message <caption> <text>                   (line breaks shown as \n)
//   dialog  <title> <file name box> <selected file type>
//   progress <title> <first text> <second text> <third text> <bar position 0-1000> <button>
//   summary <title> <text>                     (the batch's summary with its list)
//   other   <class> <title>                   (a window the driver does not know)
//   exit    <status>          or   timeout
//
// SCRIPT is a UTF-8 file: "dir PATH", "exe PATH" and "cmdline TEXT" lines,
// then one answer per window in order: ok, yes, no, cancel, "save NAME";
// "sysmenu" opens a progress window's system menu and leaves it open; "drag"
// presses the mouse on it and moves it by its title bar, holding the button
// until the next window has been answered, and prints "dragged" once it moved. A progress window is
// answered only by cancel, sysmenu or drag, and only once it names a file: before that it is still
// finding the sources;
// "shot FILE.bmp" before an answer saves a picture of that window first;
// "scroll" before the answer to a summary scrolls its text to the end and back,
// and prints "scrolled <first line> <moved|still> <back|elsewhere>" (of the bar);
// "kill" ends the program as soon as a temporary output in the folder has grown
// past 1 MiB, and prints "killed". A "timing" line makes it print, before the exit
// line, "program <ms>": the program's time from its start to its end, less how
// long the windows it answered stood before their answers, which is a person's.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "wide_text.h"

namespace {

constexpr int kFileNameCombo = 0x47c;
constexpr int kFileNameEdit = 0x480;
constexpr int kFileTypeCombo = 0x470;
constexpr int kMessageText = 0xFFFF;
constexpr int kSummaryText = 201;  // the program's summary dialog: its text
constexpr DWORD kRunLimitMs = 90000;

void Print(const std::wstring& line) {
  std::wstring shown;
  for (wchar_t c : line) {
    if (c == L'\n') {
      shown += L"\\n";
    } else if (c != L'\r') {
      shown += c;
    }
  }
  const std::string bytes = Narrow(shown) + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
            &written, nullptr);
}

std::wstring TextOf(HWND window) {
  if (window == nullptr) return L"";
  DWORD_PTR length = 0;
  SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 3000, &length);
  std::vector<wchar_t> buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                      SMTO_ABORTIFHUNG, 3000, &copied);
  return std::wstring(buffer.data());
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

struct Search {
  DWORD processId;
  std::vector<HWND> windows;
};

BOOL CALLBACK Collect(HWND window, LPARAM context) {
  Search* search = reinterpret_cast<Search*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId && IsWindowVisible(window) && IsWindowEnabled(window)) {
    search->windows.push_back(window);
  }
  return TRUE;
}

// The explorer-style dialog's file name box: a combo box, or an edit in older layouts.
HWND NameBox(HWND dialog) {
  HWND name = GetDlgItem(dialog, kFileNameCombo);
  return name != nullptr ? name : GetDlgItem(dialog, kFileNameEdit);
}

bool IsMessageBox(HWND window) {
  return ClassOf(window) == L"#32770" && GetDlgItem(window, kMessageText) != nullptr;
}

// The program's window that waits for an answer: visible, not disabled by a modal
// child, and titled (a dialog on its way out has lost its title). A message box
// comes first: it is what the program is waiting on.
HWND WaitingWindow(DWORD processId) {
  Search search{processId, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
  HWND waiting = nullptr;
  for (HWND window : search.windows) {
    if (TextOf(window).empty() && !IsMessageBox(window)) continue;
    if (IsMessageBox(window)) return window;
    if (waiting == nullptr) waiting = window;
  }
  return waiting;
}

void PutLe(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Copies the window's screen area into a 24-bit BMP file.
void SavePicture(HWND window, const std::wstring& path) {
  RECT area;
  GetWindowRect(window, &area);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY);
  SelectObject(memory, previous);
  BITMAPINFO info;
  ZeroMemory(&info, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  const std::uint32_t stride = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  std::vector<unsigned char> pixels(stride * static_cast<std::uint32_t>(height));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);

  std::vector<unsigned char> file = {'B', 'M'};
  PutLe(file, 54 + static_cast<std::uint32_t>(pixels.size()), 4);
  PutLe(file, 0, 4);
  PutLe(file, 54, 4);
  PutLe(file, 40, 4);
  PutLe(file, static_cast<std::uint32_t>(width), 4);
  PutLe(file, static_cast<std::uint32_t>(height), 4);
  PutLe(file, 1, 2);
  PutLe(file, 24, 2);
  PutLe(file, 0, 4);
  PutLe(file, static_cast<std::uint32_t>(pixels.size()), 4);
  PutLe(file, 2835, 4);
  PutLe(file, 2835, 4);
  PutLe(file, 0, 4);
  PutLe(file, 0, 4);
  file.insert(file.end(), pixels.begin(), pixels.end());
  HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(out, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
  CloseHandle(out);
}

// Whether a temporary output in `dir` has grown past 1 MiB.
bool TemporaryOutputHasGrown(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\.rsd_conv-*.partial").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool grown = false;
  do {
    grown = grown || found.nFileSizeHigh > 0 || found.nFileSizeLow > (1u << 20);
  } while (!grown && FindNextFileW(search, &found));
  FindClose(search);
  return grown;
}

// The mouse's left button, pressed or let go where the cursor is.
void MouseButton(bool down) {
  INPUT input;
  ZeroMemory(&input, sizeof input);
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  SendInput(1, &input, sizeof input);
}

// Presses the mouse and starts a move of the window by its title bar, as a press
// on the title bar does, then moves the mouse a little: a drag, held.
void StartDrag(HWND window) {
  RECT area;
  GetWindowRect(window, &area);
  POINT at = {4, 4};  // the window's own, left of its texts
  ClientToScreen(window, &at);
  const int x = at.x;
  const int y = at.y;
  SetCursorPos(x, y);
  MouseButton(true);
  PostMessageW(window, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, MAKELPARAM(x, y));
  for (int step = 1; step <= 5; ++step) {
    Sleep(20);
    INPUT input;
    ZeroMemory(&input, sizeof input);
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = MOUSEEVENTF_MOVE;
    input.mi.dx = 4;
    input.mi.dy = 2;
    SendInput(1, &input, sizeof input);
  }
  // It follows the mouse once the system's move loop has it.
  for (int waited = 0; waited < 3000; waited += 20) {
    RECT now;
    GetWindowRect(window, &now);
    if (now.left != area.left || now.top != area.top) {
      Print(L"dragged");
      return;
    }
    Sleep(20);
  }
  Print(L"not dragged");
}

void Press(HWND window, int button) {
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
}

std::deque<std::wstring> ReadScript(const wchar_t* path, std::wstring& dir, std::wstring& exe,
                                    std::wstring& commandLine, bool& timing) {
  HANDLE file =
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  std::deque<std::wstring> answers;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    const std::wstring line = Widen(bytes.substr(at, end - at));
    at = end + 1;
    if (line.rfind(L"dir ", 0) == 0) {
      dir = line.substr(4);
    } else if (line.rfind(L"exe ", 0) == 0) {
      exe = line.substr(4);
    } else if (line.rfind(L"cmdline ", 0) == 0) {
      commandLine = line.substr(8);
    } else if (line == L"timing") {
      timing = true;
    } else if (!line.empty()) {
      answers.push_back(line);
    }
  }
  return answers;
}

// Answers one window; false when the script has no answer that fits it.
// The pixels of the summary text's vertical scroll bar, as the screen shows them:
// the strip between its client area and its right edge.
std::vector<COLORREF> ScrollBarPixels(HWND text) {
  RECT outer;
  RECT client;
  GetWindowRect(text, &outer);
  GetClientRect(text, &client);
  POINT corner = {client.right, client.top};
  ClientToScreen(text, &corner);
  std::vector<COLORREF> pixels;
  HDC screen = GetDC(nullptr);
  for (int y = corner.y; y < corner.y + client.bottom; ++y) {
    for (int x = corner.x; x < outer.right - 2; ++x) pixels.push_back(GetPixel(screen, x, y));
  }
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Waits until the scroll bar's picture differs from `before`, up to two seconds.
std::vector<COLORREF> ScrollBarOnceRedrawn(HWND text, const std::vector<COLORREF>& before) {
  std::vector<COLORREF> now = ScrollBarPixels(text);
  for (DWORD start = GetTickCount(); now == before && GetTickCount() - start < 2000; Sleep(50)) {
    now = ScrollBarPixels(text);
  }
  return now;
}

// "scroll": the summary's text scrolled to its end and back to its top, as its
// scroll bar does it; prints "scrolled <first line shown at the end> <whether the
// bar's picture changed> <whether it was as before once back at the top>".
void ScrollSummary(HWND window) {
  HWND text = GetDlgItem(window, kSummaryText);
  const std::vector<COLORREF> top = ScrollBarPixels(text);
  DWORD_PTR line = 0;
  SendMessageTimeoutW(text, WM_VSCROLL, SB_BOTTOM, 0, SMTO_ABORTIFHUNG, 3000, &line);
  SendMessageTimeoutW(text, EM_GETFIRSTVISIBLELINE, 0, 0, SMTO_ABORTIFHUNG, 3000, &line);
  const std::vector<COLORREF> end = ScrollBarOnceRedrawn(text, top);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(text, WM_VSCROLL, SB_TOP, 0, SMTO_ABORTIFHUNG, 3000, &ignored);
  const std::vector<COLORREF> back = ScrollBarOnceRedrawn(text, end);
  Print(L"scrolled\t" + std::to_wstring(line) + L"\t" + (end != top ? L"moved" : L"still") + L"\t" +
        (back == top ? L"back" : L"elsewhere"));
}

bool Answer(HWND window, std::deque<std::wstring>& answers) {
  while (!answers.empty() &&
         (answers.front().rfind(L"shot ", 0) == 0 || answers.front() == L"scroll")) {
    if (answers.front() == L"scroll") {
      ScrollSummary(window);
    } else {
      SavePicture(window, answers.front().substr(5));
    }
    answers.pop_front();
  }
  const std::wstring answer = answers.empty() ? L"" : answers.front();
  if (!answers.empty()) answers.pop_front();
  const bool isDialog = GetDlgItem(window, kFileTypeCombo) != nullptr;
  if (isDialog && answer.rfind(L"save ", 0) == 0) {
    HWND name = NameBox(window);
    const std::wstring typed = answer.substr(5);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()),
                        SMTO_ABORTIFHUNG, 3000, &ignored);
    Press(window, IDOK);
    return true;
  }
  if (answer == L"sysmenu") {
    PostMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, VK_SPACE);
    return true;
  }
  if (answer == L"drag") {
    StartDrag(window);
    return true;
  }
  const int button = answer == L"ok"       ? IDOK
                     : answer == L"yes"    ? IDYES
                     : answer == L"no"     ? IDNO
                     : answer == L"cancel" ? IDCANCEL
                                           : 0;
  Press(window, button == 0 ? IDCANCEL : button);
  return button != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  std::wstring dir, exe, commandLine;
  bool timing = false;
  std::deque<std::wstring> answers = ReadScript(argv[1], dir, exe, commandLine, timing);

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  ZeroMemory(&process, sizeof process);
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &startup, &process)) {
    Print(L"error\tcannot start\t" + exe);
    return 2;
  }

  const DWORD start = GetTickCount();
  bool dragging = false;  // the mouse's button is held on a window
  HWND candidate = nullptr;
  DWORD candidateSince = 0;
  DWORD answering = 0;  // from each answered window's first sight to its answer
  while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    if (GetTickCount() - start > kRunLimitMs) {
      if (dragging) MouseButton(false);
      TerminateProcess(process.hProcess, 99);
      Print(L"timeout");
      return 1;
    }
    if (!answers.empty() && answers.front() == L"kill") {
      if (TemporaryOutputHasGrown(dir)) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 10000);
        answers.pop_front();
        Print(L"killed");
      }
      continue;
    }
    HWND window = WaitingWindow(process.dwProcessId);
    if (window != candidate) {
      candidate = window;
      candidateSince = GetTickCount();
      continue;
    }
    // Let a new window finish painting and filling its controls before it is read; a
    // progress window has its texts before it shows, and may not stay long.
    const bool progress = window != nullptr &&
                          FindWindowExW(window, nullptr, L"msctls_progress32", nullptr) != nullptr;
    if (window == nullptr || (!progress && GetTickCount() - candidateSince < 400)) continue;

    const std::wstring kind = ClassOf(window);
    HWND fileTypes = GetDlgItem(window, kFileTypeCombo);
    // On a loaded machine the dialog may show before it has filled its file types
    // (a folder picker, which has none, hides the list).
    if (fileTypes != nullptr && IsWindowVisible(fileTypes) && TextOf(fileTypes).empty() &&
        GetTickCount() - candidateSince < 10000) {
      continue;
    }
    HWND bar = FindWindowExW(window, nullptr, L"msctls_progress32", nullptr);
    if (bar != nullptr) {
      std::size_t next = 0;
      while (next < answers.size() && answers[next].rfind(L"shot ", 0) == 0) ++next;
      const bool wanted =
          next < answers.size() &&
          (answers[next] == L"cancel" || answers[next] == L"sysmenu" || answers[next] == L"drag");
      // Not read when it is not its turn: each read is a question to the program's
      // window, which the conversion would wait behind under Wine.
      if (!wanted) {
        candidate = nullptr;
        continue;
      }
      // Its texts, read from the controls in the order they stand in.
      std::wstring texts;
      std::vector<std::wstring> statics;
      for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
           child = GetWindow(child, GW_HWNDNEXT)) {
        if (ClassOf(child) == L"Static") {
          texts += L"\t" + TextOf(child);
          statics.push_back(TextOf(child));
        }
      }
      if (statics.size() < 2 || statics[1].empty()) {
        candidate = nullptr;  // not this window's turn: look again
        continue;
      }
      DWORD_PTR position = 0;
      SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 3000, &position);
      Print(L"progress\t" + TextOf(window) + texts + L"\t" + std::to_wstring(position) + L"\t" +
            TextOf(GetDlgItem(window, IDCANCEL)));
    } else if (fileTypes != nullptr) {
      Print(L"dialog\t" + TextOf(window) + L"\t" + TextOf(NameBox(window)) + L"\t" +
            TextOf(fileTypes));
    } else if (IsMessageBox(window)) {
      Print(L"message\t" + TextOf(window) + L"\t" + TextOf(GetDlgItem(window, kMessageText)));
    } else if (GetDlgItem(window, kSummaryText) != nullptr) {
      Print(L"summary\t" + TextOf(window) + L"\t" + TextOf(GetDlgItem(window, kSummaryText)));
    } else {
      Print(L"other\t" + kind + L"\t" + TextOf(window));
    }
    std::size_t next = 0;
    while (next < answers.size() && answers[next].rfind(L"shot ", 0) == 0) ++next;
    const bool drag = next < answers.size() && answers[next] == L"drag";
    if (!Answer(window, answers)) Print(L"unanswered");
    answering += GetTickCount() - candidateSince;
    // A held drag lets go once the next window is answered.
    if (dragging && !drag) MouseButton(false);
    dragging = drag;
    // Wait until the answer took: the window goes, or a modal child disables it.
    const DWORD answered = GetTickCount();
    while (IsWindow(window) && IsWindowVisible(window) && IsWindowEnabled(window) &&
           GetTickCount() - answered < 10000 &&
           WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    }
    candidate = nullptr;
  }
  if (dragging) MouseButton(false);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  if (timing) Print(L"program\t" + std::to_wstring(GetTickCount() - start - answering));
  Print(L"exit\t" + std::to_wstring(status));
  return 0;
}
