// One conversion: a checked source, a destination, the write and the commit.
// The single run and the batch both go through here, so every safeguard holds
// in both. Every step returns an Outcome; nothing here talks to the user.
//
//   CheckedSource source;
//   Outcome outcome = OpenSource(path, source);          // before any question
//   if (outcome.kind == OutcomeKind::Done)
//     outcome = WriteConversion(source, destination, ExistingOutput::Refuse, sync, buffer);
//   std::string line = Describe(outcome, Messages());    // what to tell the user
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "file.h"
#include "messages.h"
#include "output.h"
#include "wave_writer.h"
#include "xpcm_header.h"

enum class OutcomeKind { Done, Skipped, Failed };

struct Outcome {
  OutcomeKind kind = OutcomeKind::Done;
  Message MessageCatalogue::*message = nullptr;  // what went wrong, when it failed
  std::string path;                              // the path the message names
  SystemError error = 0;                         // the system's reason, told after the text
  // For the warnings of a converted source.
  std::uint64_t missingBytes = 0;  // sample bytes filled with 0xFF
  bool zeroRate = false;           // a sample rate or byte rate of 0
};

struct CheckedSource {
  std::string path;
  File file;
  XpcmHeader header;
  std::uint64_t length = 0;  // the file's length when it was checked
  FileIdentity identity;
  // The sample bytes the source holds, those it lacks and those beyond dataLength.
  std::uint64_t presentBytes() const;
  std::uint64_t missingBytes() const { return header.dataLength - presentBytes(); }
  std::uint64_t excessBytes() const;
  bool zeroRate() const { return header.sampleRate == 0 || header.byteRate == 0; }
};

// A failure with the message, the path it names and the system's reason.
Outcome FailedOutcome(Message MessageCatalogue::*message, std::string path, SystemError error = 0);

// Opens the source and checks its header.
Outcome OpenSource(const std::string& path, CheckedSource& source);

// Writes the WAVE file for `source` at `destination`, which appears whole or
// not at all. The header is read again and must be the one that was checked.
Outcome WriteConversion(CheckedSource& source, const std::string& destination,
                        ExistingOutput existing, bool sync, CopyBuffer& buffer,
                        std::atomic<std::uint64_t>* copied = nullptr);

// Writes the WAVE file for `source` front to back into an open stream, such as
// standard output; its header is right without seeking back.
Outcome StreamConversion(CheckedSource& source, File& destination, const std::string& name,
                         CopyBuffer& buffer);

// The outcome's text in `texts`, with the path in place and the system's
// reason after it: "ファイル x を作成できません。 (Permission denied)".
std::string Describe(const Outcome& outcome, const MessageCatalogue& texts);
std::string_view CaptionOf(const Outcome& outcome, const MessageCatalogue& texts);
// Whether the failure means the disk is full, so that the files after it would fail too.
bool IsDiskFull(const Outcome& outcome);
