/*
 * Keeps a whole file tree in memory and plays the file system on it, with failures, free space and
 * locks that can be set from outside. One walk from the root turns a path into a shared node;
 * readers, outputs and folders hold such nodes, so they go on working after an entry is removed or
 * replaced. A new output is a node outside the tree until Commit enters it under a name, and
 * Abandon gives back what it took. All of them refer to the one storage object, which must outlive
 * them, and nothing is guarded against calls from several threads.
 */
#include "memory_storage.h"

#include <algorithm>
#include <cstring>

#include "paths.h"

// A node does not know its name: names belong to the entries of the folder above. Two entries may
// therefore share one node, which is how a hard link works, and a node lives as long as an entry
// or an open handle holds it.
struct MemoryStorage::Node {
  FileKind kind = FileKind::Regular;
  FileIdentity identity;
  std::uint32_t mode = 0644;
  std::int64_t accessed = 0;
  std::int64_t modified = 0;
  Bytes bytes;             // a file's
  std::string target;      // a link's
  std::string accessList;  // as -p gave it, and as a source gives it
  // A folder's entries: each name's key to the name as it was spelled, and its node.
  std::map<std::string, std::pair<std::string, NodeRef>> entries;
};

namespace {

constexpr std::uint64_t kDevice = 1;  // one file system holds the whole tree

bool IsAbsolute(std::string_view path) { return !path.empty() && IsPathSeparator(path[0]); }

}  // namespace

// A source: a file's bytes as they are when each read comes, or standard input,
// read once.
class MemoryReader final : public SourceFile {
 public:
  MemoryReader(MemoryStorage& storage, MemoryStorage::NodeRef node, const FileStatus& status)
      : storage_(storage), node_(std::move(node)) {
    status_ = status;
    // No node means standard input, which goes forward only.
    once_ = node_ == nullptr;
  }

  // A struck fault returns before a byte is copied or the position moves. Reaching the end is no
  // failure but a count of 0: with 10 bytes and the position at 8, a read of 4 gives 2, the next
  // one 0.
  ReadResult Read(unsigned char* buffer, std::size_t size) override {
    ReadResult result;
    if (MemoryStorage::Strikes(storage_.faults.read, storage_.reads_)) {
      error_ = storage_.faults.read.error;
      result.failed = true;
      return result;
    }
    const Bytes& bytes = node_ ? node_->bytes : storage_.standardInput;
    // The position can lie beyond the end, after a Seek or when the file has shrunk since; without
    // this test the unsigned subtraction below would wrap.
    if (position_ < bytes.size()) {
      result.count =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - position_));
      std::memcpy(buffer, bytes.data() + position_, result.count);
      position_ += result.count;
    }
    return result;
  }

  // Standard input refuses to go back and stops at its end: with 10 bytes, Seek(25) leaves the
  // position at 10 and still succeeds. A file takes any offset, and Read finds nothing beyond its
  // end.
  bool Seek(std::uint64_t offset) override {
    if (once_ && offset < position_) return false;
    position_ = once_ ? std::min<std::uint64_t>(offset, storage_.standardInput.size()) : offset;
    return once_ ? position_ == offset || position_ == storage_.standardInput.size() : true;
  }

  // For standard input the size is 0 whatever it holds, so 0 does not mean an empty source there.
  bool Size(std::uint64_t& size) override {
    size = node_ ? node_->bytes.size() : 0;
    return true;
  }

  std::string AccessList() override { return node_ ? node_->accessList : std::string(); }

 private:
  MemoryStorage& storage_;
  MemoryStorage::NodeRef node_;  // none for standard input
};

// An output being written: a node with no name yet (Temporary), a file emptied
// in place (InPlace), a device or a file written as it is (Direct), or standard
// output.
class MemoryPending final : public PendingFile, public OutputStream {
 public:
  enum class Mode : std::uint8_t { Temporary, InPlace, Direct, StandardOutput };

  // `node` is null for standard output; `folder` and `folderPath` matter to a Temporary, whose
  // Commit needs the folder to enter the node in.
  MemoryPending(MemoryStorage& storage, Mode mode, MemoryStorage::NodeRef node,
                MemoryStorage::NodeRef folder = nullptr, std::string folderPath = {})
      : storage_(storage),
        mode_(mode),
        node_(std::move(node)),
        folder_(std::move(folder)),
        folderPath_(std::move(folderPath)) {}
  // An output dropped before a successful Commit is undone here; after one, done_ turns this into
  // a no-op.
  ~MemoryPending() override { Abandon(); }

  OutputStream& Stream() override { return *this; }

  // All or nothing: with 10 bytes of space left, a write of 12 fails with kErrorNoSpace, stores
  // nothing and leaves the 10 as they were.
  bool Write(const unsigned char* bytes, std::size_t size) override {
    if (MemoryStorage::Strikes(storage_.faults.write, storage_.writes_)) {
      error_ = storage_.faults.write.error;
      return false;
    }
    if (size > storage_.faults.spaceLeft) {
      error_ = kErrorNoSpace;
      return false;
    }
    // Space is charged in every mode, even for a device that stores nothing. written_ remembers
    // the sum so that Abandon can return it for a Temporary.
    storage_.faults.spaceLeft -= size;
    written_ += size;
    Bytes* into = mode_ == Mode::StandardOutput               ? &storage_.standardOutput
                  : node_ && node_->kind == FileKind::Regular ? &node_->bytes
                                                              : nullptr;
    // Bytes go to the end of what is there, so a Direct output opened without truncation adds to
    // the old content.
    if (into != nullptr) into->insert(into->end(), bytes, bytes + size);
    return true;
  }

  SystemError Error() const override { return error_; }

  // Needs a node, so it is not for standard output. `accessListKept` turns false only when a list
  // was given and the storage does not keep lists; no list to keep counts as kept. Without a
  // `from` the mode becomes 0644, in place of the private one a Temporary was made with.
  SystemError SetAttributes(const FinalAttributes& attributes, bool& accessListKept) override {
    accessListKept = true;
    const FileStatus* from = attributes.from;
    node_->mode = from != nullptr ? from->mode : 0644;
    if (attributes.times && from != nullptr) {
      node_->accessed = from->accessed;
      node_->modified = from->modified;
      // Tells Commit not to stamp the current time over the times just copied.
      timesKept_ = true;
    }
    if (!attributes.accessList.empty()) {
      accessListKept = storage_.keepsAccessLists;
      if (accessListKept) node_->accessList = attributes.accessList;
    }
    storage_.Tell(MemoryStorage::Moment::BeforeCommit, JoinPath(folderPath_, ""));
    return 0;
  }

  // Shares its counters with the folders' Flush, so a fault set for the second flush may strike a
  // file or a folder, whichever comes second. `flushes` counts failed calls too.
  SystemError Flush() override {
    ++storage_.flushes;
    return MemoryStorage::Strikes(storage_.faults.flush, storage_.flushCalls_)
               ? storage_.faults.flush.error
               : 0;
  }

  // Modes other than Temporary write to something that has its place already, so there is nothing
  // to name and `name` is ignored. For a Temporary, each failure leaves done_ unset: the caller
  // can try another name, and the destructor still cleans up.
  SystemError Commit(std::string_view name, bool replace, bool& named) override {
    named = mode_ != Mode::Temporary;
    if (named) {
      done_ = true;
      return 0;
    }
    if (MemoryStorage::Strikes(storage_.faults.commit, storage_.commitCalls_)) {
      return storage_.faults.commit.error;
    }
    // Names are compared by key, so two spellings with the same key are one entry; a replacement
    // takes over the new spelling.
    const std::string key = NameKey(name);
    const auto found = folder_->entries.find(key);
    // Comes before the folder test: without `replace`, a folder of that name is reported as
    // kErrorExists too.
    if (found != folder_->entries.end() && !replace) return kErrorExists;
    if (found != folder_->entries.end() && found->second.second->kind == FileKind::Folder) {
      return kErrorIsFolder;
    }
    if (!timesKept_) node_->modified = node_->accessed = storage_.Tick();
    // Puts the new node in the entry instead of copying bytes into the old one. Whoever has the
    // old file open keeps its content, and the name now leads to a different identity.
    folder_->entries[key] = {std::string(name), node_};
    folder_->modified = storage_.Tick();
    ++storage_.commits;
    named = true;
    done_ = true;
    return 0;
  }

  // Can be called again without effect, which matters because the destructor calls it as well. A
  // Temporary was never in the tree, so its node goes with the last reference and only the
  // accounts need putting right. A Direct output or standard output keeps what was written.
  void Abandon() override {
    if (done_) return;
    done_ = true;
    if (mode_ == Mode::Temporary) {
      // What it took is free again.
      storage_.faults.spaceLeft += written_;
      ++storage_.faults.filesLeft;
    } else if (mode_ == Mode::InPlace) {
      node_->bytes.clear();  // the old content is gone already: never left half
    }
  }

 private:
  MemoryStorage& storage_;
  Mode mode_;
  MemoryStorage::NodeRef node_;
  MemoryStorage::NodeRef folder_;
  std::string folderPath_;
  std::uint64_t written_ = 0;
  SystemError error_ = 0;
  bool timesKept_ = false;
  bool done_ = false;
};

// A file under a temporary's name, as a run left it or a live run holds it.
class MemoryLeftover final : public Leftover {
 public:
  MemoryLeftover(MemoryStorage& storage, MemoryStorage::NodeRef folder, std::string name,
                 std::string path)
      : storage_(storage),
        folder_(std::move(folder)),
        name_(std::move(name)),
        path_(std::move(path)) {
    // The name must have an entry, or `at` throws; OpenLeftover checks that first. The node is
    // held so that Remove can tell whether the name still leads to the same file.
    node_ = folder_->entries.at(NameKey(name_)).second;
    status_ = storage_.StatusOfNode(*node_);
  }

  std::size_t ReadHead(unsigned char* buffer, std::size_t size) override {
    // May be fewer than asked for: a file of 3 bytes gives 3 for a `size` of 16, and an empty one
    // gives 0.
    const std::size_t count = std::min(size, node_->bytes.size());
    if (count > 0) std::memcpy(buffer, node_->bytes.data(), count);
    return count;
  }
  // Only asks whether the path is listed as held by a live run; it records no lock of its own. The
  // path has to be spelled as the folder was opened, with the name joined to it.
  bool Lock() override { return storage_.locked.count(path_) == 0; }
  void Remove() override {
    const auto found = folder_->entries.find(NameKey(name_));
    // If another file has taken the name since this one was opened, it is left alone.
    if (found != folder_->entries.end() && found->second.second == node_) {
      folder_->entries.erase(found);
    }
  }

 private:
  MemoryStorage& storage_;
  MemoryStorage::NodeRef folder_;
  std::string name_;
  std::string path_;
  MemoryStorage::NodeRef node_;
};

class MemoryFolder final : public Folder {
 public:
  // The base class is built before the members, so the identity is read from `node` before it is
  // moved into node_.
  MemoryFolder(MemoryStorage& storage, MemoryStorage::NodeRef node, std::string path)
      : Folder(std::move(path), node->identity), storage_(storage), node_(std::move(node)) {}

  // A missing name is no error: the result is 0 with a default status. A link is described itself,
  // not what it leads to.
  SystemError Inspect(std::string_view name, FileStatus& status) const override {
    const MemoryStorage::NodeRef node = Entry(name);
    status = node ? storage_.StatusOfNode(*node) : FileStatus();
    return 0;
  }

  // A link is refused even when it leads to a folder, which is what lets a chain of these calls
  // stay below its root. `make` fills in a missing name only; a file of that name still gives
  // kErrorNotFolder. `child` is set on success alone.
  SystemError OpenFolder(std::string_view name, bool make, FolderRef& child) const override {
    MemoryStorage::NodeRef node = Entry(name);
    if (!node && make) {
      if (storage_.faults.filesLeft == 0) return kErrorNoSpace;
      // A folder uses up one of the files left, just as an output does.
      --storage_.faults.filesLeft;
      node = storage_.NewNode(FileKind::Folder, 0755);
      node_->entries[NameKey(name)] = {std::string(name), node};
    }
    if (!node) return kErrorNotFound;
    if (node->kind == FileKind::Link) return kErrorIsLink;
    if (node->kind != FileKind::Folder) return kErrorNotFolder;
    child = std::make_shared<const MemoryFolder>(storage_, node, JoinPath(Path(), name));
    return 0;
  }

  // Each entry carries its own kind and the status of what it leads to; for anything but a link
  // the two describe the same node.
  SystemError List(bool, const std::function<void(const FolderEntry&)>& visit) const override {
    // Matched against the path this folder was opened by, so another spelling of the same folder
    // is not affected.
    if (storage_.faults.unlistable.count(Path()) > 0) return kErrorAccess;
    // A copy: `visit` may change the tree.
    const auto entries = node_->entries;
    FolderEntry entry;
    for (const auto& [key, named] : entries) {
      entry.name = named.first;
      entry.kind = named.second->kind;
      entry.target = FileStatus();
      if (entry.kind == FileKind::Link) {
        SystemError error = 0;
        const MemoryStorage::NodeRef target =
            storage_.Find(JoinPath(Path(), entry.name), true, error);
        if (target) entry.target = storage_.StatusOfNode(*target);
        // A dangling link keeps the default status, while one that fails otherwise, such as a loop
        // of links, is marked Other so that the two can be told apart.
        if (!target && error != kErrorNotFound) entry.target.kind = FileKind::Other;
      } else {
        entry.target = storage_.StatusOfNode(*named.second);
      }
      visit(entry);
    }
    return 0;
  }

  SystemError ListNames(const std::function<void(std::string_view)>& visit) const override {
    if (storage_.faults.unlistable.count(Path()) > 0) return kErrorAccess;
    // Copied for the same reason as in List: erasing the current entry during the visit would
    // invalidate the iterator.
    const auto entries = node_->entries;
    for (const auto& [key, named] : entries) visit(named.first);
    return 0;
  }

  SystemError OpenSource(std::string_view name, const SourceCheck& check,
                         std::unique_ptr<SourceFile>& file) const override {
    // Walks the path again from the root instead of using node_, so a folder replaced since it was
    // opened leads to the new one's file.
    return storage_.OpenSource(JoinPath(Path(), name), check, file);
  }

  // The new node is in no folder's entries, so listings do not show it until Commit. The file it
  // uses up is counted only after the other tests pass, and Abandon returns it.
  SystemError CreateTemporary(const TemporaryRules& rules,
                              std::unique_ptr<PendingFile>& file) const override {
    if (MemoryStorage::Strikes(storage_.faults.create, storage_.creates_)) {
      return storage_.faults.create.error;
    }
    // 0200 is the owner's write permission; entering a name in a folder changes the folder, so its
    // own mode decides.
    if ((node_->mode & 0200) == 0) return kErrorAccess;
    if (storage_.faults.filesLeft == 0) return kErrorNoSpace;
    --storage_.faults.filesLeft;
    file = std::make_unique<MemoryPending>(storage_, MemoryPending::Mode::Temporary,
                                           storage_.NewNode(FileKind::Regular, rules.privateMode),
                                           node_, Path());
    storage_.Tell(MemoryStorage::Moment::OutputMade, Path());
    return 0;
  }

  SystemError OpenInPlace(std::string_view name, const FileIdentity& source,
                          std::unique_ptr<PendingFile>& file) const override {
    const MemoryStorage::NodeRef node = Entry(name);
    if (!node || node->kind != FileKind::Regular) return kErrorNotFound;
    // Compares identities, not paths, so a hard link to the source is caught as well. It has to
    // come before the bytes are cleared, or the source would be emptied before it is read.
    if (SameFile(node->identity, source)) return kIsTheSource;
    if ((node->mode & 0200) == 0) return kErrorAccess;
    node->bytes.clear();
    file = std::make_unique<MemoryPending>(storage_, MemoryPending::Mode::InPlace, node);
    return 0;
  }

  // Looks at the write permission only. A name that is not taken passes, and so does a writable
  // folder, which Commit then refuses.
  SystemError MayReplace(std::string_view name) const override {
    const MemoryStorage::NodeRef node = Entry(name);
    return node && (node->mode & 0200) == 0 ? kErrorAccess : 0;
  }

  SystemError CheckWritable() const override {
    return (node_->mode & 0200) == 0 ? kErrorAccess : 0;
  }

  // The length is counted in bytes of the name, not characters, and is tested before the optional
  // rule of the host.
  SystemError CheckName(std::string_view name) const override {
    if (name.size() > storage_.longestName) return kErrorNameTooLong;
    return storage_.nameRule ? storage_.nameRule(name) : 0;
  }

  // A temporary has no name until its commit; what lies under a temporary's name
  // is a test's.
  bool MayHoldLeftovers() const override { return true; }
  bool LocksReachEveryone() const override { return !storage_.shared; }
  SystemError OpenLeftover(std::string_view name,
                           std::unique_ptr<Leftover>& leftover) const override {
    // MemoryLeftover looks the name up with `at`, which would throw without this test.
    if (!Entry(name)) return kErrorNotFound;
    leftover = std::make_unique<MemoryLeftover>(storage_, node_, std::string(name),
                                                JoinPath(Path(), name));
    return 0;
  }

  SystemError Sync() const override { return Flush(); }
  SystemError FlushFileSystem() const override { return Flush(); }

 private:
  MemoryStorage::NodeRef Entry(std::string_view name) const {
    const auto found = node_->entries.find(NameKey(name));
    return found == node_->entries.end() ? nullptr : found->second.second;
  }
  SystemError Flush() const {
    ++storage_.flushes;
    return MemoryStorage::Strikes(storage_.faults.flush, storage_.flushCalls_)
               ? storage_.faults.flush.error
               : 0;
  }

  MemoryStorage& storage_;
  MemoryStorage::NodeRef node_;
};

// NewNode takes the root's identity from nextIndex_, so that member must be initialized before
// root_.
MemoryStorage::MemoryStorage() : root_(NewNode(FileKind::Folder, 0755)) {}

MemoryStorage::~MemoryStorage() = default;

// The node belongs to no folder until the caller enters it. Indexes only count up, so a file made
// after another was removed does not pass for the old one when identities are compared.
MemoryStorage::NodeRef MemoryStorage::NewNode(FileKind kind, std::uint32_t mode) {
  NodeRef node = std::make_shared<Node>();
  node->kind = kind;
  node->identity = {kDevice, nextIndex_++};
  node->mode = mode;
  node->accessed = node->modified = Tick();
  return node;
}

// Strikes from call `nth` on, `times` times: with nth 3 and times 2, calls 3 and 4 fail and call 5
// passes, since 5 - 3 is not below 2. An nth of 0 switches the fault off, and calls made meanwhile
// are not counted. Testing calls >= nth first keeps the unsigned subtraction from wrapping.
bool MemoryStorage::Strikes(const Fault& fault, std::size_t& calls) {
  if (fault.nth == 0) return false;
  ++calls;
  return calls >= fault.nth && calls - fault.nth < fault.times;
}

FileStatus MemoryStorage::StatusOfNode(const Node& node) const {
  FileStatus status;
  status.kind = node.kind;
  status.identity = node.identity;
  status.size = node.kind == FileKind::Regular ? node.bytes.size() : 0;
  status.accessed = node.accessed;
  status.modified = node.modified;
  status.mode = node.mode;
  return status;
}

// Resolves a path from the root, relative ones too, and returns null with `error` set when it
// cannot. Links on the way are followed; one at the end only with `followLast`. `parent` and
// `name` are set as soon as the last component is reached, even if it does not exist, which is
// what making and removing entries rely on. If the walk stops earlier, they stay as they were.
MemoryStorage::NodeRef MemoryStorage::Find(const std::string& path, bool followLast,
                                           SystemError& error, NodeRef* parent, std::string* name) {
  error = 0;
  // The nodes from the root down to the current one. ".." drops the last and stops at the root.
  // Links are not put here, so ".." after a link goes to the parent of its target: with /a/l
  // leading to /b/c, "/a/l/.." is /b.
  std::vector<NodeRef> reached = {root_};
  // The components still to walk, the next one last; a link puts its own there.
  std::vector<std::string> pending;
  const auto push = [&pending](std::string_view text) {
    const std::vector<std::string_view> parts = Components(text);
    // Pushed backwards because the walk takes from the end: "a/b" is stored as b, a. A link's
    // target lands on top of what was left and is walked before it.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.emplace_back(*part);
  };
  push(path);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (reached.size() > 1) reached.pop_back();
      continue;
    }
    const NodeRef folder = reached.back();
    if (folder->kind != FileKind::Folder) {
      error = kErrorNotFolder;
      return nullptr;
    }
    const bool last = pending.empty();
    if (last && parent != nullptr) *parent = folder;
    if (last && name != nullptr) *name = part;
    const auto found = folder->entries.find(NameKey(part));
    if (found == folder->entries.end()) {
      error = kErrorNotFound;
      return nullptr;
    }
    const NodeRef node = found->second.second;
    if (node->kind == FileKind::Link && (!last || followLast)) {
      // Ends a loop, such as two links leading to each other, which would otherwise refill
      // `pending` forever; the 41st link gives up.
      if (++links > 40) {
        error = kErrorIsLink;
        return nullptr;
      }
      // A relative target starts from the folder that holds the link, which is still the last one
      // reached; an absolute one starts again from the root.
      if (IsAbsolute(node->target)) reached.resize(1);
      push(node->target);
      continue;
    }
    reached.push_back(node);
  }
  return reached.back();
}

// Makes whatever is missing along the path and replaces anything of the wrong kind, links
// included, since it follows none. A node of the right kind stays, with its identity, content and
// mode: `mode` applies to a new last node only. A path without components gives the root.
MemoryStorage::NodeRef MemoryStorage::Place(const std::string& path, FileKind kind,
                                            std::uint32_t mode) {
  NodeRef folder = root_;
  const std::vector<std::string_view> parts = Components(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string key = NameKey(parts[i]);
    const bool last = i + 1 == parts.size();
    const FileKind wanted = last ? kind : FileKind::Folder;
    auto found = folder->entries.find(key);
    if (found == folder->entries.end() || found->second.second->kind != wanted) {
      folder->entries[key] = {std::string(parts[i]), NewNode(wanted, last ? mode : 0755)};
      found = folder->entries.find(key);
    }
    folder = found->second.second;
  }
  return folder;
}

void MemoryStorage::AddFolder(const std::string& path, std::uint32_t mode) {
  // Set again here because Place leaves the mode of an existing folder alone.
  Place(path, FileKind::Folder, 0755)->mode = mode;
}

// A file already there keeps its node, so a reader that has it open sees the new bytes at its next
// read.
void MemoryStorage::AddFile(const std::string& path, const Bytes& contents, std::uint32_t mode) {
  const NodeRef node = Place(path, FileKind::Regular, mode);
  node->bytes = contents;
  node->mode = mode;
  node->modified = Tick();
}

void MemoryStorage::AddLink(const std::string& path, const std::string& target) {
  Place(path, FileKind::Link, 0777)->target = target;
}

// Both names share one node, and with it the identity, bytes, mode and times. When `existing` is
// not found, nothing is added.
void MemoryStorage::AddHardLink(const std::string& path, const std::string& existing) {
  SystemError error = 0;
  const NodeRef node = Find(existing, false, error);
  if (!node) return;
  const NodeRef folder = Place(std::string(FolderOf(path)), FileKind::Folder, 0755);
  const std::string name(FileNameOf(path));
  folder->entries[NameKey(name)] = {name, node};
}

void MemoryStorage::AddDevice(const std::string& path) { Place(path, FileKind::Other, 0666); }

// Takes away the entry, not the node: open handles keep working, and a link goes without its
// target. A folder goes with everything below it. A missing name changes nothing.
void MemoryStorage::Remove(const std::string& path) {
  SystemError error = 0;
  NodeRef folder;
  std::string name;
  Find(path, false, error, &folder, &name);
  if (folder) folder->entries.erase(NameKey(name));
}

void MemoryStorage::SetContents(const std::string& path, const Bytes& contents) {
  SystemError error = 0;
  // A path that is not found is passed over silently, so a misspelled one shows up only in what
  // follows.
  if (const NodeRef node = Find(path, true, error)) {
    node->bytes = contents;
    node->modified = Tick();
  }
}

void MemoryStorage::SetModified(const std::string& path, std::int64_t modified) {
  SystemError error = 0;
  if (const NodeRef node = Find(path, true, error)) node->modified = modified;
}

void MemoryStorage::SetAccessList(const std::string& path, const std::string& list) {
  SystemError error = 0;
  if (const NodeRef node = Find(path, true, error)) node->accessList = list;
}

std::string MemoryStorage::AccessListOf(const std::string& path) {
  SystemError error = 0;
  const NodeRef node = Find(path, true, error);
  return node ? node->accessList : std::string();
}

// Nothing for a missing path, a folder or a device; an empty file gives empty bytes instead.
std::optional<Bytes> MemoryStorage::Contents(const std::string& path) {
  SystemError error = 0;
  const NodeRef node = Find(path, true, error);
  if (!node || node->kind != FileKind::Regular) return std::nullopt;
  return node->bytes;
}

FileStatus MemoryStorage::StatusOf(const std::string& path, bool followLinks) {
  SystemError error = 0;
  const NodeRef node = Find(path, followLinks, error);
  return node ? StatusOfNode(*node) : FileStatus();
}

std::vector<std::string> MemoryStorage::Names(const std::string& path) {
  std::vector<std::string> names;
  SystemError error = 0;
  const NodeRef node = Find(path, true, error);
  if (node && node->kind == FileKind::Folder) {
    for (const auto& [key, named] : node->entries) names.push_back(named.first);
  }
  // The entries are ordered by key, which may differ from the order of the names as spelled.
  std::sort(names.begin(), names.end());
  return names;
}

// A missing file counts as an answer: 0 with a default status. Other errors, such as a file where
// a folder is needed or a loop of links, are passed on.
SystemError MemoryStorage::Inspect(const std::string& path, bool followLinks, FileStatus& status) {
  SystemError error = 0;
  const NodeRef node = Find(path, followLinks, error);
  status = node ? StatusOfNode(*node) : FileStatus();
  return error == kErrorNotFound ? 0 : error;
}

SystemError MemoryStorage::OpenFolder(const std::string& path, bool make, FolderRef& folder) {
  SystemError error = 0;
  NodeRef node = Find(path, true, error);
  if (!node && error == kErrorNotFound && make) {
    // Made with the folders above it that are missing, each a file of its own.
    std::string prefix = IsAbsolute(path) ? std::string(1, kPathSeparator) : std::string();
    // Tries each prefix in turn: "a/b/c" checks "a", then "a/b", then "a/b/c", and makes those not
    // found. Folders made before the files run out stay in the tree.
    for (const std::string_view part : Components(path)) {
      prefix = JoinPath(prefix, part);
      NodeRef parent;
      // A prefix that fails for another reason is skipped as well; the Find after the loop reports
      // that error.
      if (Find(prefix, true, error) || error != kErrorNotFound) continue;
      std::string name;
      // Walked once more for the place of the missing folder. Through a dangling link, that is
      // where its target should be, not where the link is.
      Find(prefix, true, error, &parent, &name);
      // Happens when a link leads below a folder that does not exist itself: nothing is made, and
      // the last Find gives kErrorNotFound.
      if (!parent) break;
      if (faults.filesLeft == 0) return kErrorNoSpace;
      --faults.filesLeft;
      parent->entries[NameKey(name)] = {name, NewNode(FileKind::Folder, 0755)};
    }
    node = Find(path, true, error);
  }
  if (!node) return error;
  if (node->kind != FileKind::Folder) return kErrorNotFolder;
  folder = std::make_shared<const MemoryFolder>(*this, node, path);
  return 0;
}

SystemError MemoryStorage::OpenSource(const std::string& path, const SourceCheck& check,
                                      std::unique_ptr<SourceFile>& file) {
  // "-" is standard input whatever the tree holds, and `check` does not apply to it.
  if (path == "-") {
    FileStatus status;
    status.kind = FileKind::Other;
    file = std::make_unique<MemoryReader>(*this, nullptr, status);
    return 0;
  }
  SystemError error = 0;
  // Looked up without following the last link, so that a link can be told from a file. Links
  // higher up in the path are followed all the same.
  const NodeRef own = Find(path, false, error);
  if (!own) return error;
  if (own->kind == FileKind::Link && !check.followLinks) {
    // When a certain file is expected, a link in its place means that it was swapped, so this is
    // reported as a change.
    return check.expected != nullptr ? kChangedSource : kErrorIsLink;
  }
  const NodeRef node = own->kind == FileKind::Link ? Find(path, true, error) : own;
  if (!node) return error;
  const FileStatus status = StatusOfNode(*node);
  // Stands before the tests of the kind, so that an expected file turned into a folder is a
  // changed source and not kErrorIsFolder.
  if (check.expected != nullptr &&
      (status.kind != FileKind::Regular || !SameFile(status.identity, *check.expected))) {
    return kChangedSource;
  }
  if (status.kind == FileKind::Folder) return kErrorIsFolder;
  if (status.kind != FileKind::Regular) return kErrorNotSupported;
  file = std::make_unique<MemoryReader>(*this, node, status);
  // The reader exists by now with the status taken above; a change made to the file at this moment
  // shows in the bytes it reads but not in that status.
  Tell(Moment::SourceOpened, path);
  return 0;
}

// Follows the last component's links one at a time and keeps a path, not a node, since the target
// need not exist yet: /m/out.wav leading to real.wav becomes /m/real.wav. Other errors of the
// lookup are not reported here, and the path reached is returned with 0. After 40 links it gives
// up with kErrorIsLink.
SystemError MemoryStorage::ResolveOutputPath(const std::string& path, OutputPath& resolved) {
  resolved.direct = false;
  resolved.target = path;
  // A name the host keeps for a device is refused before anything is opened.
  if (nameRule && nameRule(FileNameOf(path)) == kReservedName) return kReservedName;
  for (int depth = 0; depth < 40; ++depth) {
    SystemError error = 0;
    const NodeRef node = Find(resolved.target, false, error);
    if (!node || node->kind != FileKind::Link) return 0;
    resolved.target =
        IsAbsolute(node->target) ? node->target : JoinPath(FolderOf(resolved.target), node->target);
  }
  return kErrorIsLink;
}

SystemError MemoryStorage::OpenDirect(const std::string& path, bool truncate,
                                      const FileIdentity& source,
                                      std::unique_ptr<PendingFile>& file) {
  SystemError error = 0;
  const NodeRef node = Find(path, true, error);
  if (!node) return error;
  // Has to precede the truncation, which would otherwise empty the source when both paths lead to
  // one file.
  if (SameFile(node->identity, source)) return kIsTheSource;
  if (node->kind == FileKind::Folder) return kErrorIsFolder;
  if (truncate && node->kind == FileKind::Regular) node->bytes.clear();
  file = std::make_unique<MemoryPending>(*this, MemoryPending::Mode::Direct, node);
  return 0;
}

SystemError MemoryStorage::OpenStandardOutput(std::unique_ptr<PendingFile>& file,
                                              FileStatus& status) {
  status = FileStatus();
  status.kind = FileKind::Other;
  // Without a node, written bytes go to standardOutput, and Commit succeeds at once because there
  // is nothing to name.
  file = std::make_unique<MemoryPending>(*this, MemoryPending::Mode::StandardOutput, nullptr);
  return 0;
}

// The root serves as the current folder, so "x/y" gets a separator in front, and "" and "." become
// the root. Components such as ".." are not resolved here.
std::string MemoryStorage::AbsolutePath(const std::string& path) {
  if (IsAbsolute(path)) return path;
  return path.empty() || path == "." ? std::string(1, kPathSeparator)
                                     : JoinPath(std::string(1, kPathSeparator), path);
}

StorageLimits MemoryStorage::Limits(bool) {
  StorageLimits limits;
  limits.threads = false;  // one job at a time: nothing in it is guarded
  return limits;
}
