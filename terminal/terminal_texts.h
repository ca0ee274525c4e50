// The terminal program's own texts, in both editions: its usage, its prompt and
// questions, its command-line errors and its progress line. The conversion's
// texts are the core's (messages.h).
//
//   std::string line = Format(TextOf(TerminalText::BadJobs).In(edition), {value});
#pragma once

#include <cstdint>

#include "messages.h"

enum class TerminalText : std::uint8_t {
  Usage,            // this system's: the Windows program's names no POSIX behaviour
  Prompt,           // the output question
  OverwriteSuffix,  // after the overwrite question
  SeeHelp,          // ends each command-line error
  UnknownOption,    // %s: the option
  AmbiguousOption,  // %s: the option as given, %s: the options it may stand for
  MissingValue,     // %s: the option
  NoSource,
  OutputNeedsOneFile,
  OutputWithDirectory,
  ForceWithNoClobber,
  UpdateWithForce,
  ChecksumWithForce,
  InfoWith,  // %s: an option that -i would ignore
  StandardInputTwice,
  StreamNeedsOutput,  // %s: a source that can be read only once
  BadJobs,            // %s: the value given
  TerminalOutput,     // -o - onto a terminal
  ProgressFiles,      // %u of %u files
  TimeLeft,           // %s: a time such as 1:05
  HintExisting,       // after a run that refused existing outputs
  ExistingOutputs,    // %u: the outputs refused for existing, told in one line with the hint
  MissingWave,        // %s: a SOURCE named like an output, which does not exist
  WaveNotXpcm,        // %s: a SOURCE named like an output, which is no XPCM file
  SlashOption,        // %s: a word such as /d (Windows), taken for an option
  Count,
};

const Texts& TextOf(TerminalText text);
