// --sync's pool on its own, over the in-memory store: when it is full (outputs,
// and the files and folders they hold open), that an output is told only once
// the flush of its name is done, and that a gate closed from outside names none.
#include "sync_pool.h"

#include <gtest/gtest.h>

#include <map>

#include "memory_storage.h"
#include "paths.h"
#include "xpcm_fixtures.h"

namespace {

const Bytes kSamples = {1, 2, 3, 4, 5, 6, 7, 8};

std::string At(std::string_view relative) {
  std::string path(1, kPathSeparator);
  for (const char c : relative) path += c == '/' ? kPathSeparator : c;
  return path;
}

class Pool : public testing::Test {
 protected:
  // The source `name` converted into the folder `below` of /o, not yet named; the
  // outputs of one folder share its handle, as a worker's do.
  SyncPool::Member Written(const std::string& below, const std::string& name) {
    const std::string source = At("t/" + name + ".PCM");
    storage.AddFile(source, XpcmFile(36 + 8, 22050, 88200, kSamples));
    SyncPool::Member member;
    member.output = JoinPath(At("o/" + below), name + ".wav");
    EXPECT_EQ(OpenSource(storage, source, {}, member.source).kind, OutcomeKind::Done);
    FolderRef& folder = folders[below];
    if (!folder) {
      EXPECT_EQ(storage.OpenFolder(At("o/" + below), true, folder), 0);
    }
    member.file = std::make_unique<Output>(storage);
    EXPECT_EQ(member.file
                  ->OpenIn(folder, name + ".wav", member.source.Identity(), ExistingOutput::Replace,
                           nullptr)
                  .status,
              OutputStatus::Done);
    EXPECT_EQ(WriteOutput(member.source, *member.file, member.output, *buffer).kind,
              OutcomeKind::Done);
    return member;
  }
  // Whether each addition, in turn, filled the pool.
  std::vector<bool> Fills(SyncPool& pool,
                          const std::vector<std::pair<std::string, std::string>>& outputs) {
    std::vector<bool> filled;
    for (const auto& [below, name] : outputs) {
      SyncPool::Members taken;
      filled.push_back(pool.Add(Written(below, name), taken));
      if (filled.back())
        pool.Flush(
            taken, false, gate, [](const auto&) {}, [](const auto&) {});
    }
    return filled;
  }

  MemoryStorage storage;
  std::map<std::string, FolderRef> folders;
  NamingGate gate;
  std::unique_ptr<CopyBuffer> buffer = NewCopyBuffer();
};

// Seven handles: an output holds its own, its folder counts once for the pool,
// and a file it replaces one more; full when another might not fit.
TEST_F(Pool, IsFullAtTheHandlesItsOutputsHold) {
  SyncPool oneFolder(100, 7, UINT64_MAX);
  EXPECT_EQ(Fills(oneFolder, {{"a", "f1"}, {"a", "f2"}, {"a", "f3"}, {"a", "f4"}, {"a", "f5"}}),
            (std::vector<bool>{false, false, false, true, false}));
  SyncPool folders(100, 7, UINT64_MAX);
  EXPECT_EQ(Fills(folders, {{"b", "g1"}, {"c", "g2"}, {"d", "g3"}}),
            (std::vector<bool>{false, false, true}));
  storage.AddFile(At("o/e/h1.wav"), Bytes{0});  // to be replaced
  SyncPool replacing(100, 7, UINT64_MAX);
  EXPECT_EQ(Fills(replacing, {{"e", "h1"}, {"e", "h2"}, {"e", "h3"}}),
            (std::vector<bool>{false, false, true}));
  SyncPool files(2, 1 << 20, UINT64_MAX);
  EXPECT_EQ(Fills(files, {{"f", "k1"}, {"f", "k2"}}), (std::vector<bool>{false, true}));
}

// Named after the flush of their data, told after the flush of their names.
TEST_F(Pool, TellsAnOutputOnlyOnceItsNameIsOnTheDisk) {
  SyncPool pool(3, 1 << 20, UINT64_MAX);
  SyncPool::Members taken;
  EXPECT_FALSE(pool.Add(Written("a", "f1"), taken));
  EXPECT_FALSE(pool.Add(Written("b", "f2"), taken));
  ASSERT_TRUE(pool.Add(Written("a", "f3"), taken));
  std::vector<std::size_t> flushesWhenNamed;
  std::vector<std::string> told;
  pool.Flush(
      taken, false, gate,
      [&](const SyncPool::Member&) { flushesWhenNamed.push_back(storage.flushes); },
      [&](const SyncPool::Member& member) {
        EXPECT_EQ(storage.flushes, 2u);
        EXPECT_EQ(member.outcome.kind, OutcomeKind::Done);
        EXPECT_TRUE(storage.Contents(member.output));
        told.push_back(member.output);
      });
  EXPECT_EQ(flushesWhenNamed, std::vector<std::size_t>(3, 1u));
  EXPECT_EQ(told, (std::vector<std::string>{At("o/a/f1.wav"), At("o/b/f2.wav"), At("o/a/f3.wav")}));
}

// Closed while the data was flushed: nothing gets a name, nothing is told.
TEST_F(Pool, NamesNothingOnceTheGateIsClosed) {
  SyncPool pool(2, 1 << 20, UINT64_MAX);
  SyncPool::Members taken;
  EXPECT_FALSE(pool.Add(Written("a", "f1"), taken));
  ASSERT_TRUE(pool.Add(Written("a", "f2"), taken));
  gate.Close();
  std::size_t heard = 0;
  pool.Flush(
      taken, false, gate, [&](const SyncPool::Member&) { ++heard; },
      [&](const SyncPool::Member&) { ++heard; });
  EXPECT_EQ(heard, 0u);
  EXPECT_EQ(storage.Names(At("o/a")), std::vector<std::string>{});
  EXPECT_EQ(storage.commits, 0u);
}

}  // namespace
