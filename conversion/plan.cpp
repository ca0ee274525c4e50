#include "plan.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "file_system.h"

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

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
                            ? "id " + std::to_string(info.identity.device) + ":" +
                                  std::to_string(info.identity.index)
                            : "path " + NameKey(LexicalForm(folder.empty() ? "." : folder));
      known = folders_.emplace(folder, std::move(key)).first;
    }
    return known->second + "/" + NameKey(FileNameOf(output));
  }

 private:
  std::unordered_map<std::string, std::string> folders_;
};

// FNV-1a: the keys are compared in full wherever two hashes meet.
std::uint64_t Hash(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3u;
  return hash;
}

}  // namespace

std::string_view PlannedItem::Subfolder() const { return FolderOf(Below()); }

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

const Outcome& Plan::OutcomeOf(const PlannedItem& item) const {
  static const Outcome converting;
  static const Outcome skipped = [] {
    Outcome outcome;
    outcome.kind = OutcomeKind::Skipped;
    return outcome;
  }();
  switch (item.action) {
    case PlannedAction::Fail:
      return outcomes[item.outcome];
    case PlannedAction::Skip:
      return skipped;
    case PlannedAction::Convert:
      break;
  }
  return converting;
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
  item.outcome = static_cast<std::uint32_t>(outcomes.size());
  outcomes.push_back(std::move(outcome));
}

void Plan::Skip(PlannedItem& item) {
  Unplan(item);
  item.action = PlannedAction::Skip;
}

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

namespace {

bool SameSource(const PlannedItem& a, const PlannedItem& b) {
  return a.device == b.device && a.index == b.index;
}

bool BeforeBySource(const PlannedItem& a, const PlannedItem& b) {
  return std::tie(a.device, a.index) < std::tie(b.device, b.index);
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

}  // namespace

Plan FindSources(const std::vector<std::string>& sources) {
  Plan plan;
  const auto add = [&](std::string_view path, std::size_t below, const PathInfo& info) {
    PlannedItem item;
    item.source = plan.Keep(path);
    item.below = static_cast<std::uint32_t>(std::min(below, path.size()));
    item.size = info.size;
    item.device = info.identity.device;
    item.index = info.identity.index;
    plan.Add(item);
  };
  const auto fail = [&](std::string_view path, std::size_t below, Outcome outcome) {
    add(path, below, PathInfo());
    plan.Fail(plan.items.back(), std::move(outcome));
  };

  for (const std::string& source : sources) {
    const PathInfo info = InspectPath(source);
    if (info.kind != PathKind::Folder) {
      if (info.kind != PathKind::Missing) {
        add(source, source.size() - FileNameOf(source).size(), info);
        continue;
      }
      File probe;  // for the system's own reason
      FileIdentity identity;
      std::uint64_t length = 0;
      const SystemError error = OpenForReading(source, probe, identity, length);
      fail(source, 0,
           FailedOutcome(&MessageCatalogue::cannotRead, source, error ? error : info.error));
      continue;
    }
    // Every regular file below the folder whose name ends in ".pcm"; an unreadable
    // folder below it is one failure, and the walk goes on.
    const std::size_t first = plan.items.size();
    const std::size_t below = JoinPath(source, "x").size() - 1;
    std::vector<std::string> pending = {std::string()};  // folders to walk, relative
    while (!pending.empty()) {
      const std::string relative = std::move(pending.back());
      pending.pop_back();
      const std::string folder = relative.empty() ? source : JoinPath(source, relative);
      const SystemError error = ForEachEntry(folder, [&](const FolderEntry& entry) {
        const std::string path = relative.empty() ? entry.name : JoinPath(relative, entry.name);
        if (entry.kind == PathKind::Folder) {
          pending.push_back(path);
        } else if (entry.kind == PathKind::Regular && IsPcmName(entry.name)) {
          const std::string full = JoinPath(source, path);
          PathInfo found;
          if (entry.inspected) {
            found.kind = PathKind::Regular;
            found.identity = entry.identity;
            found.size = entry.size;
          } else {
            found = InspectPath(full);
          }
          add(full, below, found);
        }
      });
      if (error)
        fail(folder, below, FailedOutcome(&MessageCatalogue::cannotReadFolder, folder, error));
    }
    if (plan.items.size() == first) {
      fail(source, below, FailedOutcome(&MessageCatalogue::noPcmFiles, source));
      continue;
    }
    // Byte order of the paths below the folder, whatever order it listed them in.
    std::sort(plan.items.begin() + static_cast<std::ptrdiff_t>(first), plan.items.end(),
              [](const PlannedItem& a, const PlannedItem& b) { return a.Below() < b.Below(); });
  }

  // A file named twice, under any names, is converted once: where it came first.
  std::vector<std::uint32_t> bySource = BySource(plan);
  std::vector<bool> twice(plan.items.size());
  bool anyTwice = false;
  for (std::size_t i = 1; i < bySource.size(); ++i) {
    if (SameSource(plan.items[bySource[i - 1]], plan.items[bySource[i]])) {
      twice[bySource[i]] = anyTwice = true;
    }
  }
  bySource = {};
  if (anyTwice) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
      if (twice[i]) {
        plan.Unplan(plan.items[i]);
      } else {
        plan.items[kept++] = plan.items[i];
      }
    }
    plan.items.resize(kept);
  }
  return plan;
}

Plan PlanOutputs(Plan plan, const PlanOptions& options) {
  plan.options = options;
  // The sources in order of identity, to tell an output that is one of them.
  std::vector<std::uint32_t> bySource = BySource(plan);
  const auto isSource = [&](const FileIdentity& identity) {
    PlannedItem probe;
    probe.device = identity.device;
    probe.index = identity.index;
    const auto at = std::lower_bound(
        bySource.begin(), bySource.end(), probe,
        [&](std::uint32_t a, const PlannedItem& b) { return BeforeBySource(plan.items[a], b); });
    return at != bySource.end() && SameSource(plan.items[*at], probe);
  };

  // The key of every output, hashed, and in the order of the items.
  OutputKeys keys;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashes;
  hashes.reserve(plan.toConvert);
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    PlannedItem& item = plan.items[i];
    if (item.action == PlannedAction::Fail) continue;
    const std::string output = plan.OutputOf(item);
    const PathInfo existing = InspectPath(output);
    item.outputExists = existing.kind == PathKind::Regular;
    hashes.emplace_back(Hash(keys.KeyOf(output)), static_cast<std::uint32_t>(i));
    if (existing.kind != PathKind::Missing && isSource(existing.identity)) {
      plan.Fail(item, FailedOutcome(&MessageCatalogue::sameAsSource, output));
    }
  }
  // Of the sources that plan one output, the first in order keeps it.
  std::sort(hashes.begin(), hashes.end());
  for (std::size_t i = 0; i < hashes.size();) {
    std::size_t end = i + 1;
    while (end < hashes.size() && hashes[end].first == hashes[i].first) ++end;
    for (std::size_t later = i + 1; later < end; ++later) {
      PlannedItem& item = plan.items[hashes[later].second];
      const std::string output = plan.OutputOf(item);
      const std::string key = keys.KeyOf(output);
      for (std::size_t earlier = i; earlier < later; ++earlier) {
        if (keys.KeyOf(plan.OutputOf(plan.items[hashes[earlier].second])) != key) continue;
        if (item.action != PlannedAction::Fail) {
          plan.Fail(item, FailedOutcome(&MessageCatalogue::outputClash, output));
        }
        break;
      }
    }
    i = end;
  }
  hashes = {};
  bySource = {};
  for (PlannedItem& item : plan.items) {
    if (item.action != PlannedAction::Convert || !item.outputExists) continue;
    if (options.existing == ExistingOutput::Refuse) {
      plan.Fail(item, FailedOutcome(&MessageCatalogue::fileExists, plan.OutputOf(item)));
    } else if (options.existing == ExistingOutput::Skip) {
      plan.Skip(item);
    }
  }
  return plan;
}

Plan MakePlan(const std::vector<std::string>& sources, const PlanOptions& options) {
  return PlanOutputs(FindSources(sources), options);
}
