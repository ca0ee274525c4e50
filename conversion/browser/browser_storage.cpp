/*
 * Presents an in-memory tree of nodes as the storage of a program that runs in a browser worker.
 * Sources enter the tree by path, size and page number, and their bytes are fetched from the page
 * through web_read as they are read. Outputs travel the other way: a pending file streams its
 * blocks to the page, and a node for it joins the tree only once the page has kept it. Paths are
 * resolved from root_, while open folders hold their own node and reach names directly. Folders
 * and pending files keep a plain reference to the storage, so it must outlive them.
 */
#include "browser_storage.h"

#include <map>
#include <utility>

#include "paths.h"

// What worker.js supplies (imports.js binds them to it).
extern "C" {
// Reads up to `size` bytes of file `id` from `offset` into `into`: the count, or
// a failure (kRefused, kChanged).
int web_read(int id, double offset, unsigned char* into, int size);
// The number returned here names the output in each later call for it.
int web_output_begin();
// 0, or a failure: kRefused, kFull.
int web_output_write(int output, const unsigned char* bytes, int size);
int web_output_keep(int output, const char* path);
// Called at most once for an output, and not after a keep that succeeded; a failed keep still
// leaves the output to be dropped.
void web_output_drop(int output);
}

struct BrowserStorage::Node {
  bool folder = false;
  FileIdentity identity;
  std::uint64_t size = 0;
  int id = -1;  // the page's number of a source; none for a folder or an output
  // A folder's entries by name.
  std::map<std::string, std::shared_ptr<Node>, std::less<>> entries;

  // Nodes record no modes, so the two here are fixed.
  FileStatus Status() const {
    FileStatus status;
    status.kind = folder ? FileKind::Folder : FileKind::Regular;
    status.identity = identity;
    status.size = size;
    status.mode = folder ? 0755 : 0644;
    return status;
  }
  // Null when the name is missing. Names compare byte for byte, so case matters, and std::less<>
  // lets a view be looked up without building a string.
  std::shared_ptr<Node> Entry(std::string_view name) const {
    const auto found = entries.find(name);
    return found == entries.end() ? nullptr : found->second;
  }
};

namespace {

using NodeRef = std::shared_ptr<BrowserStorage::Node>;

// How worker.js tells a failure: the browser refused, its storage is full, or the
// file is no longer the one picked (changed, cut short or removed since).
constexpr int kRefused = -1;
constexpr int kFull = -2;
constexpr int kChanged = -3;

// Any code not listed, a positive one included, becomes a general I/O error, so an unforeseen
// answer is not taken for success.
SystemError ReasonOf(int told) {
  switch (told) {
    case 0:
      return 0;
    case kFull:
      return kErrorNoSpace;
    case kChanged:
      return kChangedSource;
    case kRefused:
    default:
      return kErrorIo;
  }
}

// A file of the page's, read where the core asks.
class BrowserSource final : public SourceFile {
 public:
  // Copies the number and the status, so a later change to the tree does not reach a source
  // already open.
  explicit BrowserSource(const BrowserStorage::Node& node) : id_(node.id) {
    status_ = node.Status();
  }

  ReadResult Read(unsigned char* buffer, std::size_t size) override {
    ReadResult result;
    // The recorded size marks the end: count 0 without a failure, and no call to the page. An
    // empty file is thus never asked for.
    if (position_ >= status_.size) return result;
    // A double holds offsets exactly up to 2^53. The request is not trimmed to what remains: with
    // 10 bytes and blocks of 4, the read at 8 still asks for 4 and moves on by what it gets.
    const int got = web_read(id_, static_cast<double>(position_), buffer, static_cast<int>(size));
    if (got < 0) {
      error_ = ReasonOf(got);
      result.failed = true;
      return result;
    }
    result.count = static_cast<std::size_t>(got);
    position_ += result.count;
    return result;
  }

  bool Size(std::uint64_t& size) override {
    size = status_.size;
    return true;
  }

 private:
  int id_;
};

}  // namespace

// An output on its way to the page: kept under its path at the commit, dropped
// when it is abandoned.
class BrowserPending final : public PendingFile, public OutputStream {
 public:
  BrowserPending(BrowserStorage& storage, NodeRef folder, std::string path)
      : storage_(storage),
        folder_(std::move(folder)),
        path_(std::move(path)),
        output_(web_output_begin()) {}
  ~BrowserPending() override { Abandon(); }

  OutputStream& Stream() override { return *this; }
  bool Write(const unsigned char* bytes, std::size_t size) override {
    error_ = ReasonOf(web_output_write(output_, bytes, static_cast<int>(size)));
    // Only blocks the page accepted count; the sum becomes the node's size at the commit.
    written_ += error_ == 0 ? size : 0;
    return error_ == 0;
  }
  SystemError Error() const override { return error_; }
  // The page keeps no modes, owners or times of its own.
  SystemError SetAttributes(const FinalAttributes&, bool& accessListKept) override {
    accessListKept = true;
    return 0;
  }
  SystemError Flush() override { return 0; }

  // The page keeps the output first and the tree learns of it after. On any failure the tree is
  // unchanged and done_ stays false, so Abandon still drops the output.
  SystemError Commit(std::string_view name, bool replace, bool& named) override {
    named = false;
    if (const NodeRef taken = folder_->Entry(name)) {
      if (!replace) return kErrorExists;
      // A folder is not replaced by a file, even when replacing is allowed.
      if (taken->folder) return kErrorIsFolder;
    }
    // Below the output folder, as the page names it.
    std::string page = JoinPath(path_, name);
    // With outputs_ "/out", "/out/a/b.wav" becomes "a/b.wav": four characters match, the fifth is
    // a separator, and five are erased. "/output/b.wav" stays whole, because the character after
    // the match is no separator.
    const std::string& outputs = storage_.outputs_;
    if (page.size() > outputs.size() && page.compare(0, outputs.size(), outputs) == 0 &&
        IsPathSeparator(page[outputs.size()])) {
      page.erase(0, outputs.size() + 1);
    }
    if (const SystemError error = ReasonOf(web_output_keep(output_, page.c_str()))) return error;
    done_ = true;
    // A fresh node rather than the old one altered: its new identity no longer matches one
    // recorded for the replaced file, and its id of -1 keeps it from being opened as a source.
    const NodeRef node = storage_.NewNode(false);
    node->size = written_;
    folder_->entries[std::string(name)] = node;
    named = true;
    return 0;
  }

  void Abandon() override {
    // The exchange makes this safe to repeat: only the first call drops, and none does after a
    // commit, so the destructor can call it unconditionally.
    if (!std::exchange(done_, true)) web_output_drop(output_);
  }

 private:
  BrowserStorage& storage_;
  NodeRef folder_;
  std::string path_;  // the folder's
  int output_;
  std::uint64_t written_ = 0;
  SystemError error_ = 0;
  bool done_ = false;
};

class BrowserFolder final : public Folder {
 public:
  // The base is initialized before node_, so the identity is read before the node is moved from.
  BrowserFolder(BrowserStorage& storage, NodeRef node, std::string path)
      : Folder(std::move(path), node->identity), storage_(storage), node_(std::move(node)) {}

  SystemError Inspect(std::string_view name, FileStatus& status) const override {
    const NodeRef entry = node_->Entry(name);
    // A missing name is no error: the caller sees a default status and 0.
    status = entry ? entry->Status() : FileStatus();
    return 0;
  }

  SystemError OpenFolder(std::string_view name, bool make, FolderRef& child) const override {
    NodeRef entry = node_->Entry(name);
    // The const method can still add an entry, since only the pointer is const, not the node.
    // Every folder open on this node sees it.
    if (!entry && make) entry = node_->entries[std::string(name)] = storage_.NewNode(true);
    if (!entry) return kErrorNotFound;
    if (!entry->folder) return kErrorNotFolder;
    child = std::make_shared<const BrowserFolder>(storage_, entry, JoinPath(Path(), name));
    return 0;
  }

  SystemError List(bool, const std::function<void(const FolderEntry&)>& visit) const override {
    // One entry is reused for all visits, so a visitor must copy what it keeps. The tree has no
    // links, hence target and kind agree.
    FolderEntry entry;
    for (const auto& [name, node] : node_->entries) {
      entry.name = name;
      entry.target = node->Status();
      entry.kind = entry.target.kind;
      visit(entry);
    }
    return 0;
  }

  SystemError ListNames(const std::function<void(std::string_view)>& visit) const override {
    for (const auto& entry : node_->entries) visit(entry.first);
    return 0;
  }

  SystemError OpenSource(std::string_view name, const SourceCheck& check,
                         std::unique_ptr<SourceFile>& file) const override {
    // Resolved again from the root by path, not through node_, so it finds what the path names
    // now.
    return storage_.OpenSource(JoinPath(Path(), name), check, file);
  }

  SystemError CreateTemporary(const TemporaryRules&,
                              std::unique_ptr<PendingFile>& file) const override {
    file = std::make_unique<BrowserPending>(storage_, node_, Path());
    return 0;
  }

  SystemError OpenInPlace(std::string_view, const FileIdentity&,
                          std::unique_ptr<PendingFile>&) const override {
    return kErrorNotSupported;
  }
  // A folder under the name is refused later, in Commit.
  SystemError MayReplace(std::string_view) const override { return 0; }
  SystemError CheckWritable() const override { return 0; }

  // Every output goes into a zip or a folder of any system: no name that one of
  // them would read as a path, a device or something else.
  SystemError CheckName(std::string_view name) const override {
    // 255 bytes pass and 256 do not. Device names are tested before portability so that they get
    // their own reason.
    if (name.size() > 255) return kErrorNameTooLong;
    if (IsWindowsDeviceName(name)) return kReservedName;
    return IsPortableName(name) ? 0 : kUnportableName;
  }

  // An output has no name until the page keeps it: nothing is ever left behind
  // (MayHoldLeftovers).
  SystemError Sync() const override { return 0; }
  SystemError FlushFileSystem() const override { return 0; }

 private:
  BrowserStorage& storage_;
  NodeRef node_;
};

// NewNode uses nextIndex_, which must therefore be initialized before root_.
BrowserStorage::BrowserStorage(std::string outputs)
    : outputs_(std::move(outputs)), root_(NewNode(true)) {}

BrowserStorage::~BrowserStorage() = default;

NodeRef BrowserStorage::NewNode(bool folder) {
  NodeRef node = std::make_shared<Node>();
  node->folder = folder;
  // The device part is constant and the index counts up, so nodes of one storage differ in
  // identity.
  node->identity = {1, nextIndex_++};
  return node;
}

void BrowserStorage::AddFile(const std::string& path, std::uint64_t size, int id) {
  NodeRef folder = root_;
  const std::vector<std::string_view> parts = Components(path);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    NodeRef& entry = folder->entries[std::string(parts[i])];
    const bool last = i + 1 == parts.size();
    // A node of the wrong kind gives way: adding "a/b" turns a file "a" into a folder, and a
    // folder "b" into a file, losing its entries. A file already at "b" keeps its identity and
    // takes the new size and id.
    if (!entry || entry->folder == last) entry = NewNode(!last);
    folder = entry;
  }
  // A path without components names the root, which must stay a folder.
  if (folder == root_) return;
  folder->size = size;
  folder->id = id;
}

// Null comes with a nonzero error, and a node with 0. The node may be a file, so callers that need
// a folder check for it.
NodeRef BrowserStorage::Find(const std::string& path, bool make, SystemError& error) {
  error = 0;
  // The nodes passed so far, so that ".." can step back: "a/../b" reaches a, drops it, then looks
  // for b in the root. Above the root, ".." stays there.
  std::vector<NodeRef> reached = {root_};
  for (const std::string_view part : Components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (reached.size() > 1) reached.pop_back();
      continue;
    }
    if (!reached.back()->folder) {
      error = kErrorNotFolder;
      return nullptr;
    }
    NodeRef next = reached.back()->Entry(part);
    if (!next && make) next = reached.back()->entries[std::string(part)] = NewNode(true);
    if (!next) {
      error = kErrorNotFound;
      return nullptr;
    }
    reached.push_back(std::move(next));
  }
  return reached.back();
}

SystemError BrowserStorage::Inspect(const std::string& path, bool, FileStatus& status) {
  SystemError error = 0;
  const NodeRef node = Find(path, false, error);
  status = node ? node->Status() : FileStatus();
  // A missing path is reported as a default status, not an error; a file in the middle of the path
  // still is one.
  return error == kErrorNotFound ? 0 : error;
}

SystemError BrowserStorage::OpenFolder(const std::string& path, bool make, FolderRef& folder) {
  SystemError error = 0;
  const NodeRef node = Find(path, make, error);
  if (!node) return error;
  if (!node->folder) return kErrorNotFolder;
  // The folder keeps the path as given, which Commit later compares with outputs_ as text.
  folder = std::make_shared<const BrowserFolder>(*this, node, path);
  return 0;
}

SystemError BrowserStorage::OpenSource(const std::string& path, const SourceCheck& check,
                                       std::unique_ptr<SourceFile>& file) {
  SystemError error = 0;
  const NodeRef node = Find(path, false, error);
  if (!node) return error;
  // When an identity is expected, a folder found in its place also counts as a changed source;
  // kErrorIsFolder is for callers that expect none.
  if (check.expected != nullptr && (node->folder || !SameFile(node->identity, *check.expected))) {
    return kChangedSource;
  }
  if (node->folder) return kErrorIsFolder;
  if (node->id < 0) return kErrorNotSupported;  // an output: its bytes are the page's
  file = std::make_unique<BrowserSource>(*node);
  return 0;
}

SystemError BrowserStorage::ResolveOutputPath(const std::string& path, OutputPath& resolved) {
  resolved.direct = false;
  resolved.target = path;
  return IsWindowsDeviceName(FileNameOf(path)) ? kReservedName : 0;
}

SystemError BrowserStorage::OpenDirect(const std::string&, bool, const FileIdentity&,
                                       std::unique_ptr<PendingFile>&) {
  return kErrorNotSupported;
}

SystemError BrowserStorage::OpenStandardOutput(std::unique_ptr<PendingFile>&, FileStatus&) {
  return kErrorNotSupported;
}

std::string BrowserStorage::AbsolutePath(const std::string& path) {
  if (!path.empty() && IsPathSeparator(path[0])) return path;
  return path.empty() || path == "." ? std::string(1, '/') : JoinPath("/", path);
}

StorageLimits BrowserStorage::Limits(bool) {
  StorageLimits limits;
  // JobsFor then returns 1 whatever was requested, and a batch of one job runs on the calling
  // thread without starting another.
  limits.threads = false;  // the worker runs one job at a time
  return limits;
}
