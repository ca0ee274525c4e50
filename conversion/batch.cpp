#include "batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "file_system.h"

BatchProgress::BatchProgress(unsigned workers)
    : workers_(std::max(workers, 1u)), copying_(new std::atomic<std::uint64_t>[workers_]) {
  for (unsigned i = 0; i < workers_; ++i) copying_[i].store(0);
}

std::uint64_t BatchProgress::BytesDone() const {
  std::uint64_t done = bytesFinished_.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < workers_; ++i) done += copying_[i].load(std::memory_order_relaxed);
  return done;
}

Outcome ConvertItem(const Plan& plan, const PlannedItem& item, const BatchOptions& options,
                    CopyBuffer& buffer, std::string& madeFolder,
                    std::atomic<std::uint64_t>* copied) {
  CheckedSource source;
  Outcome outcome = OpenSource(std::string(item.source), source);
  if (outcome.kind != OutcomeKind::Done) return outcome;
  const std::string output = plan.OutputOf(item);
  const std::string_view folder = FolderOf(output);
  if (options.makeFolders && folder != madeFolder) {
    madeFolder = folder;
    if (const SystemError error = MakeFolders(madeFolder)) {
      madeFolder.clear();
      return FailedOutcome(&MessageCatalogue::cannotCreate, output, error);
    }
  }
  return WriteConversion(source, output, options.existing, options.sync, buffer, copied);
}

class Batch {
 public:
  Batch(const Plan& plan, const BatchOptions& options, BatchObserver& observer,
        BatchProgress& progress, const std::atomic<bool>* cancel)
      : plan_(plan), options_(options), observer_(observer), progress_(progress), cancel_(cancel) {}

  BatchCounts Run() {
    const unsigned jobs = std::max(1u, options_.jobs);
    running_ = jobs;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs; ++i) workers.emplace_back(&Batch::Work, this, i);
    {
      std::unique_lock<std::mutex> lock(lock_);
      while (running_ > 0) {
        if (!finished_.wait_for(lock, std::chrono::milliseconds(100),
                                [&] { return running_ == 0; })) {
          lock.unlock();
          observer_.Tick();
          lock.lock();
        }
      }
    }
    for (std::thread& worker : workers) worker.join();
    counts_.notTried = plan_.items.size() - counts_.converted - counts_.skipped - counts_.failed;
    return counts_;
  }

 private:
  bool Stopped() const {
    return stop_.load(std::memory_order_relaxed) ||
           (cancel_ != nullptr && cancel_->load(std::memory_order_relaxed));
  }

  void Work(unsigned index) {
    std::unique_ptr<CopyBuffer> buffer;
    std::string madeFolder;
    std::atomic<std::uint64_t>& copying = progress_.copying_[index];
    // The plan runs in one segment per worker, taken in turn: workers in one folder
    // would queue on its lock in the system, workers in different folders do not.
    const std::size_t count = plan_.items.size();
    const std::size_t jobs = std::max(1u, options_.jobs);
    const std::size_t segment = (count + jobs - 1) / jobs;
    while (!Stopped()) {
      const std::size_t turn = taken_.fetch_add(1);
      if (turn >= segment * jobs) break;
      const std::size_t at = turn % jobs * segment + turn / jobs;
      if (at >= count) continue;
      const PlannedItem& item = plan_.items[at];
      Outcome outcome;
      if (item.action == PlannedAction::Convert) {
        progress_.current_.store(at, std::memory_order_relaxed);
        if (!buffer) buffer.reset(new CopyBuffer);  // only for workers that convert
        outcome = ConvertItem(plan_, item, options_, *buffer, madeFolder, &copying);
      } else {
        outcome = plan_.OutcomeOf(item);
      }
      Report(at, item, outcome);
      progress_.bytesFinished_.fetch_add(item.action == PlannedAction::Convert ? item.size : 0);
      copying.store(0, std::memory_order_relaxed);
      progress_.filesDone_.fetch_add(1);
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (--running_ == 0) finished_.notify_all();
  }

  void Report(std::size_t index, const PlannedItem& item, const Outcome& outcome) {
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
    }
    observer_.Finished(index, item, outcome);
  }

  const Plan& plan_;
  const BatchOptions& options_;
  BatchObserver& observer_;
  BatchProgress& progress_;
  const std::atomic<bool>* cancel_;
  std::atomic<std::size_t> taken_{0};  // turns handed out
  std::atomic<bool> stop_{false};
  std::mutex lock_;  // guards counts_, running_ and the observer
  std::condition_variable finished_;
  unsigned running_ = 0;
  BatchCounts counts_;
};

BatchCounts RunBatch(const Plan& plan, const BatchOptions& options, BatchObserver& observer,
                     BatchProgress& progress, const std::atomic<bool>* cancel) {
  return Batch(plan, options, observer, progress, cancel).Run();
}
