// Every kind of failing action, at every place in a component: the
// component is rolled back so that the game's files are byte-identical to
// before, nothing of it is logged or left in its backup directory, the
// strings it queued are dropped, and the next component still installs.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compiler/dc.h"
#include "installer/installer_fixture.h"
#include "installer/tp.h"
#include "support/temp_dir.h"

namespace tavik::tp {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

class FaultTest : public testing::GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    write("override/orig.itm", "ORIGINAL ITEM " + std::string(0x40, 'o'));
    write("override/Other.itm", "OTHER ORIGINAL");
    write("override/keep.itm", "KEEP");
    write("mod/b.itm", "B ITEM " + std::string(0x40, 'b'));
    write("mod/new.itm", "NEW ITEM");
    write("mod/c.itm", "C ITEM");
    write("mod/notbcs.baf", "no line break, no closing letters");
    fs::create_directory("backup");
  }

  // The files left in a component's backup directory.
  static std::vector<std::string> backup_contents(int component) {
    std::vector<std::string> out;
    const std::string dir = "backup/" + std::to_string(component);
    if (fs::is_directory(dir))
      for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }
};

// What the failing component does when nothing goes wrong: overwrites an
// original, patches the file it just wrote, creates a file, writes another
// original under a different spelling of its name, and sets a new string
// into a file.
const std::vector<std::string> good_actions = {
    "COPY ~mod/b.itm~ ~override/orig.itm~\n",
    "COPY_EXISTING ~orig.itm~ ~override~ WRITE_ASCII 0 ~XX~\n",
    "COPY ~mod/new.itm~ ~override/new.itm~ SAY 4 ~a brand new text~\n",
    "COPY ~mod/c.itm~ ~OVERRIDE/OTHER.ITM~\n",
};

TEST_F(FaultTest, EachFailingActionAtEachPlaceRollsTheComponentBack) {
  struct Fault {
    const char* name;
    const char* action;
    const char* message;  // printed when it fails
  };
  const Fault faults[] = {
      {"missing source", "COPY ~mod/missing.itm~ ~override/m.itm~\n",
       "ERROR: error loading [mod/missing.itm]\n"},
      {"missing game resource", "COPY_EXISTING ~nosuch.itm~ ~override~\n", "ERROR: "},
      {"write past the end", "COPY_EXISTING ~keep.itm~ ~override~ WRITE_LONG 0x1000 1\n",
       "ERROR: [keep.itm] -> [override] Patching Failed (COPY) ("},
      {"value out of range", "COPY_EXISTING ~keep.itm~ ~override~ WRITE_BYTE 0 256\n",
       "Patching Failed (COPY)"},
      {"unknown location", "COPY_EXISTING ~keep.itm~ ~override~ WRITE_SHORT NOWHERE 1\n",
       "ERROR: unknown symbolic patch location [NOWHERE]\n"},
      {"not a compiled script",
       "COPY_EXISTING ~keep.itm~ ~override~ REPLACE_BCS_BLOCK ~mod/notbcs.baf~ ~mod/notbcs.baf~\n",
       "ERROR: not a BCS script\n"},
      {"target in a missing directory", "COPY ~mod/c.itm~ ~nodir/c.itm~\n", "ERROR: "},
      {"target below a file", "COPY ~mod/c.itm~ ~override/keep.itm/c.itm~\n", "ERROR: "},
      {"FAIL", "FAIL ~stop here~\n", "FAILURE:\nstop here\n"},
      {"required file missing", "REQUIRE_FILE ~override/none.itm~ ~need it~\n",
       "[override/none.itm] not found\n"},
      {"forbidden file present", "FORBID_FILE ~override/keep.itm~ ~not with it~\n",
       "[override/keep.itm] found: 4 bytes\n"},
      {"unreadable file in a condition", "ACTION_IF FILE_CONTAINS ~mod/none~ ~x~ THEN BEGIN END\n",
       "ERROR: error loading [mod/none]\n"},
  };
  set_always_yes(true);
  const auto original = game_files();
  for (const Fault& f : faults) {
    for (std::size_t at = 0; at <= good_actions.size(); ++at) {
      SCOPED_TRACE(std::string(f.name) + " as action " + std::to_string(at + 1));
      std::string tp2 = "BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Faulty~\n";
      for (std::size_t i = 0; i <= good_actions.size(); ++i) {
        if (i == at) tp2 += f.action;
        if (i < good_actions.size()) tp2 += good_actions[i];
      }
      tp2 += "BEGIN ~Next~\nCOPY ~mod/c.itm~ ~override/next.itm~\n";
      write("mod.tp2", tp2);
      installer_log().clear();
      clear_console();
      run("mod.tp2", "");

      const std::string out = console_text();
      EXPECT_NE(out.find(f.message), std::string::npos) << out;
      EXPECT_NE(out.find("\nERROR Installing [Faulty], rolling back to previous state\n"),
                std::string::npos)
          << out;
      auto now = game_files();
      // The next component did install; take it away to compare the rest.
      EXPECT_EQ(now["override/next.itm"], "C ITEM");
      now.erase("override/next.itm");
      EXPECT_EQ(now, original);
      EXPECT_EQ(installer_log(), (std::vector<LogRecord>{{"mod.tp2", 0, 1}}));
      EXPECT_EQ(read_file("Tavik.log").find("#0 #0"), std::string::npos);
      EXPECT_EQ(backup_contents(0), std::vector<std::string>{});
      EXPECT_TRUE(dc::new_strings().empty());
      EXPECT_EQ(game.tlk.size(), 4u);

      // Uninstalling the next component gives back the original game.
      set_always_yes(false);
      set_always_uninstall(true);
      run("mod.tp2", "");
      set_always_uninstall(false);
      set_always_yes(true);
      EXPECT_EQ(game_files(), original);
    }
  }
}

// A failure in a component that was installed before: re-installing it
// first takes the old installation off, then fails; the game is left as
// without the component, not with half of it.
TEST_F(FaultTest, FailedReinstallLeavesTheComponentOff) {
  set_always_yes(true);
  const auto original = game_files();
  std::string tp2 = "BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Faulty~\n";
  for (const std::string& a : good_actions) tp2 += a;
  write("mod.tp2", tp2);
  run("mod.tp2", "");
  ASSERT_EQ(installer_log().size(), 1u);
  EXPECT_NE(game_files(), original);

  write("mod.tp2", tp2 + "FAIL ~this time it fails~\n");
  clear_console();
  run("mod.tp2", "");
  EXPECT_NE(console_text().find("SUCCESSFULLY REMOVED OLD [Faulty]"), std::string::npos);
  EXPECT_EQ(game_files(), original);
  EXPECT_TRUE(installer_log().empty());
  EXPECT_EQ(backup_contents(0), std::vector<std::string>{});
}

// Re-installing when the old installation cannot be taken off, because a
// mod installed after it can no longer be read: the component is left as it
// is (installed once, with its backups of the originals), rather than
// installed over itself with copies of its own files taken for originals.
TEST_F(FaultTest, ReinstallOverAnInstallationThatCannotBeTakenOff) {
  set_always_yes(true);
  write("mod.tp2", "BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Faulty~\n" + good_actions[0]);
  write("later.tp2",
        "BACKUP ~backup2~ AUTHOR ~me~\nBEGIN ~Later~\nCOPY ~mod/c.itm~ ~override/later.itm~\n");
  fs::create_directory("backup2");
  run("mod.tp2", "");
  run("later.tp2", "");
  fs::remove("later.tp2");
  const auto installed = game_files();
  clear_console();
  run("mod.tp2", "");
  const std::string out = console_text();
  EXPECT_NE(out.find("WARNING: unable to uninstall: uninstallation error\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("ERROR: the files of an earlier installation could not all be put back; "
                     "its backups in [backup/0] are kept\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(game_files(), installed);
  EXPECT_EQ(read_file("backup/0/orig.itm"), "ORIGINAL ITEM " + std::string(0x40, 'o'));
  EXPECT_EQ(installer_log(),
            (std::vector<LogRecord>{{"mod.tp2", 0, 0}, {"later.tp2", 0, 0}}));
}

// Permission bits: a game file that a component overwrites keeps its bits
// while installed and has them when it comes back, by uninstalling or by a
// rollback; no file is ever left writable for everyone.
TEST_F(FaultTest, PermissionBitsOfOriginalsComeBack) {
  using P = fs::perms;
  struct Case {
    const char* name;
    fs::perms mode;
  };
  const Case cases[] = {
      {"read-only for all", P::owner_read | P::group_read | P::others_read},
      {"the owner's alone", P::owner_read | P::owner_write},
      {"group may write", P::owner_read | P::owner_write | P::group_read | P::group_write},
  };
  const auto mode_of = [](const char* f) { return fs::status(f).permissions(); };
  for (const Case& c : cases) {
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fails ? ", rolled back" : ", uninstalled"));
      fs::permissions("override/orig.itm", c.mode);
      fs::permissions("override/keep.itm", c.mode);
      const auto original = game_files();
      write("mod.tp2", std::string("BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Modes~\n") +
                           good_actions[0] + good_actions[1] +
                           "COPY_EXISTING ~keep.itm~ ~override~ WRITE_ASCII 0 ~KE~\n" +
                           (fails ? "FAIL ~no~\n" : ""));
      set_always_yes(true);
      run("mod.tp2", "");
      set_always_yes(false);
      if (!fails) {
        EXPECT_EQ(read_file("override/orig.itm").substr(0, 2), "XX");
        EXPECT_EQ(mode_of("override/orig.itm"), c.mode);
        EXPECT_EQ(mode_of("override/keep.itm"), c.mode);
        set_always_uninstall(true);
        run("mod.tp2", "");
        set_always_uninstall(false);
      }
      EXPECT_EQ(game_files(), original);
      EXPECT_EQ(mode_of("override/orig.itm"), c.mode);
      EXPECT_EQ(mode_of("override/keep.itm"), c.mode);
      for (const auto& e : fs::recursive_directory_iterator("."))
        EXPECT_EQ(e.status().permissions() & P::others_write, P::none) << e.path();
    }
  }
}

// A rollback that cannot put one file back (here its temporary name is
// taken by a directory; a full disk does the same) still puts back every
// other file, says which one failed, keeps the record and the copies, skips
// the rest of the run and ends it with the failure status. Once the way is
// clear, the next run finishes the rollback before anything else.
TEST_F(FaultTest, RollbackPutsBackEveryFileItCanAndIsFinishedByTheNextRun) {
  const auto original = game_files();
  write("mod.tp2",
        "BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Faulty~\n"
        "COPY ~mod/b.itm~ ~override/orig.itm~\n"
        "COPY ~mod/c.itm~ ~override/keep.itm~\n"
        "COPY ~mod/new.itm~ ~override/new.itm~\n"
        "MKDIR ~override/orig.itm.tavik-new~ ~override/orig.itm.tavik-new/in-the-way~\n"
        "FAIL ~stop~\n"
        "BEGIN ~Next~\nCOPY ~mod/c.itm~ ~override/next.itm~\n");
  set_always_yes(true);
  tp::clear_failures();
  run("mod.tp2", "");
  const std::string out = console_text();
  EXPECT_NE(out.find("ERROR: [override/orig.itm] could not be put back from [backup/0/orig.itm]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("1 file(s) of [backup/0/UNINSTALL.0] could not be put back; it is kept"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("the remaining components are skipped"), std::string::npos) << out;
  EXPECT_TRUE(tp::had_failures());
  auto now = game_files();
  EXPECT_EQ(now["override/keep.itm"], "KEEP");
  EXPECT_FALSE(now.count("override/new.itm"));
  EXPECT_FALSE(now.count("override/next.itm"));
  EXPECT_EQ(read_file("backup/0/UNINSTALL.0"),
            "override/orig.itm\noverride/keep.itm\noverride/new.itm\n");
  EXPECT_EQ(read_file("backup/0/orig.itm"), original.at("override/orig.itm"));
  EXPECT_TRUE(installer_log().empty());

  fs::remove_all("override/orig.itm.tavik-new");
  clear_console();
  tp::finish_unfinished_installations(game);
  EXPECT_NE(console_text().find("Restoring the files of an unfinished installation of [mod.tp2] "
                                "component 0 first"),
            std::string::npos);
  EXPECT_EQ(game_files(), original);
  EXPECT_FALSE(fs::exists("backup/0/UNINSTALL.0"));
  EXPECT_FALSE(fs::exists(records_file_name));
}

// Records this program did not write for this game: a mod that ships its
// author's backup/0 (a record naming a file of the user's that it never
// copied, and an old copy of a table). Before, the first install took it for
// an unfinished installation: it deleted the user's file and put the old
// table over the game's. It is kept aside now, and the component installs
// and uninstalls as if it had not been there.
TEST_F(FaultTest, RecordThatThisProgramDidNotWriteIsKeptAside) {
  write("override/users.itm", "THE USER'S OWN");
  write("override/table.2da", "2DA V1.0\nTHE GAME'S TABLE\n");
  fs::create_directories("backup/0");
  write("backup/0/UNINSTALL.0", "override/users.itm\noverride/table.2da\n");
  write("backup/0/table.2da", "2DA V1.0\nTHE AUTHOR'S OLD TABLE\n");
  const auto original = game_files();
  write("mod.tp2", "BACKUP ~backup~ AUTHOR ~me~\nBEGIN ~Zero~\nCOPY ~mod/c.itm~ ~override/z.itm~\n");
  set_always_yes(true);
  run("mod.tp2", "");
  const std::string out = console_text();
  EXPECT_NE(out.find("WARNING: [backup/0/UNINSTALL.0] was not written by this program for this "
                     "game: it is kept aside in [backup/0.foreign]"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("unfinished installation"), std::string::npos) << out;
  auto now = game_files();
  EXPECT_EQ(now["override/z.itm"], "C ITEM");
  now.erase("override/z.itm");
  EXPECT_EQ(now, original);
  EXPECT_EQ(read_file("backup/0.foreign/UNINSTALL.0"), "override/users.itm\noverride/table.2da\n");
  EXPECT_EQ(read_file("backup/0.foreign/table.2da"), "2DA V1.0\nTHE AUTHOR'S OLD TABLE\n");
  EXPECT_EQ(read_file("backup/0/UNINSTALL.0"), "override/z.itm\n");
  set_always_yes(false);
  set_always_uninstall(true);
  run("mod.tp2", "");
  EXPECT_EQ(game_files(), original);
}

}  // namespace
}  // namespace tavik::tp
