// What happened to one source: converted, skipped or failed, and why. A failure
// is known by its cause, never by a text; each front end picks the text for the
// cause from a catalogue (messages.h) at its edge, once.
//
//   Outcome outcome = Failure(Cause::CannotRead, path, errno);
//   if (IsDiskFull(outcome)) ...                    // decided from the system's error
//   std::string line = Describe(outcome, Edition::English);
#pragma once

#include <cstdint>
#include <string>

#include "system_error.h"

enum class Cause : std::uint8_t {
  None,
  // A source.                  The path the text names:
  CannotRead,          // the source
  NoMatch,             // the pattern, which matches no file
  NotXpcm,             //
  UnsupportedVariant,  //
  BadDataSize,         //
  ReadFailed,          // the source
  SourceChanged,       // the source, changed after its check
  // An output.
  SameAsSource,  // the output, which is a source
  Exists,        // the output, which may not be replaced
  CannotCreate,  // the output
  ReservedName,  // the output, whose name the system keeps for a device
  WriteFailed,   // the output
  Clash,         // the output, planned for another source too; and that source
  // A SOURCE folder.
  NoSourcesInFolder,  // the folder
  CannotReadFolder,   // the folder
  // The output folder, which ends the run before anything is converted.
  CannotUseFolder,  // the folder
  // Warnings: the source was converted or skipped all the same.
  ShortData,       // the source; and the bytes filled with 0xFF
  WouldBeFilled,   // the source, looked at and not converted; and the bytes it lacks
  ZeroRate,        // the source
  NotDurable,      // the output, whose folder could not be flushed
  AccessListLost,  // the output, whose file system took no copy of the source's access list
  Duplicate,       // the source; and the name it duplicates
  LinkedFolder,    // a link to a folder, which the walk does not follow
  DanglingLink,    // a link whose name ends in .pcm and that leads nowhere
  Count,
};

enum class OutcomeKind : std::uint8_t {
  Done,
  Skipped,
  Failed,
  Stopped,  // a cancel stopped it under way: not converted, and nothing written
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::Done;
  Cause cause = Cause::None;  // why it failed, or was skipped; None for a plain success
  std::string path;           // the path the cause's text names
  std::string other;          // the second name: the source kept, for Duplicate and Clash
  std::string output;         // where a converted source's output went
  SystemError error = 0;      // the system's reason, told after the text
  // The warnings of a converted source.
  std::uint64_t missingBytes = 0;  // sample bytes filled with 0xFF
  bool zeroRate = false;           // a sample rate or byte rate of 0
  bool notDurable = false;         // named, but its folder's flush failed
  bool accessListLost = false;     // named, but without the source's access list (-p)
  bool replaced = false;           // it replaced a file of its name
};

Outcome Failure(Cause cause, std::string path, SystemError error = 0);
// An output that cannot be made at `path`, for `error`: a name the system keeps
// for a device is a cause of its own.
Outcome CannotCreate(std::string path, SystemError error);
// A source that could not be read; one the store found changed since it was
// checked (kChangedSource) is told as such.
Outcome ReadFailure(std::string path, SystemError error);
Outcome Skipped(Cause cause = Cause::None, std::string path = {});
// Stopped under way, by a cancel or a run ended from outside: never told.
Outcome Stopped(std::string path = {});

// Whether the system's reason says the disk, or the user's share of it, is full,
// at whatever step it happened: the files after it would fail the same way.
bool IsDiskFull(const Outcome& outcome);
