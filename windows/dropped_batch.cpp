#include "dropped_batch.h"

#include <windows.h>
// after windows.h, which they need
#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "batch.h"
#include "converter.h"
#include "file_system.h"
#include "messages.h"
#include "plan.h"
#include "resource.h"
#include "wide_text.h"

namespace {

constexpr UINT kBatchDone = WM_APP + 1;
constexpr UINT_PTR kRedrawTimer = 1;
constexpr std::size_t kListedFailures = 10;

// The name a source goes by in the summary: its path below the folder it was found in.
std::string ShownName(const PlannedItem& item) { return std::string(item.Below()); }

// The system's folder picker, opened in `start`; nothing when cancelled.
std::optional<std::string> AskOutputFolder(const std::string& start) {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&dialog)))) {
    return std::nullopt;
  }
  std::optional<std::string> chosen;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(Widen(Messages().folderDialogTitle).c_str());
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

// Collects the failures in the order of the plan, for the summary.
class Failures final : public BatchObserver {
 public:
  void Finished(std::size_t index, const PlannedItem& item, const Outcome& outcome) override {
    if (outcome.kind != OutcomeKind::Failed) return;
    const std::lock_guard<std::mutex> lock(lock_);
    lines_.emplace_back(index, ShownName(item) + ": " + Describe(outcome, Messages()));
  }
  std::vector<std::string> InOrder() {
    const std::lock_guard<std::mutex> lock(lock_);
    std::sort(lines_.begin(), lines_.end());
    std::vector<std::string> lines;
    for (auto& line : lines_) lines.push_back(std::move(line.second));
    return lines;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::size_t, std::string>> lines_;
};

// What the progress window shows and the thread that runs the batch beside it.
struct ProgressWindow {
  const Plan& plan;
  const BatchOptions& options;
  Failures& failures;
  BatchProgress progress;
  std::atomic<bool> cancel{false};
  BatchCounts counts;
  std::thread worker;
};

void Redraw(HWND window, const ProgressWindow& state) {
  const MessageCatalogue& texts = Messages();
  const std::string files =
      WithCounts(texts.progressFiles, {state.progress.FilesDone(), state.plan.items.size()});
  SetDlgItemTextW(window, IDC_PROGRESS_FILES, Widen(files).c_str());
  // Before any worker has begun, the first file to convert is about to be.
  std::size_t current = state.progress.Current();
  for (std::size_t i = 0; current >= state.plan.items.size() && i < state.plan.items.size(); ++i) {
    if (state.plan.items[i].action == PlannedAction::Convert) current = i;
  }
  if (current < state.plan.items.size()) {
    SetDlgItemTextW(window, IDC_PROGRESS_NAME, Widen(ShownName(state.plan.items[current])).c_str());
  }
  const double total = static_cast<double>(std::max<std::uint64_t>(state.plan.totalBytes, 1));
  const double done = std::min(1.0, static_cast<double>(state.progress.BytesDone()) / total);
  SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETPOS, static_cast<WPARAM>(done * 1000), 0);
}

INT_PTR CALLBACK ProgressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ProgressWindow* state = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<ProgressWindow*>(lParam);
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      const MessageCatalogue& texts = Messages();
      SetWindowTextW(window, Widen(texts.title).c_str());
      SetDlgItemTextW(window, IDCANCEL, Widen(texts.cancelButton).c_str());
      SendDlgItemMessageW(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, 1000);
      Redraw(window, *state);
      SetTimer(window, kRedrawTimer, 100, nullptr);
      // The conversion runs on worker threads; this thread only draws.
      state->worker = std::thread([state, window] {
        state->counts =
            RunBatch(state->plan, state->options, state->failures, state->progress, &state->cancel);
        PostMessageW(window, kBatchDone, 0, 0);
      });
      return TRUE;
    }
    case WM_TIMER:
      Redraw(window, *state);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) != IDCANCEL) return FALSE;
      [[fallthrough]];
    case WM_CLOSE:
      // The files in flight are finished, whole or not at all; no new one is begun.
      state->cancel.store(true);
      EnableWindow(GetDlgItem(window, IDCANCEL), FALSE);
      return TRUE;
    case kBatchDone:
      KillTimer(window, kRedrawTimer);
      state->worker.join();
      EndDialog(window, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

std::string Summary(const BatchCounts& counts, const std::vector<std::string>& failures,
                    const MessageCatalogue& texts) {
  if (counts.failed == 0 && !counts.diskFull) {
    return WithCounts(texts.batchFinished.text, {counts.converted, counts.skipped});
  }
  std::string text =
      WithCounts(texts.summary.text, {counts.converted, counts.skipped, counts.failed});
  text += "\n";
  for (std::size_t i = 0; i < failures.size() && i < kListedFailures; ++i) {
    text += "\n" + failures[i];
  }
  if (failures.size() > kListedFailures) {
    text += "\n" + WithCounts(texts.moreFailures, {failures.size() - kListedFailures});
  }
  if (counts.diskFull) text += "\n\n" + WithCounts(texts.diskFull.text, {counts.notTried});
  return text;
}

}  // namespace

int RunDroppedBatch(const std::vector<std::string>& sources) {
  const MessageCatalogue& texts = Messages();
  // Every header is checked before any question.
  Plan found = FindSources(sources);
  for (PlannedItem& item : found.items) {
    if (item.action == PlannedAction::Fail) continue;
    CheckedSource checked;
    Outcome outcome = OpenSource(std::string(item.source), checked);
    if (outcome.kind == OutcomeKind::Failed) found.Fail(item, std::move(outcome));
  }
  if (found.toConvert == 0) {
    ShowMessage(std::string(texts.noSources.text), std::string(texts.noSources.caption));
    return kExitFailed;
  }

  const auto first =
      std::find_if(found.items.begin(), found.items.end(),
                   [](const PlannedItem& item) { return item.action != PlannedAction::Fail; });
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(Widen(first->source).c_str(), MAX_PATH * 4, full, nullptr);
  const std::string start(
      FolderOf(length > 0 && length < MAX_PATH * 4 ? Narrow(full) : std::string(first->source)));
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::optional<std::string> folder = AskOutputFolder(start);
  if (SUCCEEDED(com)) CoUninitialize();
  if (!folder) return kExitSilent;

  PlanOptions planOptions;
  planOptions.directory = *folder;
  planOptions.existing = ExistingOutput::Replace;
  Plan plan = PlanOutputs(std::move(found), planOptions);
  BatchOptions options;
  options.existing = ExistingOutput::Replace;
  options.makeFolders = true;
  const std::size_t existing = static_cast<std::size_t>(
      std::count_if(plan.items.begin(), plan.items.end(), [](const PlannedItem& item) {
        return item.action == PlannedAction::Convert && item.outputExists;
      }));
  if (existing > 0) {
    const int answer =
        MessageBoxW(nullptr, Widen(WithCounts(texts.existingOutputs.text, {existing})).c_str(),
                    Widen(texts.existingOutputs.caption).c_str(),
                    MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    if (answer == IDCANCEL) return kExitSilent;
    if (answer == IDNO) {
      options.existing = ExistingOutput::Skip;
      for (PlannedItem& item : plan.items) {
        if (item.action == PlannedAction::Convert && item.outputExists) plan.Skip(item);
      }
    }
  }

  SYSTEM_INFO system;
  GetSystemInfo(&system);
  options.jobs = static_cast<unsigned>(std::clamp<std::size_t>(
      system.dwNumberOfProcessors, 1, std::max<std::size_t>(plan.toConvert, 1)));
  INITCOMMONCONTROLSEX controls;
  ZeroMemory(&controls, sizeof controls);
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&controls);
  Failures failures;
  ProgressWindow state{plan, options, failures, BatchProgress(options.jobs), {}, {}, {}};
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROGRESS), nullptr,
                  ProgressProcedure, reinterpret_cast<LPARAM>(&state));

  const BatchCounts& counts = state.counts;
  const bool failed = counts.failed > 0 || counts.diskFull;
  ShowMessage(Summary(counts, failures.InOrder(), texts),
              std::string(failed ? texts.failedCaption : texts.batchFinished.caption));
  return failed ? kExitFailed : kExitConverted;
}
