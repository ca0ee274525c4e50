// The batch's plan: every source found, and for each the output it will get,
// decided before any output is written. Folders are walked for "*.PCM" in any
// letter case; a file named twice is planned once; two sources that would give
// one output, an output that is a source, and an existing output are each
// settled here, in the order of the sources.
//
//   PlanOptions options;
//   options.directory = "out";
//   Plan plan = MakePlan({"music", "extra.PCM"}, options);
//   for (const PlannedItem& item : plan.items) ...  // item.outcome says what is settled
#pragma once

#include <cstdint>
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

enum class PlannedAction { Convert, Skip, Fail };

struct PlannedItem {
  std::string source;   // as given, or joined below the folder it was found in
  std::string output;   // empty for a failed walk
  std::string subfolder;  // below -d: the folder the source was found in, below its SOURCE
  std::uint64_t size = 0;  // the source's length, for the progress
  FileIdentity identity;   // the source's
  bool outputExists = false;  // a regular file has the output's name already
  PlannedAction action = PlannedAction::Convert;
  Outcome outcome;  // what is already settled, for Skip and Fail
};

struct Plan {
  std::vector<PlannedItem> items;  // in the order of the sources, each folder's in byte order
  std::uint64_t totalBytes = 0;    // of the items to convert
  std::size_t toConvert = 0;
};

// The output's name for a source's name: its extension, from the last dot that
// is not the first character, replaced by ".wav"; a name without one gets ".wav".
std::string OutputNameFor(std::string_view sourceName);
// Whether a name ends in ".pcm", in any letter case.
bool IsPcmName(std::string_view name);

// The sources alone, as the plan finds them, each file once: no outputs yet.
// Items that cannot be used are already settled as failures.
std::vector<PlannedItem> FindSources(const std::vector<std::string>& sources);

// The outputs of sources found before, settled as above.
Plan PlanOutputs(std::vector<PlannedItem> sources, const PlanOptions& options);
Plan MakePlan(const std::vector<std::string>& sources, const PlanOptions& options);
