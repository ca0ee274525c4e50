// What a front end asks the driver (run.h) for: the requests, their policies and
// the store they run on, as values. A front end fills a request from what its
// user chose and hands it over; it never opens a file, picks a job count or
// decides what a policy means.
//
//   BatchRequest request;
//   request.sources = {"game/se"};
//   request.directory = "wav";
//   request.existing = ExistingPolicy::Skip;  // -n
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The store a run works on (storage.h). A front end that brings its own, such as
// the page over the browser's files, hands it on without looking inside; every
// other run works on the platform's own.
class Storage;

// What becomes of an output whose name is taken.
enum class ExistingPolicy : std::uint8_t {
  Refuse,   // the source fails
  Replace,  // -f: the name is replaced
  Skip,     // -n: the source is skipped
  Update,   // -u: replaced unless it is its source's whole, newer output
  Ask,      // the front end is asked once, for all of them
};

// An output an earlier run made below the folder a batch writes into, which it
// still holds: its path below that folder, and its source as shown.
struct TakenOutput {
  std::string path;
  std::string source;
};

struct SingleRequest {
  bool quiet = false;          // no completion message
  bool sync = false;           // the output reaches the disk before completion is told
  bool preserve = false;       // the source's times, bits, owner and access list go to the output
  Storage* storage = nullptr;  // the platform's own when none is given
};

struct BatchRequest {
  std::vector<std::string> sources;
  std::optional<std::string> directory;  // -d; with askFolder, the folder the user picks
  std::optional<std::string> output;     // -o FILE, one source only; "-" is standard output
  ExistingPolicy existing = ExistingPolicy::Refuse;
  bool checksum = false;         // with Update: up to date only when every byte is right (-c)
  std::optional<unsigned> jobs;  // -j; else as many as the processors and handles allow
  bool sync = false;
  bool preserve = false;
  bool dryRun = false;         // planned and checked as the run would go; nothing written
  bool checkFirst = false;     // every header checked before any question
  bool askFolder = false;      // the output folder is asked for, after the check
  Storage* storage = nullptr;  // the platform's own when none is given
  // Below -d, the outputs of earlier runs there: a new output that wants one of
  // their names, a folder of them, or a folder that is one, clashes with it.
  std::vector<TakenOutput> taken;
};
