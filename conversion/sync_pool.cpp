/*
 * Collects written outputs that have no final name yet, so that one flush of a file system can
 * serve many of them. Workers hand members in through Add; the one that gets true owns the batch
 * and must pass it to Flush, which flushes data, names, makes the names durable and tells, in that
 * order. One batch is flushed at a time while the next one fills, and workers that would otherwise
 * wait help to name it.
 */
#include "sync_pool.h"

#include <algorithm>
#include <utility>

#include "wave_writer.h"

namespace {

template <typename T>
bool Holds(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// With `handles` at 0 the limit becomes kMostHandles, so an empty pool still has room for a member
// by that measure.
SyncPool::SyncPool(std::size_t files, std::size_t handles, std::uint64_t bytes)
    : files_(std::max<std::size_t>(files, 1)),
      handles_(std::max(handles, kMostHandles)),
      bytes_(bytes) {}

bool SyncPool::Add(Member member, Members& toFlush) {
  // Taken before the member moves into the pool: Flush groups by the folder and may need the
  // status once the source is closed.
  member.folder = member.file->Folder();
  member.status = member.source.Status();
  // Its data is read: the source's handle is not needed any more.
  member.source.file.reset();
  const std::uint64_t size = WaveFileSize(member.source.stream.header);
  std::unique_lock<std::mutex> lock(lock_);
  while (flushing_ && Full()) {
    if (!HelpName(lock)) flushed_.wait(lock);
  }
  // A replacement also holds the file it replaces, and a folder counts once per batch: three new
  // files in one folder make 3 + 1 = 4.
  handlesHeld_ += member.file->Replacing() ? 2 : 1;
  if (folders_.insert(member.folder.get()).second) ++handlesHeld_;
  members_.push_back(std::move(member));
  held_ += size;
  if (!Full() || flushing_) return false;
  return Take(toFlush);
}

// Waits out a running flush first; false when nothing is left.
bool SyncPool::TakeRest(Members& toFlush) {
  std::unique_lock<std::mutex> lock(lock_);
  flushed_.wait(lock, [&] { return !flushing_; });
  return !members_.empty() && Take(toFlush);
}

void SyncPool::HelpUntilFinished() {
  std::unique_lock<std::mutex> lock(lock_);
  while (!finished_) {
    if (!HelpName(lock)) flushed_.wait(lock);
  }
}

void SyncPool::Finish() {
  std::lock_guard<std::mutex> lock(lock_);
  finished_ = true;
  flushed_.notify_all();
}

void SyncPool::Flush(Members& members, bool preserve, NamingGate& gate, const Hear& named,
                     const Hear& tell) {
  std::vector<std::uint64_t> flushed;  // the file systems whose data one flush covered
  for (Member& member : members) {
    const std::uint64_t device = member.folder->Identity().device;
    // Only a success is remembered, so a later member on the same device tries again after a
    // failure.
    if (!Holds(flushed, device) && member.folder->FlushFileSystem() == 0) {
      flushed.push_back(device);
    }
    member.dataFlushed = Holds(flushed, device);
  }
  const NamingGate::Pass pass = gate.Enter();
  // Named by this worker and by those that wait meanwhile.
  {
    std::unique_lock<std::mutex> lock(lock_);
    naming_ = &members;
    nextToName_ = named_ = 0;
    // Other workers run this too, and it refers to locals of Flush, which therefore may not return
    // before the last call ends.
    name_ = [preserve, &pass, &gate, &named](Member& member) {
      if (!pass || gate.Closing()) {
        member.outcome = Stopped(member.output);  // never named, never told
        member.file.reset();
        return;
      }
      CommitOptions commit;
      commit.flushData = true;
      commit.dataFlushed = member.dataFlushed;
      commit.attributes = preserve ? &member.status : nullptr;
      commit.accessList = member.accessList;
      member.outcome = CommitOutput(member.source, *member.file, member.output, commit);
      named(member);
    };
    flushed_.notify_all();
    while (HelpName(lock)) {
    }
    // An empty queue means every member is claimed, not that each is named.
    flushed_.wait(lock, [&] { return named_ == members.size(); });
    naming_ = nullptr;
  }
  std::vector<std::uint64_t> names;  // the file systems whose names reached the disk
  for (const Member& member : members) {
    const std::uint64_t device = member.folder->Identity().device;
    // The first flush came before the names existed, so they need one of their own; failing that,
    // each folder is synced once.
    if (member.dataFlushed && !Holds(names, device) && member.folder->FlushFileSystem() == 0) {
      names.push_back(device);
    }
  }
  std::vector<const Folder*> synced;
  std::vector<const Folder*> failed;
  for (Member& member : members) {
    if (member.outcome.kind != OutcomeKind::Done) continue;
    if (!Holds(names, member.folder->Identity().device)) {
      const Folder* folder = member.folder.get();
      if (!Holds(synced, folder)) {
        synced.push_back(folder);
        if (folder->Sync() != 0) failed.push_back(folder);
      }
      member.outcome.notDurable = Holds(failed, folder);
    }
    member.file->Settled();  // its name is on the disk, or will not get there sooner
  }
  for (const Member& member : members) {
    if (member.outcome.kind != OutcomeKind::Stopped) tell(member);
  }
  members.clear();
  std::lock_guard<std::mutex> lock(lock_);
  flushing_ = false;
  flushed_.notify_all();
}

bool SyncPool::Full() const {
  return members_.size() >= files_ || handlesHeld_ + kMostHandles > handles_ || held_ >= bytes_;
}

// Called and left with the lock held, which is released while naming; claiming the index under it
// gives each member to one worker.
bool SyncPool::HelpName(std::unique_lock<std::mutex>& lock) {
  if (naming_ == nullptr || nextToName_ == naming_->size()) return false;
  Member& member = (*naming_)[nextToName_++];
  lock.unlock();
  name_(member);
  lock.lock();
  if (++named_ == naming_->size()) flushed_.notify_all();
  return true;
}

bool SyncPool::Take(Members& toFlush) {
  toFlush.swap(members_);
  members_.clear();
  folders_.clear();
  handlesHeld_ = 0;
  held_ = 0;
  flushing_ = true;
  return true;
}
