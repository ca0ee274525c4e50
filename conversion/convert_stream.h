// One conversion over streams, with no file underneath: check a source's header,
// check it again, and convert it into an output stream, with the whole outcome
// (the warnings, the 0xFF fill, the excess bytes). Every store's sources, the
// stream source "-" and the web page's files go through here.
//
//   CheckedStream checked;
//   Outcome outcome = CheckStream(source, "a.PCM", checked);      // before any question
//   outcome = RecheckStream(source, "a.PCM", checked);             // after them
//   outcome = ConvertStream(source, sink, "a.PCM", "a.wav", checked, *buffer);
#pragma once

#include <cstdint>
#include <string>

#include "copy_buffer.h"
#include "outcome.h"
#include "stream.h"
#include "wave_writer.h"
#include "xpcm_header.h"

// A source whose header passed, and how its bytes stand against it.
struct CheckedStream {
  XpcmHeader header;
  std::uint64_t size = 0;  // the source's length when it was checked
  // Read once, front to back (a pipe, a FIFO, standard input): its length unknown
  // until it ends; what it lacks is counted as it is copied.
  bool once = false;
  std::uint64_t streamMissing = 0;

  // The sample bytes the source holds, those it lacks and those beyond dataLength.
  std::uint64_t presentBytes() const;
  std::uint64_t missingBytes() const;
  std::uint64_t excessBytes() const;
  bool zeroRate() const { return header.sampleRate == 0 || header.byteRate == 0; }
};

// Checks the header of `source`; `checked.size` and `checked.once` say what the
// caller knows of its length. `path` is what a failure names.
Outcome CheckStream(InputStream& source, const std::string& path, CheckedStream& checked);
// The header once more, just before the output is opened: it must be the one that
// was checked, and the source no shorter than it was, so that nothing at all is
// written from a source that changed. A stream has no second reading.
Outcome RecheckStream(InputStream& source, const std::string& path, CheckedStream& checked);
// Writes the WAVE file into `destination`: the converted outcome, its output
// named `output`, with its warnings; or the failure, or Stopped when `watch`
// stopped it. A source cut short during the copy is refused, not padded.
Outcome ConvertStream(InputStream& source, OutputStream& destination, const std::string& path,
                      const std::string& output, CheckedStream& checked, CopyBuffer& buffer,
                      CopyWatch* watch = nullptr);
