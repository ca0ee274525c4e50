/*
 * Carries one conversion from opening a source to naming its output, turning the status of each
 * step into an Outcome. A CheckedSource travels through the steps: opening fills in its file and
 * header, writing may add the count of missing bytes, and committing reads its warnings from
 * there, so the order matters. StreamConversion does the recheck, copy and close in one go for a
 * destination written front to back. UpToDate stands apart: it reads an existing output to tell
 * whether the conversion is needed at all.
 */
#include "conversion.h"

#include <algorithm>
#include <cstring>

#include "paths.h"

namespace {

// The header of a source that has just been opened, or why it cannot be opened.
Outcome Checked(SystemError opened, CheckedSource& source) {
  const std::string& path = source.path;
  // kChangedSource is -1 and no system code, so it is caught before the general test, which would
  // pass it on as one.
  if (opened == kChangedSource) return Failure(Cause::SourceChanged, path);
  if (opened != 0) {
    // A pattern left as it was (Windows) matched nothing.
    return IsPattern(FileNameOf(path)) ? Failure(Cause::NoMatch, path)
                                       : Failure(Cause::CannotRead, path, opened);
  }
  // The byte counts of the stream rest on these two: with size left at 0, a regular file would
  // seem to lack all its samples.
  source.stream.size = source.Status().size;
  source.stream.once = source.file->ReadOnce();
  return CheckStream(*source.file, path, source.stream);
}

}  // namespace

Outcome OpenSource(Storage& storage, const std::string& path, const SourceCheck& check,
                   CheckedSource& source) {
  source.path = path;
  return Checked(storage.OpenSource(path, check, source.file), source);
}

Outcome OpenSourceIn(const Folder& folder, std::string_view name, const std::string& path,
                     const SourceCheck& check, CheckedSource& source) {
  source.path = path;
  return Checked(folder.OpenSource(name, check, source.file), source);
}

Outcome RecheckSource(CheckedSource& source) {
  return RecheckStream(*source.file, source.path, source.stream);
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
      return CannotCreate(name, opened.error);
    case OutputStatus::WriteFailed:
      return Failure(Cause::WriteFailed, name, opened.error);
  }
  // A default Outcome has the kind Done, which is what callers test before they go on.
  return {};
}

Outcome WriteOutput(CheckedSource& source, Output& output, const std::string& name,
                    CopyBuffer& buffer, CopyWatch* watch) {
  return ConvertStream(*source.file, output.Stream(), source.path, name, source.stream, buffer,
                       watch);
}

Outcome CommitOutput(const CheckedSource& source, Output& output, const std::string& name,
                     const CommitOptions& options) {
  const bool replacing = output.Replacing();
  const OutputResult committed = output.Commit(options);
  if (committed.status != OutputStatus::Done) return OpenedOutput(committed, name);
  Outcome converted;
  converted.path = source.path;
  converted.output = name;
  // For a source read once this count is known only after WriteOutput has copied it.
  converted.missingBytes = source.stream.missingBytes();
  converted.zeroRate = source.stream.zeroRate();
  converted.replaced = replacing;
  converted.notDurable = committed.notDurable;
  converted.accessListLost = committed.accessListLost;
  return converted;
}

Outcome StreamConversion(CheckedSource& source, PendingFile& destination, const std::string& name,
                         CopyBuffer& buffer) {
  Outcome outcome = RecheckSource(source);
  if (outcome.kind == OutcomeKind::Done) {
    outcome =
        ConvertStream(*source.file, destination.Stream(), source.path, name, source.stream, buffer);
  }
  // Closing is where a full disk behind a redirection may show.
  bool named = false;
  // Commit runs after a failed recheck or copy too, so the destination is closed either way; its
  // own error is reported only when nothing failed before it.
  const SystemError closed = destination.Commit(name, true, named);
  if (closed != 0 && outcome.kind == OutcomeKind::Done) {
    return Failure(Cause::WriteFailed, name, closed);
  }
  return outcome;
}

namespace {

// Whether `output`, past the header, holds exactly the data the conversion of
// `source` writes: the source's bytes, then 0xFF for each it lacks.
bool SameData(InputStream& output, CheckedSource& source, CopyBuffer& buffer) {
  // One buffer serves both sides: the output's bytes in the first half, the expected ones in the
  // second.
  constexpr std::size_t kHalf = kCopyBlockSize / 2;
  unsigned char* const written = buffer.bytes;
  unsigned char* const expected = buffer.bytes + kHalf;
  if (!output.Seek(kWaveHeaderSize) || !source.file->Seek(kXpcmHeaderSize)) return false;
  std::uint64_t present = source.stream.presentBytes();
  std::uint64_t left = source.stream.header.dataLength;
  while (left > 0) {
    const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(left, kHalf));
    // Past the source's end `from` falls short of `block` and the fill makes up the rest: with
    // halves of 256 KiB, 300 KiB of data and 280 KiB present, the second round compares 44 KiB, of
    // which 24 KiB are read and 20 KiB filled.
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(present, block));
    if (from > 0 && source.file->Read(expected, from).count != from) return false;
    std::fill(expected + from, expected + block, kMissingSampleByte);
    if (output.Read(written, block).count != block || std::memcmp(written, expected, block) != 0) {
      return false;
    }
    present -= from;
    left -= block;
  }
  return true;
}

}  // namespace

bool UpToDate(const Folder& folder, std::string_view name, CheckedSource& source, bool exactly,
              CopyBuffer& buffer) {
  FileStatus status;
  // Nothing is opened unless kind and size fit. Equal times count as up to date, and `exactly`
  // leaves the time out of it.
  if (folder.Inspect(name, status) != 0 || status.kind != FileKind::Regular ||
      status.size != WaveFileSize(source.stream.header) ||
      (!exactly && status.modified < source.Status().modified)) {
    return false;
  }
  // A stream has no second reading to compare with.
  if (exactly && source.stream.once) return false;
  std::unique_ptr<SourceFile> output;
  SourceCheck check;
  check.followLinks = false;
  // Ties the open to the file just inspected, so a name that has since come to mean another file
  // is not compared.
  check.expected = &status.identity;
  if (folder.OpenSource(name, check, output) != 0) return false;
  unsigned char head[kWaveHeaderSize];
  const std::array<unsigned char, kWaveHeaderSize> expected = WaveHeaderFor(source.stream.header);
  if (output->Read(head, sizeof head).count != sizeof head ||
      std::memcmp(head, expected.data(), sizeof head) != 0) {
    return false;
  }
  if (!exactly) return true;
  const bool same = SameData(*output, source, buffer);
  // Where the conversion, should it come, reads from.
  source.file->Seek(kXpcmHeaderSize);
  return same;
}
