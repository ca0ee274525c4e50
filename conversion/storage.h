// The one interface below the core. Everything the conversion asks of files and
// folders goes through a Storage and the folders it opens: the planner, the
// workers and the driver take a Storage& and never call the system themselves.
// Each platform has its store in a folder of its own (posix/, windows/, and
// browser/ over the web page's files), and MemoryStorage (memory_storage.h)
// keeps a whole tree in memory, with faults that a test turns on.
//
//   Storage& storage = NativeStorage();
//   FolderRef out, bgm;
//   if (SystemError error = storage.OpenFolder("out", /*make=*/true, out)) ...
//   out->OpenFolder("bgm", /*make=*/true, bgm);      // never through a link
//   std::unique_ptr<PendingFile> file;
//   bgm->CreateTemporary(rules, file);                // written, then:
//   file->Commit("a.wav", /*replace=*/false, named);  // or file->Abandon()
//
// A store decides how bytes reach a disk, never what a run does: which names
// may be replaced, skipped or refused, what a temporary is called and how
// private it is, and which leftovers go, are the core's (output.h); a store
// makes, locks, names, lists and removes. Every failure is the system's reason
// as the platform numbers it (system_error.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "naming_gate.h"
#include "stream.h"
#include "system_error.h"

// What tells two names of one file apart from two files: device and inode on
// POSIX, volume serial and file index on Windows, a number of its own in memory.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.index == b.index;
}

enum class FileKind : std::uint8_t {
  Missing,
  Regular,
  Folder,
  Link,   // a symbolic link (or a reparse point), when links are not followed
  Other,  // a device, a FIFO, a socket
};

// What a name is, as far as the conversion cares.
struct FileStatus {
  FileKind kind = FileKind::Missing;
  FileIdentity identity;
  std::uint64_t size = 0;
  // For -p and -u: times in nanoseconds since 1970, the permission bits, the owner.
  std::int64_t accessed = 0;
  std::int64_t modified = 0;
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::Other;  // the entry itself: Link for a symbolic link
  // What it names, a link followed: its kind (Missing for a dangling link), and
  // for a regular file its identity and size.
  FileStatus target;
};

// How a source is opened. The single run takes the path as the user gave it;
// the batch trusts a name once: what it planned is what it opens, or nothing.
struct SourceCheck {
  bool followLinks = true;                 // false: a link at the name is refused
  const FileIdentity* expected = nullptr;  // the file planned; anything else is refused
};

// An open source: a stream, and what the file was when it was opened. A pipe, a
// FIFO or standard input is read once, front to back, its length unknown until
// it ends; Seek then only moves forward, by reading.
class SourceFile : public InputStream {
 public:
  const FileStatus& Status() const { return status_; }
  bool ReadOnce() const { return once_; }
  // The file's access list beyond its permission bits (a POSIX ACL), in the form
  // its store keeps it; empty where it has none.
  virtual std::string AccessList() { return {}; }

  // A file is read at its own position, so that a seek costs no system call.
  bool Seek(std::uint64_t offset) override {
    if (!once_) {
      position_ = offset;
      return true;
    }
    return offset >= position_ && SkipByReading(*this, offset - position_);
  }
  SystemError Error() const override { return error_; }

 protected:
  // Keeps `error` as the reason of the last failure: false.
  bool Failed(SystemError error) {
    error_ = error;
    return false;
  }

  FileStatus status_;
  bool once_ = false;
  std::uint64_t position_ = 0;  // where the next read begins
  SystemError error_ = 0;
};

// What an output is given before it gets a name anybody else can open.
struct FinalAttributes {
  // The permission bits and owner to give it (-p: the source's; else a replaced
  // file's own); nullptr for a new file's default (0666 less the umask on POSIX).
  const FileStatus* from = nullptr;
  bool times = false;      // and the times of `from` (-p)
  std::string accessList;  // and this access list (-p), as SourceFile::AccessList gave it
};

// An output being written: a temporary file in its folder, or a file written
// where it stands (a device, a FIFO, standard output, a file emptied in place).
// Until Commit nothing is seen under the output's name; every temporary is
// private (TemporaryRules) until SetAttributes gives it its final attributes.
class PendingFile {
 public:
  virtual ~PendingFile() = default;  // abandoned unless committed
  virtual OutputStream& Stream() = 0;
  // Before any name: its final attributes. `accessListKept` is false when the
  // file system refused the access list, which is no failure.
  virtual SystemError SetAttributes(const FinalAttributes& attributes, bool& accessListKept) = 0;
  // Puts its data on the disk.
  virtual SystemError Flush() = 0;
  // Starts putting its data on the disk and returns at once, so that a flush to
  // come finds less to write; a store that cannot does nothing.
  virtual void StartFlush() {}
  // Gives the temporary `name` in its folder, then closes it: never over a name
  // that is taken (kErrorExists) unless `replace`, and over it in one step when
  // so. A file written where it stands is only closed. `named` tells a failure
  // after the name from one before it: a new name whose close fails is removed
  // again, so that what has the name is whole; a failure before the name leaves
  // the temporary to abandon. A replacement holds on to the file it replaced
  // until it is destroyed, where a file system could otherwise reuse that file's
  // blocks before the new name is on the disk: keep it until the folder's flush.
  virtual SystemError Commit(std::string_view name, bool replace, bool& named) = 0;
  // Removes what was made; a file written in place is emptied, never left half.
  virtual void Abandon() = 0;
};

// What the layer above (output.h) asks of every temporary a store makes.
struct TemporaryRules {
  // A new hidden name, each call, for a temporary that has a name before its
  // commit; asked again while the one given is taken.
  std::string (*hiddenName)();
  // The permission bits of a temporary that others could open, until its final
  // ones. One that has no name (O_TMPFILE) nobody can open.
  std::uint32_t privateMode;
};

// A file found in a folder under a temporary's name, held open to be judged:
// what a run left, or another live run's (output.h decides which).
class Leftover {
 public:
  virtual ~Leftover() = default;
  // What it was when it was opened.
  const FileStatus& Status() const { return status_; }
  // Up to `size` bytes from its start: the count.
  virtual std::size_t ReadHead(unsigned char* buffer, std::size_t size) = 0;
  // Takes its lock; false when a live run holds it (this program's lock, or the
  // record lock the Windows program takes).
  virtual bool Lock() = 0;
  // Removes its name, where the name is still this file's.
  virtual void Remove() = 0;

 protected:
  FileStatus status_;
};

class Folder;
using FolderRef = std::shared_ptr<const Folder>;

// A folder held open. Everything in it is reached relative to it, and a folder
// below it is never entered through a link, so that a tree changed during a run
// cannot send a read or a write elsewhere.
class Folder : public std::enable_shared_from_this<Folder> {
 public:
  Folder(std::string path, FileIdentity identity) : path_(std::move(path)), identity_(identity) {}
  virtual ~Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Its path as it was reached: for messages.
  const std::string& Path() const { return path_; }
  // Which folder it is; its device is its file system's.
  const FileIdentity& Identity() const { return identity_; }

  // What `name` in it is, a link not followed; kind Missing, and no error, when
  // nothing has the name.
  virtual SystemError Inspect(std::string_view name, FileStatus& status) const = 0;
  // The folder `name` in it, made when `make` and missing; a link, or anything
  // but a folder, at the name is refused.
  virtual SystemError OpenFolder(std::string_view name, bool make, FolderRef& child) const = 0;
  // Each entry, without "." and "..", in no particular order; nothing is held but
  // the entry at hand. Without `identify` a regular file's identity may be left
  // unknown where telling it costs a look of its own.
  virtual SystemError List(bool identify,
                           const std::function<void(const FolderEntry&)>& visit) const = 0;
  // Each entry's name, and nothing else.
  virtual SystemError ListNames(const std::function<void(std::string_view)>& visit) const = 0;
  // Opens the file `name` for reading. A planned source (`check.expected`) never
  // blocks, and anything but that regular file gives kChangedSource.
  virtual SystemError OpenSource(std::string_view name, const SourceCheck& check,
                                 std::unique_ptr<SourceFile>& file) const = 0;
  // A new temporary file in it, open for writing: without a name where the store
  // can make one so, else under one of `rules`' hidden names, locked for as long
  // as it has it; private as `rules` say, and with no name others see as an output's.
  virtual SystemError CreateTemporary(const TemporaryRules& rules,
                                      std::unique_ptr<PendingFile>& file) const = 0;
  // The existing file `name`, emptied, to be written where it stands; never the
  // file `source` (kIsTheSource, and it stays as it is).
  virtual SystemError OpenInPlace(std::string_view name, const FileIdentity& source,
                                  std::unique_ptr<PendingFile>& file) const = 0;
  // Whether the regular file `name` may be replaced: one the user may not write is not.
  virtual SystemError MayReplace(std::string_view name) const = 0;
  // Whether this process may make files in it.
  virtual SystemError CheckWritable() const = 0;
  // Whether a file may have the name `name` in it: no longer than its file system
  // takes (kErrorNameTooLong), and no name the system keeps (kReservedName).
  virtual SystemError CheckName(std::string_view name) const = 0;
  // Whether a temporary of a run that has ended may lie in it: not where the
  // system removes each one when its run ends.
  virtual bool MayHoldLeftovers() const { return false; }
  // Whether a lock taken in it reaches every process that uses it: not always on a
  // file system that machines share.
  virtual bool LocksReachEveryone() const { return true; }
  // The file `name` in it, opened to be judged: a link is not followed, and a
  // FIFO is not waited on.
  virtual SystemError OpenLeftover(std::string_view name,
                                   std::unique_ptr<Leftover>& leftover) const {
    (void)name;
    (void)leftover;
    return kErrorNotSupported;
  }
  // Puts its entries on the disk.
  virtual SystemError Sync() const = 0;
  // Puts everything of its file system on the disk: one flush for many files.
  // kErrorNotSupported where a file system cannot be flushed whole.
  virtual SystemError FlushFileSystem() const = 0;

 private:
  std::string path_;
  FileIdentity identity_;
};

// Where an output that the user named goes.
struct OutputPath {
  std::string target;  // the path, links followed to the file they name
  // A name for something to write as it is, from its start (/dev/stdout, NUL).
  bool direct = false;
};

struct StorageLimits {
  bool threads = true;            // whether its files may be used from several threads at once
  unsigned processors = 1;        // how many jobs are worth running at once
  std::size_t handles = 1 << 20;  // how many files and folders the process may still open
};

class Storage {
 public:
  Storage() = default;
  // A copy is a store of its own, with a gate of its own.
  Storage(const Storage&) {}
  Storage& operator=(const Storage&) { return *this; }
  virtual ~Storage() = default;

  // Paths as the user gave them.
  virtual SystemError Inspect(const std::string& path, bool followLinks, FileStatus& status) = 0;
  // The folder `path` names, links followed; made, with the folders above it,
  // when `make` and missing.
  virtual SystemError OpenFolder(const std::string& path, bool make, FolderRef& folder) = 0;
  // The file `path` names, for reading; "-" is standard input.
  virtual SystemError OpenSource(const std::string& path, const SourceCheck& check,
                                 std::unique_ptr<SourceFile>& file) = 0;
  virtual SystemError ResolveOutputPath(const std::string& path, OutputPath& resolved) = 0;
  // Something that is written as it is, a device or a FIFO; emptied first when
  // `truncate` and it is a regular file; never the file `source` (kIsTheSource).
  virtual SystemError OpenDirect(const std::string& path, bool truncate, const FileIdentity& source,
                                 std::unique_ptr<PendingFile>& file) = 0;
  // The process's standard output and what it is; an error when it was closed
  // at the start.
  virtual SystemError OpenStandardOutput(std::unique_ptr<PendingFile>& file,
                                         FileStatus& status) = 0;
  // Whether `error`, from making a file in a folder, means the folder refuses new
  // files (the file at the name may still be written in place).
  virtual bool RefusesNewFile(SystemError error) const = 0;
  virtual std::string AbsolutePath(const std::string& path) = 0;
  // What the store allows; with `manyFiles`, as many handles as it can have.
  virtual StorageLimits Limits(bool manyFiles) = 0;
  // For a front end that ends the process: removes every temporary output that
  // has a name, and keeps new ones from appearing. Only on the way out.
  virtual void RemoveTemporaryOutputs() = 0;
  // `hook` runs once, in the thread that makes it, just before the first temporary
  // output that has a name (one RemoveTemporaryOutputs would remove) is made; a
  // store that cannot tell runs it at once.
  virtual void BeforeFirstNamedTemporary(std::function<void()> hook) { hook(); }

  // Outputs are named and told only through it; a front end that ends the
  // process closes it before it sums up (naming_gate.h).
  NamingGate& Gate() { return gate_; }

 private:
  NamingGate gate_;
};

// The store of the platform the program is built for. It is made at its first
// use, which must come before any other thread and any file opened: it opens a
// closed standard input, output or error on the null device, so that no file
// opened later takes its place.
Storage& NativeStorage();
