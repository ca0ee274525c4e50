// --sync: the outputs that every worker has written and not yet named. One
// flush of each file system they are on puts all their data on the disk, then
// they are named, then one more flush puts the names there, and only then are
// they told: what is told as converted is on the disk. Where a file system cannot
// be flushed whole, or its flush fails, each file and then each folder is flushed
// on its own, so that the one that failed is named. A worker adds what it has
// written and goes on converting; the one whose addition fills the pool flushes
// it, and a worker that finds the pool full while a flush runs helps to name it,
// then waits for that flush. The pool is full at so many outputs, so many bytes,
// or so many open files and folders: each output's own, the file it replaces, and
// its folder where no other output of the pool holds that one.
//
//   SyncPool pool(4096, handles, 256 << 20);
//   SyncPool::Members toFlush;
//   if (pool.Add(std::move(member), toFlush)) pool.Flush(toFlush, ...);  // in a worker
//   ...                                       // the last worker: TakeRest, Flush, Finish
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "conversion.h"
#include "naming_gate.h"
#include "outcome.h"
#include "output.h"

class SyncPool {
 public:
  struct Member {
    std::size_t index = 0;  // the item's, for the caller
    std::string output;
    std::unique_ptr<Output> file;  // written, not yet committed
    CheckedSource source;
    FileStatus status;  // the source's, for -p
    FolderRef folder;   // the output's, held until its name is on the disk
    std::string accessList;
    bool dataFlushed = false;  // by the flush of its file system
    Outcome outcome;
  };
  using Members = std::vector<Member>;
  using Hear = std::function<void(const Member&)>;
  // The most handles one member holds: its file, the file it replaces, its folder.
  static constexpr std::size_t kMostHandles = 3;

  SyncPool(std::size_t files, std::size_t handles, std::uint64_t bytes);

  // Adds a written output; true, with the members to flush, when it filled the
  // pool and no flush runs. While one does, the pool fills once more and then
  // the workers wait: never more than two pools' outputs are open.
  bool Add(Member member, Members& toFlush);
  // What is left when every item has been taken; false when nothing is.
  bool TakeRest(Members& toFlush);
  // For a worker done with its turns: it names what a flush leaves to name,
  // until the last worker has flushed the rest and calls Finish.
  void HelpUntilFinished();
  void Finish();

  // Flushes and names `members`, `named` hearing each as it has its name (or
  // failed to get one), then `tell` each once the names are on the disk; then
  // lets the workers that wait add again. All of it under one pass through
  // `gate`: a run stopped from outside names no more of them, and tells every
  // one that has its name before it sums up.
  void Flush(Members& members, bool preserve, NamingGate& gate, const Hear& named,
             const Hear& tell);

 private:
  bool Full() const;
  // Under the lock, which it lets go meanwhile: names one output of the flush
  // under way, if one is left; false when none is.
  bool HelpName(std::unique_lock<std::mutex>& lock);
  // Under the lock: the pool's members, to be flushed by the caller alone.
  bool Take(Members& toFlush);

  const std::size_t files_;
  const std::size_t handles_;
  const std::uint64_t bytes_;
  std::mutex lock_;  // guards everything below
  std::condition_variable flushed_;
  Members members_;
  std::unordered_set<const Folder*> folders_;  // those the members hold
  std::size_t handlesHeld_ = 0;
  std::uint64_t held_ = 0;
  bool flushing_ = false;  // a worker flushes what it took
  bool finished_ = false;  // the last worker has flushed the rest
  // The outputs of the flush under way whose data is on the disk, to be named
  // by any worker: the next to take, how many have their outcome, and how.
  Members* naming_ = nullptr;
  std::size_t nextToName_ = 0;
  std::size_t named_ = 0;
  std::function<void(Member&)> name_;
};
