// Output against real files: the target is either the complete new file or
// untouched, and nothing else is ever left in its folder.
#include "output.h"

#include <gtest/gtest.h>

#include "paths.h"
#include "test_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Runs Output against a real temporary folder and checks what remains there after a commit, an
// abandonment or a refusal. A test opens its target by path or, in the derived fixture, by name
// inside a folder handle, streams bytes through Put, commits, then reads the files back and counts
// the entries. The fixture writes a file named `source` and keeps its identity in source_, which
// each open receives so that an output that is really the source can be refused. That file is part
// of each Entries() count, so a leftover temporary file shows as one entry too many.
class OutputTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    WriteBytes(dir_ / "source", BytesOf("the source"));
    FileStatus status;
    NativeStorage().Inspect(At("source"), true, status);
    source_ = status.identity;
  }

  // A failed ASSERT leaves only this helper, not the calling test. It needs a void return type for
  // that reason.
  static void Put(Output& output, const Bytes& bytes) {
    ASSERT_TRUE(output.Stream().Write(bytes.data(), bytes.size()));
  }

  // Drops the system error and keeps the status; tests that check the error call OpenPath
  // themselves.
  OutputStatus Open(Output& output, const std::string& name, ExistingOutput existing) {
    return output.OpenPath(At(name), source_, existing).status;
  }

  FileIdentity source_;
};

const Bytes kNew = BytesOf("new content");
// Turns both flushes on, where tests that pass {} commit with the defaults.
const CommitOptions kSync = [] {
  CommitOptions sync;
  sync.flushData = sync.flushFolder = true;
  return sync;
}();
const Bytes kOld = BytesOf("old content");

// A file is read where it is asked, whatever was read, written or missed before.
TEST_F(OutputTest, FileIsReadAtEveryOffsetInAnyOrder) {
  WriteBytes(dir_ / "data", BytesOf("0123456789"));
  std::unique_ptr<SourceFile> file;
  ASSERT_EQ(NativeStorage().OpenSource(At("data"), {}, file), 0);
  const auto readAt = [&](std::uint64_t offset, std::size_t size) {
    // The '?' filling exposes a count larger than the bytes really delivered, since the string is
    // cut to the reported count before it is compared.
    std::string got(size, '?');
    EXPECT_TRUE(file->Seek(offset));
    const ReadResult result = file->Read(reinterpret_cast<unsigned char*>(got.data()), size);
    EXPECT_FALSE(result.failed);
    got.resize(result.count);
    return got;
  };
  EXPECT_EQ(readAt(0, 4), "0123");
  EXPECT_EQ(readAt(4, 2), "45");
  // Seeking and reading beyond the end both succeed; the result is a count of 0, not a failure.
  EXPECT_EQ(readAt(100, 4), "");  // past the end
  // Asks for 8 bytes with 4 left of 10, and gets the 4.
  EXPECT_EQ(readAt(6, 8), "6789");
  EXPECT_EQ(readAt(2, 3), "234");
  // The read before ended at offset 5, so this one and the next continue exactly where their
  // predecessor stopped, after the earlier jumps forwards and back.
  EXPECT_EQ(readAt(5, 1), "5");
  EXPECT_EQ(readAt(6, 1), "6");
}

TEST_F(OutputTest, AppearsOnlyWhenCommitted) {
  Output output(NativeStorage());
  ASSERT_EQ(Open(output, "out.wav", ExistingOutput::Refuse), OutputStatus::Done);
  Put(output, kNew);
  // The bytes are already written here, yet the name must stay free until Commit.
  EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
  ASSERT_EQ(output.Commit({}).status, OutputStatus::Done);
  EXPECT_EQ(ReadBytes(dir_ / "out.wav"), kNew);
  EXPECT_EQ(Entries(), 2u);
}

// Three ways to end without a commit: Abandon, destruction over an existing file, and destruction
// with a free name. Each block closes its scope so that the destructor has run before the folder
// is checked.
TEST_F(OutputTest, AbandonedOrDestroyedLeavesTheOldFileAndNothingElse) {
  WriteBytes(dir_ / "out.wav", kOld);
  {
    Output output(NativeStorage());
    ASSERT_EQ(Open(output, "out.wav", ExistingOutput::Replace), OutputStatus::Done);
    Put(output, kNew);
    output.Abandon();
  }
  {
    Output output(NativeStorage());
    ASSERT_EQ(Open(output, "out.wav", ExistingOutput::Replace), OutputStatus::Done);
    Put(output, kNew);
  }
  {
    Output output(NativeStorage());
    ASSERT_EQ(Open(output, "new.wav", ExistingOutput::Refuse), OutputStatus::Done);
    Put(output, kNew);
  }
  EXPECT_EQ(ReadBytes(dir_ / "out.wav"), kOld);
  // The entries are `source` and out.wav; new.wav must not exist, not even empty.
  EXPECT_EQ(Entries(), 2u);
}

TEST_F(OutputTest, ExistingFileIsReplacedRefusedOrSkipped) {
  const struct {
    ExistingOutput existing;
    OutputStatus status;
  } cases[] = {{ExistingOutput::Refuse, OutputStatus::Exists},
               {ExistingOutput::Skip, OutputStatus::Skipped}};
  WriteBytes(dir_ / "out.wav", kOld);
  for (const auto& c : cases) {
    Output output(NativeStorage());
    EXPECT_EQ(Open(output, "out.wav", c.existing), c.status);
    EXPECT_EQ(ReadBytes(dir_ / "out.wav"), kOld);
  }
  Output output(NativeStorage());
  ASSERT_EQ(Open(output, "out.wav", ExistingOutput::Replace), OutputStatus::Done);
  Put(output, kNew);
  // Commits with both flushes on, so the replacement is also exercised along that path.
  ASSERT_EQ(output.Commit(kSync).status, OutputStatus::Done);
  EXPECT_EQ(ReadBytes(dir_ / "out.wav"), kNew);
  EXPECT_EQ(Entries(), 2u);
}

// A name that was free when the output was opened and is taken before the commit
// is not replaced: nobody agreed to replace it.
TEST_F(OutputTest, FileThatAppearsBeforeTheCommitIsNotReplaced) {
  for (ExistingOutput existing : {ExistingOutput::Refuse, ExistingOutput::Skip}) {
    // Clears the file the previous pass left, so that Open finds a free name again; on the first
    // pass there is nothing to remove, which is no error.
    fs::remove(dir_ / "out.wav");
    Output output(NativeStorage());
    ASSERT_EQ(Open(output, "out.wav", existing), OutputStatus::Done);
    Put(output, kNew);
    WriteBytes(dir_ / "out.wav", BytesOf("theirs"));
    // The clash comes to light only at Commit, which answers with the status Open would have given
    // had the file been there from the start.
    EXPECT_EQ(output.Commit({}).status,
              existing == ExistingOutput::Skip ? OutputStatus::Skipped : OutputStatus::Exists);
    EXPECT_EQ(ReadBytes(dir_ / "out.wav"), BytesOf("theirs"));
    EXPECT_EQ(Entries(), 2u);
  }
}

TEST_F(OutputTest, SourceIsNeverTheTargetAtOpenOrAtCommit) {
  // A hard link has another name but the same identity as the source, so comparing paths would not
  // notice it.
  fs::create_hard_link(dir_ / "source", dir_ / "hard.wav");
  Output refused(NativeStorage());
  EXPECT_EQ(Open(refused, "hard.wav", ExistingOutput::Replace), OutputStatus::SameAsSource);
  EXPECT_EQ(Open(refused, "source", ExistingOutput::Replace), OutputStatus::SameAsSource);

  WriteBytes(dir_ / "out.wav", kOld);
  Output output(NativeStorage());
  ASSERT_EQ(Open(output, "out.wav", ExistingOutput::Replace), OutputStatus::Done);
  Put(output, kNew);
  // The target was an ordinary file when it was opened and becomes the source only now, so the
  // check made at open is not enough and Commit has to repeat it.
  fs::remove(dir_ / "out.wav");
  fs::create_hard_link(dir_ / "source", dir_ / "out.wav");
  EXPECT_EQ(output.Commit({}).status, OutputStatus::SameAsSource);
  EXPECT_EQ(ReadBytes(dir_ / "source"), BytesOf("the source"));
  // The entries are `source`, hard.wav and out.wav, so the refused commit left no temporary file.
  EXPECT_EQ(Entries(), 3u);
}

TEST_F(OutputTest, FolderOrMissingFolderCannotBeCreated) {
  fs::create_directory(dir_ / "folder");
  Output output(NativeStorage());
  const OutputResult folder = output.OpenPath(At("folder"), source_, ExistingOutput::Replace);
  EXPECT_EQ(folder.status, OutputStatus::CannotCreate);
  EXPECT_NE(folder.error, 0);
  // The same Output is opened again after a failed open, which must not prevent another attempt.
  const OutputResult missing =
      output.OpenPath(At("none/out.wav"), source_, ExistingOutput::Replace);
  EXPECT_EQ(missing.status, OutputStatus::CannotCreate);
  EXPECT_NE(missing.error, 0);
}

#ifndef _WIN32
TEST_F(OutputTest, LinkStaysALinkAndItsTargetIsReplacedWithItsModeKept) {
  WriteBytes(dir_ / "target.wav", kOld);
  ::chmod((dir_ / "target.wav").c_str(), 0640);
  fs::create_symlink("target.wav", dir_ / "link.wav");
  // Its target does not exist yet; writing through the link must create dangling.wav rather than
  // replace the link.
  fs::create_symlink("dangling.wav", dir_ / "dangling-link.wav");
  for (const char* name : {"link.wav", "dangling-link.wav"}) {
    Output output(NativeStorage());
    ASSERT_EQ(Open(output, name, ExistingOutput::Replace), OutputStatus::Done) << name;
    Put(output, kNew);
    ASSERT_EQ(output.Commit({}).status, OutputStatus::Done) << name;
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling-link.wav"));
  EXPECT_EQ(ReadBytes(dir_ / "target.wav"), kNew);
  EXPECT_EQ(ReadBytes(dir_ / "dangling.wav"), kNew);
  struct stat status;
  ASSERT_EQ(::stat((dir_ / "target.wav").c_str(), &status), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  // The entries are `source`, the two links and the two targets.
  EXPECT_EQ(Entries(), 5u);
}

TEST_F(OutputTest, DeviceIsWrittenDirectly) {
  Output output(NativeStorage());
  // The device exists, yet Refuse gives Done: opened by path, it has no old content to protect by
  // a refusal.
  ASSERT_EQ(output.OpenPath("/dev/null", source_, ExistingOutput::Refuse).status,
            OutputStatus::Done);
  Put(output, kNew);
  // Asking for both flushes must not make the commit to a device fail.
  EXPECT_EQ(output.Commit(kSync).status, OutputStatus::Done);
}

// Named temporary files are what the signal cleanup removes; an unnamed one needs nothing.
TEST_F(OutputTest, TemporaryFilesNeverShowUnderTheTargetsName) {
  Output output(NativeStorage());
  ASSERT_EQ(Open(output, "out.wav", ExistingOutput::Refuse), OutputStatus::Done);
  Put(output, kNew);
  // Looks while the output is still open and uncommitted. With an unnamed temporary file only
  // `source` is listed; a named one must match the pattern below.
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 tests for a prefix. ".partial" has 8 characters, and the size check
    // keeps the subtraction from wrapping round on shorter names.
    EXPECT_TRUE(name == "source" || (name.rfind(".rsd_conv-", 0) == 0 && name.size() > 8 &&
                                     name.substr(name.size() - 8) == ".partial"))
        << name;
  }
}
#endif

// The batch's form: a name in a folder's handle, never through a link, and
// nothing that has the name is ever opened.
class OutputInFolder : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use folder_
    // without checking it.
    ASSERT_EQ(NativeStorage().OpenFolder(Utf8(dir_), false, folder_), 0);
  }
  // `sources` is optional: without it only source_ is given as a file the output must not be.
  OutputStatus OpenIn(Output& output, const std::string& name, ExistingOutput existing,
                      const SourceSet* sources = nullptr) {
    return output.OpenIn(folder_, name, source_, existing, sources).status;
  }
  FolderRef folder_;
};

TEST_F(OutputInFolder, AnythingAtTheNameIsTakenAndReplacedItselfWithItsTargetLeftAlone) {
  WriteBytes(dir_ / "target", kOld);
  std::vector<std::string> names;
  // Only links the system really made are collected, so the loop below runs on what is available.
  if (MakeLink("target", dir_ / "link.wav", false)) names.push_back("link.wav");
  if (MakeLink("nowhere", dir_ / "dangling.wav", false)) names.push_back("dangling.wav");
#ifndef _WIN32
  ASSERT_EQ(names.size(), 2u);
  // Opening a FIFO for writing blocks until a reader comes, and none does here, so code that
  // opened the existing name could hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.wav").c_str(), 0600), 0);
  ASSERT_TRUE(MakeLink("/dev/null", dir_ / "device.wav", false));
  names.push_back("fifo.wav");
  names.push_back("device.wav");
#endif
  if (names.empty()) GTEST_SKIP() << "the system makes no symbolic link here";
  for (const std::string& name : names) {
    // Neither policy may disturb what has the name, because the Replace step below needs it still
    // in place.
    for (const ExistingOutput existing : {ExistingOutput::Refuse, ExistingOutput::Skip}) {
      Output output(NativeStorage());
      EXPECT_EQ(OpenIn(output, name, existing),
                existing == ExistingOutput::Skip ? OutputStatus::Skipped : OutputStatus::Exists)
          << name;
    }
    Output output(NativeStorage());
    ASSERT_EQ(OpenIn(output, name, ExistingOutput::Replace), OutputStatus::Done) << name;
    Put(output, kNew);
    ASSERT_EQ(output.Commit({}).status, OutputStatus::Done) << name;
    // The name has turned from a link into a file of its own; the checks after the loop show that
    // nothing was written through it.
    EXPECT_FALSE(fs::is_symlink(dir_ / name)) << name;
    EXPECT_EQ(ReadBytes(dir_ / name), kNew) << name;
  }
  EXPECT_EQ(ReadBytes(dir_ / "target"), kOld);
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  // The two further entries are `source` and `target`; with all four names present that makes 6.
  EXPECT_EQ(Entries(), names.size() + 2);
}

TEST_F(OutputInFolder, FolderAtTheNameFails) {
  fs::create_directory(dir_ / "out.wav");
  Output output(NativeStorage());
  const OutputResult opened =
      output.OpenIn(folder_, "out.wav", source_, ExistingOutput::Replace, nullptr);
  EXPECT_EQ(opened.status, OutputStatus::CannotCreate);
  // Replace does not extend to folders, and the error must be this exact one, where the path form
  // above is only checked for a nonzero error.
  EXPECT_EQ(opened.error, kErrorIsFolder);
}

// A source linked to the output's name while the output is written is never replaced.
TEST_F(OutputInFolder, SourceMovedToTheNameBeforeTheCommitIsRefused) {
  WriteBytes(dir_ / "other", BytesOf("another source"));
  FileStatus other;
  NativeStorage().Inspect(At("other"), true, other);
  SourceSet sources;
  // source_ is this output's own source, while `other` stands for another file of the batch. The
  // link made below leads to `other`, so comparing with source_ alone would miss it.
  sources.Add(source_);
  sources.Add(other.identity);
  WriteBytes(dir_ / "out.wav", kOld);
  Output output(NativeStorage());
  ASSERT_EQ(OpenIn(output, "out.wav", ExistingOutput::Replace, &sources), OutputStatus::Done);
  Put(output, kNew);
  fs::remove(dir_ / "out.wav");
  fs::create_hard_link(dir_ / "other", dir_ / "out.wav");
  // The set given at open is still consulted at Commit, so its lifetime here covers both calls.
  EXPECT_EQ(output.Commit({}).status, OutputStatus::SameAsSource);
  EXPECT_EQ(ReadBytes(dir_ / "other"), BytesOf("another source"));
  EXPECT_EQ(Entries(), 3u);
}

TEST_F(OutputInFolder, FolderThatIsALinkIsNotEntered) {
  fs::create_directory(dir_ / "real");
  if (!MakeLink("real", dir_ / "sub", true))
    GTEST_SKIP() << "the system makes no symbolic link here";
  FolderRef sub;
  // The link leads to a real folder, so the failure is due to the link itself; the next call shows
  // that a missing name is created instead.
  EXPECT_NE(folder_->OpenFolder("sub", true, sub), 0);
  EXPECT_EQ(folder_->OpenFolder("made", true, sub), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "made"));
}

#ifndef _WIN32
// What a killed run left is removed by the next run into the folder; what a live
// run holds locked is not.
TEST_F(OutputInFolder, AbandonedTemporariesGoAndLockedOnesStay) {
  // The names come from TemporaryName so that the cleanup recognises them as its own kind; only
  // the lock then tells the two files apart.
  const std::string abandoned = TemporaryName();
  const std::string held = TemporaryName();
  WriteBytes(dir_ / abandoned, BytesOf("RIFF, begun"));
  WriteBytes(dir_ / held, BytesOf("RIFF, begun"));
  WriteBytes(dir_ / ".rsd_conv-notmine", kOld);  // not one of ours by its name
  // flock belongs to the open file description, so a lock held through this descriptor also
  // conflicts with another open of the same file within this process. That lets one process play
  // both the live run and the cleaning one.
  const int lock = ::open((dir_ / held).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // The lock has to be held during this call, and the descriptor is therefore closed only after
  // the checks.
  RemoveAbandonedTemporaries(*folder_);
  EXPECT_FALSE(fs::exists(dir_ / abandoned));
  EXPECT_TRUE(fs::exists(dir_ / held));
  EXPECT_TRUE(fs::exists(dir_ / ".rsd_conv-notmine"));
  ::close(lock);
}
#endif

}  // namespace
