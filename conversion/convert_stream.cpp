/*
 * Checks a source's header, checks it again and converts it, turning each verdict into an Outcome
 * that names the path concerned. CheckedStream carries the state between the calls: the header
 * read by CheckStream, the size set by the caller, and the missing bytes counted during the copy
 * of a source read once. For other sources the counts are worked out from size and header alone.
 */
#include "convert_stream.h"

#include <algorithm>

std::uint64_t CheckedStream::presentBytes() const {
  if (once) return header.dataLength;  // as much as comes
  // A source no longer than its header holds 0 sample bytes; the test keeps the unsigned
  // subtraction from wrapping. With a 24-byte header, size 1024 and dataLength 1200, 1000 bytes
  // are present and 200 missing.
  const std::uint64_t held = size > kXpcmHeaderSize ? size - kXpcmHeaderSize : 0;
  return std::min<std::uint64_t>(held, header.dataLength);
}

std::uint64_t CheckedStream::missingBytes() const {
  return once ? streamMissing : header.dataLength - presentBytes();
}

std::uint64_t CheckedStream::excessBytes() const {
  if (once) return 0;
  const std::uint64_t end = kXpcmHeaderSize + header.dataLength;
  return size > end ? size - end : 0;
}

Outcome CheckStream(InputStream& source, const std::string& path, CheckedStream& checked) {
  switch (CheckXpcmHeader(source, checked.header)) {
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
  return ReadFailure(path, source.Error());
}

// One cut short during the copy is found by the copy itself.
Outcome RecheckStream(InputStream& source, const std::string& path, CheckedStream& checked) {
  if (checked.once) return {};
  switch (ReadXpcmHeader(source, checked.header)) {
    case XpcmReading::Unchanged:
      break;
    case XpcmReading::Changed:
      return Failure(Cause::SourceChanged, path);
    case XpcmReading::ReadFailed:
      return ReadFailure(path, source.Error());
  }
  std::uint64_t length = 0;
  if (!source.Size(length)) return ReadFailure(path, source.Error());
  // Growth is let through, as the counts still rest on the size first checked; only a loss of
  // bytes is refused.
  if (length < checked.size) return Failure(Cause::SourceChanged, path);
  return {};
}

Outcome ConvertStream(InputStream& source, OutputStream& destination, const std::string& path,
                      const std::string& output, CheckedStream& checked, CopyBuffer& buffer,
                      CopyWatch* watch) {
  switch (WriteWaveFile(checked.header, checked.presentBytes(), source, destination, buffer, watch,
                        checked.once ? &checked.streamMissing : nullptr)) {
    case WaveWriteStatus::Written:
      break;
    case WaveWriteStatus::ReadFailed:
      return ReadFailure(path, source.Error());
    case WaveWriteStatus::SourceShrank:
      return Failure(Cause::SourceChanged, path);
    case WaveWriteStatus::WriteFailed:
      return Failure(Cause::WriteFailed, output, destination.Error());
    case WaveWriteStatus::Stopped:
      return Stopped(path);
  }
  Outcome converted;
  converted.path = path;
  converted.output = output;
  // Asked after the copy, since for a source read once streamMissing is filled in by
  // WriteWaveFile.
  converted.missingBytes = checked.missingBytes();
  converted.zeroRate = checked.zeroRate();
  return converted;
}
