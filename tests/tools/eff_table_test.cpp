/*
 * Checks how game effect records are decoded and printed, from opcode names up to whole listings.
 * The lower tests hand raw bytes to effects_of_itm_spl and effects_of_eff and compare the decoded
 * fields; the upper ones call list_effects, which finds a resource through the search directories,
 * loads it, decodes it and prints one line per effect. The search directories are shared settings,
 * set before a game is used and reset afterwards. The real-game tests skip themselves when the
 * shared data is absent.
 */
#include "tools/eff_table.h"

#include <gtest/gtest.h>

#include "foundation/fields.h"
#include "foundation/text.h"
#include "support/console_capture.h"
#include "support/effect_files.h"
#include "support/temp_dir.h"
#include "tools/tool_fixtures.h"

namespace tavik::eff_table {
namespace {

using testing::Capture;
using testing::ConsoleCapture;
using testing::EffectRecord;
using testing::ItemFile;
using testing::TempDir;

TEST(EffectName, TableEntriesAndTheFallbackOutsideIt) {
  struct Case {
    long long opcode;
    const char* name;
  };
  // The number in the fallback name is printed as 32 bits although opcode is a long long: -1 gives
  // eight f digits, not sixteen. The cases at 319 and 320 pin the table's end, where the hex
  // changes from upper to lower case.
  const Case cases[] = {
      {0, "Bonus to AC"},
      {61, "Unknown (3D)"},  // the table's own name, upper-case hex
      {101, "Immunity to effect"},
      {139, "Display string"},
      {188, "Increase spells cast pr. round"},
      {284, "THACO bonus"},
      {319, "Unknown (13F)"},
      {320, "Unknown (140)"},  // past the table: lower-case hex
      {1000, "Unknown (3e8)"},
      {-1, "Unknown (ffffffff)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    EXPECT_EQ(effect_name(c.opcode), c.name);
  }
}

TEST(EffectReaders, ItemsAndSpells) {
  testing::ItemFile item;
  item.effects = {{12, 2, 10, 20}, {139, 1, 1234, -1}};
  std::string bytes = testing::item_bytes(item);
  // Records are 48 bytes long and start right after the header, so the second begins at
  // item_header_size + 48. The flag is byte 13 within it.
  bytes[testing::item_header_size + 48 + 13] = 3;  // flag byte of the second record
  std::vector<Effect> e = effects_of_itm_spl(bytes);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].opcode, 12);
  EXPECT_EQ(e[0].target, 2);
  EXPECT_EQ(e[0].parameter1, 10);
  EXPECT_EQ(e[0].parameter2, 20);
  EXPECT_EQ(e[0].position, static_cast<int>(testing::item_header_size));
  EXPECT_EQ(e[1].opcode, 139);
  EXPECT_EQ(e[1].parameter2, -1);
  EXPECT_EQ(e[1].flag_byte, 3);
  EXPECT_EQ(e[1].position, static_cast<int>(testing::item_header_size + 48));

  // A last record 2 bytes short is not counted; an offset at the end gives none.
  EXPECT_EQ(effects_of_itm_spl(bytes.substr(0, bytes.size() - 2)).size(), 1u);
  // An item without effects, whose effect offset is then set to the file size. Zero bytes remain
  // after it, which is a valid empty list, so the console must stay silent, unlike for the damaged
  // inputs below.
  std::string at_end = testing::item_bytes(testing::ItemFile{});
  at_end.replace(106, 4, util::int_to_bytes(static_cast<int>(at_end.size())));
  ConsoleCapture console;
  EXPECT_TRUE(effects_of_itm_spl(at_end).empty());
  EXPECT_EQ(console.text(), "");

  testing::ItemFile spell;
  spell.signature = "SPL V1  ";
  spell.effects = {{5, 0, 0, 0}};
  EXPECT_EQ(effects_of_itm_spl(testing::item_bytes(spell)).size(), 1u);

  // Three ways to be unreadable: a foreign signature on a file that is long enough, a right
  // signature on a file that ends before the offset field at 106, and a file shorter than the
  // signature itself. Each prints a single oops and yields no effects instead of throwing.
  for (const std::string& bad : {std::string("CRE V1.0") + std::string(200, '\0'),
                                 std::string("ITM V1  "), std::string("IT")}) {
    ConsoleCapture oops;
    EXPECT_TRUE(effects_of_itm_spl(bad).empty());
    EXPECT_EQ(oops.text(), "oops\n");
  }
  // The offset is a signed number. With -48, a count taken only from size minus offset would come
  // out one record too high and reading would start before the buffer, so a negative offset has to
  // be refused.
  std::string negative = testing::item_bytes(item);
  negative.replace(106, 4, util::int_to_bytes(-48));
  ConsoleCapture oops;
  EXPECT_TRUE(effects_of_itm_spl(negative).empty());
  EXPECT_EQ(oops.text(), "oops\n");
}

TEST(EffectReaders, EffectFiles) {
  // An EFF file holds a single effect, and its position is reported as 0. Unlike the item and
  // spell reader, this one throws util::Failure on bad input.
  const std::vector<Effect> e = effects_of_eff(testing::eff_bytes(98, 2, -7, 300));
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].opcode, 98);
  EXPECT_EQ(e[0].target, 2);
  EXPECT_EQ(e[0].parameter1, -7);
  EXPECT_EQ(e[0].parameter2, 300);
  EXPECT_EQ(e[0].position, 0);
  try {
    effects_of_eff("EFF V1.0" + std::string(100, '\0'));
    ADD_FAILURE() << "read";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "not a valid EFF v2.0 file (wrong sig)");
  }
  // The signature is right here but nothing follows it, so a file cut short must also throw.
  EXPECT_THROW(effects_of_eff("EFF V2.0"), util::Failure);
}

TEST(EffectReadersRealGame, Bg2eeItemAndEffectFile) {
  const std::string shared = testing::shared_dir();
  if (shared.empty()) GTEST_SKIP() << "shared game data not found";
  load::set_search_dirs({shared + "/games/bg2ee-partial/override"});
  load::Game game = testing::game_with_texts({"a"});
  ConsoleCapture console;
  // The equipping effects as the reference reading of this item lists them.
  const std::vector<Effect> effects = effects_of_itm_spl(load::load_resource(game, true, "SW1H01", "ITM").bytes);
  // Columns are opcode, target, parameter1 and parameter2, in file order.
  const int expected[4][4] = {{7, 1, 94, 20}, {7, 1, 248, 21}, {7, 1, 99, 16}, {233, 1, 0, 109}};
  ASSERT_EQ(effects.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(effects[i].opcode, expected[i][0]);
    EXPECT_EQ(effects[i].target, expected[i][1]);
    EXPECT_EQ(effects[i].parameter1, expected[i][2]);
    EXPECT_EQ(effects[i].parameter2, expected[i][3]);
    // The records lie back to back: 170, 218, 266 and 314.
    EXPECT_EQ(effects[i].position, 170 + 48 * i);
  }

  const std::vector<Effect> troll =
      effects_of_eff(load::load_resource(game, true, "#TROLLIS", "EFF").bytes);
  ASSERT_EQ(troll.size(), 1u);
  EXPECT_EQ(troll[0].opcode, 98);
  EXPECT_EQ(troll[0].target, 2);
  EXPECT_EQ(troll[0].parameter1, 6);
  EXPECT_EQ(troll[0].parameter2, 4);

  load::reset_settings();
}

// Gives each test its own directory as the only place resources are searched for. TearDown resets
// the settings while dir still exists, so they do not go on naming a directory whose object is
// gone.
class ListEffects : public ::testing::Test {
 protected:
  void SetUp() override { load::set_search_dirs({dir.path()}); }
  void TearDown() override { load::reset_settings(); }

  // Returns only what list_effects writes to the given file; console messages are separate. An
  // exception passes through and the captured text is lost, so tests of failures call list_effects
  // directly.
  std::string list(load::Game& game, const std::string& resource) {
    Capture out;
    list_effects(game, resource, out.file());
    return out.text();
  }

  TempDir dir;
};

TEST_F(ListEffects, ItemLinesByOpcodeForm) {
  // 1235 entries make 1234 the last valid index.
  std::vector<std::string> texts(1235, "x");
  texts[1234] = "Shown text";
  load::Game game = testing::game_with_texts(texts);
  ItemFile item;
  // Opcode 139 takes parameter1 as a string number and prints the text with it. Opcode 101 takes
  // parameter2 as another opcode and prints its name: 25 is Poison. The other two print just their
  // names.
  item.effects = {EffectRecord{139, 1, 1234, 0}, EffectRecord{101, 1, 0, 25},
                  EffectRecord{320, 1, 0, 0}, EffectRecord{61, 1, 0, 0}};
  // Stored in upper case and asked for in lower case: the lookup ignores case, while the heading
  // repeats the name as it was given.
  dir.write("SWORD.ITM", testing::item_bytes(item));
  EXPECT_EQ(list(game, "sword.itm"),
            "[sword.itm] has effects:\n"
            "\tDisplay string ~Shown text~ #1234\n"
            "\tImmunity to effect (Poison)\n"
            "\tUnknown (140)\n"
            "\tUnknown (3D)\n");
}

TEST_F(ListEffects, OnlyCompleteRecordsCount) {
  load::Game game = testing::game_with_texts({"a"});
  ItemFile spell;
  spell.signature = "SPL V1  ";
  spell.effects = {EffectRecord{12}, EffectRecord{25}};
  // 100 / 48 is 2 with 4 bytes left over, and the leftover must not become a third line.
  spell.tail = 4;  // 100 bytes after the effect offset: two records
  dir.write("SPELL.SPL", testing::item_bytes(spell));
  EXPECT_EQ(list(game, "SPELL.SPL"), "[SPELL.SPL] has effects:\n\tDamage\n\tPoison\n");
}

TEST_F(ListEffects, DisplayStringOfAMissingStrref) {
  load::Game game = testing::game_with_texts({"a"});
  ItemFile item;
  // The table has one text, so string 7 does not exist. The listing shows a placeholder and
  // carries on.
  item.effects = {EffectRecord{139, 1, 7, 0}};
  dir.write("NOTE.ITM", testing::item_bytes(item));
  EXPECT_EQ(list(game, "NOTE.ITM"),
            "[NOTE.ITM] has effects:\n\tDisplay string <Invalid Strref 7> #7\n");
}

TEST_F(ListEffects, EffectFile) {
  load::Game game = testing::game_with_texts({"a"});
  dir.write("TROLL.EFF", testing::eff_bytes(101, 2, 0, 13));
  EXPECT_EQ(list(game, "troll.eff"), "[troll.eff] has effects:\n\tImmunity to effect (Death)\n");
}

TEST_F(ListEffects, DamagedEffectFileFails) {
  load::Game game = testing::game_with_texts({"a"});
  dir.write("BAD.EFF", std::string(272, 'x'));
  Capture out;
  try {
    list_effects(game, "BAD.EFF", out.file());
    FAIL() << "no failure";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "not a valid EFF v2.0 file (wrong sig)");
  }
}

TEST_F(ListEffects, OtherKindsPrintOopsAndNoEffects) {
  load::Game game = testing::game_with_texts({"a"});
  // 8 signature bytes and 100 zeros make the 108 bytes in the loading message.
  dir.write("ANIM.BAM", "BAM V1  " + std::string(100, '\0'));
  ConsoleCapture console;
  EXPECT_EQ(list(game, "ANIM.BAM"), "[ANIM.BAM] has effects:\n");
  EXPECT_EQ(console.text(), "[" + dir.file("ANIM.BAM") + "] loaded, 108 bytes\noops\n");
}

TEST_F(ListEffects, MissingResourceFails) {
  load::Game game = testing::game_with_texts({"a"});
  ConsoleCapture console;
  // Declared outside the throwing call so it can be read afterwards. It must be empty: the
  // resource is loaded before the heading is printed.
  Capture out;
  EXPECT_THROW(list_effects(game, "NOWHERE.ITM", out.file()), load::Missing);
  EXPECT_EQ(out.text(), "");
}

TEST(ListEffectsRealGame, Bg2eeItemSpellAndEffect) {
  const std::string shared = testing::shared_dir();
  if (shared.empty()) GTEST_SKIP() << "shared game data not found";
  load::set_search_dirs({shared + "/games/bg2ee-partial/override"});
  load::Game game = testing::game_with_texts({"a"});
  Capture out;
  list_effects(game, "sw1h01.itm", out.file());
  list_effects(game, "gate1.spl", out.file());
  list_effects(game, "#trollis.eff", out.file());
  load::reset_settings();
  // Equal effects are not merged: the three records with opcode 7 give three lines, in file order.
  // Successive calls append to the same output.
  EXPECT_EQ(out.text(),
            "[sw1h01.itm] has effects:\n"
            "\tSet item color\n\tSet item color\n\tSet item color\n"
            "\tModify proficiencies\n"
            "[gate1.spl] has effects:\n\tUse EFF file\n"
            "[#trollis.eff] has effects:\n\tRegeneration\n");
}

}  // namespace
}  // namespace tavik::eff_table
