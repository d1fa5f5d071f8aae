// End-to-end runs of the built program, as a modder would type them, in
// temporary game directories: games generated here with the fixture writers,
// and the real game data beside the project (copied first when a run writes).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "foundation/paths.h"
#include "support/biff_writer.h"
#include "support/dlg_writer.h"
#include "support/effect_files.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"
#include "support/xml_reader.h"
#include "tools/main.h"
#include "tools/program_text.h"

namespace tavik::testing {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the command did not exit normally, a value no exit code can have.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` in directory `dir` with `input` on its standard input. The
// input and output files live elsewhere, so they never show up in `dir`.
Result run_program(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = "") {
  TempDir io;
  io.write("in", input);
  // The directory is changed inside the child shell, so the test process keeps its own. TERM is
  // fixed to make the output independent of the terminal the tests were started from.
  std::string command = "cd " + quoted(dir) + " && TERM=xterm " + quoted(program);
  // Each argument is quoted, so names with a # or blanks and script texts with tildes reach the
  // program as one untouched word.
  for (const std::string& a : args) command += " " + quoted(a);
  command += " <" + quoted(io.file("in")) + " >" + quoted(io.file("out")) + " 2>" + quoted(io.file("err"));
  const int rc = std::system(command.c_str());
  Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, io.read("out"), io.read("err")};
  // Built with the sanitizers, the program reports its faults here.
  EXPECT_FALSE(contains(r.err, "Sanitizer") || contains(r.err, "runtime error")) << r.err;
  return r;
}

// Runs the built program by the path compiled into the tests, so its banner and the creator line
// of D files show TAVIK_BINARY.
Result run(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "") {
  return run_program(dir, TAVIK_BINARY, args, input);
}

// Splits at line feeds without keeping them. Text that ends in a line feed gives no extra empty
// line, and a last line without one still counts: "a\n\nb" gives a, an empty line and b.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Every regular file below `root`, by path relative to it.
using Snapshot = std::map<std::string, std::string>;
// Maps each relative path to the file's whole content, so comparing two snapshots finds added,
// removed and changed files at once. Directories themselves are not recorded, and empty ones a run
// leaves behind make no difference.
Snapshot snapshot(const std::string& root) {
  Snapshot out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path().string());
  return out;
}
// Works on its own copy of the snapshot, so the caller's stays whole. Names that are not in it are
// ignored, which lets one list serve for both sides of a comparison.
Snapshot without(Snapshot s, const std::set<std::string>& names) {
  for (const std::string& n : names) s.erase(n);
  return s;
}

// Lowest byte first: 250 gives the bytes FA 00 00 00. The shift is done on the unsigned value, so
// a negative number gives its two's complement bytes.
std::string le32(std::int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i) & 0xFF);
  return s;
}
// The inverse of le32: it starts with the highest byte at offset 3 and shifts down to the lowest.
// Bytes are read with at(), so an offset beyond the end throws instead of returning garbage.
std::int32_t le32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return static_cast<std::int32_t>(v);
}

// A table of `n` entries "text 0", "text 1", ...
std::string numbered_table(int n) {
  // Entry i reads "text i", so a text in the program's output tells which strref it came from, and
  // none of these texts equals one of a real game.
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) texts.push_back("text " + std::to_string(i));
  return tlk_file_of_texts(texts);
}

// Gives the empty string when the shared data or the game's key file is not there; REQUIRE_GAME
// turns that into a skipped test.
std::string shared_game(const std::string& name) {
  const std::string shared = shared_dir();
  if (shared.empty() || !fs::exists(shared + "/games/" + name + "/chitin.key")) return "";
  return shared + "/games/" + name;
}

// Declares the path as a local variable and skips when it is empty. GTEST_SKIP returns from the
// function it stands in, so the macro belongs in the test body itself and not in a helper, where
// the test would carry on.
#define REQUIRE_GAME(var, name)              \
  const std::string var = shared_game(name); \
  if (var.empty()) GTEST_SKIP() << "game data " << name << " not found beside the project"

// ---------------------------------------------------------------------------
// A generated game: a key naming one plain and one compressed archive (with
// backslashes and a letter case that differs from the files on disk), a male
// and a female string table, and an override directory in lower case.

const char* const items_2da = "2DA V1.0\r\n*\r\n          NAME      PRICE\r\nSW1H01    2         15\r\n";

std::string guard_dlg() {
  // State 1 is triggered before state 0 (non-trivial weights), a transition
  // goes to another dialogue, one carries a journal text and extra flags.
  DlgFile f;
  f.flags = 1;
  // A row holds the strref, the first transition, the number of transitions and the trigger index.
  // State 0 owns transitions 0 and 1 and uses trigger 1, state 1 owns transition 2 and uses
  // trigger 0; the swapped trigger order is what makes the weights non-trivial.
  f.states = {{1, 0, 2, 1}, {4, 2, 1, 0}};
  DlgTransitionRow to_state1;
  to_state1.flags = 0x1 | 0x2 | 0x4 | 0x10 | 0x40;
  to_state1.reply = 1;
  to_state1.journal = 4;
  to_state1.next_dialogue = "GUARD";
  to_state1.next_state = 1;
  DlgTransitionRow extern_exit;
  extern_exit.flags = 0x1;
  extern_exit.reply = 2;
  extern_exit.next_dialogue = "WINSKI";
  extern_exit.next_state = 0;
  DlgTransitionRow leave;
  // Bit 0x8 ends the dialogue, so no next dialogue or state is set.
  leave.flags = 0x1 | 0x8;
  leave.reply = 3;
  f.transitions = {to_state1, extern_exit, leave};
  f.state_triggers = {"Global(\"Met\",\"GLOBAL\",1)", "True()"};
  f.transition_triggers = {"PartyHasItem(\"SW1H01\")"};
  f.actions = {"SetGlobal(\"Met\",\"GLOBAL\",1)"};
  f.texts_by_transition = true;
  return dlg_file(f);
}

std::string winski_dlg() {
  DlgFile f;
  // The trigger index -1 means no trigger. This state can be reached through GUARD alone, which
  // the graph tests rely on.
  f.states = {{3, 0, 1, -1}};
  DlgTransitionRow back;
  back.flags = 0x1;
  back.reply = 0;
  back.next_dialogue = "GUARD";
  back.next_state = 0;
  f.transitions = {back};
  return dlg_file(f);
}

// Both names are strref 2, Long Sword, and the description is 3. The tests later read the names
// back from the offsets 0x08 and 0x0C of the item.
std::string sword_itm() {
  ItemFile item;
  item.name1 = 2;
  item.name2 = 2;
  item.desc = 3;
  item.effects = {{7, 1, 0, 0}};
  return item_bytes(item);
}

void write_game(const TempDir& dir) {
  // The order of the add_file calls fixes each entry's index in its archive: the sword is 0 and
  // GUARD 1 in the first, WINSKI 0 in the second. The key entries below repeat these indexes and
  // the type numbers, so the two places must change together.
  BiffWriter items;
  items.add_file(sword_itm(), 0x3ED);
  items.add_file(guard_dlg(), 0x3F3);
  BiffWriter more;
  more.add_file(winski_dlg(), 0x3F3);
  dir.write("data/items.bif", items.bytes());
  dir.write("data/more.bif", bifc_of(more.bytes(), 40));

  KeyWriter key;
  // The key spells the archives with backslashes and, here, capitals, while the files were written
  // as data/items.bif and data/more.bif. A run finds them only by matching without regard to case
  // and separator.
  const int a = key.add_biff("data\\ITEMS.BIF");
  const int b = key.add_biff("data\\more.bif");
  key.add_resource("SW1H01", 0x3ED, a, 0);
  key.add_resource("GUARD", 0x3F3, a, 1);
  key.add_resource("WINSKI", 0x3F3, b, 0);
  key.add_resource("ITEMS", 0x3F4, a, 9);  // served from override
  dir.write("chitin.key", key.bytes());

  // Five entries in both tables, so the first string a mod adds becomes strref 5. The tables
  // differ in entry 1 alone, the one text for which a female variant shows up in translations.
  dir.write("dialog.tlk", tlk_file_of_texts({"Farewell.", "Halt! Who goes there?", "Long Sword",
                                             "A plain long sword.", "You may pass."}));
  dir.write("dialogf.tlk", tlk_file_of_texts({"Farewell.", "Halt, lady! Who goes there?", "Long Sword",
                                              "A plain long sword.", "You may pass."}));
  dir.write("override/items.2da", items_2da);
}

// ---------------------------------------------------------------------------
// Installing, uninstalling and rolling back, in a generated game.

const char* const three_components =
    "BACKUP ~mymod/backup~\n"
    "AUTHOR ~someone@example.com~\n"
    "BEGIN ~Sharper sword~\n"
    "  COPY_EXISTING ~SW1H01.ITM~ ~override~\n"
    "    WRITE_LONG 0x34 250\n"
    "    SAY NAME1 ~Sharp Long Sword~\n"
    "BEGIN ~Table row~\n"
    "  APPEND ~items.2da~ ~SW1H02    7         20~\n"
    "BEGIN ~Note and table heading~\n"
    "  COPY ~mymod/note.txt~ ~override/note.txt~\n"
    "  COPY_EXISTING ~items.2da~ ~override~\n"
    "    REPLACE_TEXTUALLY ~PRICE~ ~COST~\n";

// The fixed head of the log. A log equal to these three lines means that no component is
// installed.
const char* const log_header =
    "// Log of Currently Installed Tavik Mods\n"
    "// The top of the file is the 'oldest' mod\n"
    "// ~TP2_File~ #language_number #component_number\n";

TEST(Install, ThreeComponentsInstallUninstallAndComeBack) {
  TempDir dir;
  write_game(dir);
  dir.write("mymod/three.tp2", three_components);
  dir.write("mymod/note.txt", "a note\n");
  // The directory is made beforehand, but it is empty and so not part of the snapshot taken next.
  fs::create_directories(dir.file("mymod/backup"));
  const Snapshot original = snapshot(dir.path());

  // Install everything.
  Result r = run(dir.path(), {"--yes", "mymod/three.tp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  expect_in_order(
      r.out, {"\nInstalling [Sharper sword]\n", "\nInstalling [Table row]\n",
              "\nInstalling [Note and table heading]\n",
              "\nSUCCESSFULLY INSTALLED [Sharper sword]\n", "\nSUCCESSFULLY INSTALLED [Table row]\n",
              "\nSUCCESSFULLY INSTALLED [Note and table heading]\n", "\nPress ENTER to exit.\n"});
  // A log line gives the script, the language number and the component number, in the order of
  // installation.
  EXPECT_EQ(dir.read("Tavik.log"), std::string(log_header) +
                                       "~mymod/three.tp2~ #0 #0\n"
                                       "~mymod/three.tp2~ #0 #1\n"
                                       "~mymod/three.tp2~ #0 #2\n");
  // The appended row takes over the CRLF line ends of the table, although the script text has no
  // line end there. Component 2 then works on this longer table, so its result has both the new
  // row and the new heading.
  const std::string row_added = std::string(items_2da) + "SW1H02    7         20\r\n";
  const std::string renamed = std::regex_replace(row_added, std::regex("PRICE"), "COST");
  EXPECT_EQ(dir.read("override/items.2da"), renamed);
  const std::string sword = dir.read("override/SW1H01.ITM");
  // The size is asserted first because the offsets read below count only if the item kept its
  // layout.
  ASSERT_EQ(sword.size(), sword_itm().size());
  EXPECT_EQ(le32_at(sword, 0x34), 250);
  EXPECT_EQ(le32_at(sword, 0x08), 5);  // the first new string
  EXPECT_EQ(dir.read("override/note.txt"), "a note\n");
  // Each component's record names the files it wrote; the copies are the
  // files as they were before that component.
  EXPECT_EQ(dir.read("mymod/backup/0/UNINSTALL.0"), "override/SW1H01.ITM\n");
  EXPECT_EQ(dir.read("mymod/backup/1/UNINSTALL.1"), "override/items.2da\n");
  EXPECT_EQ(dir.read("mymod/backup/2/UNINSTALL.2"), "override/note.txt\noverride/items.2da\n");
  EXPECT_EQ(dir.read("mymod/backup/1/items.2da"), items_2da);
  EXPECT_EQ(dir.read("mymod/backup/2/items.2da"), row_added);
  // A file that did not exist before gets a line in the record but no copy. The sword came out of
  // an archive and the note is new, so undoing them means deleting them from the override
  // directory.
  EXPECT_FALSE(fs::exists(dir.file("mymod/backup/0/SW1H01.ITM")));
  EXPECT_FALSE(fs::exists(dir.file("mymod/backup/2/note.txt")));
  const Snapshot installed = snapshot(dir.path());

  // Uninstalling component 0 takes 2 and 1 off first, then puts them back.
  r = run(dir.path(), {"mymod/three.tp2"}, "U\nN\nN\n\n");
  // The answers were U for component 0, N for 1 and 2, and an empty line for the closing prompt.
  // Components come off from the newest down and go back on from the oldest up, so the copies each
  // one holds match the state it found.
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  expect_in_order(
      r.out, {"\nInstall Component [Sharper sword]\n[R]e-Install, [N]o Change or [U]ninstall or [Q]uit? ",
              "\nRemoving [Sharper sword]\n", "We must temporarily uninstall [mymod/three.tp2] component 2\n",
              "Uninstalled    2 files for [mymod/three.tp2] component 2.\n",
              "We must temporarily uninstall [mymod/three.tp2] component 1\n",
              "Uninstalled    1 files for [mymod/three.tp2] component 1.\n",
              "Will uninstall 1 files for [mymod/three.tp2] component 0.\n",
              "\n\nSUCCESSFULLY REMOVED [Sharper sword]\n\n", "\nSkipping [Table row]\n",
              "\nSkipping [Note and table heading]\n", "\nRe-Installing [mymod/three.tp2] component 1\n",
              "\nRe-Installing [mymod/three.tp2] component 2\n"});
  EXPECT_EQ(dir.read("Tavik.log"), std::string(log_header) +
                                       "~mymod/three.tp2~ #0 #1\n"
                                       "~mymod/three.tp2~ #0 #2\n");
  // Apart from the log files, the directory must equal the fully installed one less the sword and
  // the record of component 0. This also proves that the re-installed components rebuilt their
  // records and copies with the same bytes.
  EXPECT_EQ(without(snapshot(dir.path()), {"Tavik.log", "Tavik.log.bak", "Tavik.log.records"}),
            without(installed, {"Tavik.log", "Tavik.log.bak", "Tavik.log.records", "override/SW1H01.ITM", "mymod/backup/0/UNINSTALL.0"}));

  // Uninstalling the rest gives the game back byte for byte.
  r = run(dir.path(), {"--uninstall", "mymod/three.tp2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  EXPECT_EQ(dir.read("Tavik.log"), log_header);
  EXPECT_EQ(without(snapshot(dir.path()), {"Tavik.log", "Tavik.log.bak", "Tavik.log.records"}), original);
}

// A component's uninstall command may replace the mod's own script (an
// update that installs itself); what is put back afterwards comes from the
// script as it is then, not as it was when the run started.
TEST(Install, ComponentsPutBackComeFromTheScriptAsItIsThen) {
  TempDir dir;
  write_game(dir);
  // Builds two scripts that differ in the file copied to b.txt, so the content of that file tells
  // which script a run executed.
  const auto script = [](const char* later_file) {
    return std::string("BACKUP ~mymod/backup~\n"
                       "AUTHOR ~someone@example.com~\n"
                       "BEGIN ~Base~\n"
                       "  COPY ~mymod/a.txt~ ~override/a.txt~\n"
                       "BEGIN ~Later~\n"
                       "  COPY ~mymod/") +
           later_file + "~ ~override/b.txt~\n  AT_UNINSTALL ~cp mymod/next.tp2 mymod/mod.tp2~\n";
  };
  // The installed script names old.txt; when Later is uninstalled, its AT_UNINSTALL command copies
  // next.tp2, which names new.txt, over it.
  dir.write("mymod/mod.tp2", script("old.txt"));
  dir.write("mymod/next.tp2", script("new.txt"));
  dir.write("mymod/a.txt", "a\n");
  dir.write("mymod/old.txt", "old\n");
  dir.write("mymod/new.txt", "new\n");
  fs::create_directories(dir.file("mymod/backup"));

  Result r = run(dir.path(), {"--yes", "mymod/mod.tp2"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  // At this point the first script has run. The same file must read "new" after the second run,
  // although the answers there ask for nothing but the removal of Base.
  EXPECT_EQ(dir.read("override/b.txt"), "old\n");

  // Taking Later off replaces the script; putting it back reads it again.
  r = run(dir.path(), {"mymod/mod.tp2"}, "U\nN\n\n");
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  expect_in_order(r.out, {"We must temporarily uninstall [mymod/mod.tp2] component 1\n",
                          "\n\nSUCCESSFULLY REMOVED [Base]\n\n",
                          "\nRe-Installing [mymod/mod.tp2] component 1\n"});
  EXPECT_EQ(dir.read("mymod/mod.tp2"), script("new.txt"));
  EXPECT_EQ(dir.read("override/b.txt"), "new\n");
  // Base was removed for good, and so is its file, while Later was taken off and put back and
  // keeps its line in the log.
  EXPECT_FALSE(fs::exists(dir.file("override/a.txt")));
  EXPECT_EQ(dir.read("Tavik.log"), std::string(log_header) + "~mymod/mod.tp2~ #0 #1\n");
}

TEST(Install, FailingComponentLeavesNothingBehindAndTheNextOneInstalls) {
  TempDir dir;
  write_game(dir);
  // The second action writes over items.2da, then fails on a missing source.
  dir.write("mymod/broken.tp2",
            "BACKUP ~mymod/backup~\n"
            "AUTHOR ~someone@example.com~\n"
            "BEGIN ~Broken~\n"
            "  COPY_EXISTING ~SW1H01.ITM~ ~override~\n"
            "    SAY NAME1 ~Lost text~\n"
            "  COPY ~mymod/row.txt~ ~override/items.2da~\n"
            "       ~mymod/missing.txt~ ~override/missing.txt~\n"
            "BEGIN ~Working~\n"
            "  COPY_EXISTING ~SW1H01.ITM~ ~override~\n"
            "    SAY NAME2 ~Kept text~\n");
  // The file exists so that the first pair of the COPY succeeds and overwrites items.2da. The
  // missing source of the second pair then fails in the middle of an action, the case in which a
  // rollback has most to undo.
  dir.write("mymod/row.txt", "not a table\n");
  fs::create_directories(dir.file("mymod/backup"));
  const Snapshot original = snapshot(dir.path());

  const Result r = run(dir.path(), {"--yes", "--tlkout", "dialog.tlk", "mymod/broken.tp2"});
  // The run as a whole counts as failed although the second component was installed.
  EXPECT_EQ(r.status, main::run_failed);
  // The rollback speaks of 2 files: the sword and items.2da were written before the failure,
  // missing.txt was not. The error then names the AUTHOR address as the place to report to.
  expect_in_order(r.out, {"\nInstalling [Broken]\n", "ERROR: error loading [mymod/missing.txt]\n",
                          "\nERROR Installing [Broken], rolling back to previous state\n",
                          "Will uninstall 2 files for [mymod/broken.tp2] component 0.\n",
                          "\nERROR: ", "PLEASE email the file  to someone@example.com\n",
                          "Automatically Skipping [Broken] because of error.\n", "\nInstalling [Working]\n",
                          "\nSUCCESSFULLY INSTALLED [Working]\n"});
  EXPECT_FALSE(contains(r.out, "SUCCESSFULLY INSTALLED [Broken]"));
  EXPECT_EQ(dir.read("Tavik.log"), std::string(log_header) + "~mymod/broken.tp2~ #0 #1\n");

  // Only the working component's traces: its item, its record and the table.
  const Snapshot after = snapshot(dir.path());
  EXPECT_EQ(without(after, {"Tavik.log", "Tavik.log.bak", "Tavik.log.records", "override/SW1H01.ITM", "mymod/backup/1/UNINSTALL.1", "dialog.tlk"}),
            without(original, {"dialog.tlk"}));
  EXPECT_EQ(dir.read("override/items.2da"), items_2da);
  // The rolled-back string gave its number back to the next component.
  EXPECT_EQ(le32_at(dir.read("override/SW1H01.ITM"), 0x08), 2);
  // The item of the broken component was removed, so NAME1 reads 2 again. Its text had been given
  // strref 5, which is free once more and goes to NAME2 here.
  EXPECT_EQ(le32_at(dir.read("override/SW1H01.ITM"), 0x0C), 5);
  const std::vector<std::string> texts = tlk_texts(dir.read("dialog.tlk"));
  // Six entries, one more than before, show that "Lost text" did not get into the table written to
  // disk.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[5], "Kept text");
}

// A mod unpacked without its empty backup directory: no record can be kept
// and no original copied, so the first write over a game file fails; the
// files the component created before that must go too.
// A BACKUP directory that does not exist yet is made, with its parents, so
// that the component is recorded: uninstalling it gives the game back.
TEST(Install, MissingBackupDirectoryIsMadeAndTheComponentComesOff) {
  TempDir dir;
  write_game(dir);
  // None of the three levels below mymod exists. The component writes one new file and changes one
  // existing file, so the uninstall has to use both the record and the copy.
  dir.write("mymod/nobackup.tp2",
            "BACKUP ~mymod/not/yet/backup~\nAUTHOR ~me~\nBEGIN ~One~\n"
            "  COPY ~mymod/note.txt~ ~override/note.txt~\n"
            "  COPY_EXISTING ~items.2da~ ~override~\n    REPLACE_TEXTUALLY ~PRICE~ ~COST~\n");
  dir.write("mymod/note.txt", "a note\n");
  const Snapshot original = snapshot(dir.path());
  const Result r = run(dir.path(), {"--yes", "mymod/nobackup.tp2"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "UNINSTALL later")) << r.out;
  // The record lies in a subdirectory named after the component number, made along with the
  // parents of the BACKUP path.
  EXPECT_EQ(dir.read("mymod/not/yet/backup/0/UNINSTALL.0"), "override/note.txt\noverride/items.2da\n");
  EXPECT_EQ(dir.read("Tavik.log"), std::string(log_header) + "~mymod/nobackup.tp2~ #0 #0\n");
  const Result u = run(dir.path(), {"--uninstall", "mymod/nobackup.tp2"});
  EXPECT_EQ(u.status, 0) << u.out;
  EXPECT_TRUE(contains(u.out, "\n\nSUCCESSFULLY REMOVED [One]\n\n")) << u.out;
  EXPECT_EQ(without(snapshot(dir.path()), {"Tavik.log", "Tavik.log.bak", "Tavik.log.records"}), original);
}

// With a log open (as a setup program has), the screen shows each
// component's messages under its own heading when a re-install takes later
// components off and puts them back, and the closing lines in the order the
// components were installed. A component of several COPY actions names the
// files of each; one that writes no file is not warned about.
TEST(Install, ReinstallShowsEachComponentUnderItsHeading) {
  TempDir dir;
  write_game(dir);
  dir.write("mymod/a.txt", "a\n");
  dir.write("mymod/b.txt", "b\n");
  // Three kinds of component: two COPY actions, no file at all, and a single copy. The one in the
  // middle has an empty record, which must not be taken for a damaged one.
  dir.write("mymod/o.tp2", "BACKUP ~mymod/backup~\nAUTHOR ~me~\n"
                           "BEGIN ~Two copies~\n"
                           "  COPY ~mymod/a.txt~ ~override/a.txt~\n"
                           "  COPY ~mymod/b.txt~ ~override/b.txt~\n"
                           "BEGIN ~Words~\n  STRING_SET 1 ~Stop!~\n"
                           "BEGIN ~One copy~\n  COPY ~mymod/a.txt~ ~override/c.txt~\n");
  // The log and the string table are set in both runs. The second leaves out --yes, so its
  // components are asked for one by one.
  const std::vector<std::string> tables = {"--log", "run.log", "--tlkout", "dialog.tlk"};
  std::vector<std::string> args = tables;
  args.insert(args.end(), {"--yes", "mymod/o.tp2"});
  Result r = run(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out;
  // The two copies of component 0 must stand directly under its heading, each with the line of the
  // file copied. Without the log these details would not be told apart from messages shown late.
  expect_in_order(r.out, {"\nInstalling [Two copies]\nCopying 1 file(s) ...\n  [mymod/a.txt] -> [override/a.txt]\n"
                          "Copying 1 file(s) ...\n  [mymod/b.txt] -> [override/b.txt]\n",
                          "\nInstalling [One copy]\nCopying 1 file(s) ...\n\n",
                          "\nSUCCESSFULLY INSTALLED [Two copies]\n", "\nSUCCESSFULLY INSTALLED [Words]\n",
                          "\nSUCCESSFULLY INSTALLED [One copy]\n"});

  args = tables;
  args.push_back("mymod/o.tp2");
  // The answers are r for component 0 and n for the other two. The re-install still takes those
  // two off and puts them back, since they were installed after component 0.
  r = run(dir.path(), args, "r\nn\nn\n");
  ASSERT_EQ(r.status, 0) << r.out;
  // Component 1 changes a string and writes no file, so its uninstall record has a length of zero;
  // the run must not warn about that.
  EXPECT_FALSE(contains(r.out, "0 byte file")) << r.out;
  expect_in_order(r.out, {"\nRemoving old installation of [Two copies] first ...\n",
                          "We must temporarily uninstall [mymod/o.tp2] component 2\n"
                          "Will uninstall 1 files for [mymod/o.tp2] component 2.\n"
                          "Uninstalled    1 files for [mymod/o.tp2] component 2.\n"
                          "We must temporarily uninstall [mymod/o.tp2] component 1\n"
                          "Will uninstall 0 files for [mymod/o.tp2] component 1.\n"
                          "Uninstalled    0 files for [mymod/o.tp2] component 1.\n"
                          "Uninstalling [mymod/o.tp2] component 0 itself\n"
                          "Will uninstall 2 files for [mymod/o.tp2] component 0.\n",
                          "\nInstalling [Two copies]\n",
                          "\nRe-Installing [mymod/o.tp2] component 1\n\nInstalling [Words]\n",
                          "\nRe-Installing [mymod/o.tp2] component 2\n\nInstalling [One copy]\n",
                          "\nSUCCESSFULLY INSTALLED [Two copies]\n", "\nSUCCESSFULLY INSTALLED [Words]\n",
                          "\nSUCCESSFULLY INSTALLED [One copy]\n"});
}

// STRING_SET keeps the entries it replaces, in both tables, and uninstalling
// puts them back: the tables come back byte for byte, also when a later
// component changed the same entry and is taken off and put back meanwhile.
TEST(Install, UninstallingPutsBackWhatStringSetReplaced) {
  TempDir dir;
  write_game(dir);
  // The rows carry sounds and further numbers besides the text. The byte comparison at the end
  // therefore also fails if an uninstall restores the texts and loses the other fields.
  dir.write("dialog.tlk", tlk_file({{"Farewell.", "BYE01", 5, 1, 2},
                                    {"Halt! Who goes there?", "HALT", 3},
                                    {"Long Sword"},
                                    {"You may pass."}}));
  // The female table is one entry shorter.
  dir.write("dialogf.tlk", tlk_file({{"Farewell.", "BYEF", 5}, {"Halt, lady! Who goes there?", "HALTF", 3},
                                     {"Long Sword"}}));
  // Words sets entry 1 twice, so uninstalling must go back to the text from before the first
  // change and not to "Stop!". More words changes the same entry again. The second STRING_SET
  // finds its entry by text: it is number 3, which the shorter female table does not have.
  dir.write("mymod/s.tp2", "BACKUP ~mymod/backup~\nAUTHOR ~me~\n"
                           "BEGIN ~Words~\n"
                           "  STRING_SET 1 ~Stop!~ [STOP] ~Stop, lady!~ [STOPF]\n"
                           "  STRING_SET ~You may pass.~ ~Go on.~\n"
                           "  STRING_SET 1 ~Stop twice!~\n"
                           "BEGIN ~More words~\n"
                           "  STRING_SET 1 ~Wait!~\n"
                           "  STRING_SET 0 ~Bye.~\n");
  const std::string tlk = dir.read("dialog.tlk"), ftlk = dir.read("dialogf.tlk");
  const std::vector<std::string> tables = {"--tlkout", "dialog.tlk", "--ftlkout", "dialogf.tlk"};
  // Puts the table options in front of the others. Without them a run would change the strings in
  // memory and write no table.
  auto with_tables = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tables.begin(), tables.end());
    return args;
  };
  Result r = run(dir.path(), with_tables({"--yes", "mymod/s.tp2"}));
  ASSERT_EQ(r.status, 0) << r.out;
  // The last change counts for each entry: 1 holds the text of the second component, 3 that of the
  // first, and 2 was not touched.
  EXPECT_EQ(testing::tlk_texts(dir.read("dialog.tlk")),
            (std::vector<std::string>{"Bye.", "Wait!", "Long Sword", "Go on."}));

  // Off with the first component only: the second comes off first and goes
  // back on, so its texts stay and the first one's originals are back below.
  r = run(dir.path(), with_tables({"mymod/s.tp2"}), "u\nn\n");
  ASSERT_EQ(r.status, 0) << r.out;
  expect_in_order(r.out, {"We must temporarily uninstall [mymod/s.tp2] component 1\n",
                          "\n\nSUCCESSFULLY REMOVED [Words]\n\n",
                          "\nRe-Installing [mymod/s.tp2] component 1\n"});
  // With Words gone, entry 3 has its old text back, while entry 1 shows "Wait!" because the second
  // component was put on again. Its saved original is now the game's own text and no longer that
  // of Words.
  EXPECT_EQ(testing::tlk_texts(dir.read("dialog.tlk")),
            (std::vector<std::string>{"Bye.", "Wait!", "Long Sword", "You may pass."}));
  // The female table keeps its three entries; restoring entry 3 must not make it longer. "Wait!"
  // was given without a female variant and stands in both tables.
  EXPECT_EQ(testing::tlk_texts(dir.read("dialogf.tlk")),
            (std::vector<std::string>{"Bye.", "Wait!", "Long Sword"}));

  r = run(dir.path(), with_tables({"--uninstall", "mymod/s.tp2"}));
  ASSERT_EQ(r.status, 0) << r.out;
  // The components wrote no file: their records are empty, rightly.
  EXPECT_FALSE(contains(r.out, "0 byte file")) << r.out;
  // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two binary tables.
  EXPECT_TRUE(dir.read("dialog.tlk") == tlk) << "dialog.tlk is not as it was";
  EXPECT_TRUE(dir.read("dialogf.tlk") == ftlk) << "dialogf.tlk is not as it was";
  // The saved strings have a file of their own beside the record. It must go with the component,
  // or a later uninstall could put back outdated texts.
  EXPECT_FALSE(fs::exists(dir.file("mymod/backup/0/UNINSTALL.0.STRINGS")));

  // Without tables to write, the strings put back would be lost: it says so.
  ASSERT_EQ(run(dir.path(), with_tables({"--yes", "mymod/s.tp2"})).status, 0);
  r = run(dir.path(), {"--uninstall", "mymod/s.tp2"});
  EXPECT_TRUE(contains(r.out, "WARNING: uninstalling put strings back, but no --tlkout (and "
                              "--ftlkout) names the string tables to write them to\n"))
      << r.out;
}

// An uninstall that cannot put everything back says so: no SUCCESSFULLY
// REMOVED, the component stays in Tavik.log (with its record, where there is
// one), and the run fails. Once the obstacle is gone, the next run finishes.
TEST(Install, FailedUninstallKeepsTheComponentLogged) {
  // A null obstacle stands for the case in which the whole backup directory is deleted; in the
  // others, a directory takes the place of the named file.
  struct Case {
    const char* name;
    const char* obstacle;  // made in place of this file
    const char* message;
  };
  const Case cases[] = {
      {"the record is gone with its directory", nullptr,
       "ERROR: error loading [mymod/backup/0/UNINSTALL.0]\n"},
      {"a changed file cannot be put back", "override/items.2da",
       "unable to write [override/items.2da]: Is a directory\n"},
      {"a new file cannot be deleted", "override/note.txt",
       "1 file(s) of [mymod/backup/0/UNINSTALL.0] could not be deleted; it is kept for another attempt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_game(dir);
    dir.write("mymod/m.tp2", "BACKUP ~mymod/backup~\nAUTHOR ~me~\nBEGIN ~One~\n"
                             "  COPY ~mymod/note.txt~ ~override/note.txt~\n"
                             "  COPY_EXISTING ~items.2da~ ~override~\n    REPLACE_TEXTUALLY ~PRICE~ ~COST~\n");
    dir.write("mymod/note.txt", "a note\n");
    const Snapshot original = snapshot(dir.path());
    ASSERT_EQ(run(dir.path(), {"--yes", "mymod/m.tp2"}).status, 0);
    const std::string log = dir.read("Tavik.log");
    // A directory with a file in it can neither be overwritten nor deleted like a plain file, so
    // the restore fails for any user, which changed permissions would not ensure.
    if (c.obstacle) {
      fs::remove(dir.file(c.obstacle));
      dir.write(std::string(c.obstacle) + "/in the way", "x");
    } else {
      fs::remove_all(dir.file("mymod/backup"));
    }
    const Result r = run(dir.path(), {"--uninstall", "mymod/m.tp2"});
    EXPECT_EQ(r.status, main::run_failed) << r.out;
    // The order matters: first the cause, then the note that the component stays logged, then the
    // failure of the run.
    expect_in_order(r.out, {c.message, "[mymod/m.tp2] component 0 stays in Tavik.log.\n",
                            "ERROR: uninstallation error\n"});
    EXPECT_FALSE(contains(r.out, "SUCCESSFULLY REMOVED")) << r.out;
    EXPECT_EQ(dir.read("Tavik.log"), log);
    // A lost record cannot be brought back, so there is no second attempt to test in that case.
    if (!c.obstacle) continue;
    fs::remove_all(dir.file(c.obstacle));
    // The first attempt may have restored one of the two files already. The second must cope with
    // that and still arrive at the original state.
    const Result again = run(dir.path(), {"--uninstall", "mymod/m.tp2"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(without(snapshot(dir.path()), {"Tavik.log", "Tavik.log.bak", "Tavik.log.records"}), original);
  }
}

// Where the backup directory or the record cannot be made, the component is
// refused before it changes anything.
TEST(Install, ComponentWithoutAPlaceForItsRecordIsRefused) {
  // Both ways of failing are covered: the BACKUP path leads through a plain file, or the directory
  // can be used but the component's own subdirectory is taken by a file.
  struct Case {
    const char* name;
    const char* backup;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"a part of the directory is a file", "mymod/note.txt/backup",
       {"ERROR: cannot create the directory [mymod/note.txt]: File exists\n"}},
      {"the component's directory is a file", "mymod/taken",
       {"WARNING: unable to open [mymod/taken/0/UNINSTALL.0]: Not a directory\n"
        "Will be unable to UNINSTALL later.\n",
        "ERROR: [mymod/refused.tp2] 0 cannot be installed without its uninstall record\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_game(dir);
    dir.write("mymod/note.txt", "a note\n");
    dir.write("mymod/taken/0", "not a directory\n");
    dir.write("mymod/refused.tp2", std::string("BACKUP ~") + c.backup + "~\nAUTHOR ~me~\n" +
                                       "BEGIN ~One~\n  COPY ~mymod/note.txt~ ~override/note.txt~\n");
    const Snapshot original = snapshot(dir.path());
    const Result r = run(dir.path(), {"--yes", "mymod/refused.tp2"});
    EXPECT_EQ(r.status, main::run_failed) << r.out;
    // A copy, because the case table is const; the skip message is the same for both cases and
    // goes last.
    std::vector<std::string> messages = c.messages;
    messages.push_back("Automatically Skipping [One] because of error.\n");
    expect_in_order(r.out, messages);
    // The heading of an installation does not appear, so the refusal comes before the first
    // action, and the unchanged snapshot confirms it.
    EXPECT_FALSE(contains(r.out, "\nInstalling [One]\n")) << r.out;
    EXPECT_EQ(without(snapshot(dir.path()), {"Tavik.log", "Tavik.log.bak", "Tavik.log.records"}), original);
  }
}

// The program killed while it waits for an answer, after a component was
// installed: the log does not know of that component yet, but its record and
// copies are on disk, and the next run puts them to use.
TEST(Install, KilledRunIsMendedByTheNextOne) {
  TempDir dir;
  write_game(dir);
  dir.write("mymod/two.tp2",
            "BACKUP ~mymod/backup~\nAUTHOR ~me~\n"
            "BEGIN ~First~\n  COPY_EXISTING ~items.2da~ ~override~\n    REPLACE_TEXTUALLY ~PRICE~ ~COST~\n"
            "BEGIN ~Second~\n  COPY ~mymod/note.txt~ ~override/note.txt~\n");
  dir.write("mymod/note.txt", "a note\n");
  fs::create_directories(dir.file("mymod/backup"));
  const Snapshot original = snapshot(dir.path());

  // Input, output and process number are kept in a second directory, so that the game directory
  // holds nothing but what the program left there.
  TempDir io;
  // The shell writes its own process number and then lets exec replace it with the program, which
  // keeps that number. Without exec, the kill below would hit the shell and the program would live
  // on.
  const std::string command = "cd " + quoted(dir.path()) + " && echo $$ >" + quoted(io.file("pid")) +
                              " && exec " + quoted(TAVIK_BINARY) + " mymod/two.tp2 >" +
                              quoted(io.file("out")) + " 2>&1";
  std::FILE* input = ::popen(command.c_str(), "w");
  ASSERT_NE(input, nullptr);
  // One answer installs the first component; the pipe stays open, so the program then waits at its
  // next question. The flush is needed because the line would otherwise sit in the stdio buffer.
  std::fputs("Y\n", input);
  std::fflush(input);
  // Polls the output file up to 500 times at 20 ms, ten seconds in all, until the second question
  // shows. That question proves that the first component is finished.
  for (int i = 0; i < 500 && !contains(io.read("out"), "Install Component [Second]"); ++i) ::usleep(20000);
  ASSERT_TRUE(contains(io.read("out"), "Install Component [Second]")) << io.read("out");
  const pid_t pid = std::stoi(io.read("pid"));
  // SIGKILL cannot be caught, so the program gets no chance to write its log or to tidy up.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ::pclose(input);

  // The log is written at the end of a run and is missing here, while the record and the copy of
  // the original table are already on disk.
  EXPECT_FALSE(fs::exists(dir.file("Tavik.log")));
  EXPECT_NE(dir.read("override/items.2da"), items_2da);
  EXPECT_EQ(dir.read("mymod/backup/0/UNINSTALL.0"), "override/items.2da\n");
  EXPECT_EQ(dir.read("mymod/backup/0/items.2da"), items_2da);

  // Installing again first puts back what the stopped run changed.
  Result r = run(dir.path(), {"--yes", "mymod/two.tp2"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  expect_in_order(r.out, {"\nRestoring the files of an unfinished installation of [mymod/two.tp2] "
                          "component 0 first ...\n",
                          "\nInstalling [First]\n", "\nInstalling [Second]\n"});
  // The copy must still hold the game's own table. Had the new run started from the changed files,
  // it would have saved the version with COST as the original.
  EXPECT_EQ(dir.read("mymod/backup/0/items.2da"), items_2da);
  EXPECT_EQ(dir.read("Tavik.log"),
            std::string(log_header) + "~mymod/two.tp2~ #0 #0\n~mymod/two.tp2~ #0 #1\n");
  r = run(dir.path(), {"--uninstall", "mymod/two.tp2"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  // The uninstall reaches the state from before the killed run, which shows that nothing of that
  // run was taken for original content.
  EXPECT_EQ(without(snapshot(dir.path()), {"Tavik.log", "Tavik.log.bak", "Tavik.log.records"}), original);
}

TEST(Install, SetupProgramInstallsItsModWithAnswersFromInput) {
  TempDir dir;
  write_game(dir);
  // The script's name differs in letter case from what the program looks for.
  dir.write("MyMod.tp2",
            "BACKUP ~mymod/backup~\n"
            "AUTHOR ~me~\n"
            "LANGUAGE ~English~ ~english~ ~mymod/english/setup.tra~\n"
            "LANGUAGE ~Deutsch~ ~german~ ~mymod/german/setup.tra~\n"
            "BEGIN @1\n"
            "  COPY_EXISTING ~SW1H01.ITM~ ~override~\n"
            "    SAY NAME1 @2\n"
            "BEGIN @3\n"
            "  COMPILE ~mymod/sage.d~ USING ~mymod/%s/sage.tra~\n");
  dir.write("mymod/english/setup.tra", "@1 = ~Sword~\n@2 = ~Sharp Sword~\n@3 = ~Sage~\n");
  dir.write("mymod/german/setup.tra",
            "@1 = ~Schwert~\n@2 = ~Scharfes Schwert~ ~Scharfes Schwert (w)~\n@3 = ~Weiser~\n");
  // In the USING path, %s stands for the directory of the chosen language, so choosing German
  // reads the file under mymod/german.
  dir.write("mymod/english/sage.tra", "@4 = ~Greetings.~\n");
  dir.write("mymod/german/sage.tra", "@4 = ~Seid gegruesst.~\n");
  dir.write("mymod/sage.d", "BEGIN ~MYSAGE~\nIF ~~ THEN BEGIN hello SAY @4 IF ~~ THEN REPLY #0 EXIT END\n");
  fs::create_directories(dir.file("mymod/backup"));
  // The program recognises its task by the name it is started under: Setup-MyMod makes it look for
  // MYMOD.TP2. A symbolic link is enough to test this with the one built binary.
  const std::string program = dir.file("Setup-MyMod");
  ASSERT_EQ(::symlink(TAVIK_BINARY, program.c_str()), 0);

  // An answer out of range asks again; "yes" is no answer; lower case is.
  const Result r = run_program(dir.path(), "./Setup-MyMod", {}, "7\n1\nyes\ny\nY\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  // The answers in order: 7 is out of range, 1 picks Deutsch, "yes" is refused, y takes the first
  // component, Y the second, and the empty line ends the run. The language list and the first
  // question therefore appear twice. The tables end with 7 entries, five old and two new.
  expect_in_order(r.out,
                  {"[./Setup-MyMod] Tavik version 89\n", "\nChoose your language:\n", " 0 [English]\n",
                   " 1 [Deutsch]\n", "\nChoose your language:\n", "Using Language [Deutsch]\n",
                   "\nInstall Component [Schwert]\n[Y]es or [N]o or [Q]uit? ",
                   "\nInstall Component [Schwert]\n[Y]es or [N]o or [Q]uit? ", "\nInstalling [Schwert]\n",
                   "\nInstalling [Weiser]\n", "[dialog.tlk] created, 7 string entries\n",
                   "[dialogf.tlk] created, 7 string entries\n", "\nPress ENTER to exit.\n"});
  // The script is logged under the name derived from the program's, not the one on disk, and with
  // language number 1.
  EXPECT_EQ(dir.read("Tavik.log"), std::string(log_header) + "~MYMOD.TP2~ #1 #0\n~MYMOD.TP2~ #1 #1\n");
  const std::string debug = dir.read("SETUP-MYMOD.DEBUG");
  // A setup program opens its debug log without being told to, named after itself in capitals and
  // starting with the command line.
  EXPECT_EQ(debug.rfind("Tavik v 89 Log\n\n ./Setup-MyMod\n", 0), 0u) << debug;
  EXPECT_TRUE(contains(debug, "[MYMOD.TP2] parsed (for uninstall)\n")) << debug;
  EXPECT_TRUE(contains(debug, "\n\t\tTavik Timings\n")) << debug;

  // The string tables on disk now hold the new texts, male and female.
  const std::vector<std::string> male = tlk_texts(dir.read("dialog.tlk"));
  const std::vector<std::string> female = tlk_texts(dir.read("dialogf.tlk"));
  // Both sizes are asserted before entries 5 and 6 are read. The two tables must have the same
  // length, since one strref is looked up in both.
  ASSERT_EQ(male.size(), 7u);
  ASSERT_EQ(female.size(), 7u);
  EXPECT_EQ(male[5], "Scharfes Schwert");
  // The one text that was given a female variant differs between the tables.
  EXPECT_EQ(female[5], "Scharfes Schwert (w)");
  EXPECT_EQ(male[6], "Seid gegruesst.");
  EXPECT_EQ(le32_at(dir.read("override/SW1H01.ITM"), 0x08), 5);
  EXPECT_GT(util::file_size(dir.file("override/MYSAGE.DLG")), 0);

  // The same program takes the mod off again: the log names the script the
  // way the program looked for it.
  const std::string table = dir.read("dialog.tlk");
  // Uninstalling still asks for the language, so there is one answer, 1. The strings added for the
  // mod stay in the table; only its files and log lines go.
  const Result off = run_program(dir.path(), "./Setup-MyMod", {"--uninstall"}, "1\n");
  EXPECT_FALSE(contains(off.out, "ERROR")) << off.out;
  // No string changed, so the tables are not written again.
  EXPECT_FALSE(contains(off.out, "[dialog.tlk] created")) << off.out;
  EXPECT_EQ(dir.read("dialog.tlk"), table);
  EXPECT_EQ(dir.read("Tavik.log"), log_header);
  EXPECT_FALSE(fs::exists(dir.file("override/SW1H01.ITM")));
  EXPECT_FALSE(fs::exists(dir.file("override/MYSAGE.DLG")));
}

// ---------------------------------------------------------------------------
// Decompiling and compiling.

// Decompiles `dlg` (a path starting with ./) with the given string table into
// a D text with neither header nor comments, texts shown instead of numbers:
// the dialogue's content, whatever strref an equal text sits at.
std::string content_of(const std::string& dir, const std::string& dlg, const std::string& tlk) {
  const Result r =
      run(dir, {"--nogame", "--tlkin", tlk, "--noheader", "--nocom", "--text", "--dout", "content.d", dlg});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  // The result is read and deleted at once. A later call that fails to write its file then cannot
  // return the text of an earlier one, and the directory stays as the calling test knows it.
  const std::string d = read_file(dir + "/content.d");
  fs::remove(dir + "/content.d");
  return d;
}

// A music track's number, defined by ADD_MUSIC, reaches the triggers and
// actions of a dialogue that a later COMPILE builds; a variable nobody
// defined stays, and the run says so.
TEST(Install, InstallerVariablesReachCompiledDialogues) {
  TempDir dir;
  write_game(dir);
  fs::create_directories(dir.file("music"));
  fs::create_directories(dir.file("mymod/backup"));
  // The list has the numbers 0 and 1, so the track added by the mod becomes number 2, and that is
  // the value %my_song% must have in the compiled dialogue.
  dir.write("override/songlist.2da", "2DA V1.0\r\n*\r\n  Name RESOURCE\r\n0 no_music *\r\n1 old old.mus\r\n");
  dir.write("mymod/song.mus", "MUSIC");
  dir.write("mymod/dj.d",
            "BEGIN ~DJ~\n"
            "IF ~Global(\"song\",\"GLOBAL\",%my_song%)~ THEN BEGIN a SAY #0\n"
            "  IF ~~ THEN DO ~PlaySong(%my_song%) SetGlobal(\"%nosuch%\",\"GLOBAL\",1)~ EXIT\n"
            "END\n");
  dir.write("mymod/mymod.tp2",
            "BACKUP ~mymod/backup~ AUTHOR ~me~\n"
            "BEGIN ~Music~\n"
            "  ADD_MUSIC ~my_song~ ~mymod/song.mus~\n"
            "  COMPILE ~mymod/dj.d~\n");
  const Result r = run(dir.path(), {"--yes", "mymod/mymod.tp2"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  EXPECT_TRUE(contains(r.out, "WARNING: [mymod/dj.d] variable %nosuch% is not defined; the text keeps it\n"))
      << r.out;
  const std::string d = content_of(dir.path(), "./override/DJ.DLG", "dialog.tlk");
  // The variable is replaced in the state trigger as well as in the action checked next. There the
  // undefined %nosuch% stands literally in the same text, so one unknown name does not stop the
  // others from being replaced.
  EXPECT_TRUE(contains(d, "IF ~Global(\"song\",\"GLOBAL\",2)~ THEN BEGIN 0")) << d;
  EXPECT_TRUE(contains(d, "DO ~PlaySong(2)\nSetGlobal(\"%nosuch%\",\"GLOBAL\",1)~ EXIT")) << d;
}

TEST(Dialogue, DecompilingWithTranslationsAndCompilingBackIsAnIdentity) {
  // The dialogues of the generated game, archived plain and compressed, and
  // the demo game's, from its override directory.
  struct Case {
    // An empty name stands for the generated game; the demo case is added below only if its data
    // is found.
    const char* game;
    std::map<std::string, std::string> dialogues;  // name -> its bytes
  };
  std::vector<Case> cases = {{"", {{"GUARD", guard_dlg()}, {"WINSKI", winski_dlg()}}}};
  const std::string demo = shared_game("demo");
  if (!demo.empty()) cases.push_back({"demo", {{"RIDDLER", read_file(demo + "/override/riddler.dlg")}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.game ? c.game : "generated");
    TempDir dir;
    if (*c.game) {
      fs::copy(demo, dir.path(), fs::copy_options::recursive);
    } else {
      write_game(dir);
    }
    // The sources and the compiled results go to separate directories, so compiling cannot
    // overwrite what it is compared with.
    fs::create_directories(dir.file("orig"));
    fs::create_directories(dir.file("out"));
    std::vector<std::string> args = {"--trans", "--out", "orig"};
    for (const auto& [name, bytes] : c.dialogues) args.push_back(name + ".DLG");
    Result r = run(dir.path(), args);
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    args = {"--out", "out", "--tlkout", "new.tlk"};
    for (const auto& [name, bytes] : c.dialogues)
      args.insert(args.end(), {"orig/" + name + ".D", "orig/" + name + ".TRA"});
    r = run(dir.path(), args);
    // Every text of the sources must be found again in the game's table. A text that came back
    // altered would count as new and make the run write new.tlk, the file checked for next.
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    // No string was new to the table.
    EXPECT_FALSE(fs::exists(dir.file("new.tlk")));
    for (const auto& [name, bytes] : c.dialogues) {
      SCOPED_TRACE(name);
      dir.write("orig/" + name + ".DLG", bytes);
      const std::string original = content_of(dir.path(), "./orig/" + name + ".DLG", "dialog.tlk");
      // Makes sure that there is a dialogue text at all, as two empty strings would also compare
      // equal.
      EXPECT_TRUE(contains(original, "END\n")) << original;
      EXPECT_EQ(content_of(dir.path(), "./out/" + name + ".DLG", "dialog.tlk"), original);
    }
  }
}

TEST(Dialogue, GeneratedDialogueDecompilesToItsExactText) {
  TempDir dir;
  write_game(dir);
  const Result r = run(dir.path(), {"--trans", "--nofrom", "--noheader", "GUARD.DLG"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  // Translation numbers are given out at first use and shared between places with the same strref:
  // @1 is both what state 0 says and its first reply. The journal text takes @2, which state 1
  // then reuses. After the number, the comment keeps the game's text and strref.
  EXPECT_EQ(dir.read("GUARD.D"),
            "BEGIN ~GUARD~ 1 // non-zero flags may indicate non-pausing dialogue\n"
            "//////////////////////////////////////////////////\n"
            "// WARNING: this file contains non-trivial WEIGHTs\n"
            "//////////////////////////////////////////////////\n"
            "\n"
            "IF WEIGHT #1 /* Triggers after states #: 1 even though they appear after this state */\n"
            "~True()~ THEN BEGIN 0\n"
            "  SAY @1 /* ~Halt! Who goes there?~ #1 */\n"
            "  IF ~PartyHasItem(\"SW1H01\")~ THEN REPLY @1 /* ~Halt! Who goes there?~ #1 */ DO "
            "~SetGlobal(\"Met\",\"GLOBAL\",1)~ UNSOLVED_JOURNAL @2 /* ~You may pass.~ #4 */ GOTO 1\n"
            "  IF ~~ THEN REPLY @3 /* ~Long Sword~ #2 */ EXTERN ~WINSKI~ 0\n"
            "END\n"
            "\n"
            "IF WEIGHT #0 ~Global(\"Met\",\"GLOBAL\",1)~ THEN BEGIN 1\n"
            "  SAY @2 /* ~You may pass.~ #4 */\n"
            "  IF ~~ THEN REPLY @4 /* ~A plain long sword.~ #3 */ EXIT\n"
            "END\n");
  // A female text is written only where it differs from the male one, which holds for strref 1
  // alone.
  EXPECT_EQ(dir.read("GUARD.TRA"),
            "// GUARD translation file\n"
            "@1   = ~Halt! Who goes there?~ ~Halt, lady! Who goes there?~\n"
            "@2   = ~You may pass.~\n"
            "@3   = ~Long Sword~\n"
            "@4   = ~A plain long sword.~\n");
}

// --define puts a value in before the D file is read: in strings, in words
// and where a keyword or a number stands; a word without "=" defines the
// empty text; the newest definition of a name counts.
TEST(Dialogue, DefinedVariablesStandAnywhereInADFile) {
  TempDir dir;
  fs::create_directories(dir.file("out"));
  dir.write("mod.d",
            "BEGIN %v%B\n"
            "IF ~~ THEN BEGIN s SAY ~%v%~ IF ~~ THEN %kw% ~%e%done~ EXIT END\n");
  // The name v is defined twice and the later A counts, so BEGIN %v%B names the dialogue AB. The
  // variable kw supplies a keyword, and e, defined without a value, vanishes from ~%e%done~.
  Result r = run(dir.path(), {"--nogame", "--define", "v=X", "--define", "v=A", "--define",
                              "kw=SOLVED_JOURNAL", "--define", "e", "--out", "out", "--tlkout",
                              "out/dialog.tlk", "mod.d"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "[AB.DLG] saved\t1 states, 1 trans, 0 strig, 0 ttrig, 0 actions\n")) << r.out;
  r = run(dir.path(),
          {"--nogame", "--tlkin", "out/dialog.tlk", "--noheader", "--text", "--nocom", "--out", "out", "./out/AB.DLG"});
  // Read back through the table the first run made, the texts are A and done, and the keyword
  // became a real journal entry.
  EXPECT_EQ(read_file(dir.file("out/AB.D")),
            "BEGIN ~AB~\n\nIF ~~ THEN BEGIN 0\n  SAY ~A~\n  IF ~~ THEN SOLVED_JOURNAL ~done~ EXIT\nEND\n");

  // A string number cannot be made of a variable.
  dir.write("num.d", "BEGIN X IF ~~ s SAY #%v% END\n");
  r = run(dir.path(), {"--nogame", "--define", "v=A", "--out", "out", "num.d"});
  // The # must be followed by digits in the source itself, so the lexer stops at it. Columns count
  // from 0 in this message: in the line written above, the # is the character at 20.
  EXPECT_EQ(r.status, main::run_failed);
  EXPECT_TRUE(contains(r.out, "[num.d] LEXER ERROR at line 1 column 20-20\nNear Text: #\n\tinvalid character [#]\n"))
      << r.out;
}

TEST(Dialogue, FaultyDFilesWriteNothing) {
  // Each case has the messages to find in order and the text of the final line, which repeats the
  // cause without the words around it.
  struct Case {
    const char* name;
    const char* d_file;
    std::vector<std::string> messages;
    const char* failure;
  };
  const Case cases[] = {
      {"dialogue found nowhere",
       "EXTEND_BOTTOM ~NOSUCH~ 0 IF ~~ THEN REPLY ~New~ EXIT END\n",
       {"\nERROR locating resource:\nCannot read [./override/NOSUCH.DLG]\n"
        "Resource [NOSUCH] [DLG] not found in KEY file:\n\t[./chitin.key]\n",
        "ERROR: problem processing D files: resource NOSUCH.DLG not found\n"},
       "resource NOSUCH.DLG not found"},
      {"label found nowhere",
       "BEGIN ~FOO~ IF ~~ THEN BEGIN a SAY ~New~ IF ~~ THEN GOTO b END\n"
       "EXTEND_BOTTOM ~GUARD~ 1 IF ~~ THEN REPLY ~Newer~ EXIT END\n",
       {"ERROR: Cannot resolve internal symbolic label [b] for DLG [FOO]\nKnown labels: a\n",
        "ERROR: Cannot postprocess FOO\n", "ERROR: problem processing D files: cannot resolve label\n"},
       "cannot resolve label"},
      {"translation missing",
       "BEGIN ~FOO~ IF ~~ THEN BEGIN a SAY ~New~ IF ~~ THEN REPLY @5 EXIT END\n",
       {"ERROR: No translation provided for @5\n",
        "ERROR: problem parsing D file [mod.d]: No translation provided for @5\n"},
       "No translation provided for @5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_game(dir);
    dir.write("mod.d", c.d_file);
    fs::create_directories(dir.file("out"));
    // The output directory is empty and does not show in the snapshot; a DLG written into it
    // would.
    const Snapshot before = snapshot(dir.path());
    // The table to write is the game's own dialog.tlk. All three sources bring new texts, so a run
    // that saved the table before it found the fault would be caught by the final comparison.
    const Result r = run(dir.path(), {"--out", "out", "--tlkout", "dialog.tlk", "mod.d"});
    EXPECT_EQ(r.status, main::run_failed);
    expect_in_order(r.out, c.messages);
    // The failure must be the very last line, so the end of the output is compared and not merely
    // searched. The size is checked first because substr would throw on a shorter output.
    const std::string last = "\nERROR: " + std::string(c.failure) + "\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

TEST(Dialogue, ConvertedToTranslationsItCompilesToTheSameDialogue) {
  struct Case {
    const char* name;
    const char* d_file;
    bool same_bytes;  // else the same texts, at other new strrefs
  };
  const Case cases[] = {
      {"texts twice, quoted both ways, sounds, female variants",
       "// the guard's friend\nBEGIN ~FRIEND~\n"
       "IF ~True()~ THEN BEGIN a SAY ~Hello~ [HELLO1] ~Hello, lady~ [HELLO2]\n"
       "  IF ~~ THEN REPLY \"Who are you?\" GOTO b\n"
       "  IF ~~ THEN REPLY ~Farewell.~ EXIT\nEND\n"
       "IF ~~ THEN BEGIN b SAY ~Who are you?~ /* again */ IF ~~ THEN REPLY ~Farewell.~ EXIT END\n",
       true},
      // Translation references get their numbers while the file is read,
      // inline texts afterwards, so the empty text moves behind the others.
      {"an empty text among them",
       "BEGIN ~FRIEND~\nIF ~~ THEN BEGIN a SAY ~Hello~ IF ~~ THEN REPLY ~~ EXIT IF ~~ THEN REPLY ~Bye~ EXIT "
       "END\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_game(dir);
    dir.write("friend.d", c.d_file);
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b"));
    // The numbering option moves the first reference to @10, which the check of the TRA file's
    // beginning relies on.
    Result r = run(dir.path(), {"--traify", "friend.d", "--traify#", "10", "--dout", "tra.d"});
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    EXPECT_EQ(dir.read("tra.TRA").rfind("@10   = ~", 0), 0u) << dir.read("tra.TRA");
    // No text with a sound and no non-empty text in double quotes may be left inline. Script texts
    // such as ~True()~ are allowed to stay, and so is the empty text.
    EXPECT_FALSE(std::regex_search(dir.read("tra.d"), std::regex("~[^~]+~ \\[|\"[^\"]+\"")))
        << dir.read("tra.d");
    // The original source and its converted form are compiled into separate directories and tables
    // from the same starting game, so that neither run sees the strings of the other.
    r = run(dir.path(), {"--out", "a", "--tlkout", "a.tlk", "--ftlkout", "af.tlk", "friend.d"});
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    r = run(dir.path(), {"--out", "b", "--tlkout", "b.tlk", "--ftlkout", "bf.tlk", "tra.d", "tra.TRA"});
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    ASSERT_GT(util::file_size(dir.file("a/FRIEND.DLG")), 0);
    // With equal numbering, the dialogue and both tables must match byte for byte. In the other
    // case the strrefs are shifted, so the texts are compared through content_of, each side with
    // its own table.
    if (c.same_bytes) {
      EXPECT_EQ(dir.read("b/FRIEND.DLG"), dir.read("a/FRIEND.DLG"));
      EXPECT_EQ(dir.read("b.tlk"), dir.read("a.tlk"));
      EXPECT_EQ(dir.read("bf.tlk"), dir.read("af.tlk"));
    } else {
      EXPECT_EQ(content_of(dir.path(), "./b/FRIEND.DLG", "b.tlk"),
                content_of(dir.path(), "./a/FRIEND.DLG", "a.tlk"));
    }
  }
}

// The sequence of state numbers, strrefs and targets of a D text.
std::vector<std::string> skeleton_of(const std::string& d) {
  // Picks out the structural words with their numbers and skips texts, comments and scripts. Two D
  // texts with different layout or comments can then be compared. JOURNAL also matches the end of
  // SOLVED_JOURNAL and UNSOLVED_JOURNAL, so the kind of entry is not distinguished here.
  static const std::regex token(
      R"(BEGIN \d+|SAY #\d+|REPLY #\d+|JOURNAL #\d+|GOTO \d+|EXTERN ~[^~]+~ \d+|EXIT)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(d.begin(), d.end(), token); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

TEST(DemoGame, RiddlerDecompilesToItsSource) {
  REQUIRE_GAME(demo, "demo");
  TempDir dir;
  Result r = run(dir.path(), {"--game", demo, "RIDDLER.DLG"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  const std::string d = dir.read("RIDDLER.D");
  // The header repeats the program path and the argument as given, so it is built from
  // TAVIK_BINARY and not written out.
  EXPECT_EQ(
      d.rfind("// creator  : " + std::string(TAVIK_BINARY) + " (version 89)\n// argument : RIDDLER.DLG\n", 0),
      0u);
  EXPECT_TRUE(contains(d, "\n  SAY #9 /* ~Greetings, <CHARNAME>. We have been waiting for you.~ */\n")) << d;
  const std::vector<std::string> skeleton = skeleton_of(d);
  // Counts the EXIT and GOTO tokens; GOTO is the one token of the skeleton that starts with a G.
  // Together they give the 49 transitions of the dialogue.
  EXPECT_EQ(
      std::count(skeleton.begin(), skeleton.end(), "EXIT") +
          std::count_if(skeleton.begin(), skeleton.end(), [](const std::string& s) { return s[0] == 'G'; }),
      49);
  // The game's own source is the reference: the same states, strrefs and targets in the same
  // order.
  EXPECT_EQ(skeleton, skeleton_of(read_file(demo + "/source/riddler.d")));

  // With translations: every text once, numbered from @1 in order of first use,
  // each TRA text the one of the strref the D text names.
  r = run(dir.path(), {"--game", demo, "--trans", "--out", ".", "RIDDLER.DLG"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  const std::string dt = dir.read("RIDDLER.D");
  const std::string tra = dir.read("RIDDLER.TRA");
  EXPECT_EQ(
      tra.rfind(
          "// RIDDLER translation file\n@1   = ~Greetings, <CHARNAME>. We have been waiting for you.~\n", 0),
      0u);
  std::map<int, std::string> tra_text;
  // One TRA entry per line: the number, padding and a text in tildes. The text group includes the
  // tildes, as does the one in the pattern below, so the two can be compared directly.
  static const std::regex tra_entry(R"(@(\d+) *= (~[^~]*~)\n)");
  for (auto it = std::sregex_iterator(tra.begin(), tra.end(), tra_entry); it != std::sregex_iterator();
       ++it) {
    // The map's size before the insertion is the number of entries seen, so this demands the
    // sequence 1, 2, 3 without gaps or repeats.
    EXPECT_EQ(std::stoi((*it)[1]), static_cast<int>(tra_text.size()) + 1) << it->str();
    tra_text[std::stoi((*it)[1])] = (*it)[2];
  }
  static const std::regex use(R"(@(\d+) /\* (~[^~]*~) #(\d+) \*/)");
  int highest = 0;
  int uses = 0;
  for (auto it = std::sregex_iterator(dt.begin(), dt.end(), use); it != std::sregex_iterator();
       ++it, ++uses) {
    const int k = std::stoi((*it)[1]);
    // A use may repeat a known number or introduce the next one. If the highest so far is 4, then
    // 5 is allowed and 6 is not, which is what numbering by first use means.
    EXPECT_LE(k, highest + 1) << it->str();
    highest = std::max(highest, k);
    // The comment beside a reference shows the game's text; it must be the one the TRA file has
    // under that number.
    EXPECT_EQ(tra_text[k], (*it)[2].str()) << it->str();
  }
  // The highest number used equals the number of entries, so no entry is left without a use.
  EXPECT_EQ(highest, static_cast<int>(tra_text.size()));
  // One use for each of the 16 states and one for each of the 49 transitions but two.
  EXPECT_EQ(uses, 16 + 47);  // two transitions have no reply
}

// A D text with all white space inside script texts removed: the other
// program that built the demo pads and spaces its script texts differently.
std::string without_script_blanks(const std::string& d) {
  // A tilde flips between inside and outside, so blanks are dropped in quoted parts and kept
  // elsewhere. Texts for players in tildes would lose theirs too, but both sides of the comparison
  // are treated alike.
  std::string out;
  bool inside = false;
  for (char c : d) {
    if (c == '~') inside = !inside;
    if (inside && (c == ' ' || c == '\r' || c == '\n' || c == '\t')) continue;
    out += c;
  }
  return out;
}

TEST(DemoGame, RiddlerSourceCompilesToTheGamesDialogue) {
  REQUIRE_GAME(demo, "demo");
  TempDir dir;
  fs::copy(demo, dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.file("out"));
  // The snapshot is taken after the game was copied. The run may then add its one DLG, while
  // dialog.tlk, although named for output, must stay as it was because the source brings no new
  // text.
  const Snapshot before = snapshot(dir.path());
  const Result r = run(dir.path(), {"--out", "out", "--tlkout", "dialog.tlk", "source/riddler.d"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  EXPECT_TRUE(contains(r.out, "[RIDDLER.DLG] saved\t16 states, 49 trans, 2 strig, 12 ttrig, 8 actions\n"))
      << r.out;
  // Nothing of the game changed, not even its string table.
  EXPECT_EQ(without(snapshot(dir.path()), {"out/RIDDLER.DLG"}), before);

  // Uses the same options and the same temporary file for both dialogues, so the two texts can
  // differ only in what the DLG files contain.
  auto decompiled = [&](const std::string& dlg) {
    const Result d = run(dir.path(), {"--nogame", "--noheader", "--nocom", "--dout", "x.d", dlg});
    EXPECT_FALSE(contains(d.out, "ERROR")) << d.out;
    return without_script_blanks(dir.read("x.d"));
  };
  EXPECT_EQ(decompiled("./out/RIDDLER.DLG"), decompiled("./override/riddler.dlg"));
}

// ---------------------------------------------------------------------------
// Tools on the demo game.

// ---------------------------------------------------------------------------
// AI scripts on the command line

TEST(Scripts, SourcesCompileAndCompiledScriptsDecompile) {
  TempDir dir;
  // Three small tables replace those of a game. Their file names mix upper and lower case, so the
  // search has to find them by name whatever the case.
  dir.write("ids/TRIGGER.IDS", "0x400F Global(S:Name*,S:Area*,I:Value*)\n0x401C See(O:Object*)\n");
  dir.write("ids/action.ids", "30 SetGlobal(S:Name*,S:Area*,I:Value*)\n139 DisplayString(O:Object*,I:StrRef*)\n");
  dir.write("ids/object.ids", "1 Myself\n21 Player1\n");
  dir.write("x.baf",
            "IF See(Player1) THEN RESPONSE #100 SetGlobal(\"a\",\"GLOBAL\",1) DisplayString(Myself,@1) END\n");
  dir.write("x.tra", "@1 = ~Hi~\n");
  fs::create_directories(dir.file("o"));
  Result r = run(dir.path(), {"--nogame", "--search", "ids", "--out", "o", "x.baf", "x.tra"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "[x.baf] compiled to [o/X.BCS]\n")) << r.out;
  // Twelve zeros are the number fields of an object nobody named; the named ones differ in one
  // place, 21 for Player1 and 1 for Myself.
  const std::string z = "0 0 0 0 0 0 0 0 0 0 0 0 ";
  // The numbers come from the tables above: 0x401C is 16412 for See, 30 and 139 are the actions,
  // 21 is Player1. SetGlobal stores area and name as the single string GLOBALa. The translated
  // text became string 0, the first entry of a table that starts empty without a game.
  EXPECT_EQ(dir.read("o/X.BCS"),
            "SC\nCR\nCO\nTR\n16412 0 0 0 0 \"\" \"\" OB\n0 0 0 0 0 0 0 21 0 0 0 0 \"\"OB\nTR\nCO\nRS\n"
            "RE\n100AC\n30OB\n" + z + "\"\"OB\nOB\n" + z + "\"\"OB\nOB\n" + z +
            "\"\"OB\n1 0 0 0 0\"GLOBALa\" \"\" AC\nAC\n139OB\n" + z +
            "\"\"OB\nOB\n0 0 0 0 0 0 0 1 0 0 0 0 \"\"OB\nOB\n" + z + "\"\"OB\n0 0 0 0 0\"\" \"\" AC\n"
            "RE\nRS\nCR\nSC\n");

  // The argument spells the path in lower case, while the file was written as o/X.BCS; the program
  // finds it and shows the path in capitals.
  r = run(dir.path(), {"--nogame", "--search", "ids", "--out", "o", "./o/x.bcs"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "[./O/X.BCS] decompiled to [o/X.BAF]\n")) << r.out;
  EXPECT_EQ(dir.read("o/X.BAF"),
            "IF\n\tSee(Player1)\nTHEN\n\tRESPONSE #100\n\t\tSetGlobal(\"a\",\"GLOBAL\",1)\n"
            "\t\tDisplayString(Myself,0)\nEND\n\n");

  // A failure ends the run order as a D error does.
  dir.write("bad.baf", "IF See(Nobody) THEN END\n");
  r = run(dir.path(), {"--nogame", "--search", "ids", "--out", "o", "bad.baf", "x.baf"});
  // The faulty script comes first, so its failure ends the run before x.baf. Columns count from 1
  // in this message: Nobody fills 8 to 13 of its line.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "[bad.baf] SCRIPT ERROR at line 1 column 8-13\nNear Text: Nobody\n"
                              "\t[Nobody] is not in OBJECT.IDS\n"
                              "ERROR: problem compiling [bad.baf]: [Nobody] is not in OBJECT.IDS\n"))
      << r.out;
  r = run(dir.path(), {"--nogame", "--search", "ids", "--out", "o", "x.bs"});
  EXPECT_EQ(r.status, 1);
  // The argument has no directory part, so it is looked up as a resource, and the message shows
  // its name in capitals.
  EXPECT_TRUE(contains(r.out, "ERROR: problem decompiling [X.BS]: resource X.BS not found\n")) << r.out;
}

TEST(DemoGame, AreaScriptDecompilesFromTheGame) {
  REQUIRE_GAME(demo, "demo");
  TempDir dir;
  fs::create_directories(dir.file("o"));
  Result r = run(dir.path(), {"--game", demo, "--out", "o", "DPLAYER3.BCS"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "/override/DPLAYER3.BCS] decompiled to [o/DPLAYER3.BAF]\n")) << r.out;
  // The trigger's negation is kept as a leading exclamation mark, and a name that is no entry of
  // an IDS file stands in quotes.
  EXPECT_EQ(dir.read("o/DPLAYER3.BAF"),
            "IF\n\t!Global(\"SeenBlockade\",\"GLOBAL\",1)\n\tSee(\"Caveentrance\")\nTHEN\n"
            "\tRESPONSE #100\n\t\tSetGlobal(\"SeenBlockade\",\"GLOBAL\",1)\nEND\n\n");
}

TEST(DemoGame, LoadsWithAndWithoutItsFiles) {
  REQUIRE_GAME(demo, "demo");
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> log_lines;
  };
  // With both options given, --nogame wins: nothing is loaded and no log line is wanted. The
  // second case loads the game from a directory other than the current one.
  const Case cases[] = {
      {{"--game", demo, "--nogame"}, {}},
      {{"--game", demo},
       {"[" + demo + "/chitin.key] 0 BIFFs, 212 resources\n",
        "[" + demo + "/dialog.tlk] 115 string entries\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--log", "run.log"});
    const Result r = run(dir.path(), args);
    EXPECT_EQ(r.status, 0);
    // The screen shows the banner alone. What was loaded goes to the log, so a run without a task
    // stays quiet.
    EXPECT_EQ(r.out, "[" + std::string(TAVIK_BINARY) + "] Tavik version 89\n");
    const std::string log = dir.read("run.log");
    expect_in_order(log, c.log_lines);
    // Holds in both directions: the key file is mentioned in the log when the case lists lines and
    // not mentioned otherwise.
    EXPECT_EQ(contains(log, "chitin.key"), !c.log_lines.empty()) << log;
    EXPECT_FALSE(contains(log, "ERROR")) << log;
  }
}

TEST(DemoGame, StringAndResourceTools) {
  REQUIRE_GAME(demo, "demo");
  TempDir dir;
  const std::string prefix = "[" + std::string(TAVIK_BINARY) + "] Tavik version 89\n";
  // The two options are answered in one run. String 9 is printed by its number and the other two
  // by the search; 9 itself does not contain the word and is not listed again.
  Result r = run(dir.path(), {"--game", demo, "--log", "run.log", "--string", "9", "--strfind", "riddle"});
  EXPECT_EQ(r.out,
            prefix +
                "String #9 is ~Greetings, <CHARNAME>. We have been waiting for you.~\n"
                "String #27 is ~Solve a series of riddles to continue.~\n"
                "String #70 is ~That is correct and thus all the riddles are solved. You may pass.~\n");

  r = run(dir.path(), {"--game", demo, "--log", "run.log", "--list-files"});
  std::vector<std::string> listed = lines_of(r.out);
  // The 212 resources and the banner, which is dropped before the names are looked at.
  ASSERT_EQ(listed.size(), 213u);
  listed.erase(listed.begin());
  // A name has at most eight characters. The extension is a known type in capitals or, for a type
  // without a name, its number in hexadecimal.
  const std::regex resource(R"([A-Za-z0-9_#!-]{1,8}\.([A-Z0-9]{2,3}|0x[0-9A-F]+))");
  for (const std::string& l : listed) EXPECT_TRUE(std::regex_match(l, resource)) << l;
  EXPECT_EQ(listed.front(), "action.IDS");
  // Putting the names into a set removes repeats, so the size shows that no resource is listed
  // twice.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), 212u);
}

TEST(DemoGame, DialogueComparisonReplacesTheChangedState) {
  REQUIRE_GAME(demo, "demo");
  TempDir dir;
  // A copy of the riddler whose state 5 says another string.
  std::string changed = read_file(demo + "/override/riddler.dlg");
  // The field at 12 holds the place of the state table. A state takes 16 bytes and begins with its
  // strref, so the four bytes at 16 * 5 from there make state 5 say string 9. The file keeps its
  // length and all offsets stay valid.
  const std::int32_t states = le32_at(changed, 12);
  changed.replace(states + 16 * 5, 4, le32(9));
  dir.write("changed.dlg", changed);
  // The changed file is given with a leading ./, so it is read as a file and not looked up as a
  // resource of the game.
  const Result r = run(dir.path(), {"--game", demo, "--nofrom", "--textout", "replace.d", "--dcmp-from",
                                    demo + "/override/riddler.dlg", "--dcmp-to", "./changed.dlg"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  const std::string replace = dir.read("replace.d");
  EXPECT_EQ(
      replace.rfind("REPLACE ~RIDDLER~\n\n\nIF ~~ THEN BEGIN 5\n  SAY #9 /* ~Greetings, <CHARNAME>. We have "
                    "been waiting for you.~ */\n",
                    0),
      0u)
      << replace;
  EXPECT_EQ(lines_of(replace).back(), "END");
  // Searches on from behind the state found above; a second BEGIN would mean that an unchanged
  // state was written as well.
  EXPECT_EQ(replace.find("BEGIN", replace.find("BEGIN 5") + 1), std::string::npos) << replace;
}

TEST(DemoGame, ForcedStrrefsForTheTextsTheGameHas) {
  REQUIRE_GAME(demo, "demo");
  TempDir dir;
  dir.write("a.d",
            "// greeting\nBEGIN ~RIDDLER~\nIF ~~ THEN BEGIN x SAY ~Greetings, <CHARNAME>. We have been "
            "waiting for you.~\n"
            "  IF ~~ THEN REPLY \"Who are you?\" EXIT\n  IF ~~ THEN REPLY ~Not in the game~ EXIT\nEND\n");
  // Two of the three texts exist in the game, as 9 and 11, and the quotes around a text stay as
  // they were. The third gets its warning twice and no prefix.
  const Result r = run(dir.path(), {"--game", demo, "--forceify", "a.d", "--dout", "b.d"});
  const std::string warning =
      "WARNING: cannot find [Not in the game] in dialog.tlk: not --forceifying that string\n";
  EXPECT_TRUE(contains(r.out, warning + warning)) << r.out;
  EXPECT_EQ(
      dir.read("b.d"),
      "// greeting\nBEGIN ~RIDDLER~\nIF ~~ THEN BEGIN x SAY !9 ~Greetings, <CHARNAME>. We have been waiting "
      "for you.~\n  IF ~~ THEN REPLY !11 \"Who are you?\" EXIT\n  IF ~~ THEN REPLY ~Not in the game~ "
      "EXIT\nEND\n");
}

// Creatures, items and areas of the demo turned into a TP2 component, then
// installed into a copy of the game whose table lacks their texts.
TEST(DemoGame, GeneratedScriptRecreatesTheTexts) {
  REQUIRE_GAME(demo, "demo");
  TempDir dir;
  fs::copy(demo, dir.path(), fs::copy_options::recursive);
  fs::create_directories(dir.file("src"));
  for (const auto& e : fs::directory_iterator(demo + "/override")) {
    // The extensions are compared in lower case, as the demo has them; the other files of its
    // override directory are left out.
    const std::string ext = e.path().extension().string();
    if (ext == ".cre" || ext == ".itm" || ext == ".are")
      fs::copy(e.path(), dir.file("src") + "/" + e.path().filename().string());
  }
  Result r = run(dir.path(), {"--automate", "src", "--automate-min", "0", "--textout", "auto.txt"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  const std::string generated = dir.read("auto.txt");
  // Read before the table is replaced further down, because these are the texts the generated
  // script must name.
  const std::vector<std::string> texts = tlk_texts(dir.read("dialog.tlk"));

  // Each SAY line with the file it patches and the text it says.
  struct Say {
    std::string file;
    std::string label;
    std::string text;
  };
  std::vector<Say> says;
  std::string file;
  // The first pattern catches the name of the file being patched, the second the label and text of
  // a SAY. The generator leaves a blank after the closing tilde, so the patterns allow for it, as
  // regex_match has to cover the whole line.
  static const std::regex copy_line(R"(COPY ~src/([^~]+)~ +~override/[^~]+~ *)");
  static const std::regex say_line(R"(  SAY (\S+) ~([^~]*)~ )");
  for (const std::string& l : lines_of(generated)) {
    std::smatch m;
    if (std::regex_match(l, m, copy_line)) {
      // Remembered for the SAY lines that follow, which do not name the file themselves.
      file = m[1];
    } else if (std::regex_match(l, m, say_line)) {
      says.push_back({file, m[1], m[2]});
    } else {
      // Apart from the two known kinds of line, the script may hold empty lines only, so an
      // unexpected command cannot slip through.
      EXPECT_EQ(l, "") << generated;
    }
  }
  // Guards the loops below: with no SAY line found, they would check nothing and the test would
  // pass.
  ASSERT_GE(says.size(), 10u) << generated;
  // Four places have names. Others are written as hexadecimal offsets, which offset_of converts
  // with base 16.
  const std::map<std::string, int> named = {
      {"NAME1", 0x08}, {"NAME2", 0x0C}, {"UNIDENTIFIED_DESC", 0x50}, {"DESC", 0x54}};
  auto offset_of = [&](const std::string& label) {
    return named.count(label) ? named.at(label) : std::stoi(label, nullptr, 16);
  };
  for (const Say& s : says) {
    // The strref in the untouched source file must lead to the text the script gives. It is
    // checked against the table size first, because it is used as an index.
    const std::int32_t strref = le32_at(read_file(dir.file("src/" + s.file)), offset_of(s.label));
    ASSERT_LT(static_cast<std::size_t>(strref), texts.size());
    EXPECT_EQ(texts[strref], s.text) << s.file << " " << s.label;
  }

  // A table holding none of the texts.
  dir.write("dialog.tlk", numbered_table(static_cast<int>(texts.size())));
  fs::create_directories(dir.file("bk"));
  // The generated text is a component body without a head, so the lines that make it a complete
  // mod are put in front.
  dir.write("auto.tp2", "BACKUP ~bk~\nAUTHOR ~me~\nBEGIN ~Texts~\n" + generated);
  r = run(dir.path(), {"--yes", "--tlkout", "dialog.tlk", "auto.tp2"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  const std::vector<std::string> now = tlk_texts(dir.read("dialog.tlk"));
  for (const Say& s : says) {
    const std::int32_t strref = le32_at(dir.read("override/" + s.file), offset_of(s.label));
    // The table now has as many entries as before but none of the texts, so each one had to be
    // added. A strref below the old size would be one left over from the original file.
    EXPECT_GE(strref, static_cast<std::int32_t>(texts.size())) << s.file << " " << s.label;
    ASSERT_LT(static_cast<std::size_t>(strref), now.size());
    EXPECT_EQ(now[strref], s.text) << s.file << " " << s.label;
  }
}

// ---------------------------------------------------------------------------
// The partial enhanced-edition game: its real index, its one archive, its
// override files. It has no string table of its own.

struct BiffEntry {
  std::size_t offset;
  std::size_t size;
};

// The file table of a BIFF V1 archive, read here independently.
std::vector<BiffEntry> biff_files(const std::string& biff) {
  // The number of files stands at offset 8 and the place of the table at 16. An entry takes 16
  // bytes, with the data's offset at 4 and its size at 8. Reading this without the program's own
  // code makes it an independent check of the extraction.
  std::vector<BiffEntry> out;
  const std::int32_t count = le32_at(biff, 8);
  const std::int32_t table = le32_at(biff, 16);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t e = table + 16 * static_cast<std::size_t>(i);
    out.push_back(
        {static_cast<std::size_t>(le32_at(biff, e + 4)), static_cast<std::size_t>(le32_at(biff, e + 8))});
  }
  return out;
}

TEST(PartialGame, ArchiveListingsAndExtraction) {
  REQUIRE_GAME(game, "bg2ee-partial");
  TempDir dir;
  dir.write("gen.tlk", numbered_table(1000));
  // The game has no string table, so each run gets a generated one. The log takes the loading
  // messages off the screen, which leaves the banner and the answer of the tool.
  const std::vector<std::string> base = {"--game", game, "--tlkin", "gen.tlk", "--log", "run.log"};
  auto tool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), base.begin(), base.end());
    Result r = run(dir.path(), args);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = lines_of(r.out);
    EXPECT_FALSE(lines.empty());
    // Checked for emptiness first, since erasing from an empty vector is undefined. The callers
    // can then count and index the tool's own lines from 0.
    if (!lines.empty()) lines.erase(lines.begin());  // the banner
    return lines;
  };
  std::vector<std::string> lines = tool({"--list-biffs"});
  // Asserted because the first line is read next; the number is that of the archives the index
  // names, present or not.
  ASSERT_EQ(lines.size(), 191u);
  EXPECT_EQ(lines[0], "[data/Default.bif]\t  2850260 bytes,   1 locations");
  EXPECT_EQ(tool({"--list-files"}).size(), 62570u);

  // The archive's contents, by its name as the index stores it, in any case.
  lines = tool({"--biff", "DATA/effects.bif"});
  ASSERT_EQ(lines.size(), 534u);
  EXPECT_EQ(lines[0], "[data/Effects.bif] contains 1WDCCDAM.VVC at index 0");
  // The archive's name includes its directory. The file name alone matches nothing, which gives an
  // empty listing and no error.
  EXPECT_TRUE(tool({"--biff", "Effects.bif"}).empty());

  // Extracted entries are the archive's own bytes.
  const std::string archive = read_file(game + "/data/Effects.bif");
  const std::vector<BiffEntry> entries = biff_files(archive);
  ASSERT_EQ(entries.size(), 534u);
  fs::create_directories(dir.file("x"));
  // The pattern is a regular expression tried without regard to case: 1wdc.*vvc finds names such
  // as 1WDCCDAM.VVC.
  lines = tool({"--out", "x", "--biff-get", "1wdc.*vvc"});
  ASSERT_EQ(lines.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    static const std::regex made(R"(\[x/(\S+)\] (\d+) bytes, created from \[(.*)\])");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, made)) << lines[i];
    EXPECT_EQ(m[3].str(), game + "/data/Effects.bif");
    // The four matches are the first four entries of the archive, so line i of the output belongs
    // to entry i of the table read above. The extracted file must equal that slice of the archive.
    EXPECT_EQ(dir.read("x/" + m[1].str()), archive.substr(entries[i].offset, entries[i].size)) << m[1];
  }

  // A resource of an archive that is not there.
  const Result r =
      run(dir.path(), {"--game", game, "--tlkin", "gen.tlk", "--out", "x", "--biff-get", "SPWI101.SPL"});
  const std::string missing = game + "/data/Spells.bif";
  // The index knows the spell, but its archive is not among the files present. The message names
  // the archive and the system's reason, once for the archive and once for the resource.
  EXPECT_TRUE(contains(r.out, "ERROR: BIFF [" + missing + "] cannot be loaded: " + missing +
                                  ": No such file or directory\n[SPWI101.SPL] " + missing +
                                  ": No such file or directory\n"))
      << r.out;
  EXPECT_FALSE(fs::exists(dir.file("x/SPWI101.SPL")));
}

TEST(PartialGame, EffectsAndGeneratedScriptOfTheRealFiles) {
  REQUIRE_GAME(game, "bg2ee-partial");
  TempDir dir;
  // Large enough to give most strrefs of real files a text; a strref beyond the table is a case of
  // its own below.
  dir.write("gen.tlk", numbered_table(100000));
  // The opcodes of the reference readings: 177; 98; 7, 7, 7, 233. The file
  // argument comes after the --list-eff names, the last of which comes first.
  Result r = run(dir.path(), {"--game", game, "--tlkin", "gen.tlk", "--log", "run.log", "--list-eff",
                              "#trollis.eff", "--list-eff", "gate1.spl", "sw1h01.itm"});
  EXPECT_EQ(r.out, "[" + std::string(TAVIK_BINARY) +
                       "] Tavik version 89\n"
                       "[gate1.spl] has effects:\n\tUse EFF file\n"
                       "[#trollis.eff] has effects:\n\tRegeneration\n"
                       "[sw1h01.itm] has effects:\n\tSet item color\n\tSet item color\n\tSet item color\n"
                       "\tModify proficiencies\n");

  fs::create_directories(dir.file("files"));
  for (const auto& e : fs::directory_iterator(game + "/override")) {
    const std::string ext = e.path().extension().string();
    // Takes the four kinds of file from the override directory into one directory for the
    // generator to read.
    if (ext == ".are" || ext == ".cre" || ext == ".itm" || ext == ".spl")
      fs::copy(e.path(), dir.file("files") + "/" + e.path().filename().string());
  }
  r = run(dir.path(), {"--game", game, "--tlkin", "gen.tlk", "--log", "run.log", "--automate", "files",
                       "--automate-min", "0", "--textout", "auto.txt"});
  // Without its first letter the word is found in any of the spellings Error, error and so on,
  // except all capitals.
  EXPECT_FALSE(contains(r.out, "rror")) << r.out;
  const std::string generated = dir.read("auto.txt");
  // Every strref field the generator reads, checked against the file.
  for (const auto& [file, fields] : std::map<std::string, std::vector<std::pair<std::string, int>>>{
           {"sw1h01.itm", {{"NAME1", 8}, {"NAME2", 12}, {"UNIDENTIFIED_DESC", 0x50}, {"DESC", 0x54}}},
           {"gate1.spl", {{"NAME1", 8}, {"NAME2", 12}, {"UNIDENTIFIED_DESC", 0x50}}},
           {"dbeggar.cre", {{"NAME1", 8}, {"NAME2", 12}}},
           {"cutmelis.cre", {{"NAME1", 8}, {"NAME2", 12}}}}) {
    SCOPED_TRACE(file);
    // The line feed in front ties the search to the beginning of a line. The block runs up to the
    // next COPY or, for the last file, to the end of the text.
    const std::size_t copy = generated.find("\nCOPY ~files/" + file + "~");
    ASSERT_NE(copy, std::string::npos) << generated;
    const std::size_t end = generated.find("\nCOPY", copy + 1);
    const std::string block =
        generated.substr(copy, end == std::string::npos ? std::string::npos : end - copy);
    const std::string bytes = read_file(dir.file("files/" + file));
    for (const auto& [label, offset] : fields) {
      const std::int32_t v = le32_at(bytes, offset);
      const std::string line = "\n  SAY " + label + " ~text " + std::to_string(v) + "~ \n";
      // Works both ways: a strref from 1 to 99999 must have its SAY line, and one that is zero,
      // negative or beyond the generated table must have none. As entry v reads "text v", the line
      // also proves that the right field was read.
      EXPECT_EQ(contains(block, line), v > 0 && v < 100000) << label << " " << v << "\n" << block;
    }
  }
}

TEST(PartialGame, RealDialogueDecompilesAndCompilesBack) {
  REQUIRE_GAME(game, "bg2ee-partial");
  TempDir dir;
  dir.write("gen.tlk", numbered_table(100000));
  fs::create_directories(dir.file("out"));
  Result r = run(dir.path(), {"--game", game, "--tlkin", "gen.tlk", "--noheader", "MAZZY.DLG"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  const std::string d = dir.read("MAZZY.D");
  const std::vector<std::string> skeleton = skeleton_of(d);
  // Counts the states and then, below, the targets. The same 58 and 103 must come back in the
  // message of the compiling run.
  EXPECT_EQ(std::count_if(skeleton.begin(), skeleton.end(),
                          [](const std::string& s) { return s.rfind("BEGIN", 0) == 0; }),
            58);
  EXPECT_EQ(std::count_if(skeleton.begin(), skeleton.end(),
                          [](const std::string& s) {
                            return s == "EXIT" || s.rfind("GOTO", 0) == 0 || s.rfind("EXTERN", 0) == 0;
                          }),
            103);
  // Compiled without the game: the D text carries the strrefs themselves, so the generated table
  // is all the run needs.
  r = run(dir.path(), {"--nogame", "--tlkin", "gen.tlk", "--out", "out", "MAZZY.D"});
  EXPECT_TRUE(contains(r.out, "[MAZZY.DLG] saved\t58 states, 103 trans, 7 strig, 30 ttrig, 33 actions\n"))
      << r.out;
  // The game's file is copied into the temporary directory because content_of takes a path
  // relative to it, and so that nothing is written beside the game data.
  dir.write("orig/MAZZY.DLG", read_file(game + "/override/mazzy.dlg"));
  EXPECT_EQ(content_of(dir.path(), "./out/MAZZY.DLG", "gen.tlk"),
            content_of(dir.path(), "./orig/MAZZY.DLG", "gen.tlk"));
}

// ---------------------------------------------------------------------------
// Pictures of the dialogues a run decompiles and compiles (--graph), read
// back as XML.

struct Drawn {
  // What the tests ask of a picture: counts, names and texts, but no positions, so a change of
  // layout does not break them.
  int nodes = 0, edges = 0;
  std::vector<std::string> boxes;  // the dashed boxes' names
  std::string text;                // every text drawn
  bool red = false;
};

// Walks all elements of the SVG and sorts them by tag and class. Reading it with an XML parser
// also shows that the file is well-formed.
Drawn drawn(const std::string& svg) {
  Drawn d;
  const std::unique_ptr<XmlElement> root = read_xml(svg);
  for (const XmlElement* e : root->descendants()) {
    if (e->name == "g" && e->attribute("class") == "node") ++d.nodes;
    if (e->name == "g" && e->attribute("class") == "edge") ++d.edges;
    // Of a cluster, the text elements directly below it are taken as the box's name; texts nested
    // deeper belong to the states drawn inside.
    if (e->name == "g" && e->attribute("class") == "cluster")
      for (const auto& c : e->children)
        if (c->name == "text") d.boxes.push_back(c->text);
    if (e->name == "text") d.text += e->text + "\n";
    // Red marks a problem in the drawing, so one red stroke anywhere sets the flag.
    if (e->attribute("stroke") == "red") d.red = true;
  }
  return d;
}

// The labels a, b and lost become the states 0, 1 and 2. Two faults are built in: a jump to a
// state 9 that does not exist, and the state lost, which has no trigger and which nothing leads
// to.
const char* const new_dialogue_d =
    "BEGIN ~NEWDLG~\n"
    "IF ~True()~ THEN BEGIN a SAY @1\n"
    "  IF ~~ THEN REPLY @2 GOTO b\n"
    "  IF ~~ THEN REPLY @2 GOTO 9\n"
    "END\n"
    "IF ~~ THEN BEGIN b SAY @3 IF ~~ THEN EXTERN ~GUARD~ 1 END\n"
    "IF ~~ THEN BEGIN lost SAY @3 IF ~~ THEN EXIT END\n";
const char* const new_dialogue_tra =
    "@1 = ~A text that only the TRA file has~\n@2 = ~Onwards~\n@3 = ~The end~\n";

TEST(Graph, EveryDialogueOfTheRunIsDrawnBesideAnIndex) {
  TempDir dir;
  write_game(dir);
  dir.write("mod.d", new_dialogue_d);
  dir.write("mod.tra", new_dialogue_tra);
  fs::create_directories(dir.file("out"));
  const Result r = run(dir.path(), {"--graph", "--out", "out", "GUARD.DLG", "WINSKI.DLG",
                                    "mod.d", "mod.tra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  // WINSKI's one state has no trigger, but GUARD leads to it. NEWDLG's state
  // 2 has neither, and its state 0 leads to a state 9 it does not have.
  EXPECT_FALSE(contains(r.out, "[WINSKI.DLG] state 0 can never be shown")) << r.out;
  expect_in_order(r.out, {"WARNING: [NEWDLG.DLG] state 0, transition 1 leads to state 9, which "
                          "does not exist (the dialogue has 3 states)\n",
                          "WARNING: [NEWDLG.DLG] state 2 can never be shown: nothing leads to it "
                          "and it has no trigger\n"});
  EXPECT_TRUE(fs::exists(dir.file("out/NEWDLG.DLG")));

  const Drawn guard = drawn(dir.read("out/GUARD.svg"));
  EXPECT_EQ(guard.nodes, 4);  // two states, WINSKI's state 0, the end
  EXPECT_EQ(guard.edges, 3);
  // The foreign state stands in a box named after its dialogue; the dialogue's own states have
  // none.
  EXPECT_EQ(guard.boxes, std::vector<std::string>{"WINSKI"});
  EXPECT_TRUE(contains(guard.text, "Halt! Who goes there?\n")) << guard.text;
  EXPECT_FALSE(guard.red);

  // The compiled dialogue shows the texts of the TRA file: they are new to
  // the string table.
  const Drawn fresh = drawn(dir.read("out/NEWDLG.svg"));
  EXPECT_EQ(fresh.nodes, 6);  // three states, the missing 9, GUARD's state 1, the end
  // Two transitions of state 0 and one each of the others. The jump to the missing state is drawn
  // as well.
  EXPECT_EQ(fresh.edges, 4);
  EXPECT_EQ(fresh.boxes, std::vector<std::string>{"GUARD"});
  // Long texts are wrapped, so the last word stands on a line of its own in the drawing.
  EXPECT_TRUE(contains(fresh.text, "A text that only the TRA file\nhas\n")) << fresh.text;
  EXPECT_TRUE(contains(fresh.text, "\u201COnwards\u201D")) << fresh.text;
  EXPECT_TRUE(fresh.red);

  // The index is parsed as XML too, which HTML permits only when every tag is closed.
  const std::unique_ptr<XmlElement> index = read_xml(dir.read("out/index.html"));
  std::vector<std::string> rows;
  for (const XmlElement* e : index->descendants()) {
    if (e->name != "tr") continue;
    // Builds one string per table row: the cells in order, each followed by a blank, then the
    // link. NEWDLG has three states, four transitions, one state with a trigger and two problems,
    // the missing state 9 and the unreachable state 2.
    std::string row;
    for (const auto& c : e->children) row += c->all_text("") + " ";
    for (const XmlElement* a : e->descendants())
      if (a->name == "a") row += a->attribute("href");
    rows.push_back(row);
  }
  // In the order drawn: the DLG arguments last given first, then what was
  // compiled.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "dialogue states transitions entry states problems ",
                      "WINSKI 1 1 0 0 WINSKI.svg", "GUARD 2 3 2 0 GUARD.svg",
                      "NEWDLG 3 4 1 2 NEWDLG.svg"}));
}

TEST(Graph, OneDialogueGoesWithoutIndexAndNoneWithoutTheOption) {
  TempDir dir;
  write_game(dir);
  // Alone in its run, WINSKI's state is reached by nothing.
  Result r = run(dir.path(), {"--graph", "WINSKI.DLG"});
  EXPECT_TRUE(contains(r.out, "WARNING: [WINSKI.DLG] state 0 can never be shown: nothing leads "
                              "to it and it has no trigger\n"))
      << r.out;
  // The dialogue's single state and the state of GUARD it leads to. With one picture there is
  // nothing to list, so no index is written.
  EXPECT_EQ(drawn(dir.read("WINSKI.svg")).nodes, 2);
  EXPECT_FALSE(fs::exists(dir.file("index.html")));

  fs::create_directories(dir.file("plain"));
  // The same kind of run without --graph writes the D file alone, and the warnings about states
  // are left out with the pictures.
  r = run(dir.path(), {"--out", "plain", "GUARD.DLG"});
  EXPECT_FALSE(contains(r.out, "WARNING")) << r.out;
  EXPECT_TRUE(fs::exists(dir.file("plain/GUARD.D")));
  EXPECT_FALSE(fs::exists(dir.file("plain/GUARD.svg")));
}

TEST(Graph, AModsCompiledDialoguesAreDrawnInTheOutDirectory) {
  TempDir dir;
  write_game(dir);
  dir.write("mymod/new.d", new_dialogue_d);
  dir.write("mymod/english.tra", new_dialogue_tra);
  dir.write("mymod/mymod.tp2",
            "BACKUP ~mymod/backup~\nAUTHOR ~someone@example.com~\n"
            "BEGIN ~New talk~\nCOMPILE ~mymod/new.d~ USING ~mymod/english.tra~\n");
  fs::create_directories(dir.file("mymod/backup"));
  fs::create_directories(dir.file("pics"));
  // The directory given with --out takes the pictures, while the compiled dialogue goes to
  // override like the other files of a mod.
  const Result r = run(dir.path(), {"--yes", "--graph", "--out", "pics", "mymod/mymod.tp2"});
  EXPECT_TRUE(contains(r.out, "SUCCESSFULLY INSTALLED [New talk]")) << r.out;
  EXPECT_TRUE(fs::exists(dir.file("override/NEWDLG.DLG")));
  const Drawn fresh = drawn(dir.read("pics/NEWDLG.svg"));
  // The same six nodes as in the run that compiled the source directly: three states, the missing
  // 9, the state of GUARD and the end.
  EXPECT_EQ(fresh.nodes, 6);
  EXPECT_TRUE(contains(fresh.text, "A text that only the TRA file\nhas\n")) << fresh.text;
}

// The flag words of the transitions of a DLG file that carry a journal text
// (bit 4), in file order.
std::vector<std::int32_t> journal_flag_words(const std::string& dlg) {
  std::vector<std::int32_t> words;
  // The number of transitions stands at offset 16 and the place of their table at 20. A transition
  // takes 32 bytes and begins with its flags.
  const std::int32_t count = le32_at(dlg, 16), table = le32_at(dlg, 20);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t flags = le32_at(dlg, static_cast<std::size_t>(table + 32 * i));
    if (flags & 0x10) words.push_back(flags);
  }
  return words;
}

TEST(PartialGame, RealJournalKindsSurviveDecompilingAndCompiling) {
  REQUIRE_GAME(game, "bg2ee-partial");
  const std::string original = read_file(game + "/override/mazzy.dlg");
  // An unsolved quest entry (bit 6) and a solved one (bit 8, with bit 3 for
  // the exit and bit 2 for the action).
  ASSERT_EQ(journal_flag_words(original), (std::vector<std::int32_t>{0x50, 0x11C}));
  TempDir dir;
  dir.write("gen.tlk", numbered_table(100000));
  fs::create_directories(dir.file("out"));
  // Without --text and with --nocom, journal texts appear as bare numbers, which keeps the
  // expected lines short.
  Result r = run(dir.path(), {"--game", game, "--tlkin", "gen.tlk", "--noheader", "--nocom", "MAZZY.DLG"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  const std::string d = dir.read("MAZZY.D");
  EXPECT_TRUE(contains(d, "\n  IF ~~ THEN UNSOLVED_JOURNAL #10102 GOTO 55\n")) << d;
  EXPECT_TRUE(contains(d, "~ SOLVED_JOURNAL #23508 EXIT\n")) << d;
  // Both kinds of entry have a keyword of their own, so the general way of writing flags as a
  // number must not be used.
  EXPECT_FALSE(contains(d, "FLAGS")) << d;
  r = run(dir.path(), {"--nogame", "--tlkin", "gen.tlk", "--out", "out", "MAZZY.D"});
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  // Compares the complete words, 0x50 and 0x11C, so a lost or added bit elsewhere in them is
  // noticed as well.
  EXPECT_EQ(journal_flag_words(dir.read("out/MAZZY.DLG")), journal_flag_words(original));
}

}  // namespace
}  // namespace tavik::testing

namespace tavik::testing {
namespace {

// The lines of a component listing: those that begin with "N: ".
std::vector<std::string> component_lines(const std::string& out) {
  std::vector<std::string> r;
  // Allows a leading minus before the number. regex_match must fit the whole line, so banner and
  // loading messages are left out.
  static const std::regex numbered(R"(^-?[0-9]+: .*)");
  for (const std::string& l : lines_of(out))
    if (std::regex_match(l, numbered)) r.push_back(l);
  return r;
}

TEST(ListComponents, NumbersNamesAndFlagsWithoutAGame) {
  TempDir dir;
  // There is no @9, so that the listing of a component without a translation can be checked too.
  dir.write("mymod/english/setup.tra", "@1 = ~Main part~ @2 = ~Portraits~ @3 = ~Red~ @4 = ~Needs ToB~\n");
  dir.write("mymod/lib/a.tpa", "OUTER_SET x = 1\nINCLUDE ~mymod/lib/b.tph~\n");
  dir.write("mymod/lib/b.tph", "DEFINE_ACTION_FUNCTION f BEGIN END\nEND\n");
  // Numbers count on from the last DESIGNATED: 0, then 10, 11 and 12. %MOD_FOLDER% stands for
  // mymod here, which leads to a.tpa and from there to b.tph. The include with the unknown %other%
  // and the one of a missing file must not stop the listing.
  dir.write("mymod/setup.tp2",
            "BACKUP ~mymod/backup~ SUPPORT ~me~ VERSION ~1~\n"
            "LANGUAGE ~English~ ~english~ ~mymod/english/setup.tra~\n"
            "BEGIN @1 LABEL main REQUIRE_PREDICATE GAME_IS ~tob bgt~ AND\n"
            "  (FILE_EXISTS_IN_GAME ~mel01.cre~) @4\n"
            "  INCLUDE ~%MOD_FOLDER%/lib/a.tpa~ INCLUDE ~%other%/c.tpa~ INCLUDE ~mymod/none.tpa~\n"
            "BEGIN @3 DESIGNATED 10 SUBCOMPONENT @2 REQUIRE_COMPONENT ~setup.tp2~ ~0~ @4\n"
            "BEGIN ~Blue~ SUBCOMPONENT @2 FORBID_COMPONENT ~other.tp2~ 3 ~no~ INSTALL_BY_DEFAULT\n"
            "BEGIN @9 FORCED_SUBCOMPONENT #3\n");
  const Result r = run(dir.path(), {"--nogame", "--list-components", "mymod/setup.tp2"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Shown are the number, the name and the conditions in brackets. The messages that go with a
  // condition, such as @4 and ~no~, are left out, and the untranslated @9 stands as it was
  // written.
  EXPECT_EQ(component_lines(r.out),
            (std::vector<std::string>{
                "0: Main part [LABEL main] [REQUIRE_PREDICATE GAME_IS ~tob bgt~ AND (FILE_EXISTS_IN_GAME "
                "~mel01.cre~)]",
                "10: Red [SUBCOMPONENT Portraits] [REQUIRE_COMPONENT setup.tp2 0]",
                "11: Blue [SUBCOMPONENT Portraits] [INSTALL_BY_DEFAULT] [FORBID_COMPONENT other.tp2 3]",
                "12: @9 [FORCED_SUBCOMPONENT #3]",
            }));
  // The libraries it can name were read, nothing was installed.
  EXPECT_TRUE(contains(r.out, "[mymod/lib/b.tph] loaded")) << r.out;
  EXPECT_FALSE(fs::exists(dir.file("Tavik.log")));
  EXPECT_FALSE(fs::exists(dir.file("mymod/backup")));

  // A library that does not parse stops the listing with its report.
  dir.write("mymod/lib/b.tph", "OUTER_SET = 1\n");
  const Result bad = run(dir.path(), {"--nogame", "--list-components", "mymod/setup.tp2"});
  EXPECT_NE(bad.status, 0);
  // Columns count from 0 here as for D files: the = where a name belongs is the character at 10.
  // The listing ends without a single component, so half a list cannot be taken for a full one.
  EXPECT_TRUE(contains(bad.out, "[mymod/lib/b.tph] PARSE ERROR at line 1 column 10-10\n")) << bad.out;
  EXPECT_TRUE(component_lines(bad.out).empty());
}

TEST(ListComponents, EveryComponentOfTheRealMods) {
  const std::string mods = shared_dir() + "/mods";
  if (shared_dir().empty() || !fs::exists(mods + "/MANIFEST.md"))
    GTEST_SKIP() << "real mods not found (expected at <shared>/mods/MANIFEST.md)";
  // Adds up the components of every script found, while the map keeps one listing per mod
  // directory, that of the script read last.
  std::size_t total = 0;
  std::map<std::string, std::vector<std::string>> listed;
  for (const auto& mod : fs::directory_iterator(mods)) {
    if (!mod.is_directory()) continue;
    for (const auto& e : fs::recursive_directory_iterator(mod.path())) {
      // The extension is compared in lower case because mods come with any spelling of it.
      if (util::lower(e.path().extension().string()) != ".tp2") continue;
      // The path is made relative to the mod's directory, in which the program runs, since scripts
      // name their files from there.
      const std::string tp2 = fs::relative(e.path(), mod.path()).generic_string();
      const Result r = run(mod.path().string(), {"--nogame", "--list-components", tp2});
      EXPECT_EQ(r.status, 0) << tp2 << "\n" << r.out;
      EXPECT_FALSE(contains(r.out, "PARSE ERROR")) << r.out;
      listed[mod.path().filename().string()] = component_lines(r.out);
      total += listed[mod.path().filename().string()].size();
    }
  }
  EXPECT_EQ(total, 166u);
  // A few checked by hand against the files: numbers from DESIGNATED, names
  // from the first language's TRA files, the flags as written.
  const std::vector<std::string>& grey = listed["Grey_The_Dog"];
  ASSERT_EQ(grey.size(), 5u);
  EXPECT_EQ(grey[0],
            "0: Grey The Dog NPC [LABEL c#greythedog-main] [REQUIRE_PREDICATE (ENGINE_IS ~tob bgee bg2ee~)] "
            "[REQUIRE_PREDICATE (GAME_IS ~tob bgee bg2ee bgt eet~)] [FORBID_COMPONENT EET_end.tp2 0] "
            "[FORBID_COMPONENT EET_end.tp2 1]");
  // Cut off at the label, so the check covers the number, the name and the group. The [ belonging
  // to SUBCOMPONENT comes before that point.
  EXPECT_EQ(grey[2].substr(0, grey[2].find(" [LABEL")),
            "20: Alternative #1: Original with Red Bandana, by Rabain [SUBCOMPONENT Grey the Dog: Alternate "
            "Portrait]");
  const std::vector<std::string>& imoen = listed["Imoen4Ever"];
  ASSERT_EQ(imoen.size(), 16u);
  EXPECT_EQ(imoen[4].substr(0, imoen[4].find(" [")),
            "9: Imoen 4 Ever in BGII: Compatibility with Alternatives and Saerileth");
  EXPECT_EQ(listed["IWD_NPC"].size(), 35u);
}

}  // namespace
}  // namespace tavik::testing

namespace tavik::testing {
namespace {

TEST(ListComponents, TheInstallerNamesEachLaterConstructItDoesNotRunYet) {
  // Nothing of a later construct is skipped unseen: its component fails
  // with the construct's line and is rolled back; the others install.
  TempDir dir;
  // Writing a hidden file is a short way to create the backup directory.
  dir.write("m/backup/.keep", "");
  dir.write("m/a.txt", "abc");
  dir.write("m/setup.tp2",
            "BACKUP ~m/backup~ AUTHOR ~a~\n"
            "BEGIN ~one~\n  ADD_SECTYPE x ~y~\n"
            "BEGIN ~two~ LABEL l\n  PRINT ~hi~\n"
            "BEGIN ~three~\n  COPY ~m/a.txt~ ~m/b.txt~\n    DECOMPRESS_INTO_VAR 0 1 2 v\n"
            "BEGIN ~four~ REQUIRE_PREDICATE FILE_EXISTS ~m/a.txt~ ~need a~\n  PRINT ~four~\n");
  const Result r = run(dir.path(), {"--nogame", "--yes", "m/setup.tp2"});
  EXPECT_TRUE(contains(r.out, "ERROR: [m/setup.tp2] line 3: ADD_SECTYPE is not supported yet (it needs "
                              "the table of spell secondary types)\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "ERROR: [m/a.txt] -> [m/b.txt] Patching Failed (COPY) ([m/setup.tp2] line 8: "
                              "DECOMPRESS_INTO_VAR is not supported yet (it needs the compressed "
                              "data streams of the BAM format))\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "SUCCESSFULLY INSTALLED [four]")) << r.out;
  EXPECT_TRUE(contains(r.out, "SUCCESSFULLY INSTALLED [two]")) << r.out;
  // The patch failed while the copy was being made, so its target must not exist afterwards.
  EXPECT_FALSE(fs::exists(dir.file("m/b.txt")));
  // The log has no line for component 0, but one for component 1, which came right after it: a
  // failing component does not end the run.
  EXPECT_EQ(dir.read("Tavik.log").find("#0 #0"), std::string::npos) << dir.read("Tavik.log");
  EXPECT_NE(dir.read("Tavik.log").find("~m/setup.tp2~ #0 #1\n"), std::string::npos) << dir.read("Tavik.log");
}

}  // namespace
}  // namespace tavik::testing
