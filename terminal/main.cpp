// rsd_conv for a terminal: one SOURCE converted with a question for the output
// name, or any number of files and folders converted unattended (options.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "converter.h"
#include "messages.h"
#include "options.h"
#include "questions.h"
#include "signals.h"
#include "text_output.h"
#include "unattended.h"

namespace {

// A closed standard descriptor would be taken by the next file opened, so that
// answers were read from the source or messages written into the output.
void OpenClosedStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != descriptor) ::close(opened);
    }
  }
}

// The edition of the texts: from the first of LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG that is set and not empty.
const MessageCatalogue& ChosenEdition() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return EditionForLanguage(value);
  }
  return EditionForLanguage("");
}

int WrongCommandLine(const std::string& what, const MessageCatalogue& texts) {
  WriteText(STDERR_FILENO, "rsd_conv: " + what + " " + std::string(texts.seeHelp) + "\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  UseMessages(ChosenEdition());
  const MessageCatalogue& texts = Messages();

  if (argc < 2) {
    WriteText(STDERR_FILENO, texts.terminalUsage);
    return kExitUsage;
  }
  const CommandLine line = ReadCommandLine(argc, argv, texts);
  if (!line.error.empty()) return WrongCommandLine(line.error, texts);
  const Options& options = line.options;
  if (options.help) return WriteText(STDOUT_FILENO, texts.terminalUsage) ? 0 : kExitFailed;
  if (options.version) {
    return WriteText(STDOUT_FILENO, std::string(texts.title) + "\n") ? 0 : kExitFailed;
  }
  if (options.sources.size() == 1 && options.sources[0].empty() && IsInteractive(options)) {
    WriteText(STDERR_FILENO, texts.terminalUsage);
    return kExitUsage;
  }
  const std::string problem = CheckAgainstSystem(options, texts);
  if (!problem.empty()) return WrongCommandLine(problem, texts);
  StartSignalCleanup();  // before any output is opened, and only where one may be

  if (IsInteractive(options)) {
    StartQuestions();
    RunOptions run;
    run.quiet = options.quiet;
    run.sync = options.sync;
    return RunConverter(options.sources[0], run);
  }
  return options.info ? RunInfo(options) : RunUnattended(options);
}
