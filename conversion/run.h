// The whole run, from what the command asks for to its status, for every front
// end: the single run with its questions, the batch (find the sources, check
// them first where the front end wants it, plan, ask what must be asked, pick
// the job count, run the workers, count), and --info. With frontend.h and
// request.h this is the whole seam: the driver talks to the user only through
// the front end, and to files only through the request's store.
//
//   Terminal terminal;
//   BatchRequest request;
//   request.sources = {"game/se"};
//   request.directory = "wav";
//   return RunBatch(request, terminal);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frontend.h"
#include "request.h"

// Exit statuses of a run.
inline constexpr int kExitConverted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSilent = 3;  // the user cancelled a question, or the batch

// Makes the platform's store ready: first in a program, before any file is
// opened, so that a standard descriptor closed at the start is never taken by a file.
void StartNativeStorage();

// Converts the one file `source` names, used unchanged as a UTF-8 path: checks
// it, asks for the output path, writes and commits. Every outcome but a silent
// end is exactly one FrontEnd::Show.
int RunSingle(const std::string& source, const SingleRequest& request, FrontEnd& frontEnd);

// The status a batch with these counts ends with: a stopped batch ends as a
// cancelled question does, whatever it had done.
int StatusOf(const Counts& counts);

// Converts every source without a question (but those the request asks the front
// end). Returns the exit status; `cancel`, when set, stops the run.
int RunBatch(const BatchRequest& request, FrontEnd& frontEnd,
             const std::atomic<bool>* cancel = nullptr);

// --info: each source found, checked, and told to the front end; 1 when any was refused.
int InspectSources(const std::vector<std::string>& sources, FrontEnd& frontEnd,
                   Storage* storage = nullptr);

// The name the single run writes for a path the user chose: ".wav" added when
// the chosen name (not its folders') holds no dot.
std::string DestinationFor(const std::string& chosen);

// What a path the user gave names, on the platform's store, a link followed
// unless `followLinks` is false.
enum class PathKind : std::uint8_t { Missing, File, Folder, Link, Stream };
PathKind KindOfPath(const std::string& path, bool followLinks = true);
// The outcome of opening the file at `path` and checking its header, as a run
// would: Done for a source it can convert.
Outcome CheckSource(const std::string& path);

// For a front end that ends the process on a signal or a console's close: removes
// every temporary output that has a name, and keeps new ones from appearing. Only
// on the way out.
void RemoveTemporariesOnTheWayOut();
// For a front end that ends the process on a signal or a console's close, before
// its summary: waits until every output that has its name has been told, and lets
// no other get one. Never from a thread that tells (a broken pipe): it would wait
// for itself.
void StopNamingOutputs();
// Calls `hook` once, before the first temporary output that has a name is made
// (one RemoveTemporariesOnTheWayOut would remove): where the platform makes none,
// never before it is needed.
void BeforeFirstNamedTemporary(std::function<void()> hook);
