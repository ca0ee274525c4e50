#include "run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "batch.h"
#include "conversion.h"
#include "naming.h"
#include "paths.h"
#include "plan.h"
#include "storage.h"

namespace {

ItemReport ReportOf(std::size_t index, const PlannedItem& item, const std::string& output,
                    const Outcome* outcome) {
  ItemReport report;
  report.index = index;
  report.source = item.source;
  report.below = item.Kept();
  report.output = output;
  report.outcome = outcome;
  return report;
}

// Tells the front end of one finished item.
void Tell(FrontEnd& frontEnd, std::size_t index, const PlannedItem& item, const std::string& output,
          const Outcome& outcome) {
  frontEnd.Finished(ReportOf(index, item, output, &outcome));
}

// One item told, counted, summed up: how a run of one source ends.
int EndWithOne(FrontEnd& frontEnd, const PlannedItem& item, const std::string& output,
               const Outcome& outcome, bool dryRun = false) {
  Counts counts;
  counts.dryRun = dryRun;
  counts.Add(outcome);
  Tell(frontEnd, 0, item, output, outcome);
  frontEnd.Summary(counts);
  return StatusOf(counts);
}

// Asks until the answer names a place for a file that the user agreed to; nothing on cancel.
std::optional<std::string> AskDestination(Storage& storage, FrontEnd& frontEnd) {
  for (;;) {
    const std::optional<std::string> chosen = frontEnd.AskOutputPath();
    if (!chosen) return std::nullopt;
    const std::string destination = DestinationFor(*chosen);
    FileStatus status;
    storage.Inspect(destination, true, status);
    if (status.kind == FileKind::Folder) continue;
    // A name the system keeps for a device is told, and asked again, as a save
    // dialog does with a name it cannot take.
    OutputPath resolved;
    if (storage.ResolveOutputPath(destination, resolved) == kReservedName) {
      frontEnd.Show(Failure(Cause::ReservedName, destination));
      continue;
    }
    // The user agreed to replace the name as entered, not the one with ".wav" added.
    storage.Inspect(destination, false, status);
    if (GetsWaveExtension(*chosen) && status.kind != FileKind::Missing &&
        !frontEnd.ConfirmReplace(destination)) {
      continue;
    }
    return destination;
  }
}

// Converts one source, checked a moment ago, to `destination` as the user named
// it: links followed, a device written directly.
Outcome ConvertTo(Storage& storage, CheckedSource& source, const std::string& destination,
                  ExistingOutput existing, bool sync, bool preserve) {
  const std::unique_ptr<CopyBuffer> buffer = NewCopyBuffer();
  if (!buffer) return Failure(Cause::CannotCreate, destination, kErrorOutOfMemory);
  Output output(storage);  // abandoned on every way out but the commit
  Outcome outcome =
      OpenedOutput(output.OpenPath(destination, source.Identity(), existing), destination);
  if (outcome.kind == OutcomeKind::Done) {
    outcome = WriteOutput(source, output, destination, *buffer);
  }
  if (outcome.kind != OutcomeKind::Done) return outcome;
  CommitOptions commit;
  commit.flushData = commit.flushFolder = sync;
  commit.attributes = preserve ? &source.Status() : nullptr;
  if (preserve) commit.accessList = source.file->AccessList();
  return CommitOutput(source, output, destination, commit);
}

// The handles one worker needs at least for `plan`: the folders of the deepest
// source's walk and of its output's, a source, an output and a look into a folder.
std::size_t HandlesPerWorker(const Plan& plan) {
  std::size_t deepest = 0;
  for (const PlannedItem& item : plan.items) {
    if (item.action != PlannedAction::Convert) continue;
    deepest = std::max(
        deepest, Components(item.SourceSubfolder()).size() + Components(item.Subfolder()).size());
  }
  return kDescriptorsPerWorker + deepest;
}

// Whether the output at `output`, a path, is already its source's WAVE file.
bool IsUpToDate(Storage& storage, const std::string& output, CheckedSource& source, bool exactly) {
  FolderRef folder;
  const std::unique_ptr<CopyBuffer> buffer = NewCopyBuffer();
  return buffer && storage.OpenFolder(std::string(FolderOf(output)), false, folder) == 0 &&
         UpToDate(*folder, FileNameOf(output), source, exactly, *buffer);
}

class Listener final : public BatchListener {
 public:
  // `ticks`: whether the front end hears the progress.
  Listener(FrontEnd& frontEnd, const BatchProgress& progress, bool ticks)
      : frontEnd_(frontEnd), progress_(progress), ticks_(ticks) {}
  void Finished(std::size_t index, const PlannedItem& item, const std::string& output,
                const Outcome& outcome) override {
    Tell(frontEnd_, index, item, output, outcome);
  }
  void Tick() override {
    if (ticks_) frontEnd_.Tick(progress_.View());
  }

 private:
  FrontEnd& frontEnd_;
  const BatchProgress& progress_;
  const bool ticks_;
};

// How far the check of the headers is, told by the thread that runs it to the
// driver's, which tells the front end the count about ten times a second.
class CheckState {
 public:
  void Checked(bool passed) {
    std::lock_guard<std::mutex> lock(lock_);
    ++checked_;
    if (passed && !passed_) {
      passed_ = true;
      changed_.notify_all();
    }
  }
  void End(bool completed) {
    std::lock_guard<std::mutex> lock(lock_);
    completed_ = completed;
    ended_ = true;
    changed_.notify_all();
  }
  // Until one source has passed or the check has ended: true when the check goes on.
  bool WaitForOne(FrontEnd& frontEnd) {
    Wait(frontEnd, [this] { return passed_ || ended_; });
    std::lock_guard<std::mutex> lock(lock_);
    return !ended_;
  }
  // Until the end: whether the check went through every source, unstopped.
  bool WaitForEnd(FrontEnd& frontEnd) {
    Wait(frontEnd, [this] { return ended_; });
    std::lock_guard<std::mutex> lock(lock_);
    return completed_;
  }

 private:
  template <typename Done>
  void Wait(FrontEnd& frontEnd, Done done) {
    std::unique_lock<std::mutex> lock(lock_);
    while (!changed_.wait_for(lock, std::chrono::milliseconds(100), done)) {
      const std::size_t count = checked_;
      lock.unlock();
      frontEnd.Checking(count);
      lock.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t checked_ = 0;
  bool passed_ = false;
  bool ended_ = false;
  bool completed_ = false;
};

// The batch, step by step: each step tells whether the run goes on.
class BatchRun {
 public:
  BatchRun(Storage& storage, const BatchRequest& request, FrontEnd& frontEnd,
           const std::atomic<bool>* cancel)
      : storage_(storage), request_(request), frontEnd_(frontEnd), cancel_(cancel) {}

  int Run() {
    if (request_.output && *request_.output == "-" && !request_.dryRun) return Stream();
    Find();
    if (!CheckAndChooseFolder()) return kExitSilent;  // nothing written yet
    if (!OpenFolder()) return kExitFailed;
    PlanOutputs(storage_, plan_, options_);
    if (!SettleExisting()) return kExitSilent;
    if (options_.output) return ConvertToOutput();
    return Convert();
  }

 private:
  // -o -: the one source streamed to standard output, never onto itself.
  int Stream() {
    const std::string& name = request_.sources[0];
    CheckedSource source;
    Outcome outcome = OpenSource(storage_, name, {}, source);
    std::unique_ptr<PendingFile> out;
    FileStatus standardOutput;
    if (outcome.kind == OutcomeKind::Done) {
      if (const SystemError error = storage_.OpenStandardOutput(out, standardOutput)) {
        outcome = Failure(Cause::WriteFailed, "-", error);
      } else if (SameFile(standardOutput.identity, source.Identity()) &&
                 source.Identity().index != 0) {
        outcome = Failure(Cause::SameAsSource, "-");
      }
    }
    if (outcome.kind == OutcomeKind::Done) {
      const std::unique_ptr<CopyBuffer> buffer = NewCopyBuffer();
      outcome = buffer ? StreamConversion(source, *out, "-", *buffer)
                       : Failure(Cause::WriteFailed, "-", kErrorOutOfMemory);
    }
    PlannedItem item;
    item.source = name;
    item.rootLength = static_cast<std::uint32_t>(name.size() - FileNameOf(name).size());
    return EndWithOne(frontEnd_, item, "-", outcome);
  }

  // The sources.
  void Find() {
    WalkOptions walk;
    // A check of every header tells each file's identity too: the walk need not.
    walk.identify = !request_.checkFirst;
    walk.found = [this](std::size_t found) { frontEnd_.Checking(found); };
    plan_ = FindSources(storage_, request_.sources, walk);
    for (const Outcome& notice : plan_.notices) frontEnd_.Notice(notice);
  }

  // Where the front end wants it, every header checked before the outputs are
  // looked at, then the output folder asked for. The picker need not wait for the
  // whole check: it opens once one source has passed, while the rest are checked
  // on a thread of their own, for a person takes longer to choose than the check
  // takes. Until the check has ended the plan is its thread's alone.
  bool CheckAndChooseFolder() {
    options_.directory = request_.directory;
    options_.output = request_.output;
    options_.existing = request_.existing;
    options_.taken = request_.taken;
    if (!request_.checkFirst) return ChooseFolder();
    const std::string start = PickerStart();
    CheckState state;
    std::atomic<bool> stop{false};
    const auto check = [&](bool tells) {
      std::size_t count = 0;
      const bool completed = CheckSources(storage_, plan_, [&](bool passed) {
        if (tells && ++count % 64 == 0) frontEnd_.Checking(count);
        state.Checked(passed);
        return !stop.load() && !(cancel_ != nullptr && cancel_->load());
      });
      state.End(completed);
    };
    std::thread thread;
    if (request_.askFolder && storage_.Limits(false).threads) {
      try {
        thread = std::thread(check, false);
      } catch (const std::system_error&) {
      }
    }
    // Joined on every way out, the check stopped first where it is not awaited.
    const struct Joiner {
      std::thread& thread;
      std::atomic<bool>& stop;
      ~Joiner() {
        stop.store(true);
        if (thread.joinable()) thread.join();
      }
    } joiner{thread, stop};
    if (!thread.joinable()) check(true);
    std::optional<std::string> folder;
    const bool asked = state.WaitForOne(frontEnd_);
    if (asked) {
      folder = frontEnd_.AskOutputFolder(start);
      if (!folder) stop.store(true);
    }
    const bool completed = state.WaitForEnd(frontEnd_);
    if (thread.joinable()) thread.join();
    if (!completed || (asked && !folder)) return false;
    DropDuplicates(plan_);
    if (!asked) return ChooseFolder();
    options_.directory = folder;
    return true;
  }

  bool ChooseFolder() {
    if (!request_.askFolder || plan_.toConvert == 0) return true;
    const std::optional<std::string> folder = frontEnd_.AskOutputFolder(PickerStart());
    if (!folder) return false;
    options_.directory = folder;
    return true;
  }

  // The folder picker opens where the first source given is, not inside a dropped
  // folder, whose outputs would then lie among its sources.
  std::string PickerStart() {
    const std::string first =
        storage_.AbsolutePath(request_.sources.empty() ? "." : request_.sources[0]);
    return std::string(FolderOf(first));
  }

  // The output folder, checked once: made (unless in a dry run) and writable.
  bool OpenFolder() {
    if (!options_.directory || plan_.toConvert == 0) return true;
    SystemError error = storage_.OpenFolder(*options_.directory, !request_.dryRun, directory_);
    if (error == kErrorNotFound && request_.dryRun) error = 0;  // it would be made
    if (error == 0 && directory_) error = directory_->CheckWritable();
    if (error == 0) return true;
    frontEnd_.Fatal(Failure(Cause::CannotUseFolder, *options_.directory, error));
    return false;
  }

  // The policy for outputs whose names are taken; asked once when the front end
  // is to be asked.
  bool SettleExisting() {
    existing_ = request_.existing;
    if (existing_ != ExistingPolicy::Ask) return true;
    existing_ = ExistingPolicy::Replace;
    std::vector<std::string> taken;
    for (const PlannedItem& item : plan_.items) {
      if (item.action == PlannedAction::Convert && item.outputExists) {
        taken.push_back(JoinPath(item.Subfolder(), OutputNameFor(FileNameOf(item.source))));
      }
    }
    if (taken.empty()) return true;
    switch (frontEnd_.AskAboutExisting(taken)) {
      case ExistingChoice::Cancel:
        return false;
      case ExistingChoice::Skip:
        existing_ = ExistingPolicy::Skip;
        for (PlannedItem& item : plan_.items) {
          if (item.action == PlannedAction::Convert && item.outputExists) plan_.Skip(item);
        }
        break;
      case ExistingChoice::Replace:
        break;
    }
    return true;
  }

  // -o FILE: the name as the user gave it, on this thread.
  int ConvertToOutput() {
    PlannedItem& item = plan_.items.front();
    const std::string output = plan_.OutputOf(item);
    Outcome outcome = plan_.OutcomeOf(item);
    if (item.action == PlannedAction::Convert) {
      CheckedSource checked;
      // A dry run reads no stream: it could not be read again.
      const bool stream = request_.dryRun && item.source == "-";
      outcome = stream ? Outcome() : OpenSource(storage_, std::string(item.source), {}, checked);
      if (outcome.kind == OutcomeKind::Done && !stream && existing_ == ExistingPolicy::Update &&
          IsUpToDate(storage_, output, checked, request_.checksum)) {
        outcome = Skipped(Cause::None, output);
      } else if (outcome.kind == OutcomeKind::Done && request_.dryRun) {
        outcome.replaced = item.outputExists;  // recorded, not written
      } else if (outcome.kind == OutcomeKind::Done) {
        outcome = ConvertTo(storage_, checked, output, ForOutput(existing_), request_.sync,
                            request_.preserve);
      }
    }
    return EndWithOne(frontEnd_, item, output, outcome, request_.dryRun);
  }

  // Every planned item on the workers; in a dry run, on this thread alone, in the
  // plan's order, with nothing written and no progress to show.
  int Convert() {
    BatchOptions batch;
    batch.existing = existing_;
    batch.checksum = request_.checksum;
    batch.sync = request_.sync;
    batch.preserve = request_.preserve;
    batch.directory = directory_;
    batch.dryRun = request_.dryRun;
    SourceSet sources;
    for (const PlannedItem& item : plan_.items) {
      if (item.identity.device != 0 || item.identity.index != 0) sources.Add(item.identity);
    }
    batch.sources = &sources;
    // Many workers, or many outputs open until one flush covers them, want room.
    StorageLimits limits = storage_.Limits(plan_.toConvert > 1);
    if (plan_.toConvert <= 1) limits.handles = std::size_t{1} << 20;
    // Without --sync each worker holds a few replacements too, each with its folder.
    const std::size_t needs = HandlesPerWorker(plan_);
    batch.jobs = request_.dryRun ? 1
                                 : JobsFor(request_.jobs, plan_.toConvert, limits,
                                           needs + (request_.sync ? 0 : 2 * kHeldReplacements));
    const std::size_t workers = std::size_t{batch.jobs} * needs;
    const std::size_t spare = limits.handles > workers ? limits.handles - workers : 0;
    batch.heldReplacements = std::min(kHeldReplacements, spare / batch.jobs / 2);
    // Two pools' outputs may be open at once: one being flushed, one filling.
    batch.poolFiles = kPoolFiles;
    batch.poolHandles = spare / 2;
    BatchProgress progress(plan_, batch.jobs);
    BatchStart start;
    start.files = plan_.items.size();
    start.toConvert = plan_.toConvert;
    start.bytes = plan_.totalBytes;
    start.jobs = batch.jobs;
    for (const PlannedItem& item : plan_.items) {
      if (item.action == PlannedAction::Convert) {
        start.first = std::string(item.Kept());
        break;
      }
    }
    if (!request_.dryRun) {
      for (std::size_t i = 0; i < plan_.items.size(); ++i) {
        const PlannedItem& item = plan_.items[i];
        frontEnd_.Planned(ReportOf(i, item, plan_.ReportedOutput(item), nullptr));
      }
      frontEnd_.Started(start);
    }
    Listener listener(frontEnd_, progress, !request_.dryRun);
    const Counts counts = RunWorkers(storage_, plan_, batch, listener, progress, cancel_);
    // Stopped from outside: the front end that closed the gate sums up.
    if (const NamingGate::Pass pass = storage_.Gate().Enter()) frontEnd_.Summary(counts);
    return StatusOf(counts);
  }

  Storage& storage_;
  const BatchRequest& request_;
  FrontEnd& frontEnd_;
  const std::atomic<bool>* cancel_;
  Plan plan_;
  PlanOptions options_;
  FolderRef directory_;
  ExistingPolicy existing_ = ExistingPolicy::Refuse;
};

// The store a request names, else the platform's. The browser has no store of
// the platform's: the page always brings its own.
Storage& StoreOf(Storage* given) {
#ifdef __EMSCRIPTEN__
  return *given;
#else
  return given != nullptr ? *given : NativeStorage();
#endif
}

}  // namespace

int StatusOf(const Counts& counts) {
  return counts.cancelled ? kExitSilent : counts.Failed() ? kExitFailed : kExitConverted;
}

int RunSingle(const std::string& source, const SingleRequest& request, FrontEnd& frontEnd) {
  Storage& storage = StoreOf(request.storage);
  CheckedSource checked;
  Outcome outcome = OpenSource(storage, source, {}, checked);
  if (outcome.kind != OutcomeKind::Done) {
    frontEnd.Show(outcome);
    return kExitFailed;
  }
  const std::optional<std::string> destination = AskDestination(storage, frontEnd);
  if (!destination) return kExitSilent;
  // The question took its time: the source is read again, as it is now.
  outcome = RecheckSource(checked);
  if (outcome.kind != OutcomeKind::Done) {
    frontEnd.Show(outcome);
    return kExitFailed;
  }
  // What exists now was agreed to; what appears from here on is not replaced.
  FileStatus existing;
  storage.Inspect(*destination, false, existing);
  outcome = ConvertTo(
      storage, checked, *destination,
      existing.kind != FileKind::Missing ? ExistingOutput::Replace : ExistingOutput::Refuse,
      request.sync, request.preserve);
  if (outcome.kind != OutcomeKind::Done) {
    frontEnd.Show(outcome);
    return kExitFailed;
  }
  if (!request.quiet) frontEnd.Show(Outcome());
  return kExitConverted;  // the source closes here, after the message has been dismissed
}

int RunBatch(const BatchRequest& request, FrontEnd& frontEnd, const std::atomic<bool>* cancel) {
  Storage& storage = StoreOf(request.storage);
  return BatchRun(storage, request, frontEnd, cancel).Run();
}

int InspectSources(const std::vector<std::string>& sources, FrontEnd& frontEnd, Storage* given) {
  Storage& storage = StoreOf(given);
  const Plan found = FindSources(storage, sources);
  for (const Outcome& notice : found.notices) frontEnd.Notice(notice);
  bool refused = false;
  for (const PlannedItem& item : found.items) {
    InspectReport report;
    report.source = item.source;
    if (item.action == PlannedAction::Skip) {
      frontEnd.Notice(found.OutcomeOf(item));  // another name of a file told already
      continue;
    }
    CheckedSource checked;
    Outcome outcome = found.OutcomeOf(item);
    if (item.action == PlannedAction::Convert) {
      outcome = OpenSource(storage, std::string(item.source), item.Check(), checked);
    }
    SourceDescription described;
    if (outcome.kind == OutcomeKind::Done) {
      described.path = checked.path;
      const XpcmHeader& header = checked.stream.header;
      described.sampleRate = header.sampleRate;
      described.byteRate = header.byteRate;
      described.sizeField = header.sizeField;
      described.dataLength = header.dataLength;
      described.presentBytes = checked.stream.presentBytes();
      described.missingBytes = checked.stream.missingBytes();
      described.excessBytes = checked.stream.excessBytes();
      report.described = &described;
    } else {
      refused = true;
      report.outcome = &outcome;
    }
    frontEnd.Inspected(report);
  }
  return refused ? kExitFailed : kExitConverted;
}

std::string DestinationFor(const std::string& chosen) { return WithWaveExtension(chosen); }
