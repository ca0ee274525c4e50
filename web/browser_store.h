// The page's store: the in-memory store's tree, whose files are the browser's
// File objects, read in the worker as the core asks (FileReaderSync, a window at
// a time), and whose outputs go to the page as they are written (worker.js keeps
// them in the browser's storage). Sources lie below /in, each file or folder the
// user gave in a folder of its own (/in/ROOT/), so that two of one name stay two;
// outputs lie below /out, under names that every system takes as they are.
//
//   BrowserStore store;
//   store.AddFile(0, "game/se/a.PCM", size, 7);   // the 7th file the page gave, below root 0
//   request.storage = &store.Storage();
//   RunBatch(request, page, &cancel);
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "memory_storage.h"

inline constexpr std::string_view kSourceRoot = "/in";
inline constexpr std::string_view kOutputRoot = "/out";
// Why an output's name is refused that some system would not take as it is.
inline constexpr SystemError kUnportableName = EINVAL;

class BrowserStore {
 public:
  BrowserStore();
  // The file the page numbers `id`, of `size` bytes, at `path` below the file or
  // folder the user gave as `root`.
  void AddFile(int root, const std::string& path, std::uint64_t size, int id);
  MemoryStorage& Storage() { return storage_; }

 private:
  MemoryStorage storage_;
};

// Where the store keeps `path` of the file or folder given as `root`.
std::string SourcePath(int root, std::string_view path);
// `path` below /in or /out, as the page names it (below what the user gave); any
// other path as it is.
std::string PageName(std::string_view path);
