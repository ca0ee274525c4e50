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
constexpr UINT_PTR kEndTimer = 2;  // a move that did not end when asked to: the end shows anyway
constexpr std::size_t kNamesAsked = 3;  // the taken names the existing-outputs question shows

std::wstring Text(WindowsText text) { return Widen(TextOf(text).japanese); }

HICON ProgramIcon() { return LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)); }

// `path` below `folder`, when it is there.
std::optional<std::string_view> Below(std::string_view path, std::string_view folder) {
  if (folder.empty() || path.size() <= folder.size() || path.substr(0, folder.size()) != folder) {
    return std::nullopt;
  }
  if (folder.back() == '\\') return path.substr(folder.size());
  if (path[folder.size()] != '\\') return std::nullopt;
  return path.substr(folder.size() + 1);
}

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

// The summary of a batch with failures or warnings: every line of it, wrapped to
// the dialog's width, in a text that can be selected and copied; the dialog as
// large as the text wants, within the work area, and scrolling only beyond it.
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
      RECT work;
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
      const int margin = 16;
      const int button = 28;
      const int slack = 12;  // the edit control's own margins
      const int scroll = GetSystemMetrics(SM_CXVSCROLL);
      const int frameWidth = 2 * GetSystemMetrics(SM_CXFIXEDFRAME);
      const int frameHeight =
          2 * GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION);
      const int widest = (work.right - work.left) * 9 / 10 - frameWidth - 2 * margin;
      const int tallest = (work.bottom - work.top) * 9 / 10 - frameHeight - 3 * margin - button;
      // Its lines unwrapped, then wrapped at the width the dialog can have.
      HDC context = GetDC(text);
      HGDIOBJ font =
          SelectObject(context, reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)));
      RECT measured = {0, 0, 0, 0};
      DrawTextW(context, summary.text.c_str(), -1, &measured, DT_CALCRECT | DT_NOPREFIX);
      const int textWidth = std::clamp<int>(measured.right + slack, 360, widest - scroll);
      measured = {0, 0, textWidth - slack, 0};
      DrawTextW(context, summary.text.c_str(), -1, &measured,
                DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK | DT_EDITCONTROL);
      SelectObject(context, font);
      ReleaseDC(text, context);
      const bool scrolls = measured.bottom + slack > tallest;
      if (scrolls) {
        // An edit control takes its scroll bar from its style when it is made: one
        // added later is drawn, but its thumb never follows the text. So the text
        // is made anew, with one.
        HWND scrolling = CreateWindowExW(
            static_cast<DWORD>(GetWindowLongPtrW(text, GWL_EXSTYLE)), L"EDIT", L"",
            static_cast<DWORD>(GetWindowLongPtrW(text, GWL_STYLE)) | WS_VSCROLL, 0, 0, 0, 0, window,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_SUMMARY_TEXT)),
            GetModuleHandleW(nullptr), nullptr);
        if (scrolling != nullptr) {
          SendMessageW(scrolling, WM_SETFONT, SendMessageW(text, WM_GETFONT, 0, 0), FALSE);
          SetWindowPos(scrolling, text, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
          DestroyWindow(text);
          text = scrolling;
        }
      }
      const int textHeight = std::min<int>(measured.bottom + slack, tallest);
      const int width = textWidth + (scrolls ? scroll : 0) + 2 * margin + frameWidth;
      const int height = textHeight + 3 * margin + button + frameHeight;
      MoveWindow(window, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, FALSE);
      RECT client;
      GetClientRect(window, &client);
      SetWindowPos(text, nullptr, margin, margin, client.right - 2 * margin,
                   client.bottom - 3 * margin - button, SWP_NOZORDER | SWP_FRAMECHANGED);
      SetWindowTextW(text, summary.text.c_str());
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
  explicit DroppedBatch(const std::vector<std::string>& dropped) : dropped_(dropped) {}

  HWND window = nullptr;  // the progress window
  std::atomic<bool> cancel{false};
  bool stopping = false;  // Cancel was pressed: the window says so
  int menuLoops = 0;      // a menu under way
  int moveLoops = 0;      // a move or size of the window under way
  bool done = false;      // the driver has returned
  bool shown = false;     // how it ended is told
  BatchStart start;

  void Checking(std::size_t sources) override {
    // The rest of the check, after the folder is chosen, is part of the preparing.
    if (askedFolder_) return;
    PostMessageW(window, kChecking, static_cast<WPARAM>(sources), 0);
  }

  std::optional<std::string> AskOutputFolder(const std::string& from) override {
    std::optional<std::string> chosen;
    OnWindowThread([&] {
      ShowWindow(window, SW_HIDE);
      chosen = PickFolder(from);
      // Until the question or the progress: the outputs are looked at.
      if (chosen) Preparing();
    });
    if (chosen) folder_ = *chosen;
    askedFolder_ = true;
    return chosen;
  }

  ExistingChoice AskAboutExisting(const std::vector<std::string>& names) override {
    int answer = IDCANCEL;
    std::string listed;
    for (std::size_t i = 0; i < names.size() && i < kNamesAsked; ++i) {
      listed +=
          (i > 0 ? "\n" : "") + Format(TextOf(WindowsText::ExistingName).japanese, {names[i]});
    }
    if (names.size() > kNamesAsked) {
      listed +=
          "\n" + Format(TextOf(WindowsText::MoreNames).japanese, {names.size() - kNamesAsked});
    }
    OnWindowThread([&] {
      ShowWindow(window, SW_HIDE);
      const Texts& question = TextOf(WindowsText::ExistingOutputs);
      answer =
          MessageBoxW(nullptr, Widen(Format(question.japanese, {names.size(), listed})).c_str(),
                      Widen(Title()).c_str(), MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
      if (answer != IDCANCEL) Preparing();
    });
    return answer == IDYES  ? ExistingChoice::Replace
           : answer == IDNO ? ExistingChoice::Skip
                            : ExistingChoice::Cancel;
  }

  void Notice(const Outcome& warning) override {
    // A link the walk did not take: its path below the item it was found in.
    const auto shown = [&](std::string_view name) {
      for (const std::string& item : dropped_) {
        if (const auto below = Below(name, item)) return std::string(*below);
      }
      return std::string(name);
    };
    warnings_.push_back({0, DescribeWarning(warning.cause, warning, Edition::Japanese, shown)});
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
    if (outcome.kind == OutcomeKind::Failed) {
      failures_.push_back({item.index + 1, Line(item, outcome.cause, outcome, true)});
    }
    for (const Cause warning : WarningsOf(outcome)) {
      warnings_.push_back({item.index + 1, Line(item, warning, outcome, false)});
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
    const unsigned percent = static_cast<unsigned>(fraction * 100);
    SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(fraction * 1000),
                        0);
    estimate_.Update(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count(), files,
        bytes);
    const double left = estimate_.SecondsLeft(start.files - std::min(files, start.files),
                                              start.bytes - std::min(bytes, start.bytes));
    SetDlgItemTextW(
        window, IDC_PROGRESS_TIME,
        Widen(Format(TextOf(WindowsText::ProgressTime).japanese, {percent, Clock(left)})).c_str());
    // Minimised, the title on the taskbar tells how far it is, as Explorer's copy does.
    const std::string title =
        IsIconic(window)
            ? Format(TextOf(WindowsText::MinimisedTitle).japanese, {percent, std::string(Title())})
            : std::string(Title());
    if (title != title_) {
      title_ = title;
      SetWindowTextW(window, Widen(title).c_str());
    }
  }

  // How it ended, in one message box, or in the summary dialog when there are
  // failures or warnings to list; once.
  void ShowEnd() {
    if (shown) return;
    shown = true;
    if (!fatal_.empty()) {
      ShowMessage(fatal_, fatalCaption_, MB_ICONERROR);
      return;
    }
    if (!counts_) return;  // a question was cancelled: nothing to tell
    const Counts& counts = *counts_;
    const std::string listed = Listed();
    // Nothing that could be converted was dropped: no folder was asked for.
    if (!askedFolder_ && counts.converted == 0 && !counts.cancelled) {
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
  struct Entry {
    std::size_t order;  // the item's place in the plan, after the notices
    std::string line;
  };

  void OnWindowThread(const std::function<void()>& job) {
    SendMessageW(window, kRun, 0, reinterpret_cast<LPARAM>(&job));
  }

  // On the window's thread: the window back, saying what happens until the next step.
  void Preparing() {
    SetDlgItemTextW(window, IDC_PROGRESS_FILES, Text(WindowsText::PreparingOutputs).c_str());
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }

  // One failure or warning of an item: its path below the dropped item it was
  // found in and the reason, that path and the output's below the chosen folder
  // wherever the reason names them. A reason that names the source itself is the
  // line alone, so that the path is there once.
  std::string Line(const ItemReport& item, Cause cause, const Outcome& outcome,
                   bool failure) const {
    const std::string_view root = item.source.substr(0, item.source.size() - item.below.size());
    const std::string head(item.below.empty() ? item.source : item.below);
    const auto shown = [&](std::string_view name) {
      if (name == item.source) return head;
      if (const auto below = Below(name, root)) return std::string(*below);
      if (const auto below = Below(name, folder_)) return std::string(*below);
      return std::string(name);
    };
    const std::string reason = failure ? Describe(outcome, Edition::Japanese, shown)
                                       : DescribeWarning(cause, outcome, Edition::Japanese, shown);
    return NamedPath(cause, outcome) == item.source ? reason : head + ": " + reason;
  }

  // The failures, then the warnings, each under its heading, in the plan's order.
  std::string Listed() {
    std::string listed;
    for (auto* group : {&failures_, &warnings_}) {
      if (group->empty()) continue;
      std::stable_sort(group->begin(), group->end(),
                       [](const Entry& a, const Entry& b) { return a.order < b.order; });
      const WindowsText heading =
          group == &failures_ ? WindowsText::FailuresHeading : WindowsText::WarningsHeading;
      listed += "\n" + Format(TextOf(heading).japanese, {group->size()});
      for (const Entry& entry : *group) listed += "\n" + entry.line;
      listed += "\n";
    }
    if (!listed.empty()) listed.pop_back();
    return listed;
  }

  const std::vector<std::string>& dropped_;
  std::string folder_;  // the chosen output folder
  bool askedFolder_ = false;
  std::vector<Entry> failures_;
  std::vector<Entry> warnings_;
  std::optional<Counts> counts_;
  std::string fatal_;
  std::string fatalCaption_;
  std::string title_;  // the window's title as last set
  std::chrono::steady_clock::time_point began_{};
  Estimate estimate_;
  std::atomic<bool> running_{false};
  std::mutex progressLock_;  // guards progress_, which the driver's thread sets
  ProgressView progress_;
};

// A move or size of the window ends on Escape, wherever it runs: in the system's
// loop, which takes the key from the queue, or held by a window manager, when the
// mouse is let go.
void EndMove(HWND window) {
  PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(window, WM_KEYUP, VK_ESCAPE, 0);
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
      if (wParam == kEndTimer) {
        // The move goes on (a window manager holds it): the end shows now, on top of it.
        KillTimer(window, kEndTimer);
        ShowWindow(window, SW_HIDE);
        batch->ShowEnd();
        EndMove(window);
        return TRUE;
      }
      batch->Redraw();
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) != IDCANCEL) return FALSE;
      [[fallthrough]];
    case WM_CLOSE:
      if (batch->done) return TRUE;
      // The workers stop within one copy block, each output whole or not at all.
      batch->cancel.store(true);
      batch->stopping = true;
      EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
      SetDlgItemTextW(window, IDC_PROGRESS_FILES, Text(WindowsText::Stopping).c_str());
      return TRUE;
    case WM_ENTERMENULOOP:
      ++batch->menuLoops;
      return FALSE;
    case WM_ENTERSIZEMOVE:
      ++batch->moveLoops;
      return FALSE;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
      --(message == WM_EXITMENULOOP ? batch->menuLoops : batch->moveLoops);
      if (batch->done) PostMessageW(window, kBatchDone, 0, 0);
      return FALSE;
    case kBatchDone:
      batch->done = true;
      // The window closes when the loop that runs on its thread is over; it is asked to end.
      if (batch->menuLoops > 0) {
        EndMenu();
        return TRUE;
      }
      if (batch->moveLoops > 0) {
        EndMove(window);
        SetTimer(window, kEndTimer, 500, nullptr);
        return TRUE;
      }
      KillTimer(window, kRedrawTimer);
      KillTimer(window, kEndTimer);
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
  DroppedBatch batch(sources);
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
