#include "conversion.h"

#include <algorithm>

namespace {

Outcome FromOutput(const OutputResult& result, const std::string& destination) {
  switch (result.status) {
    case OutputStatus::Done:
      break;
    case OutputStatus::Skipped: {
      Outcome skipped;
      skipped.kind = OutcomeKind::Skipped;
      return skipped;
    }
    case OutputStatus::Exists:
      return FailedOutcome(&MessageCatalogue::fileExists, destination);
    case OutputStatus::SameAsSource:
      return FailedOutcome(&MessageCatalogue::sameAsSource, destination);
    case OutputStatus::CannotCreate:
      return FailedOutcome(&MessageCatalogue::cannotCreate, destination, result.error);
    case OutputStatus::WriteFailed:
      return FailedOutcome(&MessageCatalogue::writeFailed, destination, result.error);
  }
  return {};
}

// The header once more, just before the write: it must be the one that was checked,
// and the file no shorter than it was, so that nothing at all is written from a
// source that changed. One cut short during the copy is found by the copy itself.
Outcome Recheck(CheckedSource& source) {
  switch (ReadXpcmHeader(source.file, source.header)) {
    case XpcmReading::Unchanged:
      break;
    case XpcmReading::Changed:
      return FailedOutcome(&MessageCatalogue::sourceChanged, source.path);
    case XpcmReading::ReadFailed:
      return FailedOutcome(&MessageCatalogue::readFailed, source.path, source.file.Error());
  }
  std::uint64_t length = 0;
  if (!source.file.Size(length)) {
    return FailedOutcome(&MessageCatalogue::readFailed, source.path, source.file.Error());
  }
  if (length < source.length) return FailedOutcome(&MessageCatalogue::sourceChanged, source.path);
  return {};
}

Outcome Write(CheckedSource& source, File& destination, const std::string& name, CopyBuffer& buffer,
              std::atomic<std::uint64_t>* copied) {
  switch (WriteWaveFile(source.header, source.presentBytes(), source.file, destination, buffer,
                        copied)) {
    case WaveWriteStatus::Written:
      break;
    case WaveWriteStatus::ReadFailed:
      return FailedOutcome(&MessageCatalogue::readFailed, source.path, source.file.Error());
    case WaveWriteStatus::SourceShrank:
      return FailedOutcome(&MessageCatalogue::sourceChanged, source.path);
    case WaveWriteStatus::WriteFailed:
      return FailedOutcome(&MessageCatalogue::writeFailed, name, destination.Error());
  }
  Outcome converted;
  converted.missingBytes = source.missingBytes();
  converted.zeroRate = source.zeroRate();
  return converted;
}

}  // namespace

Outcome FailedOutcome(Message MessageCatalogue::*message, std::string path, SystemError error) {
  Outcome outcome;
  outcome.kind = OutcomeKind::Failed;
  outcome.message = message;
  outcome.path = std::move(path);
  outcome.error = error;
  return outcome;
}

std::uint64_t CheckedSource::presentBytes() const {
  const std::uint64_t held = length > kXpcmHeaderSize ? length - kXpcmHeaderSize : 0;
  return std::min<std::uint64_t>(held, header.dataLength);
}

std::uint64_t CheckedSource::excessBytes() const {
  const std::uint64_t end = kXpcmHeaderSize + header.dataLength;
  return length > end ? length - end : 0;
}

Outcome OpenSource(const std::string& path, CheckedSource& source) {
  source.path = path;
  if (const SystemError error = OpenForReading(path, source.file, source.identity, source.length)) {
    return FailedOutcome(&MessageCatalogue::cannotRead, path, error);
  }
  switch (CheckXpcmHeader(source.file, source.header)) {
    case XpcmVerdict::Accepted:
      return {};
    case XpcmVerdict::NotXpcm:
      return FailedOutcome(&MessageCatalogue::notXpcm, path);
    case XpcmVerdict::UnsupportedVariant:
      return FailedOutcome(&MessageCatalogue::unsupportedVariant, path);
    case XpcmVerdict::BadDataSize:
      return FailedOutcome(&MessageCatalogue::badDataSize, path);
    case XpcmVerdict::ReadFailed:
      break;
  }
  return FailedOutcome(&MessageCatalogue::readFailed, path, source.file.Error());
}

Outcome WriteConversion(CheckedSource& source, const std::string& destination,
                        ExistingOutput existing, bool sync, CopyBuffer& buffer,
                        std::atomic<std::uint64_t>* copied) {
  Outcome outcome = Recheck(source);
  if (outcome.kind != OutcomeKind::Done) return outcome;
  Output output;  // abandoned on every way out but the commit
  const OutputResult opened = output.Open(destination, source.identity, existing);
  if (opened.status != OutputStatus::Done) return FromOutput(opened, destination);
  outcome = Write(source, output.Stream(), destination, buffer, copied);
  if (outcome.kind != OutcomeKind::Done) return outcome;
  const OutputResult committed = output.Commit(sync);
  if (committed.status != OutputStatus::Done) return FromOutput(committed, destination);
  return outcome;
}

Outcome StreamConversion(CheckedSource& source, File& destination, const std::string& name,
                         CopyBuffer& buffer) {
  Outcome outcome = Recheck(source);
  if (outcome.kind == OutcomeKind::Done)
    outcome = Write(source, destination, name, buffer, nullptr);
  // Closing is where a full disk behind a redirection may show.
  if (!destination.Close() && outcome.kind == OutcomeKind::Done) {
    return FailedOutcome(&MessageCatalogue::writeFailed, name, destination.Error());
  }
  return outcome;
}

std::string Describe(const Outcome& outcome, const MessageCatalogue& texts) {
  if (outcome.message == nullptr) return {};
  std::string text = WithPath((texts.*outcome.message).text, outcome.path);
  if (outcome.error != 0) text += " (" + DescribeSystemError(outcome.error) + ")";
  return text;
}

std::string_view CaptionOf(const Outcome& outcome, const MessageCatalogue& texts) {
  return outcome.message == nullptr ? std::string_view() : (texts.*outcome.message).caption;
}

bool IsDiskFull(const Outcome& outcome) {
  return outcome.message == &MessageCatalogue::writeFailed && IsDiskFullError(outcome.error);
}
