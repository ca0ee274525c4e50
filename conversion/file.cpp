// What both forms of File share.
#include <algorithm>

#include "file.h"

bool File::Seek(std::uint64_t offset) {
  if (stream_) {
    // A stream goes forward only, by reading: to its end, when it ends first.
    unsigned char skipped[512];
    while (position_ < offset) {
      const ReadResult read =
          Read(skipped, static_cast<std::size_t>(std::min<std::uint64_t>(offset - position_, 512)));
      if (read.failed) return false;
      if (read.count == 0) return true;
    }
    return position_ == offset;
  }
  position_ = offset;
  return true;
}
