// libFuzzer target for the planner: the input is a tree of files and folders
// with arbitrary byte-string names, and a list of SOURCEs among them. Every plan
// must keep these, checked here against an independent reading of the rules:
//   no two outputs name one file; no output is a source; every output's name
//   and folder follow the naming rule; and the batch with -j 1 and with -j 8
//   writes the same files with the same bytes and the same outcomes.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "frontend.h"
#include "fuzz_support.h"
#include "paths.h"
#include "plan.h"
#include "run.h"
#include "storage.h"

namespace {

const fs::path& Scratch() {
  static const fs::path folder = ScratchFolder("rsd_conv_plan_fuzz");
  return folder;
}

// The rule, written again: the extension from the last dot that is not the
// first character is replaced by ".wav"; without one, ".wav" is added.
std::string ExpectedName(const std::string& source) {
  const std::size_t dot = source.rfind('.');
  return (dot == std::string::npos || dot == 0 ? source : source.substr(0, dot)) + ".wav";
}

// A name the file system takes: no NUL or separator, not "." or "..", not too long.
std::string Component(const std::string& bytes) {
  std::string name;
  for (char c : bytes) {
    if (c != '\0' && c != '/') name += c;
  }
  if (name.size() > 40) name.resize(40);
  return name == "." || name == ".." ? name + "_" : name;
}

std::string Canonical(const fs::path& output) {
  std::error_code error;
  const fs::path folder = fs::canonical(output.parent_path(), error);
  const fs::path base = error ? output.parent_path().lexically_normal() : folder;
  return (base / output.filename()).string();
}

bool SameIdentity(const std::string& a, const std::string& b) {
  FileStatus first;
  FileStatus second;
  NativeStorage().Inspect(a, true, first);
  NativeStorage().Inspect(b, true, second);
  return first.kind != FileKind::Missing && second.kind != FileKind::Missing &&
         SameFile(first.identity, second.identity);
}

// Each source's outcome, with the run's output folder taken off the front of the
// path it names, so that the runs into two folders compare equal.
struct Collector final : FrontEnd {
  explicit Collector(std::string folder) : folder(std::move(folder)) {}
  std::string folder;
  std::map<std::string, std::string> outcomes;  // Finished comes one call at a time
  void Finished(const ItemReport& item) override {
    const Outcome& outcome = *item.outcome;
    std::string path = outcome.cause == Cause::None ? std::string() : outcome.path;
    if (path.rfind(folder + "/", 0) == 0) path = "DIR" + path.substr(folder.size());
    // By its place in the plan too: one path given twice is two items.
    outcomes[std::to_string(item.index) + " " + std::string(item.source)] =
        std::to_string(static_cast<int>(outcome.kind)) + " " +
        std::to_string(static_cast<int>(outcome.cause)) + " " + path + " " +
        std::to_string(outcome.error);
  }
};

std::map<std::string, Bytes> FilesBelow(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  std::error_code error;
  if (!fs::exists(folder, error)) return files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), folder).string()] = ReadBytes(entry.path());
  }
  return files;
}

std::map<std::string, std::string> RunInto(const std::vector<std::string>& sources,
                                           const fs::path& directory, unsigned jobs) {
  BatchRequest request;
  request.sources = sources;
  request.directory = Utf8(directory);
  request.jobs = jobs;
  Collector collector(Utf8(directory));
  RunBatch(request, collector);
  return collector.outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool intoFolder = data[0] & 1;
  const fs::path tree = Scratch() / "tree";
  std::error_code ignored;
  fs::remove_all(Scratch(), ignored);
  fs::create_directories(tree);

  // Entries: a kind byte, then a path of '/'-separated components, up to '\n'.
  std::vector<std::string> sources;
  std::size_t at = 1;
  for (int entries = 0; at < size && entries < 24; ++entries) {
    const std::uint8_t kind = data[at++];
    std::size_t end = at;
    while (end < size && data[end] != '\n') ++end;
    const std::string path(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
    fs::path relative;
    std::size_t from = 0;
    for (int depth = 0; depth < 4 && from <= path.size(); ++depth) {
      std::size_t slash = path.find('/', from);
      if (slash == std::string::npos) slash = path.size();
      const std::string name = Component(path.substr(from, slash - from));
      if (!name.empty()) relative /= name;
      from = slash + 1;
    }
    if (relative.empty()) continue;
    const fs::path full = tree / relative;
    fs::create_directories(full.parent_path(), ignored);
    if (kind & 1) {
      fs::create_directories(full, ignored);
    } else if (!fs::exists(full, ignored)) {
      // Where an earlier entry made a folder of a parent, the file is simply not made.
      const std::string seed = relative.string();
      const Bytes bytes = XpcmFile(static_cast<std::uint32_t>(36 + seed.size()), 8000, 32000,
                                   Bytes(seed.begin(), seed.end()));
      std::ofstream(full, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    if (kind & 2) sources.push_back(Utf8(full));
    if (kind & 4) sources.push_back(Utf8(tree / "." / relative));  // the same file again
  }
  if (sources.empty()) sources.push_back(Utf8(tree));

  PlanOptions options;
  if (intoFolder) options.directory = Utf8(Scratch() / "out");
  Plan plan = FindSources(NativeStorage(), sources);
  PlanOutputs(NativeStorage(), plan, options);
  std::set<std::string> outputs;
  for (const PlannedItem& item : plan.items) {
    if (item.action != PlannedAction::Convert) continue;
    const std::string output = plan.OutputOf(item);
    Check(outputs.insert(Canonical(PathOf(output))).second, "no two outputs name one file");
    for (const PlannedItem& other : plan.items) {
      Check(other.action == PlannedAction::Fail || !SameIdentity(output, std::string(other.source)),
            "no output is a source");
    }
    Check(std::string(FileNameOf(output)) == ExpectedName(std::string(FileNameOf(item.source))),
          "the output's name follows the rule");
    const std::string folder = intoFolder ? JoinPath(*options.directory, item.Subfolder())
                                          : std::string(FolderOf(item.source));
    Check(std::string(FolderOf(output)) == std::string(FolderOf(JoinPath(folder, "x"))),
          "the output goes beside its source, or below the folder with its sub-folder");
  }

  if (intoFolder) {
    const auto one = RunInto(sources, Scratch() / "one", 1);
    const auto eight = RunInto(sources, Scratch() / "eight", 8);
    Check(one == eight, "-j 1 and -j 8 give the same outcomes");
    Check(FilesBelow(Scratch() / "one") == FilesBelow(Scratch() / "eight"),
          "-j 1 and -j 8 write the same files");
  }
  return 0;
}
