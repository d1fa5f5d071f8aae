/*
 * Checks the listing of archives and resources, the content search and the extraction, mainly on a
 * small game built for each test. The fixture writes two archives to a temporary directory and
 * parses an index that points into them; tests then call the key and load functions directly or go
 * through run_biff_tools with a RunSettings. Listings and matches arrive in a Capture, warnings
 * and errors in the console capture, and extracted files in out_dir. Search directories and the
 * value offset live in load rather than in the game, so they have to be reset between tests. A
 * final test reads real game data and is skipped where that is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/files.h"
#include "foundation/text.h"
#include "resources/key.h"
#include "support/biff_writer.h"
#include "support/effect_files.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"
#include "tools/main.h"
#include "tools/tool_fixtures.h"

namespace tavik::main {
namespace {

using testing::Capture;
using testing::ConsoleCapture;
using testing::TempDir;

constexpr std::uint16_t are_type = 0x3F2, itm_type = 0x3ED, tis_type = 0x3EB, wed_type = 0x3E9;

// The content search reads name2 as a string number when the value offset is 12, so this number
// decides which text is shown beside a match.
testing::ItemFile item_named(std::int32_t name2) {
  testing::ItemFile item;
  item.name2 = name2;
  return item;
}

// A game directory with two archives:
//   data\AREA000A.BIF: AR0602.ARE, AR0602.WED, AR0603.ARE, AR0602.TIS (tileset 1)
//   data\ITEMS.BIF:    SWORD.ITM (holds "a Long Sword"), RING.ITM, and
//                      an entry of type 0x123 that no archive entry backs.
class BiffTools : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::BiffWriter areas;
    areas.add_file("area 0602", are_type);
    areas.add_file("wed 0602", wed_type);
    areas.add_file("area 0603", are_type);
    areas.add_tileset(std::string(8, 't'), 2, 4);
    testing::BiffWriter items;
    items.add_file(testing::item_bytes(item_named(1)) + "a Long Sword", itm_type);
    items.add_file(testing::item_bytes(item_named(0)) + "a ring", itm_type);
    // Built once, so that the lengths recorded in the index are those of the files on disk.
    const std::string area_bytes = areas.bytes(), item_bytes = items.bytes();
    game_dir.write("data/AREA000A.BIF", area_bytes);
    game_dir.write("data/ITEMS.BIF", item_bytes);

    testing::KeyWriter key;
    // The last argument comes back as the locations figure in Listings, 1 for this archive and 3
    // for the next.
    const int a = key.add_biff("data\\AREA000A.BIF", static_cast<std::uint32_t>(area_bytes.size()), 1);
    const int i = key.add_biff("data\\ITEMS.BIF", static_cast<std::uint32_t>(item_bytes.size()), 3);
    // File indexes follow the order of the add_file calls above, so a file added in between shifts
    // the ones after it.
    key.add_resource("AR0602", are_type, a, 0);
    key.add_resource("AR0602", wed_type, a, 1);
    key.add_resource("AR0603", are_type, a, 2);
    // Tilesets are numbered apart from files: the file index stays 0 and the last argument, 1,
    // names the tileset. The contents listing prints that 1 as the index.
    key.add_resource("AR0602", tis_type, a, 0, 1);
    key.add_resource("SWORD", itm_type, i, 0);
    key.add_resource("RING", itm_type, i, 1);
    key.add_resource("ODD", 0x123, i, 9);
    game = testing::game_with_texts({"Sword name", "Ring name"});
    // Parsed from memory. No chitin.key is written to game_dir, so the archives are reached
    // through game.key and game.directory alone.
    game.key = key::load_key("chitin.key", key.bytes());
    game.directory = game_dir.path();
  }
  // Without this, the value offset or the search directories set by one test would carry over into
  // the next.
  void TearDown() override { load::reset_settings(); }

  TempDir game_dir;
  // Reading a file that was not extracted gives an empty string, which is how the tests check that
  // a name was left out.
  TempDir out_dir;
  load::Game game;
  ConsoleCapture console;
};

// Resources come out in index order, not sorted: AR0602.TIS follows AR0603.ARE because it was
// added later.
TEST_F(BiffTools, Listings) {
  Capture out;
  key::list_biffs(game.key, out.file());
  key::list_resources(game.key, out.file());
  EXPECT_EQ(out.text(),
            "[data\\AREA000A.BIF]\t" + util::format("%9d", game.key.biffs[0].length) +
                " bytes,   1 locations\n" + "[data\\ITEMS.BIF]\t" +
                util::format("%9d", game.key.biffs[1].length) + " bytes,   3 locations\n" +
                "AR0602.ARE\nAR0602.WED\nAR0603.ARE\nAR0602.TIS\nSWORD.ITM\nRING.ITM\nODD.0x123\n");
}

// Names are right-aligned in twelve columns, so the ten characters of AR0602.ARE get two extra
// spaces. ITEMS.BIF lacks its directory, matches no archive and adds no line.
TEST_F(BiffTools, ContentsOfNamedArchivesOnly) {
  RunSettings settings;
  Capture out;
  settings.text_output = out.file();
  // The name must hold the directory part the index stores; case does not matter.
  parse_command_line(settings, {"tavik", "--biff", "data\\area000a.bif", "--biff", "ITEMS.BIF"});
  run_biff_tools(settings, game);
  EXPECT_EQ(out.text(),
            "[data\\AREA000A.BIF] contains   AR0602.ARE at index 0\n"
            "[data\\AREA000A.BIF] contains   AR0602.WED at index 1\n"
            "[data\\AREA000A.BIF] contains   AR0603.ARE at index 2\n"
            "[data\\AREA000A.BIF] contains   AR0602.TIS at index 1\n");
}

TEST_F(BiffTools, ContentSearchWithAndWithoutNameOffset) {
  Capture plain, named;
  load::search_archives(game, plain.file(), {"ITM"}, {"sWoRd"});
  // The offset stays set until TearDown, so the plain search has to run first. SWORD.ITM holds 1
  // and shows the second text, "Ring name"; RING.ITM holds 0 and shows "Sword name". The crossed
  // numbers prove that the name is looked up from the item's bytes.
  load::set_value_offset(12);
  load::search_archives(game, named.file(), {"itm"}, {"sword", "ring"});
  EXPECT_EQ(plain.text(), "   SWORD.ITM in [data\\ITEMS.BIF] matches\n");
  EXPECT_EQ(named.text(),
            "   SWORD.ITM in [data\\ITEMS.BIF] matches [Ring name]\n"
            "    RING.ITM in [data\\ITEMS.BIF] matches [Sword name]\n");
}

// A type without a search string gives a warning on the console, not a failure, and leaves the
// text output empty.
TEST_F(BiffTools, ContentSearchNeedsBothOptions) {
  RunSettings settings;
  Capture out;
  settings.text_output = out.file();
  settings.biff_types = {"ITM"};
  run_biff_tools(settings, game);
  EXPECT_EQ(out.text(), "");
  EXPECT_NE(console.text().find("WARNING: Please specify both --biff-type EXT and --biff-str STRING\n"),
            std::string::npos);
}

TEST_F(BiffTools, ContentSearchFailsOnUnknownExtensionOrBadPattern) {
  Capture out;
  EXPECT_THROW(load::search_archives(game, out.file(), {"XYZ"}, {"a"}), util::Failure);
  EXPECT_NE(console.text().find("ERROR: unknown resource extension [XYZ]\n"), std::string::npos);
  // \( opens a group in this pattern syntax, so an unclosed one is an error and not a literal
  // parenthesis.
  EXPECT_THROW(load::search_archives(game, out.file(), {"ITM"}, {"\\(a"}), util::Failure);
}

TEST_F(BiffTools, ExtractByPrefixPattern) {
  // An override copy does not count: extraction takes the archived one.
  load::set_search_dirs({game_dir.path()});
  game_dir.write("AR0602.ARE", "override copy");
  load::extract_resources(game, "ar06", out_dir.path());
  EXPECT_EQ(out_dir.read("AR0602.ARE"), "area 0602");
  EXPECT_EQ(out_dir.read("AR0602.WED"), "wed 0602");
  EXPECT_EQ(out_dir.read("AR0603.ARE"), "area 0603");
  EXPECT_EQ(out_dir.read("AR0602.TIS"), std::string(8, 't'));
  // The message joins the directory to the archive name as the index stores it, backslash
  // included, although the file opened is data/AREA000A.BIF. The 9 bytes are the length of "area
  // 0602".
  EXPECT_NE(console.text().find("[" + out_dir.file("AR0602.ARE") + "] 9 bytes, created from [" +
                                game_dir.path() + "/data\\AREA000A.BIF]\n"),
            std::string::npos)
      << console.text();
}

TEST_F(BiffTools, ExtractAnExactNameUnderItsStoredSpelling) {
  load::extract_resources(game, "ar0602.are", out_dir.path());
  EXPECT_EQ(out_dir.read("AR0602.ARE"), "area 0602");
  EXPECT_EQ(out_dir.read("AR0602.WED"), "");
  // Relies on a case-sensitive file system; elsewhere this would read AR0602.ARE.
  EXPECT_EQ(out_dir.read("ar0602.are"), "");
}

TEST_F(BiffTools, ExtractMatchesOnlyAtTheStartOfTheName) {
  load::extract_resources(game, "0602", out_dir.path());
  // No name starts with 0602, so the pattern is taken as a name and not found.
  EXPECT_EQ(out_dir.read("AR0602.ARE"), "");
  EXPECT_NE(console.text().find("[0602] "), std::string::npos) << console.text();
}

// The failed lookup must neither escape run_biff_tools nor cost the other name its extraction.
TEST_F(BiffTools, ExtractMissingNameReportsAndGoesOn) {
  RunSettings settings;
  settings.out_dir = out_dir.path();
  settings.biff_get_patterns = {"NOWHERE.ITM", "RING.ITM"};
  run_biff_tools(settings, game);
  EXPECT_EQ(out_dir.read("NOWHERE.ITM"), "");
  EXPECT_NE(out_dir.read("RING.ITM"), "");
  const std::string shown = console.text();
  EXPECT_NE(shown.find("\nERROR locating resource:\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[NOWHERE.ITM] resource NOWHERE.ITM not found\n"), std::string::npos)
      << shown;
}

TEST_F(BiffTools, ExtractFailsOnBadPattern) {
  EXPECT_THROW(load::extract_resources(game, "a\\(", out_dir.path()), util::Failure);
}

TEST(BiffToolsRealGame, Bg2eeEffectsArchive) {
  const std::string shared = testing::shared_dir();
  if (shared.empty()) GTEST_SKIP() << "shared game data not found";
  const std::string dir = shared + "/games/bg2ee-partial";
  ConsoleCapture console;
  load::Game game = testing::game_with_texts({"t"});
  game.key = key::load_key("chitin.key", util::load_file(dir + "/chitin.key"));
  game.directory = dir;
  Capture out;
  // The index stores this name as data/Effects.bif, so the match ignores case here too, and the
  // output keeps the stored spelling.
  key::list_biff_contents(game.key, {"DATA/EFFECTS.BIF"}, out.file());
  const std::string listing = out.text();
  // One line is printed per resource, so counting newlines counts the archive's entries.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 534);
  EXPECT_EQ(listing.rfind("[data/Effects.bif] contains 1WDCCDAM.VVC at index 0\n", 0), 0u);
  EXPECT_NE(listing.find("[data/Effects.bif] contains  ARCHHIT.EFF at index 9\n"),
            std::string::npos);
  TempDir out_dir;
  load::extract_resources(game, "archhit.eff", out_dir.path());
  EXPECT_EQ(out_dir.read("ARCHHIT.EFF").substr(0, 8), "EFF V2.0");
}

}  // namespace
}  // namespace tavik::main
