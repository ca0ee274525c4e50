// RSD_CONV.exe: a Windows GUI program without a window of its own. The file
// dropped onto it, or named on its command line, is converted; the save dialog
// asks where the result goes; every outcome is one message box. Many files, or
// a folder, dropped at once are converted into one chosen folder.
#include <windows.h>
// after windows.h, which it needs
#include <commdlg.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "command_tail.h"
#include "converter.h"
#include "dropped_batch.h"
#include "file_system.h"
#include "messages.h"
#include "wide_text.h"

namespace {

// The pre-2000 record: everything up to lpTemplateName, 76 bytes in a 32-bit program.
constexpr DWORD kDialogRecordSize = offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR);
static_assert(sizeof(void*) != 4 || kDialogRecordSize == 76, "OPENFILENAME_SIZE_VERSION_400");

wchar_t initialDirectory[MAX_PATH];
wchar_t outputPath[MAX_PATH];
std::wstring dialogFilter;
std::wstring dialogTitle;
OPENFILENAMEW dialog;

// Four texts, each ended by a zero, and one more zero after them.
std::wstring FilterOf(const MessageCatalogue& texts) {
  std::wstring filter;
  for (std::string_view part : {texts.filterWaveLabel, texts.filterWavePattern,
                                texts.filterAllLabel, texts.filterAllPattern}) {
    filter += Widen(part);
    filter += L'\0';
  }
  filter += L'\0';
  return filter;
}

void PrepareDialog() {
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, initialDirectory);
  // An unreadable or overlong current folder: the dialog then picks its own.
  if (length == 0 || length >= MAX_PATH) initialDirectory[0] = L'\0';
  outputPath[0] = L'\0';
  dialogFilter = FilterOf(Messages());
  dialogTitle = Widen(Messages().dialogTitle);

  ZeroMemory(&dialog, sizeof dialog);
  dialog.lStructSize = kDialogRecordSize;
  dialog.hwndOwner = nullptr;
  dialog.hInstance = GetModuleHandleW(nullptr);
  dialog.lpstrFilter = dialogFilter.c_str();
  dialog.nFilterIndex = 0;
  dialog.lpstrFile = outputPath;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrInitialDir = initialDirectory[0] != L'\0' ? initialDirectory : nullptr;
  dialog.lpstrTitle = dialogTitle.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  dialog.lpstrDefExt = nullptr;
}

// Several files, or a folder, dropped at once: the items of the tail when it is
// no file's name but a folder's, or when it splits into items that all exist.
std::vector<std::string> DroppedSources(const std::wstring& tail, const std::string& path) {
  if (path.empty() || InspectPath(path).kind == PathKind::Regular) return {};
  if (InspectPath(path).kind == PathKind::Folder) return {path};
  std::vector<std::string> items;
  for (const std::wstring& item : SplitCommandTail(tail)) items.push_back(Narrow(item));
  const bool allExist = std::all_of(items.begin(), items.end(), [](const std::string& item) {
    const PathKind kind = InspectPath(item).kind;
    return kind == PathKind::Regular || kind == PathKind::Folder;
  });
  return items.size() >= 2 && allExist ? items : std::vector<std::string>();
}

}  // namespace

void ShowMessage(const std::string& text, const std::string& caption) {
  MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(), MB_OK);
}

std::optional<std::string> AskOutputPath() {
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return Narrow(outputPath);
}

bool ConfirmOverwrite(const std::string& path) {
  const std::wstring text = Widen(WithPath(Messages().confirmOverwrite.text, path));
  return MessageBoxW(nullptr, text.c_str(), Widen(Messages().confirmOverwrite.caption).c_str(),
                     MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  PrepareDialog();
  const std::wstring tail = CommandTail(GetCommandLineW());
  const std::string path = Narrow(SourcePathFromTail(tail));
  const std::vector<std::string> dropped = DroppedSources(tail, path);
  return dropped.empty() ? RunConverter(path) : RunDroppedBatch(dropped);
}
