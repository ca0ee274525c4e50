// An output that appears whole or not at all, over any store. The file is written
// as a temporary file in the target's own folder (unnamed where the system
// allows, so that even a killed process leaves nothing behind) and takes the
// target's name in one step when it is complete: a name that never replaces for
// a new output, one that replaces for an output that does. Until then the
// target, absent or old, is untouched. This class decides what may happen to a
// name; the store (storage.h) does it.
//
//   Output output(storage);
//   OutputResult opened = output.OpenIn(folder, "a.wav", source, ExistingOutput::Refuse, &sources);
//   if (opened.status != OutputStatus::Done) ...
//   WriteWaveFile(..., output.Stream(), ...);
//   OutputResult committed = output.Commit({});  // or output.Abandon(); also on destruction
//
// Two ways to open it:
//  - OpenPath, for the single run and -o FILE: the path the user gave, symbolic
//    links followed to the file they name (that file is replaced); a device or a
//    FIFO there is written directly; when the folder refuses a new file but the
//    existing file may be written, the file is emptied and written in place.
//  - OpenIn, for the batch: a name in a folder, never through a link. Whatever has
//    the name (a file, a link, a device, a FIFO, a socket) is taken: refused,
//    skipped, or replaced by the new file itself, a link's target left alone; a
//    folder there fails. An existing name is never opened for writing.
//
// clang-format off
// The modes, what holds in each, and what leaves it:
//
//   mode       file_                         folder_, name_   Commit                     Abandon
//   Closed     none                          none             nothing                    nothing
//   Temporary  a temporary file, private     the target's     attributes, a name that    the temporary
//              until its attributes are set                   replaces only when asked   goes
//   Written    a device, a FIFO, or the      the target's     flush, close               close; a file in
//              target itself, emptied        (none: device)                              place is emptied
// clang-format on
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "storage.h"

enum class ExistingOutput : std::uint8_t {
  Refuse,   // an existing name stays, and the output fails
  Replace,  // an existing name is replaced
  Skip,     // an existing name stays, and the output is skipped
};

enum class OutputStatus : std::uint8_t {
  Done,          // opened, or committed
  Exists,        // the name is taken and may not be replaced
  Skipped,       // the name is taken and is left alone, as asked
  SameAsSource,  // the target is a source file under some name
  CannotCreate,  // the output cannot be made there
  WriteFailed,   // flushing or closing the output failed
};

struct OutputResult {
  OutputResult(OutputStatus status = OutputStatus::Done, SystemError error = 0)
      : status(status), error(error) {}
  OutputStatus status;
  SystemError error;            // the system's reason, where there is one
  bool notDurable = false;      // committed, but the folder's flush failed
  bool accessListLost = false;  // committed, but its file system took no access list
};

// Every planned source's identity: no output ever takes the name of one.
class SourceSet {
 public:
  void Add(const FileIdentity& identity) { set_.insert(Key(identity)); }
  bool Holds(const FileIdentity& identity) const { return set_.count(Key(identity)) > 0; }

 private:
  struct Hash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const {
      return std::hash<std::uint64_t>()(key.first * 0x9E3779B97F4A7C15u ^ key.second);
    }
  };
  static std::pair<std::uint64_t, std::uint64_t> Key(const FileIdentity& identity) {
    return {identity.device, identity.index};
  }
  std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, Hash> set_;
};

struct CommitOptions {
  bool flushData = false;    // the data reaches the disk before the name (--sync)
  bool dataFlushed = false;  // the caller has flushed it already: one flush for many
  bool flushFolder = false;  // the folder's entry reaches the disk after the name (--sync)
  // -p: the times, permission bits and owner to give the output, and its access
  // list; else a replaced regular file passes on its own bits and owner.
  const FileStatus* attributes = nullptr;
  std::string accessList;
};

class Output {
 public:
  explicit Output(Storage& storage) : storage_(storage) {}
  ~Output() { Abandon(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Never onto the file `source`, whatever name leads to it.
  OutputResult OpenPath(const std::string& path, const FileIdentity& source,
                        ExistingOutput existing);
  // Never onto the file `source`, nor onto any of `sources` when given. A name
  // that was free when the batch was planned is not looked at again: the name
  // the output gets never replaces, so a name taken meanwhile is found then. One
  // that was taken is looked at again here.
  OutputResult OpenIn(const FolderRef& folder, std::string_view name, const FileIdentity& source,
                      ExistingOutput existing, const SourceSet* sources, bool plannedFree = false);
  OutputStream& Stream() { return file_->Stream(); }
  // Whether something had the name when the output was opened, and is replaced.
  bool Replacing() const { return replacing_; }
  // The folder it goes into, for one flush of many outputs; after the commit
  // while it holds what it replaced.
  const FolderRef& Folder() const { return folder_; }
  // Its data on the way to the disk, ahead of that flush.
  void StartFlush() {
    if (file_) file_->StartFlush();
  }
  // Gives the finished file its name. A file that replaces another is flushed to
  // the disk before it takes the name, whatever `options` say.
  OutputResult Commit(const CommitOptions& options);
  // After a commit that replaced a file: the replaced file is held (its blocks
  // not reused) until the new name is on the disk. Settled says the caller has
  // flushed the folder since, and lets it go; else Abandon or the destructor
  // flush the folder first.
  bool HoldsReplaced() const { return held_ != nullptr; }
  void Settled() { held_.reset(); }
  // Removes what Open made; an existing target stays as it was.
  void Abandon();

 private:
  enum class Mode : std::uint8_t { Closed, Temporary, Written };

  OutputResult Fail(OutputStatus status, SystemError error);
  // What a name found taken means: skipped, when asked to skip, else a failure.
  OutputStatus Taken() const;
  void Begin(ExistingOutput existing, const FileIdentity& source, const SourceSet* sources);
  OutputResult OpenTarget(const FileStatus& found, bool inBatch);
  OutputResult Opened(SystemError error, Mode mode);
  OutputResult OpenDirect(const std::string& path, bool truncate);
  OutputResult Name(bool flushed);
  bool IsSource(const FileStatus& status) const;

  Storage& storage_;
  std::unique_ptr<PendingFile> file_;
  std::unique_ptr<PendingFile> held_;  // committed, holding the file it replaced
  Mode mode_ = Mode::Closed;
  FolderRef folder_;
  std::string name_;
  ExistingOutput existing_ = ExistingOutput::Refuse;
  FileIdentity source_;
  const SourceSet* sources_ = nullptr;
  bool replacing_ = false;
  bool keepsReplaced_ = false;  // a regular file is replaced: its bits and owner pass on
  bool inPlace_ = false;        // Written: the target itself, emptied
  FileStatus replaced_;
};

// ".rsd_conv-XXXXXXXX.partial", eight of "a" to "z" and "0" to "9": a name for a
// temporary output that is hidden, says what it is, and is unlikely to be taken.
std::string TemporaryName();
// Exactly such a name: the only names the removal of abandoned files looks at.
bool IsTemporaryName(std::string_view name);
// What every temporary output is made with: such names, and 0600 until it has
// its final mode.
extern const TemporaryRules kTemporaryRules;

// Removes the temporary outputs in `folder` that a run left and no live run
// owns: a regular file with a temporary's name, empty or a WAVE file begun,
// whose lock nobody holds; on a file system whose locks may not reach every
// client, only one that has not changed for an hour.
void RemoveAbandonedTemporaries(const Folder& folder);
