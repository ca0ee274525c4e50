// One conversion from a store: a checked source, an opened output, the write and
// the commit. The single run and the batch both go through here, so every
// safeguard holds in both. Every step returns an Outcome; nothing here talks to
// the user.
//
// clang-format off
//   CheckedSource source;
//   Outcome outcome = OpenSource(storage, path, {}, source);   // before any question
//   outcome = RecheckSource(source);                           // after the questions
//   Output output(storage);
//   outcome = OpenedOutput(output.OpenPath(destination, source.Identity(), existing), destination);
//   if (outcome.kind == OutcomeKind::Done) outcome = WriteOutput(source, output, destination, buffer);
//   if (outcome.kind == OutcomeKind::Done) outcome = CommitOutput(source, output, destination, {});
// clang-format on
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "convert_stream.h"
#include "output.h"
#include "storage.h"

struct CheckedSource {
  std::string path;
  std::unique_ptr<SourceFile> file;
  CheckedStream stream;  // its header, checked, and how its bytes stand against it
  // As it was when the file was opened and checked.
  const FileStatus& Status() const { return file->Status(); }
  const FileIdentity& Identity() const { return file->Status().identity; }
};

// Opens the source and checks its header.
Outcome OpenSource(Storage& storage, const std::string& path, const SourceCheck& check,
                   CheckedSource& source);
// The same for `name` in `folder`; `path` is what the messages call it.
Outcome OpenSourceIn(const Folder& folder, std::string_view name, const std::string& path,
                     const SourceCheck& check, CheckedSource& source);

// The header once more, just before the output is opened (convert_stream.h).
Outcome RecheckSource(CheckedSource& source);
// The outcome of opening an output at `name`, the path its messages give.
Outcome OpenedOutput(const OutputResult& opened, const std::string& name);
// Writes the WAVE file for `source` into the opened output.
Outcome WriteOutput(CheckedSource& source, Output& output, const std::string& name,
                    CopyBuffer& buffer, CopyWatch* watch = nullptr);
// Gives the written output its name: the converted outcome, with its warnings.
Outcome CommitOutput(const CheckedSource& source, Output& output, const std::string& name,
                     const CommitOptions& options);

// Whether `name` in `folder` is already the WAVE file `source` gives, so that -u
// leaves it alone. The quick check, rsync's: its header and its length are right
// and it is no older than the source. `exactly` (-u -c): its every byte is what
// the conversion would write, whatever its time, compared block by block in
// `buffer`; the source stands at its data again afterwards.
bool UpToDate(const Folder& folder, std::string_view name, CheckedSource& source, bool exactly,
              CopyBuffer& buffer);

// Writes the WAVE file for `source` front to back into `destination`, such as
// standard output, and closes it; its header is right without seeking back.
Outcome StreamConversion(CheckedSource& source, PendingFile& destination, const std::string& name,
                         CopyBuffer& buffer);
