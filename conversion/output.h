// An output that appears whole or not at all. The file is written as a temporary
// file in the target's own folder (unnamed where the system allows, so that even
// a killed process leaves nothing behind) and takes the target's name in one step
// when it is complete: a link that never replaces for a new name, a rename for a
// name that is replaced. Until then the target, absent or old, is untouched.
// Every step is taken relative to the folder's handle.
//
//   Output output;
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
// The modes, what holds in each, and what leaves it:
//
//   mode     file_                 folder_, name_   temporary_     Commit             Abandon
//   Closed   closed                -                empty          nothing            nothing
//   Unnamed  unnamed (O_TMPFILE)   target's         empty          link to name_,     close: gone
//                                                                  or hidden + rename
//   Named    hidden name, locked   target's         hidden name,   rename to name_    close, unlink
//                                                   registered
//   InPlace  the target, emptied   target's         empty          flush, close       empty it,
//   close Direct   a device, a FIFO      -                empty          close              close
//
// A hidden name is ".rsd_conv-XXXXXXXX.partial", locked (flock) by its run for as
// long as it exists, so that a later run can tell one that nobody owns any more.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "file.h"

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
  SystemError error;        // the system's reason, where there is one
  bool notDurable = false;  // committed, but the folder's flush failed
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
  // -p: the times, permission bits and owner to give the output; else a replaced
  // regular file passes on its own bits and owner.
  const FileStatus* attributes = nullptr;
};

class Output {
 public:
  Output() = default;
  ~Output() { Abandon(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Never onto the file `source`, whatever name leads to it.
  OutputResult OpenPath(const std::string& path, const FileIdentity& source,
                        ExistingOutput existing);
  // Never onto the file `source`, nor onto any of `sources` when given. A name
  // that was free when the batch was planned is not looked at again: the link
  // that gives the output its name never replaces, so a name taken meanwhile is
  // found then. One that was taken is looked at again here.
  OutputResult OpenIn(const FolderRef& folder, std::string_view name, const FileIdentity& source,
                      ExistingOutput existing, const SourceSet* sources, bool plannedFree = false);
  File& Stream() { return file_; }
  // Whether something had the name when the output was opened, and is replaced.
  bool Replacing() const { return replacing_; }
  // The file system the output is on, for one flush of many outputs.
  std::uint64_t Device() const { return device_; }
  // Gives the finished file its name. A file that replaces another is flushed to
  // the disk before it takes the name, whatever `options` say.
  OutputResult Commit(const CommitOptions& options);
  // Removes what Open made; an existing target stays as it was.
  void Abandon();

 private:
  enum class Mode : std::uint8_t { Closed, Unnamed, Named, InPlace, Direct };

  OutputResult Fail(OutputStatus status, SystemError error);
  // What a name found taken means: skipped, when asked to skip, else a failure.
  OutputStatus Taken() const;
  void Begin(ExistingOutput existing, const FileIdentity& source, const SourceSet* sources);
  OutputResult OpenTarget(const FileStatus& found, bool inBatch);
  // Whether the regular file `replaced_` at the name may be replaced: one the user
  // may not write is not replaced behind its back.
  SystemError MayReplace() const;
  // Whether `error`, from making a file in the folder, means the folder refuses
  // new files (the file at the name may still be written in place).
  static bool RefusesNewFile(SystemError error);
  OutputResult CreateTemporary();
  OutputResult OpenDirect(const std::string& path, bool truncate);
  OutputResult OpenInPlace();
  SystemError SetAttributes(const CommitOptions& options);
  // Commit, one function for each mode.
  OutputResult CommitWritten(const CommitOptions& options);  // InPlace and Direct
  OutputResult CommitUnnamed(const CommitOptions& options);
  OutputResult CommitNamed(const CommitOptions& options);
  SystemError Prepare(const CommitOptions& options);  // the attributes, and the flush
  OutputResult LinkNew();
  OutputResult RenameHidden();
  SystemError NameHidden();
  bool IsSource(const FileStatus& status) const;

  File file_;
  Mode mode_ = Mode::Closed;
  FolderRef folder_;
  std::string name_;
  std::string temporary_;
  ExistingOutput existing_ = ExistingOutput::Refuse;
  FileIdentity source_;
  const SourceSet* sources_ = nullptr;
  bool replacing_ = false;
  bool keepsReplaced_ = false;  // a regular file is replaced: its bits and owner pass on
  FileStatus replaced_;
  std::uint64_t device_ = 0;
};

// Removes every hidden temporary file in `folder` whose lock is free: a run that
// was killed left it, and no live run owns it.
void RemoveAbandonedTemporaries(const Folder& folder);

// For a front end that ends the process on a signal: removes every temporary
// output that has a name, and keeps new ones from appearing. It does not return
// the outputs' use: call it only on the way out.
void RemoveTemporaryOutputs();

// ".rsd_conv-XXXXXXXX.partial": a name for a temporary output that is hidden,
// says what it is, and is unlikely to be taken.
std::string TemporaryName();
bool IsTemporaryName(std::string_view name);
