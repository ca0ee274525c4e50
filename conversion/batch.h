// Runs a plan on N workers: the calling thread alone, or N threads while the
// calling thread ticks the progress. The workers share nothing mutable but the
// plan's cursor, the progress counters, the results, which are reported under
// one lock in the order the items finish, and with --sync the pool of written
// outputs. A full disk stops the run: the items not yet started would fail the
// same way. With --sync, the outputs are written unnamed, one flush of the file
// system covers every worker's outputs written so far, then they get their
// names, then one more flush puts the names on the disk, and only then are they
// told. An output gets its name and is told only through the store's gate
// (naming_gate.h), so that a run ended from outside tells what is on the disk. A
// dry run is the same run with a writer that records what it would write.
//
//   BatchProgress progress(plan, jobs);
//   Counts counts = RunWorkers(storage, plan, options, listener, progress, &cancel);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frontend.h"
#include "messages.h"
#include "outcome.h"
#include "output.h"
#include "plan.h"
#include "storage.h"

// The job count: as asked, else the processors; at most 256, at most the files
// to convert, and as many as the handles allow, `perWorker` each; at least 1.
// Handles one worker holds at least: a source, an output, folders.
inline constexpr std::size_t kDescriptorsPerWorker = 6;
unsigned JobsFor(std::optional<unsigned> requested, std::size_t toConvert,
                 const StorageLimits& limits, std::size_t perWorker = kDescriptorsPerWorker);
// --sync: the most outputs that one flush covers.
inline constexpr std::size_t kPoolFiles = 4096;

// Without --sync: how many committed replacements a worker holds at most, each
// with the file it replaced, until one flush of their folders.
inline constexpr std::size_t kHeldReplacements = 16;

struct BatchOptions {
  unsigned jobs = 1;
  ExistingPolicy existing = ExistingPolicy::Refuse;  // Refuse, Replace, Skip or Update
  bool checksum = false;                             // Update compares every byte (-c)
  bool sync = false;
  bool preserve = false;              // -p: the source's times, bits, owner and access list
  FolderRef directory;                // -d, opened once; the outputs' folders are made below it
  std::size_t poolFiles = 64;         // --sync: the most outputs one flush covers
  std::size_t poolHandles = 1 << 20;  // --sync: the most files and folders they hold open
  std::size_t heldReplacements = kHeldReplacements;  // without --sync, by each worker
  const SourceSet* sources = nullptr;                // every planned source, never an output's name
  // Every decision made as in a run, and what would be written recorded instead:
  // no folder made or cleaned, no output opened.
  bool dryRun = false;
};

// The counters a front end's progress is read from, from any thread.
class BatchProgress {
 public:
  BatchProgress(const Plan& plan, unsigned workers);
  // What is done now: the finished files, their bytes and those of the files
  // under way as far as they are copied, and the source a worker took last. An
  // output waiting for the flush of --sync is under way no more, and its bytes
  // count again when it has its name: each byte counts once, and what was shown
  // never goes back.
  ProgressView View() const;

  void Took(std::size_t item) { current_.store(item, std::memory_order_relaxed); }
  void Copied(unsigned worker, std::uint64_t bytes) {
    copying_[worker].fetch_add(bytes, std::memory_order_relaxed);
  }
  // An item is reported: its bytes count as done, and its worker copies none.
  void Finished(unsigned worker, std::uint64_t bytes);
  // --sync: an output has its name (or failed to get one), from any worker.
  void Named(std::uint64_t bytes);
  void Idle(unsigned worker) { copying_[worker].store(0, std::memory_order_relaxed); }

 private:
  const Plan& plan_;
  std::atomic<std::size_t> filesDone_{0};
  std::atomic<std::uint64_t> bytesFinished_{0};
  std::atomic<std::size_t> current_{SIZE_MAX};
  mutable std::atomic<std::uint64_t> shown_{0};  // the most bytes a view has shown
  unsigned workers_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> copying_;  // per worker
};

// What a policy means for one output whose name is taken: -u replaces what is
// not up to date, and a question's answer replaces.
ExistingOutput ForOutput(ExistingPolicy policy);

class BatchListener {
 public:
  virtual ~BatchListener() = default;
  // Every item's outcome, the planned failures and skips included; one call at a
  // time. Not called for an item a cancel stopped under way.
  virtual void Finished(std::size_t index, const PlannedItem& item, const std::string& output,
                        const Outcome& outcome) = 0;
  // About ten times a second, on the calling thread.
  virtual void Tick() = 0;
};

// Checks the header of every source to convert, opened as the workers open it
// (through the folders of its walk), and keeps in `plan` each one's identity or
// its failure. `checked` hears after each source whether it passed, and stops the
// check by returning false. Returns false when it was stopped.
bool CheckSources(Storage& storage, Plan& plan, const std::function<bool(bool passed)>& checked);

// Runs every item of `plan`; `cancel`, when set, stops the workers within one
// copy block, each output written whole or not at all.
Counts RunWorkers(Storage& storage, const Plan& plan, const BatchOptions& options,
                  BatchListener& listener, BatchProgress& progress,
                  const std::atomic<bool>* cancel);
