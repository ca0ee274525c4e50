// Runs a plan on N workers. The workers share nothing mutable but the plan's
// cursor, the progress counters and the observer, which hears every item's
// outcome under one lock, in the order the items finish. A full disk stops the
// run: the items not yet started would fail the same way.
//
//   BatchProgress progress(options.jobs);
//   BatchCounts counts = RunBatch(plan, options, observer, progress);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "conversion.h"
#include "output.h"
#include "plan.h"

struct BatchOptions {
  unsigned jobs = 1;
  bool sync = false;
  bool makeFolders = false;  // make each output's folder when it is missing
  ExistingOutput existing = ExistingOutput::Refuse;
};

// What a front end may read while the batch runs, from any thread.
class BatchProgress {
 public:
  explicit BatchProgress(unsigned workers);
  std::size_t FilesDone() const { return filesDone_.load(std::memory_order_relaxed); }
  // Bytes of the finished sources, and of those under way as far as they are copied.
  std::uint64_t BytesDone() const;
  // The item a worker took last; SIZE_MAX before the first.
  std::size_t Current() const { return current_.load(std::memory_order_relaxed); }

 private:
  friend class Batch;
  std::atomic<std::size_t> filesDone_{0};
  std::atomic<std::uint64_t> bytesFinished_{0};
  std::atomic<std::size_t> current_{SIZE_MAX};
  unsigned workers_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> copying_;  // per worker
};

class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  // Every item's outcome, the planned failures and skips included; one call at a time.
  // `index` is the item's place in the plan.
  virtual void Finished(std::size_t index, const PlannedItem& item, const Outcome& outcome) = 0;
  // Called about ten times a second on the thread that called RunBatch, while it waits.
  virtual void Tick() {}
};

struct BatchCounts {
  std::size_t converted = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  std::size_t notTried = 0;  // left when a full disk or a cancel stopped the run
  bool diskFull = false;
};

// Runs every item of `plan`; `cancel`, when set, stops the workers after the items
// they are converting, which are committed whole or not at all.
BatchCounts RunBatch(const Plan& plan, const BatchOptions& options, BatchObserver& observer,
                     BatchProgress& progress, const std::atomic<bool>* cancel = nullptr);

// Converts one planned item: what each worker does with the item it takes.
// `madeFolder` is the last output folder this worker made, not to be made again.
Outcome ConvertItem(const Plan& plan, const PlannedItem& item, const BatchOptions& options,
                    CopyBuffer& buffer, std::string& madeFolder,
                    std::atomic<std::uint64_t>* copied = nullptr);
