// The batch's plan: every source found, and for each the output it will get,
// decided before any output is written. Folders are walked for "*.PCM" in any
// letter case; a file named twice is planned once; two sources that would give
// one output, an output that is a source, and an existing output are each
// settled here, in the order of the sources.
//
//   PlanOptions options;
//   options.directory = "out";
//   Plan plan = MakePlan({"music", "extra.PCM"}, options);
//   for (const PlannedItem& item : plan.items) use(plan.OutputOf(item), plan.OutcomeOf(item));
//
// A plan holds tens of thousands of items in little memory: the paths lie one
// after another in blocks of the plan's own, an item is a small record, and an
// output's path is spelled only when it is needed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion.h"
#include "output.h"

struct PlanOptions {
  std::optional<std::string> directory;  // -d: the outputs go below this folder
  std::optional<std::string> output;     // -o: the one output, used exactly as given
  ExistingOutput existing = ExistingOutput::Refuse;
};

enum class PlannedAction : std::uint8_t { Convert, Skip, Fail };

struct PlannedItem {
  std::string_view source;   // as given, or joined below the SOURCE folder it was found in
  std::uint64_t size = 0;    // the source's length, for the progress
  std::uint64_t device = 0;  // the source's identity
  std::uint64_t index = 0;
  std::uint32_t below = 0;    // where the path below its SOURCE folder begins in `source`
  std::uint32_t outcome = 0;  // for Fail: the index of its outcome in Plan::outcomes
  PlannedAction action = PlannedAction::Convert;
  bool outputExists = false;  // a regular file has the output's name already

  // The path below its SOURCE folder, and the folder in that path; the name alone,
  // and no folder, for a SOURCE file.
  std::string_view Below() const {
    return source.substr(std::min<std::size_t>(below, source.size()));
  }
  std::string_view Subfolder() const;
};

class Plan {
 public:
  std::deque<PlannedItem> items;  // in the order of the sources, each folder's in byte order
  std::vector<Outcome> outcomes;  // the settled failures
  std::uint64_t totalBytes = 0;   // of the items to convert
  std::size_t toConvert = 0;
  PlanOptions options;

  std::string OutputOf(const PlannedItem& item) const;
  const Outcome& OutcomeOf(const PlannedItem& item) const;
  // Settles an item: a source refused before it was planned, or an output left alone.
  void Fail(PlannedItem& item, Outcome outcome);
  void Skip(PlannedItem& item);

 private:
  friend Plan FindSources(const std::vector<std::string>& sources);
  std::string_view Keep(std::string_view path);  // a copy of `path` in the plan's blocks
  void Add(PlannedItem item);                    // a source to convert, counted in the totals
  void Unplan(const PlannedItem& item);          // takes an item to convert out of the totals

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0;
  std::size_t blockSize_ = 0;
};

// The output's name for a source's name: its extension, from the last dot that
// is not the first character, replaced by ".wav"; a name without one gets ".wav".
std::string OutputNameFor(std::string_view sourceName);
// Whether a name ends in ".pcm", in any letter case.
bool IsPcmName(std::string_view name);

// The sources alone, as the plan finds them, each file once: no outputs yet.
// Sources that cannot be used are already settled as failures.
Plan FindSources(const std::vector<std::string>& sources);
// The outputs of sources found before, settled as above.
Plan PlanOutputs(Plan sources, const PlanOptions& options);
Plan MakePlan(const std::vector<std::string>& sources, const PlanOptions& options);
