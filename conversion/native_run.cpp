// The seam's calls that work on the platform's store alone, for the front ends
// that run on it: built with that store, which the browser has none of.
#include <utility>

#include "conversion.h"
#include "run.h"
#include "storage.h"

void StartNativeStorage() { NativeStorage(); }

PathKind KindOfPath(const std::string& path, bool followLinks) {
  if (path == "-") return PathKind::Stream;
  FileStatus status;
  NativeStorage().Inspect(path, followLinks, status);
  switch (status.kind) {
    case FileKind::Missing:
      return PathKind::Missing;
    case FileKind::Regular:
      return PathKind::File;
    case FileKind::Folder:
      return PathKind::Folder;
    case FileKind::Link:
      return PathKind::Link;
    case FileKind::Other:
      break;
  }
  return PathKind::Stream;
}

Outcome CheckSource(const std::string& path) {
  CheckedSource source;
  return OpenSource(NativeStorage(), path, {}, source);
}

void RemoveTemporariesOnTheWayOut() { NativeStorage().RemoveTemporaryOutputs(); }

void StopNamingOutputs() { NativeStorage().Gate().Close(); }

void BeforeFirstNamedTemporary(std::function<void()> hook) {
  NativeStorage().BeforeFirstNamedTemporary(std::move(hook));
}
