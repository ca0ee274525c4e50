#include "plan.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "file_system.h"

namespace {

struct Found {
  std::string path;
  std::string subfolder;  // below the SOURCE folder it was found in; empty for a SOURCE file
  PathInfo info;
  Outcome failure;  // a source that cannot be used, settled at once
};

Outcome Failed(Message MessageCatalogue::*message, const std::string& path, SystemError error = 0) {
  Outcome outcome;
  outcome.kind = OutcomeKind::Failed;
  outcome.message = message;
  outcome.path = path;
  outcome.error = error;
  return outcome;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Every regular file below `folder` whose name ends in ".pcm", as paths relative to it,
// in the byte order of those paths; an unreadable folder below it is one failure.
void Walk(const std::string& top, const std::string& relative, std::vector<Found>& found) {
  const std::string folder = relative.empty() ? top : JoinPath(top, relative);
  std::vector<FolderEntry> entries;
  if (const SystemError error = ListFolder(folder, entries)) {
    Found failure;
    failure.path = folder;
    failure.subfolder = relative;
    failure.failure = Failed(&MessageCatalogue::cannotReadFolder, folder, error);
    found.push_back(std::move(failure));
    return;
  }
  for (const FolderEntry& entry : entries) {
    const std::string path = relative.empty() ? entry.name : JoinPath(relative, entry.name);
    if (entry.kind == PathKind::Folder) {
      Walk(top, path, found);
    } else if (entry.kind == PathKind::Regular && IsPcmName(entry.name)) {
      Found file;
      file.path = JoinPath(top, path);
      file.subfolder = relative;
      if (entry.inspected) {
        file.info.kind = PathKind::Regular;
        file.info.identity = entry.identity;
        file.info.size = entry.size;
      }
      found.push_back(std::move(file));
    }
  }
}

// The sources, in order: SOURCE files as given, SOURCE folders walked.
std::vector<Found> FindAll(const std::vector<std::string>& sources) {
  std::vector<Found> all;
  for (const std::string& source : sources) {
    const PathInfo info = InspectPath(source);
    if (info.kind != PathKind::Folder) {
      Found file;
      file.path = source;
      file.info = info;
      if (info.kind == PathKind::Missing) {
        File probe;  // for the system's own reason
        FileIdentity identity;
        std::uint64_t length = 0;
        const SystemError error = OpenForReading(source, probe, identity, length);
        file.failure = Failed(&MessageCatalogue::cannotRead, source, error ? error : info.error);
      }
      all.push_back(std::move(file));
      continue;
    }
    std::vector<Found> walked;
    Walk(source, "", walked);
    // Byte order of the relative paths, whatever order the folders listed them in.
    std::sort(walked.begin(), walked.end(), [&](const Found& a, const Found& b) {
      return a.path.compare(source.size(), std::string::npos, b.path, source.size(),
                            std::string::npos) < 0;
    });
    if (walked.empty()) {
      Found empty;
      empty.path = source;
      empty.failure = Failed(&MessageCatalogue::noPcmFiles, source);
      walked.push_back(std::move(empty));
    }
    for (Found& file : walked) {
      if (file.failure.kind != OutcomeKind::Failed && file.info.kind == PathKind::Missing) {
        file.info = InspectPath(file.path);
      }
      all.push_back(std::move(file));
    }
  }
  return all;
}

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

std::string IdentityKey(const FileIdentity& identity) {
  return std::to_string(identity.device) + ":" + std::to_string(identity.index);
}

// Two spellings of one output give one key: its folder by identity where it
// exists (links and "x/.." included), by its spelling where it is still to be made.
class OutputKeys {
 public:
  std::string KeyOf(const std::string& output) {
    const std::string folder(FolderOf(output));
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
      const PathInfo info = InspectPath(folder.empty() ? "." : folder);
      std::string key = info.kind == PathKind::Folder
                            ? "id " + IdentityKey(info.identity)
                            : "path " + NameKey(LexicalForm(folder.empty() ? "." : folder));
      known = folders_.emplace(folder, std::move(key)).first;
    }
    return known->second + "/" + NameKey(FileNameOf(output));
  }

 private:
  std::unordered_map<std::string, std::string> folders_;
};

}  // namespace

std::string OutputNameFor(std::string_view sourceName) {
  const std::size_t dot = sourceName.rfind('.');
  const std::string_view stem =
      dot == std::string_view::npos || dot == 0 ? sourceName : sourceName.substr(0, dot);
  return std::string(stem) + ".wav";
}

bool IsPcmName(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view end = name.substr(name.size() - 4);
  return end[0] == '.' && Lower(end[1]) == 'p' && Lower(end[2]) == 'c' && Lower(end[3]) == 'm';
}

std::vector<PlannedItem> FindSources(const std::vector<std::string>& sources) {
  std::vector<PlannedItem> items;
  // A file named twice, under any names, is converted once.
  std::set<std::pair<std::uint64_t, std::uint64_t>> identities;
  for (Found& file : FindAll(sources)) {
    PlannedItem item;
    item.source = std::move(file.path);
    item.subfolder = std::move(file.subfolder);
    item.size = file.info.size;
    item.identity = file.info.identity;
    if (file.failure.kind == OutcomeKind::Failed) {
      item.action = PlannedAction::Fail;
      item.outcome = std::move(file.failure);
    } else if (!identities.emplace(item.identity.device, item.identity.index).second) {
      continue;
    }
    items.push_back(std::move(item));
  }
  return items;
}

Plan MakePlan(const std::vector<std::string>& sources, const PlanOptions& options) {
  return PlanOutputs(FindSources(sources), options);
}

Plan PlanOutputs(std::vector<PlannedItem> sources, const PlanOptions& options) {
  Plan plan;
  plan.items = std::move(sources);
  std::set<std::pair<std::uint64_t, std::uint64_t>> sourceFiles;
  for (const PlannedItem& item : plan.items) {
    if (item.action != PlannedAction::Fail) {
      sourceFiles.emplace(item.identity.device, item.identity.index);
    }
  }
  OutputKeys keys;
  std::unordered_set<std::string> planned;
  for (PlannedItem& item : plan.items) {
    if (item.action == PlannedAction::Fail) continue;
    if (options.output) {
      item.output = *options.output;
    } else {
      const std::string name = OutputNameFor(FileNameOf(item.source));
      const std::string folder = options.directory ? JoinPath(*options.directory, item.subfolder)
                                                   : std::string(FolderOf(item.source));
      item.output = JoinPath(folder, name);
    }
    const PathInfo existing = InspectPath(item.output);
    item.outputExists = existing.kind == PathKind::Regular;
    const bool taken = !planned.insert(keys.KeyOf(item.output)).second;
    if (existing.kind != PathKind::Missing &&
        sourceFiles.count({existing.identity.device, existing.identity.index}) > 0) {
      item.action = PlannedAction::Fail;
      item.outcome = Failed(&MessageCatalogue::sameAsSource, item.output);
    } else if (taken) {
      item.action = PlannedAction::Fail;
      item.outcome = Failed(&MessageCatalogue::outputClash, item.output);
    } else if (item.outputExists && options.existing == ExistingOutput::Refuse) {
      item.action = PlannedAction::Fail;
      item.outcome = Failed(&MessageCatalogue::fileExists, item.output);
    } else if (item.outputExists && options.existing == ExistingOutput::Skip) {
      item.action = PlannedAction::Skip;
      item.outcome.kind = OutcomeKind::Skipped;
    } else {
      plan.totalBytes += item.size;
      ++plan.toConvert;
    }
  }
  return plan;
}
