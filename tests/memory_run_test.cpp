// The driver, the planner and the batch on the in-memory store, where every
// fault a disk has is turned on by the test: a write, a read, a flush or a commit
// that fails, a full disk out of bytes or out of files, a folder that cannot be
// listed, a name taken or a source changed at a given moment. Nothing here needs
// root, a mount or a preloaded library, and it runs in the WebAssembly build too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "memory_storage.h"
#include "paths.h"
#include "run.h"
#include "scripted_front_end.h"
#include "xpcm_fixtures.h"

namespace {

using Events = std::vector<std::string>;
using Moment = MemoryStorage::Moment;

const Bytes kSamples = {1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kSource = XpcmFile(36 + 8, 22050, 88200, kSamples);
const Bytes kWave = ExpectedWave(kSamples, 22050, 88200);
const std::string kDone = "OK|完了しました。";

// "/a/b" in the platform's spelling.
std::string At(std::string_view relative) {
  std::string path(1, kPathSeparator);
  for (const char c : relative) path += c == '/' ? kPathSeparator : c;
  return path;
}

std::string Shown(Cause cause, const std::string& path = {}, SystemError error = 0) {
  std::string text =
      std::string(TextsOf(cause).caption) + "|" + Format(TextsOf(cause).japanese, {path});
  return error == 0 ? text : text + " (" + DescribeSystemError(error) + ")";
}

// The memory store, told to the driver as one its threads may share: for a test
// whose threads never use it at once.
class SharedStore final : public Storage {
 public:
  explicit SharedStore(MemoryStorage& memory) : memory_(memory) {}
  SystemError Inspect(const std::string& path, bool followLinks, FileStatus& status) override {
    return memory_.Inspect(path, followLinks, status);
  }
  SystemError OpenFolder(const std::string& path, bool make, FolderRef& folder) override {
    return memory_.OpenFolder(path, make, folder);
  }
  SystemError OpenSource(const std::string& path, const SourceCheck& check,
                         std::unique_ptr<SourceFile>& file) override {
    return memory_.OpenSource(path, check, file);
  }
  SystemError ResolveOutputPath(const std::string& path, OutputPath& resolved) override {
    return memory_.ResolveOutputPath(path, resolved);
  }
  SystemError OpenDirect(const std::string& path, bool truncate, const FileIdentity& source,
                         std::unique_ptr<PendingFile>& file) override {
    return memory_.OpenDirect(path, truncate, source, file);
  }
  SystemError OpenStandardOutput(std::unique_ptr<PendingFile>& file, FileStatus& status) override {
    return memory_.OpenStandardOutput(file, status);
  }
  bool RefusesNewFile(SystemError error) const override { return memory_.RefusesNewFile(error); }
  std::string AbsolutePath(const std::string& path) override { return memory_.AbsolutePath(path); }
  StorageLimits Limits(bool manyFiles) override {
    StorageLimits limits = memory_.Limits(manyFiles);
    limits.threads = true;
    return limits;
  }
  void RemoveTemporaryOutputs() override { memory_.RemoveTemporaryOutputs(); }

 private:
  MemoryStorage& memory_;
};

class MemoryRun : public testing::Test {
 protected:
  int Single(std::deque<std::optional<std::string>> paths, std::deque<bool> confirmations = {},
             const SingleRequest& request = {}) {
    user.paths = std::move(paths);
    user.confirmations = std::move(confirmations);
    SingleRequest onTheStore = request;
    onTheStore.storage = &storage;
    return RunSingle(At("in.PCM"), onTheStore, user);
  }
  int Batch(BatchRequest request, const std::atomic<bool>* cancel = nullptr) {
    request.storage = &storage;
    return RunBatch(request, user, cancel);
  }
  BatchRequest Into(const std::string& directory, std::vector<std::string> sources) {
    BatchRequest request;
    request.sources = std::move(sources);
    request.directory = directory;
    return request;
  }
  // The names below `folder`, and each one's bytes (empty for a folder).
  std::map<std::string, Bytes> Tree(const std::string& folder) {
    std::map<std::string, Bytes> tree;
    for (const std::string& name : storage.Names(folder)) {
      const std::string path = JoinPath(folder, name);
      if (storage.StatusOf(path).kind == FileKind::Folder) {
        for (const auto& [below, bytes] : Tree(path)) tree[JoinPath(name, below)] = bytes;
      } else {
        tree[name] = storage.Contents(path).value_or(Bytes());
      }
    }
    return tree;
  }

  MemoryStorage storage;
  ScriptedFrontEnd user;
};

TEST_F(MemoryRun, SingleRunConvertsAndReportsCompletion) {
  storage.AddFile(At("in.PCM"), kSource);
  EXPECT_EQ(Single({At("out")}), kExitConverted);
  EXPECT_EQ(user.events, (Events{"ask", kDone}));
  EXPECT_EQ(storage.Contents(At("out.wav")), kWave);
  EXPECT_EQ(storage.Contents(At("in.PCM")), kSource);
  EXPECT_EQ(storage.StatusOf(At("out.wav")).mode, 0644u);  // no longer private
  EXPECT_EQ(storage.commits, 1u);
}

// Every fault of the single run is one message, and the destination is the old
// file or nothing.
// A name the system keeps for a device is told, and the question comes again, as a
// save dialog does with a name it cannot take.
TEST_F(MemoryRun, SingleRunAsksAgainAfterADevicesName) {
  storage.AddFile(At("in.PCM"), kSource);
  storage.nameRule = [](std::string_view name) -> SystemError {
    return name.substr(0, 4) == "nul." ? kReservedName : 0;
  };
  EXPECT_EQ(Single({At("nul"), At("nul.txt"), At("out")}), kExitConverted);
  EXPECT_EQ(user.events, (Events{"ask", Shown(Cause::ReservedName, At("nul.wav")), "ask",
                                 Shown(Cause::ReservedName, At("nul.txt")), "ask", kDone}));
  EXPECT_EQ(Tree(At("")), (std::map<std::string, Bytes>{{"in.PCM", kSource}, {"out.wav", kWave}}));
}

TEST_F(MemoryRun, SingleRunFaultsLeaveTheDestinationAsItWas) {
  const Bytes old = BytesOf("old output");
  const struct {
    const char* what;
    std::function<void(MemoryStorage&)> fault;
    bool existing;
    std::string event;
  } cases[] = {
      {"write",
       [](MemoryStorage& s) {
         s.faults.write = {1, kErrorIo};
       },
       false, Shown(Cause::WriteFailed, At("out.wav"), kErrorIo)},
      {"full", [](MemoryStorage& s) { s.faults.spaceLeft = 20; }, true,
       Shown(Cause::WriteFailed, At("out.wav"), kErrorNoSpace)},
      {"no file", [](MemoryStorage& s) { s.faults.filesLeft = 0; }, false,
       Shown(Cause::CannotCreate, At("out.wav"), kErrorNoSpace)},
      {"create",
       [](MemoryStorage& s) {
         s.faults.create = {1, kErrorIo};
       },
       true, Shown(Cause::CannotCreate, At("out.wav"), kErrorIo)},
      {"read",
       [](MemoryStorage& s) {
         s.faults.read = {3, kErrorIo};
       },
       true, Shown(Cause::ReadFailed, At("in.PCM"), kErrorIo)},
      {"flush",
       [](MemoryStorage& s) {
         s.faults.flush = {1, kErrorIo};
       },
       true, Shown(Cause::WriteFailed, At("out.wav"), kErrorIo)},
      {"commit",
       [](MemoryStorage& s) {
         s.faults.commit = {1, kErrorIo};
       },
       false, Shown(Cause::CannotCreate, At("out.wav"), kErrorIo)},
  };
  for (const auto& c : cases) {
    storage = MemoryStorage();
    user = ScriptedFrontEnd();
    storage.AddFile(At("in.PCM"), kSource);
    if (c.existing) storage.AddFile(At("out.wav"), old);
    c.fault(storage);
    EXPECT_EQ(Single({At("out.wav")}), kExitFailed) << c.what;
    EXPECT_EQ(user.events, (Events{"ask", c.event})) << c.what;
    EXPECT_EQ(storage.Contents(At("out.wav")),
              c.existing ? std::optional<Bytes>(old) : std::nullopt)
        << c.what;
    EXPECT_EQ(storage.Names(At("")), c.existing ? (std::vector<std::string>{"in.PCM", "out.wav"})
                                                : (std::vector<std::string>{"in.PCM"}))
        << c.what;
  }
}

// A replaced file is on the disk before it takes the name; a new one with --sync too.
TEST_F(MemoryRun, WhatReplacesAFileIsFlushedFirst) {
  storage.AddFile(At("in.PCM"), kSource);
  EXPECT_EQ(Single({At("new.wav")}), kExitConverted);
  EXPECT_EQ(storage.flushes, 0u);
  // Its data before the name, then its folder before the file it replaced goes.
  EXPECT_EQ(Single({At("new.wav")}), kExitConverted);
  EXPECT_EQ(storage.flushes, 2u);
  SingleRequest sync;
  sync.sync = true;
  EXPECT_EQ(Single({At("other.wav")}, {}, sync), kExitConverted);
  EXPECT_EQ(storage.flushes, 4u);  // its data, then its folder
}

// The batch's replacements: each one's data before its name, and the folder once
// for sixteen, before the files they replaced go.
TEST_F(MemoryRun, BatchReplacementsFlushTheirFolderOnceForMany) {
  for (int i = 0; i < 20; ++i) {
    storage.AddFile(At("t/f" + std::to_string(i) + ".PCM"), kSource);
    storage.AddFile(At("o/f" + std::to_string(i) + ".wav"), Bytes{0});
  }
  BatchRequest request = Into(At("o"), {At("t")});
  request.existing = ExistingPolicy::Replace;
  EXPECT_EQ(Batch(request), kExitConverted);
  EXPECT_EQ(storage.flushes, 20u + 2u);
  EXPECT_EQ(Tree(At("o")).at("f19.wav"), kWave);
}

// The question leaves the source waiting: one changed meanwhile writes nothing.
TEST_F(MemoryRun, SourceChangedWhileTheQuestionWaitsIsRefused) {
  storage.AddFile(At("in.PCM"), kSource);
  user.atQuestion = [&] {
    storage.SetContents(At("in.PCM"), XpcmFile(44, 44100, 88200, kSamples));
  };
  EXPECT_EQ(Single({At("out.wav")}), kExitFailed);
  EXPECT_EQ(user.events, (Events{"ask", Shown(Cause::SourceChanged, At("in.PCM"))}));
  EXPECT_FALSE(storage.Contents(At("out.wav")));
}

// The name is decided once more just before the commit: a source linked there
// meanwhile is never replaced, and a file put there without -f is kept.
TEST_F(MemoryRun, NameTakenJustBeforeTheCommit) {
  storage.AddFile(At("in.PCM"), kSource);
  storage.AddFile(At("out.wav"), BytesOf("old"));
  storage.at = [&](Moment moment, const std::string&) {
    if (moment != Moment::BeforeCommit) return;
    storage.Remove(At("out.wav"));
    storage.AddHardLink(At("out.wav"), At("in.PCM"));
  };
  EXPECT_EQ(Single({At("out.wav")}), kExitFailed);
  EXPECT_EQ(user.events, (Events{"ask", Shown(Cause::SameAsSource, At("out.wav"))}));
  EXPECT_EQ(storage.Contents(At("in.PCM")), kSource);

  storage = MemoryStorage();
  user = ScriptedFrontEnd();
  storage.AddFile(At("t/a.PCM"), kSource);
  storage.at = [&](Moment moment, const std::string&) {
    if (moment == Moment::BeforeCommit) storage.AddFile(At("o/a.wav"), BytesOf("planted"));
  };
  EXPECT_EQ(Batch(Into(At("o"), {At("t")})), kExitFailed);
  EXPECT_EQ(user.finished[At("t/a.PCM")], Shown(Cause::Exists, At("o/a.wav")));
  EXPECT_EQ(storage.Contents(At("o/a.wav")), BytesOf("planted"));
}

// The dry run is the run with nothing written: it meets what the run meets. Here
// a folder of the walk becomes a link, after planning, to a folder that holds the
// very same file: the run refuses the link, and so does the dry run.
TEST_F(MemoryRun, DryRunDecidesAsTheRunDoes) {
  std::map<std::string, std::string> told[2];
  Counts counts[2];
  for (const bool dry : {true, false}) {
    storage = MemoryStorage();
    user = ScriptedFrontEnd();
    storage.AddFile(At("t/a.PCM"), kSource);
    storage.AddFile(At("t/sub/b.PCM"), kSource);
    storage.AddFile(At("t/c.PCM"), BytesOf("not XPCM"));
    storage.AddFile(At("o/a.wav"), BytesOf("old"));
    storage.AddHardLink(At("elsewhere/b.PCM"), At("t/sub/b.PCM"));
    storage.at = [&](Moment moment, const std::string& path) {
      if (moment != Moment::SourceOpened || path != At("t/a.PCM")) return;
      storage.Remove(At("t/sub"));
      storage.AddLink(At("t/sub"), At("elsewhere"));
    };
    BatchRequest request = Into(At("o"), {At("t")});
    request.existing = ExistingPolicy::Replace;
    request.dryRun = dry;
    EXPECT_EQ(Batch(request), kExitFailed) << dry;
    told[dry] = user.finished;
    counts[dry] = user.summary.value_or(Counts());
    if (dry) {  // nothing written: the old output as it was, no folder made
      EXPECT_EQ(Tree(At("o")), (std::map<std::string, Bytes>{{"a.wav", BytesOf("old")}}));
    }
  }
  EXPECT_EQ(told[true],
            (std::map<std::string, std::string>{
                {At("t/a.PCM"), "converted"},
                {At("t/sub/b.PCM"), Shown(Cause::CannotRead, At("t/sub/b.PCM"), kErrorIsLink)},
                {At("t/c.PCM"), Shown(Cause::NotXpcm)}}));
  EXPECT_EQ(told[true], told[false]);
  EXPECT_TRUE(counts[true].dryRun);
  EXPECT_EQ(std::make_tuple(counts[true].converted, counts[true].skipped, counts[true].failed),
            std::make_tuple(counts[false].converted, counts[false].skipped, counts[false].failed));
}

TEST_F(MemoryRun, BatchConvertsFoldersAndFilesAndTellsEachOnce) {
  storage.AddFile(At("t/a.PCM"), kSource);
  storage.AddFile(At("t/sub/b.pcm"), kSource);
  storage.AddFile(At("t/sub/bad.PCM"), BytesOf("RIFF, not XPCM"));
  storage.AddFile(At("t/notes.txt"), BytesOf("not a source"));
  storage.AddFile(At("o/old.wav"), BytesOf("old"));
  storage.AddFile(At("t/old.PCM"), kSource);
  EXPECT_EQ(Batch(Into(At("o"), {At("t")})), kExitFailed);
  EXPECT_EQ(user.finished, (std::map<std::string, std::string>{
                               {At("t/a.PCM"), "converted"},
                               {At("t/sub/b.pcm"), "converted"},
                               {At("t/sub/bad.PCM"), Shown(Cause::NotXpcm)},
                               {At("t/old.PCM"), Shown(Cause::Exists, At("o/old.wav"))}}));
  EXPECT_EQ(Tree(At("o")),
            (std::map<std::string, Bytes>{
                {"a.wav", kWave}, {"old.wav", BytesOf("old")}, {JoinPath("sub", "b.wav"), kWave}}));
  ASSERT_TRUE(user.summary);
  EXPECT_EQ(user.summary->converted, 2u);
  EXPECT_EQ(user.summary->failed, 2u);
  EXPECT_EQ(user.start.jobs, 1u);  // the store has no threads
}

// What a run left in an output folder goes at the next run into it: a temporary's
// name, and a file empty or a WAVE file begun, that no live run holds locked. On
// a file system whose locks may not reach every client, only once it has been
// still for an hour.
TEST_F(MemoryRun, LeftoversGoOnlyWhenPlainlyAbandoned) {
  const std::vector<std::string> kept = {
      ".rsd_conv-ABCDEFGH.partial",  // not one of ours by its name
      ".rsd_conv-folder00.partial",  // a folder
      ".rsd_conv-inuse000.partial",  // a live run's
      ".rsd_conv-link0000.partial",  // a link, to what a run would leave
      ".rsd_conv-notes000.partial",  // a user's notes
      "a.wav"};
  for (const bool shared : {false, true}) {
    storage = MemoryStorage();
    user = ScriptedFrontEnd();
    storage.shared = shared;
    storage.AddFile(At("t/a.PCM"), kSource);
    storage.AddFile(At("o/.rsd_conv-abandon0.partial"), BytesOf("RIFF, begun"));
    storage.AddFile(At("o/.rsd_conv-empty000.partial"), {});
    storage.AddFile(At("o/.rsd_conv-recent00.partial"), BytesOf("RIFF"));
    storage.SetModified(At("o/.rsd_conv-recent00.partial"),
                        std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
    storage.AddFile(At("o/.rsd_conv-ABCDEFGH.partial"), BytesOf("RIFF"));
    storage.AddFolder(At("o/.rsd_conv-folder00.partial"));
    storage.AddFile(At("o/.rsd_conv-inuse000.partial"), BytesOf("RIFF"));
    storage.locked.insert(At("o/.rsd_conv-inuse000.partial"));
    storage.AddFile(At("t/begun"), BytesOf("RIFF"));
    storage.AddLink(At("o/.rsd_conv-link0000.partial"), At("t/begun"));
    storage.AddFile(At("o/.rsd_conv-notes000.partial"), BytesOf("notes"));
    EXPECT_EQ(Batch(Into(At("o"), {At("t/a.PCM")})), kExitConverted);
    std::vector<std::string> left = kept;
    if (shared) left.insert(left.begin() + 5, ".rsd_conv-recent00.partial");
    EXPECT_EQ(storage.Names(At("o")), left) << shared;
  }
}

// The folder is asked for once one source has passed, while the rest are still
// being checked: one that fails after the question is told as a failure, and a
// cancelled picker stops the check and writes nothing.
TEST_F(MemoryRun, FolderIsAskedForWhileTheRestAreChecked) {
#ifdef __EMSCRIPTEN__
  GTEST_SKIP() << "the WebAssembly build starts no threads";
#endif
  for (const bool cancel : {false, true}) {
    storage = MemoryStorage();
    user = ScriptedFrontEnd();
    storage.AddFile(At("t/a.PCM"), kSource);
    storage.AddFile(At("t/b.PCM"), kSource);
    storage.AddFile(At("t/c.PCM"), BytesOf("RIFF, not XPCM"));
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false;
    bool checking = true;          // b.PCM's first open is its check's
    bool checkedAfterAsk = false;  // its check waited for the question, and had it
    storage.at = [&](Moment moment, const std::string& path) {
      if (moment != Moment::SourceOpened || path != At("t/b.PCM") || !checking) return;
      checking = false;
      std::unique_lock<std::mutex> held(lock);
      checkedAfterAsk = changed.wait_for(held, std::chrono::seconds(30), [&] { return asked; });
    };
    user.atQuestion = [&] {
      std::lock_guard<std::mutex> held(lock);
      asked = true;
      changed.notify_all();
    };
    if (!cancel) user.folder = At("o");
    BatchRequest request;
    request.sources = {At("t")};
    request.existing = ExistingPolicy::Ask;
    request.checkFirst = request.askFolder = true;
    SharedStore shared(storage);
    request.storage = &shared;
    const int status = RunBatch(request, user);
    // A cancel may stop the check before it comes to b.PCM.
    EXPECT_TRUE(checkedAfterAsk || (cancel && checking))
        << "b.PCM was checked before the folder was asked for";
    EXPECT_EQ(user.events, (Events{"folder|" + At("")}));
    if (cancel) {
      EXPECT_EQ(status, kExitSilent);
      EXPECT_FALSE(user.summary);
      EXPECT_TRUE(Tree(At("o")).empty());
      continue;
    }
    EXPECT_EQ(status, kExitFailed);
    EXPECT_EQ(user.finished[At("t/c.PCM")], Shown(Cause::NotXpcm));
    EXPECT_EQ(Tree(At("o")), (std::map<std::string, Bytes>{{"a.wav", kWave}, {"b.wav", kWave}}));
  }
}

// What -n, -f and -u do with a name that is taken.
TEST_F(MemoryRun, ExistingOutputsAreSkippedReplacedOrUpdated) {
  const struct {
    ExistingPolicy policy;
    bool older;
    Bytes kept;
    const char* seen;
  } cases[] = {
      {ExistingPolicy::Skip, false, BytesOf("old"), "skipped"},
      {ExistingPolicy::Replace, false, kWave, "converted"},
      {ExistingPolicy::Update, true, kWave, "converted"},  // older than its source
      {ExistingPolicy::Update, false, kWave, "skipped"},   // whole and newer
  };
  for (const auto& c : cases) {
    storage = MemoryStorage();
    user = ScriptedFrontEnd();
    storage.AddFile(At("t/a.PCM"), kSource);
    storage.AddFile(At("o/a.wav"), c.policy == ExistingPolicy::Update ? kWave : BytesOf("old"));
    if (c.older) storage.SetModified(At("o/a.wav"), 1);
    BatchRequest request = Into(At("o"), {At("t")});
    request.existing = c.policy;
    const std::size_t commits = storage.commits;
    EXPECT_EQ(Batch(request), kExitConverted);
    EXPECT_EQ(user.finished[At("t/a.PCM")], c.seen);
    EXPECT_EQ(storage.Contents(At("o/a.wav")), c.kept);
    EXPECT_EQ(storage.commits - commits, std::string(c.seen) == "converted" ? 1u : 0u);
  }
}

// The disk is full when the store says so, whatever the step: out of bytes while
// writing, or out of files while creating. The files after it are not tried.
TEST_F(MemoryRun, FullDiskStopsTheRunOutOfBytesOrOutOfFiles) {
  for (const bool outOfFiles : {false, true}) {
    storage = MemoryStorage();
    user = ScriptedFrontEnd();
    for (int i = 0; i < 10; ++i) storage.AddFile(At("src/f" + std::to_string(i) + ".PCM"), kSource);
    storage.AddFolder(At("m"));
    if (outOfFiles) {
      storage.faults.filesLeft = 3;
    } else {
      storage.faults.spaceLeft = 3 * kWave.size() + 10;
    }
    EXPECT_EQ(Batch(Into(At("m"), {At("src")})), kExitFailed);
    ASSERT_TRUE(user.summary);
    EXPECT_TRUE(user.summary->diskFull);
    EXPECT_EQ(user.summary->converted, 3u);
    EXPECT_EQ(user.summary->failed, 1u);
    EXPECT_EQ(user.summary->notTried, 6u);
    EXPECT_EQ(storage.Names(At("m")), (std::vector<std::string>{"f0.wav", "f1.wav", "f2.wav"}));
    for (const std::string& name : storage.Names(At("m"))) {
      EXPECT_EQ(storage.Contents(JoinPath(At("m"), name)), kWave);
    }
  }
}

TEST_F(MemoryRun, CancelStopsTheRunAndCountsWhatWasNotConverted) {
  for (int i = 0; i < 6; ++i) storage.AddFile(At("t/f" + std::to_string(i) + ".PCM"), kSource);
  std::atomic<bool> cancel{false};
  user.atFinished = [&](const ItemReport&) { cancel = true; };
  EXPECT_EQ(Batch(Into(At("out"), {At("t")}), &cancel), kExitSilent);
  ASSERT_TRUE(user.summary);
  EXPECT_TRUE(user.summary->cancelled);
  EXPECT_EQ(user.summary->converted, 1u);
  EXPECT_EQ(user.summary->notTried, 5u);
  EXPECT_EQ(Tree(At("out")), (std::map<std::string, Bytes>{{"f0.wav", kWave}}));
}

// A folder that cannot be listed is one failure; the rest of the walk goes on.
TEST_F(MemoryRun, UnlistableFolderIsOneFailure) {
  storage.AddFile(At("t/a.PCM"), kSource);
  storage.AddFile(At("t/locked/b.PCM"), kSource);
  storage.faults.unlistable.insert(At("t/locked"));
  EXPECT_EQ(Batch(Into(At("o"), {At("t")})), kExitFailed);
  EXPECT_EQ(user.finished[At("t/locked")],
            Shown(Cause::CannotReadFolder, At("t/locked"), kErrorAccess));
  EXPECT_EQ(user.finished[At("t/a.PCM")], "converted");
  EXPECT_EQ(Tree(At("o")), (std::map<std::string, Bytes>{{"a.wav", kWave}}));
}

// A source replaced by another file after it was planned is not read.
TEST_F(MemoryRun, SourceSwappedAfterPlanningIsRefused) {
  storage.AddFile(At("t/a.PCM"), kSource);
  storage.AddFile(At("t/b.PCM"), kSource);
  bool swapped = false;
  storage.at = [&](Moment moment, const std::string&) {
    if (moment != Moment::OutputMade || swapped) return;
    swapped = true;
    storage.Remove(At("t/b.PCM"));
    storage.AddFile(At("t/b.PCM"), XpcmFile(44, 8000, 32000, kSamples));
  };
  EXPECT_EQ(Batch(Into(At("o"), {At("t")})), kExitFailed);
  EXPECT_EQ(user.finished[At("t/b.PCM")], Shown(Cause::SourceChanged, At("t/b.PCM")));
  EXPECT_EQ(Tree(At("o")), (std::map<std::string, Bytes>{{"a.wav", kWave}}));
}

// A store that finds a source changed as it reads it says so (kChangedSource),
// and a host's rule for names refuses an output, or a folder of outputs, as the
// store's own length limit does.
TEST_F(MemoryRun, AReadThatFindsTheSourceChangedAndAHostsNameRule) {
  storage.AddFile(At("t/a.PCM"), kSource);
  storage.AddFile(At("t/no:/c.PCM"), kSource);
  storage.AddFile(At("t/d:.PCM"), kSource);
  storage.nameRule = [](std::string_view name) -> SystemError {
    return name.find(':') == std::string_view::npos ? 0 : kErrorAccess;
  };
  EXPECT_EQ(Batch(Into(At("o"), {At("t")})), kExitFailed);
  EXPECT_EQ(user.finished[At("t/no:/c.PCM")],
            Shown(Cause::CannotCreate, At("o/no:/c.wav"), kErrorAccess));
  EXPECT_EQ(user.finished[At("t/d:.PCM")],
            Shown(Cause::CannotCreate, At("o/d:.wav"), kErrorAccess));
  EXPECT_EQ(Tree(At("o")), (std::map<std::string, Bytes>{{"a.wav", kWave}}));

  storage.faults.read = {1, kChangedSource, 1000};
  EXPECT_EQ(Batch(Into(At("p"), {At("t/a.PCM")})), kExitFailed);
  EXPECT_EQ(user.finished[At("t/a.PCM")], Shown(Cause::SourceChanged, At("t/a.PCM")));
}

// --sync: one flush covers the data of a group, another its names, and an
// output is told only once its name is on the disk; a failing flush of the names
// is a warning with the item, not a failure.
TEST_F(MemoryRun, SyncFlushesAGroupOnceAndTellsOnlyWhatIsOnTheDisk) {
  for (int i = 0; i < 4; ++i) storage.AddFile(At("t/f" + std::to_string(i) + ".PCM"), kSource);
  BatchRequest request = Into(At("o"), {At("t")});
  request.sync = true;
  std::vector<std::size_t> flushesWhenTold;
  user.atFinished = [&](const ItemReport&) { flushesWhenTold.push_back(storage.flushes); };
  EXPECT_EQ(Batch(request), kExitConverted);
  EXPECT_EQ(storage.flushes, 2u);
  EXPECT_EQ(Tree(At("o")).size(), 4u);
  EXPECT_EQ(flushesWhenTold, std::vector<std::size_t>(4, 2u));

  storage = MemoryStorage();
  user = ScriptedFrontEnd();
  for (int i = 0; i < 2; ++i) storage.AddFile(At("t/f" + std::to_string(i) + ".PCM"), kSource);
  storage.faults.flush = {2, kErrorIo, SIZE_MAX};  // every flush after the data's
  EXPECT_EQ(Batch(request), kExitConverted);
  EXPECT_EQ(user.finished[At("t/f0.PCM")],
            "converted|" + Format(TextsOf(Cause::NotDurable).japanese, {At("o/f0.wav")}));
}

// -o - writes the WAVE front to back, standard input is read once.
TEST_F(MemoryRun, StandardInputToStandardOutput) {
  storage.standardInput = XpcmFile(36 + 11, 8000, 32000, kSamples);
  BatchRequest request;
  request.sources = {"-"};
  request.output = "-";
  EXPECT_EQ(Batch(request), kExitConverted);
  Bytes filled = kSamples;
  filled.insert(filled.end(), {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(storage.standardOutput, ExpectedWave(filled, 8000, 32000));
  EXPECT_EQ(user.finished["-"],
            "converted|" + Format(TextsOf(Cause::ShortData).japanese, {"-", "", 3}));
}

// After a full disk nothing more is written, but -u still tells what was up to
// date as skipped: only the rest is not converted.
TEST_F(MemoryRun, UpdateOnAFullDiskCountsWhatIsUpToDate) {
  for (int i = 0; i < 6; ++i) storage.AddFile(At("src/f" + std::to_string(i) + ".PCM"), kSource);
  for (int i = 4; i < 6; ++i) storage.AddFile(At("o/f" + std::to_string(i) + ".wav"), kWave);
  storage.faults.filesLeft = 1;
  BatchRequest request = Into(At("o"), {At("src")});
  request.existing = ExistingPolicy::Update;
  EXPECT_EQ(Batch(request), kExitFailed);
  ASSERT_TRUE(user.summary);
  EXPECT_EQ(user.summary->converted, 1u);
  EXPECT_EQ(user.summary->failed, 1u);
  EXPECT_EQ(user.summary->skipped, 2u);
  EXPECT_EQ(user.summary->notTried, 2u);
  EXPECT_EQ(user.finished[At("src/f5.PCM")], "skipped");
}

// -u finds an output whole by its size, header and time; -u -c by its every byte.
TEST_F(MemoryRun, ChecksumFindsAnOutputThatLostItsData) {
  storage.AddFile(At("src/a.PCM"), kSource);
  Bytes damaged = kWave;
  damaged.back() = 0;  // the length and the header right, the data not
  storage.AddFile(At("o/a.wav"), damaged);
  BatchRequest request = Into(At("o"), {At("src")});
  request.existing = ExistingPolicy::Update;
  EXPECT_EQ(Batch(request), kExitConverted);
  EXPECT_EQ(storage.Contents(At("o/a.wav")), damaged);
  request.checksum = true;
  EXPECT_EQ(Batch(request), kExitConverted);
  EXPECT_EQ(storage.Contents(At("o/a.wav")), kWave);
  user = ScriptedFrontEnd();
  EXPECT_EQ(Batch(request), kExitConverted);  // exact now: left alone, whatever its time
  EXPECT_EQ(user.finished[At("src/a.PCM")], "skipped");
}

// -p gives the output the source's access list; a store that takes none warns.
TEST_F(MemoryRun, AccessListGoesWithPreserveOrIsAWarning) {
  storage.AddFile(At("src/a.PCM"), kSource, 0640);
  storage.SetAccessList(At("src/a.PCM"), "user:nobody:r");
  BatchRequest request = Into(At("o"), {At("src")});
  request.preserve = true;
  EXPECT_EQ(Batch(request), kExitConverted);
  EXPECT_EQ(storage.AccessListOf(At("o/a.wav")), "user:nobody:r");
  EXPECT_EQ(storage.StatusOf(At("o/a.wav")).mode, 0640u);
  storage.keepsAccessLists = false;
  request.existing = ExistingPolicy::Replace;
  user = ScriptedFrontEnd();
  EXPECT_EQ(Batch(request), kExitConverted);
  EXPECT_EQ(user.finished[At("src/a.PCM")],
            "converted|" + Format(TextsOf(Cause::AccessListLost).japanese, {At("o/a.wav")}));
}

}  // namespace
