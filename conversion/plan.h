// The batch's plan: every source found, and for each the output it will get,
// decided before any output is written. Folders are walked for "*.PCM" in any
// letter case; a file found under several names is converted under one of them;
// two sources that would give one output, an output that is a source, and an
// existing output are each settled here, in the order of the sources.
//
//   Plan plan = FindSources(storage, {"music", "extra.PCM"});
//   PlanOutputs(storage, plan, options);
//   for (const PlannedItem& item : plan.items) use(plan.OutputOf(item), plan.OutcomeOf(item));
//
// A plan holds tens of thousands of items in little memory: the paths lie one
// after another in blocks of the plan's own, an item is a small record, and an
// output's path is spelled only when it is needed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.h"
#include "request.h"
#include "storage.h"

struct PlanOptions {
  // -d: the outputs go below this folder; from two or more SOURCE folders, each
  // folder's below a folder of its own name, as Explorer and cp -r copy them.
  std::optional<std::string> directory;
  std::optional<std::string> output;  // -o: the one output, used exactly as given
  ExistingPolicy existing = ExistingPolicy::Refuse;
  // Below -d: what earlier runs into the same folder made there and still hold, each
  // its path below -d and its source, as shown. An output planned onto one of them,
  // or onto a folder of them, or into a folder that is one, clashes with it.
  std::vector<TakenOutput> taken;
};

enum class PlannedAction : std::uint8_t { Convert, Skip, Fail };

struct PlannedItem {
  std::string_view source;       // as given, or joined below the SOURCE folder it was found in
  std::uint64_t size = 0;        // the source's length, for the progress
  FileIdentity identity;         // the source's, as planned
  std::uint32_t rootLength = 0;  // where the path below its SOURCE folder begins in `source`
  std::uint32_t keptFrom = 0;    // where the path its output keeps below -d begins: at
                                 // `rootLength`, or at the SOURCE folder's own name when
                                 // several SOURCE folders go there
  std::uint32_t outcome = 0;     // for Fail and a Skip with a reason: its outcome in Plan::outcomes
  PlannedAction action = PlannedAction::Convert;
  bool hasOutcome = false;
  bool outputExists = false;  // something has the output's name already
  bool viaLink = false;       // the source's own name is a symbolic link
  bool fromFolder = false;    // found below a SOURCE folder

  // The path its output keeps below -d, and the folder in that path: the path below
  // its SOURCE folder (the name alone, and no folder, for a SOURCE file), after the
  // SOURCE folder's own name when several SOURCE folders share -d.
  std::string_view Kept() const {
    return source.substr(std::min<std::size_t>(keptFrom, source.size()));
  }
  std::string_view Subfolder() const;
  // How its source is opened when it is used: through a link only where it was
  // found as one, and only as the file that was planned.
  SourceCheck Check() const;
  // Where the source is read from: the SOURCE folder, or a SOURCE file's folder,
  // and the folders of the walk below it.
  std::string_view Root() const;
  std::string_view SourceSubfolder() const;
};

class Plan {
 public:
  std::deque<PlannedItem> items;  // in the order of the sources, each folder's in byte order
  std::vector<Outcome> outcomes;  // the settled failures and skips with a reason
  std::vector<Outcome> notices;   // warnings that are no source's: links the walk did not take
  std::size_t folders = 0;        // the SOURCE folders walked, whatever they held
  std::uint64_t totalBytes = 0;   // of the items to convert
  std::size_t toConvert = 0;
  PlanOptions options;

  std::string OutputOf(const PlannedItem& item) const;
  // The output a report of the item names: none for a source that could not be
  // used, its output for an output's failure such as a clash.
  std::string ReportedOutput(const PlannedItem& item) const;
  Outcome OutcomeOf(const PlannedItem& item) const;
  // Settles an item: a failure, or a skip (with its reason, when it has one).
  void Fail(PlannedItem& item, Outcome outcome);
  void Skip(PlannedItem& item, std::optional<Outcome> reason = std::nullopt);

  std::string_view Keep(std::string_view path);  // a copy of `path` in the plan's blocks
  void Add(PlannedItem item);                    // a source to convert, counted in the totals

 private:
  void Unplan(const PlannedItem& item);  // takes an item to convert out of the totals
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0;
  std::size_t blockSize_ = 0;
};

struct WalkOptions {
  // Whether the walk tells each file's identity. Where a look at each file costs
  // much (Windows), a batch that checks every header first leaves it to the check
  // and drops the duplicates after it.
  bool identify = true;
  // Hears how many sources are found so far, now and then.
  std::function<void(std::size_t)> found;
};

// The sources alone, as the plan finds them: each SOURCE walked, each folder's
// files in byte order, and (when identified) each file found under several names
// converted under one (the name that is not a link), the others skipped as
// duplicates. Sources that cannot be used are already settled as failures.
Plan FindSources(Storage& storage, const std::vector<std::string>& sources,
                 const WalkOptions& options = {});
void DropDuplicates(Plan& plan);
// The outputs of the sources found, settled as above. An output folder that
// exists but is no folder, or is a link, and a name longer than its file system
// takes, fail here as they would when written.
void PlanOutputs(Storage& storage, Plan& plan, const PlanOptions& options);
