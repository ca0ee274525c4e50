// rsd_conv for a terminal: one SOURCE converted with a question for the output
// name, or any number of files and folders converted unattended (options.h).
// Everything it does is the core's run (run.h); this front end reads the
// command line and shows what the run tells it.
#include <string>
#include <vector>

#include "edition.h"
#include "format.h"
#include "options.h"
#include "run.h"
#include "system.h"
#include "terminal.h"
#include "terminal_texts.h"

namespace {

constexpr const char* kCopyright =
    "Copyright (c) 2026 the rsd_conv authors.\n"
    "License MIT <https://opensource.org/license/mit>: you may change and pass it on.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

int WrongCommandLine(const std::string& what, Edition edition) {
  WriteText(Stream::Error, "rsd_conv: " + what + " " +
                               std::string(TextOf(TerminalText::SeeHelp).In(edition)) + "\n");
  return kExitUsage;
}

ExistingPolicy PolicyOf(const Options& options) {
  return options.force                        ? ExistingPolicy::Replace
         : options.noClobber                  ? ExistingPolicy::Skip
         : options.update || options.checksum ? ExistingPolicy::Update
                                              : ExistingPolicy::Refuse;
}

}  // namespace

int main(int argc, char** argv) {
  // First: the store keeps a closed standard descriptor from being taken by a file.
  StartNativeStorage();
  const Edition edition = EditionFromEnvironment();
  // The arguments as UTF-8, whatever the system's own form of them.
  std::vector<std::string> words = Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(words.size());
  argv = pointers.data();
  const std::string_view usage = TextOf(TerminalText::Usage).In(edition);

  if (argc < 2) {
    WriteText(Stream::Error, usage);
    return kExitUsage;
  }
  const CommandLine line = ReadCommandLine(argc, argv, edition);
  if (!line.error.empty()) return WrongCommandLine(line.error, edition);
  const Options& options = line.options;
  if (options.help) return WriteText(Stream::Output, usage) ? 0 : kExitFailed;
  if (options.version) {
    return WriteText(Stream::Output, "rsd_conv " + std::string(Version()) + "\n" +
                                         std::string(Title()) + "\n" + kCopyright)
               ? 0
               : kExitFailed;
  }
  if (options.sources.size() == 1 && options.sources[0].empty() && IsInteractive(options)) {
    WriteText(Stream::Error, usage);
    return kExitUsage;
  }
  const std::string problem = CheckAgainstSystem(options, edition);
  if (!problem.empty()) return WrongCommandLine(problem, edition);
  Terminal terminal(edition, options);
  if (options.info) return InspectSources(options.sources, terminal);
  // Before any output is opened, and only where one may be.
  StartSignalCleanup([&terminal](long long status) { terminal.Interrupted(status); });

  if (IsInteractive(options)) {
    SingleRequest request;
    request.quiet = options.quiet;
    request.sync = options.sync;
    request.preserve = options.preserve;
    return RunSingle(options.sources[0], request, terminal);
  }
  BatchRequest request;
  request.sources = options.sources;
  request.directory = options.directory;
  request.output = options.output;
  request.existing = PolicyOf(options);
  request.checksum = options.checksum;
  request.jobs = options.jobs;
  request.sync = options.sync;
  request.preserve = options.preserve;
  request.dryRun = options.dryRun;
  const int status = RunBatch(request, terminal);
  AwaitInterrupt();  // a run stopped meanwhile ends by the signal, summed up
  return status;
}
