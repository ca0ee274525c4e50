// A whole tree of folders, files and links in memory behind the Storage
// interface, so that the driver, the planner and the batch run anywhere, the
// WebAssembly build included, and a test can turn on what a disk does to them:
// the Nth create, write, flush or commit fails with a given reason, the disk is
// full after so many bytes or files, a folder cannot be listed, and at a given
// moment (a source opened, an output made, just before a commit) anything can
// happen to the tree. It has no threads and no signals: one job at a time.
//
//   MemoryStorage storage;
//   storage.AddFile("/t/a.PCM", bytes);
//   storage.faults.write = {3, kErrorIo};   // the third write fails
//   storage.faults.spaceLeft = 1 << 20;     // the disk is full after a MiB more
//   RunBatch(request, user, nullptr, storage);
//   std::optional<Bytes> wave = storage.Contents("/o/a.wav");
//
// Paths use the platform's separators; a relative path starts from the root.
// Names compare as the platform compares them (NameKey). A temporary output has
// no name until its commit, as an O_TMPFILE file has none.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "memory_stream.h"
#include "storage.h"

class MemoryStorage final : public Storage {
 public:
  // The Nth call of its kind fails with `error`, counting from 1, and so do the
  // `times` - 1 after it; an `nth` of 0 never.
  struct Fault {
    std::size_t nth = 0;
    SystemError error = 0;
    std::size_t times = 1;
  };
  struct Faults {
    Fault create;                          // a temporary output made
    Fault write;                           // a write into an output
    Fault read;                            // a read from a source
    Fault flush;                           // a file, a folder or the whole disk put on the disk
    Fault commit;                          // an output given its name
    std::uint64_t spaceLeft = UINT64_MAX;  // bytes written before the disk is full
    std::uint64_t filesLeft = UINT64_MAX;  // files and folders made before it is full
    std::set<std::string> unlistable;      // folders whose listing fails (kErrorAccess)
  };
  // The moments at which `at` is called, with the path concerned.
  enum class Moment : std::uint8_t {
    SourceOpened,  // a source, just opened and not yet read
    OutputMade,    // the folder of a temporary output, just made
    BeforeCommit,  // the output's path, just before it is named
  };

  MemoryStorage();
  ~MemoryStorage() override;

  // The tree. Each adds the folders above it that are missing.
  void AddFolder(const std::string& path, std::uint32_t mode = 0755);
  void AddFile(const std::string& path, const Bytes& contents, std::uint32_t mode = 0644);
  void AddLink(const std::string& path, const std::string& target);
  void AddHardLink(const std::string& path, const std::string& existing);
  // A device at `path`: it takes any write and keeps nothing.
  void AddDevice(const std::string& path);
  void Remove(const std::string& path);
  // A file's contents changed, or its modification time set.
  void SetContents(const std::string& path, const Bytes& contents);
  void SetModified(const std::string& path, std::int64_t modified);
  // A file's access list, opaque to the store, as -p copies it.
  void SetAccessList(const std::string& path, const std::string& list);
  std::string AccessListOf(const std::string& path);

  // What is there: a file's bytes, links followed; nothing for anything else.
  std::optional<Bytes> Contents(const std::string& path);
  FileStatus StatusOf(const std::string& path, bool followLinks = false);
  // The names in a folder, sorted.
  std::vector<std::string> Names(const std::string& path);

  Faults faults;
  std::function<void(Moment, const std::string&)> at;
  std::size_t longestName = 255;  // bytes a name may have
  // What else a new name must keep to, as the host's systems take names: 0, or why not.
  std::function<SystemError(std::string_view)> nameRule;
  bool keepsAccessLists = true;  // whether an output takes the source's access list (-p)
  // Files a live run holds locked, by path, and whether locks may not reach every
  // client, as on a file system that machines share.
  std::set<std::string> locked;
  bool shared = false;
  Bytes standardInput;   // read once by the source "-"
  Bytes standardOutput;  // what -o - wrote
  // How many outputs were committed, and how many flushes asked of the disk.
  std::size_t commits = 0;
  std::size_t flushes = 0;

  // Storage.
  SystemError Inspect(const std::string& path, bool followLinks, FileStatus& status) override;
  SystemError OpenFolder(const std::string& path, bool make, FolderRef& folder) override;
  SystemError OpenSource(const std::string& path, const SourceCheck& check,
                         std::unique_ptr<SourceFile>& file) override;
  SystemError ResolveOutputPath(const std::string& path, OutputPath& resolved) override;
  SystemError OpenDirect(const std::string& path, bool truncate, const FileIdentity& source,
                         std::unique_ptr<PendingFile>& file) override;
  SystemError OpenStandardOutput(std::unique_ptr<PendingFile>& file, FileStatus& status) override;
  bool RefusesNewFile(SystemError error) const override { return error == kErrorAccess; }
  std::string AbsolutePath(const std::string& path) override;
  StorageLimits Limits(bool manyFiles) override;
  void RemoveTemporaryOutputs() override {}

  struct Node;
  using NodeRef = std::shared_ptr<Node>;

 private:
  friend class MemoryFolder;
  friend class MemoryLeftover;
  friend class MemoryPending;
  friend class MemoryReader;

  // The node `path` names, links followed, the last one too when `followLast`;
  // `error` says why there is none. `parent` and `name` hear the folder the last
  // component is looked up in, and that component.
  NodeRef Find(const std::string& path, bool followLast, SystemError& error,
               NodeRef* parent = nullptr, std::string* name = nullptr);
  // The node at `path`, made with the folders above it where missing; one of
  // another kind there is replaced.
  NodeRef Place(const std::string& path, FileKind kind, std::uint32_t mode);
  NodeRef NewNode(FileKind kind, std::uint32_t mode);
  // Whether this call of a kind is the Nth, whose fault strikes.
  static bool Strikes(const Fault& fault, std::size_t& calls);
  void Tell(Moment moment, const std::string& path) {
    if (at) at(moment, path);
  }
  std::int64_t Tick() { return clock_ += 1000; }
  FileStatus StatusOfNode(const Node& node) const;

  NodeRef root_;
  std::uint64_t nextIndex_ = 1;
  std::int64_t clock_ = 1700000000000000000;
  std::size_t creates_ = 0, writes_ = 0, reads_ = 0, flushCalls_ = 0, commitCalls_ = 0;
};
