/*
 * Tests automate by building game files in a temporary directory, running it over that directory
 * and comparing what it writes with the expected COPY and SAY lines. Most tests use a string table
 * whose entry n reads "tn", so an expected line shows which strref was picked. Console messages
 * are captured apart from the written output. The last test uses the shared game data and is
 * skipped when that is absent.
 */
#include "tools/automate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/text.h"
#include "support/effect_files.h"
#include "support/temp_dir.h"
#include "tools/tool_fixtures.h"

namespace tavik::automate {
namespace {

using testing::Capture;
using testing::ConsoleCapture;
using testing::EffectRecord;
using testing::ItemFile;
using testing::TempDir;

// A table of `n` entries whose texts are "t0", "t1", ...
load::Game numbered_game(int n) {
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i) texts.push_back("t" + std::to_string(i));
  return testing::game_with_texts(texts);
}

// The tildes are added before padding to 30 columns, so the spaces fall outside them; longer paths
// are not cut. Comparisons are exact, so these spaces matter.
std::string copy_line(const std::string& path, const std::string& entry) {
  return util::format("\nCOPY %-30s %-30s\n", ("~" + path + "~").c_str(),
                      ("~override/" + entry + "~").c_str());
}

// Returns only what goes to the output file. A test that checks console messages creates its
// ConsoleCapture before calling this.
std::string run(const load::Game& game, const std::string& dir, int threshold) {
  Capture out;
  automate(game, {dir}, threshold, out.file());
  return out.text();
}

TEST(Automate, ItemWithItsTextsAndAnotherFile) {
  const load::Game game = numbered_game(120);
  TempDir dir;
  ItemFile item;
  item.name1 = 101;
  item.name2 = 102;
  item.unidentified_desc = 103;
  item.desc = 104;
  // Both parameters lie above the threshold of 100 and inside the table of 120, yet only the
  // opcode 139 record is expected to give a SAY line. The opcode 12 record shows that the opcode
  // decides, not the value.
  item.effects = {EffectRecord{12, 1, 110, 0}, EffectRecord{139, 1, 111, 0}};
  dir.write("FOO.ITM", testing::item_bytes(item));
  dir.write("README.TXT", "read me");
  ConsoleCapture console;
  const std::string path = dir.file("FOO.ITM");
  EXPECT_EQ(run(game, dir.path(), 100),
            copy_line(path, "FOO.ITM") +
                "  SAY NAME1 ~t101~ \n"
                "  SAY NAME2 ~t102~ \n"
                "  SAY UNIDENTIFIED_DESC ~t103~ \n"
                "  SAY DESC ~t104~ \n"
                // the second record sits at 0x72 + 48 = 0xa2; its parameter 1 at 0xa6
                "  SAY 0xa6 ~t111~ \n");
  EXPECT_NE(console.text().find("Not automating [" + dir.file("README.TXT") + "]\n"),
            std::string::npos);
}

// Both bounds are exclusive: with threshold 5 and ten entries, only strrefs 6 to 9 qualify. The
// name at 6 and the effect at 9 are therefore the only lines expected.
TEST(Automate, OnlyStrrefsAboveTheThresholdAndInsideTheTable) {
  const load::Game game = numbered_game(10);
  TempDir dir;
  ItemFile spell;
  spell.signature = "SPL V1  ";
  spell.name1 = 5;               // equal to the threshold
  spell.name2 = 6;               // above it
  spell.unidentified_desc = 10;  // equal to the table's size
  spell.desc = 9;                // not read for spells
  spell.effects = {EffectRecord{139, 1, 9, 0}};  // at 0x72: parameter 1 at 0x76
  dir.write("S.SPL", testing::item_bytes(spell));
  EXPECT_EQ(run(game, dir.path(), 5),
            copy_line(dir.file("S.SPL"), "S.SPL") + "  SAY NAME2 ~t6~ \n  SAY 0x76 ~t9~ \n");
}

// Strrefs 0 and -1 are both above -5, so the threshold alone would let them through. Expecting the
// bare COPY line pins down that neither gives a SAY.
TEST(Automate, NegativeAndZeroStrrefsWithAThresholdBelowZero) {
  const load::Game game = numbered_game(10);
  TempDir dir;
  dir.write("C.CRE", testing::cre_bytes(0, -1));
  EXPECT_EQ(run(game, dir.path(), -5), copy_line(dir.file("C.CRE"), "C.CRE"));
}

TEST(Automate, AreaRegionsBySignature) {
  const load::Game game = numbered_game(10);
  struct Case {
    const char* signature;
    std::string says;
  };
  // The offsets follow from regions 0xC4 bytes long with the strref at 0x64 in each: 0x200 + 0x64
  // = 0x264 for the first, and 0x200 + 2 * 0xC4 + 0x64 = 0x3ec for the third.
  const Case cases[] = {
      {"AREAV1.0", "  SAY 0x264 ~t7~ \n  SAY 0x3ec ~t9~ \n"},
      {"AREAV9.1", "  SAY 0x264 ~t7~ \n  SAY 0x3ec ~t9~ \n"},
      {"AREAV7.0", "  // AREAV7.0 files not supported\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    // A new directory for each case keeps the output to that case's single file.
    TempDir dir;
    // Three regions from 0x200: the middle one's strref is not above the threshold.
    dir.write("AR0001.ARE", testing::are_bytes(c.signature, 0x200, {7, 2, 9}));
    EXPECT_EQ(run(game, dir.path(), 5), copy_line(dir.file("AR0001.ARE"), "AR0001.ARE") + c.says);
  }
}

TEST(Automate, FemaleTextFollowsTheMaleOne) {
  tlk::Table male = {testing::entry("a"), testing::entry("He said", "SND1")};
  tlk::Table female = {testing::entry("a"), testing::entry("She said")};
  const load::Game game = testing::game_with(male, female);
  TempDir dir;
  // The second strref, 0, equals the threshold, so only NAME1 is expected.
  dir.write("C.CRE", testing::cre_bytes(1, 0));
  // The sound belongs to the male entry and stands between the two texts; the female entry has
  // none, so nothing follows her text.
  EXPECT_EQ(run(game, dir.path(), 0),
            copy_line(dir.file("C.CRE"), "C.CRE") + "  SAY NAME1 ~He said~ [SND1] ~She said~\n");
}

TEST(Automate, ShortFileKeepsItsCopyLineAndIsReported) {
  const load::Game game = numbered_game(10);
  TempDir dir;
  // Nine bytes: a complete signature, then one byte where the fields should begin. The file is
  // recognised, but its strrefs cannot be read.
  dir.write("SHORT.CRE", "CRE V1.0\x01");
  ConsoleCapture console;
  EXPECT_EQ(run(game, dir.path(), 0), copy_line(dir.file("SHORT.CRE"), "SHORT.CRE"));
  // Only the start of the message is compared, leaving the reason after the colon free to change.
  const std::string expected = "Error automating [" + dir.file("SHORT.CRE") + "] : ";
  EXPECT_NE(console.text().find(expected), std::string::npos) << console.text();
}

TEST(Automate, EmptyFilesSubdirectoriesAndPlainFileArguments) {
  const load::Game game = numbered_game(10);
  TempDir dir;
  dir.write("EMPTY.ITM", "");
  // A directory with an item's extension must not be taken for an item.
  std::filesystem::create_directory(dir.file("SUB.ITM"));
  dir.write("FILE.ITM", testing::item_bytes(ItemFile{}));
  ConsoleCapture console;
  Capture out;
  // A regular file given as a directory is passed over.
  automate(game, {dir.path(), dir.file("FILE.ITM")}, 0, out.file());
  // FILE.ITM is found once, by scanning the directory. A second block would mean the plain file
  // argument had been processed too.
  EXPECT_EQ(out.text(), copy_line(dir.file("FILE.ITM"), "FILE.ITM"));
  // The empty file and the subdirectory are passed over silently, unlike a file of an unknown
  // kind.
  EXPECT_EQ(console.text().find("Not automating"), std::string::npos);
}

TEST(Automate, EveryTruncatedFileIsCopiedOrReportedNeverReadPast) {
  const load::Game game = numbered_game(10);
  ItemFile item;
  item.name1 = 7;
  item.effects = {EffectRecord{139, 1, 8, 0}};
  const std::string files[] = {testing::item_bytes(item),
                               testing::are_bytes("AREAV1.0", 0x11C, {7, 8})};
  const char* kinds[] = {"ITM", "ARE"};
  for (int k = 0; k < 2; ++k) {
    TempDir dir;
    // Writes one file for each proper prefix, from 1 byte to one short of the whole. Length 0 is
    // left out because an empty file gets no COPY line.
    for (std::size_t n = 1; n < files[k].size(); ++n)
      dir.write(util::format("P%04d.%s", static_cast<int>(n), kinds[k]), files[k].substr(0, n));
    ConsoleCapture console;
    Capture out;
    automate(game, {dir.path()}, 0, out.file());
    const std::string text = out.text();
    std::size_t copies = 0;
    for (std::size_t at = text.find("\nCOPY "); at != std::string::npos;
         at = text.find("\nCOPY ", at + 1))
      ++copies;
    // One block per prefix, wherever the cut falls: a file of 200 bytes would give 199. A cut
    // inside the signature or a record must not lose the block or stop the run.
    EXPECT_EQ(copies, files[k].size() - 1);
  }
}

TEST(Automate, MissingDirectoryFails) {
  const load::Game game = numbered_game(1);
  TempDir dir;
  Capture out;
  // A path that does not exist throws, whereas an existing regular file is merely passed over.
  EXPECT_THROW(automate(game, {dir.file("none")}, 0, out.file()), util::Failure);
}

TEST(AutomateRealGame, Bg2eeOverride) {
  const std::string shared = testing::shared_dir();
  if (shared.empty()) GTEST_SKIP() << "shared game data not found";
  const std::string dir = shared + "/games/bg2ee-partial/override";
  // The table must reach beyond the highest strref expected, 69027, since strrefs outside it give
  // no SAY line.
  const load::Game game = numbered_game(70000);
  ConsoleCapture console;
  const std::string out = run(game, dir, 62169);
  // Each known kind gets its block; only cutmelis.cre has texts past SoA's.
  const std::string cre = copy_line(dir + "/cutmelis.cre", "cutmelis.cre");
  EXPECT_NE(out.find(cre + "  SAY NAME1 ~t69026~ \n  SAY NAME2 ~t69027~ \n"), std::string::npos);
  for (const char* entry : {"ar0002.are", "ar0226.are", "dbeggar.cre", "gate1.spl", "sw1h01.itm"}) {
    SCOPED_TRACE(entry);
    const std::string line = copy_line(dir + "/" + entry, entry);
    const std::size_t at = out.find(line);
    // An assertion that stops the test, because the arithmetic below needs a real position.
    ASSERT_NE(at, std::string::npos);
    const std::size_t next = at + line.size();
    // Straight after its COPY line the output must end or start the next block, which proves that
    // this file has no SAY lines.
    EXPECT_TRUE(next == out.size() || out.compare(next, 5, "\nCOPY") == 0);
  }
  EXPECT_NE(console.text().find("Not automating [" + dir + "/mazzy.dlg]\n"), std::string::npos);
  EXPECT_EQ(console.text().find("Error automating"), std::string::npos);
}

}  // namespace
}  // namespace tavik::automate
