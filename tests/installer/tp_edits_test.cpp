// The creature, store, spell, effect and area edits run by patches of a
// copied file: installed, read back field by field through the fixture
// writers, uninstalled to the byte; a damaged file fails its component and
// writes nothing.

#include "installer/tp_edits.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/text.h"
#include "installer/installer_fixture.h"
#include "installer/tp.h"
#include "support/ie_files.h"

namespace tavik::tp {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const std::string header = "BACKUP ~mod/backup~ AUTHOR ~me~\n";

class EditsTest : public GameDirTest {
 protected:
  void SetUp() override {
    GameDirTest::SetUp();
    fs::create_directories("mod/backup");
  }
  void TearDown() override {
    set_always_yes(false);
    set_always_uninstall(false);
    GameDirTest::TearDown();
  }
  void install(const std::string& text) {
    write("mod/setup.tp2", text);
    set_always_yes(true);
    run("mod/setup.tp2", "");
    set_always_yes(false);
  }
  void uninstall() {
    set_always_uninstall(true);
    run("mod/setup.tp2", "");
    set_always_uninstall(false);
  }
  static bool installed_ok(const std::string& component) {
    for (const std::string& m : end_of_run_messages())
      if (m == "\nSUCCESSFULLY INSTALLED [" + component + "]\n") return true;
    return false;
  }
};

std::string creature(std::vector<std::string> items, const std::string& slots) {
  return binary_file(cre_file({cre_known(), cre_pages(), cre_memorized(), cre_effects(),
                               cre_items(std::move(items)), cre_slots(slots)}));
}
std::string store(std::vector<std::string> sale) {
  return binary_file(sto_file({sto_sale(std::move(sale)), sto_purchases({1, 2})}));
}

// The guide's example: a creature gets a sword to wield and a potion, a
// store sells the sword; variables name them.
TEST_F(EditsTest, CreatureItemsAndStoreItemsInstallAndUninstall) {
  write("override/guard.cre", creature({cre_item("helm01")}, slot_table({{0, 0}})));
  write("override/shop.sto", store({sale_item("potn08", 0, 5)}));
  const auto before = game_files();
  install(header +
          "BEGIN ~Gear~\n"
          "OUTER_SPRINT sword ~sw1h01~\n"
          "COPY_EXISTING ~guard.cre~ ~override~\n"
          "  ADD_CRE_ITEM ~%sword%~ #0 #0 #0 ~IDENTIFIED~ ~WEAPON1~ EQUIP\n"
          "  ADD_CRE_ITEM ~potn08~ #2 #0 #0 ~NONE~ ~QITEM1~\n"
          "COPY_EXISTING ~shop.sto~ ~override~\n"
          "  ADD_STORE_ITEM ~%sword%~ AFTER ~potn08~ #0 #0 #0 ~IDENTIFIED~ #3\n"
          "  ADD_STORE_ITEM ~potn08~ #0 #0 #0 ~IDENTIFIED~ #1 ~UNLIMITED~\n");
  ASSERT_TRUE(installed_ok("Gear")) << console_text();
  EXPECT_EQ(read_file("override/guard.cre"),
            creature({cre_item("helm01"), cre_item("sw1h01", 0, 0, 0, 1), cre_item("potn08", 2)},
                     slot_table({{0, 0}, {9, 1}, {18, 2}}, 0)));
  EXPECT_EQ(read_file("override/shop.sto"), store({sale_item("potn08", 0, 5), sale_item("sw1h01", 0, 3)}));
  EXPECT_NE(log_text().find("ADD_STORE_ITEM: [override/shop.sto] already sells [potn08]"),
            std::string::npos);
  uninstall();
  EXPECT_EQ(game_files(), before);
}

// A creature too short for its own sections fails the component: the error
// names the pair, the edit and the header fields, and nothing is written.
TEST_F(EditsTest, DamagedCreatureFailsTheComponent) {
  BinaryFile damaged = cre_file({cre_slots(), cre_items({cre_item("a")})});
  damaged.parts[1].count = 4;
  write("override/guard.cre", binary_file(damaged));
  write("override/keep.txt", "k");
  const auto before = game_files();
  install(header +
          "BEGIN ~Gear~\n"
          "COPY ~override/keep.txt~ ~override/new.txt~\n"
          "COPY_EXISTING ~guard.cre~ ~override~\n"
          "  ADD_CRE_ITEM ~sw1h01~ #0 #0 #0 ~IDENTIFIED~ ~WEAPON1~\n");
  EXPECT_FALSE(installed_ok("Gear"));
  EXPECT_NE(console_text().find(
                "ERROR: [guard.cre] -> [override/guard.cre] ADD_CRE_ITEM: the items section "
                "(offset 0x324 at header 0x2bc, count 4 at header 0x2c0, entries of 20 bytes) is "
                "outside the file (824 bytes)\n"),
            std::string::npos)
      << console_text();
  EXPECT_EQ(game_files(), before);
}

// The functions: an effect for a creature, effects of an item altered and
// deleted, a spell effect for every ability, and an area region whose
// function name is written in lower case.
TEST_F(EditsTest, EffectAndAreaFunctions) {
  write("override/guard.cre", binary_file(cre_file({cre_effects(), cre_slots()}, 1)));
  write("override/wand.itm",
        binary_file(itm_spl_file("ITM V1  ", {abilities({ability(56, 2, 1)}),
                                              features({feature(17), feature(17, 1), feature(12, 2)})},
                                 0, 1)));
  write("override/heal.spl",
        binary_file(itm_spl_file("SPL V1  ", {abilities({ability(40, 0, 0)}), features({})})));
  write("override/ar0001.are", binary_file(are_file({are_part("regions"), are_part("vertices")})));
  const auto before = game_files();
  install(header +
          "BEGIN ~Effects~\n"
          "COPY_EXISTING ~guard.cre~ ~override~\n"
          "  LPF ADD_CRE_EFFECT INT_VAR opcode = 360 target = 1 timing = 9 END\n"
          "COPY_EXISTING ~wand.itm~ ~override~\n"
          "  LPF DELETE_EFFECT INT_VAR check_globals = 0 match_opcode = 12 END\n"
          "  LPF ALTER_EFFECT INT_VAR match_opcode = 17 special = BIT0 END\n"
          "COPY_EXISTING ~heal.spl~ ~override~\n"
          "  LPF ADD_SPELL_EFFECT INT_VAR opcode = 17 target = 2 parameter2 = 5 STR_VAR resource = ~x~ END\n"
          "COPY_EXISTING ~ar0001.are~ ~override~\n"
          "  LAUNCH_PATCH_FUNCTION ~fj_are_structure~ INT_VAR fj_type = 2 fj_box_right = 9\n"
          "    fj_vertex_0 = 131073 fj_vertex_1 = 262147 fj_cursor_idx = 30\n"
          "    STR_VAR fj_structure_type = region fj_name = Exit fj_destination_area = ar0002\n"
          "    fj_trap_detect = ~50~ END\n");
  ASSERT_TRUE(installed_ok("Effects")) << console_text();
  std::string eff(264, '\0');
  eff.replace(0x08, 4, le32(360));
  eff.replace(0x0C, 4, le32(1));
  eff.replace(0x1C, 2, le16(9));
  eff.replace(0x24, 2, le16(100));
  EXPECT_EQ(read_file("override/guard.cre"), binary_file(cre_file({cre_effects({eff}), cre_slots()}, 1)));
  EXPECT_EQ(read_file("override/wand.itm"),
            binary_file(itm_spl_file("ITM V1  ", {abilities({ability(56, 1, 1)}),
                                                  features({feature(17, 0, 1), feature(17, 1, 1)})},
                                     0, 1)));
  std::string n(48, '\0');
  n.replace(0, 2, le16(17));
  n[2] = 2;
  n.replace(8, 4, le32(5));
  n[0x12] = 100;
  n.replace(0x14, 8, padded("x", 8));
  EXPECT_EQ(read_file("override/heal.spl"),
            binary_file(itm_spl_file("SPL V1  ", {abilities({ability(40, 1, 0)}), features({n})})));
  std::string r = are_region("Exit", 0, 2);
  r.replace(0x20, 2, le16(2));
  r.replace(0x26, 2, le16(9));
  r.replace(0x34, 4, le32(30));
  r.replace(0x38, 8, padded("ar0002", 8));
  r.replace(0x68, 2, le16(50));
  // The vertices go in first: the empty region list at the same place moves
  // behind them.
  EXPECT_EQ(read_file("override/ar0001.are"),
            binary_file(are_file({are_part("vertices", {vertex(1, 2), vertex(3, 4)}), are_part("regions", {r})})));
  uninstall();
  EXPECT_EQ(game_files(), before);
}

// Spells for a creature; the game's spell file disagreeing with the level
// is a warning, not a failure.
TEST_F(EditsTest, KnownAndMemorizedSpells) {
  write("override/guard.cre", binary_file(cre_file({cre_known(), cre_pages(), cre_memorized(), cre_slots()})));
  write("override/sppr315.spl", binary_file(itm_spl_file("SPL V1  ", {abilities({}), features({})})));
  install(header +
          "BEGIN ~Spells~\n"
          "COPY_EXISTING ~guard.cre~ ~override~\n"
          "  ADD_KNOWN_SPELL ~sppr315~ #4 ~priest~\n"
          "  ADD_MEMORIZED_SPELL ~sppr315~ #4 ~priest~ (2)\n");
  ASSERT_TRUE(installed_ok("Spells")) << console_text();
  EXPECT_EQ(read_file("override/guard.cre"),
            binary_file(cre_file({cre_known({known_spell("sppr315", 4, 0)}),
                                  cre_pages({spell_page(4, 0, 0, 0, 2)}),
                                  cre_memorized({memorized_spell("sppr315"), memorized_spell("sppr315")}),
                                  cre_slots()})));
  EXPECT_NE(console_text().find("WARNING: [override/guard.cre] ADD_KNOWN_SPELL: [sppr315] is a "
                                "level 3 spell, written at level 5\n"),
            std::string::npos)
      << console_text();
}

}  // namespace
}  // namespace tavik::tp
