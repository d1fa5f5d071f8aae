// Running later scripts whole: components whose actions use functions,
// inlined files, translations, file walks and input, installed with --yes
// (or typed answers) and uninstalled again.

#include "installer/tp_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "compiler/dc.h"
#include "foundation/log.h"
#include "installer/installer_fixture.h"
#include "installer/tp.h"

namespace tavik::tp {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

const std::string header = "BACKUP ~mod/backup~ AUTHOR ~me~\n";

// Installs and uninstalls through the same entry point that runs a script. The two "always"
// switches outlast a single run, so the helpers turn them off again after use, and TearDown does
// so too for a test that ends early.
class RunTest : public testing::GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    fs::create_directories("mod/backup");
  }
  void TearDown() override {
    set_always_yes(false);
    set_always_uninstall(false);
    GameDirTest::TearDown();
  }
  // With no answers every question is taken as yes; with answers the run reads them like typed
  // input. The script is always written to the same path, so a later uninstall() works on the one
  // installed last.
  void install(const std::string& text, const std::string& answers = "") {
    write("mod/setup.tp2", text);
    set_always_yes(answers.empty());
    run("mod/setup.tp2", answers);
    set_always_yes(false);
  }
  // Runs the script again with the uninstall switch on, so the file written by install() must
  // still be there.
  void uninstall() {
    set_always_uninstall(true);
    run("mod/setup.tp2", "");
    set_always_uninstall(false);
  }
  // Compares whole messages, so a component whose name is part of another's does not match. The
  // list can hold messages of earlier runs: clear it before checking that a component did not
  // install.
  static bool installed_ok(const std::string& component) {
    for (const std::string& m : end_of_run_messages())
      if (m == "\nSUCCESSFULLY INSTALLED [" + component + "]\n") return true;
    return false;
  }
};

// What functions, inlined files and loops write goes into the component's
// record like any other write, so uninstalling takes it all off.
TEST_F(RunTest, FilesWrittenThroughFunctionsAndLoopsAreUninstalled) {
  write("mod/a.txt", "A");
  // A file that exists before the install, so that uninstalling has to restore its contents and
  // not just delete it.
  write("override/old.txt", "old");
  // Three ways of writing: the function called from a loop (f0 and f1), the function called
  // directly on the existing file, and a COPY inside an included inlined file.
  install(header +
          "BEGIN ~one~\n"
          "DEFINE_ACTION_FUNCTION put STR_VAR to = ~~ BEGIN COPY ~mod/a.txt~ ~override/%to%~ END\n"
          "OUTER_FOR (i = 0; i < 2; ++i) BEGIN LAF put STR_VAR to = EVAL ~f%i%.txt~ END END\n"
          "LAF put STR_VAR to = old.txt END\n"
          "<<<<<<<< .../inlined/lib.tpa\n"
          "COPY ~mod/a.txt~ ~override/inl.txt~\n"
          ">>>>>>>>\n"
          "INCLUDE ~.../inlined/lib.tpa~\n");
  ASSERT_TRUE(installed_ok("one")) << console_text();
  for (const char* f : {"override/f0.txt", "override/f1.txt", "override/old.txt", "override/inl.txt"})
    EXPECT_EQ(read_file(f), "A") << f;
  EXPECT_FALSE(fs::exists(".../inlined/lib.tpa"));  // inlined files stay in memory
  uninstall();
  // New files are removed; the overwritten one gets its old text back.
  EXPECT_FALSE(fs::exists("override/f0.txt"));
  EXPECT_FALSE(fs::exists("override/inl.txt"));
  EXPECT_EQ(read_file("override/old.txt"), "old");
}

// A call of a function nobody defines fails its component, which is rolled
// back; the next component installs.
TEST_F(RunTest, UnknownFunctionFailsAndRollsBackItsComponent) {
  write("mod/a.txt", "A");
  // The COPY comes before the bad call, so there is a written file for the rollback to take away.
  install(header +
          "BEGIN ~one~\nCOPY ~mod/a.txt~ ~override/a.txt~\nLAF EET_NPC_TRANSITION INT_VAR x = 1 END\n"
          "BEGIN ~two~\nCOPY ~mod/a.txt~ ~override/b.txt~\n");
  EXPECT_NE(console_text().find("ERROR: [mod/setup.tp2] function EET_NPC_TRANSITION is not defined "
                                "(it may come from a library file that is not present)\n"),
            std::string::npos)
      << console_text();
  EXPECT_NE(console_text().find("ERROR Installing [one], rolling back to previous state"),
            std::string::npos);
  EXPECT_FALSE(fs::exists("override/a.txt"));
  EXPECT_TRUE(installed_ok("two"));
  // One failed component marks the whole run, although the second was installed.
  EXPECT_TRUE(had_failures());
}

TEST_F(RunTest, CompileEvaluatesItsSourcesAndReadsInlinedOnes) {
  // The inlined file sits inside the loop, so its name and the source's own variables take the
  // value of i in that round. EVALUATE_BUFFER fills in the greeting and the number before the D
  // text is compiled.
  install(header +
          "BEGIN ~one~\n"
          "OUTER_SPRINT greeting ~hello there~\n"
          "OUTER_FOR (i = 1; i <= 2; ++i) BEGIN\n"
          "<<<<<<<< .../d/x%i%.d\n"
          "BEGIN ~TESTD%i%~ IF ~~ THEN BEGIN s SAY ~%greeting% %i%~ IF ~~ THEN EXIT END\n"
          ">>>>>>>>\n"
          "COMPILE EVALUATE_BUFFER ~.../d/x%i%.d~\n"
          "END\n");
  ASSERT_TRUE(installed_ok("one")) << console_text();
  EXPECT_TRUE(fs::exists("override/TESTD1.DLG"));
  EXPECT_TRUE(fs::exists("override/TESTD2.DLG"));
  bool found = false;
  // The second round's text among the new strings shows that the source was evaluated afresh and
  // not reused from the first.
  for (const auto& [s, n] : dc::new_strings()) found = found || s.male_text == "hello there 2";
  EXPECT_TRUE(found);
}

TEST_F(RunTest, TranslationsOfWithTraAndLoadTra) {
  write("mod/x.tra", "@1 = ~inner one~\n");
  write("mod/y.tra", "@1 = ~outer one~ @2 = ~two~\n");
  // Both files define @1. The inner file's text holds inside the WITH_TRA block, and the one from
  // LOAD_TRA is back after its END.
  install(header +
          "BEGIN ~one~\nLOAD_TRA ~mod/y.tra~\n"
          "WITH_TRA ~mod/x.tra~ BEGIN PRINT @1 END\nPRINT @1\nOUTER_SPRINT s @2 PRINT ~[%s%]~\n");
  const std::string out = console_text();
  const auto inner = out.find("\ninner one\n");
  ASSERT_NE(inner, std::string::npos) << out;
  // The search starts at the inner text, so the order of the two lines is checked as well.
  EXPECT_NE(out.find("\nouter one\n", inner), std::string::npos) << out;
  EXPECT_NE(out.find("\n[two]\n"), std::string::npos) << out;
}

// PRINT substitutes in a later file only.
TEST_F(RunTest, PrintSubstitutesInLaterFiles) {
  install(header + "BEGIN ~one~\nOUTER_SET n = 3 PRINT ~found %n% files~\n");
  EXPECT_NE(console_text().find("\nfound 3 files\n"), std::string::npos);
  clear_console();
  // This script has nothing but PRINT in it, so it does not count as a later file and the text is
  // printed with its percent signs.
  install(header + "BEGIN ~one~\nPRINT ~found %n% files~\n");
  EXPECT_NE(console_text().find("\nfound %n% files\n"), std::string::npos) << console_text();
}

// Journal texts are added to the string tables; registering them on an
// Enhanced Edition is not done yet, which fails the component.
TEST_F(RunTest, AddJournalQueuesItsTextsAndFailsOnEnhancedEditions) {
  write("mod/j.tra", "@1 = ~first~ @2 = ~second~ @4 = ~title~\n");
  const std::string script =
      header + "BEGIN ~one~\nADD_JOURNAL TITLE (@4) @1 @2 USING ~mod/j.tra~\n";
  install(script);
  EXPECT_TRUE(installed_ok("one")) << console_text();
  // Two entries and the title.
  EXPECT_EQ(dc::new_strings().size(), 3u);
  // Taken off first, so that the second install starts from a game without the component.
  uninstall();

  // The success message of the first install would otherwise still be found by installed_ok below.
  end_of_run_messages().clear();
  game.identity = "bg2ee";
  install(script);
  EXPECT_FALSE(installed_ok("one"));
  EXPECT_NE(console_text().find("ERROR: ADD_JOURNAL: registering journal entries on this game is "
                                "not supported yet\n"),
            std::string::npos);
}

TEST_F(RunTest, BashForWalksOneFolderInNameOrder) {
  // Created before a.bam, so name order differs from the order of creation.
  write("mod/bam/b.BAM", "bb");
  write("mod/bam/a.bam", "a");
  write("mod/bam/c.txt", "c");
  write("mod/bam/sub/d.bam", "d");
  // The pattern ignores case, so b.BAM is taken and keeps its own spelling in the variables. The
  // text file does not match, and the subfolder is not entered. A folder that does not exist gives
  // no rounds: the FAIL in that loop would spoil the component if its body ran.
  install(header +
          "BEGIN ~one~\nOUTER_SPRINT seen ~~\n"
          "ACTION_BASH_FOR ~%MOD_FOLDER%/bam/~ ~^.+\\.bam$~ BEGIN\n"
          "  OUTER_SPRINT seen ~%seen%(%BASH_FOR_RES%,%BASH_FOR_EXT%,%BASH_FOR_SIZE%,%BASH_FOR_FILESPEC%)~\n"
          "END\n"
          "ACTION_BASH_FOR ~mod/none~ ~.*~ BEGIN FAIL ~ran~ END\n"
          "PRINT ~%seen%~\n");
  EXPECT_NE(console_text().find("(a,bam,1,mod/bam/a.bam)(b,BAM,2,mod/bam/b.BAM)\n"),
            std::string::npos)
      << console_text();
  EXPECT_TRUE(installed_ok("one"));
  clear_console();
  // A path that climbs out of the game directory is refused before any file is looked for, so the
  // body must not print.
  install(header + "BEGIN ~two~\nACTION_BASH_FOR ~../x~ ~.*~ BEGIN PRINT ~ran~ END\n");
  EXPECT_NE(console_text().find("ERROR: [../x] leads outside the game directory: refused\n"),
            std::string::npos);
  EXPECT_EQ(console_text().find("\nran\n"), std::string::npos);
}

TEST_F(RunTest, ReadlnReadsTypedLinesAndNeedsThem) {
  // Asks until t is an integer not above 6; n counts the lines read. The start value is no number,
  // so the loop runs at least once.
  const std::string script =
      header +
      "BEGIN ~one~\nOUTER_SPRINT t ~x~ OUTER_SET n = 0\n"
      "OUTER_WHILE (!(IS_AN_INT ~%t%~) OR (~%t%~ > 6)) BEGIN ACTION_READLN t OUTER_SET n += 1 END\n"
      "PRINT ~read %n%, last %t%~\n";
  // The first line answers the installer's question. The script then reads x (no integer), 9 (too
  // large) and 3 (accepted), which makes three reads.
  install(script, "y\nx\n9\n3\n");
  EXPECT_NE(console_text().find("\nread 3, last 3\n"), std::string::npos) << console_text();
  uninstall();
  clear_console();
  install(script);  // --yes: nobody types
  EXPECT_NE(console_text().find("ERROR: ACTION_READLN needs an interactive run\n"),
            std::string::npos)
      << console_text();
}

}  // namespace
}  // namespace tavik::tp

namespace tavik::tp {
namespace {

// STATE_WHICH_SAYS finds the state of a dialogue that says a translation's
// text, as another mod's compiled dialogue holds it.
TEST_F(RunTest, StateWhichSaysFindsTheStateByItsText) {
  // The states say strings by number, while the script searches by text: state b, number 1 counted
  // from 0, is found because string 2 reads "two".
  write("mod/d.d",
        "BEGIN ~BTEST~\nIF ~~ THEN BEGIN a SAY #1 IF ~~ THEN EXIT END\n"
        "IF ~~ THEN BEGIN b SAY #2 IF ~~ THEN EXIT END\n");
  write("mod/w.tra", "@1 = ~two~ @2 = ~nobody says this~\n");
  // The first component compiles the dialogue, and the next two ask about it in the same run, so
  // an installed file is visible at once. The name is given in lower case and still found.
  install(header + "BEGIN ~dialogue~\nCOMPILE ~mod/d.d~\n"
                   "BEGIN ~ask~\nOUTER_SET n = STATE_WHICH_SAYS 1 IN ~mod/w.tra~ FROM ~btest~\n"
                   "PRINT ~state %n%~\n"
                   "BEGIN ~missing~\nOUTER_SET n = STATE_WHICH_SAYS 2 IN ~mod/w.tra~ FROM ~btest~\n");
  EXPECT_NE(console_text().find("\nstate 1\n"), std::string::npos) << log_text();
  EXPECT_NE(console_text().find("ERROR: STATE_WHICH_SAYS: no state of [BTEST] says @2 of "
                                "[mod/w.tra]\n"),
            std::string::npos)
      << console_text();
  EXPECT_TRUE(installed_ok("ask"));
  EXPECT_FALSE(installed_ok("missing"));
}

TEST_F(RunTest, IdsOfSymbolReadsTheGamesTables) {
  // The table's name and its symbol are both asked for in another case. An unknown symbol and a
  // missing table each give -1, so a script cannot tell them apart, but neither fails it.
  write("override/EA.IDS", "IDS V1.0\n2 PC\n255 ENEMY\n");
  install(header + "BEGIN ~one~\nOUTER_SET e = IDS_OF_SYMBOL (~ea~ ~enemy~)\n"
                   "OUTER_SET n = IDS_OF_SYMBOL (~ea~ ~nobody~) OUTER_SET t = IDS_OF_SYMBOL (~none~ ~pc~)\n"
                   "PRINT ~%e% %n% %t%~\n");
  EXPECT_NE(console_text().find("\n255 -1 -1\n"), std::string::npos) << console_text();
}

}  // namespace
}  // namespace tavik::tp

namespace tavik::tp {
namespace {

// A bare file name spelled like a keyword that names no file is probably a
// misspelt keyword: the warning names the closest one, then the action
// fails on the file as it would anyway.
TEST_F(RunTest, KeywordShapedFileNamesThatNameNoFileAreNamed) {
  write("mod/x.d", "BEGIN ~XD~ IF ~~ THEN BEGIN s SAY #1 IF ~~ THEN EXIT END\n");
  // A real file with a name shaped like a keyword: it must compile without a warning.
  write("Foo_BAR", "BEGIN ~FB~ IF ~~ THEN BEGIN s SAY #1 IF ~~ THEN EXIT END\n");
  // Three kinds of name: a bare one with no file, a bare one with a file, and one in tildes with
  // no file. The first alone is warned about, since a quoted name cannot be a misspelt keyword.
  install(header + "BEGIN ~one~\nCOMPILE EVALUATED_BUFFER ~mod/x.d~\n"
                   "BEGIN ~two~\nCOMPILE Foo_BAR ~mod/x.d~\n"
                   "BEGIN ~three~\nCOMPILE ~NO_SUCH~\n");
  const std::string out = console_text();
  const std::string warning =
      "WARNING: [mod/setup.tp2] line 3: [EVALUATED_BUFFER] names no file; it looks like a "
      "misspelt EVALUATE_BUFFER\n";
  const auto at = out.find(warning);
  ASSERT_NE(at, std::string::npos) << out;
  // Then COMPILE fails on that file.
  EXPECT_NE(out.find("ERROR: problem loading D file [EVALUATED_BUFFER]", at), std::string::npos) << out;
  EXPECT_FALSE(installed_ok("one"));
  EXPECT_TRUE(installed_ok("two"));
  // Looks past the first warning, so a second one from either of the other components would be
  // caught.
  EXPECT_EQ(out.find("names no file", at + warning.size()), std::string::npos) << out;
}

}  // namespace
}  // namespace tavik::tp
