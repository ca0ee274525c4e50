// The terminal program's command line, read with getopt_long:
//
//   rsd_conv SOURCE                  convert one file, asking for the output name
//   rsd_conv [OPTIONS] SOURCE...     convert without asking
//
//   CommandLine line = ReadCommandLine(argc, argv, edition);
//   if (!line.error.empty()) ...  // one line saying what is wrong; status 2
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "messages.h"

struct Options {
  std::optional<std::string> output;     // -o FILE; "-" is standard output
  std::optional<std::string> directory;  // -d DIR
  bool force = false;                    // -f
  bool noClobber = false;                // -n
  bool update = false;                   // -u
  bool checksum = false;                 // -c: with -u, every byte compared
  bool preserve = false;                 // -p
  bool verbose = false;                  // -v
  bool dryRun = false;                   // --dry-run
  std::optional<unsigned> jobs;          // -j N
  bool info = false;                     // -i
  bool json = false;                     // --json: results, or with -i the headers
  bool quiet = false;                    // -q
  bool sync = false;                     // --sync
  bool help = false;                     // -h
  bool version = false;                  // -V
  std::vector<std::string> sources;
};

struct CommandLine {
  Options options;
  std::string error;  // what is wrong with the command line, in one line; empty when nothing
};

// Reads the options and checks the ones that go together; what needs the file
// system (is a SOURCE a folder?) and the terminal (is standard output one?) is
// checked by CheckAgainstSystem.
CommandLine ReadCommandLine(int argc, char** argv, Edition edition);
std::string CheckAgainstSystem(const Options& options, Edition edition);

// One SOURCE, not a folder, and none of -o -d -f -n -u -c -j -i -v --dry-run --json:
// the run that asks.
bool IsInteractive(const Options& options);
