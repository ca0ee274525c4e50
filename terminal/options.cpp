#include "options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file_system.h"

namespace {

enum LongOnly { kJson = 256, kSync };

const struct option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'}, {"directory", required_argument, nullptr, 'd'},
    {"force", no_argument, nullptr, 'f'},        {"no-clobber", no_argument, nullptr, 'n'},
    {"jobs", required_argument, nullptr, 'j'},   {"info", no_argument, nullptr, 'i'},
    {"json", no_argument, nullptr, kJson},       {"quiet", no_argument, nullptr, 'q'},
    {"sync", no_argument, nullptr, kSync},       {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
};

std::optional<unsigned> Jobs(const char* text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value == 0 || value > 1000000) {
    return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

// How the user wrote the option getopt_long stopped at: "-x" or "--word".
std::string Spelling(char** argv, int at, int letter) {
  const std::string word = at > 0 ? argv[at - 1] : "";
  if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
  return std::string("-") + static_cast<char>(letter);
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv, const MessageCatalogue& texts) {
  CommandLine line;
  Options& options = line.options;
  opterr = 0;  // the errors are told in the catalogue's words
  optind = 1;
  bool anyOption = false;
  for (;;) {
    const int letter = getopt_long(argc, argv, ":o:d:fnj:iqhV", kLongOptions, nullptr);
    if (letter == -1) break;
    anyOption = true;
    switch (letter) {
      case 'o':
        options.output = optarg;
        break;
      case 'd':
        options.directory = optarg;
        break;
      case 'f':
        options.force = true;
        break;
      case 'n':
        options.noClobber = true;
        break;
      case 'j':
        options.jobs = Jobs(optarg);
        if (!options.jobs && line.error.empty()) line.error = WithPath(texts.badJobs, optarg);
        break;
      case 'i':
        options.info = true;
        break;
      case kJson:
        options.json = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case kSync:
        options.sync = true;
        break;
      case 'h':
        options.help = true;
        break;
      case 'V':
        options.version = true;
        break;
      case ':':
        if (line.error.empty())
          line.error = WithPath(texts.missingValue, Spelling(argv, optind, optopt));
        break;
      default:
        if (line.error.empty())
          line.error = WithPath(texts.unknownOption, Spelling(argv, optind, optopt));
        break;
    }
  }
  for (int i = optind; i < argc; ++i) options.sources.emplace_back(argv[i]);
  if (!line.error.empty() || options.help || options.version) return line;

  if (anyOption && options.sources.empty()) {
    line.error = std::string(texts.noSource);
  } else if (options.output && options.directory) {
    line.error = std::string(texts.outputWithDirectory);
  } else if (options.output && options.sources.size() != 1) {
    line.error = std::string(texts.outputNeedsOneFile);
  } else if (options.force && options.noClobber) {
    line.error = std::string(texts.forceWithNoClobber);
  } else if (options.json && !options.info) {
    line.error = std::string(texts.jsonWithoutInfo);
  }
  return line;
}

std::string CheckAgainstSystem(const Options& options, const MessageCatalogue& texts) {
  if (options.output && !options.sources.empty() &&
      InspectPath(options.sources[0]).kind == PathKind::Folder) {
    return std::string(texts.outputNeedsOneFile);
  }
  if (options.output && *options.output == "-" && !options.info && ::isatty(STDOUT_FILENO)) {
    return std::string(texts.terminalOutput);
  }
  return {};
}

bool IsInteractive(const Options& options) {
  return options.sources.size() == 1 && !options.output && !options.directory && !options.force &&
         !options.noClobber && !options.jobs && !options.info &&
         InspectPath(options.sources[0]).kind != PathKind::Folder;
}
