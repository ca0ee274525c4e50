// The whole run, from what the command asks for to its status, for every front
// end: the single run with its questions, the batch (find the sources, check
// them first where the front end wants it, plan, ask what must be asked, pick
// the job count, run the workers, count), and --info. The driver talks to the
// user only through the front end (frontend.h), and to files only through a
// store (storage.h), the platform's own unless another is given.
//
//   Terminal terminal;
//   BatchRequest request;
//   request.sources = {"game/se"};
//   request.directory = "wav";
//   return RunBatch(request, terminal);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontend.h"
#include "plan.h"
#include "storage.h"

// Exit statuses of a run.
inline constexpr int kExitConverted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSilent = 3;  // the user cancelled a question, or the batch

struct SingleRequest {
  bool quiet = false;     // no completion message
  bool sync = false;      // the output reaches the disk before completion is told
  bool preserve = false;  // the source's times, bits, owner and access list go to the output
};

// Converts the one file `source` names, used unchanged as a UTF-8 path: checks
// it, asks for the output path, writes and commits. Every outcome but a silent
// end is exactly one FrontEnd::Show.
int RunSingle(const std::string& source, const SingleRequest& request, FrontEnd& frontEnd,
              Storage& storage = NativeStorage());

struct BatchRequest {
  std::vector<std::string> sources;
  std::optional<std::string> directory;  // -d; with askFolder, the folder the user picks
  std::optional<std::string> output;     // -o FILE, one source only; "-" is standard output
  ExistingPolicy existing = ExistingPolicy::Refuse;
  bool checksum = false;         // with Update: up to date only when every byte is right (-c)
  std::optional<unsigned> jobs;  // -j; else the rule of JobsFor
  bool sync = false;
  bool preserve = false;
  bool dryRun = false;      // planned and checked as the run would go; nothing written
  bool checkFirst = false;  // every header checked before any question
  bool askFolder = false;   // the output folder is asked for, after the check
};

// The status a batch with these counts ends with: a stopped batch ends as a
// cancelled question does, whatever it had done.
int StatusOf(const Counts& counts);

// Converts every source without a question (but those the request asks the front
// end). Returns the exit status; `cancel`, when set, stops the run.
int RunBatch(const BatchRequest& request, FrontEnd& frontEnd,
             const std::atomic<bool>* cancel = nullptr, Storage& storage = NativeStorage());

// --info: each source found, checked, and told to the front end; 1 when any was refused.
int InspectSources(const std::vector<std::string>& sources, FrontEnd& frontEnd,
                   Storage& storage = NativeStorage());

// The name the single run writes for a path the user chose: ".wav" added when
// the chosen name (not its folders') holds no dot.
std::string DestinationFor(const std::string& chosen);

// What a path the user gave names, a link followed unless `followLinks` is false.
enum class PathKind : std::uint8_t { Missing, File, Folder, Link, Stream };
PathKind KindOfPath(const std::string& path, bool followLinks = true,
                    Storage& storage = NativeStorage());

// For a front end that ends the process on a signal or a console's close: removes
// every temporary output that has a name, and keeps new ones from appearing. Only
// on the way out.
void RemoveTemporariesOnTheWayOut(Storage& storage = NativeStorage());
// For a front end that ends the process on a signal or a console's close, before
// its summary: waits until every output that has its name has been told, and lets
// no other get one. Never from a thread that tells (a broken pipe): it would wait
// for itself.
void StopNamingOutputs(Storage& storage = NativeStorage());

// The job count: as asked, else the processors; at most 256, at most the files
// to convert, and as many as the handles allow, `perWorker` each; at least 1.
// Handles one worker holds at least: a source, an output, folders.
inline constexpr std::size_t kDescriptorsPerWorker = 6;
unsigned JobsFor(std::optional<unsigned> requested, std::size_t toConvert,
                 const StorageLimits& limits, std::size_t perWorker = kDescriptorsPerWorker);
// --sync: the most outputs that one flush covers.
inline constexpr std::size_t kPoolFiles = 4096;
