#include "batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "conversion.h"
#include "folder_chain.h"
#include "paths.h"
#include "sync_pool.h"
#include "wave_writer.h"

namespace {

constexpr std::uint64_t kPoolBytes = std::uint64_t{256} << 20;  // --sync: bytes one flush covers
constexpr auto kTickEvery = std::chrono::milliseconds(100);

}  // namespace

BatchProgress::BatchProgress(const Plan& plan, unsigned workers)
    : plan_(plan),
      workers_(std::max(workers, 1u)),
      copying_(new std::atomic<std::uint64_t>[workers_]) {
  for (unsigned i = 0; i < workers_; ++i) copying_[i].store(0);
}

ProgressView BatchProgress::View() const {
  ProgressView view;
  view.filesDone = filesDone_.load(std::memory_order_relaxed);
  view.bytesDone = bytesFinished_.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < workers_; ++i) {
    view.bytesDone += copying_[i].load(std::memory_order_relaxed);
  }
  std::uint64_t shown = shown_.load(std::memory_order_relaxed);
  while (view.bytesDone > shown && !shown_.compare_exchange_weak(shown, view.bytesDone)) {
  }
  view.bytesDone = std::max(view.bytesDone, shown);
  const std::size_t at = current_.load(std::memory_order_relaxed);
  if (at < plan_.items.size()) {
    view.current = std::string(plan_.items[at].source);
    view.currentBelow = std::string(plan_.items[at].Kept());
  }
  return view;
}

void BatchProgress::Named(std::uint64_t bytes) {
  bytesFinished_.fetch_add(bytes, std::memory_order_relaxed);
  filesDone_.fetch_add(1, std::memory_order_relaxed);
}

void BatchProgress::Finished(unsigned worker, std::uint64_t bytes) {
  Named(bytes);
  Idle(worker);
}

class Batch {
 public:
  Batch(Storage& storage, const Plan& plan, const BatchOptions& options, BatchListener& listener,
        BatchProgress& progress, const std::atomic<bool>* cancel)
      : storage(storage),
        plan(plan),
        options(options),
        progress(progress),
        gate(storage.Gate()),
        pool(options.poolFiles, options.poolHandles, kPoolBytes),
        listener_(listener),
        cancel_(cancel),
        jobs_(std::max(1u, options.jobs)),
        told_(plan.items.size(), false) {}

  Counts Run();

  // A copy under way stops for a full disk, a cancel, or a run being ended from outside.
  bool Stopped() const { return DiskFull() || Cancelled() || gate.Closing(); }
  bool DiskFull() const { return stop_.load(std::memory_order_relaxed); }
  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }
  // The next item for this worker; false when none is left.
  bool Take(std::size_t& at);
  // Tells an item's outcome under `pass`, entered here when empty: nothing once
  // the gate is closed. Its bytes count as done.
  void Report(unsigned worker, std::size_t index, const std::string& output, const Outcome& outcome,
              NamingGate::Pass pass = {});
  // Tells and counts an outcome; the caller holds a pass through the gate.
  void Tell(std::size_t index, const std::string& output, const Outcome& outcome);
  // On the calling thread: the listener's tick, at most ten times a second.
  void MaybeTick();
  // Whether this worker is the first to write into `folder`, which must then be cleaned.
  bool FirstInto(const Folder& folder);
  // --sync: flushes and names what a worker took from the pool, and tells it.
  void Flush(SyncPool::Members& members);

  // What the run's workers share.
  Storage& storage;
  const Plan& plan;
  const BatchOptions& options;
  BatchProgress& progress;
  NamingGate& gate;
  SyncPool pool;

 private:
  void Work(unsigned index, bool ticks, std::unique_ptr<CopyBuffer> buffer);
  // After a cancel: the items settled when planning, which no worker took, told all the same.
  void TellSettled(unsigned worker);

  BatchListener& listener_;
  const std::atomic<bool>* cancel_;
  const unsigned jobs_;
  std::atomic<std::size_t> taken_{0};  // turns handed out
  std::atomic<bool> stop_{false};
  std::mutex lock_;  // guards counts_, running_, cleaned_, told_ and the listener
  std::condition_variable finished_;
  unsigned running_ = 0;     // workers not yet ended
  unsigned converting_ = 0;  // workers still taking items
  Counts counts_;
  std::vector<bool> told_;  // by the item's place in the plan
  std::set<std::pair<std::uint64_t, std::uint64_t>> cleaned_;
  std::chrono::steady_clock::time_point lastTick_{};
};

namespace {

// Opens the source of `item` through the folders of its walk, none of them a link.
Outcome OpenPlannedSource(FolderChain& folders, const PlannedItem& item, const SourceCheck& check,
                          CheckedSource& source) {
  bool opened = false;
  FolderRef folder;
  SystemError error = folders.Root(item.Root(), opened);
  if (error == 0) error = folders.Below(item.SourceSubfolder(), false, folder);
  if (error != 0) return Failure(Cause::CannotRead, std::string(item.source), error);
  return OpenSourceIn(*folder, FileNameOf(item.source), std::string(item.source), check, source);
}

}  // namespace

unsigned JobsFor(std::optional<unsigned> requested, std::size_t toConvert,
                 const StorageLimits& limits, std::size_t perWorker) {
  if (!limits.threads) return 1;
  std::size_t jobs = requested ? *requested : std::max(1u, limits.processors);
  // More workers than files, or than the system can run, only cost threads.
  jobs = std::min<std::size_t>({jobs, 256, std::max<std::size_t>(toConvert, 1),
                                std::max<std::size_t>(limits.handles / perWorker, 1)});
  return static_cast<unsigned>(std::max<std::size_t>(jobs, 1));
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

bool CheckSources(Storage& storage, Plan& plan, const std::function<bool(bool passed)>& checked) {
  FolderChain folders(storage);
  for (PlannedItem& item : plan.items) {
    if (item.action != PlannedAction::Convert) continue;
    CheckedSource source;
    SourceCheck check = item.Check();
    check.expected = nullptr;  // the identity is what this check finds
    Outcome outcome = OpenPlannedSource(folders, item, check, source);
    if (source.file) item.identity = source.Identity();
    const bool passed = outcome.kind == OutcomeKind::Done;
    if (!passed) plan.Fail(item, std::move(outcome));
    if (!checked(passed)) return false;
  }
  return true;
}

namespace {

// One worker: takes items in turn, converts them with its own buffer and folders.
class Worker final : public CopyWatch {
 public:
  // `ticks`: it runs on the calling thread, which ticks the listener between blocks.
  // `buffer`: null only on the calling thread, whose items then fail for want of one.
  Worker(Batch& batch, unsigned index, bool ticks, std::unique_ptr<CopyBuffer> buffer)
      : batch_(batch),
        index_(index),
        ticks_(ticks),
        sources_(batch.storage),
        outputs_(batch.storage),
        buffer_(std::move(buffer)) {}

  void Run() {
    std::size_t at = 0;
    while (batch_.Take(at)) {
      const PlannedItem& item = batch_.plan.items[at];
      if (batch_.DiskFull()) {
        Drain(at, item);
        continue;
      }
      if (item.action != PlannedAction::Convert) {
        Finish(at, batch_.plan.ReportedOutput(item), batch_.plan.OutcomeOf(item));
        continue;
      }
      batch_.progress.Took(at);
      std::string output = batch_.plan.OutputOf(item);
      bool parked = false;
      NamingGate::Pass pass;
      const Outcome outcome = Convert(at, item, output, parked, pass);
      if (!parked) Finish(at, output, outcome, std::move(pass));
      // After the telling: an interrupt does not wait for these flushes.
      if (replaced_.size() >= batch_.options.heldReplacements) LetReplacedGo();
    }
    LetReplacedGo();
  }

  bool Copied(std::uint64_t bytes) override {
    batch_.progress.Copied(index_, bytes);
    if (ticks_) batch_.MaybeTick();
    return !batch_.Stopped();
  }

 private:
  void Finish(std::size_t at, const std::string& output, const Outcome& outcome,
              NamingGate::Pass pass = {}) {
    batch_.Report(index_, at, output, outcome, std::move(pass));
    batch_.progress.Idle(index_);
    if (ticks_) batch_.MaybeTick();
  }

  // Without --sync a replacement holds the file it replaced until its folder's
  // flush, a few at a time (replaced_): one flush of each folder for many.
  void LetReplacedGo() {
    std::vector<const Folder*> synced;
    for (const std::unique_ptr<Output>& output : replaced_) {
      const Folder* folder = output->Folder().get();
      if (std::find(synced.begin(), synced.end(), folder) == synced.end()) {
        synced.push_back(folder);
        folder->Sync();  // a failure is no worse than a power cut without --sync
      }
      output->Settled();
    }
    replaced_.clear();
  }

  // After a full disk nothing more is written, but what -u would leave alone is
  // still told as skipped: only the rest is not converted.
  void Drain(std::size_t at, const PlannedItem& item) {
    const BatchOptions& options = batch_.options;
    if (item.action != PlannedAction::Convert) {
      Finish(at, batch_.plan.ReportedOutput(item), batch_.plan.OutcomeOf(item));
      return;
    }
    if (options.existing != ExistingPolicy::Update || item.action != PlannedAction::Convert ||
        !item.outputExists || !buffer_) {
      return;
    }
    CheckedSource source;
    if (OpenPlannedSource(sources_, item, item.Check(), source).kind != OutcomeKind::Done) return;
    const std::string output = batch_.plan.OutputOf(item);
    FolderRef folder;
    if (OutputFolder(item, folder, false) == 0 &&
        UpToDate(*folder, FileNameOf(output), source, options.checksum, *buffer_)) {
      Finish(at, output, Skipped(Cause::None, output));
    }
  }

  Outcome Convert(std::size_t at, const PlannedItem& item, const std::string& output, bool& parked,
                  NamingGate::Pass& pass) {
    const BatchOptions& options = batch_.options;
    if (!buffer_) buffer_ = NewCopyBuffer();  // the calling thread may try again
    if (!buffer_) return Failure(Cause::CannotCreate, output, kErrorOutOfMemory);
    CheckedSource source;
    // Trusted once: what was planned is what is read, or nothing; through the
    // folders of its walk, none of them a link.
    Outcome outcome = OpenPlannedSource(sources_, item, item.Check(), source);
    if (outcome.kind != OutcomeKind::Done) return outcome;
    FolderRef folder;
    const SystemError error = OutputFolder(item, folder, !options.dryRun);
    // A folder a dry run would make holds no output yet.
    if (options.dryRun && error == kErrorNotFound) return Recorded(item, output);
    if (error != 0) return CannotCreate(output, error);
    const std::string_view name = FileNameOf(output);
    if (options.existing == ExistingPolicy::Update && item.outputExists &&
        UpToDate(*folder, name, source, options.checksum, *buffer_)) {
      return Skipped(Cause::None, output);
    }
    if (options.dryRun) return Recorded(item, output);
    // Checked a moment ago, with no question in between: no second reading.
    std::unique_ptr<Output> file(new Output(batch_.storage));
    outcome =
        OpenedOutput(file->OpenIn(folder, name, source.Identity(), ForOutput(options.existing),
                                  options.sources, !item.outputExists),
                     output);
    if (outcome.kind != OutcomeKind::Done) return outcome;
    outcome = WriteOutput(source, *file, output, *buffer_, this);
    if (outcome.kind != OutcomeKind::Done) return outcome;
    CommitOptions commit;
    commit.attributes = options.preserve ? &source.Status() : nullptr;
    if (options.preserve) commit.accessList = source.file->AccessList();
    if (!options.sync) {
      // Named only while the gate lets it be told.
      if (!(pass = batch_.gate.Enter())) return Stopped(output);
      outcome = CommitOutput(source, *file, output, commit);
      if (file->HoldsReplaced()) replaced_.push_back(std::move(file));
      return outcome;
    }
    // Named after the pool's one flush: its bytes count when it has its name.
    file->StartFlush();
    SyncPool::Member member;
    member.index = at;
    member.output = output;
    member.file = std::move(file);
    member.accessList = std::move(commit.accessList);
    member.source = std::move(source);
    batch_.progress.Idle(index_);
    SyncPool::Members toFlush;
    if (batch_.pool.Add(std::move(member), toFlush)) batch_.Flush(toFlush);
    parked = true;
    return {};
  }

  // The dry run's writer: what the output would be, with nothing written.
  static Outcome Recorded(const PlannedItem& item, const std::string& output) {
    Outcome would;
    would.path = std::string(item.source);
    would.output = output;
    would.replaced = item.outputExists;
    return would;
  }

  // The folder of the item's output; when `writing`, made where missing and
  // cleaned of what runs before left in it.
  SystemError OutputFolder(const PlannedItem& item, FolderRef& folder, bool writing = true) {
    const BatchOptions& options = batch_.options;
    const auto clean = [&](const FolderRef& opened) {
      if (writing && batch_.FirstInto(*opened)) RemoveAbandonedTemporaries(*opened);
    };
    // -d that a dry run found missing, and would make.
    if (batch_.plan.options.directory && !options.directory) return kErrorNotFound;
    if (options.directory) {
      if (outputs_.RootFolder() != options.directory) {
        outputs_.Root(options.directory);
        clean(options.directory);
      }
      return outputs_.Below(item.Subfolder(), writing, folder, clean);
    }
    // Beside its source: the folder the user named, links and all, then no link below.
    bool opened = false;
    if (const SystemError error = outputs_.Root(item.Root(), opened)) return error;
    if (opened) clean(outputs_.RootFolder());
    return outputs_.Below(item.SourceSubfolder(), false, folder, clean);
  }

  Batch& batch_;
  const unsigned index_;
  const bool ticks_;
  FolderChain sources_;  // the folders the sources are read from
  FolderChain outputs_;  // the folders the outputs are written into
  std::unique_ptr<CopyBuffer> buffer_;
  std::vector<std::unique_ptr<Output>> replaced_;  // committed, holding what they replaced
};

}  // namespace

bool Batch::Take(std::size_t& at) {
  // The plan runs in one segment per worker, taken in turn: workers in one folder
  // would queue on its lock in the system, workers in different folders do not.
  const std::size_t count = plan.items.size();
  const std::size_t segment = (count + jobs_ - 1) / jobs_;
  // A full disk lets the rest be looked at, to tell what is up to date already.
  while (!Cancelled() && !gate.Closing()) {
    const std::size_t turn = taken_.fetch_add(1);
    if (turn >= segment * jobs_) return false;
    at = turn % jobs_ * segment + turn / jobs_;
    if (at < count) return true;
  }
  return false;
}

void Batch::Report(unsigned worker, std::size_t index, const std::string& output,
                   const Outcome& outcome, NamingGate::Pass pass) {
  if (outcome.kind == OutcomeKind::Stopped) return;
  if (!pass && !(pass = gate.Enter())) return;
  Tell(index, output, outcome);
  const PlannedItem& item = plan.items[index];
  progress.Finished(worker, item.action == PlannedAction::Convert ? item.size : 0);
}

void Batch::Tell(std::size_t index, const std::string& output, const Outcome& outcome) {
  std::lock_guard<std::mutex> lock(lock_);
  told_[index] = true;
  counts_.Add(outcome);
  if (IsDiskFull(outcome)) stop_.store(true);
  listener_.Finished(index, plan.items[index], output, outcome);
}

void Batch::MaybeTick() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastTick_ < kTickEvery) return;
  lastTick_ = now;
  listener_.Tick();
}

bool Batch::FirstInto(const Folder& folder) {
  std::lock_guard<std::mutex> lock(lock_);
  return cleaned_.emplace(folder.Identity().device, folder.Identity().index).second;
}

void Batch::Flush(SyncPool::Members& members) {
  // Its bytes count when it has its name; it is told when the name is on the disk.
  pool.Flush(
      members, options.preserve, gate,
      [&](const SyncPool::Member& member) { progress.Named(plan.items[member.index].size); },
      [&](const SyncPool::Member& member) { Tell(member.index, member.output, member.outcome); });
}

void Batch::Work(unsigned index, bool ticks, std::unique_ptr<CopyBuffer> buffer) {
  Worker(*this, index, ticks, std::move(buffer)).Run();
  // The last worker to finish its turns names what the pool still holds.
  SyncPool::Members rest;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    last = --converting_ == 0;
  }
  if (last) {
    if (pool.TakeRest(rest)) Flush(rest);
    pool.Finish();
  } else if (options.sync) {
    pool.HelpUntilFinished();
  }
  std::lock_guard<std::mutex> lock(lock_);
  if (--running_ == 0) finished_.notify_all();
}

void Batch::TellSettled(unsigned worker) {
  for (std::size_t at = 0; at < plan.items.size(); ++at) {
    const PlannedItem& item = plan.items[at];
    bool told = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      told = told_[at];
    }
    if (!told && item.action != PlannedAction::Convert) {
      Report(worker, at, plan.ReportedOutput(item), plan.OutcomeOf(item));
    }
  }
}

Counts Batch::Run() {
  // Taken before any other thread can take memory.
  std::unique_ptr<CopyBuffer> first = NewCopyBuffer();
  std::vector<std::thread> threads;
  // With several workers the calling thread only ticks, so that the progress goes
  // on while a worker waits for a slow read or a flush.
  running_ = 0;
  {
    // Each worker starts with its buffer, and this spare is given back once they
    // have started: where memory runs out, the workers that did start still have
    // room for the rest of their work, however late they are scheduled.
    const std::unique_ptr<CopyBuffer> spare = NewCopyBuffer();
    for (unsigned i = 0; jobs_ > 1 && i < jobs_; ++i) {
      std::unique_ptr<CopyBuffer> buffer = i == 0 ? std::move(first) : NewCopyBuffer();
      if (!buffer) break;
      {
        std::lock_guard<std::mutex> lock(lock_);
        ++running_;
        ++converting_;
      }
      bool started = true;
      try {
        threads.emplace_back(&Batch::Work, this, i, false, std::move(buffer));
      } catch (const std::system_error&) {
        started = false;
      } catch (const std::bad_alloc&) {
        started = false;
      }
      if (!started) {
        // The system will not start another: the workers that did start do the rest.
        std::lock_guard<std::mutex> lock(lock_);
        --running_;
        --converting_;
        break;
      }
    }
  }
  if (threads.empty()) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      running_ = converting_ = 1;
    }
    Work(0, true, std::move(first));
  }
  {
    std::unique_lock<std::mutex> lock(lock_);
    while (running_ > 0) {
      if (!finished_.wait_for(lock, kTickEvery, [&] { return running_ == 0; })) {
        lock.unlock();
        MaybeTick();
        lock.lock();
      }
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (Cancelled()) TellSettled(0);
  counts_.dryRun = options.dryRun;
  counts_.notTried = plan.items.size() - counts_.converted - counts_.skipped - counts_.failed;
  counts_.cancelled = cancel_ != nullptr && cancel_->load() && counts_.notTried > 0;
  return counts_;
}

Counts RunWorkers(Storage& storage, const Plan& plan, const BatchOptions& options,
                  BatchListener& listener, BatchProgress& progress,
                  const std::atomic<bool>* cancel) {
  return Batch(storage, plan, options, listener, progress, cancel).Run();
}
