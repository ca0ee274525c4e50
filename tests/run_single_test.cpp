// The single run, against real files with a scripted front end.
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "format.h"
#include "messages.h"
#include "paths.h"
#include "scripted_front_end.h"
#include "storage.h"
#include "test_files.h"

namespace {

using Events = std::vector<std::string>;

// Builds the line that Show records for a failure, in Japanese because that is the scripted front
// end's default edition. The path fills the text's %s; causes whose text names no file leave it
// empty.
std::string Shown(Cause cause, const std::string& path = {}) {
  return std::string(TextsOf(cause).caption) + "|" + Format(TextsOf(cause).japanese, {path});
}

const std::string kDone = "OK|完了しました。";
const Bytes kSamples = {1, 2, 3, 4, 5, 6, 7, 8};
// The size field counts 36 more than the sample bytes, so 36 + 8 announces exactly the eight in
// kSamples.
const Bytes kSource = XpcmFile(36 + 8, 22050, 88200, kSamples);

class Converter : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    user = ScriptedFrontEnd();
  }

  // Calling it again rewrites the same file, which the loops below use to start each case from a
  // fresh source.
  std::string Source(const Bytes& bytes = kSource, const std::string& name = "in") {
    WriteBytes(PathOf(At(name)), bytes);
    return At(name);
  }

  // Replaces both answer queues, but events and hooks carry over from an earlier run. A test that
  // compares events after a second run must assign a new ScriptedFrontEnd first. With no answers
  // given, the output question is cancelled and a confirmation is declined.
  int Run(const std::string& tail, std::deque<std::optional<std::string>> paths = {},
          std::deque<bool> confirmations = {}) {
    user.paths = std::move(paths);
    user.confirmations = std::move(confirmations);
    return RunSingle(tail, {}, user);
  }

  ScriptedFrontEnd user;
};

TEST_F(Converter, UnreadableSourceIsNamedExactlyAsGiven) {
  // Quotes, trailing blanks and percent signs count as part of the name. The quoted case must fail
  // although "in" exists, and "%s%n" must come back in the message unformatted.
  for (const std::string& tail : {At("missing"), "\"" + At("in") + "\"", At("missing") + "  ",
                                  At("no folder/in"), At("%s%n%%\\x"), Utf8(dir_)}) {
    user = ScriptedFrontEnd();
    Source();
    EXPECT_EQ(Run(tail, {At("out")}), kExitFailed) << tail;
    // A single event means the failure came before the output question, although an answer was
    // queued for it.
    ASSERT_EQ(user.events.size(), 1u);
    // The system's reason follows the text: "(No such file or directory)" and the like.
    EXPECT_EQ(user.events[0].rfind("FileOpenError|ファイル " + tail + " を読み込めません。 (", 0),
              0u)
        << user.events[0];
    EXPECT_EQ(user.events[0].back(), ')');
    EXPECT_FALSE(fs::exists(PathOf(At("out.wav"))));
  }
}

TEST_F(Converter, HeaderRefusalsComeBeforeAnyQuestion) {
  struct Refusal {
    Bytes bytes;
    Cause cause;
  };
  // In turn: a wrong letter in the signature, an empty file, another variant value, and a size
  // field of 35, one below the 36 that is subtracted from it, which would wrap an unsigned data
  // size.
  const Refusal refusals[] = {
      {BytesOf("XPCm\x2c\0\0\0"), Cause::NotXpcm},
      {{}, Cause::NotXpcm},
      {XpcmFile(44, 1, 1, kSamples, 0x0100), Cause::UnsupportedVariant},
      {XpcmFile(35, 1, 1, kSamples), Cause::BadDataSize},
  };
  for (const Refusal& refusal : refusals) {
    user = ScriptedFrontEnd();
    EXPECT_EQ(Run(Source(refusal.bytes), {At("out")}), kExitFailed);
    EXPECT_EQ(user.events, (Events{Shown(refusal.cause)}));
    // The source is the only entry, so the refusal created nothing.
    EXPECT_EQ(Entries(), 1u);
  }
  // Spelled out because Shown reads the same table, and the comparisons above would follow any
  // change of wording.
  EXPECT_EQ(TextsOf(Cause::NotXpcm).japanese, "これはロウセンダの音声形式ではありません。");
  EXPECT_EQ(TextsOf(Cause::UnsupportedVariant).japanese,
            "この形式のPCMフォーマットには対応していません。");
}

TEST_F(Converter, CancelEndsSilentlyWithNothingCreated) {
  // Starts at 0, so the expected 1 also proves that the hook ran.
  std::size_t entriesAtQuestion = 0;
  user.atQuestion = [&] { entriesAtQuestion = Entries(); };
  EXPECT_EQ(Run(Source(), {std::nullopt}), kExitSilent);
  EXPECT_EQ(user.events, (Events{"ask"}));
  EXPECT_EQ(entriesAtQuestion, 1u);
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(Converter, ConvertsAndReportsCompletion) {
  // Starts as true so that the test fails if the question is never asked.
  bool outputExistedAtQuestion = true;
  user.atQuestion = [&] { outputExistedAtQuestion = fs::exists(PathOf(At("out.wav"))); };
  EXPECT_EQ(Run(Source(), {At("out")}), kExitConverted);
  EXPECT_EQ(user.events, (Events{"ask", kDone}));
  EXPECT_FALSE(outputExistedAtQuestion);
  EXPECT_EQ(ReadBytes(PathOf(At("out.wav"))), ExpectedWave(kSamples, 22050, 88200));
  EXPECT_EQ(ReadBytes(PathOf(At("in"))), kSource);
}

// The name decides, as in a save dialog: a folder's dot does not count.
TEST_F(Converter, WaveExtensionOnlyWhenTheNameHasNoDot) {
  // With "my.music/plain" the only dot of the chosen name lies in the folder part, so a search of
  // the whole path would wrongly leave out ".wav".
  fs::create_directory(dir_ / "my.music");
  const struct {
    std::string chosen;
    std::string written;
  } cases[] = {
      {At("plain"), At("plain.wav")},
      {At("take.1"), At("take.1")},
      {At("my.music/plain"), At("my.music/plain.wav")},
      {At("my.music/take.2"), At("my.music/take.2")},
      {At("upper.WAV"), At("upper.WAV")},
  };
  for (const auto& c : cases) {
    user = ScriptedFrontEnd();
    EXPECT_EQ(Run(Source(), {c.chosen}), kExitConverted) << c.chosen;
    EXPECT_EQ(ReadBytes(PathOf(c.written)), ExpectedWave(kSamples, 22050, 88200)) << c.written;
  }
}

TEST_F(Converter, JapaneseAndBlankNames) {
  const std::string source = Source(kSource, "音声 ファイル.PCM");
  // The tail is one path as it stands, so the blank in the source name needs no quotes.
  EXPECT_EQ(Run(source, {At("出力 先")}), kExitConverted);
  EXPECT_EQ(ReadBytes(PathOf(At("出力 先.wav"))), ExpectedWave(kSamples, 22050, 88200));
}

TEST_F(Converter, FolderChosenAsDestinationIsAskedAgain) {
  fs::create_directory(dir_ / "folder.wav");
  // "folder" hits the directory only once ".wav" is added, "folder.wav" hits it directly. Both
  // lead to another question without a message, and the third answer is used.
  EXPECT_EQ(Run(Source(), {At("folder"), At("folder.wav"), At("out")}), kExitConverted);
  EXPECT_EQ(user.events, (Events{"ask", "ask", "ask", kDone}));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.wav"));
}

TEST_F(Converter, UncreatableDestinationIsNamedWithItsExtension) {
  const std::string source = Source();
  const struct {
    std::string chosen;
    std::string named;
  } cases[] = {
      {At("missing/out"), At("missing/out.wav")},  // a folder that does not exist
      {At("in/out"), At("in/out.wav")},            // a path through a regular file
      {At(std::string(300, 'n')), At(std::string(300, 'n') + ".wav")},  // too long a name
  };
  for (const auto& c : cases) {
    user = ScriptedFrontEnd();
    EXPECT_EQ(Run(source, {c.chosen}), kExitFailed) << c.chosen;
    ASSERT_EQ(user.events.size(), 2u) << c.chosen;
    // Only the start is compared, since the reason in brackets comes from the system. The 300
    // letters plus ".wav" make 304, above the 255 that common file systems allow for a name.
    EXPECT_EQ(user.events[1].rfind(Shown(Cause::CannotCreate, c.named) + " (", 0), 0u)
        << user.events[1];
  }
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(TextsOf(Cause::CannotCreate).japanese, "ファイル %s を作成できません。");
}

// Whatever the spelling, it is the file behind the name that counts. Opening the output for
// writing first would destroy the source before it was read.
TEST_F(Converter, SourceChosenAsDestinationIsRefusedAndKept) {
  const std::string source = Source(kSource, "in.PCM");
  std::vector<std::string> spellings = {source, Utf8(dir_ / "." / "in.PCM"),
                                        Utf8(dir_ / "my" / ".." / "in.PCM")};
  // The "my/.." spelling resolves on POSIX systems only if this folder exists.
  fs::create_directory(dir_ / "my");
  fs::create_hard_link(PathOf(source), dir_ / "hard.PCM");
  spellings.push_back(At("hard.PCM"));
#ifndef _WIN32
  fs::create_symlink(PathOf(source), dir_ / "link.PCM");
  spellings.push_back(At("link.PCM"));
#else
  spellings.push_back(At("IN.pcm"));  // one file, whatever the letter case
#endif
  for (const std::string& spelling : spellings) {
    user = ScriptedFrontEnd();
    EXPECT_EQ(Run(source, {spelling}), kExitFailed) << spelling;
    // The message repeats the spelling that was chosen, not the source's own path.
    EXPECT_EQ(user.events, (Events{"ask", Shown(Cause::SameAsSource, spelling)}));
    EXPECT_EQ(ReadBytes(PathOf(source)), kSource);
  }
}

// The chosen "out" does not exist, but the "out.wav" made from it does, so the converter has to
// ask for itself.
TEST_F(Converter, ExistingFileNamedByTheAddedExtensionIsAskedAbout) {
  const Bytes kept = BytesOf("keep me");
  WriteBytes(PathOf(At("out.wav")), kept);
  // Declined: the output question comes again, here cancelled.
  EXPECT_EQ(Run(Source(), {At("out")}, {false}), kExitSilent);
  EXPECT_EQ(user.events, (Events{"ask", "confirm|" + At("out.wav"), "ask"}));
  EXPECT_EQ(ReadBytes(PathOf(At("out.wav"))), kept);

  user = ScriptedFrontEnd();
  EXPECT_EQ(Run(Source(), {At("out"), At("other")}, {false}), kExitConverted);
  EXPECT_EQ(user.events, (Events{"ask", "confirm|" + At("out.wav"), "ask", kDone}));
  EXPECT_EQ(ReadBytes(PathOf(At("out.wav"))), kept);
  EXPECT_EQ(ReadBytes(PathOf(At("other.wav"))), ExpectedWave(kSamples, 22050, 88200));

  user = ScriptedFrontEnd();
  EXPECT_EQ(Run(Source(), {At("out")}, {true}), kExitConverted);
  EXPECT_EQ(user.events, (Events{"ask", "confirm|" + At("out.wav"), kDone}));
  EXPECT_EQ(ReadBytes(PathOf(At("out.wav"))), ExpectedWave(kSamples, 22050, 88200));

  // A name the user typed in full was already agreed to by the dialog.
  user = ScriptedFrontEnd();
  EXPECT_EQ(Run(Source(), {At("out.wav")}), kExitConverted);
  EXPECT_EQ(user.events, (Events{"ask", kDone}));
}

TEST_F(Converter, ShortSourceIsFilledAndExcessLeftOut) {
  // The header announces 11 bytes and 8 are there, so three bytes of 0xFF make up the rest.
  EXPECT_EQ(Run(Source(XpcmFile(36 + 11, 8000, 32000, kSamples)), {At("short")}), kExitConverted);
  Bytes filled = kSamples;
  filled.insert(filled.end(), {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(ReadBytes(PathOf(At("short.wav"))), ExpectedWave(filled, 8000, 32000));

  // Here 3 bytes are announced and 8 are there: only 1, 2, 3 are copied.
  EXPECT_EQ(Run(Source(XpcmFile(36 + 3, 8000, 32000, kSamples)), {At("long")}), kExitConverted);
  EXPECT_EQ(ReadBytes(PathOf(At("long.wav"))), ExpectedWave({1, 2, 3}, 8000, 32000));
}

// What the question leaves waiting can change: the header that was checked is the
// one that is used, and a source changed meanwhile writes nothing.
TEST_F(Converter, SourceChangedWhileTheQuestionWaitsIsRefused) {
  const Bytes old = BytesOf("old output");
  const Bytes rewritten = [] {
    Bytes bytes = kSource;
    bytes[4] = 5;  // sizeField 5: the wrap that the size check exists to stop
    return bytes;
  }();
  // An empty file, a size field changed from 44 to 5, a well-formed file with 44100 in place of
  // 22050, and the first 30 bytes of the original. The third shows that a valid header is not
  // enough: it must be the one already checked.
  for (const Bytes& replacement : {Bytes{}, rewritten, XpcmFile(36 + 8, 44100, 88200, kSamples),
                                   Bytes(kSource.begin(), kSource.begin() + 30)}) {
    user = ScriptedFrontEnd();
    const std::string source = Source();
    WriteBytes(PathOf(At("out.wav")), old);
    // Truncates the file in place, so it keeps its identity and only its content differs. The
    // temporary stream closes at the end of the statement, which puts the new bytes in the file
    // before the question returns.
    user.atQuestion = [&] {
      std::ofstream(PathOf(source), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(replacement.data()),
                 static_cast<std::streamsize>(replacement.size()));
    };
    EXPECT_EQ(Run(source, {At("out.wav")}), kExitFailed);
    EXPECT_EQ(user.events, (Events{"ask", Shown(Cause::SourceChanged, source)}));
    EXPECT_EQ(ReadBytes(PathOf(At("out.wav"))), old);
    // The source and the old output, with no partial file beside them.
    EXPECT_EQ(Entries(), 2u);
  }
}

// The same-file question is decided after the last question, not before it.
TEST_F(Converter, HardLinkToTheSourceSwappedInDuringTheLastQuestionIsRefused) {
  const std::string source = Source();
  WriteBytes(PathOf(At("out.wav")), BytesOf("old"));
  // When the question is asked, out.wav is still a separate file. A comparison made before the
  // answer would pass, and the write would then go into the source through the link.
  user.atConfirm = [&] {
    fs::remove(PathOf(At("out.wav")));
    fs::create_hard_link(PathOf(source), PathOf(At("out.wav")));
  };
  EXPECT_EQ(Run(source, {At("out")}, {true}), kExitFailed);
  EXPECT_EQ(user.events,
            (Events{"ask", "confirm|" + At("out.wav"), Shown(Cause::SameAsSource, At("out.wav"))}));
  EXPECT_EQ(ReadBytes(PathOf(source)), kSource);
}

#ifndef _WIN32
// A pipe cannot take back what it was given: from a source that shrank while the
// question waited, not one byte goes out.
TEST_F(Converter, SourceCutWhileTheQuestionWaitsSendsNothingDownAPipe) {
  const std::size_t length = 3 << 20;
  const std::string source = Source(XpcmFile(36 + length, 44100, 176400, Bytes(length, 7)));
  ASSERT_EQ(::mkfifo(At("pipe.wav").c_str(), 0600), 0);
  std::size_t received = 0;
  // Opening a pipe for reading blocks until a writer opens it, so the reader needs its own thread.
  std::thread reader([&] {
    const int pipe = ::open(At("pipe.wav").c_str(), O_RDONLY);
    char block[65536];
    for (ssize_t got; (got = ::read(pipe, block, sizeof block)) > 0;) {
      received += static_cast<std::size_t>(got);
    }
    ::close(pipe);
  });
  // Leaves a little over 2 MiB of a source whose header still announces 3 MiB.
  user.atQuestion = [&] { fs::resize_file(PathOf(source), 24 + (2 << 20)); };
  EXPECT_EQ(Run(source, {At("pipe.wav")}), kExitFailed);
  EXPECT_EQ(user.events, (Events{"ask", Shown(Cause::SourceChanged, source)}));
  // The converter never opened the pipe: open it once, so that the reader sees its end.
  ::close(::open(At("pipe.wav").c_str(), O_WRONLY));
  // The count is not atomic, so it may be read only after the join.
  reader.join();
  EXPECT_EQ(received, 0u);
}

// On Linux every write to /dev/full fails with ENOSPC, so the exact reason can be expected here.
// The output is reached through a link, and a failed write must remove neither the link nor the
// device.
TEST_F(Converter, FullDeviceReportsTheWriteAndKeepsTheLink) {
  fs::create_symlink("/dev/full", dir_ / "full.wav");
  EXPECT_EQ(Run(Source(), {At("full.wav")}), kExitFailed);
  ASSERT_EQ(user.events.size(), 2u);
  EXPECT_EQ(user.events[1],
            Shown(Cause::WriteFailed, At("full.wav")) + " (" + DescribeSystemError(ENOSPC) + ")");
  EXPECT_TRUE(fs::is_symlink(dir_ / "full.wav"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}
#endif

}  // namespace
