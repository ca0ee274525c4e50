#include "options.h"
#include "run.h"

#include <getopt.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "display.h"
#include "format.h"
#include "system.h"
#include "terminal_texts.h"

namespace {

enum LongOnly { kJson = 256, kSync, kDryRun };

const struct option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"directory", required_argument, nullptr, 'd'},
    {"force", no_argument, nullptr, 'f'},
    {"no-clobber", no_argument, nullptr, 'n'},
    {"update", no_argument, nullptr, 'u'},
    {"checksum", no_argument, nullptr, 'c'},
    {"preserve", no_argument, nullptr, 'p'},
    {"jobs", required_argument, nullptr, 'j'},
    {"info", no_argument, nullptr, 'i'},
    {"json", no_argument, nullptr, kJson},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"sync", no_argument, nullptr, kSync},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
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

// The long options that "--word" may stand for, as getopt_long takes a prefix:
// "--directory, --dry-run" for "--d"; empty unless there are several.
std::string Candidates(const std::string& spelled) {
  if (spelled.rfind("--", 0) != 0) return {};
  const std::string_view prefix = std::string_view(spelled).substr(2);
  std::string candidates;
  int count = 0;
  for (const struct option* o = kLongOptions; o->name != nullptr; ++o) {
    if (std::string_view(o->name).substr(0, prefix.size()) != prefix) continue;
    candidates += (count++ > 0 ? ", --" : "--") + std::string(o->name);
  }
  return count > 1 ? candidates : std::string();
}

bool IsFolder(const std::string& path) { return KindOfPath(path) == PathKind::Folder; }

std::string Text(TerminalText text, Edition edition) {
  return std::string(TextOf(text).In(edition));
}

// The first option given that -i would ignore.
const char* IgnoredByInfo(const Options& options) {
  if (!options.info) return nullptr;
  const std::pair<bool, const char*> given[] = {{options.output.has_value(), "-o"},
                                                {options.directory.has_value(), "-d"},
                                                {options.force, "-f"},
                                                {options.noClobber, "-n"},
                                                {options.update, "-u"},
                                                {options.checksum, "-c"},
                                                {options.preserve, "-p"},
                                                {options.verbose, "-v"},
                                                {options.dryRun, "--dry-run"},
                                                {options.sync, "--sync"}};
  for (const auto& [on, name] : given) {
    if (on) return name;
  }
  return nullptr;
}

// A word that a Windows user means as an option, "/d", "/help" or "/o:x.wav": a
// slash, and after it no separator, and no dot or a colon (which no name holds). A
// path from the top of the drive is written with "\\", or has a dot ("/tone.PCM").
bool IsSlashOption(const std::string& word) {
  if (!kBackslashSeparates || word.size() < 2 || word[0] != '/') return false;
  const std::string_view rest = std::string_view(word).substr(1);
  return rest.find_first_of("/\\") == std::string_view::npos &&
         (rest.find('.') == std::string_view::npos || rest.find(':') != std::string_view::npos);
}

// A source that can be read only once: standard input, a pipe, a FIFO, a device.
bool IsStream(const std::string& path) { return KindOfPath(path) == PathKind::Stream; }

// Whether the name ends in ".wav", in any letter case.
bool NamedLikeAnOutput(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".wav";
}

// Whether the file opens and is not of the XPCM kind.
bool IsOtherFormat(const std::string& path) {
  const Outcome checked = CheckSource(path);
  return checked.kind == OutcomeKind::Failed && checked.cause == Cause::NotXpcm;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv, Edition edition) {
  CommandLine line;
  Options& options = line.options;
  opterr = 0;  // the errors are told in the catalogue's words
#ifdef __GLIBC__
  optind = 0;  // starts afresh, whatever an earlier reading left
#else
  optind = 1;
#endif
  bool anyOption = false;
  for (;;) {
    // Each SOURCE comes in its place (as letter 1), those after "--" after the loop.
    const int letter = getopt_long(argc, argv, "-:o:d:fnucpj:iqvhV", kLongOptions, nullptr);
    if (letter == -1) break;
    if (letter == 1) {
      if (IsSlashOption(optarg) && line.error.empty())
        line.error = Format(TextOf(TerminalText::SlashOption).In(edition), {optarg});
      options.sources.emplace_back(optarg);
      continue;
    }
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
      case 'u':
        options.update = true;
        break;
      case 'c':
        options.checksum = true;  // and so -u: an output is up to date only when exact
        break;
      case 'p':
        options.preserve = true;
        break;
      case 'v':
        options.verbose = true;
        break;
      case kDryRun:
        options.dryRun = true;
        break;
      case 'j':
        options.jobs = Jobs(optarg);
        if (!options.jobs && line.error.empty())
          line.error = Format(TextOf(TerminalText::BadJobs).In(edition), {optarg});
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
          line.error = Format(TextOf(TerminalText::MissingValue).In(edition),
                              {Spelling(argv, optind, optopt)});
        break;
      default:
        if (line.error.empty()) {
          const std::string spelled = Spelling(argv, optind, optopt);
          const std::string candidates = Candidates(spelled);
          line.error = candidates.empty()
                           ? Format(TextOf(TerminalText::UnknownOption).In(edition), {spelled})
                           : Format(TextOf(TerminalText::AmbiguousOption).In(edition),
                                    {spelled, candidates});
        }
        break;
    }
  }
  for (int i = optind; i < argc; ++i) options.sources.emplace_back(argv[i]);
  options.sources = ExpandPatterns(options.sources);
  if (!line.error.empty() || options.help || options.version) return line;

  if (anyOption && options.sources.empty()) {
    line.error = Text(TerminalText::NoSource, edition);
  } else if (options.output && options.directory) {
    line.error = Text(TerminalText::OutputWithDirectory, edition);
  } else if (options.output && options.sources.size() != 1) {
    line.error = Text(TerminalText::OutputNeedsOneFile, edition);
  } else if (options.force && options.noClobber) {
    line.error = Text(TerminalText::ForceWithNoClobber, edition);
  } else if ((options.update || options.checksum) && (options.force || options.noClobber)) {
    line.error = Text(
        options.update ? TerminalText::UpdateWithForce : TerminalText::ChecksumWithForce, edition);
  } else if (const char* ignored = IgnoredByInfo(options)) {
    line.error = Format(TextOf(TerminalText::InfoWith).In(edition), {ignored});
  } else if (std::count(options.sources.begin(), options.sources.end(), "-") > 1) {
    line.error = Text(TerminalText::StandardInputTwice, edition);
  }
  return line;
}

std::string CheckAgainstSystem(const Options& options, Edition edition) {
  if (options.output && !options.sources.empty() && IsFolder(options.sources[0])) {
    return Text(TerminalText::OutputNeedsOneFile, edition);
  }
  // "rsd_conv tone.PCM out.wav", as other converters take it: a SOURCE named like
  // an output that is none is the output meant, and no file may be written.
  if (!options.output && !options.info && options.sources.size() > 1) {
    for (const std::string& source : options.sources) {
      if (!NamedLikeAnOutput(source)) continue;
      const PathKind kind = KindOfPath(source);
      if (kind == PathKind::Missing) {
        return Format(TextOf(TerminalText::MissingWave).In(edition), {Shown(source)});
      }
      if (kind == PathKind::File && IsOtherFormat(source)) {
        return Format(TextOf(TerminalText::WaveNotXpcm).In(edition), {Shown(source)});
      }
    }
  }
  // Its output has nowhere to go but -o: beside it, or after a question on its own
  // standard input, there is no place.
  if (!options.output && !options.info) {
    for (const std::string& source : options.sources) {
      if (IsStream(source))
        return Format(TextOf(TerminalText::StreamNeedsOutput).In(edition), {source});
    }
  }
  if (options.output && *options.output == "-" && !options.info && IsTerminal(Stream::Output)) {
    return Text(TerminalText::TerminalOutput, edition);
  }
  return {};
}

bool IsInteractive(const Options& options) {
  return options.sources.size() == 1 && !options.output && !options.directory && !options.force &&
         !options.noClobber && !options.update && !options.checksum && !options.jobs &&
         !options.info && !options.dryRun && !options.json && !options.verbose &&
         !IsFolder(options.sources[0]);
}
