// The browser's store under Node, with the page's side played by this file: the
// worker's reads and outputs are the functions below, over a table of files and
// a record of what the page was given to keep.
#include "browser_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "run.h"
#include "scripted_front_end.h"
#include "xpcm_fixtures.h"

namespace {

struct Page {
  std::map<int, Bytes> files;    // the page's files by their numbers
  std::map<int, int> readsLeft;  // a file that fails (its code) after so many reads
  int failure = 0;
  std::map<int, Bytes> open;          // outputs begun and not yet kept or dropped
  std::map<std::string, Bytes> kept;  // by the path the page was told
  int nextOutput = 1;
};
Page page;

}  // namespace

extern "C" {
int web_read(int id, double offset, unsigned char* into, int size) {
  auto left = page.readsLeft.find(id);
  if (left != page.readsLeft.end() && left->second-- == 0) return page.failure;
  const Bytes& bytes = page.files.at(id);
  const std::size_t from = std::min(bytes.size(), static_cast<std::size_t>(offset));
  const std::size_t count = std::min(bytes.size() - from, static_cast<std::size_t>(size));
  std::memcpy(into, bytes.data() + from, count);
  return static_cast<int>(count);
}
int web_output_begin() {
  page.open[page.nextOutput] = {};
  return page.nextOutput++;
}
int web_output_write(int output, const unsigned char* bytes, int size) {
  Bytes& into = page.open.at(output);
  into.insert(into.end(), bytes, bytes + size);
  return 0;
}
int web_output_keep(int output, const char* path) {
  page.kept[path] = page.open.at(output);
  page.open.erase(output);
  return 0;
}
void web_output_drop(int output) { page.open.erase(output); }
}

namespace {

const Bytes kSamples = {1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kSource = XpcmFile(36 + 8, 22050, 88200, kSamples);
const Bytes kWave = ExpectedWave(kSamples, 22050, 88200);

class BrowserRun : public testing::Test {
 protected:
  void SetUp() override { page = Page(); }
  int Batch(std::vector<std::string> sources) {
    BatchRequest request;
    request.sources = std::move(sources);
    request.directory = "/out";
    request.storage = storage.get();
    return RunBatch(request, user, nullptr);
  }
  void Add(const std::string& path, const Bytes& bytes) {
    const int id = static_cast<int>(page.files.size());
    page.files[id] = bytes;
    storage->AddFile(path, bytes.size(), id);
  }

  std::unique_ptr<BrowserStorage> storage = std::make_unique<BrowserStorage>("/out");
  ScriptedFrontEnd user;
};

// Two sources of one name stay two; each output goes to the page under its path
// below the output folder, whole, and nothing is left open.
TEST_F(BrowserRun, OutputsGoToThePageUnderTheirPathsBelowTheOutputFolder) {
  Add("/in/0/game/se/a.PCM", kSource);
  Add("/in/0/game/b.PCM", kSource);
  Add("/in/1/a.PCM", kSource);
  EXPECT_EQ(Batch({"/in/0/game", "/in/1/a.PCM"}), kExitConverted);
  EXPECT_EQ(page.kept, (std::map<std::string, Bytes>{
                           {"se/a.wav", kWave}, {"b.wav", kWave}, {"a.wav", kWave}}));
  EXPECT_TRUE(page.open.empty());
  FileStatus kept;
  ASSERT_EQ(storage->Inspect("/out/se/a.wav", false, kept), 0);
  EXPECT_EQ(kept.kind, FileKind::Regular);
  EXPECT_EQ(kept.size, kWave.size());
}

// A name that some system would not take as it is, and a failing read, fail
// their own sources alone; what was begun for them is dropped, never kept.
TEST_F(BrowserRun, RefusedNamesAndFailedReadsKeepNothingOfTheirOwn) {
  const struct {
    const char* name;
    int failure;  // of the page's reads, after the header's check
    Outcome told;
  } cases[] = {
      {"con.PCM", 0, CannotCreate("/out/con.wav", kReservedName)},
      {"a:b.PCM", 0, CannotCreate("/out/a:b.wav", kUnportableName)},
      {"cut.PCM", -3, ReadFailure("/in/1/cut.PCM", kChangedSource)},
      {"refused.PCM", -1, ReadFailure("/in/1/refused.PCM", kErrorIo)},
  };
  for (const auto& c : cases) {
    SetUp();
    storage = std::make_unique<BrowserStorage>("/out");
    user = ScriptedFrontEnd();
    Add("/in/0/ok.PCM", kSource);
    Add(std::string("/in/1/") + c.name, kSource);
    if (c.failure != 0) {
      page.readsLeft[1] = 1;
      page.failure = c.failure;
    }
    const std::string source = std::string("/in/1/") + c.name;
    EXPECT_EQ(Batch({"/in/0/ok.PCM", source}), kExitFailed) << c.name;
    EXPECT_EQ(user.finished[source],
              std::string(CaptionOf(c.told)) + "|" + Describe(c.told, Edition::Japanese))
        << c.name;
    EXPECT_EQ(page.kept, (std::map<std::string, Bytes>{{"ok.wav", kWave}})) << c.name;
    EXPECT_TRUE(page.open.empty()) << c.name;
  }
}

}  // namespace
