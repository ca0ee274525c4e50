// The page's store: the in-memory store's tree, whose files are the browser's
// File objects, read in the worker as the core asks (FileReaderSync, a window at
// a time), and whose outputs go to the page as they are written (worker.js keeps
// them in the browser's storage). Sources lie below /in, outputs below /out.
//
//   BrowserStore store;
//   store.AddFile("game/se/a.PCM", size, 7);   // the 7th file the page gave
//   RunBatch(request, page, &cancel, store.Storage());
#pragma once

#include <string>
#include <string_view>

#include "memory_storage.h"

inline constexpr std::string_view kSourceRoot = "/in";
inline constexpr std::string_view kOutputRoot = "/out";

class BrowserStore {
 public:
  BrowserStore();
  // The file the page numbers `id`, of `size` bytes, at `path` below the sources.
  void AddFile(const std::string& path, std::uint64_t size, int id);
  MemoryStorage& Storage() { return storage_; }

 private:
  MemoryStorage storage_;
};

// `path` below /in or /out, as the page names it; any other path as it is.
std::string PageName(std::string_view path);
