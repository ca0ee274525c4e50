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
#include "dropped_batch.h"
#include "format.h"
#include "frontend.h"
#include "messages.h"
#include "run.h"
#include "wide_text.h"
#include "windows_texts.h"

namespace {

// The pre-2000 record: everything up to lpTemplateName, 76 bytes in a 32-bit program.
constexpr DWORD kDialogRecordSize = offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR);
static_assert(sizeof(void*) != 4 || kDialogRecordSize == 76, "OPENFILENAME_SIZE_VERSION_400");

std::wstring Text(WindowsText text) { return Widen(TextOf(text).japanese); }

// The longest path a Windows call takes, in UTF-16 units: the save dialog's buffer.
constexpr DWORD kLongestPath = 32768;

// The folder that was current at the start, at any length; empty when unknown.
std::wstring CurrentFolder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
  folder.resize(length < folder.size() ? length : 0);
  return folder;
}

// The single run's messages and questions: the message box and the save dialog.
class Dialogs final : public FrontEnd {
 public:
  Dialogs() : initialDirectory_(CurrentFolder()), outputPath_(kLongestPath, L'\0') {
    // Four texts, each ended by a zero, and one more zero after them.
    for (WindowsText part : {WindowsText::FilterWaveLabel, WindowsText::FilterWavePattern,
                             WindowsText::FilterAllLabel, WindowsText::FilterAllPattern}) {
      filter_ += Text(part);
      filter_ += L'\0';
    }
    filter_ += L'\0';
    title_ = Text(WindowsText::SaveDialogTitle);
    ZeroMemory(&dialog_, sizeof dialog_);
    dialog_.lStructSize = kDialogRecordSize;
    dialog_.hwndOwner = nullptr;
    dialog_.hInstance = GetModuleHandleW(nullptr);
    dialog_.lpstrFilter = filter_.c_str();
    dialog_.nFilterIndex = 0;
    dialog_.lpstrFile = outputPath_.data();
    dialog_.nMaxFile = kLongestPath;
    // An unreadable current folder: the dialog then picks its own.
    dialog_.lpstrInitialDir = initialDirectory_.empty() ? nullptr : initialDirectory_.c_str();
    dialog_.lpstrTitle = title_.c_str();
    dialog_.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
    dialog_.lpstrDefExt = nullptr;
  }

  void Show(const Outcome& outcome) override {
    if (outcome.kind == OutcomeKind::Done) {
      const Texts& finished = TextsOf(CoreText::Finished);
      ShowMessage(std::string(finished.japanese), finished.caption);
    } else {
      ShowMessage(Describe(outcome, Edition::Japanese), CaptionOf(outcome), MB_ICONERROR);
    }
  }

  // Back after a name was refused or declined, the dialog opens in its folder with
  // the name as typed: a path the system takes for a device ("…\\aux.wav") would
  // not be shown as the first name.
  std::optional<std::string> AskOutputPath() override {
    if (!GetSaveFileNameW(&dialog_)) return std::nullopt;
    const std::wstring chosen = outputPath_.c_str();
    if (dialog_.nFileOffset > 0 && dialog_.nFileOffset < chosen.size()) {
      chosenFolder_ = chosen.substr(0, dialog_.nFileOffset);
      dialog_.lpstrInitialDir = chosenFolder_.c_str();
      const std::wstring name = chosen.substr(dialog_.nFileOffset);
      std::copy(name.begin(), name.end() + 1, outputPath_.begin());  // with its zero
    }
    return Narrow(chosen);
  }

  bool ConfirmReplace(const std::string& path) override {
    const Texts& question = TextsOf(CoreText::ConfirmReplace);
    return MessageBoxW(nullptr, Widen(Format(question.japanese, {path})).c_str(),
                       Widen(question.caption).c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
  }

 private:
  std::wstring initialDirectory_;
  std::wstring outputPath_;    // the dialog writes the chosen path here
  std::wstring chosenFolder_;  // where the last chosen name lies
  std::wstring filter_;
  std::wstring title_;
  OPENFILENAMEW dialog_;
};

bool Exists(const std::string& path, PathKind kind) { return KindOfPath(path) == kind; }

// Several files, or a folder, dropped at once: the items of the tail when it is
// no file's name but a folder's, or when it splits into items that all exist.
std::vector<std::string> DroppedSources(const std::wstring& tail, const std::string& path) {
  if (path.empty() || Exists(path, PathKind::File)) return {};
  if (Exists(path, PathKind::Folder)) return {path};
  std::vector<std::string> items;
  for (const std::wstring& item : SplitCommandTail(tail)) items.push_back(Narrow(item));
  const bool allExist = std::all_of(items.begin(), items.end(), [](const std::string& item) {
    return Exists(item, PathKind::File) || Exists(item, PathKind::Folder);
  });
  return items.size() >= 2 && allExist ? items : std::vector<std::string>();
}

}  // namespace

void ShowMessage(const std::string& text, std::string_view caption, UINT icon) {
  MessageBoxW(nullptr, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | icon);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  StartNativeStorage();  // first, before any file is opened
  Dialogs dialogs;       // prepared even on the runs that end before it is shown
  const std::wstring tail = CommandTail(GetCommandLineW());
  const std::string path = Narrow(SourcePathFromTail(tail));
  if (path.empty()) {
    ShowMessage(std::string(TextOf(WindowsText::Usage).japanese), Title());
    return kExitUsage;
  }
  const std::vector<std::string> dropped = DroppedSources(tail, path);
  return dropped.empty() ? RunSingle(path, {}, dialogs) : RunDroppedBatch(dropped);
}
