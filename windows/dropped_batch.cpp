#include "dropped_batch.h"

// after windows.h, which they need
#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "batch.h"
#include "format.h"
#include "frontend.h"
#include "messages.h"
#include "resource.h"
#include "run.h"
#include "windows_texts.h"
#include "wide_text.h"

namespace {

constexpr UINT kBatchDone = WM_APP + 1;  // the driver has returned; wParam: its status
constexpr UINT kRun = WM_APP + 2;        // lParam: a job for the window's thread
constexpr UINT_PTR kRedrawTimer = 1;
constexpr std::size_t kListedFailures = 10;

std::wstring Text(WindowsText text) { return Widen(TextOf(text).japanese); }

// The system's folder picker, opened in `start`; nothing when cancelled.
std::optional<std::string> PickFolder(const std::string& start) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&dialog)))) {
    return std::nullopt;
  }
  std::optional<std::string> chosen;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(Text(WindowsText::FolderDialogTitle).c_str());
  IShellItem* folder = nullptr;
  if (SUCCEEDED(
          SHCreateItemFromParsingName(Widen(start).c_str(), nullptr, IID_PPV_ARGS(&folder)))) {
    dialog->SetFolder(folder);
    folder->Release();
  }
  IShellItem* result = nullptr;
  if (SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResult(&result))) {
    PWSTR path = nullptr;
    if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      chosen = Narrow(path);
      CoTaskMemFree(path);
    }
    result->Release();
  }
  dialog->Release();
  return chosen;
}

// The dropped batch as the core's front end. The driver calls it on a thread of
// its own; what must happen on the window's thread (the dialogs, the window)
// is sent there.
class DroppedBatch final : public FrontEnd {
 public:
  HWND window = nullptr;  // the progress window, hidden until the batch starts
  std::atomic<bool> cancel{false};
  BatchStart start;

  std::optional<std::string> AskOutputFolder(const std::string& from) override {
    std::optional<std::string> chosen;
    OnWindowThread([&] { chosen = PickFolder(from); });
    return chosen;
  }

  ExistingChoice AskAboutExisting(std::size_t count) override {
    int answer = IDCANCEL;
    OnWindowThread([&] {
      const Texts& question = TextOf(WindowsText::ExistingOutputs);
      answer = MessageBoxW(nullptr, Widen(Format(question.japanese, {count})).c_str(),
                           Widen(Title()).c_str(), MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    });
    return answer == IDYES ? ExistingChoice::Replace
           : answer == IDNO ? ExistingChoice::Skip
                            : ExistingChoice::Cancel;
  }

  void Started(const BatchStart& batch) override {
    start = batch;
    if (start.toConvert == 0) return;  // nothing to show progress of
    OnWindowThread([&] {
      Redraw();
      SetTimer(window, kRedrawTimer, 100, nullptr);
      ShowWindow(window, SW_SHOW);
    });
  }

  void Finished(const ItemReport& item) override {
    if (item.outcome->kind != OutcomeKind::Failed) return;
    // Named by its path below the folder it was found in.
    failures_.emplace_back(item.index, std::string(item.below) + ": " +
                                           Describe(*item.outcome, Edition::Japanese));
  }

  void Summary(const Counts& counts) override {
    counts_ = counts;
    start.progress = nullptr;
  }

  void Redraw() const {
    if (start.progress == nullptr) return;
    const BatchProgress& progress = *start.progress;
    const std::string files =
        Format(TextOf(WindowsText::ProgressFiles).japanese, {progress.FilesDone(), start.files});
    SetDlgItemTextW(window, IDC_PROGRESS_FILES, Widen(files).c_str());
    // Before any worker has begun, the first file to convert is about to be.
    const std::string_view current = progress.CurrentBelow();
    SetDlgItemTextW(window, IDC_PROGRESS_NAME,
                    Widen(current.empty() ? start.first : current).c_str());
    const double total = static_cast<double>(std::max<std::uint64_t>(start.bytes, 1));
    const double done = std::min(1.0, static_cast<double>(progress.BytesDone()) / total);
    SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(done * 1000), 0);
  }

  // After the window is gone: how it ended, in one message box.
  void ShowSummary() {
    if (!counts_) return;  // a question was cancelled: nothing to tell
    const Counts& counts = *counts_;
    if (start.toConvert == 0 && counts.converted == 0) {
      const Texts& none = TextOf(WindowsText::NoSources);
      ShowMessage(std::string(none.japanese), none.caption, MB_ICONERROR);
      return;
    }
    if (!counts.Failed()) {
      const Texts& finished = TextOf(WindowsText::BatchFinished);
      ShowMessage(Format(finished.japanese, {counts.converted, counts.skipped}), finished.caption);
      return;
    }
    std::sort(failures_.begin(), failures_.end());
    std::string text = SummaryOf(counts, Edition::Japanese).text + "\n";
    for (std::size_t i = 0; i < failures_.size() && i < kListedFailures; ++i) {
      text += "\n" + failures_[i].second;
    }
    if (failures_.size() > kListedFailures) {
      text += "\n" + Format(TextOf(WindowsText::MoreFailures).japanese,
                            {failures_.size() - kListedFailures});
    }
    if (counts.diskFull && counts.notTried > 0) {
      text += "\n\n" + DiskFullOf(counts, Edition::Japanese).text;
    }
    ShowMessage(text, kFailedCaption);
  }

 private:
  void OnWindowThread(const std::function<void()>& job) {
    SendMessageW(window, kRun, 0, reinterpret_cast<LPARAM>(&job));
  }

  std::vector<std::pair<std::size_t, std::string>> failures_;  // by the item's place
  std::optional<Counts> counts_;
};

INT_PTR CALLBACK ProgressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DroppedBatch* batch = reinterpret_cast<DroppedBatch*>(GetWindowLongPtrW(window, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      SetWindowTextW(window, Widen(Title()).c_str());
      SetDlgItemTextW(window, IDCANCEL, Text(WindowsText::CancelButton).c_str());
      SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 1000);
      return TRUE;
    case kRun:
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
      return TRUE;
    case WM_TIMER:
      batch->Redraw();
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) != IDCANCEL) return FALSE;
      [[fallthrough]];
    case WM_CLOSE:
      // The workers stop within one copy block, each output whole or not at all.
      batch->cancel.store(true);
      EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
      return TRUE;
    case kBatchDone:
      KillTimer(window, kRedrawTimer);
      DestroyWindow(window);
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(static_cast<int>(wParam));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int RunDroppedBatch(const std::vector<std::string>& sources) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  INITCOMMONCONTROLSEX controls;
  ZeroMemory(&controls, sizeof controls);
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&controls);

  BatchRequest request;
  request.sources = sources;
  request.existing = ExistingPolicy::Ask;
  request.checkFirst = true;
  request.askFolder = true;
  DroppedBatch batch;
  batch.window = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS),
                                    nullptr, ProgressProcedure, reinterpret_cast<LPARAM>(&batch));
  int status = kExitFailed;
  std::thread driver;
  try {
    driver = std::thread([&] {
      status = RunBatch(request, batch, &batch.cancel);
      PostMessageW(batch.window, kBatchDone, 0, 0);
    });
  } catch (const std::system_error&) {
    DestroyWindow(batch.window);
    ShowMessage(DescribeSystemError(ERROR_NOT_ENOUGH_MEMORY), kFailedCaption, MB_ICONERROR);
    return kExitFailed;
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!IsDialogMessageW(batch.window, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  driver.join();
  if (SUCCEEDED(com)) CoUninitialize();
  batch.ShowSummary();
  return status;
}
