/*
 * Checks how IDS tables are parsed, decrypted and looked up, and how the names in them are read as
 * function signatures. The tests go up in layers: text becomes a Table, a Table of signatures
 * becomes Functions, and Tables finds both by resource name in a game, keeping what it has read
 * for as long as one job lasts. The tests of Tables set process-wide search or game directories,
 * which their fixture resets afterwards.
 */
#include "resources/ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "support/biff_writer.h"
#include "support/console_capture.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace tavik::ids {
namespace {

using testing::TempDir;

TEST(ParseIds, EntriesHeadersAndValues) {
  // A header, a count line, decimal and hex values, CR LF, a lone CR, blank
  // and malformed lines, a name with a space and one with a dash.
  const Table t = parse_ids(
      "IDS V1.0\r\n7\r\n0x80101FEF CD_STATE_NOTVALID\r\n  2   PC  \r"
      "33 STATE_SLEEPING\n\nnot-a-number NAME\n12\n45 ARROW OF FIRE\n0x1_0 KUO-TOA\n");
  std::vector<std::pair<std::int32_t, std::string>> got;
  for (const Entry& e : t.entries()) got.emplace_back(e.value, e.name);
  // 0x80101FEF is 2148540399, too large for a signed 32-bit value, so it wraps: less 4294967296 it
  // is -2146426897. The underscore in 0x1_0 is skipped, which leaves 0x10, or 16. The count 7, the
  // lone 12 and the line without a number give no entry.
  const std::vector<std::pair<std::int32_t, std::string>> want = {
      {-2146426897, "CD_STATE_NOTVALID"}, {2, "PC"},  {33, "STATE_SLEEPING"},
      {45, "ARROW OF FIRE"},              {16, "KUO-TOA"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(t.entries()[1].line, 4);
  EXPECT_EQ(t.entries()[2].line, 5);  // a lone CR ends a line too
}

// Values and names may both repeat. 202 gives the first of its two names, while either name gives
// 202; the later long_bow with 5 is hidden by LONG_BOW.
TEST(ParseIds, LookupsTakeTheFirstEntryAndIgnoreCase) {
  const Table t = parse_ids("202 LONG_BOW\n202 MAGE_ALL\n5 long_bow\n0xE0 \xC9T\xC9\n");
  ASSERT_NE(t.name_of(202), nullptr);
  EXPECT_EQ(*t.name_of(202), "LONG_BOW");
  EXPECT_EQ(t.name_of(7), nullptr);
  EXPECT_EQ(t.value_of("Long_Bow"), 202);
  EXPECT_EQ(t.value_of("mage_all"), 202);
  EXPECT_EQ(t.value_of("\xE9t\xE9"), 0xE0);  // Latin-1 letters fold too
  EXPECT_EQ(t.value_of("MISSING"), std::nullopt);
}

TEST(ParseIds, EncryptedFileIsDecrypted) {
  // The engine's key, written out here independently of the program's copy.
  const unsigned char key[64] = {
      0x88, 0xa8, 0x8f, 0xba, 0x8a, 0xd3, 0xb9, 0xf5, 0xed, 0xb1, 0xcf, 0xea, 0xaa, 0xe4, 0xb5, 0xfb,
      0xeb, 0x82, 0xf9, 0x90, 0xca, 0xc9, 0xb5, 0xe7, 0xdc, 0x8e, 0xb7, 0xac, 0xee, 0xf7, 0xe0, 0xca,
      0x8e, 0xea, 0xca, 0x80, 0xce, 0xc5, 0xad, 0xb7, 0xc4, 0xd0, 0x84, 0x93, 0xd5, 0xf0, 0xeb, 0xc8,
      0xb4, 0x9d, 0xcc, 0xaf, 0xa5, 0x95, 0xba, 0x99, 0x87, 0xd2, 0x9d, 0x96, 0xf4, 0xe0, 0x8a, 0xcc};
  // Longer than the key, so that it repeats.
  std::string plain = "IDS V1.0\r\n";
  for (int i = 0; i < 20; ++i) plain += std::to_string(i) + " NAME_NUMBER_" + std::to_string(i) + "\r\n";
  // Two 0xFF bytes mark the file as encrypted. The key is counted from the byte after them, so
  // plain[0] and plain[64] both meet key[0].
  std::string file = "\xFF\xFF";
  for (std::size_t i = 0; i < plain.size(); ++i) file += static_cast<char>(plain[i] ^ key[i % 64]);
  EXPECT_EQ(decrypted(file), plain);
  const Table t = parse_ids(file);
  ASSERT_EQ(t.entries().size(), 20u);
  EXPECT_EQ(t.value_of("NAME_NUMBER_19"), 19);
  EXPECT_EQ(decrypted("1 A\n"), "1 A\n");
}

TEST(Signatures, ShapesAndParameters) {
  // Each parameter is a type letter, a colon, a label, and optionally a star with a table name
  // after it. The label leaves the star out, while text keeps the parameter as written.
  const auto sig = signature_of(0x400F, "Global(S:Name*,S:Area*,I:Value*)");
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->name, "Global");
  ASSERT_EQ(sig->params.size(), 3u);
  EXPECT_EQ(sig->params[1].type, 'S');
  EXPECT_EQ(sig->params[1].label, "Area");
  EXPECT_EQ(sig->params[1].text, "S:Area*");
  // A table after the star; a label with blanks; no star at all; lower-case type.
  const auto face = signature_of(91, "LeaveArea(S:Area*,P:Point*,i:Time Of Day*TimeODay,I:XP)");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->params[2].type, 'I');
  EXPECT_EQ(face->params[2].label, "Time Of Day");
  EXPECT_EQ(face->params[2].table, "TimeODay");
  EXPECT_EQ(face->params[3].label, "XP");
  EXPECT_EQ(face->params[3].table, "");
  EXPECT_TRUE(signature_of(0x0036, "OnCreation()")->params.empty());
  // In turn: no parentheses, an unknown type letter, no closing parenthesis, no name, and a
  // parameter without a colon.
  for (const char* bad : {"Myself", "Foo(X:Bar*)", "Foo(S:Name*", "(I:X*)", "Foo(S)"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(signature_of(1, bad));
  }
}

TEST(Signatures, OverloadsAliasesAndSkippedLines) {
  testing::TempDir dir;
  // The log has to be open before Functions is built, as the warning is written then, and closed
  // before it is read back.
  util::set_log_file(dir.file("log"));
  const Table t = parse_ids(
      "31 Spell(O:Target*,I:Spell*Spell)\n31 SpellRES(S:RES*,O:Target*)\n"
      "113 ForceSpell(O:Target*,I:Spell*Spell)\n"
      "181 ForceSpellRES(S:RES*,O:Target*)\n181 ForceSpellRES(S:RES*,O:Target*,I:CastingLevel*)\n"
      "7 NotASignature\n");
  const Functions f(t, "ACTION.IDS");
  util::close_log();
  // Six lines less the one that is no signature. 181 appears twice under one name and 31 once
  // under each of two names, so neither a name nor a number is a unique key.
  EXPECT_EQ(f.all().size(), 5u);
  EXPECT_EQ(f.named("forcespellres").size(), 2u);
  EXPECT_EQ(f.numbered(31).size(), 2u);
  EXPECT_EQ(f.numbered(31)[1]->name, "SpellRES");
  EXPECT_TRUE(f.named("Nothing").empty());
  EXPECT_NE(testing::read_file(dir.file("log")).find("WARNING: [ACTION.IDS] line 6 is not a signature\n"),
            std::string::npos);
}

// A game whose only resources are the search directories given.
class IdsTables : public ::testing::Test {
 protected:
  void TearDown() override { load::reset_settings(); }
  // Made before a test sets its search directories, so Tables has to pick those up later on.
  load::Game game_ = load::load_null_game();
};

TEST_F(IdsTables, SearchDirectoriesInOrderAnyCaseAndReadAgainPerJob) {
  TempDir first, second;
  first.write("state.ids", "1 STATE_ONE\n");
  second.write("STATE.IDS", "1 OTHER\n2 STATE_TWO\n");
  second.write("ea.ids", "2 PC\n");
  load::set_search_dirs({first.path(), second.path()});
  {
    Tables job(game_);
    ASSERT_NE(job.find("State"), nullptr);
    EXPECT_EQ(job.find("STATE")->value_of("STATE_ONE"), 1);  // the first directory wins
    // The first file found stands for the whole table; entries of the second directory are not
    // merged in.
    EXPECT_EQ(job.find("STATE")->value_of("STATE_TWO"), std::nullopt);
    EXPECT_EQ(job.find("ea")->value_of("PC"), 2);
    // Kept for the job: a change on disk is not seen by it.
    first.write("state.ids", "1 STATE_ONE\n3 APPENDED\n");
    EXPECT_EQ(job.find("STATE")->value_of("APPENDED"), std::nullopt);
  }
  Tables next(game_);
  EXPECT_EQ(next.find("STATE")->value_of("APPENDED"), 3);
}

TEST_F(IdsTables, MissingTableIsNullAndQuiet) {
  TempDir dir;
  dir.write("empty.ids", "");  // an empty file is absent, as for every resource
  load::set_search_dirs({dir.path()});
  testing::ConsoleCapture console;
  Tables job(game_);
  // Null is the only sign of a missing table, so callers have to test the result before using it.
  EXPECT_EQ(job.find("GTIMES"), nullptr);
  EXPECT_EQ(job.find("EMPTY"), nullptr);
  EXPECT_EQ(job.functions("ACTION"), nullptr);
  EXPECT_EQ(console.text(), "");
}

TEST_F(IdsTables, OverrideShadowsTheKeysCopy) {
  TempDir dir;
  testing::KeyWriter key;
  key.add_biff("data\\Ids.bif");
  // The last argument is the file's place in the BIFF and has to follow the order of the add_file
  // calls below: STATE is 0 and EA is 1. The archive is found as data/ids.bif although the key
  // spells it data\Ids.bif.
  key.add_resource("STATE", 0x3F0, 0, 0);
  key.add_resource("EA", 0x3F0, 0, 1);
  dir.write("chitin.key", key.bytes());
  testing::BiffWriter biff;
  biff.add_file("1 ARCHIVED_STATE\n", 0x3F0);
  biff.add_file("2 PC\n", 0x3F0);
  dir.write("data/ids.bif", biff.bytes());
  dir.write("dialog.tlk", testing::tlk_file_of_texts({"zero"}));
  dir.write("override/State.ids", "1 OVERRIDE_STATE\n");
  load::set_game_dirs({dir.path()});
  testing::ConsoleCapture quiet;
  load::Game game = load::load_game();
  Tables job(game);
  EXPECT_EQ(job.find("STATE")->value_of("OVERRIDE_STATE"), 1);
  EXPECT_EQ(job.find("EA")->value_of("PC"), 2);  // from the archive
  EXPECT_EQ(job.find("GENDER"), nullptr);
}

TEST_F(IdsTables, DemoGameTables) {
  const std::string demo = testing::shared_dir() + "/games/demo";
  if (testing::shared_dir().empty() || util::file_size(demo + "/chitin.key") <= 0)
    GTEST_SKIP() << "demo game not found at " << demo;
  load::set_game_dirs({demo});
  load::Game game = load::load_game();
  Tables job(game);
  // TRIGGER is read as signatures and OBJECT as plain names and values, both through the same job.
  const Functions* triggers = job.functions("TRIGGER");
  ASSERT_NE(triggers, nullptr);
  ASSERT_EQ(triggers->named("See").size(), 1u);
  EXPECT_EQ(triggers->named("See")[0]->id, 0x401C);
  EXPECT_EQ(job.find("OBJECT")->value_of("Player1"), 21);
}

}  // namespace
}  // namespace tavik::ids
