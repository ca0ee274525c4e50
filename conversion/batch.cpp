#include "batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "conversion.h"
#include "folder_chain.h"
#include "paths.h"
#include "wave_writer.h"

namespace {

constexpr std::uint64_t kGroupBytes = std::uint64_t{256} << 20;  // --sync: bytes one flush covers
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
  const std::size_t at = current_.load(std::memory_order_relaxed);
  if (at < plan_.items.size()) {
    view.current = std::string(plan_.items[at].source);
    view.currentBelow = std::string(plan_.items[at].Below());
  }
  return view;
}

void BatchProgress::Finished(unsigned worker, std::uint64_t bytes) {
  bytesFinished_.fetch_add(bytes, std::memory_order_relaxed);
  filesDone_.fetch_add(1, std::memory_order_relaxed);
  Idle(worker);
}

class Batch {
 public:
  Batch(Storage& storage, const Plan& plan, const BatchOptions& options, BatchListener& listener,
        BatchProgress& progress, const std::atomic<bool>* cancel)
      : storage_(storage),
        plan_(plan),
        options_(options),
        progress_(progress),
        listener_(listener),
        cancel_(cancel),
        jobs_(std::max(1u, options.jobs)) {}

  Counts Run();

  bool Stopped() const { return DiskFull() || Cancelled(); }
  bool DiskFull() const { return stop_.load(std::memory_order_relaxed); }
  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }
  // The next item for this worker; false when none is left.
  bool Take(std::size_t& at);
  void Report(unsigned worker, std::size_t index, const std::string& output,
              const Outcome& outcome);
  // On the calling thread: the listener's tick, at most ten times a second.
  void MaybeTick();
  // Whether this worker is the first to write into `folder`, which must then be cleaned.
  bool FirstInto(const Folder& folder);

  Storage& storage_;
  const Plan& plan_;
  const BatchOptions& options_;
  BatchProgress& progress_;
  // The calling thread's buffer, taken before any other thread can take memory.
  std::unique_ptr<CopyBuffer> firstBuffer_;

 private:
  void Work(unsigned index);

  BatchListener& listener_;
  const std::atomic<bool>* cancel_;
  const unsigned jobs_;
  std::atomic<std::size_t> taken_{0};  // turns handed out
  std::atomic<bool> stop_{false};
  std::mutex lock_;  // guards counts_, running_, cleaned_ and the listener's Finished
  std::condition_variable finished_;
  unsigned running_ = 0;
  Counts counts_;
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

// --sync: one worker's outputs, written and unnamed, that wait for one flush.
// Flushing the group puts their data on the disk with one flush of each file
// system they are on, then names them, then puts the names on the disk with one
// more. Where a file system cannot be flushed whole, or its flush fails, each
// file and then each folder is flushed on its own, so that the one that failed
// is named.
class SyncGroup {
 public:
  struct Member {
    std::size_t index;
    std::string output;
    std::unique_ptr<Output> file;
    CheckedSource source;
    FileStatus status;  // the source's, for -p
    FolderRef folder;   // the output's, which the commit lets go
    std::string accessList;
    bool dataFlushed = false;  // by the flush of its file system
    Outcome outcome;
  };

  bool Full(std::size_t files) const { return members_.size() >= files || bytes_ >= kGroupBytes; }

  void Add(Member member) {
    bytes_ += kWaveHeaderSize + member.source.checked.header.dataLength;
    member.folder = member.file->Folder();
    member.status = member.source.Status();
    // Its data is read: the source's handle is not needed any more.
    member.source.file.reset();
    members_.push_back(std::move(member));
  }

  // Flushes, names and hands each member's outcome to `report`.
  template <typename Report>
  void Flush(bool preserve, Report report) {
    if (members_.empty()) return;
    std::vector<std::uint64_t> flushed;  // the file systems whose data one flush covered
    for (Member& member : members_) {
      const std::uint64_t device = member.folder->Identity().device;
      if (!Holds(flushed, device) && member.folder->FlushFileSystem() == 0) {
        flushed.push_back(device);
      }
      member.dataFlushed = Holds(flushed, device);
    }
    for (Member& member : members_) {
      CommitOptions commit;
      commit.flushData = true;
      commit.dataFlushed = member.dataFlushed;
      commit.attributes = preserve ? &member.status : nullptr;
      commit.accessList = member.accessList;
      member.outcome = CommitOutput(member.source, *member.file, member.output, commit);
    }
    std::vector<std::uint64_t> named;  // the file systems whose names reached the disk
    for (const Member& member : members_) {
      const std::uint64_t device = member.folder->Identity().device;
      if (member.dataFlushed && !Holds(named, device) && member.folder->FlushFileSystem() == 0) {
        named.push_back(device);
      }
    }
    std::vector<const Folder*> synced;
    std::vector<const Folder*> failed;
    for (Member& member : members_) {
      if (member.outcome.kind != OutcomeKind::Done ||
          Holds(named, member.folder->Identity().device)) {
        continue;
      }
      const Folder* folder = member.folder.get();
      if (!Holds(synced, folder)) {
        synced.push_back(folder);
        if (folder->Sync() != 0) failed.push_back(folder);
      }
      member.outcome.notDurable = Holds(failed, folder);
    }
    for (const Member& member : members_) report(member.index, member.output, member.outcome);
    members_.clear();
    bytes_ = 0;
  }

 private:
  template <typename T>
  static bool Holds(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  }

  std::vector<Member> members_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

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

bool CheckSources(Storage& storage, Plan& plan, const std::atomic<bool>* cancel,
                  const std::function<void(std::size_t)>& checked) {
  FolderChain folders(storage);
  std::size_t count = 0;
  for (PlannedItem& item : plan.items) {
    if (cancel != nullptr && cancel->load()) return false;
    if (item.action != PlannedAction::Convert) continue;
    CheckedSource source;
    SourceCheck check;
    check.followLinks = item.viaLink;
    Outcome outcome = OpenPlannedSource(folders, item, check, source);
    if (source.file) item.identity = source.Identity();
    if (outcome.kind != OutcomeKind::Done) plan.Fail(item, std::move(outcome));
    if (++count % 64 == 0) checked(count);
  }
  return true;
}

namespace {

// One worker: takes items in turn, converts them with its own buffer and folders.
class Worker final : public CopyWatch {
 public:
  Worker(Batch& batch, unsigned index)
      : batch_(batch), index_(index), sources_(batch.storage_), outputs_(batch.storage_) {}

  void Run() {
    // A worker beside the calling thread that gets no buffer leaves its share to
    // the others; the calling thread's items fail for want of one.
    if (index_ == 0) {
      buffer_ = std::move(batch_.firstBuffer_);
    } else if (!(buffer_ = NewCopyBuffer())) {
      return;
    }
    std::size_t at = 0;
    while (batch_.Take(at)) {
      const PlannedItem& item = batch_.plan_.items[at];
      if (batch_.DiskFull()) {
        Drain(at, item);
        continue;
      }
      if (item.action != PlannedAction::Convert) {
        Finish(at, batch_.plan_.ReportedOutput(item), batch_.plan_.OutcomeOf(item));
        continue;
      }
      batch_.progress_.Took(at);
      std::string output = batch_.plan_.OutputOf(item);
      bool parked = false;
      const Outcome outcome = Convert(at, item, output, parked);
      if (!parked) Finish(at, output, outcome);
      if (group_.Full(batch_.options_.groupFiles)) FlushGroup();
    }
    FlushGroup();
  }

  bool Copied(std::uint64_t bytes) override {
    batch_.progress_.Copied(index_, bytes);
    if (index_ == 0) batch_.MaybeTick();
    return !batch_.Stopped();
  }

 private:
  void Finish(std::size_t at, const std::string& output, const Outcome& outcome) {
    if (outcome.kind != OutcomeKind::Stopped) batch_.Report(index_, at, output, outcome);
    batch_.progress_.Idle(index_);
    if (index_ == 0) batch_.MaybeTick();
  }

  // After a full disk nothing more is written, but what -u would leave alone is
  // still told as skipped: only the rest is not converted.
  void Drain(std::size_t at, const PlannedItem& item) {
    const BatchOptions& options = batch_.options_;
    if (options.existing != ExistingPolicy::Update || item.action != PlannedAction::Convert ||
        !item.outputExists || !buffer_) {
      return;
    }
    CheckedSource source;
    SourceCheck check;
    check.followLinks = item.viaLink;
    check.expected = &item.identity;
    if (OpenPlannedSource(sources_, item, check, source).kind != OutcomeKind::Done) return;
    const std::string output = batch_.plan_.OutputOf(item);
    FolderRef folder;
    if (OutputFolder(item, folder, false) == 0 &&
        UpToDate(*folder, FileNameOf(output), source, options.checksum, *buffer_)) {
      Finish(at, output, Skipped(Cause::None, output));
    }
  }

  void FlushGroup() {
    group_.Flush(batch_.options_.preserve,
                 [&](std::size_t at, const std::string& output, const Outcome& outcome) {
                   batch_.Report(index_, at, output, outcome);
                 });
    if (index_ == 0) batch_.MaybeTick();
  }

  Outcome Convert(std::size_t at, const PlannedItem& item, const std::string& output,
                  bool& parked) {
    const BatchOptions& options = batch_.options_;
    if (!buffer_) buffer_ = NewCopyBuffer();  // the calling thread may try again
    if (!buffer_) return Failure(Cause::CannotCreate, output, kErrorOutOfMemory);
    CheckedSource source;
    // Trusted once: what was planned is what is read, or nothing; through the
    // folders of its walk, none of them a link.
    SourceCheck check;
    check.followLinks = item.viaLink;
    check.expected = &item.identity;
    Outcome outcome = OpenPlannedSource(sources_, item, check, source);
    if (outcome.kind != OutcomeKind::Done) return outcome;
    FolderRef folder;
    if (const SystemError error = OutputFolder(item, folder)) return CannotCreate(output, error);
    const std::string_view name = FileNameOf(output);
    if (options.existing == ExistingPolicy::Update && item.outputExists &&
        UpToDate(*folder, name, source, options.checksum, *buffer_)) {
      return Skipped(Cause::None, output);
    }
    // Checked a moment ago, with no question in between: no second reading.
    std::unique_ptr<Output> file(new Output(batch_.storage_));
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
    if (!options.sync) return CommitOutput(source, *file, output, commit);
    // Named after the group's one flush.
    SyncGroup::Member member;
    member.index = at;
    member.output = output;
    member.file = std::move(file);
    member.accessList = std::move(commit.accessList);
    member.source = std::move(source);
    group_.Add(std::move(member));
    parked = true;
    return {};
  }

  // The folder of the item's output; when `writing`, made where missing and
  // cleaned of what runs before left in it.
  SystemError OutputFolder(const PlannedItem& item, FolderRef& folder, bool writing = true) {
    const BatchOptions& options = batch_.options_;
    const auto clean = [&](const FolderRef& opened) {
      if (writing && batch_.FirstInto(*opened)) opened->RemoveAbandonedTemporaries();
    };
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
  FolderChain sources_;  // the folders the sources are read from
  FolderChain outputs_;  // the folders the outputs are written into
  std::unique_ptr<CopyBuffer> buffer_;
  SyncGroup group_;
};

}  // namespace

bool Batch::Take(std::size_t& at) {
  // The plan runs in one segment per worker, taken in turn: workers in one folder
  // would queue on its lock in the system, workers in different folders do not.
  const std::size_t count = plan_.items.size();
  const std::size_t segment = (count + jobs_ - 1) / jobs_;
  // A full disk lets the rest be looked at, to tell what is up to date already.
  while (!Cancelled()) {
    const std::size_t turn = taken_.fetch_add(1);
    if (turn >= segment * jobs_) return false;
    at = turn % jobs_ * segment + turn / jobs_;
    if (at < count) return true;
  }
  return false;
}

void Batch::Report(unsigned worker, std::size_t index, const std::string& output,
                   const Outcome& outcome) {
  const PlannedItem& item = plan_.items[index];
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (outcome.kind == OutcomeKind::Stopped) return;
    counts_.Add(outcome);
    if (IsDiskFull(outcome)) stop_.store(true);
    listener_.Finished(index, item, output, outcome);
  }
  progress_.Finished(worker, item.action == PlannedAction::Convert ? item.size : 0);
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

void Batch::Work(unsigned index) {
  Worker(*this, index).Run();
  std::lock_guard<std::mutex> lock(lock_);
  if (--running_ == 0) finished_.notify_all();
}

Counts Batch::Run() {
  firstBuffer_ = NewCopyBuffer();
  std::vector<std::thread> threads;
  running_ = 1;
  for (unsigned i = 1; i < jobs_; ++i) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ++running_;
    }
    try {
      threads.emplace_back(&Batch::Work, this, i);
    } catch (const std::system_error&) {
      // The system will not start another: the workers that did start do the rest.
      std::lock_guard<std::mutex> lock(lock_);
      --running_;
      break;
    }
  }
  Work(0);
  {
    // The calling thread's turns are done; it ticks until the others' are too.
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
  counts_.notTried = plan_.items.size() - counts_.converted - counts_.skipped - counts_.failed;
  counts_.cancelled = cancel_ != nullptr && cancel_->load() && counts_.notTried > 0;
  return counts_;
}

Counts RunWorkers(Storage& storage, const Plan& plan, const BatchOptions& options,
                  BatchListener& listener, BatchProgress& progress,
                  const std::atomic<bool>* cancel) {
  return Batch(storage, plan, options, listener, progress, cancel).Run();
}
