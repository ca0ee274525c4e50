// The page's entry points, called by worker.js: a fresh store for each run, the
// browser's files added to it, and the core's own batch over it, into /out.
#include <emscripten/emscripten.h>

#include <memory>
#include <string>
#include <vector>

#include "browser_storage.h"
#include "page_front_end.h"
#include "run.h"

namespace {

std::unique_ptr<BrowserStorage> store;
std::vector<std::string> sources;
std::vector<TakenOutput> taken;

}  // namespace

extern "C" {

// A new run: nothing found yet.
EMSCRIPTEN_KEEPALIVE void rsd_begin() {
  store = std::make_unique<BrowserStorage>(std::string(kOutputRoot));
  sources.clear();
  taken.clear();
}

// A file the page holds as `id`, at `path` below the file or folder given as `root`.
EMSCRIPTEN_KEEPALIVE void rsd_add_file(int root, const char* path, double size, int id) {
  store->AddFile(SourcePath(root, path), static_cast<std::uint64_t>(size), id);
}

// The file or folder the user gave as `root`, by its name: what the run converts.
EMSCRIPTEN_KEEPALIVE void rsd_add_source(int root, const char* name) {
  sources.push_back(SourcePath(root, name));
}

// An output the page's list holds from an earlier run, at `path` below /out, of
// `source` as the page shows it: a new output of that name clashes with it.
EMSCRIPTEN_KEEPALIVE void rsd_add_taken(const char* path, const char* source) {
  taken.push_back({path, source});
}

// Converts every source into /out, telling the page as it goes; the status.
EMSCRIPTEN_KEEPALIVE int rsd_run(int english) {
  PageFrontEnd page(english ? Edition::English : Edition::Japanese);
  BatchRequest request;
  request.sources = sources;
  request.directory = std::string(kOutputRoot);
  request.storage = store.get();
  request.taken = taken;
  return RunBatch(request, page, &page.cancel);
}
}
