#include "batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "conversion.h"
#include "file_system.h"
#include "wave_writer.h"

namespace {

constexpr std::uint64_t kGroupBytes = std::uint64_t{256} << 20;  // --sync: bytes one flush covers
constexpr auto kTickEvery = std::chrono::milliseconds(100);

// The components of a relative path, in order.
std::vector<std::string_view> Components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

BatchProgress::BatchProgress(const Plan& plan, unsigned workers)
    : plan_(plan),
      workers_(std::max(workers, 1u)),
      copying_(new std::atomic<std::uint64_t>[workers_]) {
  for (unsigned i = 0; i < workers_; ++i) copying_[i].store(0);
}

std::uint64_t BatchProgress::BytesDone() const {
  std::uint64_t done = bytesFinished_.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < workers_; ++i) done += copying_[i].load(std::memory_order_relaxed);
  return done;
}

std::string_view BatchProgress::Current() const {
  const std::size_t at = current_.load(std::memory_order_relaxed);
  return at < plan_.items.size() ? plan_.items[at].source : std::string_view();
}

std::string_view BatchProgress::CurrentBelow() const {
  const std::size_t at = current_.load(std::memory_order_relaxed);
  return at < plan_.items.size() ? plan_.items[at].Below() : std::string_view();
}

class Batch {
 public:
  Batch(const Plan& plan, const BatchOptions& options, BatchListener& listener,
        BatchProgress& progress, const std::atomic<bool>* cancel)
      : plan_(plan),
        options_(options),
        listener_(listener),
        progress_(progress),
        cancel_(cancel),
        jobs_(std::max(1u, options.jobs)) {}

  Counts Run();

  bool Stopped() const {
    return stop_.load(std::memory_order_relaxed) ||
           (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed));
  }
  // The next item for this worker; false when none is left.
  bool Take(std::size_t& at);
  void Report(std::size_t index, const PlannedItem& item, const std::string& output,
              const Outcome& outcome);
  // On the calling thread: the listener's tick, at most ten times a second.
  void MaybeTick();
  // Whether this worker is the first to write into `folder`, which must then be cleaned.
  bool FirstInto(const Folder& folder);

  const Plan& plan_;
  const BatchOptions& options_;
  // The calling thread's buffer, taken before any other thread can take memory.
  std::unique_ptr<CopyBuffer> firstBuffer_;

 private:
  void Work(unsigned index);

  BatchListener& listener_;

 public:
  BatchProgress& progress_;

 private:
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

// The folders below a root that a worker reads or writes in, each opened
// relative to its parent and kept while the worker's items stay in it.
class FolderChain {
 public:
  // The root: a folder opened already, or one the user named, links and all.
  void Root(const FolderRef& root) {
    if (root_ == root) return;
    root_ = root;
    rootPath_.clear();
    chain_.clear();
  }
  SystemError Root(std::string_view path, bool& opened) {
    opened = false;
    if (root_ && rootPath_ == path) return 0;
    chain_.clear();
    root_.reset();
    rootPath_ = std::string(path);
    opened = true;
    return OpenFolder(rootPath_, false, root_);
  }
  const FolderRef& RootFolder() const { return root_; }

  // The folder `sub` below the root, never through a link; made when `make`.
  // `opened` hears each folder opened anew.
  template <typename Opened>
  SystemError Below(std::string_view sub, bool make, FolderRef& folder, Opened opened) {
    const std::vector<std::string_view> parts = Components(sub);
    std::size_t kept = 0;
    while (kept < parts.size() && kept < chain_.size() && chain_[kept].first == parts[kept]) {
      ++kept;
    }
    chain_.resize(kept);
    for (std::size_t i = kept; i < parts.size(); ++i) {
      FolderRef child;
      const FolderRef& parent = i == 0 ? root_ : chain_.back().second;
      if (const SystemError error = OpenChildFolder(parent, parts[i], make, child)) return error;
      opened(child);
      chain_.emplace_back(std::string(parts[i]), std::move(child));
    }
    folder = chain_.empty() ? root_ : chain_.back().second;
    return 0;
  }

 private:
  std::string rootPath_;
  FolderRef root_;
  std::vector<std::pair<std::string, FolderRef>> chain_;
};

// Opens the source of `item` through the folders of its walk, none of them a link.
Outcome OpenPlannedSource(FolderChain& folders, const PlannedItem& item, const SourceCheck& check,
                          CheckedSource& source) {
  bool opened = false;
  FolderRef folder;
  SystemError error = folders.Root(item.Root(), opened);
  if (error == 0) {
    error = folders.Below(item.SourceSubfolder(), false, folder, [](const FolderRef&) {});
  }
  if (error != 0) return Failure(Cause::CannotRead, std::string(item.source), error);
  return OpenSourceIn(*folder, FileNameOf(item.source), std::string(item.source), check, source);
}

}  // namespace

bool CheckSources(Plan& plan, const std::atomic<bool>* cancel,
                  const std::function<void(std::size_t)>& checked) {
  FolderChain folders;
  std::size_t count = 0;
  for (PlannedItem& item : plan.items) {
    if (cancel != nullptr && cancel->load()) return false;
    if (item.action != PlannedAction::Convert) continue;
    CheckedSource source;
    SourceCheck check;
    check.followLinks = item.viaLink;
    Outcome outcome = OpenPlannedSource(folders, item, check, source);
    if (source.status.kind != FileKind::Missing) item.identity = source.status.identity;
    if (outcome.kind != OutcomeKind::Done) plan.Fail(item, std::move(outcome));
    if (++count % 64 == 0) checked(count);
  }
  return true;
}

// One worker: takes items in turn, converts them with its own buffer and folders.
class Worker final : public CopyWatch {
 public:
  Worker(Batch& batch, unsigned index) : batch_(batch), index_(index) {}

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
      if (item.action != PlannedAction::Convert) {
        Finish(at, item, std::string(), batch_.plan_.OutcomeOf(item));
        continue;
      }
      batch_.progress_.current_.store(at, std::memory_order_relaxed);
      std::string output = batch_.plan_.OutputOf(item);
      bool parked = false;
      const Outcome outcome = Convert(at, item, output, parked);
      if (!parked) Finish(at, item, output, outcome);
      if (IsFull()) FlushGroup();
    }
    FlushGroup();
  }

  bool Copied(std::uint64_t bytes) override {
    copying().fetch_add(bytes, std::memory_order_relaxed);
    if (index_ == 0) batch_.MaybeTick();
    return !batch_.Stopped();
  }

 private:
  struct Parked {
    std::size_t index;
    std::string output;
    std::unique_ptr<Output> file;
    CheckedSource source;
    FolderRef folder;
  };

  std::atomic<std::uint64_t>& copying() { return batch_.progress_.copying_[index_]; }

  void Finish(std::size_t at, const PlannedItem& item, const std::string& output,
              const Outcome& outcome) {
    if (outcome.kind != OutcomeKind::Stopped) batch_.Report(at, item, output, outcome);
    copying().store(0, std::memory_order_relaxed);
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
    if (const SystemError error = OutputFolder(item, folder)) {
      return Failure(Cause::CannotCreate, output, error);
    }
    const std::string_view name = FileNameOf(output);
    ExistingOutput existing = ExistingOutput::Refuse;
    switch (options.existing) {
      case ExistingPolicy::Replace:
      case ExistingPolicy::Ask:
        existing = ExistingOutput::Replace;
        break;
      case ExistingPolicy::Skip:
        existing = ExistingOutput::Skip;
        break;
      case ExistingPolicy::Update:
        if (item.outputExists && UpToDate(*folder, name, source)) {
          return Skipped(Cause::None, output);
        }
        existing = ExistingOutput::Replace;
        break;
      case ExistingPolicy::Refuse:
        break;
    }
    // Checked a moment ago, with no question in between: no second reading.
    std::unique_ptr<Output> file(new Output);
    outcome = OpenedOutput(file->OpenIn(folder, name, source.status.identity, existing,
                                        options.sources, !item.outputExists),
                           output);
    if (outcome.kind != OutcomeKind::Done) return outcome;
    outcome = WriteOutput(source, *file, output, *buffer_, this);
    if (outcome.kind != OutcomeKind::Done) return outcome;
    CommitOptions commit;
    commit.attributes = options.preserve ? &source.status : nullptr;
    if (!options.sync) return CommitOutput(source, *file, output, commit);
    // Named after the group's one flush.
    source.file.Close();
    groupBytes_ += kWaveHeaderSize + source.header.dataLength;
    group_.push_back({at, output, std::move(file), std::move(source), std::move(folder)});
    parked = true;
    return {};
  }

  SystemError OutputFolder(const PlannedItem& item, FolderRef& folder) {
    const BatchOptions& options = batch_.options_;
    const auto clean = [&](const FolderRef& opened) {
      if (batch_.FirstInto(*opened)) RemoveAbandonedTemporaries(*opened);
    };
    if (options.directory) {
      if (outputs_.RootFolder() != options.directory) {
        outputs_.Root(options.directory);
        clean(options.directory);
      }
    } else {
      // Beside its source: the folder the user named, links and all, then no link below.
      bool opened = false;
      if (const SystemError error = outputs_.Root(item.Root(), opened)) return error;
      if (opened) clean(outputs_.RootFolder());
      return outputs_.Below(item.SourceSubfolder(), false, folder, clean);
    }
    return outputs_.Below(item.Subfolder(), true, folder, clean);
  }

  bool IsFull() const {
    return group_.size() >= batch_.options_.groupFiles || groupBytes_ >= kGroupBytes;
  }

  // The parked outputs: one flush of each file system they are on, then their
  // names, then one more flush of it for the names. Where a file system cannot be
  // flushed whole, or its flush fails, each file and then each folder is flushed
  // on its own, so that the one that failed is named.
  void FlushGroup() {
    if (group_.empty()) return;
    std::vector<std::uint64_t> flushed;  // the devices one flush covered
    const auto covered = [&](const Parked& parked) {
      return std::find(flushed.begin(), flushed.end(), parked.file->Device()) != flushed.end();
    };
    for (Parked& parked : group_) {
      if (!covered(parked) && FlushFileSystem(parked.file->Stream()) == 0) {
        flushed.push_back(parked.file->Device());
      }
    }
    std::vector<Outcome> outcomes;
    std::vector<bool> byDevice;  // whether the output's name is flushed with its file system
    for (Parked& parked : group_) {
      CommitOptions commit;
      commit.flushData = true;
      commit.dataFlushed = covered(parked);
      commit.attributes = batch_.options_.preserve ? &parked.source.status : nullptr;
      byDevice.push_back(commit.dataFlushed);
      outcomes.push_back(CommitOutput(parked.source, *parked.file, parked.output, commit));
    }
    std::vector<std::uint64_t> named;  // the devices whose names reached the disk
    for (std::size_t i = 0; i < group_.size(); ++i) {
      const std::uint64_t device = group_[i].file->Device();
      if (!byDevice[i] || std::find(named.begin(), named.end(), device) != named.end()) continue;
      if (FlushFileSystem(*group_[i].folder) == 0) named.push_back(device);
    }
    std::vector<const Folder*> synced;
    std::vector<const Folder*> failed;
    for (std::size_t i = 0; i < group_.size(); ++i) {
      if (outcomes[i].kind != OutcomeKind::Done) continue;
      if (std::find(named.begin(), named.end(), group_[i].file->Device()) != named.end()) continue;
      const Folder* folder = group_[i].folder.get();
      if (std::find(synced.begin(), synced.end(), folder) == synced.end()) {
        synced.push_back(folder);
        if (folder->Sync() != 0) failed.push_back(folder);
      }
      outcomes[i].notDurable = std::find(failed.begin(), failed.end(), folder) != failed.end();
    }
    for (std::size_t i = 0; i < group_.size(); ++i) {
      const std::size_t at = group_[i].index;
      batch_.Report(at, batch_.plan_.items[at], group_[i].output, outcomes[i]);
    }
    group_.clear();
    groupBytes_ = 0;
    if (index_ == 0) batch_.MaybeTick();
  }

  Batch& batch_;
  const unsigned index_;
  FolderChain sources_;  // the folders the sources are read from
  FolderChain outputs_;  // the folders the outputs are written into
  std::unique_ptr<CopyBuffer> buffer_;
  std::vector<Parked> group_;
  std::uint64_t groupBytes_ = 0;
};

bool Batch::Take(std::size_t& at) {
  // The plan runs in one segment per worker, taken in turn: workers in one folder
  // would queue on its lock in the system, workers in different folders do not.
  const std::size_t count = plan_.items.size();
  const std::size_t segment = (count + jobs_ - 1) / jobs_;
  while (!Stopped()) {
    const std::size_t turn = taken_.fetch_add(1);
    if (turn >= segment * jobs_) return false;
    at = turn % jobs_ * segment + turn / jobs_;
    if (at < count) return true;
  }
  return false;
}

void Batch::Report(std::size_t index, const PlannedItem& item, const std::string& output,
                   const Outcome& outcome) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    switch (outcome.kind) {
      case OutcomeKind::Done:
        ++counts_.converted;
        break;
      case OutcomeKind::Skipped:
        ++counts_.skipped;
        break;
      case OutcomeKind::Failed:
        ++counts_.failed;
        if (IsDiskFull(outcome)) {
          counts_.diskFull = true;
          stop_.store(true);
        }
        break;
      case OutcomeKind::Stopped:
        return;
    }
    listener_.Finished(index, item, output, outcome);
  }
  progress_.bytesFinished_.fetch_add(item.action == PlannedAction::Convert ? item.size : 0,
                                     std::memory_order_relaxed);
  progress_.filesDone_.fetch_add(1, std::memory_order_relaxed);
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

Counts RunWorkers(const Plan& plan, const BatchOptions& options, BatchListener& listener,
                  BatchProgress& progress, const std::atomic<bool>* cancel) {
  return Batch(plan, options, listener, progress, cancel).Run();
}
