// The sample game that tavik-sample-game writes, checked through the program
// itself: what the full game adds decompiles, lists and installs as the demo
// and the guide say, and its mod uninstalls back to the game as it was.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/tlk_writer.h"
#include "tools/program_text.h"

namespace tavik::testing {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;
};

// Runs `program` in `dir` with `input` on its standard input; standard output
// and error together. The input and output files live outside `dir`.
Result run_program(const std::string& dir, const std::string& program,
                   const std::vector<std::string>& args, const std::string& input = "") {
  TempDir io;
  io.write("in", input);
  std::string command = "cd " + quoted(dir) + " && TERM=xterm " + quoted(program);
  for (const std::string& a : args) command += " " + quoted(a);
  command += " <" + quoted(io.file("in")) + " >" + quoted(io.file("out")) + " 2>&1";
  const int rc = std::system(command.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, io.read("out")};
}

Result tavik(const std::string& dir, const std::vector<std::string>& args) {
  return run_program(dir, TAVIK_BINARY, args);
}

// Installs or uninstalls a mod the way a player does: through a link to the
// program named Setup-NAME beside NAME.tp2.
Result setup(const std::string& dir, const std::string& mod, const std::vector<std::string>& args,
             const std::string& input) {
  const fs::path link = fs::path(dir) / ("Setup-" + mod);
  if (!fs::exists(link)) fs::create_symlink(TAVIK_BINARY, link);
  return run_program(dir, "./Setup-" + mod, args, input);
}

std::string sample_game_program() {
  return (fs::path(TAVIK_BINARY).parent_path() / "tavik-sample-game").string();
}

// Writes the sample game (full or not) into `dir`; false when the generator
// has not been built.
bool write_sample_game(const std::string& dir, bool full) {
  if (!fs::exists(sample_game_program())) return false;
  std::vector<std::string> args;
  if (full) args.push_back("--full");
  args.push_back(dir);
  const Result r = run_program(".", sample_game_program(), args);
  EXPECT_EQ(r.status, 0) << r.out;
  return r.status == 0;
}

#define SAMPLE_GAME(dir, full)                                                    \
  if (!write_sample_game((dir).path(), full))                                     \
  GTEST_SKIP() << "the sample game generator " << sample_game_program()          \
               << " is not built (target tavik-sample-game)"

// The last line of a text whose lines end with CR LF.
std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t.substr(t.find_last_of('\n') + 1);
}

std::int32_t le32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return static_cast<std::int32_t>(v);
}

// Every regular file below `root` by relative path, leaving out what the
// setup runs write about themselves and the mods' emptied backup folders.
using Snapshot = std::map<std::string, std::string>;
Snapshot game_files(const std::string& root) {
  Snapshot out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || fs::is_symlink(e.symlink_status())) continue;
    const std::string name = fs::relative(e.path(), root).string();
    if (name.starts_with("Tavik.log") || name.ends_with(".DEBUG")) continue;
    out[name] = read_file(e.path().string());
  }
  return out;
}

const char* const tables[] = {"dialog.tlk", "dialogf.tlk"};

// Names the files that one snapshot has and the other lacks, or that differ.
void expect_same_files(const Snapshot& actual, const Snapshot& expected) {
  for (const auto& [name, bytes] : expected) {
    if (!actual.count(name))
      ADD_FAILURE() << "missing: " << name;
    else if (actual.at(name) != bytes)
      ADD_FAILURE() << "changed: " << name;
  }
  for (const auto& [name, bytes] : actual)
    if (!expected.count(name)) ADD_FAILURE() << "left behind: " << name;
}

TEST(SampleGame, FullGameKeepsTheFilesOfTheSmallOne) {
  TempDir small, full;
  SAMPLE_GAME(small, false);
  SAMPLE_GAME(full, true);
  const Snapshot a = game_files(small.path()), b = game_files(full.path());
  for (const auto& [name, bytes] : a) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(b.count(name));
    if (name == "chitin.key") continue;
    if (name == "dialog.tlk" || name == "dialogf.tlk") {
      // Entries are added after the small game's, which keep their numbers.
      const std::vector<std::string> old_texts = tlk_texts(bytes), new_texts = tlk_texts(b.at(name));
      ASSERT_GT(new_texts.size(), old_texts.size());
      EXPECT_TRUE(std::equal(old_texts.begin(), old_texts.end(), new_texts.begin()));
      continue;
    }
    EXPECT_EQ(b.at(name), bytes);
  }
  // The key still finds the small game's resources where they were.
  const Result r = tavik(full.path(), {"--list-files", "--biff", "data\\base.bif"});
  EXPECT_TRUE(contains(r.out, "\nGUARD.DLG\nSW1H01.ITM\nAR0100.BCS\nSPWI101.SPL\nMUSIC.2DA\nCLASWEAP.2DA\n"))
      << r.out;
  expect_in_order(r.out, {"[data\\base.bif] contains    GUARD.DLG at index 0\n",
                          "[data\\base.bif] contains   SW1H01.ITM at index 1\n",
                          "[data\\base.bif] contains   AR0100.BCS at index 2\n"});
}

TEST(SampleGame, InnkeeperDialogueShowsWeightsJournalAndOtherDialogues) {
  TempDir dir;
  SAMPLE_GAME(dir, true);
  fs::create_directories(dir.file("out"));
  Result r = tavik(dir.path(), {"--noheader", "--nofrom", "--out", "out", "INNKEEP.DLG"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string d = dir.read("out/INNKEEP.D");
  expect_in_order(
      d, {"BEGIN ~INNKEEP~ 3 // non-zero flags may indicate non-pausing dialogue\n",
          "// WARNING: this file contains non-trivial WEIGHTs\n",
          "IF WEIGHT #1 /* Triggers after states #: 1 even though they appear after this state */\n"
          "~Global(\"WF_Room\",\"GLOBAL\",1)~ THEN BEGIN 0\n",
          "IF WEIGHT #0 ~NumTimesTalkedTo(0)~ THEN BEGIN 1\n",
          "  SAY #14 /* ~Welcome to the Rusty Lantern, good sir.~ [MARLA01] "
          "~Welcome to the Rusty Lantern, my lady.~ [MARLA01F] */\n",
          " JOURNAL #20 /* ~I took a room at the Rusty Lantern.~ */ FLAGS 128 GOTO 3\n",
          "IF WEIGHT #2 ~True()~ THEN BEGIN 2\n",
          "  IF ~!Global(\"Library\",\"GLOBAL\",1)~ THEN REPLY #4 /* ~I seek the library.~ */ "
          "EXTERN ~GUARD~ 2\n",
          "  IF ~~ THEN EXTERN ~GUARD~ 0\n"});

  // Decompiled with its texts moved out and compiled back, it is the same
  // dialogue: the weights keep the order of its state triggers.
  fs::create_directories(dir.file("back"));
  r = tavik(dir.path(), {"--trans", "--out", "back", "INNKEEP.DLG"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = tavik(dir.path(), {"--out", "back", "back/INNKEEP.D", "back/INNKEEP.TRA"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  EXPECT_EQ(dir.read("back/INNKEEP.DLG"), dir.read("override/innkeep.dlg"));
}

TEST(SampleGame, EffectsOfTheFullGamesFilesByName) {
  TempDir dir;
  SAMPLE_GAME(dir, true);
  const Result r = tavik(dir.path(), {"--list-eff", "RING01.ITM", "--list-eff", "SPWI116.SPL",
                                      "--list-eff", "NOSLEEP.EFF"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Each listing, whatever order the program keeps them in.
  for (const char* listing : {
           "[RING01.ITM] has effects:\n"
           "\tDisplay string ~You feel sure of your way.~ #26\n"
           "\tImmunity to effect (Poison)\n"
           "\tUnknown (3D)\n"
           "\tUnknown (140)\n"
           "\tBonus to AC\n",
           "[SPWI116.SPL] has effects:\n"
           "\tSleep\n"
           "\tDisplay string ~Drowsiness overcomes you.~ #28\n",
           "[NOSLEEP.EFF] has effects:\n"
           "\tImmunity to effect (Sleep)\n",
       })
    EXPECT_TRUE(contains(r.out, listing)) << listing << "\nin:\n" << r.out;
}

// The blocks of a generated TP2 script, one per COPY line, in sorted order
// (a directory lists its files in no fixed order).
std::vector<std::string> copy_blocks(const std::string& script) {
  std::vector<std::string> blocks;
  std::size_t at = script.find("\nCOPY ");
  while (at != std::string::npos) {
    const std::size_t next = script.find("\nCOPY ", at + 1);
    blocks.push_back(script.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

TEST(SampleGame, GeneratedScriptRecreatesTheTextsInTheSmallGame) {
  TempDir full, small;
  SAMPLE_GAME(full, true);
  SAMPLE_GAME(small, false);
  const Result made = tavik(full.path(), {"--automate", "override", "--automate-min", "12",
                                          "--textout", "recreate.txt"});
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string script = full.read("recreate.txt");
  const std::vector<std::string> blocks = copy_blocks(script);
  // Every file with texts above entry 12 gets its SAY lines; the spell's
  // description is entry 12 and the area's third region entry 5: no lines.
  // The guard's creature gets a block without any.
  ASSERT_EQ(blocks.size(), 5u) << script;
  EXPECT_TRUE(contains(script, "  SAY NAME1 ~Marla~ ~Marla~\n")) << script;
  EXPECT_TRUE(contains(script, "  SAY 0x76 ~You feel sure of your way.~ ~You feel sure of your way.~\n"));
  EXPECT_TRUE(contains(script, "  SAY 0xa6 ~Drowsiness overcomes you.~ ~Drowsiness overcomes you.~\n"));
  EXPECT_TRUE(contains(script, "  SAY 0x328 ~A notice: rooms to let at the Rusty Lantern.~"));
  EXPECT_FALSE(contains(script, "SAY UNIDENTIFIED_DESC ~Magic Missile~")) << script;
  EXPECT_FALSE(contains(script, "0x3ec")) << script;

  // Installed into the small game, whose string table ends at entry 12, the
  // script gives the same files the same texts under new numbers.
  for (const char* file : {"ring01.itm", "spwi116.spl", "innkeep.cre", "ar0200.are"})
    small.write(std::string("override/") + file, full.read(std::string("override/") + file));
  small.write("recreate.tp2", "BACKUP ~recreate~\nAUTHOR ~me~\nBEGIN ~texts~\n" + script);
  fs::create_directories(small.file("recreate"));
  const Result installed = setup(small.path(), "Recreate", {"--yes"}, "");
  ASSERT_EQ(installed.status, 0) << installed.out;
  ASSERT_TRUE(contains(installed.out, "SUCCESSFULLY INSTALLED [texts]")) << installed.out;
  const Result again = tavik(small.path(), {"--automate", "override", "--automate-min", "12",
                                            "--textout", "again.txt"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(copy_blocks(small.read("again.txt")), blocks);
  EXPECT_NE(small.read("override/ring01.itm"), full.read("override/ring01.itm"))
      << "the strrefs should be the small game's own";
}

// The new strings of an English installation, in the order the components
// add them: the sword (32, 33), the dialogue (34 to 41), the kit (42 to 44)
// and the scout's name (45).
constexpr int first_new_string = 32;

TEST(SampleGame, WayfarerInstallsEveryComponentAndUninstallsToTheGameAsItWas) {
  TempDir dir;
  SAMPLE_GAME(dir, true);
  const Snapshot original = game_files(dir.path());

  Result r = setup(dir.path(), "Wayfarer", {"--yes"}, "0\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  expect_in_order(r.out, {"\nChoose your language:\n 0 [English]\n 1 [Deutsch]\n", "Using Language [English]\n",
                          "\nSUCCESSFULLY INSTALLED [The Wayfarer's sword]\n",
                          "\nSUCCESSFULLY INSTALLED [A scout at the inn]\n",
                          "\nSUCCESSFULLY INSTALLED [Scripts that notice the scout]\n",
                          "\nSUCCESSFULLY INSTALLED [The Wayfarer kit]\n",
                          "\nSUCCESSFULLY INSTALLED [A song for the road]\n"});
  EXPECT_TRUE(contains(dir.read("Tavik.log"),
                       "~WAYFARER.TP2~ #0 #0\n~WAYFARER.TP2~ #0 #1\n~WAYFARER.TP2~ #0 #2\n"
                       "~WAYFARER.TP2~ #0 #3\n~WAYFARER.TP2~ #0 #4\n"))
      << dir.read("Tavik.log");

  // The sword: the game's long sword with new names, description and price,
  // and its row in the item table.
  fs::create_directories(dir.file("orig"));
  r = tavik(dir.path(), {"--biff-get", "SW1H01\\.ITM", "--out", "orig"});
  std::string expected_sword = dir.read("orig/SW1H01.ITM");
  ASSERT_GE(expected_sword.size(), 0x58u) << r.out;
  const auto put = [&](std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i) expected_sword[at + i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
  };
  put(0x08, first_new_string);
  put(0x0C, first_new_string);
  put(0x54, first_new_string + 1);
  put(0x34, 400);
  EXPECT_EQ(dir.read("override/WFSWORD.ITM"), expected_sword);
  fs::remove_all(dir.file("orig"));
  EXPECT_EQ(last_line(dir.read("override/items.2da")), "WFSWORD   20        400");

  // The dialogue: the scout, and a reply of the innkeeper that leads to him.
  fs::create_directories(dir.file("out"));
  r = tavik(dir.path(), {"--noheader", "--nofrom", "--out", "out", "WFSCOUT.DLG", "INNKEEP.DLG"});
  ASSERT_EQ(r.status, 0) << r.out;
  expect_in_order(dir.read("out/WFSCOUT.D"),
                  {"// WARNING: this file contains non-trivial WEIGHTs\n",
                   "IF WEIGHT #1 /* Triggers after states #: 1 even though they appear after this state */\n",
                   "  SAY #34 /* ~Hail, friends. Tomas, scout of the gate watch.~ [WFSCOUT1] */\n",
                   " JOURNAL #36 /* ~Tomas the scout told me about the road north.~ */ GOTO 2\n",
                   "IF WEIGHT #0 ~Global(\"WF_Met\",\"GLOBAL\",1)~ THEN BEGIN 1\n",
                   "~Ask Marla at the inn for a room, my lady.~ */\n",
                   "EXTERN ~INNKEEP~ 2\n"});
  EXPECT_TRUE(contains(dir.read("out/INNKEEP.D"),
                       "  IF ~~ THEN REPLY #41 /* ~Is that the scout by the fire?~ */ EXTERN ~WFSCOUT~ 0\n"));
  fs::remove_all(dir.file("out"));

  // Script extension: the three area scripts of the key start with the new
  // block; the game script ends with the patched one.
  for (const char* script : {"override/AR0100.BCS", "override/AR0200.BCS", "override/AR0300.BCS"}) {
    const std::string text = dir.read(script);
    EXPECT_LT(text.find("GLOBALWF_Seen"), text.find("_Visited")) << script << ":\n" << text;
  }
  const std::string baldur = dir.read("override/baldur.bcs");
  EXPECT_LT(baldur.find("GLOBALChapter"), baldur.find("GLOBALWF_Arrived")) << baldur;
  EXPECT_FALSE(contains(baldur, "WF_Seen")) << baldur;

  // The kit, in every table it touches.
  struct Row {
    const char* table;
    const char* last_line;
  };
  for (const Row& row : std::vector<Row>{
           {"override/kitlist.2da", "3  WAYFARER 42 43 44 WFABIL 3 0x00010000"},
           {"override/CLASWEAP.2DA", "WAYFARER   1       1            1"},
           {"override/ABCLASRQ.2DA", "WAYFARER   9        15       0        0        0        0"},
           {"override/ABCLSMOD.2DA", "WAYFARER   0        1        0        0        0        0"},
           {"override/ABDCDSRQ.2DA", "WAYFARER   15       17       0        0        0        0"},
           {"override/ABDCSCRQ.2DA", "WAYFARER   17       0        0        0        0        0"},
           {"override/ALIGNMNT.2DA", "WAYFARER   1   1   0   1   1   0   1   1   0"},
           {"override/DUALCLAS.2DA", "WAYFARER   0        0       0     0      0      1"},
           {"override/LUABBR.2DA", "WAYFARER     Wfr"},
           {"override/K_F_H.2DA", "3  3"},
           {"override/WEAPPROF.2DA", "SPEAR        92   2        2          1 2"},
           {"override/25STWEAP.2DA", "SLOT2               *                   *                   *"
                                     "                                       "},
           {"override/songlist.2da", "3 WF_Road wfroad.mus"},
       }) {
    EXPECT_EQ(last_line(dir.read(row.table)), row.last_line) << row.table;
  }
  EXPECT_TRUE(contains(dir.read("override/WEAPPROF.2DA"), "ARCHER WAYFARER\r\n"));
  EXPECT_TRUE(contains(dir.read("override/25STWEAP.2DA"), "ARCHER              WAYFARER            \r\n"));
  EXPECT_EQ(dir.read("override/WFABIL.2DA"), dir.read("wayfarer/wfabil.2da"));
  const std::string scout = dir.read("override/WFSCOUT.CRE");
  EXPECT_EQ(le32_at(scout, 0x244), 3) << "the scout's kit is the kit's KITLIST.2DA row";
  EXPECT_EQ(le32_at(scout, 0x08), first_new_string + 13);
  const std::vector<std::string> texts = tlk_texts(dir.read("dialog.tlk"));
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(first_new_string + 14));
  EXPECT_EQ(texts[42], "wayfarer");
  EXPECT_EQ(texts[43], "Wayfarer");
  EXPECT_EQ(texts[45], "Tomas the Scout");
  EXPECT_EQ(dir.read("music/wfroad.mus"), dir.read("wayfarer/music/wfroad.mus"));

  // Uninstalling: every file is back; the string tables keep the new texts
  // after the game's own.
  r = setup(dir.path(), "Wayfarer", {"--uninstall"}, "0\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  EXPECT_FALSE(contains(dir.read("Tavik.log"), "~WAYFARER.TP2~")) << dir.read("Tavik.log");
  Snapshot now = game_files(dir.path());
  for (const char* t : tables) {
    const std::vector<std::string> before = tlk_texts(original.at(t)), after = tlk_texts(now.at(t));
    ASSERT_GE(after.size(), before.size()) << t;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << t;
    now.erase(t);
  }
  Snapshot expected = original;
  for (const char* t : tables) expected.erase(t);
  expect_same_files(now, expected);
}

TEST(SampleGame, WayfarerSpeaksTheChosenLanguage) {
  struct Case {
    const char* answer;
    const char* log_line;
    const char* scout_line;
    const char* kit_name;
  };
  const Case cases[] = {
      {"0\n", "~WAYFARER.TP2~ #0 #1\n", "Hail, friends. Tomas, scout of the gate watch.", "Wayfarer"},
      {"1\n", "~WAYFARER.TP2~ #1 #1\n", "Seid gegr\xfc\xdft, Freunde. Tomas, Kundschafter der Torwache.",
       "Wanderer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TempDir dir;
    SAMPLE_GAME(dir, true);
    const Result r = setup(dir.path(), "Wayfarer", {"--yes"}, c.answer);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
    EXPECT_TRUE(contains(dir.read("Tavik.log"), c.log_line)) << dir.read("Tavik.log");
    const std::vector<std::string> texts = tlk_texts(dir.read("dialog.tlk"));
    const std::string scout = dir.read("override/WFSCOUT.DLG");
    ASSERT_GE(scout.size(), 0x38u);
    const std::int32_t first_say = le32_at(scout, le32_at(scout, 12));
    ASSERT_GE(first_say, 0);
    ASSERT_LT(static_cast<std::size_t>(first_say), texts.size());
    EXPECT_EQ(texts[first_say], c.scout_line);
    EXPECT_NE(std::find(texts.begin(), texts.end(), c.kit_name), texts.end()) << c.kit_name;
  }
}

}  // namespace
}  // namespace tavik::testing
