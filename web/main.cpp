// The page's entry points, called by worker.js: a fresh store for each run, the
// browser's files added to it, and the core's own batch over it, into /out.
#include <emscripten/emscripten.h>

#include <memory>
#include <string>
#include <vector>

#include "browser_store.h"
#include "page_front_end.h"
#include "paths.h"
#include "run.h"

namespace {

std::unique_ptr<BrowserStore> store;
std::vector<std::string> sources;

}  // namespace

extern "C" {

// A new run: nothing found yet.
EMSCRIPTEN_KEEPALIVE void rsd_begin() {
  store = std::make_unique<BrowserStore>();
  sources.clear();
}

// A file the page holds as `id`, at `path` below what was picked or dropped.
EMSCRIPTEN_KEEPALIVE void rsd_add_file(const char* path, double size, int id) {
  store->AddFile(path, static_cast<std::uint64_t>(size), id);
}

// A file or folder the user gave, by its path: what the run converts.
EMSCRIPTEN_KEEPALIVE void rsd_add_source(const char* path) {
  sources.push_back(JoinPath(kSourceRoot, path));
}

// Converts every source into /out, telling the page as it goes; the status.
EMSCRIPTEN_KEEPALIVE int rsd_run(int english) {
  PageFrontEnd page(english ? Edition::English : Edition::Japanese);
  BatchRequest request;
  request.sources = sources;
  request.directory = std::string(kOutputRoot);
  return RunBatch(request, page, &page.cancel, store->Storage());
}
}
