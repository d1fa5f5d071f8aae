// Enhanced Edition games through the program itself: a copy of the real
// BG2:EE data with generated string tables under lang/, read without
// --tlkin, searched, and installed into and uninstalled from; the family
// each game is taken for; and the string search in UTF-8 and Latin-1 tables.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/key_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"
#include "tools/program_text.h"

namespace tavik::testing {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out;  // standard output and error together
};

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

// A player's run of the mod's installer: a link to the program named
// Setup-NAME in the game directory.
Result setup(const std::string& dir, const std::string& mod, const std::vector<std::string>& args) {
  const fs::path link = fs::path(dir) / ("Setup-" + mod);
  if (!fs::exists(link)) fs::create_symlink(TAVIK_BINARY, link);
  return run_program(dir, "./Setup-" + mod, args);
}

using Snapshot = std::map<std::string, std::string>;
Snapshot game_files(const std::string& root) {
  Snapshot out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !fs::is_symlink(e.symlink_status()))
      out[fs::relative(e.path(), root).string()] = read_file(e.path().string());
  return out;
}

std::string bg2ee_partial() {
  const std::string shared = shared_dir();
  const std::string dir = shared + "/games/bg2ee-partial";
  return !shared.empty() && fs::exists(dir + "/chitin.key") ? dir : "";
}

// The highest strref mazzy.dlg uses is 134378.
constexpr int mazzy_entries = 135000;
// Runs that add strings use a smaller table: the program keeps a table of
// more than a megabyte in memory that it maps itself, where the leak
// checker of the sanitizer builds does not look for the texts it points to.
constexpr int small_entries = 1000;

std::vector<TlkRow> numbered_rows(const std::string& word, int n) {
  std::vector<TlkRow> rows(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)].text = word + " " + std::to_string(i);
  return rows;
}

// A copy of bg2ee-partial (its files other than the reference readings)
// with generated tables in lang/en_US/ and lang/de_DE/.
struct EeGame {
  TempDir dir;
  std::vector<TlkRow> english;

  EeGame(const std::string& source, int entries) : english(numbered_rows("English", entries)) {
    for (const char* part : {"chitin.key", "data", "override"})
      fs::copy(fs::path(source) / part, fs::path(dir.path()) / part, fs::copy_options::recursive);
    dir.write("lang/en_US/dialog.tlk", tlk_file(english));
    dir.write("lang/de_DE/dialog.tlk", tlk_file(numbered_rows("Deutsch", 50)));
  }
  const std::string& path() const { return dir.path(); }
};

#define EE_GAME(name, entries)                                                        \
  const std::string source_of_##name = bg2ee_partial();                              \
  if (source_of_##name.empty())                                                       \
    GTEST_SKIP() << "bg2ee-partial not found at " << shared_dir() << "/games (../shared)"; \
  EeGame name(source_of_##name, entries)

TEST(EnhancedEdition, ReadsTheTablesUnderLangWithoutTlkin) {
  EE_GAME(game, mazzy_entries);
  fs::create_directory(game.dir.file("out"));
  Result r = tavik(game.path(), {"--out", "out", "MAZZY.DLG"});
  ASSERT_EQ(r.status, 0) << r.out;
  expect_in_order(r.out, {"[./chitin.key] 191 BIFFs, 62570 resources\n",
                          "Language [en_US] chosen from [./lang]; also there: de_DE\n",
                          "[./lang/en_US/dialog.tlk] 135000 string entries\n",
                          "[.] game family: bg2ee (string tables under lang/, MEL01.CRE)\n",
                          "[out/MAZZY.D] created from [MAZZY.DLG]\n"});
  const std::string d = game.dir.read("out/MAZZY.D");
  EXPECT_TRUE(contains(d, "// dialog   : ./lang/en_US/dialog.tlk\n// dialogF  : (none)\n")) << d;
  // Every text shown is the English table's entry of that number.
  const std::regex say("SAY #([0-9]+) /\\* ~([^~]*)~");
  int says = 0;
  for (auto m = std::sregex_iterator(d.begin(), d.end(), say); m != std::sregex_iterator(); ++m) {
    EXPECT_EQ((*m)[2].str(), "English " + (*m)[1].str());
    ++says;
  }
  EXPECT_EQ(says, 58) << d;

  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {{"--string", "134378"}, "String #134378 is ~English 134378~\n"},
      {{"--language", "de_DE", "--string", "7"}, "String #7 is ~Deutsch 7~\n"},
      {{"--strfind", "english 1234$"}, "String #1234 is ~English 1234~\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    r = tavik(game.path(), c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
    EXPECT_EQ(r.out.find("String #"), r.out.rfind("String #")) << r.out;
  }
  EXPECT_FALSE(fs::exists(game.dir.file("dialog.tlk")));
}

// A mod that adds a string and changes one, installed by a player and taken
// off again: both act on lang/en_US/dialog.tlk, the other language's table
// is never touched, and no dialog.tlk appears beside chitin.key.
TEST(EnhancedEdition, InstallAndUninstallActOnTheLanguagesTable) {
  EE_GAME(game, small_entries);
  game.dir.write("eemod.tp2",
                 "BACKUP ~eemod/backup~\nAUTHOR ~tester~\n"
                 "BEGIN ~Strings under lang~\n"
                 "  COPY_EXISTING ~SW1H01.ITM~ ~override/SW1H01.ITM~\n"
                 "    SAY 0x0C ~A sword with a new name~\n"
                 "  STRING_SET 3 ~Three, changed~\n");
  game.dir.write("eemod/backup/.keep", "");
  const Snapshot before = game_files(game.path());

  Result r = setup(game.path(), "EEMod", {"--yes"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  EXPECT_TRUE(contains(r.out, "[./lang/en_US/dialog.tlk] created, 1001 string entries\n")) << r.out;
  const std::vector<std::string> texts = tlk_texts(game.dir.read("lang/en_US/dialog.tlk"));
  ASSERT_EQ(texts.size(), 1001u);
  EXPECT_EQ(texts[3], "Three, changed");
  EXPECT_EQ(texts[1000], "A sword with a new name");
  const std::string sword = game.dir.read("override/sw1h01.itm");  // the name on disk
  ASSERT_GE(sword.size(), 0x10u);
  EXPECT_EQ(sword.substr(0x0C, 4), std::string("\xe8\x03\x00\x00", 4));  // 1000
  EXPECT_EQ(game.dir.read("lang/de_DE/dialog.tlk"), before.at("lang/de_DE/dialog.tlk"));
  EXPECT_FALSE(fs::exists(game.dir.file("dialog.tlk")));
  EXPECT_FALSE(fs::exists(game.dir.file("dialogf.tlk")));

  r = setup(game.path(), "EEMod", {"--uninstall"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "ERROR")) << r.out;
  EXPECT_TRUE(contains(r.out, "[./lang/en_US/dialog.tlk] created, 1001 string entries\n")) << r.out;
  // Every file as it was; the English table with its own entries as they
  // were, the appended one staying at its end (saved games may show it).
  Snapshot after = game_files(game.path());
  after.erase("Tavik.log");
  after.erase("Tavik.log.bak");
  after.erase("Tavik.log.records");
  after.erase("Tavik.log.lock");
  after.erase("SETUP-EEMOD.DEBUG");
  std::vector<TlkRow> english = game.english;
  english.push_back(TlkRow{"A sword with a new name", "", 7, 0, 0});
  Snapshot expected = before;
  expected["lang/en_US/dialog.tlk"] = tlk_file(english);
  for (const auto& [name, bytes] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.count(name));
    EXPECT_TRUE(after.at(name) == bytes);
  }
  for (const auto& entry : after) EXPECT_TRUE(expected.count(entry.first)) << "left behind: " << entry.first;
}

// A string appended on the command line with the game's dialog.tlk as the
// output goes to the table the game reads.
TEST(EnhancedEdition, AppendedStringGoesToTheLanguagesTable) {
  EE_GAME(game, small_entries);
  const Result r = tavik(game.path(), {"--strapp", "Brand new", "--tlkout", "dialog.tlk"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "[./lang/en_US/dialog.tlk] created, 1001 string entries\n")) << r.out;
  const std::vector<std::string> texts = tlk_texts(game.dir.read("lang/en_US/dialog.tlk"));
  ASSERT_EQ(texts.size(), 1001u);
  EXPECT_EQ(texts.back(), "Brand new");
  EXPECT_FALSE(fs::exists(game.dir.file("dialog.tlk")));
  // Another name is written as given.
  const Result other = tavik(game.path(), {"--strapp", "Newer", "--tlkout", "new.tlk"});
  ASSERT_EQ(other.status, 0) << other.out;
  EXPECT_EQ(tlk_texts(game.dir.read("new.tlk")).size(), 1002u);
}

std::string sample_game_program() {
  return (fs::path(TAVIK_BINARY).parent_path() / "tavik-sample-game").string();
}

TEST(GameFamily, PrintedForTheRealGamesAndTheSampleGame) {
  struct Case {
    const char* name;
    std::string dir;  // where the program runs, "" for a skipped case
    std::vector<std::string> args;
    std::string line;
  };
  const std::string bg2 = bg2ee_partial();
  const std::string demo = shared_dir().empty() ? "" : shared_dir() + "/games/demo";
  TempDir cwd, sample, ee_copy;
  cwd.write("table.tlk", tlk_file_of_texts({"x"}));
  const bool has_sample = fs::exists(sample_game_program()) &&
                          run_program(".", sample_game_program(), {sample.path()}).status == 0;
  std::optional<EeGame> ee;
  if (!bg2.empty()) ee.emplace(bg2, small_entries);
  const Case cases[] = {
      {"bg2ee-partial as published (no tables)", bg2.empty() ? "" : cwd.path(),
       {"--game", bg2, "--tlkin", "table.tlk"}, "[" + bg2 + "] game family: bg2ee (OH8000.ARE, MEL01.CRE)\n"},
      {"bg2ee-partial with tables under lang/", ee ? ee->path() : "", {},
       "[.] game family: bg2ee (string tables under lang/, MEL01.CRE)\n"},
      {"the demo game", demo.empty() ? "" : cwd.path(), {"--game", demo},
       "[" + demo + "] game family: unknown (no marker found)\n"},
      {"the sample game", has_sample ? sample.path() : "", {},
       "[.] game family: unknown (no marker found)\n"},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dir.empty()) continue;
    std::vector<std::string> args = c.args;
    args.push_back("--string");
    args.push_back("0");
    const Result r = tavik(c.dir, args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, c.line)) << r.out;
    ++ran;
  }
  if (ran < 4) GTEST_SKIP() << ran << " of 4 games checked: ../shared or the sample game generator is absent";
}

// The same search in a UTF-8 table and in a Latin-1 one: in UTF-8 only A-Z
// fold, so the e acute C3 A9 does not match inside the CJK character
// E3 A9 80, which Latin-1 folding of C3 (A tilde) would make it.
TEST(StringSearch, Utf8AndLatin1TablesSideBySide) {
  struct Case {
    const char* name;
    bool lang;  // tables under lang/en_US/ (an Enhanced Edition)
    std::vector<std::string> texts;
    std::string pattern;
    std::vector<int> found;
  };
  const std::vector<std::string> utf8 = {"caf\xc3\xa9", "CAF\xc3\xa9", "\xe3\xa9\x80"};
  const std::vector<std::string> latin1 = {"caf\xe9", "CAF\xc9", "caf\xc3\xa9"};
  const Case cases[] = {
      {"UTF-8 under lang/: ASCII letters fold", true, utf8, "caf\xc3\xa9", {0, 1}},
      {"UTF-8 under lang/: no piece of a character folds", true, utf8, "\xc3\xa9", {0, 1}},
      {"UTF-8 by its content alone", false, utf8, "\xc3\xa9", {0, 1}},
      {"Latin-1: accented capitals fold", false, latin1, "caf\xe9", {0, 1}},
      {"Latin-1: A tilde folds to a tilde", false, latin1, "\xe3", {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    KeyWriter key;
    key.add_biff("data\\x.bif");
    dir.write("chitin.key", key.bytes());
    dir.write(c.lang ? "lang/en_US/dialog.tlk" : "dialog.tlk", tlk_file_of_texts(c.texts));
    const Result r = tavik(dir.path(), {"--strfind", c.pattern});
    EXPECT_EQ(r.status, 0) << r.out;
    std::string found;
    for (int n : c.found) found += "String #" + std::to_string(n) + " is ~" + c.texts[n] + "~\n";
    const std::size_t first = r.out.find("String #");
    EXPECT_EQ(first == std::string::npos ? "" : r.out.substr(first), found) << r.out;
  }
}

}  // namespace
}  // namespace tavik::testing
