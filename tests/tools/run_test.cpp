// Runs the built program as a user would: its messages, files and exit
// statuses.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/fields.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/tlk.h"
#include "support/dlg_writer.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"
#include "tools/main.h"
#include "tools/program_text.h"

namespace tavik::testing {
namespace {

// What one run left behind. The status stays -1 when the shell did not exit normally, a value no
// real exit status can have, so no expected status matches it by accident.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `dir`, with `input` as its input. TERM=xterm
// keeps the usage listing from pausing.
Result run_in(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
              const std::string& input = "", const std::string& term = "xterm") {
  // The input and both captured outputs are dot files in the run's own directory. A further run in
  // the same directory overwrites them, which is why Result holds copies of the text and not file
  // names.
  const std::string in = dir.write(".stdin", input);
  // The program starts inside `dir`, so relative names in the arguments, and the files a run
  // writes, belong to this test alone. With && nothing is run if the change of directory fails.
  // TERM is set for this one command and leaves the test's own environment as it was.
  std::string command = "cd " + quoted(dir.path()) + " && TERM=" + quoted(term) + " " + quoted(program);
  for (const std::string& a : args) command += " " + quoted(a);
  command += " <" + quoted(in) + " >" + quoted(dir.file(".stdout")) + " 2>" +
             quoted(dir.file(".stderr"));
  const int rc = std::system(command.c_str());
  Result r;
  // std::system gives a wait status, not an exit code: the code may be taken out only once
  // WIFEXITED holds.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = dir.read(".stdout");
  r.err = dir.read(".stderr");
  return r;
}

// Runs the program under its built path. Tests that depend on the name it is started by use run_in
// with a link instead.
Result run(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
  return run_in(dir, TAVIK_BINARY, args, input);
}

// The first line of standard output. It repeats the path the program was started by, so it does
// not fit runs through a link, which have to spell out the line with their own path.
std::string banner() { return "[" + std::string(TAVIK_BINARY) + "] Tavik version 89\n"; }

// The beginning of the usage listing, compared byte for byte, tabs and spelling included, so it
// has to change together with the program's text. The tests look for it with rfind(text, 0), which
// can match only at the very start.
const char* const listing_header =
    "\t\tTavik (verison 89: \"forceify\")\n\nusage: Tavik [options] D,DLG,TRA,TP,TP2,BAF,BCS-files\n\n"
    "General Input Options:\n\n";

// Goes on one character after each hit, so overlapping occurrences count too: "aa" occurs twice in
// "aaa". For the pattern "\n  --" this counts the listing's two-dash entries and leaves out the
// "-help" line.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A dialogue of one state saying string `strref`, with one transition that exits.
std::string one_state_dlg(int strref) {
  // The single state uses the one transition row below. That row sets nothing but the flag 0x8,
  // which makes it an exit, so it needs no target state.
  DlgFile f;
  f.states = {{strref, 0, 1, -1}};
  DlgTransitionRow exit;
  exit.flags = 0x8;
  f.transitions = {exit};
  return dlg_file(f);
}

TEST(Run, NoArgumentsShowsTheListingAndFails) {
  TempDir dir;
  const Result r = run(dir, {});
  EXPECT_EQ(r.status, 1);
  // The banner goes to standard output and the listing to standard error, so each stream can be
  // checked without the other.
  EXPECT_EQ(r.out, banner());
  EXPECT_EQ(r.err.rfind(listing_header, 0), 0u) << r.err;

  // Input from a file (or the end of a file) is no one at a console who
  // could press Enter: the listing comes whole on any terminal, as on xterm.
  const Result whole = run_in(dir, TAVIK_BINARY, {}, "", "vt100");
  EXPECT_EQ(whole.status, 1);
  EXPECT_EQ(whole.err, r.err);
}

// Off a console the listing never pauses, so the end of the input cannot
// cut it short, whatever the run's status; after an unknown option that is
// close to one, one more line names it.
TEST(Run, ListingOffAConsoleIsWhole) {
  TempDir dir;
  // The reference text comes from a --help run instead of being spelled out here. Each case must
  // then give exactly `before`, this listing and `after` on standard error, so a cut or repeated
  // listing fails.
  const std::string listing = run(dir, {"--help"}).err;
  const std::string p = TAVIK_BINARY;
  const struct {
    std::vector<std::string> args;
    // 0 for help that was asked for, 2 for an error in the options, 1 for a file argument of no
    // known kind.
    int status;
    // `after` is the suggestion, printed only when a known option is close: "--tran" leads to
    // --trans, "--frobnicate" to nothing. "--string" is known and merely lacks its argument, so it
    // gets no suggestion either.
    std::string before, after;
  } cases[] = {
      {{"--help"}, 0, "", ""},
      {{"--GAME"}, 2, p + ": unknown option `--GAME'.\n", "did you mean --game?\n"},
      {{"--tran", "x.dlg"}, 2, p + ": unknown option `--tran'.\n", "did you mean --trans?\n"},
      {{"--frobnicate"}, 2, p + ": unknown option `--frobnicate'.\n", ""},
      {{"--string"}, 2, p + ": option `--string' needs an argument.\n", ""},
      {{"README.TXT"}, 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Runs on vt100, not the usual xterm, because xterm would keep the listing from pausing in any
    // case and the test would then prove nothing.
    const Result r = run_in(dir, TAVIK_BINARY, c.args, "", "vt100");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.before + listing + c.after);
  }
}

TEST(Run, HelpListsEveryOptionOnceAndSucceeds) {
  TempDir dir;
  const Result help = run(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, banner());
  // The same listing as without arguments, with no error line before it.
  EXPECT_EQ(help.err, run(dir, {}).err);
  // The form with one dash is an option of its own and must give the same text.
  EXPECT_EQ(run(dir, {"-help"}).err, help.err);

  EXPECT_EQ(help.err.rfind(std::string(listing_header) + "  --game X\tset main game directory to X\n"
                                                        "  --nogame \tdo not load any default game files\n",
                           0),
            0u)
      << help.err;
  const std::string footer = "  -help\t\tdisplay this list of options\n  --help\tdisplay this list of options\n";
  // Without this, a listing shorter than the footer would make the unsigned subtraction below wrap
  // around, and substr would throw instead of failing with a message.
  ASSERT_GE(help.err.size(), footer.size());
  EXPECT_EQ(help.err.substr(help.err.size() - footer.size()), footer);
  // 53 options, --graph, --list-components and the --help line; every group
  // heading once, in order.
  EXPECT_EQ(count_of(help.err, "\n  --"), 56);
  // --define ends the D options.
  EXPECT_NE(help.err.find("  --trans \temit coupled .D and .TRA files\n"
                          "  --define X=Y\tset variable X to Y for D files (cumulative)\n"
                          "\nTLK String Options:\n"),
            std::string::npos)
      << help.err;
  // Position of the heading found last. Starting from 0 suits the first heading as well, since the
  // title and usage lines stand before it.
  std::size_t at = 0;
  for (const char* heading :
       {"\nGeneral Input Options:\n", "\nGeneral Output Options:\n", "\nD Options:\n",
        "\nTLK String Options:\n", "\nBIFF Options:\n", "\nARE/ITM/SPL/CRE Options:\n",
        "\nComparison Options:\n", "\nLog Options:\n", "\nHelp Options:\n"}) {
    SCOPED_TRACE(heading);
    EXPECT_EQ(count_of(help.err, heading), 1);
    // A missing heading gives npos, which is larger than any position and would pass the order
    // check; it is the count above that catches it.
    const std::size_t next = help.err.find(heading);
    EXPECT_GT(next, at);
    at = next;
  }
  // --graph comes last in its group, the next heading after it.
  EXPECT_TRUE(contains(help.err, "  --ftlkout X\temit X as new DIALOGF.TLK\n  --graph \tdraw every "
                                 "dialogue decompiled or compiled as NAME.svg\n\nD Options:\n\n"
                                 "  --transin X"))
      << help.err;
  // Options added to a group come after the ones it had, before the next heading.
  EXPECT_TRUE(contains(help.err, "  --uninstall \tanswer all TP2 questions with 'Uninstall'\n"
                                 "  --language X\tuse the string tables of lang/X/ (en_US, de_DE, ...)\n"
                                 "  --game-family X\ttake the game for family X (bg1, bg2, bgee, bg2ee, ...)\n"
                                 "  --list-components X\tlist the components of TP2 file X (cumulative)\n\n"
                                 "General Output Options:\n\n  --out X\temit all output files in directory X\n"));
  EXPECT_TRUE(contains(help.err, "  --nofrom \tdo not emit .D \"// from:\" comments\n"));
  EXPECT_TRUE(contains(help.err, "   \nARE/ITM/SPL/CRE Options:\n\n  --automate X\t"));
}

TEST(Run, CommandLineErrorsEndTheProgramAtOnce) {
  const std::string p = TAVIK_BINARY;
  struct Case {
    std::vector<std::string> args;
    // Status 2 means that the options themselves were wrong. Status 1 is for words that parse but
    // name a file of unknown kind.
    int status;
    std::string first_error_line;
  };
  // "--string" accepts "0x1F" but not a leading plus sign. The output file of --textout is opened
  // while the command line is parsed, so a directory that does not exist counts as a command line
  // error and gives 2, not the status of a failed run.
  const Case cases[] = {
      {{"--GAME", "x"}, 2, p + ": unknown option `--GAME'.\n"},
      {{"-"}, 2, p + ": unknown option `-'.\n"},
      {{"--nogame", "--string"}, 2, p + ": option `--string' needs an argument.\n"},
      {{"--string", "x"}, 2, p + ": wrong argument `x'; option `--string' expects an integer.\n"},
      {{"--string", "+5"}, 2, p + ": wrong argument `+5'; option `--string' expects an integer.\n"},
      {{"--textout", "no/such/dir/x.txt"}, 2,
       p + ": cannot open [no/such/dir/x.txt]: No such file or directory.\n"},
      {{"--nogame", "README.TXT", "a.d"}, 1, listing_header},
  };
  for (const Case& c : cases) {
    // The second word is looked up only if there is one, since the case of a lone "-" has a single
    // argument.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    TempDir dir;
    const Result r = run(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    // With status 2 the listing must follow the error line directly. In the case with status 1 the
    // expected text is the listing's own beginning, so nothing may stand before it on standard
    // error; its message goes to standard output, as checked after the loop.
    EXPECT_EQ(r.err.rfind(c.first_error_line + (c.status == 2 ? listing_header : ""), 0), 0u)
        << r.err;
    // Nothing of the run: no error line of a run, no reading of a.d.
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  }
  TempDir dir;
  EXPECT_EQ(run(dir, {"--nogame", "README.TXT"}).out,
            banner() + "Unknown argument: [README.TXT]\n\n");
}

TEST(Run, AFailedRunReportsItAndEndsWithTheFailureStatus) {
  TempDir dir;
  const Result r = run(dir, {"--nogame", "--log", "run.log", "missing.d"});
  EXPECT_EQ(r.status, main::run_failed);
  // The same cause shows up twice: first inside the message about loading the D file, then alone
  // on an ERROR line. The comparison covers the whole output, so an additional line anywhere fails
  // it.
  EXPECT_EQ(r.out, banner() +
                       "ERROR: problem loading D file [missing.d]: missing.d: No such file or directory\n file"
                       "\nERROR: missing.d: No such file or directory\n");
  // The log opens with the version and the full command line, --log itself included, and ends with
  // the timings. Those belong to the log alone, hence the check at the end that standard output
  // has none.
  const std::string log = dir.read("run.log");
  const std::string header = "Tavik v 89 Log\n\n " + std::string(TAVIK_BINARY) +
                             " --nogame --log run.log missing.d\n";
  EXPECT_EQ(log.rfind(header, 0), 0u) << log;
  EXPECT_TRUE(contains(log, "\nERROR: missing.d: No such file or directory\n\n\t\tTavik Timings\nTOTAL"))
      << log;
  EXPECT_FALSE(contains(r.out, "Timings"));
}

// The status says whether the run did what it was asked: a step that
// stopped the run, or a component that failed while the run went on, gives
// the failure status; warnings alone do not.
TEST(Run, ExitStatusSaysWhetherTheRunDidItsWork) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Answers to the installer's questions, one line for each component: "y\nn\n" tries the broken
    // one and declines the fine one, "n\nn\n" declines both. Declining is no failure, so the
    // second run succeeds.
    std::string input;
    int status;
    const char* shown;  // a part of the output
  };
  const Case cases[] = {
      {"a D file that does not parse", {"bad.d"}, "", main::run_failed,
       "ERROR: problem parsing D file [bad.d]: parse error\n"},
      {"a component that fails, the next installs", {"--yes", "fail.tp2"}, "", main::run_failed,
       "\nSUCCESSFULLY INSTALLED [fine]\n"},
      {"a component that fails, asked", {"fail.tp2"}, "y\nn\n", main::run_failed,
       "\nERROR: no\n"},
      {"an uninstall that fails", {"--uninstall", "kept.tp2"}, "", main::run_failed,
       "ERROR: uninstallation error\n"},
      {"warnings only", {"--biff-type", "ITM", "ok.tp2", "--yes"}, "", main::run_succeeded,
       "WARNING: Please specify both --biff-type EXT and --biff-str STRING\n"},
      {"a component skipped", {"fail.tp2"}, "n\nn\n", main::run_succeeded, "\nSkipping [fine]\n"},
  };
  // Each case gets a directory of its own with all the scripts in it but names only the one it is
  // about, so an installation or log entry from one case cannot reach another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.file("bk"));
    dir.write("bad.d", "BEGIN ~X~ IF ~~ THEN BEGIN a SAY ~hi~ IF ~~ THEN GOTO END\n");
    // The failing component stands first, so that a successful installation after it shows the run
    // going on. The run's status must still report the failure.
    dir.write("fail.tp2", "BACKUP ~bk~ AUTHOR ~me~\nBEGIN ~broken~ FAIL ~no~\nBEGIN ~fine~ PRINT ~hi~\n");
    dir.write("ok.tp2", "BACKUP ~bk~ AUTHOR ~me~\nBEGIN ~empty~ COPY ~empty.txt~ ~copied.txt~\n");
    dir.write("empty.txt", "");
    // Installed after kept.tp2 by a script that no longer parses: it cannot
    // be taken off, so kept.tp2 cannot be uninstalled.
    dir.write("kept.tp2", "BACKUP ~bk~ AUTHOR ~me~\nBEGIN ~kept~ PRINT ~hi~\n");
    dir.write("gone.tp2", "BACKUP ~bk~ AUTHOR ~me~ BEGIN\n");
    // Written by hand as if both mods had been installed, kept.tp2 before gone.tp2. This order is
    // what puts gone.tp2 in the way of uninstalling the other.
    dir.write("Tavik.log", "~kept.tp2~ #0 #0\n~gone.tp2~ #0 #0\n");
    std::vector<std::string> args = {"--nogame"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(dir, args, c.input);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
  }
}

// What a run cannot find, it names; an output directory it can make, it
// makes; a string table it was told to write but need not, it says why.
TEST(Run, MissingInputsAreNamedAndOutputsExplained) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Text expected on standard output. An empty string is found in any output, so the case of the
    // output directory rests on `made` alone.
    std::string shown;
    const char* made = nullptr;     // a file the run writes
    const char* absent = nullptr;   // a file it does not
  };
  // The same lack weighs differently by where it is named. A TRA file given on the command line
  // stops the run before A.DLG is written, while one named in a mod's LANGUAGE line gives only a
  // warning and the mod still installs.
  const Case cases[] = {
      {"a TP2 file", {"--nogame", "--tlkin", "t.tlk", "missing.tp2"}, main::run_failed,
       "ERROR: TP2 file [missing.tp2] not found\n"},
      {"a TRA file", {"--nogame", "missing.tra", "a.d"}, main::run_failed,
       "ERROR: problem loading TRA file [missing.tra]: missing.tra: No such file or directory\n",
       nullptr, "A.DLG"},
      {"a TRA file of a mod's language", {"--yes", "lang.tp2"}, main::run_succeeded,
       "WARNING: TRA file [gone.tra] not found: its translations are missing\n"},
      {"a D file", {"--nogame", "missing.d"}, main::run_failed,
       "ERROR: problem loading D file [missing.d]: missing.d: No such file or directory\n"},
      {"the --tlkin table, no game", {"--nogame", "--tlkin", "nothere.tlk", "--string", "0"},
       main::run_failed, "ERROR: error loading [nothere.tlk]\n"},
      {"the --tlkin table", {"--tlkin", "nothere.tlk", "--string", "0"}, main::run_failed,
       "[nothere.tlk] is named by --tlkin (or as a TLK argument) and does not exist.\n"},
      {"the --ftlkin table", {"--ftlkin", "nothere.tlk", "--string", "0"}, main::run_failed,
       "\nERROR: Unable to find DIALOGF.TLK in:\n\tnothere.tlk\n"
       "[nothere.tlk] is named by --ftlkin and does not exist.\n"},
      {"a table with nothing new", {"--tlkout", "new.tlk", "--ftlkout", "newf.tlk", "--string", "0"},
       main::run_succeeded,
       "[new.tlk] not written: no string of DIALOG.TLK was added or changed\n"
       "[newf.tlk] not written: no DIALOGF.TLK is loaded\n",
       nullptr, "new.tlk"},
      {"an output directory", {"--out", "made/here", "a.d"}, main::run_succeeded, "",
       "made/here/A.DLG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The key and the string table make the directory a small game, which the cases without
    // --nogame load from where they run.
    dir.write("chitin.key", KeyWriter().bytes());
    dir.write("dialog.tlk", tlk_file_of_texts({"zero"}));
    dir.write("t.tlk", tlk_file_of_texts({"zero"}));
    // The state says string #0, which is already in the table, so compiling this file adds no text
    // of its own.
    dir.write("a.d", "BEGIN ~A~ IF ~~ THEN BEGIN s SAY #0 IF ~~ THEN EXIT END\n");
    dir.write("lang.tp2", "BACKUP ~bk~ AUTHOR ~me~ LANGUAGE ~English~ ~en~ ~gone.tra~\n"
                          "BEGIN ~one~ PRINT ~hi~\n");
    const Result r = run(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
    // The two file checks are optional: a null name means that the case makes no claim about a
    // file.
    if (c.made) {
      EXPECT_TRUE(util::file_exists(dir.file(c.made))) << c.made;
    }
    if (c.absent) {
      EXPECT_FALSE(util::file_exists(dir.file(c.absent))) << c.absent;
    }
  }
}

TEST(Run, TlkArgumentIsTheStringTableOfTheRun) {
  TempDir dir;
  // No such file exists. The error naming it is the proof that a bare .tlk argument is loaded as
  // the string table, even when no game is.
  const Result r = run(dir, {"--nogame", "other.tlk"});
  EXPECT_EQ(r.status, main::run_failed);
  EXPECT_TRUE(contains(r.out, "ERROR: error loading [other.tlk]")) << r.out;
}

TEST(Run, CompilingADFileAppendsOnlyNewStrings) {
  const char* const d_file = "BEGIN ~FOO~\nIF ~~ THEN BEGIN a SAY ~Hello~ IF ~~ THEN EXIT END\n";
  struct Case {
    const char* name;
    // Without --tlkin the run starts from no strings at all, so "Hello" becomes the only entry of
    // the table it writes. With a table that already holds "Hello" the compiler reuses that entry,
    // nothing changes, and new.tlk is not written.
    std::vector<std::string> table;  // the --tlkin table, none when empty
    bool written;
  };
  const Case cases[] = {
      {"new text", {}, true},
      {"text already in the table", {"Hello"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("foo.d", d_file);
    std::filesystem::create_directory(dir.file("out"));
    std::vector<std::string> args = {"--nogame", "--out", "out", "--tlkout", "new.tlk", "foo.d"};
    if (!c.table.empty()) {
      dir.write("in.tlk", tlk_file_of_texts(c.table));
      args.insert(args.begin(), {"--tlkin", "in.tlk"});
    }
    const Result r = run(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    EXPECT_GT(util::file_size(dir.file("out/FOO.DLG")), 0);
    // The compiled dialogue goes below the --out directory, but new.tlk is looked for beside
    // foo.d: --out does not move the file named by --tlkout.
    EXPECT_EQ(util::file_exists(dir.file("new.tlk")), c.written);
    if (c.written) {
      const tlk::Table t = tlk::load_tlk("new.tlk", dir.read("new.tlk"));
      // Asserted because the next line reads entry 0.
      ASSERT_EQ(t.size(), 1u);
      EXPECT_EQ(t[0].text, "Hello");
    }
  }
}

// The parser puts each new dialogue in front of the earlier ones but keeps --dout names as given.
// So A.DLG, B.DLG becomes B, A and is paired with x.d, y.d: B goes to x.d and A to y.d.
TEST(Run, DialogueArgumentsTakeTheOutputNamesLastFirst) {
  TempDir dir;
  dir.write("A.DLG", one_state_dlg(0));
  dir.write("B.DLG", one_state_dlg(0));
  const Result r =
      run(dir, {"--nogame", "--search", ".", "A.DLG", "B.DLG", "--dout", "x.d", "--dout", "y.d", "--trans"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  EXPECT_TRUE(contains(dir.read("x.d"), "BEGIN ~B~")) << dir.read("x.d");
  EXPECT_TRUE(contains(dir.read("y.d"), "BEGIN ~A~")) << dir.read("y.d");
  // The TRA file takes its name from the D file it belongs to, not from the dialogue: x.d, which
  // holds B, comes with x.TRA.
  EXPECT_TRUE(contains(r.out, "[./x.TRA] created as translation file\n"));
  EXPECT_TRUE(util::file_exists(dir.file("x.TRA")));
  EXPECT_TRUE(util::file_exists(dir.file("y.TRA")));
  // The header comment comes before the dialogue. The source line shows where the file was found,
  // here through --search ".", and the other lines say outright that no game and no string tables
  // were loaded.
  EXPECT_EQ(dir.read("x.d").rfind("// creator  : " + std::string(TAVIK_BINARY) + " (version 89)\n"
                                  "// argument : B.DLG\n"
                                  "// game     :  -- NO GAME -- \n"
                                  "// source   : ./B.DLG\n"
                                  "// dialog   :  -- NO DIALOG.TLK -- \n"
                                  "// dialogF  :  -- NO DIALOGF.TLK -- \n\n",
                                  0),
            0u)
      << dir.read("x.d");
}

TEST(Run, DialogueWithoutOutputNameGoesToTheOutputDirectory) {
  TempDir dir;
  dir.write("sub/riddler.dlg", one_state_dlg(0));
  std::filesystem::create_directory(dir.file("out"));
  // Only the last part of the input path names the output, in upper case: ./sub/riddler.dlg
  // becomes out/RIDDLER.D, with no sub directory below out. --noheader makes BEGIN the very first
  // text of the file, and without --trans no TRA file is written.
  const Result r = run(dir, {"--nogame", "--noheader", "--out", "out", "./sub/riddler.dlg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  EXPECT_EQ(dir.read("out/RIDDLER.D").rfind("BEGIN ~RIDDLER~", 0), 0u) << dir.read("out/RIDDLER.D");
  EXPECT_FALSE(util::file_exists(dir.file("out/RIDDLER.TRA")));
}

TEST(Run, MergedTableReplacesOnlyEntriesTheTableHas) {
  struct Case {
    const char* name;
    std::vector<std::string> merged;
    std::vector<std::string> result;
  };
  // Entries are matched by number. Merging x, y, z into a, b gives x, y, since there is no entry 2
  // to replace. Merging just x gives x, b, because entry 1 has no counterpart and stays.
  const Case cases[] = {
      {"longer merged table", {"x", "y", "z"}, {"x", "y"}},
      {"shorter merged table", {"x"}, {"x", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("in.tlk", tlk_file_of_texts({"a", "b"}));
    dir.write("m.tlk", tlk_file_of_texts(c.merged));
    const Result r =
        run(dir, {"--nogame", "--tlkin", "in.tlk", "--tlkmerge", "./m.tlk", "--tlkout", "out.tlk"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    EXPECT_EQ(testing::tlk_texts(dir.read("out.tlk")), c.result);
  }
}

TEST(Run, ConversionNeedsExactlyOneOutputName) {
  struct Case {
    std::vector<std::string> outputs;
    bool converted;
  };
  // With two names nothing is converted, and not even the first name is written. The run still
  // ends with status 0 and no ERROR line, so the missing file is the only sign this test can
  // check.
  const Case cases[] = {{{"t.d"}, true}, {{"t.d", "u.d"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputs.size());
    TempDir dir;
    dir.write("a.d", "BEGIN ~X~ IF ~~ THEN BEGIN a SAY ~Hi~ IF ~~ THEN EXIT END\n");
    std::vector<std::string> args = {"--nogame", "--traify", "a.d"};
    for (const std::string& o : c.outputs) args.insert(args.end(), {"--dout", o});
    const Result r = run(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    EXPECT_EQ(util::file_exists(dir.file("t.d")), c.converted);
    EXPECT_FALSE(util::file_exists(dir.file("u.d")));
  }
}

TEST(Run, DecompilesADialogueOfARealGame) {
  const std::string shared = shared_dir();
  // An empty path means that the game data is not there. The test then counts as skipped, not
  // failed.
  if (shared.empty()) GTEST_SKIP() << "shared game data not found beside the project";
  const std::string game = shared + "/games/demo";
  TempDir dir;
  // The game is only read from; the output lands in the temporary directory, since that is where
  // the program runs.
  const Result r = run(dir, {"--game", game, "--trans", "riddler.dlg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  const std::string d = dir.read("RIDDLER.D");
  // The dialogue is found in the game's override directory although only its bare name was given.
  // With a game loaded, a missing second table reads "(none)", unlike the "NO DIALOGF.TLK" text of
  // a run without a game.
  EXPECT_EQ(d.rfind("// creator  : " + std::string(TAVIK_BINARY) + " (version 89)\n"
                    "// argument : RIDDLER.DLG\n"
                    "// game     : " + game + "\n"
                    "// source   : " + game + "/override/RIDDLER.DLG\n"
                    "// dialog   : " + game + "/dialog.tlk\n"
                    "// dialogF  : (none)\n\n"
                    "BEGIN ~RIDDLER~ 7 ",
                    0),
            0u)
      << d;
  // The line breaks on both sides restrict the count to an END alone on its line, so the word
  // inside a dialogue text does not change it.
  EXPECT_EQ(count_of(d, "\nEND\n"), 16);
  EXPECT_EQ(dir.read("RIDDLER.TRA").rfind("// RIDDLER translation file\n@1   = ~", 0), 0u);
}

TEST(Run, UnwritableOutputTableStopsBeforeInstalling) {
  TempDir dir;
  // A directory stands where the output table should go. Unlike missing permissions, this stops
  // the write for every user, root included.
  std::filesystem::create_directories(dir.file("new.tlk/x"));
  dir.write("mod.tp2", "BACKUP ~bk~ AUTHOR ~me~ BEGIN ~one~ PRINT ~hi~\n");
  // The input is empty, so the wait for Enter meets the end of the input at once and the run can
  // finish by itself.
  const Result r = run(dir, {"--nogame", "--tlkout", "new.tlk", "mod.tp2"});
  EXPECT_EQ(r.status, main::run_failed);
  EXPECT_TRUE(contains(r.out, "\nERROR: The file [new.tlk] cannot be written to.\nPerhaps it is in use"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "\nERROR: new.tlk is a not a regular file\n\nPress ENTER to exit.\n"))
      << r.out;
  // The installer prints this line for a script it has read, so its absence shows that the run
  // stopped before it got to mod.tp2.
  EXPECT_FALSE(contains(r.out, "parsed (for uninstall)"));
}

TEST(Run, StringsOfInstalledComponentsSurviveALaterFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> saved;  // texts of out.tlk; none when not written
  };
  // The first run saves the table although it fails later, because y.itm already refers to the new
  // string by its number. In the second run a string was queued with --strapp but nothing was
  // installed, so no table is written.
  const Case cases[] = {
      {"installed, then a script that does not parse", {"a.tp2", "bad.tp2"}, {"zero", "Brand new"}},
      {"nothing installed", {"--strapp", "Queued", "bad.tp2"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.file("bk"));
    dir.write("in.tlk", tlk_file_of_texts({"zero"}));
    // Sixteen bytes leave room for the string number that SAY writes at offset 8, in bytes 8 to
    // 11.
    dir.write("x.itm", std::string(16, 'x'));
    dir.write("a.tp2", "BACKUP ~bk~ AUTHOR ~me~\nBEGIN ~one~\n"
                       "COPY ~x.itm~ ~y.itm~ SAY 0x08 ~Brand new~\n");
    // AUTHOR lacks its name, so this script fails while it is parsed, before any component of it
    // could run.
    dir.write("bad.tp2", "BACKUP ~bk~ AUTHOR\n");
    std::vector<std::string> args = {"--nogame", "--tlkin", "in.tlk", "--tlkout", "out.tlk", "--yes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(dir, args);
    EXPECT_EQ(r.status, main::run_failed);
    EXPECT_TRUE(contains(r.out, "ERROR: problem parsing TP file [bad.tp2]: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "\nERROR: parse error\n")) << r.out;
    if (c.saved.empty()) {
      EXPECT_FALSE(util::file_exists(dir.file("out.tlk")));
      continue;
    }
    EXPECT_EQ(testing::tlk_texts(dir.read("out.tlk")), c.saved);
    // "zero" is entry 0, so the added text has to be entry 1, and the installed file must hold
    // that number.
    EXPECT_EQ(util::int_at(dir.read("y.itm"), 8), 1);
  }
}

// A copy of the program under another name (a link: the name it is run by
// is what counts).
std::string program_named(const TempDir& dir, const std::string& name) {
  // Gives back the full path of the link. The tests start the program by this path and expect it
  // again in the banner and at the head of the log.
  const std::string path = dir.file(name);
  EXPECT_EQ(::symlink(TAVIK_BINARY, path.c_str()), 0);
  return path;
}

TEST(Setup, MissingScriptIsReportedAndTheRunWaits) {
  struct Case {
    const char* program;
    const char* log;
    const char* missing;
  };
  // "Setup" counts in any case and anywhere in the name, as MySetupTool.exe shows. The extension
  // is dropped and the rest upper-cased to name both the script looked for and the debug log.
  const Case cases[] = {
      {"Setup-MyMod", "SETUP-MYMOD.DEBUG", "SETUP-MYMOD.TP2"},
      {"MySetupTool.exe", "MYSETUPTOOL.DEBUG", "MYSETUPTOOL.TP2"},
      {"SETUP.EXE", "SETUP.DEBUG", "SETUP.TP2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    dir.write("dialog.tlk", tlk_file_of_texts({"zero"}));
    const std::string program = program_named(dir, c.program);
    const Result r = run_in(dir, program, {"--nogame"});
    EXPECT_EQ(r.status, main::run_failed);
    EXPECT_EQ(r.out.rfind("[" + program + "] Tavik version 89\n\n\n** ERROR ** [" + c.missing +
                              "] not found.\nMake sure that you have unpacked the archive correctly and\n"
                              "that you are not trying to run this file from inside an archive.",
                          0),
              0u)
        << r.out;
    // The input is empty here, so the prompt appears and the wait ends with the input; run by
    // hand, the message would stay on the screen until Enter is pressed.
    EXPECT_TRUE(contains(r.out, "\nPress ENTER to exit.\n")) << r.out;
    const std::string log = dir.read(c.log);
    EXPECT_EQ(log.rfind("Tavik v 89 Log\n\n " + program + " --nogame\n", 0), 0u) << log;
    EXPECT_TRUE(contains(log, "not found.")) << log;
  }
}

// Started outside any game, a setup program installs nothing and leaves no
// debug log in the directory it was started from.
TEST(Setup, OutsideAGameLeavesNoLogBehind) {
  TempDir dir;
  const std::string program = program_named(dir, "Setup-MyMod");
  dir.write("SETUP-MYMOD.TP2", "BACKUP ~bk~ AUTHOR ~me~ BEGIN ~one~ PRINT ~hi~\n");
  // Neither --nogame nor a chitin.key is given, so the search for a game fails although the mod's
  // script is there.
  const Result r = run_in(dir, program, {});
  EXPECT_EQ(r.status, main::run_failed);
  EXPECT_TRUE(contains(r.out, "\nERROR: Unable to find CHITIN.KEY in:\n")) << r.out;
  EXPECT_FALSE(util::file_exists(dir.file("SETUP-MYMOD.DEBUG")));
  // --log names a log of the user's own: it stays.
  run_in(dir, program, {"--log", "mine.log"});
  EXPECT_TRUE(util::file_exists(dir.file("mine.log")));
}

TEST(Setup, InstallsTheModNamedByTheProgram) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> scripts;  // the TP2 files present
    // The script expected to run. Where several are present, the others must stay untouched.
    const char* used;
  };
  // The second piece of the name split at hyphens: a leading hyphen is
  // skipped, two hyphens in a row give an empty piece, a final one ends it.
  const Case cases[] = {
      {"second piece", "Setup-MyMod", {"MYMOD.TP2"}, "MYMOD.TP2"},
      {"whole name first", "Setup-MyMod", {"SETUP-MYMOD.TP2", "MYMOD.TP2"}, "SETUP-MYMOD.TP2"},
      {"not the last piece", "Setup-MyMod-v2.exe", {"MYMOD.TP2", "V2.TP2"}, "MYMOD.TP2"},
      {"leading hyphen", "-Setup-MyMod", {"MYMOD.TP2"}, "MYMOD.TP2"},
      {"final hyphen", "Setup-MyMod-", {"MYMOD.TP2"}, "MYMOD.TP2"},
      {"empty piece", "Setup--MyMod", {".TP2", "MYMOD.TP2"}, ".TP2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Each script prints its own file name, so the output tells which one was installed, and the
    // count of one below shows that no second script ran.
    for (const std::string& s : c.scripts)
      dir.write(s, "BACKUP ~bk~ AUTHOR ~me~\nBEGIN ~one~ PRINT ~hello from " + s + "~\n");
    std::filesystem::create_directory(dir.file("bk"));
    dir.write("dialog.tlk", tlk_file_of_texts({"zero"}));
    const std::string program = program_named(dir, c.program);
    const Result r = run_in(dir, program, {"--nogame", "--yes"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    EXPECT_EQ(count_of(r.out, "hello from "), 1) << r.out;
    EXPECT_TRUE(contains(r.out, std::string("hello from ") + c.used)) << r.out;
    EXPECT_TRUE(contains(r.out, "\nPress ENTER to exit.\n")) << r.out;
    // The debug log follows the whole program name, not the piece that found the script:
    // Setup-MyMod-v2.exe installs MYMOD.TP2 but logs to SETUP-MYMOD-V2.DEBUG.
    const std::string debug = util::split_ext(util::upper(c.program)).first + ".DEBUG";
    EXPECT_TRUE(contains(dir.read(debug), std::string("[") + c.used + "] parsed (for uninstall)\n"));
    // The installation is recorded under the script's own name, not under that of the program
    // which started it.
    EXPECT_TRUE(contains(dir.read("Tavik.log"), std::string("~") + c.used + "~ #0 #0\n"))
        << dir.read("Tavik.log");
  }
}

TEST(Run, AtExitCommandsRunAtTheEnd) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("bk"));
  std::filesystem::create_directories(dir.file("sub"));
  // Two commands with different traces: one leaves a file, which shows that it ran in the
  // directory of the run, the other prints a word whose place in the output shows when it ran.
  dir.write("mod.tp2", "BACKUP ~bk~ AUTHOR ~me~\nBEGIN ~one~ AT_EXIT ~touch sub/done.txt~\n"
                      "AT_EXIT ~echo second~\n");
  const Result r = run(dir, {"--nogame", "--yes", "--log", "run.log", "mod.tp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(util::file_exists(dir.file("sub/done.txt")));
  // The commands run in reverse order of their registration, so the echo written second in the
  // script is logged before the touch.
  EXPECT_TRUE(contains(dir.read("run.log"), "Executing: [echo second]\nExecuting: [touch sub/done.txt]\n"))
      << dir.read("run.log");
  // The wait for Enter comes before the commands, the newest first.
  EXPECT_TRUE(contains(r.out, "\nPress ENTER to exit.\nsecond\n")) << r.out;
}

}  // namespace
}  // namespace tavik::testing
