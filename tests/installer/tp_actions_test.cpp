// The installer actions that compile dialogues, create directories, extend
// compiled scripts, edit 2DA tables, add kits and music and set strings, run
// from TP2 scripts in a small generated game and in a copy of the demo game.

#include "installer/tp_actions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/dc.h"
#include "foundation/fields.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/var.h"
#include "installer/installer_fixture.h"
#include "installer/tp.h"
#include "resources/key.h"
#include "resources/load.h"
#include "script/dparser.h"
#include "script/tp2parser.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"

namespace tavik::tp {
namespace {

namespace fs = std::filesystem;
using testing::DemoGame;
using testing::read_file;

// The tests below run installer actions in a temporary game and compare the bytes of the resulting
// files, the console and the log with exact expectations. Most scripts begin with this text, which
// install() swaps for a header naming a backup directory of the script's own before running the
// file through the fixture's run(). Other tests skip the script run and hand an InstallContext
// straight to perform_action(), perform_compile() or perform_string_set(). The compiler's queued
// strings, the script variables and the installer's message list are process-wide, so SetUp and
// TearDown empty them around a test.
const std::string header = "BACKUP ~backup~ AUTHOR ~me~\n";

// Adds installing and uninstalling by script text to GameDirTest. A test that installs twice gives
// the second script another file name and another component name, because both the backups and
// installed_ok() depend on those names.
class ActionsTest : public testing::GameDirTest {
 protected:
  // The base runs first because it makes the temporary directory current, and "backup" is created
  // relative to that. The variables are emptied here since the base leaves them alone.
  void SetUp() override {
    GameDirTest::SetUp();
    var::reset();
    fs::create_directory("backup");
  }
  // install() and uninstall() reset their flags after run() returns, so an exception from run()
  // would leave one set for the next test; resetting both here covers that. The base goes last
  // because it leaves the temporary directory.
  void TearDown() override {
    var::reset();
    set_always_yes(false);
    set_always_uninstall(false);
    GameDirTest::TearDown();
  }

  // Installs every component of the script `text` (written to `file`).
  // Each script gets a backup directory of its own.
  void install(std::string text, const std::string& file = "mod.tp2") {
    // rfind with position 0 matches only at the very start, so a script with another beginning
    // keeps its own BACKUP line. For "mod2.tp2" the header becomes BACKUP ~backup/mod2.tp2~.
    // Without this, two scripts in one test would both keep the backups of their component 0 in
    // the same place.
    if (text.rfind(header, 0) == 0)
      text.replace(0, header.size(), "BACKUP ~backup/" + file + "~ AUTHOR ~me~\n");
    fs::create_directories("backup/" + file);
    write(file, text);
    // The answers passed to run() are empty, so this flag is what gets the components installed
    // without a prompt being answered.
    set_always_yes(true);
    run(file, "");
    set_always_yes(false);
  }
  // Parses the same file again from disk, so the script has to be still there from an earlier
  // install() with the same name.
  void uninstall(const std::string& file = "mod.tp2") {
    set_always_uninstall(true);
    run(file, "");
    set_always_uninstall(false);
  }

  // Compares whole messages, so a component name that is part of another cannot match by accident.
  // The fixture clears the list in SetUp and not between two installs, so a repeated component
  // name would find the older message.
  static bool installed_ok(const std::string& component) {
    const std::string message = "\nSUCCESSFULLY INSTALLED [" + component + "]\n";
    for (const std::string& m : end_of_run_messages())
      if (m == message) return true;
    return false;
  }
};

// ---------------------------------------------------------------------------
// APPEND, APPEND_COL

TEST_F(ActionsTest, AppendNormalisesTheOldLinesAndLogs) {
  // The old text mixes bare LF, CRLF, empty lines and a last line without an ending. The action
  // rewrites the lot: empty lines go, each kept line ends in CRLF, and the new row follows on a
  // line of its own.
  write("override/ITEMS.2DA", "2DA V1.0\n*\n\n   A B\r\n\r\n0 x y");
  install(header + "BEGIN ~A~\nAPPEND ~items.2da~ ~1 new row~\n");
  // Written where the name as given says; the resolution finds the existing
  // upper-case file.
  EXPECT_EQ(read_file("override/ITEMS.2DA"), "2DA V1.0\r\n*\r\n   A B\r\n0 x y\r\n1 new row\r\n");
  EXPECT_NE(console_text().find("Appending game text ...\n"), std::string::npos);
  EXPECT_NE(log_text().find("Appended text to [items.2da]\n"), std::string::npos);
  // The undo list of component 0 records the path as the script spelled it, in lower case,
  // although the bytes went into the upper-case file.
  EXPECT_EQ(read_file("backup/mod.tp2/0/UNINSTALL.0"), "override/items.2da\n");
}

TEST_F(ActionsTest, AppendToAMissingTable) {
  // With ALLOW_MISSING the absent table counts as empty text, which still yields one empty line
  // before the new row, hence the leading CRLF. The second script has no such flag, so its
  // component fails and no file appears.
  install(header + "ALLOW_MISSING ~NEW.2DA~\nBEGIN ~A~\nAPPEND ~NEW.2DA~ ~ROW~\n");
  EXPECT_EQ(read_file("override/NEW.2DA"), "\r\nROW\r\n");

  install(header + "BEGIN ~B~\nAPPEND ~GONE.2DA~ ~ROW~\n", "mod2.tp2");
  EXPECT_FALSE(installed_ok("B"));
  EXPECT_NE(console_text().find("resource GONE.2DA not found"), std::string::npos);
  EXPECT_FALSE(fs::exists("override/GONE.2DA"));
}

TEST_F(ActionsTest, AppendConditions) {
  // One APPEND with its conditions: whether the row is added, and a piece of the log line that
  // gives the reason, empty when the log is not checked.
  struct Case {
    const char* name;
    std::string conditions;
    bool appends;
    std::string log;
  };
  // The appended text has 13 characters and the log shows the first ten followed by dots. The
  // table "A B\r\nC\r\n" is 3 + 2 + 1 + 2 = 8 bytes long, so IF_SIZE_IS 8 holds and 9 does not.
  const Case cases[] = {
      {"IF holds", "IF ~B~", true,
       "May append [0123456789...] to [T.2DA] because it DOES contain [B]\n"},
      {"IF fails", "IF ~Q~", false,
       "Not appending [0123456789...] to [T.2DA] because it does NOT contain [Q]\n"},
      {"UNLESS holds", "UNLESS ~Q~", true,
       "May append [0123456789...] to [T.2DA] because it does NOT contain [Q]\n"},
      {"UNLESS fails", "UNLESS ~B~", false,
       "Not appending [0123456789...] to [T.2DA] because it DOES contains [B]\n"},
      {"found literally and case-sensitively", "IF ~b~", false,
       "Not appending [0123456789...] to [T.2DA] because it does NOT contain [b]\n"},
      {"pattern characters are literal", "IF ~A.B~", false, "does NOT contain [A.B]"},
      {"size holds", "IF_SIZE_IS 8", true, ""},
      {"size fails", "IF_SIZE_IS 9", false, ""},
      {"first failing one stops", "IF ~Q~ IF ~B~", false, "does NOT contain [Q]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case, since a case that appends would change both the size and the
    // contents the next one tests.
    write("override/T.2DA", "A B\r\nC\r\n");
    // Reopening the log starts it afresh, so a line found below was written by this case and not
    // by an earlier one.
    util::close_log();
    util::set_log_file(log_name());
    tp2parser::Tp2File tp2 = tp2parser::parse_tp2(
        "t.tp2", header + "BEGIN ~A~\nAPPEND ~T.2DA~ ~0123456789ABC~ " + c.conditions + "\n");
    // Calling perform_action() directly leaves out the component handling, so no backup or success
    // message is involved. The context keeps a pointer to the local tp2, which must outlive the
    // call.
    InstallContext ctx = context();
    ctx.tp2 = &tp2;
    perform_action(ctx, tp2.components[0].actions[0]);
    EXPECT_EQ(read_file("override/T.2DA"),
              c.appends ? "A B\r\nC\r\n0123456789ABC\r\n" : "A B\r\nC\r\n");
    if (!c.log.empty()) {
      EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
    }
  }
  // The log holds the last case only: its second condition was never checked.
  EXPECT_EQ(log_text().find("[B]"), std::string::npos);
}

TEST_F(ActionsTest, AppendColNeedsOneCellPerLine) {
  // Three heading lines and seven rows make ten lines. The first script supplies nine cells ("$",
  // "$", "KIT" and 1 to 6) and has to fail with the table unchanged; the second adds a 7 and fits
  // exactly.
  std::string table = "2DA V1.0\r\n0\r\n   A B\r\n";
  for (int i = 0; i < 7; ++i) table += "ROW" + std::to_string(i) + " 1 2\r\n";
  write("override/PROF.2DA", table);  // 10 lines
  install(header + "BEGIN ~Short~\nAPPEND_COL ~PROF.2DA~ ~$ $ KIT 1 2 3 4 5 6~\n");
  EXPECT_FALSE(installed_ok("Short"));
  EXPECT_NE(console_text().find("Cannot append column-wise because there are 10 lines in "
                                "PROF.2DA but I was only given 9 things to append\n"),
            std::string::npos);
  EXPECT_NE(console_text().find("cannot append column-wise to PROF.2DA"), std::string::npos);
  EXPECT_EQ(read_file("override/PROF.2DA"), table);

  install(header + "BEGIN ~Full~\nAPPEND_COL ~PROF.2DA~ ~$ $ KIT 1 2 3 4 5 6 7~\n", "mod2.tp2");
  ASSERT_TRUE(installed_ok("Full"));
  // A "$" stands for an empty cell. The separating space is still written, so the first two lines
  // end in a space before the CRLF.
  std::string expected = "2DA V1.0 \r\n0 \r\n   A B KIT\r\n";
  for (int i = 0; i < 7; ++i)
    expected += "ROW" + std::to_string(i) + " 1 2 " + std::to_string(i + 1) + "\r\n";
  EXPECT_EQ(read_file("override/PROF.2DA"), expected);
  EXPECT_NE(log_text().find("Appended text to [PROF.2DA] column-wise\n"), std::string::npos);
}

TEST_F(ActionsTest, AppendColToAnEmptyTableDoesNothing) {
  // Unlike APPEND, the column form has no lines to extend in an empty table, so it logs a note,
  // succeeds and creates no file.
  install(header + "ALLOW_MISSING ~NONE.2DA~\nBEGIN ~A~\nAPPEND_COL ~NONE.2DA~ ~x~\n");
  EXPECT_TRUE(installed_ok("A"));
  EXPECT_NE(log_text().find("[NONE.2DA]: empty or does not exist\n"), std::string::npos);
  EXPECT_FALSE(fs::exists("override/NONE.2DA"));
}

// ---------------------------------------------------------------------------
// EXTEND_TOP, EXTEND_BOTTOM

TEST_F(ActionsTest, ExtendScriptLayouts) {
  // A compiled script is framed by a pair of SC lines. Extending joins the two bodies inside a
  // single pair, so an old body that is empty leaves exactly the new script.
  write("mod/new.bcs", "SC\nCR\nNEW\nCR\nSC\n");
  write("override/OLD.BCS", "SC\nCR\nOLD\nCR\nSC\n");
  write("override/EMPTY.BCS", "SC\nSC\n");
  install(header +
          "ALLOW_MISSING ~NONE.BCS~\n"
          "BEGIN ~A~\n"
          "EXTEND_TOP ~OLD.BCS~ ~mod/new.bcs~ REPLACE_TEXTUALLY ~NEW~ ~PATCHED~\n"
          "EXTEND_BOTTOM ~none.bcs~ ~mod/new.bcs~\n"
          "EXTEND_BOTTOM ~EMPTY.BCS~ ~mod/new.bcs~\n");
  ASSERT_TRUE(installed_ok("A"));
  // The patch changes the text being added and not its source: mod/new.bcs still gives NEW to the
  // two later actions.
  EXPECT_EQ(read_file("override/OLD.BCS"), "SC\nCR\nPATCHED\nCR\nCR\nOLD\nCR\nSC\n");
  // ALLOW_MISSING named NONE.BCS while the action says none.bcs, so the tolerance ignores case;
  // the new file takes the action's spelling.
  EXPECT_EQ(read_file("override/none.bcs"), "SC\nCR\nNEW\nCR\nSC\n");
  EXPECT_EQ(read_file("override/EMPTY.BCS"), "SC\nCR\nNEW\nCR\nSC\n");
  EXPECT_NE(log_text().find("Extended script [OLD.BCS] with [mod/new.bcs]\n"), std::string::npos);

  // The old body goes first at the bottom.
  install(header + "BEGIN ~B~\nEXTEND_BOTTOM ~OLD.BCS~ ~mod/new.bcs~\n", "mod2.tp2");
  EXPECT_EQ(read_file("override/OLD.BCS"),
            "SC\nCR\nPATCHED\nCR\nCR\nOLD\nCR\nCR\nNEW\nCR\nSC\n");
}

TEST_F(ActionsTest, ExtendTopRegexpTakesEveryMatchingScriptOfTheKey) {
  testing::KeyWriter kw;
  kw.add_biff("data\\scripts.bif");
  for (const char* name : {"WOLF1", "BEAR", "WOLF2", "wolf3"}) kw.add_resource(name, 0x3EF, 0, 0);
  kw.add_resource("WOLF4", 0x3ED, 0, 0);  // an item, not a script
  // The fixture's game has no key of its own, so one is built in memory. The expression is matched
  // against the key's entries, not against a directory listing. It ignores case and sees the
  // extension too: BEAR fails on the name and WOLF4 on its type.
  game.key = key::load_key("chitin.key", kw.bytes());
  for (const char* name : {"WOLF1", "WOLF2", "WOLF3"})
    write(std::string("override/") + name + ".BCS", std::string("SC\n") + name + "\nSC\n");
  write("mod/new.bcs", "SC\nTOP\nSC\n");

  install(header + "BEGIN ~A~\nEXTEND_TOP_REGEXP ~wolf.*bcs~ ~mod/new.bcs~\n");
  ASSERT_TRUE(installed_ok("A"));
  EXPECT_EQ(read_file("override/WOLF1.BCS"), "SC\nTOP\nWOLF1\nSC\n");
  EXPECT_EQ(read_file("override/WOLF2.BCS"), "SC\nTOP\nWOLF2\nSC\n");
  EXPECT_EQ(read_file("override/WOLF3.BCS"), "SC\nTOP\nWOLF3\nSC\n");
  // Reverse key order, each named as the key spells it.
  EXPECT_EQ(read_file("backup/mod.tp2/0/UNINSTALL.0"),
            "override/wolf3.BCS\noverride/WOLF2.BCS\noverride/WOLF1.BCS\n");
}

TEST_F(ActionsTest, ExtendWithAFailingPatchWritesNothing) {
  write("mod/new.bcs", "SC\nNEW\nSC\n");
  write("override/OLD.BCS", "SC\nOLD\nSC\n");
  // The added script is 3 + 4 + 3 = 10 bytes long, so writing at offset 100 falls outside it. The
  // patch runs before anything is saved, and the old script keeps its bytes.
  install(header + "BEGIN ~A~\nEXTEND_TOP ~OLD.BCS~ ~mod/new.bcs~ WRITE_LONG 100 1\n");
  EXPECT_FALSE(installed_ok("A"));
  EXPECT_NE(console_text().find(
                "ERROR: [mod/new.bcs] -> [OLD.BCS] Patching Failed (EXTEND_TOP/BOTTOM)\n"),
            std::string::npos);
  EXPECT_EQ(read_file("override/OLD.BCS"), "SC\nOLD\nSC\n");
}

// ---------------------------------------------------------------------------
// ADD_KIT, ADD_MUSIC

class KitTest : public ActionsTest {
 protected:
  // Creates the tables that ADD_KIT edits. Kit rows 0 and 1 exist, so the next kit gets number 2.
  // EXTRA jumps from row 0 to row 3, so a new row numbered by counting rows (2) can be told from
  // one that follows the last number (4).
  void SetUp() override {
    ActionsTest::SetUp();
    write("override/KITLIST.2DA",
          "2DA V1.0\r\n*\r\n    ROWNAME LOWER MIXED HELP FILE UNUSABLE CLASS\r\n"
          "0  RESERVE 0 0 0 * 0 0\r\n1  BERSERKER 1 2 3 CLABFI02 0x00004000 2\r\n");
    write("override/WEAPPROF.2DA",
          "2DA V1.0\r\n0\r\n   ID FIGHTER BERSERKER\r\nLONGSWORD 90 2 2\r\nDAGGER 91 1 2\r\n");
    write("override/25STWEAP.2DA",
          "2DA V1.0\r\n*\r\n  BERSERKER\r\nITEM1 SW1H01\r\nITEM2 *\r\n");
    for (const char* t : {"CLASWEAP", "ABCLASRQ", "ABDCDSRQ", "ABDCSCRQ", "ALIGNMNT", "ABCLSMOD",
                          "DUALCLAS"})
      write(std::string("override/") + t + ".2DA", "2DA V1.0\r\n0\r\n   A B\r\nBERSERKER 1 1\r\n");
    write("override/EXTRA.2DA", "2DA V1.0\r\n*\r\n  KIT\r\n0  1\r\n3  1\r\n");
    write("mod/kit/mykitab.2da", "ABILITIES");
    write("mod/x.itm", std::string(8, 'x'));
  }
};

// Several rows end in a marker such as c, mod, ds, dc, al or du, so a row that lands in the wrong
// table shows up in the comparison. The second string holds one proficiency value per weapon row,
// and the backslashes check that such paths are accepted.
const std::string add_kit =
    "ADD_KIT ~MYKIT~\n"
    "  ~MYKIT 1 0~ ~MYKIT 3 4~ ~MYKIT 0 0 c~ ~MYKIT 0 0 mod~ ~MYKIT 0 0 ds~ ~MYKIT 0 0 dc~\n"
    "  ~MYKIT 1 1 al~ ~MYKIT 1 0 du~ ~mod\\kit\\mykitab.2da~ ~EXTRA~ ~0x00004000 2~ ~Mk~\n"
    "  ~SW1H02 $~\n"
    "  SAY ~mykit~ SAY ~My Kit~ SAY ~one~\n";

TEST_F(KitTest, AddKitWritesEveryRow) {
  // After ADD_KIT the variable named like the kit holds its number. The COPY writes it into x.itm,
  // where the test can read it back as an integer.
  install(header + "BEGIN ~Kit~\n" + add_kit +
          "COPY ~mod/x.itm~ ~override/x.itm~ WRITE_LONG 0 ~%MYKIT%~\n");
  ASSERT_TRUE(installed_ok("Kit")) << console_text();
  const std::string kit_rows = "2DA V1.0\r\n0\r\n   A B\r\nBERSERKER 1 1\r\n";
  EXPECT_EQ(read_file("override/CLASWEAP.2DA"), kit_rows + "MYKIT 1 0\r\n");
  EXPECT_EQ(read_file("override/ABCLASRQ.2DA"), kit_rows + "MYKIT 0 0 c\r\n");
  EXPECT_EQ(read_file("override/ABCLSMOD.2DA"), kit_rows + "MYKIT 0 0 mod\r\n");
  EXPECT_EQ(read_file("override/ABDCDSRQ.2DA"), kit_rows + "MYKIT 0 0 ds\r\n");
  EXPECT_EQ(read_file("override/ABDCSCRQ.2DA"), kit_rows + "MYKIT 0 0 dc\r\n");
  EXPECT_EQ(read_file("override/ALIGNMNT.2DA"), kit_rows + "MYKIT 1 1 al\r\n");
  EXPECT_EQ(read_file("override/DUALCLAS.2DA"), kit_rows + "MYKIT 1 0 du\r\n");
  // The kit's name heads the new column and its values 3 and 4 go to the two weapon rows in order.
  // The two lines above the heading get empty cells, which leaves a trailing space.
  EXPECT_EQ(read_file("override/WEAPPROF.2DA"),
            "2DA V1.0 \r\n0 \r\n   ID FIGHTER BERSERKER MYKIT\r\nLONGSWORD 90 2 2 3\r\n"
            "DAGGER 91 1 2 4\r\n");
  // The ability table is copied byte for byte under the upper-case form of its file name, whatever
  // directory it came from.
  EXPECT_EQ(read_file("override/MYKITAB.2DA"), "ABILITIES");
  // K = 2; new texts get strrefs 4 and 5, "one" is 1; W = 2.
  EXPECT_EQ(read_file("override/KITLIST.2DA"),
            "2DA V1.0\r\n*\r\n    ROWNAME LOWER MIXED HELP FILE UNUSABLE CLASS\r\n"
            "0  RESERVE 0 0 0 * 0 0\r\n1  BERSERKER 1 2 3 CLABFI02 0x00004000 2\r\n"
            "2  MYKIT 4 5 1 MYKITAB 2 0x00004000 2\r\n");
  // The test provides no such table, yet the action succeeds and starts one, so ADD_KIT has to
  // tolerate its absence by itself. The leading empty line comes from appending to empty text.
  EXPECT_EQ(read_file("override/LUABBR.2DA"), "\r\nMYKIT     Mk\r\n");
  // Pads a cell to 20 characters. The cell must not be longer than that, or the unsigned
  // subtraction wraps round and the string constructor throws.
  const auto f = [](const std::string& s) { return s + std::string(20 - s.size(), ' '); };
  // This table is rewritten in fixed-width cells, so its old spacing is lost. "SW1H02 $" fills the
  // two item rows: ITEM1 gets the item and ITEM2 an empty cell.
  EXPECT_EQ(read_file("override/25STWEAP.2DA"),
            f("2DA") + f("V1.0") + f("") + "\r\n" + f("*") + f("") + "\r\n" + f("BERSERKER") +
                f("MYKIT") + "\r\n" + f("ITEM1") + f("SW1H01") + f("SW1H02") + "\r\n" +
                f("ITEM2") + f("*") + f("") + "\r\n");
  // The new row is numbered 4, one after the last row's 3, and holds the kit's number 2.
  EXPECT_EQ(read_file("override/EXTRA.2DA"),
            "2DA V1.0\r\n*\r\n  KIT\r\n0  1\r\n3  1\r\n4  2\r\n");
  EXPECT_EQ(util::int_at(read_file("override/x.itm"), 0), 2);
  // Three texts are said but two are queued, because "one" is already in the string table at 1.
  // The size is asserted so that the indexing below stays in range.
  ASSERT_EQ(dc::new_strings().size(), 2u);
  EXPECT_EQ(dc::new_strings()[0].first.male_text, "mykit");
  EXPECT_EQ(dc::new_strings()[1].first.male_text, "My Kit");

  const std::string out = console_text();
  const std::vector<std::string> order = {
      "Adding MYKIT Kit ...\n", "Appending game text ...\n",
      "Appending game text column-wise ...\n", "Copying 1 file(s) ...\n",
      "Setting game text column-wise ...\n", "Added MYKIT Kit\n"};
  // Each search starts where the previous message was found, so the messages must come in this
  // order; other output may lie between them.
  std::size_t at = 0;
  for (const std::string& s : order) {
    SCOPED_TRACE(s);
    at = out.find(s, at);
    ASSERT_NE(at, std::string::npos);
  }
  // The temporary tolerated-missing list is gone again.
  EXPECT_TRUE(load::tolerated_missing().empty());
}

TEST_F(KitTest, AKitAlreadyInTheKitListChangesNothing) {
  // Found in any case, also inside a longer name.
  write("override/kitlist.2da", read_file("override/KITLIST.2DA") + "2  xmykit2 1 1 1 A 0 0\r\n");
  // The list now exists under its lower-case name alone, so the check has to find the file
  // whatever its case. The snapshot is taken after this, with the changed list in it.
  fs::remove("override/KITLIST.2DA");
  const auto before = game_files();
  install(header + "BEGIN ~Kit~\n" + add_kit);
  // In spite of the word ERROR in the message, skipping a kit counts as success for the component.
  EXPECT_TRUE(installed_ok("Kit"));
  EXPECT_NE(console_text().find("\n\nERROR: Kit [MYKIT] already present! Skipping!\n\n"),
            std::string::npos);
  EXPECT_EQ(game_files(), before);
  EXPECT_TRUE(dc::new_strings().empty());
  // A name without a value is left as written, so getting the text back unchanged shows that the
  // variable was not set.
  EXPECT_EQ(var::substitute_vars("%MYKIT%"), "%MYKIT%");
}

TEST_F(KitTest, TheSecondAddingOfAKitChangesNothing) {
  install(header + "BEGIN ~Kit~\n" + add_kit);
  ASSERT_TRUE(installed_ok("Kit"));
  const auto once = game_files();
  // Strings queued by the first install are still waiting in the compiler, so the comparison is
  // with this count and not with zero.
  const auto queued = dc::new_strings().size();
  // The first install printed its own "Appending" lines, which would spoil the check that the
  // second prints none.
  clear_console();
  install(header + "BEGIN ~Again~\n" + add_kit, "mod2.tp2");
  EXPECT_TRUE(installed_ok("Again"));
  EXPECT_NE(console_text().find("ERROR: Kit [MYKIT] already present! Skipping!"),
            std::string::npos);
  EXPECT_EQ(console_text().find("Appending"), std::string::npos);
  EXPECT_EQ(game_files(), once);
  EXPECT_EQ(dc::new_strings().size(), queued);
}

TEST_F(KitTest, AMissingKitTableFailsBeforeAnyChange) {
  // Takes away one of the tables that ADD_KIT reads, with no ALLOW_MISSING to excuse it. The
  // component must fail naming that table and leave the game's files equal to the snapshot.
  fs::remove("override/WEAPPROF.2DA");
  const auto before = game_files();
  install(header + "BEGIN ~Kit~\n" + add_kit);
  EXPECT_FALSE(installed_ok("Kit"));
  EXPECT_NE(console_text().find("resource WEAPPROF.2DA not found"), std::string::npos);
  EXPECT_EQ(game_files(), before);
}

TEST_F(ActionsTest, AddMusicAppendsToTheSongListAndCopiesTheTrack) {
  // The song list ends with row 0, so the song becomes number 1, and the variable named after it
  // holds that number. The row and the copy in music/ use the bare file name of the track without
  // its directory.
  write("override/SONGLIST.2DA", "2DA V1.0\r\n*\r\n  Name RESOURCE\r\n0 no_music *\r\n");
  write("mod/music/mytrack.mus", "MUSIC");
  write("mod/x.itm", std::string(4, 'x'));
  fs::create_directory("music");
  install(header + "BEGIN ~Music~\nADD_MUSIC ~my_song~ ~mod/music/mytrack.mus~\n"
                   "COPY ~mod/x.itm~ ~override/x.itm~ WRITE_LONG 0 ~%my_song%~\n");
  ASSERT_TRUE(installed_ok("Music")) << console_text();
  EXPECT_EQ(read_file("override/SONGLIST.2DA"),
            "2DA V1.0\r\n*\r\n  Name RESOURCE\r\n0 no_music *\r\n1 my_song mytrack.mus\r\n");
  EXPECT_EQ(read_file("music/mytrack.mus"), "MUSIC");
  EXPECT_EQ(util::int_at(read_file("override/x.itm"), 0), 1);
  EXPECT_NE(console_text().find("Adding my_song Music ...\n"), std::string::npos);
  EXPECT_NE(console_text().find("Added my_song Music\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// STRING_SET

TEST_F(ActionsTest, StringSetByNumberOrByText) {
  // The table becomes zero, one, two, three, four, five, one, so "one" stands at both 1 and 6.
  for (const char* t : {"four", "five", "one"}) {
    tlk::TlkEntry e;
    e.text = t;
    game.tlk.push_back(e);
  }
  // Entries pushed straight into the table are not in the index yet, so it is rebuilt before the
  // scripts look strings up by text.
  load::rebuild_tlk_index(game);

  // A text that no entry has is not an error: the component succeeds, nothing is printed and the
  // table is not marked as modified.
  install(header + "BEGIN ~None~\nSTRING_SET ~nobody says this~ ~x~\n");
  EXPECT_TRUE(installed_ok("None"));
  EXPECT_EQ(console_text().find("Changing string"), std::string::npos);
  EXPECT_FALSE(game.tlk_modified);

  install(header + "BEGIN ~Five~\nSTRING_SET 5 ~FIVE~ [SND5]\n", "mod2.tp2");
  EXPECT_NE(console_text().find("Changing string #5\n"), std::string::npos);
  for (int i : {0, 1, 2, 3, 4, 6}) EXPECT_NE(game.tlk[i].text, "FIVE") << i;
  EXPECT_EQ(game.tlk[5].text, "FIVE");
  EXPECT_EQ(game.tlk[5].sound, "SND5");
  EXPECT_EQ(game.tlk[5].flags, 7);

  // Every entry with the text, in strref order; once changed they no longer
  // have it.
  clear_console();
  install(header + "BEGIN ~Ones~\nSTRING_SET ~one~ ~uno~\nSTRING_SET ~one~ ~eins~\n", "mod3.tp2");
  EXPECT_NE(console_text().find("Changing string #1\nChanging string #6\n"), std::string::npos);
  // Entry 6 is the last one changed. Another change after it would mean that the second STRING_SET
  // still found "one" somewhere.
  EXPECT_EQ(console_text().find("Changing string #6\nChanging"), std::string::npos);
  EXPECT_EQ(game.tlk[1].text, "uno");
  EXPECT_EQ(game.tlk[6].text, "uno");
}

// A text as scripts write it.
dlg::TlkString text_of(const std::string& written) {
  // Wraps the text as translation 0 of a small TRA source and takes the parsed result, so the
  // tests get the same kinds of value as a real script. at() throws if the parser returned
  // nothing.
  return dparser::parse_tra("text", "@0 = " + written).at(0).second;
}

TEST_F(ActionsTest, StringSetTextsAndTranslations) {
  // @2 leads to text through @1, while @3 leads to a strref. The cases show that a chain is
  // followed to its end and that a strref is refused even when reached through a translation.
  write("mod/english.tra", "@1 = ~from tra~ [TRSND]\n@2 = @1\n@3 = #2\n");
  // An empty failure means that the action should succeed with result as the new text; otherwise
  // failure is the exact message of the exception.
  struct Case {
    const char* name;
    std::string text;
    std::string result;  // "" when the action fails
    std::string failure;
  };
  const Case cases[] = {
      {"translation", "@1", "from tra", ""},
      {"translation of a translation", "@2", "from tra", ""},
      {"strref", "#2", "", "SET_STRING does not allow #strrefs"},
      {"translation of a strref", "@3", "", "SET_STRING does not allow #strrefs"},
      {"missing translation", "@9", "", "No translation provided for @9"},
  };
  dc::add_translations(dparser::parse_tra("mod/english.tra", read_file("mod/english.tra")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored for each case, so the check after a failure compares with a known text and not with
    // what an earlier success wrote.
    game.tlk[3].text = "three";
    InstallContext ctx = context();
    const tp2parser::StringSet action{"3", text_of(c.text)};
    if (c.failure.empty()) {
      perform_string_set(ctx, action);
      EXPECT_EQ(game.tlk[3].text, c.result);
      EXPECT_EQ(game.tlk[3].sound, "TRSND");
    } else {
      try {
        perform_string_set(ctx, action);
        // Reached only when no exception came. ADD_FAILURE records the problem without throwing,
        // so the unchanged text is still checked afterwards.
        ADD_FAILURE() << "no failure";
      } catch (const util::Failure& f) {
        EXPECT_EQ(std::string(f.what()), c.failure);
      }
      EXPECT_EQ(game.tlk[3].text, "three");
    }
  }
  // Looking translations up queued nothing for the string table.
  EXPECT_TRUE(dc::new_strings().empty());
}

TEST_F(ActionsTest, StringSetOutsideTheTableFails) {
  // The fixture's four strings have numbers 0 to 3, so 4 is the first number outside. The upper
  // figure in the message is the number of entries, not the last usable number.
  install(header + "BEGIN ~A~\nSTRING_SET 4 ~x~\n");
  EXPECT_FALSE(installed_ok("A"));
  EXPECT_NE(console_text().find("SET_STRING 4 out of range 0 -- 4\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// COMPILE, MKDIR

// Every TRA file gives @1 its own name, so the text a dialogue's @1 took while
// its D file was parsed tells which translations were on top then; the log
// tells the order the files were read in.
TEST_F(ActionsTest, CompileLoadsTranslationsAndBindsTheGameWhileParsing) {
  tp2parser::Tp2File tp2;
  // The two AUTO_TRA directories are used in this order with the unrelated flag between them
  // passed over. "%s" becomes the language's directory, so for a.d the files are
  // mod/english/auto/a.TRA and then mod/all/a.TRA, and the later one wins.
  tp2.flags = {tp2parser::AutoTra{"mod/%s/auto"}, tp2parser::MenuStyle{"0"},
               tp2parser::AutoTra{"mod/all"}};
  InstallContext ctx = context();
  ctx.tp2 = &tp2;
  ctx.language = tp2parser::Tp2Language{"English", "english", {}};
  ctx.language_index = 1;
  const std::vector<std::string> tra_files = {"mod/english/setup.tra", "mod/english/auto/a.TRA",
                                              "mod/all/a.TRA", "mod/english/auto/b.x.TRA",
                                              "mod/all/b.x.TRA", "%s.tra"};
  for (const std::string& f : tra_files) {
    // "%s.tra" has no directory part, and create_directories needs a path that is not empty, so
    // "." stands in.
    fs::create_directories(fs::path(f).parent_path().empty() ? "." : fs::path(f).parent_path());
    write(f, "@1 = ~" + f + "~\n");
  }
  write("mod/d/a.d", "BEGIN A IF ~~ THEN BEGIN s SAY @1 IF ~~ THEN EXIT END\n");
  // The name has two dots to show that just the last extension is dropped when the TRA name is
  // formed: b.x.d goes with b.x.TRA.
  write("mod/b.x.d", "BEGIN B IF ~~ THEN BEGIN s SAY @1 IF ~~ THEN EXIT END\n");
  // A layer that exists before the compile. @1 must mean "outer" again afterwards, which shows
  // that the compile took its own translations off.
  dc::add_translations({{1, dlg::LocalString{"outer", "", "outer", ""}}});

  perform_compile(ctx, tp2parser::Compile{{"mod/d/a.d", "mod\\b.x.d"}, {"mod/%s/setup.tra"}});
  const std::string log = log_text();
  std::size_t at = 0;
  for (const char* line : {"[mod/english/setup.tra] parsed", "[mod/english/auto/a.TRA] parsed",
                           "[mod/all/a.TRA] parsed", "[mod/d/a.d] parsed",
                           "[mod/english/auto/b.x.TRA] parsed", "[mod/all/b.x.TRA] parsed",
                           "[mod\\b.x.d] parsed"}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in order in\n" << log;
  }
  for (const auto& [name, text] : {std::pair<const char*, const char*>{"A", "mod/all/a.TRA"},
                                   {"B", "mod/all/b.x.TRA"}}) {
    const dlg::Dialogue d = dlg::load_dlg(name, read_file(std::string("override/") + name + ".DLG"));
    ASSERT_EQ(d.states.size(), 1u);
    const auto* ref = std::get_if<dlg::Strref>(&d.states[0].say_text);
    ASSERT_NE(ref, nullptr) << name;
    // The dialogue stores a number, so its text is looked up among the queued strings. If no entry
    // has that number, said stays empty and the comparison fails.
    std::string said;
    for (const auto& [string, number] : dc::new_strings())
      if (number == ref->n) said = string.male_text;
    EXPECT_EQ(said, text) << name;
  }
  EXPECT_EQ(dc::display_string(game, dlg::TraRef{1}), "outer");
  EXPECT_EQ(dc::current_game(), nullptr);
  EXPECT_EQ(console_text(),
            "Compiling 2 dialogue(s) ...\nProcessing 2 dialogue(s) ... (please be patient)\n");

  // Without a chosen language "%s" stays; a failure still removes the layer.
  ctx.language.reset();
  write("bad.d", "BEGIN\n");
  EXPECT_THROW(perform_compile(ctx, tp2parser::Compile{{"bad.d"}, {"%s.tra"}}), util::Failure);
  // The search starts at the length of the earlier log, so what it finds was written by the
  // failing compile.
  EXPECT_NE(log_text().find("[%s.tra] parsed", log.size()), std::string::npos) << log_text();
  EXPECT_EQ(dc::display_string(game, dlg::TraRef{1}), "outer");
  EXPECT_EQ(dc::current_game(), nullptr);
}

// Script sources go beside the D files of one COMPILE: both headings, the
// scripts first (each with its AUTO_TRA files), then the dialogues.
TEST_F(ActionsTest, CompileTakesScriptSourcesBesideDialogues) {
  // The script names a trigger and an action, and these two tables give the compiler their numbers
  // and argument types.
  write("override/trigger.ids", "0x4023 True()\n");
  write("override/action.ids", "63 Wait(I:Time*)\n");
  fs::create_directories("mod");
  write("mod/b.baf", "IF True() THEN RESPONSE #100 Wait(@1) END\n");
  util::forget_directory_listings();
  tp2parser::Tp2File tp2;
  tp2.flags = {tp2parser::AutoTra{"mod/all"}};
  // Every AUTO_TRA file sets @1 to #7; the log tells the order the files
  // were read in.
  for (const char* f : {"mod/all/a.TRA", "mod/all/b.TRA", "mod/all/c.TRA"}) write(f, "@1 = #7\n");
  write("mod/a.d", "BEGIN A IF ~~ THEN BEGIN s SAY @1 IF ~~ THEN EXIT END\n");
  write("mod/c.d", "BEGIN C IF ~~ THEN BEGIN s SAY @1 IF ~~ THEN EXIT END\n");
  InstallContext ctx = context();
  ctx.tp2 = &tp2;
  clear_console();
  // The log's length beforehand is cut off below, so the order is checked on the lines of this
  // compile alone.
  const std::size_t log_before = log_text().size();
  // The script is given second and as b.BAF, though the file is b.baf. It is recognised and found
  // in any case, and its translations are read before those of a.d.
  perform_compile(ctx, tp2parser::Compile{{"mod/a.d", "mod/b.BAF", "mod/c.d"}, {}});
  const std::string log = log_text().substr(log_before);
  std::size_t at = 0;
  for (const char* line : {"[mod/all/b.TRA] parsed", "[mod/all/a.TRA] parsed", "[mod/a.d] parsed",
                           "[mod/all/c.TRA] parsed", "[mod/c.d] parsed"}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in order in\n" << log;
  }
  EXPECT_TRUE(fs::exists("override/A.DLG"));
  EXPECT_TRUE(fs::exists("override/C.DLG"));
  const std::string printed = console_text();
  const std::size_t d = printed.find("Compiling 2 dialogue(s) ...\n");
  const std::size_t s = printed.find("Compiling 1 script(s) ...\n");
  const std::size_t processing = printed.find("Processing 2 dialogue(s) ... (please be patient)\n");
  // find() returns the largest possible value when a heading is absent, so the two comparisons
  // catch a lost first or second heading. A lost last one would pass them, which is why it is
  // checked separately.
  EXPECT_LT(d, s) << printed;
  EXPECT_LT(s, processing) << printed;
  EXPECT_NE(processing, std::string::npos) << printed;
  EXPECT_NE(read_file("override/B.BCS").find("63OB"), std::string::npos);
  EXPECT_NE(read_file("override/B.BCS").find("\n7 0 0 0 0\"\""), std::string::npos);
}

TEST_F(ActionsTest, MkdirCreatesDirectoriesAndPassesOverExistingOnes) {
  fs::create_directories("mod");
  // An existing Music counts as ~music~, so no second directory is made. The directories are made
  // in the order given, so mod/new exists before mod/new/deeper. Absent parents are not created:
  // no/such/parent is passed over without failing, though the printed count includes it.
  fs::create_directory("Music");
  install(header + "BEGIN ~A~\nMKDIR ~music~ ~mod/new~ ~mod/new/deeper~ ~no/such/parent~\n");
  EXPECT_TRUE(installed_ok("A"));
  EXPECT_NE(console_text().find("Creating 4 directories\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory("mod/new/deeper"));
  EXPECT_FALSE(fs::exists("music"));
  EXPECT_FALSE(fs::exists("no"));
}

// ---------------------------------------------------------------------------
// Rollback and uninstall

TEST_F(KitTest, ALateFailureRollsBackEveryWrite) {
  write("override/SONGLIST.2DA", "2DA V1.0\r\n*\r\n  Name RESOURCE\r\n0 no_music *\r\n");
  write("mod/track.mus", "MUSIC");
  write("mod/new.bcs", "SC\nNEW\nSC\n");
  write("override/OLD.BCS", "SC\nOLD\nSC\n");
  fs::create_directory("music");
  const auto before = game_files();
  // A copy of the whole string table, since STRING_SET changes the entries in place.
  const auto strings = game.tlk;
  // FAIL comes last, so the earlier actions have already done their work when it stops the
  // component. APPEND_COL needs seven cells: EXTRA starts with five lines, ADD_KIT adds one and
  // APPEND another.
  install(header + "BEGIN ~All~\n" + add_kit +
          "ADD_MUSIC ~song~ ~mod/track.mus~\n"
          "EXTEND_BOTTOM ~OLD.BCS~ ~mod/new.bcs~\n"
          "APPEND ~EXTRA.2DA~ ~9  9~\n"
          "APPEND_COL ~EXTRA.2DA~ ~a b c d e f g~\n"
          "STRING_SET 2 ~changed~\n"
          "FAIL ~stop~\n");
  EXPECT_FALSE(installed_ok("All"));
  EXPECT_NE(console_text().find("ERROR: stop\n"), std::string::npos);
  EXPECT_EQ(game_files(), before);
  EXPECT_EQ(game.tlk, strings);
}

TEST_F(KitTest, UninstallGivesBackEveryTable) {
  write("mod/new.bcs", "SC\nNEW\nSC\n");
  const auto before = game_files();
  // OLD.BCS does not exist beforehand, so uninstalling has to delete files the component created
  // as well as restore those it changed.
  install(header + "ALLOW_MISSING ~OLD.BCS~\nBEGIN ~Kit~\n" + add_kit +
          "EXTEND_TOP ~OLD.BCS~ ~mod/new.bcs~\n");
  ASSERT_TRUE(installed_ok("Kit"));
  // Makes sure the install changed something; otherwise the comparison after uninstalling would
  // prove nothing.
  EXPECT_NE(game_files(), before);
  uninstall();
  EXPECT_EQ(game_files(), before);
}

// ---------------------------------------------------------------------------
// The demo game

// The names whose bytes differ between two file sets (or that only one has).
std::vector<std::string> differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  // Takes the names that b lacks or holds with other bytes. The second loop adds just the names
  // that a lacks, so a name is listed once.
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) out.push_back(name);
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) out.push_back(name);
  return out;
}

TEST_F(DemoGame, KitAndMusicInstallAndUninstallByteForByte) {
  fs::create_directory(dir.file("music"));
  // Taken before the mod's files are written, so it holds the demo's own files and can be compared
  // with game_files(), which leaves out mymod/.
  const auto original = files_under(dir.path());
  ASSERT_EQ(original.at("override/kitlist.2da"), "");  // the demo's list is empty

  // The demo has none of the kit tables but the empty kit list; the mod
  // brings its own.
  const std::string base = "2DA V1.0\r\n0\r\n   A B\r\nFIGHTER 1 1\r\n";
  for (const char* t : {"clasweap", "abclasrq", "abdcdsrq", "abdcscrq", "alignmnt", "abclsmod",
                        "dualclas"})
    dir.write(std::string("mymod/tables/") + t + ".2da", base);
  dir.write("mymod/tables/kitlist.2da",
            "2DA V1.0\r\n*\r\n    ROWNAME LOWER MIXED HELP FILE UNUSABLE CLASS\r\n"
            "0  RESERVE 0 0 0 * 0 0\r\n");
  dir.write("mymod/tables/weapprof.2da", "2DA V1.0\r\n0\r\n   ID FIGHTER\r\nDAGGER 91 1\r\n");
  dir.write("mymod/tables/25stweap.2da", "2DA V1.0\r\n*\r\n  FIGHTER\r\nITEM1 SW1H01\r\n");
  dir.write("mymod/kit/demokit.2da", "ABILITIES");
  dir.write("mymod/music/demo.mus", "MUSIC");
  fs::create_directories(dir.file("mymod/backup"));
  // COPY puts the mod's tables into override/ before ADD_KIT reads them, so their order in the
  // component matters. The backups lie under mymod/ and therefore stay out of the final
  // comparison.
  dir.write("mymod/mymod.tp2",
            "BACKUP ~mymod/backup~ AUTHOR ~me~\n"
            "BEGIN ~Kit~\n"
            "COPY ~mymod/tables~ ~override~\n"
            "ADD_KIT ~DEMOKIT~ ~DEMOKIT 1~ ~DEMOKIT 1~ ~DEMOKIT 0~ ~DEMOKIT 0~ ~DEMOKIT 0~\n"
            "  ~DEMOKIT 0~ ~DEMOKIT 1~ ~DEMOKIT 0~ ~mymod/kit/demokit.2da~ ~~ ~0x0 2~ ~Dk~\n"
            "  ~SW1H02~ SAY ~demo kit~ SAY ~Demo Kit~ SAY ~A kit for the demo.~\n"
            "BEGIN ~Music~\n"
            "ADD_MUSIC ~demo_song~ ~mymod/music/demo.mus~\n");

  load::Game game = load_game();
  install_mod(game);

  // Taken after installing: the new texts are queued in the compiler and have not lengthened the
  // table, so its size is still the first new number. The kit's three texts take that number and
  // the next two.
  const int first_new = static_cast<int>(game.tlk.size());
  EXPECT_EQ(read_file("override/kitlist.2da"),
            "2DA V1.0\r\n*\r\n    ROWNAME LOWER MIXED HELP FILE UNUSABLE CLASS\r\n"
            "0  RESERVE 0 0 0 * 0 0\r\n" +
                util::format("1  DEMOKIT %d %d %d DEMOKIT 1 0x0 2\r\n", first_new,
                             first_new + 1, first_new + 2));
  EXPECT_EQ(read_file("override/songlist.2da"),
            "2DA V1.0\r\n*\r\n        Name            RESOURCE\r\n0       no_music        *\r\n"
            "1       monoliths       mx0100.mus\r\n2       cave_interior   mx0110.mus\r\n"
            "3 demo_song demo.mus\r\n");
  EXPECT_EQ(read_file("music/demo.mus"), "MUSIC");
  EXPECT_EQ(read_file("override/LUABBR.2DA"), "\r\nDEMOKIT     Dk\r\n");
  // One line per installed component, in order of installation; the last number is the
  // component's, 0 for the kit and 1 for the music.
  EXPECT_NE(read_file("Tavik.log").find("~mymod/mymod.tp2~ #0 #0\n~mymod/mymod.tp2~ #0 #1\n"),
            std::string::npos);

  uninstall_mod(game);
  // The demo's kit list is empty: it must come back as an empty file, not be
  // deleted as if the mod had created it.
  EXPECT_EQ(differences(game_files(), original), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavik::tp
