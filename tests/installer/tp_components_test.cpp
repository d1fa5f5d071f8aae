// What a mod says about its components and how a run decides them: numbers
// given by DESIGNATED, the ALWAYS actions, requirements with the mod's own
// message, subcomponent groups and their question, components installed by
// default, the version line, the readme question, ASK_EVERY_COMPONENT; with
// --yes and with typed answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "installer/installer_fixture.h"
#include "installer/tp.h"

namespace tavik::tp {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Runs small mods through the installer and checks what it decided. A test writes mod.tp2 into the
// game directory, calls run() with the answers a user would type, one per line, and then looks at
// three places: the component numbers in the installer log, the files in override and backup, and
// the console text. The log, the console text and the --yes and --uninstall settings outlive a
// single run(), so a test that runs a mod twice sees what the first run left, and tables call
// restart() between cases.
class ComponentsTest : public testing::GameDirTest {
 protected:
  // The two contents differ, so override/orig.txt alone tells whether a component's copy is in
  // place ("A") or has been taken back ("ORIGINAL").
  void SetUp() override {
    GameDirTest::SetUp();
    fs::create_directory("backup");
    write("mod/a.txt", "A");
    write("override/orig.txt", "ORIGINAL");
  }

  // The numbers of the components in the installer log, oldest first.
  static std::vector<int> logged() {
    std::vector<int> out;
    // A component taken off for the moment still counts; a record is left out only once it is
    // uninstalled for good.
    for (const LogRecord& r : installer_log())
      if (r.state != RecordState::Permanently_Uninstalled) out.push_back(r.component);
    return out;
  }

  // A fresh start for the next case of a table.
  void restart() {
    // The log in memory and the log files are cleared together, so that neither carries a
    // component of the last case over. The --yes and --uninstall settings are left as they are: a
    // table whose cases differ in them sets them itself.
    installer_log().clear();
    clear_console();
    // fs::remove just returns false for a missing file, so it does not matter which of these the
    // last case wrote.
    for (const char* f : {"Tavik.log", "Tavik.log.records", "override/written.txt"}) fs::remove(f);
    write("override/orig.txt", "ORIGINAL");
    fs::remove_all("backup");
    fs::create_directory("backup");
  }

  // How often `part` occurs in `text`. The search goes on one byte after each match, so
  // overlapping matches count too: "aa" is found twice in "aaa".
  static int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

// The start shared by the mods that need no special header. Its backup directory is the one
// SetUp() and restart() create. Tests of VERSION, README or ASK_EVERY_COMPONENT write their own
// header instead.
const char* const header = "BACKUP ~backup~ AUTHOR ~me~\n";

// The fourth component has no DESIGNATED, so it takes the number after the last one, 20 + 1 = 21,
// and not its position in the file. Only ~twenty~ overwrites a file that was there before; the
// others create theirs.
TEST_F(ComponentsTest, NumbersComeFromDesignatedAndCountOnFromTheLast) {
  write("mod.tp2", std::string(header) +
                       "BEGIN ~zero~ DESIGNATED 0 COPY ~mod/a.txt~ ~override/z.txt~\n"
                       "BEGIN ~ten~ DESIGNATED 10 COPY ~mod/a.txt~ ~override/t.txt~\n"
                       "BEGIN ~twenty~ DESIGNATED 20 COPY ~mod/a.txt~ ~override/orig.txt~\n"
                       "BEGIN ~next~ COPY ~mod/a.txt~ ~override/n.txt~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  EXPECT_EQ(logged(), (std::vector<int>{0, 10, 20, 21}));
  // The last number of a log line is the component. Having 21 directly after 20 shows that the
  // derived number is written to the log just as a designated one is.
  EXPECT_NE(read_file("Tavik.log").find("~mod.tp2~ #0 #20\n~mod.tp2~ #0 #21\n"), std::string::npos);
  // The number also names the backup directory and the extension of the list of files in it.
  EXPECT_EQ(read_file("backup/20/UNINSTALL.20"), "override/orig.txt\n");
  EXPECT_EQ(read_file("backup/21/UNINSTALL.21"), "override/n.txt\n");

  // Taking off component 10 by its number takes 20 and 21 off and puts them
  // back, found by their numbers too.
  set_always_yes(false);
  clear_console();
  // One answer per component in file order: N leaves 0 alone, U takes 10 off, and N twice keeps 20
  // and 21, which by then have been off and on again.
  run("mod.tp2", "N\nU\nN\nN\n");
  EXPECT_EQ(logged(), (std::vector<int>{0, 20, 21}));
  EXPECT_FALSE(fs::exists("override/t.txt"));
  EXPECT_EQ(read_file("override/orig.txt"), "A");
  const std::string out = console_text();
  EXPECT_NE(out.find("We must temporarily uninstall [mod.tp2] component 21"), std::string::npos) << out;
  EXPECT_NE(out.find("Re-Installing [mod.tp2] component 20"), std::string::npos) << out;
  // The mod has four components, so taking 20 or 21 for a position in the file would find nothing
  // to put back.
  EXPECT_EQ(out.find("has no component"), std::string::npos) << out;

  // --uninstall removes them by number and gives the original back.
  set_always_uninstall(true);
  // No answers are given: with --uninstall the components come off without questions.
  run("mod.tp2", "");
  EXPECT_TRUE(logged().empty());
  EXPECT_EQ(read_file("override/orig.txt"), "ORIGINAL");
  EXPECT_FALSE(fs::exists("override/n.txt"));
}

TEST_F(ComponentsTest, MatchingInstalledComponentsAsAModNamesThem) {
  // The log is filled by hand, so no mod has to be installed first. The three records differ in
  // state, in the slash or backslash of the path, in case and in the "Setup-" prefix, which the
  // table below plays against the names asked for.
  installer_log() = {
      {"FOO/FOO.TP2", 0, 3, RecordState::Installed},
      {"bar\\Setup-Bar.tp2", 0, 1, RecordState::Temporarily_Uninstalled},
      {"baz/baz.tp2", 0, 2, RecordState::Permanently_Uninstalled},
  };
  struct Case {
    const char* file;
    long long component;
    bool installed;
  };
  const Case cases[] = {
      {"setup-foo.tp2", 3, true},   // "setup-" is dropped from the name asked for
      {"foo.tp2", 4, false},        // another component
      {"other/Foo.Tp2", 3, true},   // the folder does not count, nor the case
      {"BAR.TP2", 1, true},         // nor "setup-" in the log; taken off for now counts
      {"setup-bar.tp2", 1, true},
      {"baz.tp2", 2, false},        // uninstalled for good
      {"fo.tp2", 3, false},
      {"setupfoo.tp2", 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mod_is_installed(c.file, c.component), c.installed) << c.file << " " << c.component;
}

// The component under test stands between two plain ones: the one before it gives a requirement on
// this same run something to find, and the one after it shows that a skip does not end the run.
TEST_F(ComponentsTest, RequirementsSkipWithTheModsOwnMessage) {
  write("mod/present.txt", "here");
  struct Case {
    const char* name;
    std::string flags;    // of the component under test
    bool installs;
    std::string message;  // its skip message; "" for none
  };
  // In "the first that fails speaks" the predicate holds, the requirement on number 1 fails, and
  // the ban on number 5 would fail as well. The message must be "second": the flags are tried in
  // the order written and the first failure decides.
  const Case cases[] = {
      {"other mod's component not installed", "REQUIRE_COMPONENT ~other.tp2~ ~0~ ~needs other~",
       false, "needs other"},
      {"other mod's component installed", "REQUIRE_COMPONENT ~setup-other.tp2~ ~5~ ~needs other~",
       true, ""},
      {"another number of it", "REQUIRE_COMPONENT ~other.tp2~ ~4~ ~needs 4~", false, "needs 4"},
      {"forbidden and installed", "FORBID_COMPONENT ~OTHER/other.tp2~ ~5~ ~not with other~", false,
       "not with other"},
      {"forbidden and not installed", "FORBID_COMPONENT ~other.tp2~ ~0~ ~not with 0~", true, ""},
      {"predicate holds", "REQUIRE_PREDICATE FILE_EXISTS ~mod/present.txt~ ~needs present~", true,
       ""},
      {"predicate fails", "REQUIRE_PREDICATE FILE_EXISTS ~mod/absent.txt~ ~needs absent~", false,
       "needs absent"},
      {"the first that fails speaks",
       "REQUIRE_PREDICATE NOT FILE_EXISTS ~mod/absent.txt~ ~first~ "
       "REQUIRE_COMPONENT ~other.tp2~ ~1~ ~second~ FORBID_COMPONENT ~other.tp2~ ~5~ ~third~",
       false, "second"},
      {"requirement on an earlier component of this run",
       "REQUIRE_COMPONENT ~mod.tp2~ ~0~ ~needs the first~", true, ""},
  };
  for (const bool yes : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (yes ? " (--yes)" : " (typed)"));
      restart();
      // This has to follow restart(), which empties the log. Number 5 is then the one component
      // installed at the start, so a requirement on ~5~ holds and one on ~0~, ~1~ or ~4~ of the
      // other mod does not.
      installer_log() = {{"Other/Setup-Other.tp2", 0, 5, RecordState::Installed}};
      write("mod.tp2", std::string(header) + "BEGIN ~first~ COPY ~mod/a.txt~ ~override/first.txt~\n" +
                           "BEGIN ~tested~ " + c.flags + "\n  COPY ~mod/a.txt~ ~override/written.txt~\n" +
                           "BEGIN ~last~ COPY ~mod/a.txt~ ~override/last.txt~\n");
      set_always_yes(yes);
      // Enough answers for three questions. When the tested component is skipped the last y is
      // left over, and with --yes none is read.
      run("mod.tp2", "y\ny\ny\n");
      EXPECT_EQ(fs::exists("override/written.txt"), c.installs);
      EXPECT_TRUE(fs::exists("override/last.txt"));
      const std::string out = console_text();
      if (!c.message.empty()) {
        // The text is matched from the line break before "Skipping" to the one after the message,
        // so nothing else can stand between the heading and the mod's own words.
        EXPECT_NE(out.find("\nSkipping [tested] because:\n" + c.message + "\n"), std::string::npos)
            << out;
      } else {
        EXPECT_EQ(out.find("because:"), std::string::npos) << out;
      }
      // A skipped component is not asked for and is no failure.
      EXPECT_EQ(count(out, "[Y]es or [N]o or [Q]uit? "), yes ? 0 : c.installs ? 3 : 2);
      EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
      EXPECT_FALSE(had_failures());
    }
  }
}

// Both the component's name (@4) and its skip message (@3) are references here, so the line shown
// is right only if each was looked up in the chosen language's file.
TEST_F(ComponentsTest, SkipMessageFromTheModsTranslations) {
  write("mod/english.tra", "@3 = ~You need the other mod first.~\n@4 = ~The tested one~\n");
  write("mod.tp2", std::string(header) +
                       "LANGUAGE ~English~ ~english~ ~mod/english.tra~\n"
                       "BEGIN @4 REQUIRE_COMPONENT ~other.tp2~ ~0~ @3 COPY ~mod/a.txt~ ~override/x.txt~\n"
                       "BEGIN ~next~ COPY ~mod/a.txt~ ~override/y.txt~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  EXPECT_NE(console_text().find("\nSkipping [The tested one] because:\nYou need the other mod first.\n"),
            std::string::npos)
      << console_text();
  // A skipped component keeps its number: ~next~ is 1 although nothing was installed as 0.
  EXPECT_EQ(logged(), (std::vector<int>{1}));
}

// The word ~many~ is neither a number nor a variable, so the requirement has no answer. That is
// treated as an error, not as a requirement that fails: the message ~m~ is not what is expected,
// and the run counts as having failures, unlike after an ordinary skip. The next component is
// still installed.
TEST_F(ComponentsTest, RequirementThatCannotBeEvaluatedFailsTheComponent) {
  write("mod.tp2", std::string(header) +
                       "BEGIN ~tested~ REQUIRE_COMPONENT ~other.tp2~ ~many~ ~m~ "
                       "COPY ~mod/a.txt~ ~override/written.txt~\n"
                       "BEGIN ~next~ COPY ~mod/a.txt~ ~override/y.txt~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  const std::string out = console_text();
  EXPECT_NE(out.find("ERROR: [many] is not a number or a defined variable\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Automatically Skipping [tested] because of error."), std::string::npos) << out;
  EXPECT_TRUE(had_failures());
  EXPECT_EQ(logged(), (std::vector<int>{1}));
}

TEST_F(ComponentsTest, AnInstalledComponentWhoseRequirementNowFailsIsLeftAsItIs) {
  write("mod/flag.txt", "x");
  write("mod.tp2", std::string(header) +
                       "BEGIN ~tested~ REQUIRE_PREDICATE FILE_EXISTS ~mod/flag.txt~ ~flag gone~ "
                       "COPY ~mod/a.txt~ ~override/written.txt~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  // Between the two runs the requirement turns false while the component is installed. The second
  // run must print the skip message and still leave the log record and the copied file alone.
  fs::remove("mod/flag.txt");
  clear_console();
  run("mod.tp2", "");
  EXPECT_NE(console_text().find("Skipping [tested] because:\nflag gone\n"), std::string::npos);
  EXPECT_EQ(logged(), (std::vector<int>{0}));
  EXPECT_TRUE(fs::exists("override/written.txt"));
}

// ---------------------------------------------------------------------------
// ALWAYS

TEST_F(ComponentsTest, AlwaysRunsBeforeEachComponentThatIsDecided) {
  struct Case {
    const char* name;
    bool yes;
    std::string answers;
    int runs;  // of the ALWAYS actions
    std::vector<int> installed;
  };
  // Three components; the second is skipped by its requirement, which is
  // checked after the ALWAYS actions ran for it.
  const Case cases[] = {
      {"--yes", true, "", 3, {0, 2}},
      {"typed", false, "y\nn\n", 3, {0}},
      {"quit stops them", false, "q\n", 1, {}},
  };
  // The typed case has two answers for three components because b is never asked for: y is for a
  // and n for c. In the quit case the question for a is the only one reached, so the ALWAYS
  // actions have run once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    write("mod.tp2", std::string(header) +
                         "ALWAYS PRINT ~always ran~ END\n"
                         "BEGIN ~a~ PRINT ~a runs~\n"
                         "BEGIN ~b~ REQUIRE_COMPONENT ~x.tp2~ ~0~ ~no x~\n"
                         "BEGIN ~c~ PRINT ~c runs~\n");
    set_always_yes(c.yes);
    run("mod.tp2", c.answers);
    const std::string out = console_text();
    EXPECT_EQ(count(out, "always ran"), c.runs) << out;
    EXPECT_EQ(logged(), c.installed);
    // Before the question, and before the skip message.
    if (!c.yes) {
      EXPECT_LT(out.find("always ran"), out.find("Install Component [a]")) << out;
    }
    // Searching from "a runs" onwards finds the output of the ALWAYS actions for b and not the
    // earlier one for a. In the quit case a never runs, so there is no such place to start from.
    if (c.runs > 1) {
      EXPECT_LT(out.find("always ran", out.find("a runs")), out.find("because:")) << out;
    }
  }
}

// The value of n is 11 for ~one~, 12 for ~two~ and 13 for ~three~. The VARIABLE_IS_SET test lets
// the 10 be set the first time only; without it n would be 11 for all three. So ~two~ fails its n
// = 13 and ~three~ passes the same test.
TEST_F(ComponentsTest, AlwaysSetsTheRunsVariablesForRequirementsAndActions) {
  // Once per component: the third sees n grown by three, and a requirement
  // reads what ALWAYS set for its own component.
  write("mod.tp2", std::string(header) +
                       "ALWAYS\n"
                       "  ACTION_IF NOT VARIABLE_IS_SET n BEGIN OUTER_SET n = 10 END\n"
                       "  OUTER_SET n = n + 1\n"
                       "END\n"
                       "BEGIN ~one~ PRINT ~one sees %n%~\n"
                       "BEGIN ~two~ REQUIRE_PREDICATE n = 13 ~n is not 13~ PRINT ~two sees %n%~\n"
                       "BEGIN ~three~ REQUIRE_PREDICATE n = 13 ~n is not 13~ PRINT ~three sees %n%~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  const std::string out = console_text();
  EXPECT_NE(out.find("one sees 11"), std::string::npos) << out;
  EXPECT_NE(out.find("Skipping [two] because:\nn is not 13\n"), std::string::npos) << out;
  EXPECT_NE(out.find("three sees 13"), std::string::npos) << out;
  EXPECT_EQ(logged(), (std::vector<int>{0, 2}));
}

TEST_F(ComponentsTest, WhatAlwaysWritesBelongsToTheComponent) {
  // Its writes are recorded by the component that follows, and taken back
  // when that one is not installed after all.
  write("mod.tp2", std::string(header) +
                       "ALWAYS COPY ~mod/a.txt~ ~override/orig.txt~ END\n"
                       "BEGIN ~skipped~ REQUIRE_COMPONENT ~x.tp2~ ~0~ ~no x~\n"
                       "BEGIN ~declined~ PRINT ~d~\n"
                       "BEGIN ~taken~ COPY ~mod/a.txt~ ~override/written.txt~\n");
  // The first component is skipped without a question, so n is for ~declined~ and y for ~taken~.
  run("mod.tp2", "n\ny\n");
  EXPECT_EQ(logged(), (std::vector<int>{2}));
  EXPECT_EQ(read_file("backup/2/UNINSTALL.2"), "override/orig.txt\noverride/written.txt\n");
  // This shows that the writes of the two earlier components were undone in time. Had the ALWAYS
  // copy made for either of them stayed, the file saved here would hold "A" and the original would
  // be lost.
  EXPECT_EQ(read_file("backup/2/orig.txt"), "ORIGINAL");
  EXPECT_FALSE(fs::exists("backup/0/UNINSTALL.0"));
  EXPECT_FALSE(fs::exists("backup/1/UNINSTALL.1"));
  EXPECT_EQ(read_file("override/orig.txt"), "A");

  // Re-installing runs them again inside the new record, after the old one
  // came off; uninstalling gives the game back.
  clear_console();
  // Here n declines ~declined~ again and r re-installs ~taken~. The old record must come off
  // before the ALWAYS actions run, or the new backup would save the mod's "A" in place of
  // "ORIGINAL".
  run("mod.tp2", "n\nr\n");
  EXPECT_EQ(read_file("backup/2/UNINSTALL.2"), "override/orig.txt\noverride/written.txt\n");
  EXPECT_EQ(read_file("backup/2/orig.txt"), "ORIGINAL");
  set_always_uninstall(true);
  run("mod.tp2", "");
  EXPECT_EQ(read_file("override/orig.txt"), "ORIGINAL");
  EXPECT_FALSE(fs::exists("override/written.txt"));
  EXPECT_FALSE(fs::exists("Tavik.log.records"));
}

TEST_F(ComponentsTest, AFailureInAlwaysIsAFailureOfThatComponent) {
  // The first component leaves the mark that makes the ALWAYS actions fail
  // for the others; what they wrote before failing is taken back.
  write("mod.tp2", std::string(header) +
                       "ALWAYS\n"
                       "  COPY ~mod/a.txt~ ~override/orig.txt~\n"
                       "  ACTION_IF FILE_EXISTS ~override/mark.txt~ THEN BEGIN FAIL ~marked~ END\n"
                       "END\n"
                       "BEGIN ~first~ COPY ~mod/a.txt~ ~override/mark.txt~\n"
                       "BEGIN ~second~ COPY ~mod/a.txt~ ~override/written.txt~\n"
                       "BEGIN ~third~ PRINT ~third~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  const std::string out = console_text();
  EXPECT_EQ(logged(), (std::vector<int>{0}));
  EXPECT_NE(out.find("FAILURE:\nmarked\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Automatically Skipping [second] because of error."), std::string::npos) << out;
  EXPECT_NE(out.find("Automatically Skipping [third] because of error."), std::string::npos) << out;
  EXPECT_TRUE(had_failures());
  EXPECT_FALSE(fs::exists("override/written.txt"));
  // The first component's list holds the ALWAYS copy first and its own file second. The mark did
  // not exist yet when its ALWAYS actions ran, which is why it alone was installed.
  EXPECT_EQ(read_file("backup/0/UNINSTALL.0"), "override/orig.txt\noverride/mark.txt\n");

  // Typed: the failed component is not asked for.
  restart();
  set_always_yes(false);
  // With the mark there from the start, the ALWAYS actions fail for all three components, and no
  // question may appear.
  write("override/mark.txt", "x");
  run("mod.tp2", "n\n");
  EXPECT_EQ(count(console_text(), "[Y]es or [N]o or [Q]uit? "), 0) << console_text();
  fs::remove("override/mark.txt");
}

TEST_F(ComponentsTest, PutBackRunsAlwaysAndChecksNoRequirement) {
  write("mod/flag.txt", "x");
  write("mod.tp2", std::string(header) +
                       "ALWAYS PRINT ~always ran~ END\n"
                       "BEGIN ~first~ COPY ~mod/a.txt~ ~override/first.txt~\n"
                       "BEGIN ~second~ REQUIRE_PREDICATE FILE_EXISTS ~mod/flag.txt~ ~no flag~\n"
                       "  COPY ~mod/a.txt~ ~override/written.txt~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  // The flag goes only after both components are installed, so the requirement held when ~second~
  // was first decided and fails from here on.
  fs::remove("mod/flag.txt");
  set_always_yes(false);
  clear_console();
  // Removing the first takes the second off and puts it back; its
  // requirement no longer holds, which prints the skip message when it is
  // decided, but does not stop the put-back.
  run("mod.tp2", "u\nn\n");
  const std::string out = console_text();
  EXPECT_EQ(logged(), (std::vector<int>{1}));
  EXPECT_TRUE(fs::exists("override/written.txt"));
  const auto put_back = out.find("Re-Installing [mod.tp2] component 1");
  // An ASSERT, because the searches below start at this position and mean nothing without it.
  // Starting there also passes over what the ALWAYS actions printed before the put-back.
  ASSERT_NE(put_back, std::string::npos) << out;
  EXPECT_LT(out.find("always ran", put_back), out.find("Installing [second]", put_back)) << out;
}

// ---------------------------------------------------------------------------
// Subcomponent groups

const char* const group_mod =
    "BEGIN ~alone~ COPY ~mod/a.txt~ ~override/alone.txt~\n"
    "BEGIN ~Red~ SUBCOMPONENT ~Colour~ COPY ~mod/a.txt~ ~override/red.txt~\n"
    "BEGIN ~Green~ SUBCOMPONENT ~Colour~ REQUIRE_COMPONENT ~x.tp2~ ~0~ ~no x~\n"
    "  COPY ~mod/a.txt~ ~override/green.txt~\n"
    "BEGIN ~Blue~ SUBCOMPONENT ~Colour~ COPY ~mod/a.txt~ ~override/blue.txt~\n"
    "BEGIN ~after~ COPY ~mod/a.txt~ ~override/after.txt~\n";

// The group's members are components 1 to 3, but Green needs a mod that is not installed and drops
// out. The list is therefore numbered 1] Red, 2] Blue, and typing 2 installs component 3, not 2.
TEST_F(ComponentsTest, GroupIsAskedOnceWithTheMembersWhoseRequirementsHold) {
  struct Case {
    const char* name;
    bool forced;
    std::string answers;
    std::vector<int> installed;
    int group_questions;
  };
  // The leading "a" asks for every component one by one; then come the answers for ~alone~, the
  // group and ~after~. In the case that asks again, 0, 3, x and -1 are each refused before 2 is
  // taken, which makes five questions. In a forced group n is refused in the same way, so there
  // are two.
  const Case cases[] = {
      {"choose the second offered", false, "a\ny\n2\ny\n", {0, 3, 4}, 1},
      {"choose the first", false, "a\nn\n1\nn\n", {1}, 1},
      {"no", false, "a\ny\nn\ny\n", {0, 4}, 1},
      {"numbers outside the list and words ask again", false, "a\ny\n0\n3\nx\n-1\n2\nn\n", {0, 3}, 5},
      {"quit skips the rest", false, "a\ny\nq\n", {0}, 1},
      {"forced: no is no answer", true, "a\ny\nn\n1\ny\n", {0, 1, 4}, 2},
      {"forced: quit", true, "a\ny\nq\n", {0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    std::string mod = group_mod;
    // The leading space keeps the search from matching inside FORCED_SUBCOMPONENT. 13 is the
    // length of the text replaced and 20 that of the new one, so each search starts behind the
    // word just written.
    if (c.forced)
      for (auto at = mod.find(" SUBCOMPONENT"); at != std::string::npos;
           at = mod.find(" SUBCOMPONENT", at + 20))
        mod.replace(at, 13, " FORCED_SUBCOMPONENT");
    write("mod.tp2", std::string(header) + mod);
    run("mod.tp2", c.answers);
    EXPECT_EQ(logged(), c.installed);
    const std::string out = console_text();
    const std::string question = std::string("\nInstall Component [Colour]?\n 1] Red\n 2] Blue\n") +
                                 (c.forced ? "[Q]uit or choose one: " : "[N]o, [Q]uit or choose one: ");
    // The whole list is counted with its question, so a refused answer has to bring up the members
    // again and not just the prompt.
    EXPECT_EQ(count(out, question), c.group_questions) << out;
    // The requirements are checked once for the group, not again for each repeated question.
    EXPECT_EQ(count(out, "Skipping [Green] because:\nno x\n"), 1) << out;
    // The members are not asked for one by one.
    EXPECT_EQ(out.find("Install Component [Red]"), std::string::npos) << out;
  }
}

// The ban is put on the first match, which is Red's. As --yes has just installed ~alone~ as number
// 0, Red is out, Green lacks its other mod, and Blue, number 3, is what remains.
TEST_F(ComponentsTest, GroupWithYesInstallsTheFirstMemberWhoseRequirementsHold) {
  std::string mod = group_mod;
  // The first member cannot be installed here; the second is the choice.
  mod.replace(mod.find("SUBCOMPONENT ~Colour~"), 21,
              "SUBCOMPONENT ~Colour~ FORBID_COMPONENT ~mod.tp2~ ~0~ ~not with alone~");
  write("mod.tp2", std::string(header) + mod);
  set_always_yes(true);
  run("mod.tp2", "");
  EXPECT_EQ(logged(), (std::vector<int>{0, 3, 4}));
  EXPECT_NE(console_text().find("Skipping [Red] because:\nnot with alone\n"), std::string::npos);
  EXPECT_NE(console_text().find("Skipping [Green] because:\nno x\n"), std::string::npos);
}

TEST_F(ComponentsTest, ChoosingAnotherMemberTakesTheInstalledOneOff) {
  write("mod.tp2", std::string(header) + group_mod);
  // Five components: each is asked for ("A"), installed ones too.
  run("mod.tp2", "a\nn\n1\nn\n");
  EXPECT_EQ(logged(), (std::vector<int>{1}));
  clear_console();
  // The log has a component now, so a second "a" is needed for the installed ones. Then n is for
  // ~alone~, 2 picks Blue, and n is for ~after~.
  run("mod.tp2", "a\na\nn\n2\nn\n");
  EXPECT_EQ(logged(), (std::vector<int>{3}));
  EXPECT_FALSE(fs::exists("override/red.txt"));
  EXPECT_TRUE(fs::exists("override/blue.txt"));
  EXPECT_NE(console_text().find("\nRemoving [Red]\n"), std::string::npos) << console_text();
  // --yes takes the first again.
  set_always_yes(true);
  run("mod.tp2", "");
  std::vector<int> now = logged();
  // What counts here is which components are installed, not the order in which the change of
  // member left them in the log.
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<int>{0, 1, 4}));
  EXPECT_FALSE(fs::exists("override/blue.txt"));
  // --uninstall takes off the member that is there.
  set_always_yes(false);
  set_always_uninstall(true);
  run("mod.tp2", "");
  EXPECT_TRUE(logged().empty());
  EXPECT_FALSE(fs::exists("override/red.txt"));
}

TEST_F(ComponentsTest, GroupWhoseMembersAllFailTheirRequirementsIsNotAsked) {
  write("mod.tp2", std::string(header) +
                       "BEGIN ~Red~ SUBCOMPONENT ~Colour~ REQUIRE_COMPONENT ~x.tp2~ ~0~ ~no x~\n"
                       "BEGIN ~Blue~ SUBCOMPONENT ~Colour~ REQUIRE_COMPONENT ~y.tp2~ ~0~ ~no y~\n");
  // The 1 is there to be taken if the group's question came up after all: it would then choose a
  // member.
  run("mod.tp2", "1\n");
  EXPECT_EQ(console_text().find("Install Component [Colour]"), std::string::npos) << console_text();
  EXPECT_NE(console_text().find("Skipping [Blue] because:\nno y\n"), std::string::npos);
  EXPECT_TRUE(logged().empty());
}

// ---------------------------------------------------------------------------
// The other flags and the header

TEST_F(ComponentsTest, InstallByDefault) {
  struct Case {
    const char* name;
    bool yes;
    bool installed_before;
    std::string answers;
    bool asked;
    bool notice;
  };
  const Case cases[] = {
      {"typed, not installed: no question", false, false, "", false, true},
      {"typed, installed: asked as usual", false, true, "n\n", true, false},
      {"--yes", true, false, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    write("mod.tp2", std::string(header) +
                         "BEGIN ~dflt~ INSTALL_BY_DEFAULT COPY ~mod/a.txt~ ~override/written.txt~\n");
    // The earlier installation is made with --yes and its console text dropped, so the checks
    // below see the output of the run under test only.
    if (c.installed_before) {
      set_always_yes(true);
      run("mod.tp2", "");
      clear_console();
    }
    // Needed in every case, as the preparation above leaves --yes switched on.
    set_always_yes(c.yes);
    run("mod.tp2", c.answers);
    const std::string out = console_text();
    EXPECT_EQ(out.find("Install Component [dflt]") != std::string::npos, c.asked) << out;
    EXPECT_EQ(out.find("\nInstalling [dflt] (installed by default)\n") != std::string::npos, c.notice)
        << out;
    // The component is installed in all three cases. In the second it is so because n, for a
    // component already there, means leaving it in place.
    EXPECT_EQ(logged(), (std::vector<int>{0}));
  }
}

TEST_F(ComponentsTest, VersionLineComesBeforeTheLanguageQuestion) {
  write("mod/en.tra", "");
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~ VERSION ~v2.5~\n"
        "LANGUAGE ~English~ ~en~ ~mod/en.tra~ LANGUAGE ~Other~ ~ot~ ~mod/en.tra~\n"
        "BEGIN ~c~ PRINT ~c~\n");
  // The 0 chooses the first language and n declines the component. Two languages are given so that
  // there is a choice to ask about.
  run("mod.tp2", "0\nn\n");
  const std::string out = console_text();
  EXPECT_NE(out.find("[mod.tp2] version v2.5\n"), std::string::npos) << out;
  EXPECT_LT(out.find("version v2.5"), out.find("Choose your language:")) << out;
  EXPECT_EQ(out.find("not supported"), std::string::npos) << out;
}

TEST_F(ComponentsTest, ReadmeIsOfferedInTypedRunsOnly) {
  write("mod/readme-english.txt", "read me");
  // The shell allows a redirection before the arguments, so with the file name added at the end
  // this appends that name and a line break to viewed.txt. The test reads there which file was
  // opened, without starting a real viewer.
  const std::string viewer = "echo >> viewed.txt";
  ::setenv("TAVIK_VIEWER", viewer.c_str(), 1);
  struct Case {
    const char* name;
    bool yes;
    std::string readme;
    std::string answers;
    bool asked;
    std::string viewed;  // the file the viewer was started on; "" for none
  };
  const Case cases[] = {
      {"yes shows the first file there", false,
       "README ~mod/readme-missing.txt~ ~mod/readme-english.txt~", "y\nn\n", true,
       "mod/readme-english.txt"},
      {"no", false, "README ~mod/readme-english.txt~", "N\nn\n", true, ""},
      {"another answer asks again", false, "README ~mod/readme-english.txt~", "maybe\ny\nn\n", true,
       "mod/readme-english.txt"},
      {"none of the files is there", false, "README ~mod/none.txt~", "y\nn\n", true, ""},
      {"--yes does not ask", true, "README ~mod/readme-english.txt~", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    // The viewer appends and restart() does not know this file, so without the removal a case
    // would see the names of the cases before it.
    fs::remove("viewed.txt");
    write("mod.tp2", "BACKUP ~backup~ AUTHOR ~me~ " + c.readme + "\nBEGIN ~c~ PRINT ~c~\n");
    set_always_yes(c.yes);
    run("mod.tp2", c.answers);
    const std::string out = console_text();
    EXPECT_EQ(out.find("\nWould you like to display the readme? [Y]es [N]o\n") != std::string::npos,
              c.asked)
        << out;
    if (c.asked) {
      EXPECT_LT(out.find("display the readme"), out.find("Install Component [c]")) << out;
    }
    // No viewed.txt means that the viewer was not started. This is also expected after a yes when
    // none of the listed files exists, although the question itself is still asked.
    EXPECT_EQ(fs::exists("viewed.txt") ? read_file("viewed.txt") : "",
              c.viewed.empty() ? "" : c.viewed + "\n");
  }
  ::unsetenv("TAVIK_VIEWER");
}

// With five components the group tests above have to answer "a" first. Here the answers start
// straight with the first component, so a question before it would swallow the y and shift all the
// others.
TEST_F(ComponentsTest, AskEveryComponentAsksNoHighLevelQuestion) {
  std::string mod = "BACKUP ~backup~ AUTHOR ~me~ ASK_EVERY_COMPONENT\n";
  for (int i = 0; i < 5; ++i) mod += util::format("BEGIN ~c%d~ PRINT ~c~\n", i);
  write("mod.tp2", mod);
  run("mod.tp2", "y\nn\nn\nn\ny\n");
  EXPECT_EQ(console_text().find("distinct optional components"), std::string::npos);
  EXPECT_EQ(count(console_text(), "[Y]es or [N]o or [Q]uit? "), 5);
  EXPECT_EQ(logged(), (std::vector<int>{0, 4}));
}

}  // namespace
}  // namespace tavik::tp
