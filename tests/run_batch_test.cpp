// The batch driver, against real folders with a scripted front end: what it
// tells, what it counts, how it stops (a cancel, a full disk, no inodes left),
// the questions it asks, and its job rule.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "batch.h"
#include "paths.h"
#include "run.h"
#include "scripted_front_end.h"
#include "test_files.h"

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace {

const Bytes kSamples = {1, 2, 3, 4, 5, 6, 7, 8};

class BatchRun : public TempFolderTest {
 protected:
  std::string File(const std::string& name, const Bytes& samples = kSamples) {
    fs::create_directories((dir_ / PathOf(name)).parent_path());
    WriteBytes(dir_ / PathOf(name),
               XpcmFile(static_cast<std::uint32_t>(36 + samples.size()), 8000, 32000, samples));
    return At(name);
  }
  void ExpectWave(const std::string& name, const Bytes& samples = kSamples) {
    EXPECT_EQ(ReadBytes(dir_ / PathOf(name)), ExpectedWave(samples, 8000, 32000)) << name;
  }
  std::size_t FilesBelow(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / PathOf(folder))) {
      count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
  }
  ScriptedFrontEnd user;
};

TEST_F(BatchRun, TellsEverySourceOnceAndCountsThem) {
  File("t/a.PCM");
  File("t/sub/b.PCM");
  WriteBytes(dir_ / "t" / "sub" / "bad.PCM", BytesOf("RIFF, not XPCM"));
  File("t/old.PCM");
  fs::create_directories(dir_ / "out");
  WriteBytes(dir_ / "out" / "old.wav", BytesOf("old"));
  BatchRequest request;
  request.sources = {At("t")};
  request.directory = At("out");
  request.jobs = 4;
  EXPECT_EQ(RunBatch(request, user), kExitFailed);
  const std::string out = At("out");
  EXPECT_EQ(user.finished,
            (std::map<std::string, std::string>{
                {JoinPath(At("t"), "a.PCM"), "converted"},
                {JoinPath(At("t"), JoinPath("sub", "b.PCM")), "converted"},
                {JoinPath(At("t"), JoinPath("sub", "bad.PCM")),
                 "HeaderError|これはロウセンダの音声形式ではありません。"},
                {JoinPath(At("t"), "old.PCM"),
                 "FileExistsError|ファイル " + JoinPath(out, "old.wav") + " は既に存在します。"}}));
  ASSERT_TRUE(user.summary);
  EXPECT_EQ(user.summary->converted, 2u);
  EXPECT_EQ(user.summary->failed, 2u);
  EXPECT_EQ(user.summary->notTried, 0u);
  EXPECT_EQ(user.start.files, 4u);
  EXPECT_EQ(user.start.toConvert, 3u);  // the bad header is found by its worker
  EXPECT_EQ(user.start.jobs, 3u);       // no more workers than files to convert
  ExpectWave("out/a.wav");
  ExpectWave("out/sub/b.wav");
  EXPECT_EQ(ReadBytes(dir_ / "out" / "old.wav"), BytesOf("old"));
}

// The walk meets a link before the file it names: the file keeps the output.
TEST_F(BatchRun, LinkFoundBeforeItsTargetIsSkippedAsADuplicate) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
  File("t/b/x.PCM");
  fs::create_directories(dir_ / "t" / "a");
  fs::create_symlink("../b/x.PCM", dir_ / "t" / "a" / "link.PCM");
  BatchRequest request;
  request.sources = {At("t")};
  request.directory = At("o");
  EXPECT_EQ(RunBatch(request, user), kExitConverted);
  ExpectWave("o/b/x.wav");
  EXPECT_FALSE(fs::exists(dir_ / "o" / "a"));
  EXPECT_EQ(user.finished[At("t/a/link.PCM")], "skipped|ファイル " + At("t/a/link.PCM") + " は " +
                                                   At("t/b/x.PCM") +
                                                   " と同じファイルなので、飛ばしました。");
  EXPECT_EQ(user.summary->skipped, 1u);
#endif
}

// A cancel stops the run within one copy block: what is done is whole, the rest
// is counted as not converted, and nothing else is left.
TEST_F(BatchRun, CancelStopsTheRunAndCountsWhatWasNotConverted) {
  for (int i = 0; i < 6; ++i) File("t/f" + std::to_string(i) + ".PCM");
  std::atomic<bool> cancel{false};
  user.atFinished = [&](const ItemReport&) { cancel = true; };
  BatchRequest request;
  request.sources = {At("t")};
  request.directory = At("out");
  request.jobs = 1;
  EXPECT_EQ(RunBatch(request, user, &cancel), kExitSilent);  // as a cancelled question
  ASSERT_TRUE(user.summary);
  EXPECT_TRUE(user.summary->cancelled);
  EXPECT_EQ(user.summary->converted, 1u);
  EXPECT_EQ(user.summary->notTried, 5u);
  EXPECT_EQ(FilesBelow("out"), 1u);
  ExpectWave("out/f0.wav");
}

// Windows asks: every header first, then the folder, then what to do with existing outputs.
TEST_F(BatchRun, QuestionsComeAfterTheCheckAndCancelWritesNothing) {
  File("t/a.PCM");
  File("t/b.PCM");
  File("t/sub/c.PCM");
  WriteBytes(dir_ / "t" / "bad.PCM", BytesOf("nothing"));
  fs::create_directories(dir_ / "out" / "sub");
  WriteBytes(dir_ / "out" / "a.wav", BytesOf("old"));
  WriteBytes(dir_ / "out" / "sub" / "c.wav", BytesOf("old"));
  BatchRequest request;
  request.sources = {At("t")};
  request.existing = ExistingPolicy::Ask;
  request.checkFirst = true;
  request.askFolder = true;

  EXPECT_EQ(RunBatch(request, user), kExitSilent);  // the picker cancelled
  // It opens in the folder that holds the dropped one, not inside it.
  EXPECT_EQ(user.events, (std::vector<std::string>{"folder|" + Utf8(dir_)}));

  for (const ExistingChoice choice :
       {ExistingChoice::Cancel, ExistingChoice::Skip, ExistingChoice::Replace}) {
    user = ScriptedFrontEnd();
    user.folder = At("out");
    user.existing = choice;
    const int status = RunBatch(request, user);
    // Each taken name, below the output folder.
    EXPECT_EQ(user.events,
              (std::vector<std::string>{"folder|" + Utf8(dir_),
                                        "existing|a.wav," + JoinPath("sub", "c.wav")}));
    if (choice == ExistingChoice::Cancel) {
      EXPECT_EQ(status, kExitSilent);
      EXPECT_FALSE(user.summary);
      EXPECT_FALSE(fs::exists(dir_ / "out" / "b.wav"));
      continue;
    }
    EXPECT_EQ(status, kExitFailed);  // bad.PCM, found before any question
    EXPECT_EQ(user.start.toConvert, choice == ExistingChoice::Skip ? 1u : 3u);
    ExpectWave("out/b.wav");
    if (choice == ExistingChoice::Skip) {
      EXPECT_EQ(ReadBytes(dir_ / "out" / "a.wav"), BytesOf("old"));
      EXPECT_EQ(ReadBytes(dir_ / "out" / "sub" / "c.wav"), BytesOf("old"));
      EXPECT_EQ(user.summary->skipped, 2u);
    } else {
      ExpectWave("out/a.wav");
      ExpectWave("out/sub/c.wav");
    }
    fs::remove(dir_ / "out" / "b.wav");
  }
}

// Only bad files: the front end hears each reason, and no question is asked.
TEST_F(BatchRun, NothingToConvertAsksNothing) {
  WriteBytes(dir_ / "bad.PCM", BytesOf("nothing"));
  BatchRequest request;
  request.sources = {At("bad.PCM")};
  request.checkFirst = request.askFolder = true;
  request.existing = ExistingPolicy::Ask;
  EXPECT_EQ(RunBatch(request, user), kExitFailed);
  EXPECT_TRUE(user.events.empty());
  EXPECT_EQ(user.finished[At("bad.PCM")], "HeaderError|これはロウセンダの音声形式ではありません。");
  EXPECT_EQ(user.summary->failed, 1u);
}

#ifdef __linux__
// The disk is full when the system says so, whatever the step: out of blocks while
// writing, or out of inodes while creating. The files after it are not tried.
TEST_F(BatchRun, FullDiskStopsTheRunOutOfBlocksOrOutOfInodes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const struct {
    const char* options;
    Bytes samples;
  } cases[] = {{"size=256k", Bytes(100 << 10, 7)}, {"size=64m,nr_inodes=4", kSamples}};
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "m");
    fs::remove_all(dir_ / "src");
    fs::create_directories(dir_ / "m");
    if (::mount("tmpfs", At("m").c_str(), "tmpfs", 0, c.options) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    for (int i = 0; i < 10; ++i) File("src/f" + std::to_string(i) + ".PCM", c.samples);
    user = ScriptedFrontEnd();
    BatchRequest request;
    request.sources = {At("src")};
    request.directory = At("m");
    request.jobs = 1;
    EXPECT_EQ(RunBatch(request, user), kExitFailed) << c.options;
    ASSERT_TRUE(user.summary) << c.options;
    EXPECT_TRUE(user.summary->diskFull) << c.options;
    EXPECT_EQ(user.summary->failed, 1u) << c.options;
    EXPECT_GT(user.summary->notTried, 0u) << c.options;
    EXPECT_EQ(user.summary->converted + user.summary->failed + user.summary->notTried, 10u);
    for (std::size_t i = 0; i < user.summary->converted; ++i) {
      ExpectWave("m/f" + std::to_string(i) + ".wav", c.samples);
    }
    ::umount2(At("m").c_str(), MNT_DETACH);
  }
}
#endif

TEST(JobRule, HardwareThreadsAtMost256AtMostTheFilesAndWithinTheDescriptors) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const auto limits = [&](std::size_t descriptors) {
    StorageLimits limits;
    limits.processors = hardware;
    limits.handles = descriptors;
    return limits;
  };
  const struct {
    std::optional<unsigned> requested;
    std::size_t toConvert;
    std::size_t descriptors;
    unsigned jobs;
  } cases[] = {
      {8, 100, 1 << 20, 8},
      {1000, 5000, 1 << 20, 256},
      {16, 3, 1 << 20, 3},
      {16, 0, 1 << 20, 1},
      {16, 100, 5, 1},
      {16, 100, 6 * 4 + 3, 4},
      {std::nullopt, 1, 1 << 20, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JobsFor(c.requested, c.toConvert, limits(c.descriptors)), c.jobs)
        << (c.requested ? *c.requested : 0) << " " << c.toConvert << " " << c.descriptors;
  }
  EXPECT_EQ(JobsFor(std::nullopt, 100000, limits(1 << 20)), std::min(hardware, 256u));
  // A store without threads runs one job, whatever is asked.
  StorageLimits single = limits(1 << 20);
  single.threads = false;
  EXPECT_EQ(JobsFor(16, 100, single), 1u);
}

}  // namespace
