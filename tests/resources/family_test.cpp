/*
 * Checks which game family a directory is taken for, and which markers loading names as its
 * evidence. The fake games are written to disk from a short description and loaded while the
 * console is captured, then the result is compared with what was expected. The load settings are
 * shared by the whole process, so the fixture resets them around each of its tests, and helpers or
 * loops that load again reset them in between. One test uses real game data and skips itself when
 * that is absent.
 */
#include "resources/family.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "support/console_capture.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace tavik::family {
namespace {

using testing::ConsoleCapture;
using testing::TempDir;

constexpr std::uint16_t cre = 0x3F1, are = 0x3F2;

// A game directory holding exactly the given markers: key entries
// ("NAME.ARE" / "NAME.CRE", stored as written), override files, empty program
// files, and its string table in the game directory or under lang/en_US/.
struct Layout {
  const char* name;
  std::vector<std::string> key;
  std::vector<std::string> override_files;
  std::vector<std::string> programs;
  // True puts the string table under lang/en_US/, which is a marker by itself: a row below with
  // nothing else is still taken for bgee.
  bool lang = false;
  // What load_game finds and prints.
  std::string family;
  std::string identity;
  // The exact text between the parentheses of the printed line, so the order of the markers
  // counts.
  std::string evidence;
};

void write_game(const TempDir& dir, const Layout& l) {
  testing::KeyWriter key;
  key.add_biff("data\\x.bif");
  for (const std::string& r : l.key) {
    const auto [name, ext] = util::split_ext(r);
    // CRE is told apart in either letter case and any other extension goes in as an area, so a new
    // kind of marker needs its own branch here. The zero locators point at a BIFF that the key
    // names but that is not written to disk.
    key.add_resource(name, util::upper(ext) == "CRE" ? cre : are, 0, 0);
  }
  dir.write("chitin.key", key.bytes());
  for (const std::string& f : l.override_files) dir.write("override/" + f, "marker");
  for (const std::string& p : l.programs) dir.write(p, "");
  dir.write(l.lang ? "lang/en_US/dialog.tlk" : "dialog.tlk", testing::tlk_file_of_texts({"x"}));
}

class FamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    load::reset_settings();
    // Without this, files written for this test could be judged by a listing remembered from
    // before.
    util::forget_directory_listings();
  }
  void TearDown() override { load::reset_settings(); }

  // Loads the game in `dir`; `printed` gets what loading printed.
  load::Game load(const TempDir& dir, std::string* printed) {
    load::reset_settings();
    load::set_game_dirs({dir.path()});
    // The capture has to exist before load_game runs, as the family line is printed during
    // loading.
    ConsoleCapture console;
    load::Game game = load::load_game();
    *printed = console.text();
    return game;
  }
};

// One generated directory per row of the table, holding the marker files a
// test game of that identity has, and the layouts real games add to them.
TEST_F(FamilyTest, EachGameIsKnownByItsMarkers) {
  // Several rows hold markers of more than one identity, and the more specific one must win. bgt
  // and tutu_totsc hold MEL01.CRE, which alone means tob; eet holds OH1000.ARE, which means bg2ee
  // when BG0100.ARE is not there.
  const Layout layouts[] = {
      {"eet", {"OH1000.ARE", "BG0100.ARE", "MEL01.CRE", "BD0103.ARE"}, {}, {}, true,
       "bg2ee", "eet", "string tables under lang/, BG0100.ARE"},
      {"bg2ee as generated", {"OH1000.ARE", "MEL01.CRE", "AR6200.ARE", "AR0700.ARE"}, {}, {}, true,
       "bg2ee", "bg2ee", "OH1000.ARE"},
      // A real BG2:EE key has no OH1000.ARE, and its tables live under lang/.
      {"bg2ee as installed", {"OH8000.ARE", "AR0700.ARE"}, {"mel01.cre"}, {}, true,
       "bg2ee", "bg2ee", "string tables under lang/, MEL01.CRE"},
      {"bg2ee key without tables under lang/", {"OH8000.ARE", "MEL01.CRE"}, {}, {}, false,
       "bg2ee", "bg2ee", "OH8000.ARE, MEL01.CRE"},
      {"bgee with SoD", {"BD0120.ARE", "BD0103.ARE"}, {}, {}, true, "bgee", "bgee",
       "string tables under lang/"},
      {"bgee by its expansion area alone", {"BD0120.ARE"}, {}, {}, false, "bgee", "bgee",
       "BD0120.ARE"},
      {"bgee by lang/ alone", {}, {}, {}, true, "bgee", "bgee", "string tables under lang/"},
      {"bgt", {"AR7200.ARE", "MEL01.CRE"}, {}, {"BG2Main.exe"}, false, "bg2", "bgt",
       "MEL01.CRE, AR7200.ARE"},
      {"tutu_totsc", {"FW0100.ARE", "MEL01.CRE"}, {}, {"BG2Main.exe"}, false, "bg2", "tutu_totsc",
       "FW0100.ARE"},
      {"tob", {"MEL01.CRE"}, {}, {"BG2Main.exe"}, false, "bg2", "tob", "MEL01.CRE"},
      // Key names stored in lower case match too.
      {"tob, key in lower case", {"mel01.cre"}, {}, {}, false, "bg2", "tob", "MEL01.CRE"},
      {"soa", {}, {}, {"bg2main.EXE"}, false, "bg2", "soa", "BG2Main.exe"},
      {"totsc", {}, {}, {"BGMain.exe"}, false, "bg1", "totsc", "BGMain.exe"},
      {"iwd2", {}, {}, {"IWD2.exe"}, false, "iwd2", "iwd2", "IWD2.exe"},
      {"iwd", {}, {}, {"IDMain.exe"}, false, "iwd", "iwd", "IDMain.exe"},
      {"pst", {}, {}, {"Torment.exe"}, false, "pst", "pst", "Torment.exe"},
      {"nothing", {"AR0100.ARE"}, {"ar0100.bcs"}, {"readme.txt"}, false, "unknown", "",
       "no marker found"},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    write_game(dir, l);
    std::string printed;
    const load::Game game = load(dir, &printed);
    EXPECT_EQ(name_of(game.family), l.family);
    EXPECT_EQ(game.identity, l.identity);
    // Searched for within the output rather than compared with all of it, since loading prints
    // other lines too, such as the counts of the key file.
    const std::string line = "[" + dir.path() + "] game family: " + l.family + " (" + l.evidence + ")\n";
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
  }
}

TEST_F(FamilyTest, DirectoryNamedLikeAProgramIsNoMarker) {
  TempDir dir;
  write_game(dir, {"", {}, {}, {}, false, "", "", ""});
  // Writing a file below it makes BGMain.exe a directory; as a plain file the same name gives bg1
  // in the table above.
  dir.write("BGMain.exe/inside", "");
  std::string printed;
  EXPECT_EQ(load(dir, &printed).family, Family::unknown);
}

TEST_F(FamilyTest, AskedFamilyWins) {
  TempDir dir;
  // By its markers this game is bg2ee. Asking for bg2 must override that and drop the identity,
  // which belongs to the other family; asking for BG2EE agrees with the markers, so the identity
  // stays.
  write_game(dir, {"", {"OH1000.ARE", "MEL01.CRE"}, {}, {}, true, "", "", ""});
  struct Case {
    const char* asked;
    Family family;
    const char* identity;  // kept only when it belongs to the family asked for
  };
  const Case cases[] = {{"bg2", Family::bg2, ""}, {"BG2EE", Family::bg2ee, "bg2ee"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    load::reset_settings();
    load::set_game_dirs({dir.path()});
    load::set_game_family(*named(c.asked));
    ConsoleCapture console;
    const load::Game game = load::load_game();
    EXPECT_EQ(game.family, c.family);
    EXPECT_EQ(game.identity, c.identity);
    EXPECT_NE(console.text().find("] game family: " + std::string(name_of(c.family)) +
                                  " (set by --game-family)\n"),
              std::string::npos)
        << console.text();
  }
  // A game loaded without directories has no markers to go by, yet it takes the asked family too.
  load::reset_settings();
  load::set_game_family(Family::pst);
  EXPECT_EQ(load::load_null_game().family, Family::pst);
}

TEST(FamilyNames, EveryNameGivesItsFamilyBack) {
  for (const char* name : {"unknown", "bg1", "bg2", "iwd", "iwd2", "pst", "bgee", "bg2ee",
                                  "iwdee", "pstee"}) {
    SCOPED_TRACE(name);
    const std::optional<Family> f = named(name);
    ASSERT_TRUE(f);
    EXPECT_EQ(name_of(*f), name);
  }
  EXPECT_EQ(named("Bg2EE"), Family::bg2ee);
  EXPECT_FALSE(named("bg3"));
  EXPECT_FALSE(named(""));
  // The order is fixed, so a new family means updating this line and the list above.
  EXPECT_EQ(all_names(), "unknown bg1 bg2 iwd iwd2 pst bgee bg2ee iwdee pstee");
  EXPECT_TRUE(is_enhanced(Family::pstee));
  EXPECT_FALSE(is_enhanced(Family::bg2));
}

// The real BG2:EE index: the markers it holds, with a table of our own.
TEST_F(FamilyTest, RealBg2eeIndex) {
  const std::string shared = testing::shared_dir();
  const std::string bg2 = shared + "/games/bg2ee-partial";
  if (shared.empty() || util::file_size(bg2 + "/chitin.key") <= 0)
    GTEST_SKIP() << "bg2ee-partial game data not found beside the project";
  TempDir tlk;
  // The string table is given outright instead of being found under lang/, so the evidence
  // expected below names key entries alone.
  load::set_tlk_in(tlk.write("dialog.tlk", testing::tlk_file_of_texts({"a"})));
  load::set_game_dirs({bg2});
  ConsoleCapture console;
  const load::Game game = load::load_game();
  EXPECT_EQ(game.family, Family::bg2ee);
  EXPECT_EQ(game.identity, "bg2ee");
  EXPECT_NE(console.text().find("[" + bg2 + "] game family: bg2ee (OH8000.ARE, MEL01.CRE)\n"),
            std::string::npos)
      << console.text();
}

}  // namespace
}  // namespace tavik::family
