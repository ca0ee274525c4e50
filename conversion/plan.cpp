#include "plan.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "folder_chain.h"
#include "naming.h"
#include "paths.h"

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

// A folder spelled without "." and "x/.." components, for comparing folders that
// do not exist yet.
std::string LexicalForm(std::string_view path) {
  std::vector<std::string_view> parts;
  const bool rooted = !path.empty() && IsPathSeparator(path[0]);
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string form = rooted ? std::string(1, kPathSeparator) : std::string();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) form += kPathSeparator;
    form.append(parts[i]);
  }
  return form;
}

// FNV-1a: the keys are compared in full wherever two hashes meet.
std::uint64_t Hash(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3u;
  return hash;
}

bool BeforeBySource(const PlannedItem& a, const PlannedItem& b) {
  return std::tie(a.identity.device, a.identity.index) <
         std::tie(b.identity.device, b.identity.index);
}

// The items that have a source, in order of the source's identity; one source's
// items in the order of the plan.
std::vector<std::uint32_t> BySource(const Plan& plan) {
  std::vector<std::uint32_t> order;
  order.reserve(plan.toConvert);
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (plan.items[i].action != PlannedAction::Fail) order.push_back(static_cast<std::uint32_t>(i));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return BeforeBySource(plan.items[a], plan.items[b]);
  });
  return order;
}

// Walks one SOURCE into the plan: a file as it is, a folder for every file below
// it whose name ends in ".pcm". A folder that cannot be read is one failure, and
// the walk goes on; links to folders are not followed, and are told about, as are
// links named like a source that lead nowhere. Every folder below a SOURCE is
// opened relative to its parent, so that any depth the file system allows is walked.
class Walk {
 public:
  Walk(Storage& storage, Plan& plan, const WalkOptions& options)
      : storage_(storage), plan_(plan), options_(options) {}

  void Source(const std::string& source) {
    FileStatus status;
    if (source == "-") {  // standard input, read once
      status.kind = FileKind::Other;
      return Add(source, 0, status, false);
    }
    const SystemError error = storage_.Inspect(source, true, status);
    if (status.kind == FileKind::Folder) return Folder(source);
    if (status.kind == FileKind::Missing) {
      const std::size_t below = source.size() - FileNameOf(source).size();
      // A pattern left as it was (Windows) matched nothing: the system's reason
      // would call it an invalid name.
      return Failed(source, below,
                    IsPattern(FileNameOf(source))
                        ? Failure(Cause::NoMatch, source)
                        : Failure(Cause::CannotRead, source, error ? error : kErrorNotFound));
    }
    FileStatus own;
    storage_.Inspect(source, false, own);
    Add(source, source.size() - FileNameOf(source).size(), status, own.kind == FileKind::Link);
  }

 private:
  void Folder(const std::string& source) {
    // Counted whatever it holds: which folder an output goes below depends on the
    // SOURCEs given, not on what the others hold.
    ++plan_.folders;
    const std::size_t first = plan_.items.size();
    const std::size_t below = JoinPath(source, "x").size() - 1;
    FolderChain chain(storage_);
    bool opened = false;
    SystemError error = chain.Root(source, opened);
    // Folders to walk, below the SOURCE; a stack, so that the chain of open folders
    // goes down one at a time and back.
    std::vector<std::string> pending;
    if (error == 0) {
      pending.emplace_back();
    } else {
      Failed(source, below, Failure(Cause::CannotReadFolder, source, error));
    }
    while (!pending.empty()) {
      const std::string relative = std::move(pending.back());
      pending.pop_back();
      FolderRef folder;
      error = chain.Below(relative, false, folder);
      if (error == 0) {
        error = folder->List(options_.identify, [&](const FolderEntry& entry) {
          const std::string path = relative.empty() ? entry.name : JoinPath(relative, entry.name);
          if (entry.kind == FileKind::Folder) {
            pending.push_back(path);
          } else if (entry.kind == FileKind::Link && entry.target.kind == FileKind::Folder) {
            plan_.notices.push_back(Skipped(Cause::LinkedFolder, JoinPath(source, path)));
          } else if (!IsPcmName(entry.name)) {
            return;
          } else if (entry.target.kind == FileKind::Regular) {
            Add(JoinPath(source, path), below, entry.target, entry.kind == FileKind::Link);
            plan_.items.back().fromFolder = true;
          } else if (entry.kind == FileKind::Link && entry.target.kind == FileKind::Missing) {
            plan_.notices.push_back(Skipped(Cause::DanglingLink, JoinPath(source, path)));
          }
        });
      }
      if (error) {
        const std::string folderPath = relative.empty() ? source : JoinPath(source, relative);
        Failed(folderPath, below, Failure(Cause::CannotReadFolder, folderPath, error));
      }
    }
    if (plan_.items.size() == first) {
      return Failed(source, below, Failure(Cause::NoSourcesInFolder, source));
    }
    // Byte order of the paths below the folder, whatever order it listed them in.
    std::sort(plan_.items.begin() + static_cast<std::ptrdiff_t>(first), plan_.items.end(),
              [](const PlannedItem& a, const PlannedItem& b) { return a.Kept() < b.Kept(); });
  }

  void Add(std::string_view path, std::size_t below, const FileStatus& status, bool viaLink) {
    PlannedItem item;
    item.source = plan_.Keep(path);
    item.rootLength = static_cast<std::uint32_t>(std::min(below, path.size()));
    item.size = status.size;
    item.identity = status.identity;
    item.keptFrom = item.rootLength;
    item.viaLink = viaLink;
    plan_.Add(item);
    if (options_.found && plan_.items.size() % 64 == 0) options_.found(plan_.items.size());
  }

  void Failed(std::string_view path, std::size_t below, Outcome outcome) {
    Add(path, below, FileStatus(), false);
    plan_.Fail(plan_.items.back(), std::move(outcome));
  }

  Storage& storage_;
  Plan& plan_;
  const WalkOptions& options_;
};

}  // namespace

// A file found under several names is converted once: under the first name that is
// not a link, else the first; every other name is skipped, naming the one kept.
void DropDuplicates(Plan& plan) {
  const std::vector<std::uint32_t> bySource = BySource(plan);
  for (std::size_t start = 0; start < bySource.size();) {
    std::size_t end = start + 1;
    while (end < bySource.size() &&
           SameFile(plan.items[bySource[end]].identity, plan.items[bySource[start]].identity)) {
      ++end;
    }
    if (end - start > 1) {
      std::size_t kept = start;
      for (std::size_t i = start; i < end; ++i) {
        if (!plan.items[bySource[i]].viaLink) {
          kept = i;
          break;
        }
      }
      const std::string keeper(plan.items[bySource[kept]].source);
      for (std::size_t i = start; i < end; ++i) {
        if (i == kept) continue;
        PlannedItem& item = plan.items[bySource[i]];
        Outcome duplicate = Skipped(Cause::Duplicate, std::string(item.source));
        duplicate.other = keeper;
        plan.Skip(item, std::move(duplicate));
      }
    }
    start = end;
  }
}

namespace {

// The folder each output goes into, reached as the run will reach it: below -d
// through the folders it would make, beside its source through the folders of
// its walk. The outputs come in the order of their folders, so that each folder
// is reached and listed once, when its first output comes up, and a name is
// looked at only where the listing has it.
class OutputFolders {
 public:
  OutputFolders(Storage& storage, const Plan& plan) : plan_(plan), chain_(storage) {
    if (!plan.options.directory) return;
    if (storage.OpenFolder(*plan.options.directory, false, directory_) == 0) return;
    // Not there yet: the run makes it in the nearest folder above it that is.
    std::string above = *plan.options.directory;
    while (!nearest_) {
      const std::string up(FolderOf(above));
      if (up == above) break;
      above = up.empty() ? "." : up;
      storage.OpenFolder(above, false, nearest_);
      if (up.empty()) break;
    }
  }

  // Goes to the folder of `item`'s output: why the run could not make or enter it.
  SystemError Reach(const PlannedItem& item) {
    const std::string place = plan_.options.directory ? std::string(item.Subfolder())
                                                      : std::string(FolderOf(plan_.OutputOf(item)));
    if (reached_ && place == place_) return error_;
    reached_ = true;
    place_ = place;
    folder_.reset();
    missing_.clear();
    names_.clear();
    unknown_ = false;
    error_ = 0;
    FolderRef deepest = nearest_;
    if (plan_.options.directory) {
      if (directory_) {
        chain_.Root(directory_);
        const SystemError error = chain_.Reach(item.Subfolder(), deepest, missing_);
        if (error != 0 && error != kErrorNotFound) error_ = error;
        if (error == 0) folder_ = deepest;
      } else {
        missing_ = Components(item.Subfolder());
      }
    } else {
      bool opened = false;
      // A folder the walk found and cannot reach again: the run finds out.
      if (chain_.Root(item.Root(), opened) == 0) {
        chain_.Below(item.SourceSubfolder(), false, folder_);
      }
      deepest = folder_;
    }
    // The folders still to be made must take their names too.
    for (const std::string_view name : missing_) {
      if (error_ == 0 && deepest) error_ = deepest->CheckName(name);
    }
    checker_ = deepest;
    if (folder_ && error_ == 0) {
      unknown_ =
          folder_->ListNames([&](std::string_view name) { names_.insert(NameKey(name)); }) != 0;
    }
    keys_.emplace(place_, folder_ ? "id " + std::to_string(folder_->Identity().device) + ":" +
                                        std::to_string(folder_->Identity().index)
                                  : "path " + NameKey(LexicalForm(place_.empty() ? "." : place_)));
    return error_;
  }

  // Whether `name` can be had in the folder reached: no longer than its file
  // system takes, and no name the system keeps.
  SystemError CheckName(std::string_view name) const {
    return checker_ ? checker_->CheckName(name) : 0;
  }
  // What has `name` in the folder reached; nothing, in a folder still to be made.
  FileStatus Existing(std::string_view name) const {
    FileStatus status;
    if (folder_ && (unknown_ || names_.count(NameKey(name)) > 0)) folder_->Inspect(name, status);
    return status;
  }
  // The key of each folder reached: its identity where it exists (links and
  // "x/.." included), its spelling where it is still to be made.
  const std::unordered_map<std::string, std::string>& Keys() const { return keys_; }

 private:
  const Plan& plan_;
  FolderChain chain_;
  FolderRef directory_;  // -d, when it exists
  FolderRef nearest_;    // else the nearest folder above it
  bool reached_ = false;
  std::string place_;
  FolderRef folder_;   // the folder reached, when it exists
  FolderRef checker_;  // it, or the deepest folder above it, whose names rule
  std::vector<std::string_view> missing_;
  SystemError error_ = 0;
  bool unknown_ = false;  // it could not be listed: any name may be taken
  std::unordered_set<std::string> names_;
  std::unordered_map<std::string, std::string> keys_;
};

// Two spellings of one output give one key: below -d the path below it, which is
// the run's own to make; beside its source its folder's key.
class OutputKeys {
 public:
  OutputKeys(const Plan& plan, const std::unordered_map<std::string, std::string>& folders)
      : plan_(plan), folders_(folders) {}

  std::string KeyOf(const PlannedItem& item) const {
    const std::string output = plan_.OutputOf(item);
    if (plan_.options.directory) return NameKey(JoinPath(item.Subfolder(), FileNameOf(output)));
    const auto known = folders_.find(std::string(FolderOf(output)));
    const std::string folder = known != folders_.end() ? known->second : "?";
    return folder + "/" + NameKey(FileNameOf(output));
  }

 private:
  const Plan& plan_;
  const std::unordered_map<std::string, std::string>& folders_;
};

// The failure of a source whose output the source `keeper`, earlier in order,
// takes: it names both.
Outcome Clash(const Plan& plan, const PlannedItem& item, std::string_view keeper) {
  Outcome clash = Failure(Cause::Clash, plan.OutputOf(item));
  clash.other = std::string(keeper);
  return clash;
}

Outcome Clash(const Plan& plan, const PlannedItem& item, const PlannedItem& keeper) {
  return Clash(plan, item, keeper.source);
}

// Below -d, the outputs of earlier runs come first: an output onto one of them,
// onto a folder of them, or into a folder that is one, clashes with it.
void SettleTakenClashes(Plan& plan, const std::vector<TakenOutput>& taken) {
  if (taken.empty()) return;
  using Keys = std::unordered_map<std::string, const std::string*>;  // key -> a source
  const auto folderEnds = [](const std::string& key) {
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < key.size(); ++i) {
      if (IsPathSeparator(key[i])) ends.push_back(i);
    }
    return ends;
  };
  const auto keeperIn = [](const Keys& keys, const std::string& key) {
    const auto at = keys.find(key);
    return at == keys.end() ? nullptr : at->second;
  };
  Keys files;
  Keys folders;  // each folder of a taken output, with one source below it
  for (const TakenOutput& output : taken) {
    const std::string key = NameKey(output.path);
    files.emplace(key, &output.source);
    for (const std::size_t end : folderEnds(key))
      folders.emplace(key.substr(0, end), &output.source);
  }
  for (PlannedItem& item : plan.items) {
    if (item.action != PlannedAction::Convert) continue;
    const std::string key = NameKey(JoinPath(item.Subfolder(), FileNameOf(plan.OutputOf(item))));
    const std::string* keeper = keeperIn(files, key);
    if (keeper == nullptr) keeper = keeperIn(folders, key);
    for (const std::size_t end : folderEnds(key)) {
      if (keeper == nullptr) keeper = keeperIn(files, key.substr(0, end));
    }
    if (keeper != nullptr) plan.Fail(item, Clash(plan, item, *keeper));
  }
}

// Of the sources that plan one output, the first in order keeps it.
void SettleClashes(Plan& plan, const OutputKeys& keys) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashes;
  hashes.reserve(plan.toConvert);
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    if (plan.items[i].action == PlannedAction::Convert) {
      hashes.emplace_back(Hash(keys.KeyOf(plan.items[i])), static_cast<std::uint32_t>(i));
    }
  }
  std::sort(hashes.begin(), hashes.end());
  for (std::size_t i = 0; i < hashes.size();) {
    std::size_t end = i + 1;
    while (end < hashes.size() && hashes[end].first == hashes[i].first) ++end;
    for (std::size_t later = i + 1; later < end; ++later) {
      PlannedItem& item = plan.items[hashes[later].second];
      const std::string key = keys.KeyOf(item);
      for (std::size_t earlier = i; earlier < later; ++earlier) {
        const PlannedItem& keeper = plan.items[hashes[earlier].second];
        if (keys.KeyOf(keeper) != key) continue;
        if (item.action == PlannedAction::Convert) plan.Fail(item, Clash(plan, item, keeper));
        break;
      }
    }
    i = end;
  }
}

// Below -d, an output that would be a folder of other outputs, or lie in a folder
// that is another's output, clashes: the later source in order fails.
void SettleFileFolderClashes(Plan& plan) {
  std::unordered_map<std::uint64_t, std::uint32_t> files;    // output key -> item
  std::unordered_map<std::uint64_t, std::uint32_t> folders;  // folder key -> an item below it
  const auto keyOf = [&](const PlannedItem& item) {
    return NameKey(JoinPath(item.Subfolder(), FileNameOf(plan.OutputOf(item))));
  };
  const auto folderKey = [&](const PlannedItem& item, std::size_t length) {
    return NameKey(item.Subfolder().substr(0, length));
  };
  // The lengths of the item's sub-folder path that end at a folder of it.
  const auto ancestors = [](const PlannedItem& item) {
    std::vector<std::size_t> ends;
    const std::string_view sub = item.Subfolder();
    for (std::size_t i = 0; i < sub.size(); ++i) {
      if (IsPathSeparator(sub[i])) ends.push_back(i);
    }
    if (!sub.empty()) ends.push_back(sub.size());
    return ends;
  };
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    PlannedItem& item = plan.items[i];
    if (item.action != PlannedAction::Convert) continue;
    const std::string key = keyOf(item);
    const PlannedItem* keeper = nullptr;  // the earlier source it clashes with
    if (const auto found = folders.find(Hash(key)); found != folders.end()) {
      const PlannedItem& other = plan.items[found->second];
      for (const std::size_t end : ancestors(other)) {
        if (keeper == nullptr && folderKey(other, end) == key) keeper = &other;
      }
    }
    const std::vector<std::size_t> ends = ancestors(item);
    for (std::size_t end : ends) {
      const std::string folder = folderKey(item, end);
      if (const auto found = files.find(Hash(folder)); found != files.end()) {
        const PlannedItem& other = plan.items[found->second];
        if (keeper == nullptr && keyOf(other) == folder) keeper = &other;
      }
    }
    if (keeper != nullptr) {
      plan.Fail(item, Clash(plan, item, *keeper));
      continue;
    }
    files.emplace(Hash(key), static_cast<std::uint32_t>(i));
    for (std::size_t end : ends)
      folders.emplace(Hash(folderKey(item, end)), static_cast<std::uint32_t>(i));
  }
}

}  // namespace

std::string_view PlannedItem::Subfolder() const { return FolderOf(Kept()); }

SourceCheck PlannedItem::Check() const {
  SourceCheck check;
  check.followLinks = viaLink;
  check.expected = source == "-" ? nullptr : &identity;  // a stream has no identity to match
  return check;
}

std::string_view PlannedItem::SourceSubfolder() const {
  return FolderOf(source.substr(std::min<std::size_t>(rootLength, source.size())));
}

std::string_view PlannedItem::Root() const {
  std::string_view root = source.substr(0, std::min<std::size_t>(rootLength, source.size()));
  // "a/b/" is the folder "a/b"; the root "/" stays.
  while (root.size() > 1 && IsPathSeparator(root.back())) root.remove_suffix(1);
  return root;
}

std::string_view Plan::Keep(std::string_view path) {
  if (blocks_.empty() || blockUsed_ + path.size() > blockSize_) {
    blockSize_ = std::max(kBlockSize, path.size());
    blocks_.emplace_back(new char[blockSize_]);
    blockUsed_ = 0;
  }
  char* kept = blocks_.back().get() + blockUsed_;
  std::memcpy(kept, path.data(), path.size());
  blockUsed_ += path.size();
  return std::string_view(kept, path.size());
}

std::string Plan::OutputOf(const PlannedItem& item) const {
  if (options.output) return *options.output;
  const std::string name = OutputNameFor(FileNameOf(item.source));
  return JoinPath(options.directory ? JoinPath(*options.directory, item.Subfolder())
                                    : std::string(FolderOf(item.source)),
                  name);
}

std::string Plan::ReportedOutput(const PlannedItem& item) const {
  if (item.action != PlannedAction::Fail) return OutputOf(item);
  // An output's own failure (a clash, a name too long) names it; a source that
  // could not be used has none.
  const Cause cause = OutcomeOf(item).cause;
  return cause >= Cause::SameAsSource && cause <= Cause::Clash ? OutputOf(item) : std::string();
}

Outcome Plan::OutcomeOf(const PlannedItem& item) const {
  if (item.hasOutcome) return outcomes[item.outcome];
  if (item.action == PlannedAction::Skip) return Skipped(Cause::None, std::string(item.source));
  return {};
}

void Plan::Add(PlannedItem item) {
  totalBytes += item.size;
  ++toConvert;
  items.push_back(item);
}

void Plan::Unplan(const PlannedItem& item) {
  if (item.action != PlannedAction::Convert) return;
  totalBytes -= item.size;
  --toConvert;
}

void Plan::Fail(PlannedItem& item, Outcome outcome) {
  Unplan(item);
  item.action = PlannedAction::Fail;
  item.hasOutcome = true;
  item.outcome = static_cast<std::uint32_t>(outcomes.size());
  outcomes.push_back(std::move(outcome));
}

void Plan::Skip(PlannedItem& item, std::optional<Outcome> reason) {
  Unplan(item);
  item.action = PlannedAction::Skip;
  if (reason) {
    item.hasOutcome = true;
    item.outcome = static_cast<std::uint32_t>(outcomes.size());
    outcomes.push_back(std::move(*reason));
  }
}

Plan FindSources(Storage& storage, const std::vector<std::string>& sources,
                 const WalkOptions& options) {
  Plan plan;
  Walk walk(storage, plan, options);
  for (const std::string& source : sources) walk.Source(source);
  if (options.identify) DropDuplicates(plan);
  return plan;
}

namespace {

// Below -d, two or more SOURCE folders keep each its own name: their outputs go
// below a folder of that name. A folder named "." or ".." has no name to keep.
void KeepFolderNames(Plan& plan) {
  if (plan.folders < 2) return;
  for (PlannedItem& item : plan.items) {
    if (!item.fromFolder) continue;
    const std::string_view root = item.Root();
    const std::string_view name = FileNameOf(root);
    if (name.empty() || name == "." || name == "..") continue;
    item.keptFrom = static_cast<std::uint32_t>(root.size() - name.size());
  }
}

}  // namespace

void PlanOutputs(Storage& storage, Plan& plan, const PlanOptions& options) {
  plan.options = options;
  if (options.directory) KeepFolderNames(plan);
  // The sources in order of identity, to tell an output that is one of them.
  std::vector<std::uint32_t> bySource = BySource(plan);
  const auto isSource = [&](const FileIdentity& identity) {
    PlannedItem probe;
    probe.identity = identity;
    const auto at = std::lower_bound(
        bySource.begin(), bySource.end(), probe,
        [&](std::uint32_t a, const PlannedItem& b) { return BeforeBySource(plan.items[a], b); });
    return at != bySource.end() && SameFile(plan.items[*at].identity, identity);
  };
  // -o FILE follows links and writes a device directly; in the batch, anything at
  // the name takes it.
  const bool batch = !options.output.has_value();
  OutputFolders folders(storage, plan);
  for (PlannedItem& item : plan.items) {
    if (item.action != PlannedAction::Convert) continue;
    const std::string output = plan.OutputOf(item);
    FileStatus existing;
    if (batch) {
      SystemError error = folders.Reach(item);
      if (error == 0) error = folders.CheckName(FileNameOf(output));
      if (error != 0) {
        plan.Fail(item, CannotCreate(output, error));
        continue;
      }
      existing = folders.Existing(FileNameOf(output));
    } else {
      storage.Inspect(output, true, existing);
    }
    item.outputExists =
        batch ? existing.kind != FileKind::Missing : existing.kind == FileKind::Regular;
    if (existing.kind == FileKind::Regular && isSource(existing.identity)) {
      plan.Fail(item, Failure(Cause::SameAsSource, output));
    } else if (batch && existing.kind == FileKind::Folder) {
      plan.Fail(item, Failure(Cause::CannotCreate, output, kErrorIsFolder));
    }
  }
  bySource = {};
  if (options.directory) SettleTakenClashes(plan, options.taken);
  SettleClashes(plan, OutputKeys(plan, folders.Keys()));
  if (options.directory) SettleFileFolderClashes(plan);
  for (PlannedItem& item : plan.items) {
    if (item.action != PlannedAction::Convert || !item.outputExists) continue;
    if (options.existing == ExistingPolicy::Refuse) {
      plan.Fail(item, Failure(Cause::Exists, plan.OutputOf(item)));
    } else if (options.existing == ExistingPolicy::Skip) {
      plan.Skip(item);
    }
  }
}
