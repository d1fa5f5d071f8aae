/*
 * Checks how a game is found and loaded, how its resources are looked up, and how its string
 * tables are changed, searched and rolled back. Most tests write a small game into a temporary
 * directory, choose directories, tables or language through process-wide setters, and then call
 * load_game, which reads those settings and returns the Game that later calls work on. The
 * settings therefore have to be made before loading, and are reset between cases that load more
 * than once with different choices. Directory listings are shared state too and are dropped when
 * files change on disk. Console output is captured so that messages can be compared word for word.
 * The last tests use real game data and skip themselves when it is not there.
 */
#include "resources/load.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "support/biff_writer.h"
#include "support/console_capture.h"
#include "support/effect_files.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace tavik::load {
namespace {

using testing::ConsoleCapture;

// Type codes written into the test keys. A lookup by extension finds an entry only if the
// extension stands for the same code, so "ITM" has to lead to the value used for itm here.
constexpr int itm = 0x3ED, dlg = 0x3F3, tis = 0x3EB;

// Every test starts from the initial settings, since they are process-wide.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Directories, table names and language set by one test would otherwise decide what load_game
    // finds in the next one.
    reset_settings();
    util::forget_directory_listings();
  }
  // Resets once more at the end, so that tests of other fixtures in the same process do not
  // inherit the directories set here.
  void TearDown() override { reset_settings(); }
};

// A small game: one archive in the game directory (file names on disk in
// another letter case than the key's), one found only below CD2, one
// missing, and an override directory.
struct SampleGame {
  testing::TempDir dir;

  SampleGame() {
    testing::KeyWriter key;
    // The order of these calls numbers the archives: Items is 0, Moved is 1 and Gone is 2. The
    // resources below refer to them by that number.
    key.add_biff("data\\Items.bif");
    key.add_biff("data\\Moved.bif");
    key.add_biff("data\\Gone.bif");
    key.add_resource("SW1H01", itm, 0, 0);
    // The numbers after the type are the archive and the position of the file in it, so 0, 1 is
    // the second file added to Items.bif, "archived dagger". Reordering the add_file calls below
    // would give resources each other's bytes.
    key.add_resource("DAGGER", itm, 0, 1);
    key.add_resource("BOTH", itm, 0, 2);
    key.add_resource("EMPTY", itm, 0, 3);
    // A tileset is addressed by the last number, counted from 1, and its file position stays 0.
    // Here 1 means the first tileset added to Items.bif.
    key.add_resource("AR0602", tis, 0, 0, 1);
    key.add_resource("MOVED", dlg, 1, 0);
    key.add_resource("GONE", dlg, 2, 0);
    dir.write("CHITIN.KEY", key.bytes());

    testing::BiffWriter items;
    items.add_file("archived sw1h01", itm);
    items.add_file("archived dagger", itm);
    items.add_file("archived both", itm);
    items.add_file("archived empty", itm);
    items.add_tileset("tile", 1, 4);
    dir.write("DATA/items.BIF", items.bytes());
    testing::BiffWriter moved;
    moved.add_file("moved dialogue");
    // No file is written at the path the key gives, data/Moved.bif, so MOVED can be read only if
    // the CD2 directory is tried as well.
    dir.write("CD2/data/Moved.bif", moved.bytes());

    dir.write("dialog.tlk", testing::tlk_file_of_texts({"zero", "one", "two"}));
    // This file hides the archived BOTH, while the empty EMPTY.ITM below does not hide the
    // archived EMPTY: an override file of no length counts as absent.
    dir.write("override/both.itm", "override both");
    dir.write("override/EMPTY.ITM", "");
    // Drops listings taken before these files were written, since names are matched without regard
    // to letter case by way of the listings.
    util::forget_directory_listings();
  }

  std::string path() const { return dir.path(); }
};

// Loads with the current settings and discards what is printed. A test that checks the messages of
// loading calls load_game under its own capture instead.
Game load_quietly() {
  ConsoleCapture quiet;
  return load_game();
}

TEST_F(LoadTest, CandidateDirectories) {
  // The result starts with an extra ".", so five arguments give six directories. A path to a
  // program, with .exe in any letter case, gives the directory holding it, a bare program name
  // gives ".", and a trailing separator is dropped. Repeated places are kept.
  EXPECT_EQ(candidate_game_dirs({"C:\\Games\\BG2\\BG2Main.Exe", ".", "Torment.exe",
                                 "C:\\Program Files\\Black Isle\\BGII - SoA\\",
                                 "/opt/bg/BGMain.exe"}),
            (std::vector<std::string>{".", "C:\\Games\\BG2", ".", ".",
                                      "C:\\Program Files\\Black Isle\\BGII - SoA", "/opt/bg"}));
  // candidate_game_dirs gives {".", "."} for this argument. Each add_game_dir then puts its
  // directory in front, so B, added last, is tried first.
  set_game_dirs(candidate_game_dirs({"."}));
  add_game_dir("A");
  add_game_dir("B");
  EXPECT_EQ(game_dirs(), (std::vector<std::string>{"B", "A", ".", "."}));
}

TEST_F(LoadTest, LoadsFromTheFirstDirectoryWithAKey) {
  SampleGame g;
  testing::TempDir empty_key;
  empty_key.write("chitin.key", "");
  // The first directory has a key of no length and the second does not exist. Both are passed over
  // without an error, so loading has to settle on the third.
  set_game_dirs({empty_key.path(), "/nonexistent", g.path()});
  add_search_dir("mine");
  ConsoleCapture console;
  const Game game = load_game();
  EXPECT_EQ(game.directory, g.path());
  EXPECT_EQ(game.key.resources.size(), 7u);
  // The path is built from the directory and the usual lower-case name. The key is reported as
  // chitin.key in the same way below, although the file on disk is CHITIN.KEY.
  EXPECT_EQ(game.tlk_path, g.path() + "/dialog.tlk");
  ASSERT_EQ(game.tlk.size(), 3u);
  EXPECT_EQ(game.tlk[2].text, "two");
  EXPECT_FALSE(game.ftlk);
  EXPECT_EQ(game.ftlk_path, "(none)");
  EXPECT_FALSE(game.tlk_modified);
  EXPECT_TRUE(game.biff_cache.empty());
  // The lookup shows that loading also built the text index: "one" is the second entry, strref 1.
  EXPECT_EQ(tlk::find_string(tlk::LocalString{"one", "", "", ""}, game.tlk, game.ftlk,
                             game.tlk_index),
            1);
  // Loading appends the override directory after the directories given by the user, which is why a
  // --search directory wins over override/.
  EXPECT_EQ(search_dirs(), (std::vector<std::string>{"mine", g.path() + "/override"}));
  const std::string key_path = g.path() + "/chitin.key";
  EXPECT_NE(console.text().find("[" + key_path + "] 3 BIFFs, 7 resources\n"), std::string::npos);
}

TEST_F(LoadTest, TablesGivenOnTheCommandLine) {
  SampleGame g;
  testing::TempDir other;
  const std::string male = other.write("m.tlk", testing::tlk_file_of_texts({"him"}));
  const std::string female = other.write("f.tlk", testing::tlk_file_of_texts({"her"}));
  // The entry counts tell the tables apart: this one, found beside dialog.tlk without being named,
  // has three entries, and those named explicitly have one.
  g.dir.write("dialogf.tlk", testing::tlk_file_of_texts({"null", "eins", "zwei"}));
  set_game_dirs({g.path()});

  Game game = load_quietly();
  ASSERT_TRUE(game.ftlk);
  EXPECT_EQ(game.ftlk->size(), 3u);
  EXPECT_EQ(game.ftlk_path, g.path() + "/dialogf.tlk");

  // Clears the earlier choices before the same game is loaded again, this time with both tables
  // named. The dialogf.tlk in its directory must then lose to the one named.
  reset_settings();
  set_game_dirs({g.path()});
  set_tlk_in(male);
  set_ftlk_in(female);
  game = load_quietly();
  EXPECT_EQ(game.tlk_path, male);
  EXPECT_EQ(game.tlk[0].text, "him");
  EXPECT_EQ(game.ftlk_path, female);
  EXPECT_EQ((*game.ftlk)[0].text, "her");
}

// String tables are not held to the size limit of other files: merged
// games have tables past it.
TEST_F(LoadTest, StringTablesLoadPastTheFileSizeLimit) {
  SampleGame g;
  const std::string big = g.dir.write("big.tlk", testing::tlk_file_of_texts({"far"}));
  // Growing the file pads it with zero bytes after the table, so its one entry still reads as
  // "far" while the size is a single byte over the limit.
  std::filesystem::resize_file(big, util::max_file_size + 1);
  // The copy becomes the female table found in the game directory, so both ways of reaching a
  // table, by name and by discovery, are tried past the limit.
  std::filesystem::copy_file(big, g.dir.file("dialogf.tlk"),
                             std::filesystem::copy_options::overwrite_existing);
  set_game_dirs({g.path()});
  set_tlk_in(big);
  ConsoleCapture console;
  Game game = load_game();
  EXPECT_EQ(game.tlk[0].text, "far");
  ASSERT_TRUE(game.ftlk);
  EXPECT_EQ((*game.ftlk)[0].text, "far");
  EXPECT_NE(console.text().find(util::format("[%s] loaded, %lld bytes\n", big.c_str(),
                                             util::max_file_size + 1)),
            std::string::npos);
  EXPECT_EQ(console.text().find("TOO BIG"), std::string::npos);
  // load_resource takes name and extension apart, so the four characters of ".tlk" are cut off.
  // The last argument lifts the size limit, and without it the same file fails below.
  EXPECT_EQ(load_resource(game, false, big.substr(0, big.size() - 4), "tlk", true).bytes.size(),
            static_cast<std::size_t>(util::max_file_size + 1));
  EXPECT_THROW(load_resource(game, false, big.substr(0, big.size() - 4), "tlk"), util::Failure);
}

TEST_F(LoadTest, SaysWhereItLookedWhenNothingIsThere) {
  SampleGame g;
  testing::TempDir no_tlk;
  // Copies only the key, so loading gets past the search for CHITIN.KEY and stops at the string
  // table.
  no_tlk.write("chitin.key", g.dir.read("CHITIN.KEY"));
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::string printed;
    std::string error;
    // Null leaves the table to be found by itself. Otherwise the name is passed to set_tlk_in, and
    // the message lists that name alone instead of the one in the game directory.
    const char* tlk_in = nullptr;
  };
  const std::string where = "Run this program in the game directory, or name that directory with "
                            "--game DIR.\n";
  const Case cases[] = {
      {"no key", {"/nonexistent/a", "/nonexistent/b"},
       "\nERROR: Unable to find CHITIN.KEY in:\n\t/nonexistent/a\n\t/nonexistent/b\n" + where,
       "Unable to find CHITIN.KEY: run me in your main BGII directory"},
      // Each place once; the Windows default is no place on this system.
      {"no key in the default places",
       {"/nonexistent/a", ".", ".", ".", "/nonexistent/a", ".", "C:\\Program Files\\Black Isle\\BGII - SoA"},
       "\nERROR: Unable to find CHITIN.KEY in:\n\t/nonexistent/a\n\t.\n" + where,
       "Unable to find CHITIN.KEY: run me in your main BGII directory"},
      {"no string table", {no_tlk.path()},
       "\nERROR: Unable to find DIALOG.TLK in:\n\t" + no_tlk.path() +
           "/dialog.tlk\n\nPlease run this program in your main BGII directory.\n",
       "Unable to find DIALOG.TLK"},
      {"no string table by --tlkin", {no_tlk.path()},
       "\nERROR: Unable to find DIALOG.TLK in:\n\tnothere.tlk\n\nPlease run this program in your "
       "main BGII directory.\n[nothere.tlk] is named by --tlkin (or as a TLK argument) and does "
       "not exist.\n",
       "Unable to find DIALOG.TLK", "nothere.tlk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a table named for one case would still be set for the next.
    reset_settings();
    set_game_dirs(c.dirs);
    if (c.tlk_in) set_tlk_in(c.tlk_in);
    ConsoleCapture console;
    try {
      load_game();
      // Reached only when loading did not throw. The test then fails here instead of passing
      // without having checked the error.
      ADD_FAILURE() << "loaded";
    } catch (const util::Failure& f) {
      EXPECT_EQ(f.what(), c.error);
    }
    // What it printed last (the key is loaded and reported first).
    const std::string printed = console.text();
    // Compares only the end of the output. The min keeps the start from going below zero: with 10
    // characters printed and 50 expected, substr starts at 0 and the comparison fails normally,
    // where 10 - 50 would wrap around and make substr throw.
    EXPECT_EQ(printed.substr(printed.size() - std::min(printed.size(), c.printed.size())),
              c.printed);
  }
}

// An Enhanced Edition keeps its tables under lang/CODE/; each file below
// holds one entry naming it, so the test sees which was read.
TEST_F(LoadTest, StringTablesUnderLang) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // relative paths of the tables
    std::optional<std::string> language;
    std::string male;    // the table read, relative to the game directory
    std::string female;  // "" for none
    std::string code;    // Game::language
    std::string printed;  // a line loading prints ("" for no choice made)
  };
  // The language is the one asked for, else en_US, else the first by name: de_DE comes before
  // fr_FR although it is written second. The choice is announced only when more than one directory
  // holds a dialog.tlk, so a case with a single candidate expects no such line.
  const Case cases[] = {
      {"one language", {"lang/en_US/dialog.tlk", "lang/en_US/dialogF.tlk"}, {},
       "lang/en_US/dialog.tlk", "lang/en_US/dialogF.tlk", "en_US", ""},
      {"en_US among others", {"lang/de_DE/dialog.tlk", "lang/en_US/dialog.tlk", "lang/fr_FR/dialog.tlk"},
       {}, "lang/en_US/dialog.tlk", "", "en_US",
       "Language [en_US] chosen from [GAME/lang]; also there: de_DE fr_FR\n"},
      {"no en_US: the first", {"lang/fr_FR/dialog.tlk", "lang/de_DE/dialog.tlk"}, {},
       "lang/de_DE/dialog.tlk", "", "de_DE",
       "Language [de_DE] chosen from [GAME/lang]; also there: fr_FR\n"},
      {"the one asked for, any case", {"lang/de_DE/dialog.tlk", "lang/en_US/dialog.tlk"}, "DE_de",
       "lang/de_DE/dialog.tlk", "", "de_DE",
       "Language [de_DE] chosen from [GAME/lang]; also there: en_US\n"},
      {"names in any case", {"LANG/En_us/DIALOG.TLK", "LANG/En_us/DialogF.Tlk"}, {},
       "LANG/En_us/DIALOG.TLK", "LANG/En_us/DialogF.Tlk", "En_us", ""},
      {"a language without dialog.tlk does not count", {"lang/de_DE/dialogf.tlk", "lang/en_US/dialog.tlk"},
       {}, "lang/en_US/dialog.tlk", "", "en_US", ""},
      // The female table beside the male one, not the game directory's.
      {"dialogf.tlk of the game directory is not the language's", {"dialogf.tlk", "lang/en_US/dialog.tlk"},
       {}, "lang/en_US/dialog.tlk", "", "en_US", ""},
      {"the game directory's own table first", {"dialog.tlk", "lang/en_US/dialog.tlk"}, {},
       "dialog.tlk", "", "", ""},
      {"--language unused with the game directory's table", {"dialog.tlk", "lang/en_US/dialog.tlk"},
       "en_US", "dialog.tlk", "", "",
       "WARNING: --language en_US is not used: the string table is [GAME/dialog.tlk]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case, so that tables written for one cannot be found by another.
    SampleGame g;
    // A dialog.tlk in the game directory wins over lang/, so the one SampleGame wrote has to go
    // before the tables of the case are put in.
    std::filesystem::remove(g.dir.file("dialog.tlk"));
    for (const std::string& f : c.files) g.dir.write(f, testing::tlk_file_of_texts({f}));
    reset_settings();
    // SampleGame dropped the listings before the tables of this case were written and its own was
    // removed, so they are dropped again.
    util::forget_directory_listings();
    set_game_dirs({g.path()});
    if (c.language) set_language(*c.language);
    ConsoleCapture console;
    const Game game = load_game();
    EXPECT_EQ(game.tlk_path, g.path() + "/" + c.male);
    ASSERT_EQ(game.tlk.size(), 1u);
    EXPECT_EQ(game.tlk[0].text, c.male);
    EXPECT_EQ(game.ftlk_path, c.female.empty() ? "(none)" : g.path() + "/" + c.female);
    if (!c.female.empty()) {
      EXPECT_EQ((*game.ftlk)[0].text, c.female);
    }
    EXPECT_EQ(game.language, c.code);
    std::string printed = console.text();
    // Replaces the temporary path with GAME wherever it was printed, so the expected lines can be
    // constants. The loop ends because the replacement does not contain the path again.
    for (std::size_t at; (at = printed.find(g.path())) != std::string::npos;)
      printed.replace(at, g.path().size(), "GAME");
    EXPECT_NE(printed.find("[GAME/" + c.male + "] " + "1 string entries\n"), std::string::npos)
        << printed;
    if (c.printed.empty()) {
      // An empty expectation means that no choice was announced, so the word must be absent.
      // Searching for an empty string would succeed on any output.
      EXPECT_EQ(printed.find("chosen"), std::string::npos) << printed;
    } else {
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    }
  }
}

TEST_F(LoadTest, StringTablesUnderLangFailures) {
  SampleGame g;
  std::filesystem::remove(g.dir.file("dialog.tlk"));
  g.dir.write("lang/de_DE/dialog.tlk", testing::tlk_file_of_texts({"x"}));
  g.dir.write("lang/fr_FR/dialog.tlk", testing::tlk_file_of_texts({"x"}));
  // A table of no length does not count, so it_IT is refused although its file exists, and it is
  // left out of the languages listed in the message.
  g.dir.write("lang/it_IT/dialog.tlk", "");
  set_game_dirs({g.path()});
  set_language("it_IT");
  {
    ConsoleCapture console;
    try {
      load_game();
      ADD_FAILURE() << "loaded";
    } catch (const util::Failure& f) {
      EXPECT_STREQ(f.what(), "Unable to find DIALOG.TLK for language it_IT");
    }
    EXPECT_NE(console.text().find("\nERROR: no string table for language [it_IT] in [" + g.path() +
                                  "/lang]; there are: de_DE fr_FR\n"),
              std::string::npos)
        << console.text();
  }
  // A --tlkin table is what it names: lang/ is not looked at.
  reset_settings();
  set_game_dirs({g.path()});
  // The named table does not exist, while lang/ still holds two that would load. Loading has to
  // fail instead of falling back to them.
  set_tlk_in(g.path() + "/other.tlk");
  {
    ConsoleCapture console;
    EXPECT_THROW(load_game(), util::Failure);
    EXPECT_NE(console.text().find("\nERROR: Unable to find DIALOG.TLK in:\n\t" + g.path() +
                                  "/other.tlk\n\nPlease run this program in your main BGII directory.\n"),
              std::string::npos)
        << console.text();
  }
  // A lang/ directory without any table.
  std::filesystem::remove_all(g.dir.file("lang"));
  // A female table alone does not make a language usable, so lang/ exists but offers nothing to
  // choose.
  g.dir.write("lang/en_US/dialogf.tlk", testing::tlk_file_of_texts({"x"}));
  reset_settings();
  // The lang/ directory was removed and made again since it was last read, so its old listing must
  // not be used.
  util::forget_directory_listings();
  set_game_dirs({g.path()});
  ConsoleCapture console;
  EXPECT_THROW(load_game(), util::Failure);
  // The message about lang/ comes after the usual one, and only the end is compared because the
  // key is reported before it.
  EXPECT_TRUE(console.text().ends_with(
      "\nERROR: Unable to find DIALOG.TLK in:\n\t" + g.path() + "/dialog.tlk\n\n"
      "Please run this program in your main BGII directory.\n"
      "No language directory of [" + g.path() + "/lang] holds a dialog.tlk either.\n"))
      << console.text();
}

// The game directory's dialog.tlk, which an Enhanced Edition never reads,
// stands for the table loaded from lang/CODE/.
TEST_F(LoadTest, TablesGoBackWhereTheyCameFrom) {
  SampleGame g;
  std::filesystem::remove(g.dir.file("dialog.tlk"));
  g.dir.write("lang/en_US/dialog.tlk", testing::tlk_file_of_texts({"x"}));
  set_game_dirs({g.path()});
  const Game ee = load_quietly();
  const std::string lang = g.path() + "/lang/en_US";
  struct Case {
    std::string requested;
    bool female;
    std::string written;
  };
  // The game directory's table is recognised by place and not by spelling, so another letter case
  // or a "./" in between still leads to lang/en_US. The name must also fit the table being
  // written: dialog.tlk asked for as the female table is left alone, as are other names and other
  // directories.
  const Case cases[] = {
      {g.path() + "/dialog.tlk", false, lang + "/dialog.tlk"},
      {g.path() + "/DIALOG.TLK", false, lang + "/dialog.tlk"},
      {g.path() + "/./dialog.tlk", false, lang + "/dialog.tlk"},
      {g.path() + "/dialogf.tlk", true, lang + "/dialogf.tlk"},  // none loaded: beside the male one
      {g.path() + "/dialog.tlk", true, g.path() + "/dialog.tlk"},
      {g.path() + "/new.tlk", false, g.path() + "/new.tlk"},
      {g.path() + "/override/dialog.tlk", false, g.path() + "/override/dialog.tlk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(table_output(ee, c.requested, c.female), c.written);
  }
  // A game with its own table writes what it is told.
  SampleGame old;
  reset_settings();
  set_game_dirs({old.path()});
  // Here the table came from the game directory itself, so the requested path is returned
  // unchanged.
  const Game bg = load_quietly();
  EXPECT_EQ(table_output(bg, old.path() + "/dialog.tlk", false), old.path() + "/dialog.tlk");
}

TEST_F(LoadTest, NullGame) {
  // No directory is set and none is needed: the null game has an empty key and placeholder names,
  // and no override directory is added to the search.
  Game game = load_null_game();
  EXPECT_EQ(game.directory, " -- NO GAME -- ");
  EXPECT_TRUE(game.key.resources.empty());
  EXPECT_TRUE(game.tlk.empty());
  EXPECT_EQ(game.tlk_path, " -- NO DIALOG.TLK -- ");
  EXPECT_EQ(game.ftlk_path, " -- NO DIALOGF.TLK -- ");
  EXPECT_FALSE(game.ftlk);
  EXPECT_TRUE(search_dirs().empty());

  testing::TempDir dir;
  const std::string male = dir.write("m.tlk", testing::tlk_file_of_texts({"a", "b"}));
  // A table named explicitly is still loaded without a game, so its strings can be used.
  set_tlk_in(male);
  ConsoleCapture quiet;
  game = load_null_game();
  EXPECT_EQ(game.tlk.size(), 2u);
  EXPECT_EQ(game.tlk_path, male);
}

TEST_F(LoadTest, FindsResourcesInOrder) {
  SampleGame g;
  testing::TempDir search;
  search.write("DAGGER.ITM", "searched dagger");
  search.write("both.ITM", "searched both");
  set_game_dirs({g.path()});
  add_search_dir(search.path());
  Game game = load_quietly();
  // The source joins the game directory and the archive name as the key spells it, with the
  // backslash, and not the name found on disk, DATA/items.BIF.
  const std::string items = g.path() + "/data\\Items.bif";
  testing::TempDir direct;
  direct.write("x.d", "direct");
  struct Case {
    const char* name;
    std::string res, ext;
    // False leaves out override/ as well as the --search directories, so BOTH then comes from the
    // archive.
    bool use_search_dirs;
    std::string bytes, source;
  };
  // A name is looked for in the search directories, then in override/, then in the archives, and a
  // name with a directory in it is read directly. For a file outside an archive the source carries
  // the name as requested: both.ITM on disk is reported as BOTH.ITM.
  const Case cases[] = {
      {"archived", "SW1H01", "ITM", true, "archived sw1h01", items},
      {"lower-case request", "sw1h01", "itm", true, "archived sw1h01", items},
      {"--search before override", "BOTH", "ITM", true, "searched both",
       search.path() + "/BOTH.ITM"},
      {"search directory", "DAGGER", "ITM", true, "searched dagger",
       search.path() + "/DAGGER.ITM"},
      {"without search directories", "BOTH", "ITM", false, "archived both", items},
      {"empty override file", "EMPTY", "ITM", true, "archived empty", items},
      {"tileset", "AR0602", "TIS", true, "tile", items},
      {"archive below CD2", "MOVED", "DLG", true, "moved dialogue",
       g.path() + "/data\\Moved.bif"},
      {"direct path", direct.path() + "/x", "d", true, "direct", direct.path() + "/x.d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture quiet;
    const Resource r = load_resource(game, c.use_search_dirs, c.res, c.ext);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.source, c.source);
  }
  // Each archive was opened once, however often it was used.
  EXPECT_EQ(game.biff_cache.size(), 2u);
  EXPECT_EQ(game.biff_cache.count("data\\Items.bif"), 1u);
}

TEST_F(LoadTest, OpensAnArchiveOnce) {
  SampleGame g;
  set_game_dirs({g.path()});
  Game game = load_quietly();
  ConsoleCapture console;
  load_resource(game, true, "SW1H01", "ITM");
  load_resource(game, true, "DAGGER", "ITM");
  // Comparing the whole output shows that the archive is announced at the first lookup only. A
  // second opening for DAGGER would print the line again.
  EXPECT_EQ(console.text(), "[" + g.path() +
                                "/data\\Items.bif] " +
                                std::to_string(util::file_size(g.path() + "/DATA/items.BIF")) +
                                " bytes, 4 file entries, 1 tileset entries\n");
}

TEST_F(LoadTest, DirectNamesNeverReachTheKey) {
  SampleGame g;
  set_game_dirs({g.path()});
  Game game = load_quietly();
  ConsoleCapture console;
  // The key does hold SW1H01, but the "./" makes this a path, so only that file is tried. The
  // empty cache below shows that no archive was opened on the way.
  EXPECT_THROW(load_resource(game, true, "./SW1H01", "ITM"), util::Failure);
  EXPECT_EQ(console.text(), "ERROR: error loading [./SW1H01.ITM]\n");
  EXPECT_TRUE(game.biff_cache.empty());
}

TEST_F(LoadTest, MissingResources) {
  SampleGame g;
  set_game_dirs({g.path()});
  add_search_dir("/nowhere");
  Game game = load_quietly();
  ConsoleCapture console;
  try {
    load_resource(game, true, "NOPE", "DLG");
    ADD_FAILURE() << "found";
  } catch (const Missing& m) {
    EXPECT_STREQ(m.what(), "resource NOPE.DLG not found");
  }
  // The places appear in the order they were tried: the search directory, then override/, then the
  // key.
  EXPECT_EQ(console.text(), "\nERROR locating resource:\nCannot read [/nowhere/NOPE.DLG]\n"
                            "Cannot read [" + g.path() + "/override/NOPE.DLG]\n"
                            "Resource [NOPE] [DLG] not found in KEY file:\n\t[" + g.path() +
                                "/chitin.key]\n");

  // The newest capture receives the output, so each step opens its own and compares nothing
  // printed earlier.
  ConsoleCapture without_search;
  EXPECT_THROW(load_resource(game, false, "NOPE", "DLG"), Missing);
  EXPECT_EQ(without_search.text(), "\nERROR locating resource:\n"
                                   "Resource [NOPE] [DLG] not found in KEY file:\n\t[" +
                                       g.path() + "/chitin.key]\n");

  // Tolerated names are compared as the caller wrote them.
  tolerated_missing() = {"NOPE.DLG"};
  ConsoleCapture tolerated;
  // A tolerated name yields an empty resource with a placeholder source, and prints nothing.
  const Resource r = load_resource(game, true, "NOPE", "DLG");
  EXPECT_EQ(r.bytes, "");
  EXPECT_EQ(r.source, "(resource not found)");
  EXPECT_EQ(tolerated.text(), "");
  // The tolerated name is "NOPE.DLG", so the same request in lower case still throws, although
  // lookups in the key ignore letter case.
  EXPECT_THROW(load_resource(game, true, "nope", "dlg"), Missing);

  // An archive that is not there: its failure is passed on, it is not "missing".
  ConsoleCapture gone;
  try {
    load_resource(game, true, "GONE", "DLG");
    ADD_FAILURE() << "found";
  } catch (const Missing&) {
    // This handler stands before the one for util::Failure so that a Missing is reported here,
    // while the failure of the archive ends up in the empty handler as expected.
    ADD_FAILURE() << "reported as missing";
  } catch (const util::Failure&) {
  }
  EXPECT_NE(gone.text().find("ERROR: BIFF [" + g.path() + "/data\\Gone.bif] cannot be loaded: "),
            std::string::npos);
  EXPECT_TRUE(game.biff_cache.empty() || !game.biff_cache.count("data\\Gone.bif"));
}

TEST_F(LoadTest, SetString) {
  Game game;
  game.tlk = {tlk::TlkEntry{}, tlk::TlkEntry{}};
  const tlk::TlkEntry male{7, "M", 0, 0, "man"}, female{7, "F", 0, 0, "woman"};
  // Without a female table the female entry is dropped, and only the male table is marked as
  // modified.
  set_string(game, 1, male, female);
  EXPECT_EQ(game.tlk[1], male);
  EXPECT_TRUE(game.tlk_modified);
  EXPECT_FALSE(game.ftlk_modified);

  game.ftlk = tlk::Table(2);
  set_string(game, 0, male, female);
  EXPECT_EQ((*game.ftlk)[0], female);
  EXPECT_TRUE(game.ftlk_modified);

  // With two entries the valid numbers are 0 and 1. The first number past the end and a negative
  // one are both refused before anything is stored, and the upper figure in the message is the
  // entry count.
  for (int i : {2, -1}) {
    SCOPED_TRACE(i);
    ConsoleCapture console;
    try {
      set_string(game, i, male, female);
      ADD_FAILURE() << "set";
    } catch (const util::Failure& f) {
      EXPECT_STREQ(f.what(), "SET_STRING out of range");
    }
    EXPECT_EQ(console.text(), util::format("SET_STRING %d out of range 0 -- 2\n", i));
  }
}

TEST_F(LoadTest, AppendStrings) {
  Game game;
  // A thousand entries with the same text give the index a long list of candidates for "old"
  // before another is appended.
  for (int i = 0; i < 1000; ++i) game.tlk.push_back(tlk::TlkEntry{1, "", 0, 0, "old"});
  game.ftlk = game.tlk;
  rebuild_tlk_index(game);
  // Each entry gets the next free strref, 1000, 1001 and 1002, whatever number comes with it. The
  // 77 is there to show this.
  const std::vector<std::pair<tlk::LocalString, int>> added = {
      {{"first", "S1", "erste", "F1"}, 1000},
      {{"second", "", "zweite", ""}, 77},  // the number given is not consulted
      {{"old", "", "old", ""}, 1002},
  };
  ConsoleCapture console;
  append_strings(game, added);
  // Only the male texts are counted: "first", "second" and "old" make 5 + 6 + 3 = 14.
  EXPECT_EQ(console.text(), "14 characters added to DIALOG.TLK\n");
  ASSERT_EQ(game.tlk.size(), 1003u);
  ASSERT_EQ(game.ftlk->size(), 1003u);
  // Appended entries get flags 7 whether or not they have a sound, as the entry without one below
  // shows.
  EXPECT_EQ(game.tlk[1000], (tlk::TlkEntry{7, "S1", 0, 0, "first"}));
  EXPECT_EQ((*game.ftlk)[1001], (tlk::TlkEntry{7, "", 0, 0, "zweite"}));
  EXPECT_TRUE(game.tlk_modified);
  EXPECT_TRUE(game.ftlk_modified);
  // The last text, "old", must give 1002 and not one of the thousand before it, since the highest
  // strref wins.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(tlk::find_string(added[i].first, game.tlk, game.ftlk, game.tlk_index), 1000 + i);
}

// A game whose male table holds `texts` (flags 1), indexed.
Game indexed_game(std::initializer_list<const char*> texts) {
  Game game;
  for (const char* t : texts) game.tlk.push_back(tlk::TlkEntry{1, "", 0, 0, t});
  rebuild_tlk_index(game);
  return game;
}

// The highest strref of an entry holding `text` alone, through the index.
std::optional<int> find_text(const Game& game, const char* text) {
  return tlk::find_string(tlk::LocalString{text, "", "", ""}, game.tlk, nullptr, game.tlk_index);
}

// The index answers for the texts as they were when it was last built:
// an entry changed in place is found under its new text only once the table
// is indexed again, which appending does.
TEST_F(LoadTest, TextIndexFollowsAppendsButNotChangesInPlace) {
  Game game = indexed_game({"a", "b", "a"});
  const auto find = [&](const char* text) { return find_text(game, text); };
  EXPECT_EQ(find("a"), 2);
  ConsoleCapture console;
  // Entry 2 now holds "c", but the index still lists 0 and 2 under "a". The text is compared again
  // at lookup, so 2 is rejected and 0 is the answer, while "c" is not in the index yet.
  set_string(game, 2, tlk::TlkEntry{1, "", 0, 0, "c"}, tlk::TlkEntry{});
  EXPECT_EQ(find("a"), 0);
  EXPECT_EQ(find("c"), std::nullopt);
  // Appending after a change in place indexes the whole table again, so "c" is found at 2, and "b"
  // moves from 1 to the new entry 3.
  append_strings(game, {{{"b", "", "", ""}, 3}});
  EXPECT_EQ(find("c"), 2);
  EXPECT_EQ(find("b"), 3);
  // Appending without a change in place indexes the new entries only, and
  // yields the same as indexing everything again.
  append_strings(game, {{{"a", "", "", ""}, 4}, {{"b", "", "", ""}, 5}});
  tlk::TextIndex fresh = tlk::index_texts(game.tlk);
  // The table is now a, b, c, b, a, b, so the lists are {0, 4} for "a", {1, 3, 5} for "b" and {2}
  // for "c". "d" occurs nowhere and has no list.
  for (const char* t : {"a", "b", "c", "d"}) {
    const std::vector<int>* got = game.tlk_index.strrefs_of(game.tlk, t);
    // A text without entries gives a null pointer, which is turned into an empty list so that both
    // indexes can be compared as values.
    const std::vector<int> kept = got ? *got : std::vector<int>();
    const std::vector<int>* want = fresh.strrefs_of(game.tlk, t);
    EXPECT_EQ(kept, want ? *want : std::vector<int>()) << t;
  }
  EXPECT_EQ(find("a"), 4);
}

// The texts are hashed only at the first lookup; an entry changed in place
// before any lookup is still found under the text it had when indexed, as
// when the index is built at once, and a rollback does the same.
TEST_F(LoadTest, TextIndexBuiltLaterSeesTheTextsAsIndexed) {
  Game game = indexed_game({"a", "b", "a"});
  const auto find = [&](const char* text) { return find_text(game, text); };
  ConsoleCapture console;
  // No lookup has been made yet, so this change comes before the texts are hashed. The index still
  // has to treat entry 2 as "a", the text it had when it was indexed.
  set_string(game, 2, tlk::TlkEntry{1, "", 0, 0, "c"}, tlk::TlkEntry{});
  EXPECT_EQ(find("c"), std::nullopt);
  EXPECT_EQ(find("a"), 0);

  rebuild_tlk_index(game);  // a, b, c
  TableUndo undo;
  start_table_undo(game, undo);
  // Again no lookup comes between indexing and change. After the rollback entry 1 must be found
  // under "b", and "d" must not be left behind in the index.
  set_string(game, 1, tlk::TlkEntry{1, "", 0, 0, "d"}, tlk::TlkEntry{});
  undo_table_changes(game, undo);
  end_table_undo(game, undo);
  EXPECT_EQ(find("b"), 1);
  EXPECT_EQ(find("d"), std::nullopt);
  append_strings(game, {{{"d", "", "", ""}, 3}});
  EXPECT_EQ(find("d"), 3);
  EXPECT_EQ(find("c"), 2);
}

// A rollback record gives back what happened after it started, also inside
// an outer one, with a female table shorter than the male one.
TEST_F(LoadTest, TableUndoGivesBackChangesAndDropsAppendedStrings) {
  Game game;
  for (const char* t : {"zero", "one", "two"}) game.tlk.push_back(tlk::TlkEntry{1, "", 0, 0, t});
  game.ftlk = tlk::Table{tlk::TlkEntry{1, "", 0, 0, "null"}, tlk::TlkEntry{1, "", 0, 0, "eins"}};
  rebuild_tlk_index(game);
  // A full copy from before any change, for comparison once the outer record has been undone.
  const Game original = game;
  ConsoleCapture console;
  const auto entry = [](const char* t) { return tlk::TlkEntry{7, "SND", 0, 0, t}; };

  TableUndo outer;
  start_table_undo(game, outer);
  set_string(game, 1, entry("ONE"), entry("EINS"));
  append_strings(game, {{{"three", "", "drei", ""}, 3}});
  const Game middle = game;
  {
    TableUndo inner;
    start_table_undo(game, inner);
    // Entry 1 was already changed under the outer record. The inner one has to bring back "ONE",
    // the text at its own start, and not the first text, "one".
    set_string(game, 1, entry("1"), entry("1f"));
    set_string(game, 2, entry("2"), entry("2f"));
    // Entry 3 was appended after the outer record started but before the inner one. The inner
    // rollback must therefore restore it, and the outer one must drop it.
    set_string(game, 3, entry("3"), entry("3f"));
    append_strings(game, {{{"four", "", "vier", ""}, 4}});
    // The changes are undone while the record is still active, and only then is it ended. The
    // inner record is finished before the outer one, so that each returns the tables to the state
    // in which it started.
    undo_table_changes(game, inner);
    end_table_undo(game, inner);
  }
  EXPECT_EQ(game.tlk, middle.tlk);
  EXPECT_EQ(game.ftlk, middle.ftlk);
  EXPECT_EQ(tlk::find_string({"four", "", "vier", ""}, game.tlk, game.ftlk, game.tlk_index),
            std::nullopt);

  undo_table_changes(game, outer);
  end_table_undo(game, outer);
  // Taken after the record has ended, to show below that a later set_string adds nothing to it.
  const std::size_t recorded = outer.changes.size();
  EXPECT_EQ(game.tlk, original.tlk);
  EXPECT_EQ(game.ftlk, original.ftlk);
  // The rollback restores the modified flags as well, so tables that are back in their first state
  // do not count as changed.
  EXPECT_FALSE(game.tlk_modified);
  EXPECT_FALSE(game.ftlk_modified);
  EXPECT_TRUE(game.table_undos.empty());
  // Changes made after the records ended are not recorded anywhere.
  set_string(game, 0, entry("ZERO"), entry("NULL"));
  EXPECT_EQ(outer.changes.size(), recorded);
}

// Items whose bytes name a sword or not, with a strref at offset 8.
struct SearchGame {
  testing::TempDir dir;
  Game game;

  SearchGame() {
    testing::BiffWriter b;
    // The eight characters of "ITM V1  " put the number after them at offset 8, where the search
    // later reads it as a strref.
    b.add_file("ITM V1  " + util::int_to_bytes(1) + "a SWORD here");
    b.add_file("ITM V1  " + util::int_to_bytes(2) + "a dagger");
    // The string table below has three entries, so strref 5 points past its end.
    b.add_file("ITM V1  " + util::int_to_bytes(5) + "sword, strref 5");
    b.add_file("swords in a dialogue");
    b.add_file("ITM V1  ");  // too short for the strref
    dir.write("items.bif", b.bytes());
    testing::KeyWriter k;
    k.add_biff("items.bif");
    // No such file is written, so LOST belongs to an archive that cannot be opened. The search has
    // to go on without it.
    k.add_biff("absent.bif");
    k.add_resource("SWORD", itm, 0, 0);
    k.add_resource("DAGGER", itm, 0, 1);
    k.add_resource("BADREF", itm, 0, 2);
    k.add_resource("TALK", dlg, 0, 3);
    k.add_resource("LOST", itm, 1, 0);
    k.add_resource("SHORT", itm, 0, 4);
    k.add_resource("SWORD2", itm, 0, 0);
    dir.write("chitin.key", k.bytes());
    // SWORD2 shares the archived file of SWORD, whose strref is 1. The override file has strref 0,
    // so the string printed tells which of the two was read.
    dir.write("override/SWORD2.ITM", "ITM V1  " + util::int_to_bytes(0) + "override sword");
    dir.write("dialog.tlk", testing::tlk_file_of_texts({"Zero", "Long Sword", "Dagger"}));
    util::forget_directory_listings();
    set_game_dirs({dir.path()});
    ConsoleCapture quiet;
    game = load_game();
  }

  std::string search(const std::vector<std::string>& exts, const std::vector<std::string>& pats) {
    std::FILE* f = std::fopen(dir.file("out.txt").c_str(), "wb");
    ConsoleCapture quiet;
    search_archives(game, f, exts, pats);
    // The file is closed before it is read back, since text still in its buffer would be absent
    // from the result.
    std::fclose(f);
    return dir.read("out.txt");
  }
};

TEST_F(LoadTest, SearchArchives) {
  SearchGame s;
  // Matches come in the order of the key, with names padded to eight characters, and letter case
  // is ignored: "sword" finds "a SWORD here". TALK has another extension and LOST has no archive,
  // so neither appears. SWORD2 matches by its override file but is still listed under the archive
  // the key names.
  EXPECT_EQ(s.search({"ITM"}, {"sword"}),
            "   SWORD.ITM in [items.bif] matches\n"
            "  BADREF.ITM in [items.bif] matches\n"
            "  SWORD2.ITM in [items.bif] matches\n");
  // One matching pattern is enough, and patterns are regular expressions: "SWORDS? in" finds
  // "swords in a dialogue", while "dagg" matches part of a word.
  EXPECT_EQ(s.search({"itm", "DLG"}, {"dagg", "SWORDS? in"}),
            "  DAGGER.ITM in [items.bif] matches\n"
            "    TALK.DLG in [items.bif] matches\n");

  // From here on the number at offset 8 is looked up as a strref and its text printed. Every item
  // starts with "ITM", so all readable ones match. SHORT ends at offset 8 and gets no text, and
  // strref 5 is shown as invalid.
  set_value_offset(8);
  EXPECT_EQ(s.search({"ITM"}, {"sword", "ITM"}),
            "   SWORD.ITM in [items.bif] matches [Long Sword]\n"
            "  DAGGER.ITM in [items.bif] matches [Dagger]\n"
            "  BADREF.ITM in [items.bif] matches [<Invalid Strref 5>]\n"
            "   SHORT.ITM in [items.bif] matches\n"
            "  SWORD2.ITM in [items.bif] matches [Zero]\n");

  ConsoleCapture console;
  std::FILE* f = std::fopen(s.dir.file("x").c_str(), "wb");
  EXPECT_THROW(search_archives(s.game, f, {"XYZ"}, {"a"}), key::NotFound);
  // The pattern is a backslash and an opening parenthesis, which is refused as malformed. Nothing
  // is printed for it, so the console holds only the line about the extension.
  EXPECT_THROW(search_archives(s.game, f, {"ITM"}, {"\\("}), util::Failure);
  std::fclose(f);
  EXPECT_EQ(console.text(), "ERROR: unknown resource extension [XYZ]\n");
}

// The shared game data, when it is beside the project.
std::string shared_game(const char* name) {
  const std::string shared = testing::shared_dir();
  if (shared.empty()) return "";
  const std::string dir = shared + "/games/" + name;
  // A directory counts as a game only when its key has a size above zero. Otherwise the name is
  // empty, which the callers take as the sign to skip.
  return util::file_size(dir + "/chitin.key") > 0 ? dir : "";
}

TEST_F(LoadTest, DemoGame) {
  const std::string demo = shared_game("demo");
  if (demo.empty()) GTEST_SKIP() << "demo game not found beside the project";
  set_game_dirs({demo});
  Game game = load_quietly();
  EXPECT_EQ(game.key.resources.size(), 212u);
  EXPECT_EQ(game.tlk.size(), 115u);
  EXPECT_EQ(game.ftlk_path, "(none)");
  // Asked in upper case, stored in lower case in override/.
  ConsoleCapture quiet;
  const Resource r = load_resource(game, true, "RIDDLER", "DLG");
  EXPECT_EQ(r.source, demo + "/override/RIDDLER.DLG");
  EXPECT_EQ(r.bytes.substr(0, 8), "DLG V1.0");
  // The bytes are compared with the file under its lower-case name on disk, while the source above
  // keeps the upper-case name that was asked for.
  EXPECT_EQ(r.bytes, testing::read_file(demo + "/override/riddler.dlg"));
}

TEST_F(LoadTest, FullGameIndexWithOneArchive) {
  const std::string bg2 = shared_game("bg2ee-partial");
  if (bg2.empty()) GTEST_SKIP() << "bg2ee-partial game data not found beside the project";
  testing::TempDir tlk;
  // Names a table of its own with one entry, so that loading does not depend on a string table in
  // the shared data.
  set_tlk_in(tlk.write("dialog.tlk", testing::tlk_file_of_texts({"a"})));
  set_game_dirs({bg2});
  Game game = load_quietly();
  EXPECT_EQ(game.key.resources.size(), 62570u);

  ConsoleCapture console;
  const Resource wonder = load_resource(game, true, "WONDER", "VVC");
  EXPECT_EQ(wonder.source, bg2 + "/data/Effects.bif");
  EXPECT_EQ(wonder.bytes.substr(0, 4), "VVC ");
  const Resource sword = load_resource(game, true, "SW1H01", "ITM");
  // SW1H01 is found in override/ before its archive is needed. Only the next call, which leaves
  // the search directories out, has to open Items.bif.
  EXPECT_EQ(sword.source, bg2 + "/override/SW1H01.ITM");
  // Items.bif is not part of the data: its resources fail as on a damaged game.
  EXPECT_THROW(load_resource(game, false, "SW1H01", "ITM"), util::Failure);
  EXPECT_NE(console.text().find("ERROR: BIFF [" + bg2 + "/data/Items.bif] cannot be loaded: "),
            std::string::npos);
}

}  // namespace
}  // namespace tavik::load
