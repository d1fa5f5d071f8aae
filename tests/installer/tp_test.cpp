// The installer driver against a small game in a temporary directory: the
// questions and answers, installing with backups, rollback, uninstalling in
// order with temporary uninstalls, the installer log, and the actions that
// steer an installation.

#include "installer/tp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/dc.h"
#include "foundation/text.h"
#include "installer/installer_fixture.h"
#include "resources/load.h"
#include "script/tp2parser.h"
#include "support/temp_dir.h"

namespace tavik::tp {
namespace {

using testing::read_file;

// A game directory with two original files and a mod beside them.
class InstallerTest : public testing::GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    write("override/orig.itm", "ORIGINAL ITEM");
    write("override/other.itm", "OTHER ORIGINAL");
    write("mod/new.itm", "NEW ITEM");
    write("mod/b.itm", "B ITEM");
    write("mod/c.itm", "C ITEM");
    std::filesystem::create_directory("backup");
  }

  // Everything under the directory except the log and the mod's files,
  // name -> bytes.
  std::map<std::string, std::string> game_files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
      if (!e.is_regular_file()) continue;
      std::string p = e.path().lexically_relative(".").string();
      if (p.rfind("mod", 0) == 0 || p == "test.log" || p == "mod.tp2" || p.rfind("Tavik.log", 0) == 0)
        continue;
      out[p] = read_file(p);
    }
    return out;
  }
};

const char* three_components =
    "BACKUP ~backup~ AUTHOR ~me@example.com~\n"
    "BEGIN ~Zero~\n"
    "COPY ~mod/new.itm~ ~override/new.itm~\n"
    "     ~mod/b.itm~ ~override/orig.itm~\n"
    "BEGIN ~One~\n"
    "COPY ~mod/b.itm~ ~override/one.itm~\n"
    "BEGIN ~Two~\n"
    "COPY_EXISTING ~other.itm~ ~override~\n"
    "  WRITE_ASCII 0 ~TWO~\n";

TEST_F(InstallerTest, InstallRecordsBacksUpAndLogs) {
  write("mod.tp2", three_components);
  set_always_yes(true);
  run("mod.tp2", "");

  EXPECT_EQ(read_file("override/new.itm"), "NEW ITEM");
  EXPECT_EQ(read_file("override/orig.itm"), "B ITEM");
  EXPECT_EQ(read_file("override/one.itm"), "B ITEM");
  EXPECT_EQ(read_file("override/other.itm"), "TWOER ORIGINAL");
  // The record lists every file written, in order; only files that existed
  // get a copy.
  EXPECT_EQ(read_file("backup/0/UNINSTALL.0"), "override/new.itm\noverride/orig.itm\n");
  EXPECT_EQ(read_file("backup/0/orig.itm"), "ORIGINAL ITEM");
  EXPECT_FALSE(std::filesystem::exists("backup/0/new.itm"));
  EXPECT_EQ(read_file("backup/2/UNINSTALL.2"), "override/other.itm\n");
  EXPECT_EQ(read_file("backup/2/other.itm"), "OTHER ORIGINAL");
  EXPECT_EQ(read_file("Tavik.log"),
            "// Log of Currently Installed Tavik Mods\n"
            "// The top of the file is the 'oldest' mod\n"
            "// ~TP2_File~ #language_number #component_number\n"
            "~mod.tp2~ #0 #0\n"
            "~mod.tp2~ #0 #1\n"
            "~mod.tp2~ #0 #2\n");
  EXPECT_EQ(end_of_run_messages(),
            (std::list<std::string>{"\nSUCCESSFULLY INSTALLED [Zero]\n",
                                    "\nSUCCESSFULLY INSTALLED [One]\n",
                                    "\nSUCCESSFULLY INSTALLED [Two]\n"}));
}

TEST_F(InstallerTest, UninstallingAnEarlierComponentTakesLaterOnesOffAndPutsThemBack) {
  auto before = game_files();
  write("mod.tp2", three_components);
  set_always_yes(true);
  run("mod.tp2", "");
  set_always_yes(false);
  auto installed = game_files();

  run("mod.tp2", "U\nN\nN\n");
  std::string out = console_text();
  // 2 then 1 come off first, then 0 goes, then 1 and 2 come back.
  std::vector<std::string> order = {
      "We must temporarily uninstall [mod.tp2] component 2\n",
      "We must temporarily uninstall [mod.tp2] component 1\n",
      "Will uninstall 2 files for [mod.tp2] component 0.\n",
      "\n\nSUCCESSFULLY REMOVED [Zero]\n\n",
      "\nRe-Installing [mod.tp2] component 1\n",
      "\nRe-Installing [mod.tp2] component 2\n",
  };
  std::string everything = out + log_text();
  std::size_t at = 0;
  for (const std::string& s : order) {
    SCOPED_TRACE(s);
    std::size_t found = everything.find(s, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
  EXPECT_EQ(read_file("Tavik.log"),
            "// Log of Currently Installed Tavik Mods\n"
            "// The top of the file is the 'oldest' mod\n"
            "// ~TP2_File~ #language_number #component_number\n"
            "~mod.tp2~ #0 #1\n"
            "~mod.tp2~ #0 #2\n");
  // The run changed the list of records line by line; once the log is
  // saved it holds each record once again, oldest first.
  EXPECT_EQ(read_file(tp::records_file_name),
            "// Uninstall records Tavik wrote in this game directory; do not edit\n"
            "1\tmod.tp2\tbackup/1/UNINSTALL.1\n"
            "2\tmod.tp2\tbackup/2/UNINSTALL.2\n");
  // Component 0's files are back to the original; 1 and 2 are in again.
  auto now = game_files();
  EXPECT_EQ(now["override/orig.itm"], "ORIGINAL ITEM");
  EXPECT_EQ(now.count("override/new.itm"), 0u);
  EXPECT_EQ(now["override/one.itm"], "B ITEM");
  EXPECT_EQ(now["override/other.itm"], "TWOER ORIGINAL");

  // Everything off: the game is byte for byte what it was, backups aside.
  set_always_uninstall(true);
  run("mod.tp2", "");
  now = game_files();
  for (auto it = now.begin(); it != now.end();)
    it = it->first.rfind("backup", 0) == 0 ? now.erase(it) : std::next(it);
  EXPECT_EQ(now, before);
  EXPECT_EQ(read_file("Tavik.log"),
            "// Log of Currently Installed Tavik Mods\n"
            "// The top of the file is the 'oldest' mod\n"
            "// ~TP2_File~ #language_number #component_number\n");
}

TEST_F(InstallerTest, ReinstallRemovesFirstAndPutsLaterComponentsBackAfterIt) {
  write("mod.tp2", three_components);
  set_always_yes(true);
  run("mod.tp2", "");
  set_always_yes(false);

  run("mod.tp2", "R\nN\nN\n");
  EXPECT_NE(console_text().find("\nRemoving old installation of [Zero] first ...\n"),
            std::string::npos);
  EXPECT_EQ(read_file("override/orig.itm"), "B ITEM");
  EXPECT_EQ(read_file("backup/0/orig.itm"), "ORIGINAL ITEM");
  EXPECT_EQ(read_file("Tavik.log"),
            "// Log of Currently Installed Tavik Mods\n"
            "// The top of the file is the 'oldest' mod\n"
            "// ~TP2_File~ #language_number #component_number\n"
            "~mod.tp2~ #0 #0\n"
            "~mod.tp2~ #0 #1\n"
            "~mod.tp2~ #0 #2\n");
  // Components 1 and 2 were put back after 0 came back, so they follow it.
  EXPECT_EQ(read_file("override/one.itm"), "B ITEM");
  EXPECT_EQ(read_file("override/other.itm"), "TWOER ORIGINAL");
}

TEST_F(InstallerTest, ComponentThatCannotBePutBackIsLoggedAsUninstalled) {
  write("flag.txt", "present");
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\n"
        "BEGIN ~Zero~ COPY ~mod/b.itm~ ~override/zero.itm~\n"
        "BEGIN ~One~ REQUIRE_FILE ~flag.txt~ ~needs the flag~\n"
        "            COPY ~mod/c.itm~ ~override/one.itm~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  set_always_yes(false);
  std::filesystem::remove("flag.txt");

  run("mod.tp2", "U\nN\n");
  std::string out = console_text();
  EXPECT_NE(out.find("ERROR Re-Installing [mod.tp2] component 1\nTry to re-install it "
                     "manually.\nflag.txt\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("override/zero.itm"));
  EXPECT_FALSE(std::filesystem::exists("override/one.itm"));
  EXPECT_EQ(read_file("Tavik.log"),
            "// Log of Currently Installed Tavik Mods\n"
            "// The top of the file is the 'oldest' mod\n"
            "// ~TP2_File~ #language_number #component_number\n"
            "// Recently Uninstalled: ~mod.tp2~ #0 #1\n");
}

TEST_F(InstallerTest, FailingComponentIsRolledBackAndTheNextOneInstalls) {
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me@example.com~\n"
        "BEGIN ~Broken~\n"
        "COPY ~mod/new.itm~ ~override/new.itm~ ~mod/b.itm~ ~override/orig.itm~\n"
        "FAIL ~not today~\n"
        "BEGIN ~Works~\n"
        "COPY ~mod/c.itm~ ~override~\n");
  auto before = game_files();
  set_always_yes(true);
  run("mod.tp2", "");

  auto now = game_files();
  EXPECT_EQ(now["override/orig.itm"], "ORIGINAL ITEM");
  EXPECT_EQ(now.count("override/new.itm"), 0u);
  EXPECT_EQ(now["override/c.itm"], "C ITEM");
  EXPECT_EQ(read_file("Tavik.log"),
            "// Log of Currently Installed Tavik Mods\n"
            "// The top of the file is the 'oldest' mod\n"
            "// ~TP2_File~ #language_number #component_number\n"
            "~mod.tp2~ #0 #1\n");
  EXPECT_EQ(console_text(),
            "\nInstalling [Broken]\n"
            "Copying 2 file(s) ...\n"
            "FAILURE:\nnot today\n"
            "\nERROR Installing [Broken], rolling back to previous state\n"
            "Will uninstall 2 files for [mod.tp2] component 0.\n"
            "Uninstalled    2 files for [mod.tp2] component 0.\n"
            "ERROR: not today\n"
            "PLEASE email the file " + log_name() + " to me@example.com\n"
            "Automatically Skipping [Broken] because of error.\n"
            "\nInstalling [Works]\n"
            "Copying 1 file(s) ...\n"
            "\n\n");
  EXPECT_FALSE(std::filesystem::exists("backup/0/UNINSTALL.0"));
}

TEST_F(InstallerTest, RollbackGivesBackChangedStrings) {
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\n"
        "BEGIN ~Renames~\n"
        "STRING_SET 1 ~changed~\n"
        "FAIL ~not today~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  if (console_text().find("ERROR: STRING_SET not supported yet") != std::string::npos)
    GTEST_SKIP() << "STRING_SET is not available yet";
  ASSERT_NE(console_text().find("ERROR: not today\n"), std::string::npos);
  EXPECT_EQ(game.tlk[1].text, "one");
  EXPECT_FALSE(game.tlk_modified);
}

TEST_F(InstallerTest, FailureWhenAskedAsksAgain) {
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\n"
        "BEGIN ~Needs~\n"
        "REQUIRE_FILE ~override/missing.itm~ ~get it first~\n");
  run("mod.tp2", "y\nn\n");
  std::string out = console_text();
  const std::string question = "\nInstall Component [Needs]\n[Y]es or [N]o or [Q]uit? ";
  ASSERT_NE(out.find(question), std::string::npos);
  EXPECT_NE(out.find(question, out.find(question) + 1), std::string::npos);
  EXPECT_NE(out.find("[override/missing.itm] not found\n\nget it first\n"), std::string::npos);
  EXPECT_NE(out.find("ERROR: override/missing.itm\n"), std::string::npos);
  EXPECT_NE(out.find("\nSkipping [Needs]\n"), std::string::npos);
  EXPECT_EQ(out.find("Automatically Skipping"), std::string::npos);
}

// A mod of n components, each copying its own file.
std::string mod_of(int n) {
  std::string s = "BACKUP ~backup~ AUTHOR ~me~\n";
  for (int i = 0; i < n; ++i)
    s += util::format("BEGIN ~C%d~\nCOPY ~mod/b.itm~ ~override/c%d.itm~\n", i, i);
  return s;
}

TEST_F(InstallerTest, Answers) {
  struct Case {
    const char* name;
    int components;
    std::string answers;
    std::vector<int> installed;  // components in the log afterwards
    int questions;               // per-component questions asked
    bool high_level;
  };
  const Case cases[] = {
      {"lower-case y installs", 1, "y\n", {0}, 1, false},
      {"yes is no answer", 1, "yes\nn\n", {}, 2, false},
      {"whole line counts", 1, " y\nY\n", {0}, 2, false},
      {"Q skips the rest", 6, "A\nn\nq\n", {}, 2, true},
      {"four ask no high-level question", 4, "y\nn\ny\nn\n", {0, 2}, 4, false},
      {"install all not yet installed", 5, "I\n", {0, 1, 2, 3, 4}, 0, true},
      {"R counts as install at the high level", 5, "r\n", {0, 1, 2, 3, 4}, 0, true},
      {"skip all", 5, "x\nS\n", {}, 0, true},
      {"end of input skips the rest", 2, "y\n", {0}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installer_log().clear();
    clear_console();
    std::filesystem::remove("Tavik.log");
    write("mod.tp2", mod_of(c.components));
    run("mod.tp2", c.answers);
    std::vector<int> got;
    for (const LogRecord& r : installer_log()) got.push_back(r.component);
    EXPECT_EQ(got, c.installed);
    std::string out = console_text();
    int asked = 0;
    for (std::size_t at = out.find("[Y]es or [N]o or [Q]uit? "); at != std::string::npos;
         at = out.find("[Y]es or [N]o or [Q]uit? ", at + 1))
      ++asked;
    EXPECT_EQ(asked, c.questions);
    EXPECT_EQ(out.find("distinct optional components") != std::string::npos, c.high_level);
    // Nothing is installed yet in any case, so the ALREADY question never comes.
    EXPECT_EQ(out.find("ALREADY installed"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists("Tavik.log"));
    for (int i = 0; i < c.components; ++i)
      std::filesystem::remove(util::format("override/c%d.itm", i));
    std::filesystem::remove_all("backup");
    std::filesystem::create_directory("backup");
  }
}

TEST_F(InstallerTest, HighLevelQuestionsForInstalledComponents) {
  write("mod.tp2", mod_of(5));
  run("mod.tp2", "I\n");
  clear_console();
  run("mod.tp2", "U\n");
  std::string out = console_text();
  EXPECT_EQ(out.find("NOT YET installed"), std::string::npos);
  EXPECT_NE(out.find("\nWhat should be done with all components that are ALREADY installed?\n"
                     "[R]e-install them, [U]ninstall them, [S]kip them, [A]sk about each one? "),
            std::string::npos);
  EXPECT_TRUE(installer_log().empty());
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(std::filesystem::exists(util::format("override/c%d.itm", i)));
}

TEST_F(InstallerTest, UninstallOptionSkipsWhatIsNotInstalled) {
  write("mod.tp2", mod_of(3));
  run("mod.tp2", "n\ny\nn\n");
  clear_console();
  set_always_uninstall(true);
  run("mod.tp2", "");
  std::string out = console_text();
  EXPECT_EQ(out.find("Install Component"), std::string::npos);
  EXPECT_NE(out.find("\nRemoving [C1]\n"), std::string::npos);
  EXPECT_EQ(out.find("[C0]"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("override/c1.itm"));
  EXPECT_TRUE(installer_log().empty());
}

TEST_F(InstallerTest, LanguageQuestion) {
  write("mod/en.tra", "@1 = ~English name~");
  write("mod/de.tra", "@1 = ~Deutscher Name~");
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\n"
        "LANGUAGE ~English~ ~en~ ~mod/en.tra~\n"
        "LANGUAGE ~Deutsch~ ~de~ ~mod/de.tra~\n"
        "BEGIN @1\nCOPY ~mod/b.itm~ ~override/x.itm~\n");
  run("mod.tp2", "2\n-1\nabc\n0x1\ny\n");
  std::string out = console_text();
  const std::string menu = "\nChoose your language:\n 0 [English]\n 1 [Deutsch]\n";
  int shown = 0;
  for (std::size_t at = out.find(menu); at != std::string::npos; at = out.find(menu, at + 1))
    ++shown;
  EXPECT_EQ(shown, 4);
  EXPECT_NE(out.find("Using Language [Deutsch]\n"), std::string::npos);
  EXPECT_NE(out.find("\nInstall Component [Deutscher Name]\n"), std::string::npos);
  ASSERT_EQ(installer_log().size(), 1u);
  EXPECT_EQ(installer_log()[0].language, 1);

  // The input ends before a language is chosen: the script run fails, and
  // nothing is installed.
  installer_log().clear();
  EXPECT_THROW(run("mod.tp2", ""), util::Failure);
  EXPECT_TRUE(installer_log().empty());
}

TEST_F(InstallerTest, LogIsSavedWhenTheRunFailsAfterInstalling) {
  // The second component's name has no translation: the run fails there,
  // but the first component is on disk and must be in the log.
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\n"
        "BEGIN ~First~ COPY ~mod/b.itm~ ~override/first.itm~\n"
        "BEGIN @5 COPY ~mod/c.itm~ ~override/second.itm~\n");
  set_always_yes(true);
  EXPECT_THROW(run("mod.tp2", ""), util::Failure);
  EXPECT_TRUE(std::filesystem::exists("override/first.itm"));
  EXPECT_EQ(read_file("Tavik.log"),
            "// Log of Currently Installed Tavik Mods\n"
            "// The top of the file is the 'oldest' mod\n"
            "// ~TP2_File~ #language_number #component_number\n"
            "~mod.tp2~ #0 #0\n");
}

TEST_F(InstallerTest, SavedLogFormat) {
  installer_log() = {
      {"a.tp2", 0, 3, RecordState::Installed},
      {"b.tp2", 2, 0, RecordState::Permanently_Uninstalled},
      {"c.tp2", 1, 1, RecordState::Temporarily_Uninstalled},
      {"setup-x.tp2", 0, 12, RecordState::Installed},
  };
  save_installer_log();
  EXPECT_EQ(read_file("Tavik.log"),
            "// Log of Currently Installed Tavik Mods\n"
            "// The top of the file is the 'oldest' mod\n"
            "// ~TP2_File~ #language_number #component_number\n"
            "~a.tp2~ #0 #3\n"
            "// Recently Uninstalled: ~b.tp2~ #2 #0\n"
            "~setup-x.tp2~ #0 #12\n");
  EXPECT_EQ(console_text(),
            "Internal Error: saving a log with temporarily uninstalled module [c.tp2] 1 1\n");
  // What the log grammar reads back.
  auto entries = tp2parser::parse_log("Tavik.log", read_file("Tavik.log"));
  EXPECT_EQ(entries, (std::vector<tp2parser::LogEntry>{{"a.tp2", 0, 3}, {"setup-x.tp2", 0, 12}}));
}

// A TP2 name with a tilde (a short DOS name such as SETUP-~1.TP2) must not
// make the log unreadable: the next run would then forget every mod in it.
TEST_F(InstallerTest, SavedLogReadsBackNamesWithTildes) {
  installer_log() = {
      {"a.tp2", 0, 0, RecordState::Installed},
      {"SETUP-~1.TP2", 1, 2, RecordState::Installed},
      {"b.tp2", 0, 1, RecordState::Installed},
  };
  save_installer_log();
  EXPECT_EQ(read_file("Tavik.log").substr(read_file("Tavik.log").find("~a.tp2~")),
            "~a.tp2~ #0 #0\n\"SETUP-~1.TP2\" #1 #2\n~b.tp2~ #0 #1\n");
  auto entries = tp2parser::parse_log("Tavik.log", read_file("Tavik.log"));
  EXPECT_EQ(entries, (std::vector<tp2parser::LogEntry>{
                         {"a.tp2", 0, 0}, {"SETUP-~1.TP2", 1, 2}, {"b.tp2", 0, 1}}));

  // A name no delimiter can hold is left out with a warning; the others stay.
  installer_log() = {{"q\"~.tp2", 0, 4, RecordState::Installed},
                     {"a.tp2", 0, 0, RecordState::Installed}};
  save_installer_log();
  EXPECT_EQ(tp2parser::parse_log("Tavik.log", read_file("Tavik.log")),
            (std::vector<tp2parser::LogEntry>{{"a.tp2", 0, 0}}));
  EXPECT_NE(console_text().find("WARNING: [q\"~.tp2] cannot be written"), std::string::npos);
}

TEST_F(InstallerTest, IsInstalledCountsTemporaryRecords) {
  installer_log() = {
      {"a.tp2", 0, 0, RecordState::Installed},
      {"a.tp2", 0, 1, RecordState::Temporarily_Uninstalled},
      {"a.tp2", 0, 2, RecordState::Permanently_Uninstalled},
  };
  EXPECT_TRUE(is_installed("a.tp2", 0));
  EXPECT_TRUE(is_installed("a.tp2", 1));
  EXPECT_FALSE(is_installed("a.tp2", 2));
  EXPECT_FALSE(is_installed("A.TP2", 0));  // names compare case-sensitively
}

TEST_F(InstallerTest, ModThatCannotBeReadStopsTheUninstallWalk) {
  write("mod.tp2", mod_of(2));
  write("later.tp2", "BACKUP ~backup2~ AUTHOR ~me~\nBEGIN ~L~\nCOPY ~mod/c.itm~ ~override/l.itm~\n");
  std::filesystem::create_directory("backup2");
  set_always_yes(true);
  run("mod.tp2", "");
  run("later.tp2", "");
  std::filesystem::remove("later.tp2");
  set_always_yes(false);

  run("mod.tp2", "U\nN\n");
  std::string out = console_text();
  EXPECT_NE(out.find("ERROR: This Mod is too old (or too new) to uninstall that component for "
                     "you.\nUpgrade to the newest versions of this mod and that one and try "
                     "again.\n["),
            std::string::npos);
  EXPECT_NE(out.find("ERROR: uninstallation error\n"), std::string::npos);
  // Component 0 stays, and so does the later mod's file.
  EXPECT_TRUE(std::filesystem::exists("override/c0.itm"));
  EXPECT_TRUE(std::filesystem::exists("override/l.itm"));
  EXPECT_EQ(installer_log(), (std::vector<LogRecord>{{"mod.tp2", 0, 0, RecordState::Installed},
                                                     {"mod.tp2", 0, 1, RecordState::Installed},
                                                     {"later.tp2", 0, 0, RecordState::Installed}}));
}

TEST_F(InstallerTest, UninstallingWhatIsNotInstalledFails) {
  InstallContext ctx = context();
  EXPECT_FALSE(uninstall_component(ctx, "mod.tp2", 4, true));
  EXPECT_EQ(console_text(),
            "Internal Error: trying to uninstall non-installed mod component [mod.tp2] 4\n");
  // A temporarily uninstalled one only changes its state.
  installer_log() = {{"mod.tp2", 0, 4, RecordState::Temporarily_Uninstalled}};
  EXPECT_TRUE(uninstall_component(ctx, "mod.tp2", 4, true));
  EXPECT_EQ(installer_log()[0].state, RecordState::Permanently_Uninstalled);
}

TEST_F(InstallerTest, LeftoversOfAnInterruptedInstallAreRestoredFirst) {
  // What a run stopped in the middle of component 0 leaves: its record
  // (listed as one this program wrote) and the copy of the one original it
  // had changed, and no log entry.
  std::filesystem::create_directories("backup/0");
  write(tp::records_file_name, "0\tmod.tp2\tbackup/0/UNINSTALL.0\n");
  write("backup/0/UNINSTALL.0", "override/orig.itm\noverride/half.itm\n");
  write("backup/0/orig.itm", "ORIGINAL ITEM");
  write("override/orig.itm", "HALF-WRITTEN");
  write("override/half.itm", "HALF");
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Zero~\nCOPY ~mod/b.itm~ ~override/orig.itm~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  EXPECT_EQ(read_file("override/orig.itm"), "B ITEM");
  // A listed file without a copy did not exist before the component wrote
  // it (the copy is made before the name is listed): it goes.
  EXPECT_FALSE(std::filesystem::exists("override/half.itm"));
  // The copy kept for uninstalling is the real original.
  EXPECT_EQ(read_file("backup/0/orig.itm"), "ORIGINAL ITEM");
}

TEST_F(InstallerTest, ListOfOwnRecordsIsReadAsItsChangesLeftIt) {
  // A run adds a line for each record it writes and a "-" line for each it
  // forgets; the last line about a record counts, whatever its spelling. A
  // stopped run can leave the last line cut short.
  const std::string header = "// Uninstall records Tavik wrote in this game directory; do not edit\n";
  const struct {
    const char* lines;
    bool own;
  } cases[] = {
      {"0\tmod.tp2\tbackup/0/UNINSTALL.0\n", true},
      {"0\tmod.tp2\tbackup/0/UNINSTALL.0\n-\t\tbackup/0/UNINSTALL.0\n", false},
      {"0\tmod.tp2\tbackup/0/UNINSTALL.0\n-\t\tBACKUP\\0\\uninstall.0\n", false},
      {"0\tmod.tp2\tbackup/0/UNINSTALL.0\n-\t\tbackup/0/UNINSTALL.0\n"
       "0\tmod.tp2\tbackup/0/UNINSTALL.0\n",
       true},
      {"-\t\tbackup/0/UNINSTALL.0\n0\tmod.tp2\tBackup/0/UNINSTALL.0\n", true},
      {"0\tmod.tp2\tbackup/1/UNINSTALL.1\n0\tmod.tp2\tbackup/0/UNINSTALL.0\n"
       "-\t\tbackup/1/UNINSTALL.1\n",
       true},
      {"0\tmod.tp2\tbackup/0/UNINSTALL.0\n-\t\tbackup/0/UNINST", true},
      {"-\t\tbackup/0/UNINSTALL.0\n0\tmod.tp2\tbackup/0/UNINST", false},
      {"0\tmod.tp2\tbackup/0/UNINSTALL.0\n-\tx\tbackup/0/UNINSTALL.0\n", true},
  };
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Zero~\nCOPY ~mod/b.itm~ ~override/orig.itm~\n");
  set_always_yes(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::filesystem::remove_all("backup");
    std::filesystem::create_directories("backup/0");
    write(tp::records_file_name, header + c.lines);
    write("backup/0/UNINSTALL.0", "override/orig.itm\n");
    write("backup/0/orig.itm", "ORIGINAL ITEM");
    write("override/orig.itm", "HALF-WRITTEN");
    installer_log().clear();
    clear_console();
    run("mod.tp2", "");
    const std::string out = console_text();
    EXPECT_EQ(out.find("Restoring the files of an unfinished installation") != std::string::npos,
              c.own);
    EXPECT_EQ(out.find("was not written by this program") != std::string::npos, !c.own);
    EXPECT_EQ(read_file("override/orig.itm"), "B ITEM");
    // The copy kept for uninstalling is the real original only when the
    // record was replayed; a foreign one is kept aside.
    EXPECT_EQ(read_file("backup/0/orig.itm"), c.own ? "ORIGINAL ITEM" : "HALF-WRITTEN");
    EXPECT_EQ(std::filesystem::exists("backup/0.foreign/UNINSTALL.0"), !c.own);
    EXPECT_EQ(read_file(tp::records_file_name), header + "0\tmod.tp2\tbackup/0/UNINSTALL.0\n");
  }
}

TEST_F(InstallerTest, RecordOfAnotherInstalledModIsNoLeftover) {
  // Two mods with one backup directory: the record there is the other
  // mod's, which is installed, so nothing of it is undone.
  write("other.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Other~\nCOPY ~mod/c.itm~ ~override/o.itm~\n");
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Zero~\nCOPY ~mod/b.itm~ ~override/z.itm~\n");
  set_always_yes(true);
  run("other.tp2", "");
  run("mod.tp2", "");
  EXPECT_EQ(read_file("override/o.itm"), "C ITEM");
  EXPECT_EQ(read_file("override/z.itm"), "B ITEM");
  EXPECT_EQ(console_text().find("unfinished installation"), std::string::npos);
}

TEST_F(InstallerTest, UninstallCommandsRun) {
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Zero~\n"
        "COPY ~mod/b.itm~ ~override/x.itm~\n"
        "AT_UNINSTALL ~touch plain.mark~\n"
        "AT_INTERACTIVE_UNINSTALL ~touch interactive.mark~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  EXPECT_FALSE(std::filesystem::exists("plain.mark"));
  set_always_yes(false);
  run("mod.tp2", "U\n");
  EXPECT_TRUE(std::filesystem::exists("plain.mark"));
  EXPECT_TRUE(std::filesystem::exists("interactive.mark"));
}

// ---------------------------------------------------------------------------
// The actions of the dispatcher

tp2parser::Tp2Component component_of(const std::string& actions) {
  return tp2parser::parse_tp2("t.tp2", "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ " + actions).components[0];
}

void perform_all(InstallContext& ctx, const std::string& actions) {
  for (const auto& a : component_of(actions).actions) perform_action(ctx, a);
}

TEST_F(InstallerTest, AtExitCommands) {
  InstallContext ctx = context();
  perform_all(ctx,
              "AT_EXIT ~view readme.txt~ AT_EXIT ~run me~ AT_EXIT ~view readme.txt~ "
              "AT_INTERACTIVE_EXIT ~shown~ AT_UNINSTALL ~not now~");
  ctx.interactive = false;
  perform_all(ctx, "AT_INTERACTIVE_EXIT ~hidden~");
  EXPECT_EQ(tp::at_exit_commands(),
            (std::list<std::string>{"shown", "run me", "notepad readme.txt"}));
}

TEST_F(InstallerTest, MessagesAndChecks) {
  write("present.txt", "12345");
  InstallContext ctx = context();
  perform_all(ctx, "PRINT ~hello~ REQUIRE_FILE ~present.txt~ ~need~ FORBID_FILE ~absent~ ~no~");
  EXPECT_EQ(console_text(),
            "\nhello\n"
            "Checking for required files ...\n"
            "Checking for forbidden files ...\n");
  EXPECT_EQ(log_text().find("[present.txt] 5 bytesChecking for forbidden files") !=
                std::string::npos,
            true);
  clear_console();
  try {
    perform_all(ctx, "FORBID_FILE ~present.txt~ ~remove it~");
    FAIL() << "no failure";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "present.txt");
  }
  EXPECT_EQ(console_text(),
            "Checking for forbidden files ...\n[present.txt] found: 5 bytes\n\nremove it\n");
}

TEST_F(InstallerTest, ActionIfShortCircuits) {
  write("yes.txt", "contains Needle here");
  InstallContext ctx = context();
  struct Case {
    const char* predicate;
    bool result;
  };
  // FILE_CONTAINS of a missing file would fail: it must not be evaluated.
  const Case cases[] = {
      {"FILE_EXISTS ~no.txt~ AND FILE_CONTAINS ~no.txt~ ~x~", false},
      {"FILE_EXISTS ~yes.txt~ OR FILE_CONTAINS ~no.txt~ ~x~", true},
      {"FILE_CONTAINS ~yes.txt~ ~needle~", true},
      {"FILE_CONTAINS ~yes.txt~ ~ne+dle h~", true},
      {"FILE_CONTAINS ~yes.txt~ ~^here~", false},
      {"NOT FILE_EXISTS ~yes.txt~", false},
      {"FILE_SIZE ~no.txt~ 0", true},
      {"FILE_SIZE ~yes.txt~ 20", true},
      {"FILE_EXISTS_IN_GAME ~orig.itm~", true},
      {"FILE_EXISTS_IN_GAME ~nowhere.itm~", false},
      {"FILE_EXISTS ~no.txt~ AND FILE_EXISTS ~yes.txt~ OR FILE_EXISTS ~yes.txt~", false},
  };
  write("override/orig.itm", "X");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.predicate);
    tp::at_exit_commands().clear();
    perform_all(ctx, std::string("ACTION_IF ") + c.predicate +
                         " THEN BEGIN AT_EXIT ~then~ END ELSE BEGIN AT_EXIT ~else~ END");
    EXPECT_EQ(tp::at_exit_commands().front(), c.result ? "then" : "else");
  }
  EXPECT_THROW(perform_all(ctx, "ACTION_IF FILE_CONTAINS ~no.txt~ ~x~ THEN BEGIN END"),
               util::Failure);
}

TEST_F(InstallerTest, UninstallAction) {
  InstallContext ctx = context();
  perform_all(ctx, "UNINSTALL ~gone.tp2~ 3");
  EXPECT_NE(log_text().find("gone.tp2 component #3 not present, good.\n"), std::string::npos);

  write("mod.tp2", mod_of(1));
  set_always_yes(true);
  run("mod.tp2", "");
  ASSERT_TRUE(std::filesystem::exists("override/c0.itm"));
  ctx = context();
  perform_all(ctx, "UNINSTALL ~mod.tp2~ 0");
  EXPECT_FALSE(std::filesystem::exists("override/c0.itm"));
  EXPECT_FALSE(is_installed("mod.tp2", 0));
}

}  // namespace
}  // namespace tavik::tp
