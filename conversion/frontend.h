// The one seam between the core and a front end (the terminal, the Windows
// program, the web page, a test's scripted user). The core's driver (run.h) asks
// and tells only through it, and hands over values only; a front end decides
// what to ask and how to show things, and never opens a file, picks a job count
// or sets a policy on its own. Every member has a default, so that a front end
// overrides what it shows.
//
//   class Terminal final : public FrontEnd { ... };
//   Terminal terminal;
//   return RunSingle(source, {}, terminal);  // run.h
//
// Threads: the single run calls everything on the caller's thread. The batch
// calls the questions, Checking, Notice, Fatal, Planned, Started, Tick and Summary on the
// caller's thread, and Finished from any worker but one call at a time, in the
// order the items finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"
#include "outcome.h"

enum class ExistingChoice : std::uint8_t { Replace, Skip, Cancel };

// One finished source of a batch; in a dry run, what would become of it (Done
// with `replaced` for a replacement, Skipped, or the failure it would meet).
struct ItemReport {
  std::size_t index = 0;    // its place in the plan
  std::string_view source;  // its path, as given or found below its SOURCE folder
  // The path below its SOURCE folder (the name of a SOURCE file), after that
  // folder's own name when several SOURCE folders share one output folder.
  std::string_view below;
  std::string output;                // where its output goes; empty when it has none
  const Outcome* outcome = nullptr;  // converted, skipped or failed, with its warnings
};

// A batch about to run: its totals.
struct BatchStart {
  std::size_t files = 0;  // every item, the settled ones included
  std::size_t toConvert = 0;
  std::uint64_t bytes = 0;  // of the sources to convert
  unsigned jobs = 1;
  std::string first;  // the `below` (ItemReport) of the first to convert
};

// How far a batch is, at a tick.
struct ProgressView {
  std::size_t filesDone = 0;
  // The finished sources' bytes, and those of the sources under way as far as copied.
  std::uint64_t bytesDone = 0;
  std::string current;       // the source a worker took last; empty before the first
  std::string currentBelow;  // its `below` (ItemReport)
};

// A usable source's header, and how its bytes stand against it.
struct SourceDescription {
  std::string path;
  // The header's fields, under the format's names.
  std::uint32_t sampleRate = 0;
  std::uint32_t byteRate = 0;
  std::uint32_t sizeField = 0;
  std::uint32_t dataLength = 0;    // sizeField - 36
  std::uint64_t presentBytes = 0;  // of its data
  std::uint64_t missingBytes = 0;  // that a conversion would fill with 0xFF
  std::uint64_t excessBytes = 0;   // beyond its data, left out
};

// One source's header, for --info: its description, or why it was refused.
struct InspectReport {
  std::string_view source;
  const SourceDescription* described = nullptr;  // when it is a usable source
  const Outcome* outcome = nullptr;              // when it is not
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // The single run. Every outcome but a silent end is one call of Show: a
  // failure, or the completion (kind Done).
  virtual void Show(const Outcome& outcome) { (void)outcome; }
  // The destination; nothing when the user cancels. Before it returns the name of
  // an existing file it has had the user agree to replace it.
  virtual std::optional<std::string> AskOutputPath() { return std::nullopt; }
  // Whether the existing file `path`, named by the ".wav" rule, may be replaced.
  virtual bool ConfirmReplace(const std::string& path) {
    (void)path;
    return false;
  }

  // The batch. The folder for the outputs, starting in `start`; nothing on cancel.
  virtual std::optional<std::string> AskOutputFolder(const std::string& start) {
    (void)start;
    return std::nullopt;
  }
  // What to do with the planned outputs whose names are taken: `names`, each
  // its path below the output folder, in the plan's order.
  virtual ExistingChoice AskAboutExisting(const std::vector<std::string>& names) {
    (void)names;
    return ExistingChoice::Cancel;
  }
  // How many sources are found, or checked, so far, before the batch starts.
  virtual void Checking(std::size_t sources) { (void)sources; }
  // A warning that belongs to no source: a link the walk did not take.
  virtual void Notice(const Outcome& warning) { (void)warning; }
  // A failure that ends the run before any source is converted: an output folder
  // that cannot be used.
  virtual void Fatal(const Outcome& failure) { (void)failure; }
  // Each item of the batch about to run, in the plan's order, before Started:
  // what a front end that lists them shows as waiting (its outcome is not set).
  virtual void Planned(const ItemReport& item) { (void)item; }
  virtual void Started(const BatchStart& start) { (void)start; }
  virtual void Finished(const ItemReport& item) { (void)item; }
  // About ten times a second while the batch runs.
  virtual void Tick(const ProgressView& progress) { (void)progress; }
  virtual void Summary(const Counts& counts) { (void)counts; }

  // --info: each source in turn.
  virtual void Inspected(const InspectReport& report) { (void)report; }
};
