// An output that appears whole or not at all. The file is written as a temporary
// file in the target's own folder (unnamed where the system allows, so that even
// a killed process leaves nothing behind) and takes the target's name in one step
// when it is complete: a link that never replaces for a new name, a rename for a
// replaced file. Until then the target, absent or old, is untouched. Symbolic
// links are followed: the file they name is replaced.
//
//   Output output;
//   OutputResult opened = output.Open(path, sourceIdentity, ExistingOutput::Replace);
//   if (opened.status != OutputStatus::Done) ...
//   WriteWaveFile(..., output.Stream(), ...);
//   OutputResult committed = output.Commit(sync);  // or output.Abandon(); also on destruction
//
// Two fallbacks, where the safe way is impossible:
//  - an existing target that is not a regular file (a device, a FIFO) is written
//    directly, and cannot be the source;
//  - when the folder refuses a new file but the existing file may be written, the
//    file is emptied and written in place.
#pragma once

#include <cstdint>
#include <string>

#include "file.h"
#include "file_system.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

enum class ExistingOutput {
  Refuse,   // an existing file stays, and the output fails
  Replace,  // an existing file is replaced
  Skip,     // an existing file stays, and the output is skipped
};

enum class OutputStatus {
  Done,          // opened, or committed
  Exists,        // the target exists and may not be replaced
  Skipped,       // the target exists and is left alone, as asked
  SameAsSource,  // the target is the source file under some name
  CannotCreate,  // the output cannot be made there
  WriteFailed,   // flushing or closing the output failed
};

struct OutputResult {
  OutputResult(OutputStatus status = OutputStatus::Done, SystemError error = 0)
      : status(status), error(error) {}
  OutputStatus status;
  SystemError error;  // the system's reason, where there is one
};

class Output {
 public:
  Output() = default;
  ~Output() { Abandon(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Decides where the bytes go: never onto the file `source`, whatever name leads to it.
  OutputResult Open(const std::string& path, const FileIdentity& source, ExistingOutput existing);
  File& Stream() { return file_; }
  // Gives the finished file its name. `sync` flushes it, and the folder, to the
  // disk; a file that replaces another is flushed in any case.
  OutputResult Commit(bool sync);
  // Removes what Open made; an existing target stays as it was.
  void Abandon();

 private:
  enum class Mode { Closed, Unnamed, Named, InPlace, Direct };

  // The target is a regular file, found to be `found`.
#ifdef _WIN32
  OutputResult OpenRegular(const FileIdentity& source, const PathInfo& found);
#else
  OutputResult OpenRegular(const FileIdentity& source, struct stat found);
#endif
  OutputResult CreateTemporary();
#ifndef _WIN32
  SystemError NameUnnamed();        // gives the unnamed temporary file a hidden name
  OutputResult LinkNew(bool sync);  // gives the unnamed file the target's name, which is free
#endif
  OutputResult Fail(OutputStatus status, SystemError error);
  // What a name found taken means: skipped, when asked to skip, else a failure.
  OutputStatus Taken() const;

  File file_;
  Mode mode_ = Mode::Closed;
  std::string target_;     // the file the output becomes: the path with its links followed
  std::string temporary_;  // the temporary file's name, while it has one
  ExistingOutput existing_ = ExistingOutput::Refuse;
  FileIdentity source_;
  bool replacing_ = false;  // the target existed as a regular file when the output was opened
  // The replaced file's permission bits and owner, passed on to the new one.
  std::uint32_t mode_bits_ = 0;
  std::uint32_t owner_ = 0;
  std::uint32_t group_ = 0;
};

// For a front end that ends the process on a signal: removes every temporary
// output that has a name, and keeps new ones from appearing. It does not return
// the outputs' use: call it only on the way out.
void RemoveTemporaryOutputs();

// ".rsd_conv-XXXXXXXX.partial" in `folder`: a name for a temporary output that is
// hidden, says what it is, and is unlikely to be taken.
std::string TemporaryName(const std::string& folder);
