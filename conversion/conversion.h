// One conversion: a checked source, an opened output, the write and the commit.
// The single run and the batch both go through here, so every safeguard holds
// in both. Every step returns an Outcome; nothing here talks to the user.
//
//   CheckedSource source;
//   Outcome outcome = OpenSource(path, {}, source);      // before any question
//   outcome = RecheckSource(source);                    // after the questions
//   Output output;
//   outcome = OpenedOutput(output.OpenPath(destination, source.status.identity, existing),
//                          destination);
//   if (outcome.kind == OutcomeKind::Done) outcome = WriteOutput(source, output, destination,
//   buffer); if (outcome.kind == OutcomeKind::Done) outcome = CommitOutput(source, output,
//   destination, {});
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "copy_buffer.h"
#include "file.h"
#include "outcome.h"
#include "output.h"
#include "wave_writer.h"
#include "xpcm_header.h"

struct CheckedSource {
  std::string path;
  File file;
  XpcmHeader header;
  FileStatus status;  // as it was when the file was opened and checked
  // A pipe, a FIFO, standard input: read once, front to back, its length unknown
  // until it ends; what it lacks is counted as it is copied.
  bool stream() const { return file.IsStream(); }
  std::uint64_t streamMissing = 0;
  // The sample bytes the source holds, those it lacks and those beyond dataLength.
  std::uint64_t presentBytes() const;
  std::uint64_t missingBytes() const {
    return stream() ? streamMissing : header.dataLength - presentBytes();
  }
  std::uint64_t excessBytes() const;
  bool zeroRate() const { return header.sampleRate == 0 || header.byteRate == 0; }
};

// Opens the source and checks its header.
Outcome OpenSource(const std::string& path, const SourceCheck& check, CheckedSource& source);
// The same for `name` in `folder`; `path` is what the messages call it.
Outcome OpenSourceIn(const Folder& folder, std::string_view name, const std::string& path,
                     const SourceCheck& check, CheckedSource& source);

// The header once more, just before the output is opened: it must be the one that
// was checked, and the file no shorter than it was, so that nothing at all is
// written from a source that changed.
Outcome RecheckSource(CheckedSource& source);
// The outcome of opening an output at `name`, the path its messages give.
Outcome OpenedOutput(const OutputResult& opened, const std::string& name);
// Writes the WAVE file for `source` into the opened output.
Outcome WriteOutput(CheckedSource& source, Output& output, const std::string& name,
                    CopyBuffer& buffer, CopyWatch* watch = nullptr);
// Gives the written output its name: the converted outcome, with its warnings.
Outcome CommitOutput(const CheckedSource& source, Output& output, const std::string& name,
                     const CommitOptions& options);

// Whether `name` in `folder` is already the whole WAVE file `source` gives (its
// header and its length), and no older than the source: what -u leaves alone.
bool UpToDate(const Folder& folder, std::string_view name, const CheckedSource& source);

// Writes the WAVE file for `source` front to back into an open stream, such as
// standard output; its header is right without seeking back.
Outcome StreamConversion(CheckedSource& source, File& destination, const std::string& name,
                         CopyBuffer& buffer);
