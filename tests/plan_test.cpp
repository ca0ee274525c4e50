// The planner against real folders: names, the walk's order, duplicates,
// clashes, outputs that are sources, and existing outputs.
#include "plan.h"

#include <gtest/gtest.h>

#include "naming.h"
#include "paths.h"
#include "test_files.h"

namespace {

Plan MakePlan(const std::vector<std::string>& sources, const PlanOptions& options) {
  Plan plan = FindSources(NativeStorage(), sources);
  PlanOutputs(NativeStorage(), plan, options);
  return plan;
}

TEST(PlanNames, ExtensionIsReplacedFromTheLastDotThatIsNotFirst) {
  const struct {
    const char* source;
    const char* output;
  } cases[] = {{"tone.PCM", "tone.wav"},   {"a.b.pcm", "a.b.wav"}, {"noext", "noext.wav"},
               {".hidden", ".hidden.wav"}, {"a.", "a.wav"},        {"x.wav", "x.wav"},
               {"音声.PCM", "音声.wav"}};
  for (const auto& c : cases) EXPECT_EQ(OutputNameFor(c.source), c.output) << c.source;
  for (const char* name : {"a.pcm", "a.PCM", "a.Pcm", ".pcm", "x.y.pCm"}) {
    EXPECT_TRUE(IsPcmName(name)) << name;
  }
  for (const char* name : {"pcm", "a.pcmx", "apcm", "a.pc", "a_pcm"}) {
    EXPECT_FALSE(IsPcmName(name)) << name;
  }
}

class Planner : public TempFolderTest {
 protected:
  void File(const std::string& name) {
    fs::create_directories((dir_ / PathOf(name)).parent_path());
    WriteBytes(dir_ / PathOf(name), XpcmFile(40, 8000, 32000, {1, 2, 3, 4}));
  }
  // The sources to convert, in the plan's order.
  std::vector<std::string> Sources(const Plan& plan) const {
    std::vector<std::string> sources;
    for (const PlannedItem& item : plan.items) {
      if (item.action == PlannedAction::Convert) sources.emplace_back(item.source);
    }
    return sources;
  }
  // Each source's path below its SOURCE, its cause, and the source a clash names.
  static std::vector<std::pair<std::string, Cause>> Settled(const Plan& plan) {
    std::vector<std::pair<std::string, Cause>> found;
    for (const PlannedItem& item : plan.items) {
      const Outcome outcome = plan.OutcomeOf(item);
      found.emplace_back(
          std::string(item.Kept()) + (outcome.other.empty() ? "" : " <- ") + outcome.other,
          outcome.cause);
    }
    return found;
  }
  const PlannedItem& Item(const Plan& plan, const std::string& source) const {
    for (const PlannedItem& item : plan.items) {
      if (item.source == source) return item;
    }
    ADD_FAILURE() << "not planned: " << source;
    return plan.items.front();
  }
};

TEST_F(Planner, WalkFindsPcmFilesInTheByteOrderOfTheirRelativePaths) {
  for (const char* name :
       {"t/a/b.pcm", "t/a-c.PCM", "t/B.Pcm", "t/z.pcm", "t/notes.txt", "t/a/deep/e.pcm"}) {
    File(name);
  }
  fs::create_directory(dir_ / "t" / "folder.pcm");  // a folder is walked, not taken
  const Plan plan = MakePlan({At("t")}, {});
  const std::string t = At("t");
  EXPECT_EQ(Sources(plan),
            (std::vector<std::string>{
                JoinPath(t, "B.Pcm"), JoinPath(t, "a-c.PCM"), JoinPath(t, JoinPath("a", "b.pcm")),
                JoinPath(t, JoinPath("a", JoinPath("deep", "e.pcm"))), JoinPath(t, "z.pcm")}));
  EXPECT_EQ(plan.OutputOf(Item(plan, JoinPath(t, JoinPath("a", "b.pcm")))),
            JoinPath(t, JoinPath("a", "b.wav")));
  EXPECT_EQ(plan.toConvert, 5u);
}

TEST_F(Planner, FileNamedTwiceIsConvertedOnceAndItsOtherNamesSkipped) {
  File("a.PCM");
  fs::create_hard_link(dir_ / "a.PCM", dir_ / "hard.PCM");
  const Plan plan =
      MakePlan({At("a.PCM"), Utf8(dir_ / "." / "a.PCM"), At("hard.PCM"), Utf8(dir_)}, {});
  EXPECT_EQ(Sources(plan), (std::vector<std::string>{At("a.PCM")}));
  ASSERT_EQ(plan.items.size(), 5u);
  for (std::size_t i = 1; i < plan.items.size(); ++i) {
    const Outcome skipped = plan.OutcomeOf(plan.items[i]);
    EXPECT_EQ(skipped.kind, OutcomeKind::Skipped) << plan.items[i].source;
    EXPECT_EQ(skipped.cause, Cause::Duplicate) << plan.items[i].source;
    EXPECT_EQ(skipped.other, At("a.PCM"));
  }
  EXPECT_EQ(plan.toConvert, 1u);
}

TEST_F(Planner, LaterSourceOfTheSameOutputClashes) {
  File("one/x.pcm");
  File("two/x.PCM");
  PlanOptions options;
  options.directory = At("out");
  const Plan plan = MakePlan({At("one/x.pcm"), At("two/x.PCM")}, options);
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[0].action, PlannedAction::Convert);
  EXPECT_EQ(plan.OutputOf(plan.items[0]), JoinPath(At("out"), "x.wav"));
  EXPECT_EQ(plan.items[1].action, PlannedAction::Fail);
  EXPECT_EQ(plan.OutcomeOf(plan.items[1]).cause, Cause::Clash);
  EXPECT_EQ(plan.OutcomeOf(plan.items[1]).path, JoinPath(At("out"), "x.wav"));
  EXPECT_EQ(plan.OutcomeOf(plan.items[1]).other, At("one/x.pcm"));  // the source that keeps it
#ifndef _WIN32  // where letter case makes two names
  // Beside their sources: one folder under two spellings is one folder.
  File("one/sub/placeholder.txt");
  File("one/x.PCM");
  const Plan beside = MakePlan({At("one/x.pcm"), At("one/sub/../x.PCM")}, {});
  ASSERT_EQ(beside.items.size(), 2u);
  EXPECT_EQ(beside.OutcomeOf(beside.items[1]).cause, Cause::Clash);
  EXPECT_EQ(beside.OutcomeOf(beside.items[1]).other, At("one/x.pcm"));
#endif
}

TEST_F(Planner, OutputThatIsASourceIsRefused) {
  File("x.pcm");
  File("x.wav");  // an XPCM file that happens to be named like an output
  const Plan plan = MakePlan({At("x.pcm"), At("x.wav")}, {});
  ASSERT_EQ(plan.items.size(), 2u);
  for (const PlannedItem& item : plan.items) {
    EXPECT_EQ(item.action, PlannedAction::Fail) << item.source;
    EXPECT_EQ(plan.OutcomeOf(item).cause, Cause::SameAsSource) << item.source;
  }
  EXPECT_EQ(ReadBytes(dir_ / "x.wav"), XpcmFile(40, 8000, 32000, {1, 2, 3, 4}));
}

TEST_F(Planner, ExistingOutputIsRefusedSkippedOrReplaced) {
  File("a.PCM");
  WriteBytes(dir_ / "a.wav", BytesOf("old"));
  const struct {
    ExistingPolicy existing;
    PlannedAction action;
  } cases[] = {{ExistingPolicy::Refuse, PlannedAction::Fail},
               {ExistingPolicy::Skip, PlannedAction::Skip},
               {ExistingPolicy::Replace, PlannedAction::Convert}};
  for (const auto& c : cases) {
    PlanOptions options;
    options.existing = c.existing;
    const Plan plan = MakePlan({At("a.PCM")}, options);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].action, c.action);
    EXPECT_TRUE(plan.items[0].outputExists);
  }
}

// Below -d, an output that would be the folder of another output clashes, for
// whichever source comes later: the plan, not the workers' timing, decides.
TEST_F(Planner, OutputThatIsAnotherOutputsFolderClashes) {
  for (const char* name :
       {"t/x.PCM", "t/x.wav/y.PCM", "t/.Pcm.wav/e.Pcm", "t/.Pcm", "v/a.wav/b.PCM", "w/a.PCM"}) {
    File(name);
  }
  PlanOptions options;
  options.directory = At("out");
  // The file comes first in byte order, and keeps the name; the folder's file clashes.
  EXPECT_EQ(Settled(MakePlan({At("t")}, options)),
            (std::vector<std::pair<std::string, Cause>>{
                {".Pcm", Cause::None},
                {JoinPath(".Pcm.wav", "e.Pcm") + " <- " + JoinPath(At("t"), ".Pcm"), Cause::Clash},
                {"x.PCM", Cause::None},
                {JoinPath("x.wav", "y.PCM") + " <- " + JoinPath(At("t"), "x.PCM"), Cause::Clash}}));
  // The folder comes first, from the first SOURCE: the later file clashes.
  EXPECT_EQ(Settled(MakePlan({At("v"), At("w/a.PCM")}, options)),
            (std::vector<std::pair<std::string, Cause>>{
                {JoinPath("a.wav", "b.PCM"), Cause::None},
                {"a.PCM <- " + JoinPath(At("v"), JoinPath("a.wav", "b.PCM")), Cause::Clash}}));
}

// Below -d, what earlier runs made there comes first: an output onto one of
// those, onto a folder of them or into a folder that is one, clashes with it and
// names its source; any other goes on, and two of this run settle as before.
TEST_F(Planner, OutputsOfEarlierRunsBelowTheFolderComeFirst) {
  for (const char* name :
       {"t/a.PCM", "t/b.PCM", "t/c.PCM", "t/d/e.PCM", "t/f.wav/g.PCM", "t/new.PCM"}) {
    File(name);
  }
  PlanOptions options;
  options.directory = At("out");
  options.taken = {{"a.wav", "old/a.PCM"},
                   {JoinPath("b.wav", "x.wav"), "old/b.wav/x.PCM"},
                   {"d", "old/d.PCM"},
                   {"f.wav", "old/f.PCM"},
                   {"C.wav", "old/C.PCM"}};
  const Plan plan = MakePlan({At("t")}, options);
  // Where letter cases tell two names apart (not on Windows), C.wav is not c.wav.
  const bool folded = NameKey("C") == NameKey("c");
  EXPECT_EQ(Settled(plan),
            (std::vector<std::pair<std::string, Cause>>{
                {"a.PCM <- old/a.PCM", Cause::Clash},
                {"b.PCM <- old/b.wav/x.PCM", Cause::Clash},
                folded ? std::pair<std::string, Cause>{"c.PCM <- old/C.PCM", Cause::Clash}
                       : std::pair<std::string, Cause>{"c.PCM", Cause::None},
                {JoinPath("d", "e.PCM") + " <- old/d.PCM", Cause::Clash},
                {JoinPath("f.wav", "g.PCM") + " <- old/f.PCM", Cause::Clash},
                {"new.PCM", Cause::None}}));
  EXPECT_EQ(plan.toConvert, folded ? 1u : 2u);
}

// Two or more SOURCE folders below -d keep their own names, as cp -r copies them;
// one alone, and SOURCE files, go to the top as before.
TEST_F(Planner, SeveralSourceFoldersKeepTheirNamesBelowTheOutputFolder) {
  for (const char* name : {"Disc1/BGM/a.PCM", "Disc2/BGM/a.PCM", "solo.PCM"}) File(name);
  PlanOptions options;
  options.directory = At("out");
  const Plan two = MakePlan({At("Disc1"), At("Disc2"), At("solo.PCM")}, options);
  std::vector<std::string> outputs;
  for (const PlannedItem& item : two.items) {
    EXPECT_EQ(item.action, PlannedAction::Convert) << item.source;
    outputs.push_back(two.OutputOf(item));
  }
  EXPECT_EQ(outputs, (std::vector<std::string>{
                         JoinPath(At("out"), JoinPath("Disc1", JoinPath("BGM", "a.wav"))),
                         JoinPath(At("out"), JoinPath("Disc2", JoinPath("BGM", "a.wav"))),
                         JoinPath(At("out"), "solo.wav")}));
  const Plan one = MakePlan({At("Disc1"), At("solo.PCM")}, options);
  EXPECT_EQ(one.OutputOf(one.items[0]), JoinPath(At("out"), JoinPath("BGM", "a.wav")));
  // A second folder that holds no source still makes them two.
  fs::create_directories(dir_ / "Extras" / "empty");
  const Plan withEmpty = MakePlan({At("Disc1"), At("Extras")}, options);
  ASSERT_EQ(withEmpty.items.size(), 2u);
  EXPECT_EQ(withEmpty.OutputOf(withEmpty.items[0]),
            JoinPath(At("out"), JoinPath("Disc1", JoinPath("BGM", "a.wav"))));
  EXPECT_EQ(withEmpty.OutcomeOf(withEmpty.items[1]).cause, Cause::NoSourcesInFolder);
}

TEST_F(Planner, UnusableSourcesAreFailuresInTheirPlace) {
  fs::create_directories(dir_ / "empty" / "sub");
  File("b.PCM");
  const Plan plan = MakePlan({At("missing.PCM"), At("empty"), At("b.PCM")}, {});
  ASSERT_EQ(plan.items.size(), 3u);
  EXPECT_EQ(plan.OutcomeOf(plan.items[0]).cause, Cause::CannotRead);
  EXPECT_NE(plan.OutcomeOf(plan.items[0]).error, 0);
  EXPECT_EQ(plan.OutcomeOf(plan.items[1]).cause, Cause::NoSourcesInFolder);
  EXPECT_EQ(plan.OutcomeOf(plan.items[1]).path, At("empty"));
  EXPECT_EQ(plan.items[2].action, PlannedAction::Convert);
  EXPECT_EQ(plan.toConvert, 1u);
}

#ifndef _WIN32
TEST_F(Planner, OutputsInOneFolderReachedThroughALinkClash) {
  File("d/x.pcm");
  File("d/x.PCM");  // another file, whose output is the same
  fs::create_directory_symlink("d", dir_ / "link");
  const Plan plan = MakePlan({At("d/x.pcm"), At("link/x.PCM")}, {});
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_EQ(plan.items[1].action, PlannedAction::Fail) << plan.OutputOf(plan.items[1]);
  EXPECT_EQ(plan.OutcomeOf(plan.items[1]).cause, Cause::Clash);
}

TEST_F(Planner, LinksToFilesAreFollowedAndLinksToFoldersAreNot) {
  File("elsewhere/target.PCM");
  File("elsewhere/inner.PCM");
  fs::create_directory(dir_ / "walk");
  fs::create_symlink("../elsewhere/target.PCM", dir_ / "walk" / "link.PCM");
  fs::create_directory_symlink("../elsewhere", dir_ / "walk" / "folder");
  fs::create_symlink("nowhere.PCM", dir_ / "walk" / "dangling.PCM");
  fs::create_symlink("nowhere.txt", dir_ / "walk" / "dangling.txt");  // not named like a source
  const Plan plan = MakePlan({At("walk")}, {});
  EXPECT_EQ(Sources(plan), (std::vector<std::string>{JoinPath(At("walk"), "link.PCM")}));
  ASSERT_EQ(plan.notices.size(), 2u);
  std::vector<std::pair<Cause, std::string>> notices;
  for (const Outcome& notice : plan.notices) notices.emplace_back(notice.cause, notice.path);
  std::sort(notices.begin(), notices.end());
  EXPECT_EQ(notices, (std::vector<std::pair<Cause, std::string>>{
                         {Cause::LinkedFolder, JoinPath(At("walk"), "folder")},
                         {Cause::DanglingLink, JoinPath(At("walk"), "dangling.PCM")}}));
}

// The name that is not a link keeps the output, wherever it sorts.
TEST_F(Planner, LinkToAFileThatIsAlsoFoundKeepsNoOutput) {
  File("t/b/x.PCM");
  fs::create_directories(dir_ / "t" / "a");
  fs::create_symlink("../b/x.PCM", dir_ / "t" / "a" / "link.PCM");
  PlanOptions options;
  options.directory = At("o");
  const Plan plan = MakePlan({At("t")}, options);
  EXPECT_EQ(Sources(plan), (std::vector<std::string>{JoinPath(At("t"), JoinPath("b", "x.PCM"))}));
  ASSERT_EQ(plan.items.size(), 2u);
  const Outcome link = plan.OutcomeOf(plan.items[0]);
  EXPECT_EQ(link.cause, Cause::Duplicate);
  EXPECT_EQ(link.path, JoinPath(At("t"), JoinPath("a", "link.PCM")));
  EXPECT_EQ(link.other, JoinPath(At("t"), JoinPath("b", "x.PCM")));
}
#endif

}  // namespace
