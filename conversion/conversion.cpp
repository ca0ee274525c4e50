#include "conversion.h"

#include <algorithm>
#include <cstring>

// One cut short during the copy is found by the copy itself.
Outcome RecheckSource(CheckedSource& source) {
  if (source.stream()) return {};  // read once: there is no second reading
  switch (ReadXpcmHeader(source.file, source.header)) {
    case XpcmReading::Unchanged:
      break;
    case XpcmReading::Changed:
      return Failure(Cause::SourceChanged, source.path);
    case XpcmReading::ReadFailed:
      return Failure(Cause::ReadFailed, source.path, source.file.Error());
  }
  std::uint64_t length = 0;
  if (!source.file.Size(length))
    return Failure(Cause::ReadFailed, source.path, source.file.Error());
  if (length < source.status.size) return Failure(Cause::SourceChanged, source.path);
  return {};
}

namespace {

Outcome Write(CheckedSource& source, OutputStream& destination, const File& errors,
              const std::string& name, CopyBuffer& buffer, CopyWatch* watch) {
  switch (WriteWaveFile(source.header, source.presentBytes(), source.file, destination, buffer,
                        watch, source.stream() ? &source.streamMissing : nullptr)) {
    case WaveWriteStatus::Written:
      return {};
    case WaveWriteStatus::ReadFailed:
      return Failure(Cause::ReadFailed, source.path, source.file.Error());
    case WaveWriteStatus::SourceShrank:
      return Failure(Cause::SourceChanged, source.path);
    case WaveWriteStatus::WriteFailed:
      return Failure(Cause::WriteFailed, name, errors.Error());
    case WaveWriteStatus::Stopped:
      break;
  }
  Outcome stopped;
  stopped.kind = OutcomeKind::Stopped;
  stopped.path = source.path;
  return stopped;
}

Outcome Converted(const CheckedSource& source, const std::string& name) {
  Outcome converted;
  converted.path = source.path;
  converted.output = name;
  converted.missingBytes = source.missingBytes();
  converted.zeroRate = source.zeroRate();
  return converted;
}

}  // namespace

std::uint64_t CheckedSource::presentBytes() const {
  if (stream()) return header.dataLength;  // as much as comes
  const std::uint64_t held = status.size > kXpcmHeaderSize ? status.size - kXpcmHeaderSize : 0;
  return std::min<std::uint64_t>(held, header.dataLength);
}

std::uint64_t CheckedSource::excessBytes() const {
  if (stream()) return 0;
  const std::uint64_t end = kXpcmHeaderSize + header.dataLength;
  return status.size > end ? status.size - end : 0;
}

namespace {

// The header of a source that has just been opened, or why it cannot be opened.
Outcome Checked(SystemError opened, CheckedSource& source) {
  const std::string& path = source.path;
  if (opened == kChangedSource) return Failure(Cause::SourceChanged, path);
  if (opened != 0) return Failure(Cause::CannotRead, path, opened);
  switch (CheckXpcmHeader(source.file, source.header)) {
    case XpcmVerdict::Accepted:
      return {};
    case XpcmVerdict::NotXpcm:
      return Failure(Cause::NotXpcm, path);
    case XpcmVerdict::UnsupportedVariant:
      return Failure(Cause::UnsupportedVariant, path);
    case XpcmVerdict::BadDataSize:
      return Failure(Cause::BadDataSize, path);
    case XpcmVerdict::ReadFailed:
      break;
  }
  return Failure(Cause::ReadFailed, path, source.file.Error());
}

}  // namespace

Outcome OpenSource(const std::string& path, const SourceCheck& check, CheckedSource& source) {
  source.path = path;
  return Checked(OpenForReading(path, check, source.file, source.status), source);
}

Outcome OpenSourceIn(const Folder& folder, std::string_view name, const std::string& path,
                     const SourceCheck& check, CheckedSource& source) {
  source.path = path;
  return Checked(OpenForReadingIn(folder, name, check, source.file, source.status), source);
}

Outcome OpenedOutput(const OutputResult& opened, const std::string& name) {
  switch (opened.status) {
    case OutputStatus::Done:
      break;
    case OutputStatus::Skipped:
      return Skipped(Cause::None, name);
    case OutputStatus::Exists:
      return Failure(Cause::Exists, name);
    case OutputStatus::SameAsSource:
      return Failure(Cause::SameAsSource, name);
    case OutputStatus::CannotCreate:
      return Failure(Cause::CannotCreate, name, opened.error);
    case OutputStatus::WriteFailed:
      return Failure(Cause::WriteFailed, name, opened.error);
  }
  return {};
}

Outcome WriteOutput(CheckedSource& source, Output& output, const std::string& name,
                    CopyBuffer& buffer, CopyWatch* watch) {
  return Write(source, output.Stream(), output.Stream(), name, buffer, watch);
}

Outcome CommitOutput(const CheckedSource& source, Output& output, const std::string& name,
                     const CommitOptions& options) {
  const bool replacing = output.Replacing();
  const OutputResult committed = output.Commit(options);
  if (committed.status != OutputStatus::Done) return OpenedOutput(committed, name);
  Outcome converted = Converted(source, name);
  converted.replaced = replacing;
  converted.notDurable = committed.notDurable;
  return converted;
}

Outcome StreamConversion(CheckedSource& source, File& destination, const std::string& name,
                         CopyBuffer& buffer) {
  Outcome outcome = RecheckSource(source);
  if (outcome.kind == OutcomeKind::Done) {
    outcome = Write(source, destination, destination, name, buffer, nullptr);
  }
  // Closing is where a full disk behind a redirection may show.
  if (!destination.Close() && outcome.kind == OutcomeKind::Done) {
    return Failure(Cause::WriteFailed, name, destination.Error());
  }
  return outcome.kind == OutcomeKind::Done ? Converted(source, name) : outcome;
}

bool UpToDate(const Folder& folder, std::string_view name, const CheckedSource& source) {
  FileStatus status;
  if (folder.Inspect(name, status) != 0 || status.kind != FileKind::Regular ||
      status.size != kWaveHeaderSize + source.header.dataLength ||
      status.modified < source.status.modified) {
    return false;
  }
  File output;
  if (OpenInFolder(folder, name, output) != 0) return false;
  unsigned char head[kWaveHeaderSize];
  const std::array<unsigned char, kWaveHeaderSize> expected = WaveHeaderFor(source.header);
  return output.Read(head, sizeof head).count == sizeof head &&
         std::memcmp(head, expected.data(), sizeof head) == 0;
}
