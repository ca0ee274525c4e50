#include "run.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "batch.h"
#include "conversion.h"
#include "file_system.h"
#include "naming.h"
#include "output.h"

namespace {

// Asks until the answer names a place for a file that the user agreed to; nothing on cancel.
std::optional<std::string> AskDestination(FrontEnd& frontEnd) {
  for (;;) {
    const std::optional<std::string> chosen = frontEnd.AskOutputPath();
    if (!chosen) return std::nullopt;
    const std::string destination = WithWaveExtension(*chosen);
    FileStatus status;
    InspectPath(destination, true, status);
    if (status.kind == FileKind::Folder) continue;
    // The user agreed to replace the name as entered, not the one with ".wav" added.
    InspectPath(destination, false, status);
    if (GetsWaveExtension(*chosen) && status.kind != FileKind::Missing &&
        !frontEnd.ConfirmReplace(destination)) {
      continue;
    }
    return destination;
  }
}

// Converts one source to `destination` as the user named it: links followed, a
// device written directly.
Outcome ConvertTo(CheckedSource& source, const std::string& destination, ExistingOutput existing,
                  bool sync, bool preserve) {
  const std::unique_ptr<CopyBuffer> buffer = NewCopyBuffer();
  if (!buffer) return Failure(Cause::CannotCreate, destination, kErrorOutOfMemory);
  Outcome outcome = RecheckSource(source);
  if (outcome.kind != OutcomeKind::Done) return outcome;
  Output output;  // abandoned on every way out but the commit
  outcome =
      OpenedOutput(output.OpenPath(destination, source.status.identity, existing), destination);
  if (outcome.kind == OutcomeKind::Done) {
    outcome = WriteOutput(source, output, destination, *buffer);
  }
  if (outcome.kind != OutcomeKind::Done) return outcome;
  CommitOptions commit;
  commit.flushData = commit.flushFolder = sync;
  commit.attributes = preserve ? &source.status : nullptr;
  return CommitOutput(source, output, destination, commit);
}

ExistingOutput ForOutput(ExistingPolicy policy) {
  switch (policy) {
    case ExistingPolicy::Refuse:
      return ExistingOutput::Refuse;
    case ExistingPolicy::Skip:
      return ExistingOutput::Skip;
    case ExistingPolicy::Replace:
    case ExistingPolicy::Update:
    case ExistingPolicy::Ask:
      break;
  }
  return ExistingOutput::Replace;
}

// Tells the front end of one finished item.
void Tell(FrontEnd& frontEnd, std::size_t index, const PlannedItem& item, const std::string& output,
          const Outcome& outcome) {
  ItemReport report;
  report.index = index;
  report.source = item.source;
  report.below = item.Below();
  report.output = output;
  report.outcome = &outcome;
  frontEnd.Finished(report);
}

void Count(Counts& counts, const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Done:
      ++counts.converted;
      break;
    case OutcomeKind::Skipped:
      ++counts.skipped;
      break;
    case OutcomeKind::Failed:
      ++counts.failed;
      counts.diskFull = counts.diskFull || IsDiskFull(outcome);
      break;
    case OutcomeKind::Stopped:
      ++counts.notTried;
      break;
  }
}

// A stopped batch ends as a cancelled question does, whatever it had done.
int StatusOf(const Counts& counts) {
  return counts.cancelled ? kExitSilent : counts.Failed() ? kExitFailed : kExitConverted;
}

// -o -: the one source streamed to standard output, never onto itself.
int Stream(const BatchRequest& request, FrontEnd& frontEnd) {
  const std::string& name = request.sources[0];
  CheckedSource source;
  Outcome outcome = OpenSource(name, {}, source);
  FileStatus standardOutput;
  if (outcome.kind == OutcomeKind::Done) {
    if (const SystemError error = StandardOutputStatus(standardOutput)) {
      outcome = Failure(Cause::WriteFailed, "-", error);
    } else if (SameFile(standardOutput.identity, source.status.identity)) {
      outcome = Failure(Cause::SameAsSource, "-");
    }
  }
  if (outcome.kind == OutcomeKind::Done) {
    const std::unique_ptr<CopyBuffer> buffer = NewCopyBuffer();
    File out = StandardOutput();
    outcome = buffer ? StreamConversion(source, out, "-", *buffer)
                     : Failure(Cause::WriteFailed, "-", kErrorOutOfMemory);
  }
  PlannedItem item;
  item.source = name;
  item.below = static_cast<std::uint32_t>(name.size() - FileNameOf(name).size());
  Counts counts;
  Count(counts, outcome);
  Tell(frontEnd, 0, item, "-", outcome);
  frontEnd.Summary(counts);
  return StatusOf(counts);
}

class Listener final : public BatchListener {
 public:
  explicit Listener(FrontEnd& frontEnd) : frontEnd_(frontEnd) {}
  void Finished(std::size_t index, const PlannedItem& item, const std::string& output,
                const Outcome& outcome) override {
    Tell(frontEnd_, index, item, output, outcome);
  }
  void Tick() override { frontEnd_.Tick(); }

 private:
  FrontEnd& frontEnd_;
};

// The folder that holds the first source given, where a folder picker opens: not
// inside a dropped folder, whose outputs would then lie among its sources.
std::string StartFolder(const BatchRequest& request) {
  const std::string first = AbsolutePath(request.sources.empty() ? "." : request.sources[0]);
  return std::string(FolderOf(first));
}

// The output of `item`, at `output`, when it is already its source's whole WAVE file.
bool IsUpToDate(const std::string& output, const CheckedSource& source) {
  FolderRef folder;
  return OpenFolder(std::string(FolderOf(output)), false, folder) == 0 &&
         UpToDate(*folder, FileNameOf(output), source);
}

// What the run would do with each source, checked as it would check it, told
// without writing anything.
int DryRun(const Plan& plan, ExistingPolicy existing, FrontEnd& frontEnd) {
  Counts counts;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const PlannedItem& item = plan.items[i];
    const std::string output = item.action == PlannedAction::Fail && !item.identity.index
                                   ? std::string()
                                   : plan.OutputOf(item);
    Outcome outcome = plan.OutcomeOf(item);
    if (item.action == PlannedAction::Convert) {
      CheckedSource checked;
      SourceCheck check;
      check.followLinks = item.viaLink || plan.options.output.has_value();
      check.expected = plan.options.output || item.source == "-" ? nullptr : &item.identity;
      outcome =
          item.source == "-" ? Outcome() : OpenSource(std::string(item.source), check, checked);
      if (outcome.kind == OutcomeKind::Done && item.outputExists) {
        if (existing == ExistingPolicy::Update && IsUpToDate(output, checked)) {
          outcome = Skipped(Cause::None, output);
        } else {
          outcome.replaced = true;
        }
      }
    }
    Count(counts, outcome);
    Tell(frontEnd, i, item, output, outcome);
  }
  frontEnd.Summary(counts);
  return StatusOf(counts);
}

}  // namespace

int RunSingle(const std::string& source, const SingleRequest& request, FrontEnd& frontEnd) {
  CheckedSource checked;
  Outcome outcome = OpenSource(source, {}, checked);
  if (outcome.kind != OutcomeKind::Done) {
    frontEnd.Show(outcome);
    return kExitFailed;
  }
  const std::optional<std::string> destination = AskDestination(frontEnd);
  if (!destination) return kExitSilent;
  // What exists now was agreed to; what appears from here on is not replaced.
  FileStatus existing;
  InspectPath(*destination, false, existing);
  outcome = ConvertTo(
      checked, *destination,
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
  if (request.output && *request.output == "-" && !request.dryRun) return Stream(request, frontEnd);
  WalkOptions walk;
  // A check of every header tells each file's identity too: the walk need not.
  walk.identify = !request.checkFirst;
  walk.found = [&frontEnd](std::size_t found) { frontEnd.Checking(found); };
  Plan plan = FindSources(request.sources, walk);
  for (const Outcome& notice : plan.notices) frontEnd.Notice(notice);
  if (request.checkFirst) {
    const auto checked = [&frontEnd](std::size_t count) { frontEnd.Checking(count); };
    if (!CheckSources(plan, cancel, checked)) return kExitSilent;  // nothing written yet
    DropDuplicates(plan);
  }

  PlanOptions options;
  options.directory = request.directory;
  options.output = request.output;
  options.existing = request.existing;
  if (request.askFolder && plan.toConvert > 0) {
    const std::optional<std::string> folder = frontEnd.AskOutputFolder(StartFolder(request));
    if (!folder) return kExitSilent;
    options.directory = folder;
  }
  // The output folder, checked once: made (unless in a dry run) and writable.
  FolderRef directory;
  if (options.directory && plan.toConvert > 0) {
    SystemError error = OpenFolder(*options.directory, !request.dryRun, directory);
    if (error == kErrorNotFound && request.dryRun) error = 0;  // it would be made
    if (error == 0 && directory) error = directory->CheckWritable();
    if (error != 0) {
      frontEnd.Fatal(Failure(Cause::CannotUseFolder, *options.directory, error));
      return kExitFailed;
    }
  }
  PlanOutputs(plan, options);
  ExistingPolicy existing = request.existing;
  if (existing == ExistingPolicy::Ask) {
    const std::size_t taken = static_cast<std::size_t>(
        std::count_if(plan.items.begin(), plan.items.end(), [](const PlannedItem& item) {
          return item.action == PlannedAction::Convert && item.outputExists;
        }));
    existing = ExistingPolicy::Replace;
    if (taken > 0) {
      switch (frontEnd.AskAboutExisting(taken)) {
        case ExistingChoice::Cancel:
          return kExitSilent;
        case ExistingChoice::Skip:
          existing = ExistingPolicy::Skip;
          for (PlannedItem& item : plan.items) {
            if (item.action == PlannedAction::Convert && item.outputExists) plan.Skip(item);
          }
          break;
        case ExistingChoice::Replace:
          break;
      }
    }
  }

  if (request.dryRun) return DryRun(plan, existing, frontEnd);

  // -o FILE: the name as the user gave it, on this thread.
  if (options.output) {
    Counts counts;
    PlannedItem& item = plan.items.front();
    const std::string output = plan.OutputOf(item);
    Outcome outcome = plan.OutcomeOf(item);
    if (item.action == PlannedAction::Convert) {
      CheckedSource checked;
      outcome = OpenSource(std::string(item.source), {}, checked);
      FolderRef folder;
      if (outcome.kind == OutcomeKind::Done && existing == ExistingPolicy::Update &&
          OpenFolder(std::string(FolderOf(output)), false, folder) == 0 &&
          UpToDate(*folder, FileNameOf(output), checked)) {
        outcome = Skipped(Cause::None, output);
      } else if (outcome.kind == OutcomeKind::Done) {
        outcome = ConvertTo(checked, output, ForOutput(existing), request.sync, request.preserve);
      }
    }
    Count(counts, outcome);
    Tell(frontEnd, 0, item, output, outcome);
    frontEnd.Summary(counts);
    return StatusOf(counts);
  }

  BatchOptions batch;
  batch.existing = existing;
  batch.sync = request.sync;
  batch.preserve = request.preserve;
  batch.directory = directory;
  SourceSet sources;
  for (const PlannedItem& item : plan.items) {
    if (item.identity.device != 0 || item.identity.index != 0) sources.Add(item.identity);
  }
  batch.sources = &sources;
  // Many workers, or many outputs open until one flush covers them, want room.
  if (plan.toConvert > 1) RaiseDescriptorLimit();
  const std::size_t descriptors = plan.toConvert > 1 ? DescriptorBudget() : 1 << 20;
  batch.jobs = JobsFor(request.jobs, plan.toConvert, descriptors);
  batch.groupFiles = std::clamp<std::size_t>(descriptors / batch.jobs, kDescriptorsPerWorker + 1,
                                             kGroupFiles + kDescriptorsPerWorker) -
                     kDescriptorsPerWorker;
  BatchProgress progress(plan, batch.jobs);
  BatchStart start;
  start.files = plan.items.size();
  start.toConvert = plan.toConvert;
  start.bytes = plan.totalBytes;
  start.jobs = batch.jobs;
  start.progress = &progress;
  for (const PlannedItem& item : plan.items) {
    if (item.action == PlannedAction::Convert) {
      start.first = item.Below();
      break;
    }
  }
  frontEnd.Started(start);
  Listener listener(frontEnd);
  const Counts counts = RunWorkers(plan, batch, listener, progress, cancel);
  frontEnd.Summary(counts);
  return StatusOf(counts);
}

int InspectSources(const std::vector<std::string>& sources, FrontEnd& frontEnd) {
  const Plan found = FindSources(sources);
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
      SourceCheck check;
      check.followLinks = item.viaLink;
      check.expected = &item.identity;
      outcome = OpenSource(std::string(item.source), check, checked);
    }
    if (outcome.kind == OutcomeKind::Done) {
      report.checked = &checked;
    } else {
      refused = true;
      report.outcome = &outcome;
    }
    frontEnd.Inspected(report);
  }
  return refused ? kExitFailed : kExitConverted;
}

unsigned JobsFor(std::optional<unsigned> requested, std::size_t toConvert,
                 std::size_t descriptors) {
  std::size_t jobs = requested ? *requested : std::max(1u, std::thread::hardware_concurrency());
  // More workers than files, or than the system can run, only cost threads.
  jobs = std::min<std::size_t>({jobs, 256, std::max<std::size_t>(toConvert, 1),
                                std::max<std::size_t>(descriptors / kDescriptorsPerWorker, 1)});
  return static_cast<unsigned>(std::max<std::size_t>(jobs, 1));
}
