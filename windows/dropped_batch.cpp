#include "dropped_batch.h"

// after windows.h, which they need
#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "estimate.h"
#include "format.h"
#include "frontend.h"
#include "messages.h"
#include "resource.h"
#include "run.h"
#include "wide_text.h"
#include "windows_texts.h"

namespace {

constexpr UINT kBatchDone = WM_APP + 1;  // the driver has returned
constexpr UINT kRun = WM_APP + 2;        // lParam: a job for the window's thread
constexpr UINT kChecking = WM_APP + 3;   // wParam: the sources found or checked so far
constexpr UINT_PTR kRedrawTimer = 1;

std::wstring Text(WindowsText text) { return Widen(TextOf(text).japanese); }

HICON ProgramIcon() { return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)); }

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

// The summary of a batch with failures or warnings: every line of it, in a text
// that scrolls, can be selected and copied, sized to fit the screen.
struct SummaryText {
  std::wstring caption;
  std::wstring text;
};

INT_PTR CALLBACK SummaryProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      const SummaryText& summary = *reinterpret_cast<const SummaryText*>(lParam);
      SetWindowTextW(window, summary.caption.c_str());
      SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ProgramIcon()));
      HWND text = GetDlgItem(window, IDC_SUMMARY_TEXT);
      SetWindowTextW(text, summary.text.c_str());
      // As large as the text wants, as far as the screen allows.
      RECT measured = {0, 0, 0, 0};
      HDC context = GetDC(text);
      HGDIOBJ font =
          SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
      DrawTextW(context, summary.text.c_str(), -1, &measured, DT_CALCRECT | DT_NOPREFIX);
      SelectObject(context, font);
      ReleaseDC(text, context);
      RECT work;
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      const int margin = 16;
      const int button = 28;
      const int scroll = GetSystemMetrics(SM_CXVSCROLL);
      const int frameWidth = 2 * GetSystemMetrics(SM_CXFIXEDFRAME);
      const int frameHeight =
          2 * GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION);
      const int width = std::clamp<int>(measured.right + 2 * margin + scroll + frameWidth + 8, 400,
                                        (work.right - work.left) * 9 / 10);
      const int height =
          std::clamp<int>(measured.bottom + 3 * margin + button + scroll + frameHeight + 8, 200,
                          (work.bottom - work.top) * 9 / 10);
      MoveWindow(window, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, FALSE);
      RECT client;
      GetClientRect(window, &client);
      MoveWindow(text, margin, margin, client.right - 2 * margin,
                 client.bottom - 3 * margin - button, FALSE);
      MoveWindow(GetDlgItem(window, IDOK), client.right - margin - 90,
                 client.bottom - margin - button, 90, button, FALSE);
      SetFocus(GetDlgItem(window, IDOK));
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(window, IDOK);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void ShowSummary(const std::string& caption, const std::string& text) {
  SummaryText summary{Widen(caption), {}};
  for (const wchar_t c : Widen(text)) {
    if (c == L'\n') summary.text += L'\r';  // the edit control's line ends
    summary.text += c;
  }
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SUMMARY), nullptr,
                  SummaryProcedure, reinterpret_cast<LPARAM>(&summary));
}

// The dropped batch as the core's front end. The driver calls it on a thread of
// its own; what must happen on the window's thread (the dialogs, the window) is
// sent there.
class DroppedBatch final : public FrontEnd {
 public:
  HWND window = nullptr;  // the progress window
  std::atomic<bool> cancel{false};
  bool stopping = false;  // Cancel was pressed: the window says so
  int modalLoops = 0;     // a menu, or a move or size of the window, under way
  bool done = false;      // the driver returned while one was
  BatchStart start;

  void Checking(std::size_t sources) override {
    PostMessageW(window, kChecking, static_cast<WPARAM>(sources), 0);
  }

  std::optional<std::string> AskOutputFolder(const std::string& from) override {
    std::optional<std::string> chosen;
    OnWindowThread([&] {
      ShowWindow(window, SW_HIDE);
      chosen = PickFolder(from);
    });
    return chosen;
  }

  ExistingChoice AskAboutExisting(std::size_t count) override {
    int answer = IDCANCEL;
    OnWindowThread([&] {
      ShowWindow(window, SW_HIDE);
      const Texts& question = TextOf(WindowsText::ExistingOutputs);
      answer = MessageBoxW(nullptr, Widen(Format(question.japanese, {count})).c_str(),
                           Widen(Title()).c_str(), MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    });
    return answer == IDYES  ? ExistingChoice::Replace
           : answer == IDNO ? ExistingChoice::Skip
                            : ExistingChoice::Cancel;
  }

  void Notice(const Outcome& warning) override {
    lines_.emplace_back(
        0, warning.path + ": " + DescribeWarning(warning.cause, warning, Edition::Japanese));
  }

  void Fatal(const Outcome& failure) override {
    fatal_ = Describe(failure, Edition::Japanese);
    fatalCaption_ = std::string(CaptionOf(failure));
  }

  void Started(const BatchStart& batch) override {
    start = batch;
    if (start.toConvert == 0) return;  // nothing to show progress of
    running_ = true;
    OnWindowThread([&] {
      began_ = std::chrono::steady_clock::now();
      Redraw();
      SetTimer(window, kRedrawTimer, 100, nullptr);
      ShowWindow(window, SW_SHOW);
    });
  }

  void Finished(const ItemReport& item) override {
    const Outcome& outcome = *item.outcome;
    // Named by its path below the folder it was found in, the folder's name first
    // when several were dropped.
    const std::string name(item.below);
    if (outcome.kind == OutcomeKind::Failed) {
      lines_.emplace_back(item.index + 1, name + ": " + Describe(outcome, Edition::Japanese));
    }
    for (const Cause warning : WarningsOf(outcome)) {
      lines_.emplace_back(item.index + 1,
                          name + ": " + DescribeWarning(warning, outcome, Edition::Japanese));
    }
  }

  void Tick(const ProgressView& progress) override {
    std::lock_guard<std::mutex> lock(progressLock_);
    progress_ = progress;
  }

  void Summary(const Counts& counts) override {
    counts_ = counts;
    running_ = false;
  }

  // Whether the batch is under way: started, with something to convert, and not ended.
  bool Running() const { return running_; }

  void Redraw() {
    if (!running_) return;
    ProgressView progress;
    {
      std::lock_guard<std::mutex> lock(progressLock_);
      progress = progress_;
    }
    const std::size_t files = progress.filesDone;
    const std::uint64_t bytes = progress.bytesDone;
    SetDlgItemTextW(
        window, IDC_PROGRESS_FILES,
        stopping ? Text(WindowsText::Stopping).c_str()
                 : Widen(Format(TextOf(WindowsText::ProgressFiles).japanese, {files, start.files}))
                       .c_str());
    // Before any worker has begun, the first file to convert is about to be.
    const std::string_view current = progress.currentBelow;
    SetDlgItemTextW(window, IDC_PROGRESS_NAME,
                    Widen(current.empty() ? start.first : current).c_str());
    const double total = static_cast<double>(std::max<std::uint64_t>(start.bytes, 1));
    const double fraction = std::min(1.0, static_cast<double>(bytes) / total);
    SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(fraction * 1000),
                        0);
    estimate_.Update(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count(), files,
        bytes);
    const double left = estimate_.SecondsLeft(start.files - std::min(files, start.files),
                                              start.bytes - std::min(bytes, start.bytes));
    SetDlgItemTextW(window, IDC_PROGRESS_TIME,
                    Widen(Format(TextOf(WindowsText::ProgressTime).japanese,
                                 {static_cast<unsigned>(fraction * 100), Clock(left)}))
                        .c_str());
  }

  // After the window is gone: how it ended, in one message box, or in the summary
  // dialog when there are failures or warnings to list.
  void ShowEnd() {
    if (!fatal_.empty()) {
      ShowMessage(fatal_, fatalCaption_, MB_ICONERROR);
      return;
    }
    if (!counts_) return;  // a question was cancelled: nothing to tell
    const Counts& counts = *counts_;
    std::stable_sort(lines_.begin(), lines_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string listed;
    for (const auto& line : lines_) listed += "\n" + line.second;
    if (start.toConvert == 0 && counts.converted == 0 && !counts.cancelled) {
      const Texts& none = TextOf(WindowsText::NoSources);
      if (listed.empty()) {
        ShowMessage(std::string(none.japanese), none.caption, MB_ICONERROR);
      } else {
        ShowSummary(std::string(none.caption), std::string(none.japanese) + "\n" + listed);
      }
      return;
    }
    if (!counts.Failed() && !counts.cancelled && listed.empty()) {
      const Texts& finished = TextOf(WindowsText::BatchFinished);
      ShowMessage(Format(finished.japanese, {counts.converted, counts.skipped}), finished.caption);
      return;
    }
    const Message summary = SummaryOf(counts, Edition::Japanese);
    std::string text = summary.text;
    if (counts.diskFull && counts.notTried > 0) {
      text += "\n" + DiskFullOf(counts, Edition::Japanese).text;
    }
    if (listed.empty()) {
      ShowMessage(text, summary.caption, counts.Failed() ? MB_ICONERROR : MB_ICONWARNING);
    } else {
      ShowSummary(std::string(summary.caption), text + "\n" + listed);
    }
  }

 private:
  void OnWindowThread(const std::function<void()>& job) {
    SendMessageW(window, kRun, 0, reinterpret_cast<LPARAM>(&job));
  }

  // Failures and warnings by the item's place, the notices before them.
  std::vector<std::pair<std::size_t, std::string>> lines_;
  std::optional<Counts> counts_;
  std::string fatal_;
  std::string fatalCaption_;
  std::chrono::steady_clock::time_point began_{};
  Estimate estimate_;
  std::atomic<bool> running_{false};
  std::mutex progressLock_;  // guards progress_, which the driver's thread sets
  ProgressView progress_;
};

// Ends the menu or the move that the window's thread is in, so that the window
// can close; it closes when the loop has ended.
void EndModalLoop(HWND window) {
  EndMenu();
  SendMessageW(window, WM_CANCELMODE, 0, 0);
  ReleaseCapture();
}

INT_PTR CALLBACK ProgressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DroppedBatch* batch = reinterpret_cast<DroppedBatch*>(GetWindowLongPtrW(window, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      SetWindowTextW(window, Widen(Title()).c_str());
      SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(ProgramIcon()));
      SetDlgItemTextW(window, IDCANCEL, Text(WindowsText::CancelButton).c_str());
      SetDlgItemTextW(window, IDC_PROGRESS_FILES,
                      Widen(Format(TextOf(WindowsText::Checking).japanese, {0})).c_str());
      SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 1000);
      return TRUE;
    case kRun:
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
      return TRUE;
    case kChecking:
      if (!batch->stopping && !batch->Running()) {
        SetDlgItemTextW(window, IDC_PROGRESS_FILES,
                        Widen(Format(TextOf(WindowsText::Checking).japanese, {wParam})).c_str());
      }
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
      batch->stopping = true;
      EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
      SetDlgItemTextW(window, IDC_PROGRESS_FILES, Text(WindowsText::Stopping).c_str());
      return TRUE;
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
      ++batch->modalLoops;
      return FALSE;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
      --batch->modalLoops;
      if (batch->done && batch->modalLoops == 0) PostMessageW(window, kBatchDone, 0, 0);
      return FALSE;
    case kBatchDone:
      batch->done = true;
      if (batch->modalLoops > 0) {
        EndModalLoop(window);  // it posts this again when the loop is over
        return TRUE;
      }
      KillTimer(window, kRedrawTimer);
      DestroyWindow(window);
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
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
  // Something on the screen at once, while the sources are found and checked.
  ShowWindow(batch.window, SW_SHOW);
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
  batch.ShowEnd();
  return status;
}
