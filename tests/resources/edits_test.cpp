/*
 * Checks edits to creature, store, item, spell and area files held as strings of bytes. Most tests
 * build a small file from parts, run an edit on it and compare the whole buffer with a second file
 * built from the lists expected afterwards, so an offset that was not moved or a stray write shows
 * up as a difference. The builders lay the parts out in the order given, and that order decides
 * which header offsets an insert or a removal must shift. Successful edits are also checked
 * through their notes and through problems(), which should list nothing. Refused edits go through
 * refusal(), which compares the message and requires an unchanged buffer.
 */
#include "resources/edits.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/fields.h"
#include "foundation/text.h"
#include "support/ie_files.h"

namespace tavik::edits {
namespace {

using namespace tavik::testing;

// The value that the flag name IDENTIFIED, set by item(), leaves in the 4-byte flags field at 0x10
// of a 20-byte creature item entry.
constexpr std::uint32_t identified = 1;
const std::string cre_name = "x.cre";

// The refusal an edit throws; the buffer must be exactly as it was.
std::string refusal(std::string bytes, const std::function<void(std::string&)>& edit) {
  // The parameter is taken by value, so the edit works on a private copy and the caller's buffer
  // can be reused for the next refusal. This second copy is what the first is compared with after
  // the throw.
  const std::string before = bytes;
  try {
    edit(bytes);
  } catch (const util::Failure& e) {
    EXPECT_EQ(bytes, before) << "a refused edit changed the buffer";
    return e.what();
  }
  // An edit that succeeds returns this text, which matches no expected report, so the caller's
  // comparison fails. An exception of another type is not caught here and fails the test by
  // itself.
  return "(no refusal)";
}

// Joins the notes in order, each with a prefix for its kind, so that one string comparison covers
// their number, order, kind and wording. No separator is added: the expected strings show that a
// note's text ends with its own newline.
std::string note_text(const Notes& notes) {
  std::string s;
  for (const Note& n : notes) s += (n.print ? "print: " : "log: ") + n.text;
  return s;
}

// Only the first of the charges is set; tests that need another one assign it afterwards. The
// slots text may hold several names separated by spaces, as in "ARMOR HELMET".
CreItem item(const std::string& name, const std::string& slots, bool equip = false, int c1 = 0) {
  CreItem i;
  i.item = name;
  i.charges[0] = c1;
  i.flags = "IDENTIFIED";
  i.slots = slots;
  i.equip = equip;
  return i;
}

// ---------------------------------------------------------------------------
// Creature items

// cre_empty: every list empty at 0x2D4, the slot table there, the items
// after it.
std::string cre_empty(const std::string& slots = slot_table(), std::vector<std::string> items = {}) {
  // The part order fixes the offsets. Empty lists take no bytes, so the slot table starts right
  // after the header at 0x2D4, and its 80 bytes put the items at 0x324. Other tests change the
  // order to make different offsets move.
  return binary_file(cre_file({cre_known(), cre_pages(), cre_memorized(), cre_effects(),
                               cre_slots(slots), cre_items(std::move(items))}));
}

TEST(CreItems, TheWorkedExampleByItsFields) {
  // Forty words of 0xFFFF, unlike the default slot_table(). Words 38 and 39 therefore start as
  // 0xFFFF too, and finding 0 in them later proves that equipping the weapon wrote both.
  std::string slots(80, '\xFF');
  std::string bytes = cre_empty(slots);
  // 724 header bytes plus 80 for the slot table make 804, or 0x324. If the builder's layout
  // changed, the fixed offsets below would mean nothing, so the test stops here.
  ASSERT_EQ(bytes.size(), 0x324u);
  Notes notes;
  add_cre_item(bytes, cre_name, item("sw1h01", "WEAPON1", true), false, notes);
  // One entry of 20 bytes: 0x324 + 0x14 = 0x338.
  EXPECT_EQ(bytes.size(), 0x338u);
  EXPECT_EQ(util::text_at(bytes, 0x324, 8), "sw1h01");
  EXPECT_EQ(util::int32_at(bytes, 0x2BC), 0x324u);
  EXPECT_EQ(util::int32_at(bytes, 0x2C0), 1u);
  EXPECT_EQ(util::int32_at(bytes, 0x2B8), 0x2D4u);  // before the insert: not moved
  // Word 9 is the WEAPON1 slot. It holds an index into the item list, so the first item of an
  // empty list is 0, not 1.
  EXPECT_EQ(util::short_at(bytes, 0x2D4 + 2 * 9), 0);
  EXPECT_EQ(util::short_at(bytes, 0x2D4 + 2 * 38), 0);
  EXPECT_EQ(util::short_at(bytes, 0x2D4 + 2 * 39), 0);
  EXPECT_EQ(util::int32_at(bytes, 0x324 + 0x10), identified);
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(problems(bytes).empty());
}

// Every slot name, in any case, fills its own word and nothing else; EQUIP
// selects a weapon slot and changes nothing for the others.
TEST(CreItems, EachSlotName) {
  struct Case {
    const char* slot;
    int word;
    bool equip;
    int selected;  // after the edit
  };
  // The selection is the weapon's distance from word 9, so WEAPON4 at word 12 gives 12 - 9 = 3;
  // 1000 is the value while no weapon slot is selected. SHIELD has equip set and still expects
  // 1000. INV without a number, even with spaces around it, takes the first free inventory word,
  // here 21.
  const Case cases[] = {
      {"HELMET", 0, false, 1000},   {"armor", 1, false, 1000},  {"SHIELD", 2, true, 1000},
      {"GLOVES", 3, false, 1000},   {"LRING", 4, false, 1000},  {"rring", 5, false, 1000},
      {"AMULET", 6, false, 1000},   {"BELT", 7, false, 1000},   {"BOOTS", 8, false, 1000},
      {"WEAPON1", 9, true, 0},      {"weapon2", 10, true, 1},   {"WEAPON3", 11, false, 1000},
      {"WEAPON4", 12, true, 3},     {"QUIVER1", 13, false, 1000}, {"QUIVER4", 16, false, 1000},
      {"CLOAK", 17, false, 1000},   {"QITEM1", 18, false, 1000}, {"QITEM3", 20, false, 1000},
      {"INV1", 21, false, 1000},    {"inv12", 32, false, 1000}, {"INV16", 36, false, 1000},
      {"INV", 21, false, 1000},     {"  Inv  ", 21, false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    std::string bytes = cre_empty();
    Notes notes;
    // The 7 goes in as the first charge, so a value written to the wrong charge field would also
    // break the comparison below.
    add_cre_item(bytes, cre_name, item("sw1h01", c.slot, c.equip, 7), false, notes);
    EXPECT_EQ(bytes, cre_empty(slot_table({{c.word, 0}}, c.selected),
                               {cre_item("sw1h01", 7, 0, 0, identified)}));
  }
}

// cre_slots_last: the empty item list and the slot table share 0x2D4; the
// slot table, after the place of the insert, moves.
TEST(CreItems, SlotTableSharingTheItemsOffsetMoves) {
  std::string bytes = binary_file(cre_file({cre_items(), cre_slots()}));
  // The test depends on this tie. With different offsets it would no longer show how an insert
  // treats another section that starts at exactly the same place.
  ASSERT_EQ(util::int32_at(bytes, 0x2B8), util::int32_at(bytes, 0x2BC));
  Notes notes;
  add_cre_item(bytes, cre_name, item("sw1h01", "WEAPON1"), false, notes);
  // 0x2D4 + 20 = 0x2E8. Comparing offsets alone cannot tell the two sections apart here: the item
  // list has to keep 0x2D4 while the slot table moves past the new entry.
  EXPECT_EQ(util::int32_at(bytes, 0x2B8), 0x2E8u);
  EXPECT_EQ(bytes, binary_file(cre_file({cre_items({cre_item("sw1h01", 0, 0, 0, identified)}),
                                         cre_slots(slot_table({{9, 0}}))})));
}

TEST(CreItems, InventoryFillsInOrderUntilFull) {
  std::string bytes = cre_empty();
  Notes notes;
  std::vector<std::pair<int, int>> filled;
  std::vector<std::string> items;
  // The inventory is words 21 to 36, sixteen slots. Item i lands at list index i and in word 21 +
  // i, so the last one, i15, has index 15 in word 36.
  for (int i = 0; i < 16; ++i) {
    const std::string name = util::format("i%d", i);
    add_cre_item(bytes, cre_name, item(name, "INV"), false, notes);
    filled.push_back({21 + i, i});
    items.push_back(cre_item(name, 0, 0, 0, identified));
    // Also compared after two items, so that a mistake in the second insert, the first into a list
    // that is not empty, is seen close to its cause.
    if (i == 1) {
      EXPECT_EQ(bytes, cre_empty(slot_table(filled), items));
    }
  }
  EXPECT_EQ(bytes, cre_empty(slot_table(filled), items));
  // INV stands for the whole inventory, yet the message names INV1 and its item i0: with nothing
  // free, the first of the candidate slots is the one reported.
  EXPECT_EQ(refusal(bytes, [](std::string& b) {
              Notes n;
              add_cre_item(b, cre_name, item("i16", "INV"), false, n);
            }),
            "ADD_CRE_ITEM: [x.cre] slot INV1 holds [i0] and no inventory slot is free");
  // A taken slot whose item cannot move to the full inventory: the same.
  EXPECT_EQ(refusal(bytes, [](std::string& b) {
              Notes n;
              add_cre_item(b, cre_name, item("i16", "INV3"), false, n);
            }),
            "ADD_CRE_ITEM: [x.cre] slot INV3 holds [i2] and no inventory slot is free");
  // Two names: the first free one is taken.
  std::string two = cre_empty(slot_table({{1, 0}}), {cre_item("a")});
  // ARMOR, word 1, already holds item 0, so the edit goes on to HELMET, word 0, and writes index 1
  // there. Item a stays where it is: a worn item is displaced only when none of the named slots is
  // free.
  add_cre_item(two, cre_name, item("b", "ARMOR HELMET"), false, notes);
  EXPECT_EQ(two, cre_empty(slot_table({{1, 0}, {0, 1}}), {cre_item("a"), cre_item("b", 0, 0, 0, identified)}));
}

// cre_worn: items a, b, c worn in ARMOR, WEAPON1 and SHIELD, weapon 1
// selected, a known spell before the items and an effect after them.
std::string cre_worn(std::vector<std::string> items, const std::string& slots) {
  // The known spells lie before the items, the effects and the slot table after them. A change in
  // the number of items must therefore shift two of these offsets and leave the first alone.
  return binary_file(cre_file({cre_known({known_spell("spwi101", 0, 1)}), cre_items(std::move(items)),
                               cre_effects({std::string(264, 'e')}), cre_slots(slots)}));
}
// Pairs of slot word and item index: ARMOR holds 0, WEAPON1 holds 1 and SHIELD holds 2. The last
// argument selects the first weapon. The words are not in index order, so renumbering has to go by
// value and not by position.
std::string worn_slots() { return slot_table({{1, 0}, {9, 1}, {2, 2}}, 0); }
std::vector<std::string> worn_items() {
  // Item a carries one charge, no flags and an expiry of 5, so a case can tell whether its entry
  // was rewritten, moved unchanged or lost. The other two have default fields.
  return {cre_item("a", 1, 0, 0, 0, 5), cre_item("b"), cre_item("c")};
}

TEST(CreItems, WornItemsUpdatedMovedReplacedAndRemoved) {
  struct Case {
    const char* name;
    std::function<void(std::string&, Notes&)> edit;
    std::string expected;
    std::string notes;
  };
  // A replacement is a removal followed by an append. With d for ARMOR, entry 0 goes, b and c drop
  // to indexes 0 and 1, and d becomes index 2. When the selected weapon is replaced, its slot is
  // filled again and the selection stays 0, whereas plain removal sets it to 1000. Item names
  // match in any case: "A" updates a and "B" removes b.
  const Case cases[] = {
      {"the same item in the slot is updated, expiry kept",
       [](std::string& b, Notes& n) { add_cre_item(b, cre_name, item("A", "ARMOR", false, 9), false, n); },
       cre_worn({cre_item("a", 9, 0, 0, identified, 5), cre_item("b"), cre_item("c")}, worn_slots()),
       ""},
      {"another item moves the worn one to the inventory",
       [](std::string& b, Notes& n) { add_cre_item(b, cre_name, item("d", "ARMOR"), false, n); },
       cre_worn({cre_item("a", 1, 0, 0, 0, 5), cre_item("b"), cre_item("c"),
                 cre_item("d", 0, 0, 0, identified)},
                slot_table({{1, 3}, {9, 1}, {2, 2}, {21, 0}}, 0)),
       ""},
      {"REPLACE_CRE_ITEM removes the worn one",
       [](std::string& b, Notes& n) { add_cre_item(b, cre_name, item("d", "ARMOR"), true, n); },
       cre_worn({cre_item("b"), cre_item("c"), cre_item("d", 0, 0, 0, identified)},
                slot_table({{1, 2}, {9, 0}, {2, 1}}, 0)),
       ""},
      {"REPLACE_CRE_ITEM of the selected weapon keeps the selection",
       [](std::string& b, Notes& n) { add_cre_item(b, cre_name, item("d", "WEAPON1"), true, n); },
       cre_worn({cre_item("a", 1, 0, 0, 0, 5), cre_item("c"), cre_item("d", 0, 0, 0, identified)},
                slot_table({{1, 0}, {9, 2}, {2, 1}}, 0)),
       ""},
      {"REMOVE_CRE_ITEM renumbers the later items",
       [](std::string& b, Notes& n) { remove_cre_item(b, cre_name, {"a"}, n); },
       cre_worn({cre_item("b"), cre_item("c")}, slot_table({{9, 0}, {2, 1}}, 0)), ""},
      {"removing the selected weapon selects the fist",
       [](std::string& b, Notes& n) { remove_cre_item(b, cre_name, {"B", "c"}, n); },
       cre_worn({cre_item("a", 1, 0, 0, 0, 5)}, slot_table({{1, 0}}, 1000)), ""},
      {"an item the creature lacks",
       [](std::string& b, Notes& n) { remove_cre_item(b, cre_name, {"zz"}, n); },
       cre_worn(worn_items(), worn_slots()), "log: REMOVE_CRE_ITEM: [x.cre] holds no [zz]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, since every edit here starts from the same three worn items and
    // changes the buffer in place.
    std::string bytes = cre_worn(worn_items(), worn_slots());
    Notes notes;
    c.edit(bytes, notes);
    EXPECT_EQ(bytes, c.expected);
    EXPECT_EQ(note_text(notes), c.notes);
    // Independent of the expected bytes: an index or offset that is wrong in both the edit and the
    // expected file would pass the comparison but still be reported here.
    EXPECT_TRUE(problems(bytes).empty());
  }
  // The removal's figures: 20 bytes shorter, the later offsets 20 less.
  std::string bytes = cre_worn(worn_items(), worn_slots());
  const std::string before = bytes;
  Notes notes;
  remove_cre_item(bytes, cre_name, {"a"}, notes);
  EXPECT_EQ(bytes.size(), before.size() - 20);
  // The effects offset at 0x2C4 and the slot table offset at 0x2B8 point behind the removed entry
  // and drop by its 20 bytes. The known spells offset at 0x2A0 points before it and must not
  // change.
  EXPECT_EQ(util::int32_at(bytes, 0x2C4), util::int32_at(before, 0x2C4) - 20);
  EXPECT_EQ(util::int32_at(bytes, 0x2B8), util::int32_at(before, 0x2B8) - 20);
  EXPECT_EQ(util::int32_at(bytes, 0x2A0), util::int32_at(before, 0x2A0));
}

// cre_dangling: a slot holding an index past the items counts as empty,
// with a note; shipped creatures have such words in the slots mods fill.
TEST(CreItems, DanglingSlotIndexIsTakenAsEmpty) {
  std::string bytes = cre_empty(slot_table({{9, 1}}));
  Notes notes;
  // The slot asked for is itself the stale one. Were its index 1 believed, the edit would look for
  // an item to displace that does not exist; taken as empty, the word simply receives the new
  // index 0.
  add_cre_item(bytes, cre_name, item("sw1h01", "WEAPON1"), false, notes);
  EXPECT_EQ(bytes, cre_empty(slot_table({{9, 0}}), {cre_item("sw1h01", 0, 0, 0, identified)}));
  EXPECT_EQ(note_text(notes),
            "log: [x.cre] slot WEAPON1 held item index 1, but there are 0 items; taken as empty\n");

  // Every such word is cleared, or the entries added would appear in it:
  // a creature of 1 item whose INV1 holds index 1 shows the new item in
  // ARMOR only, and INV1 gets the armour it displaced.
  std::string stale = cre_empty(slot_table({{1, 0}, {21, 1}}), {cre_item("a")});
  notes.clear();
  // The new item gets index 1, the very value INV1 held. ARMOR then holds 1, and the displaced
  // item a, index 0, can go to INV1 because that word was cleared first.
  add_cre_item(stale, cre_name, item("b", "ARMOR"), false, notes);
  EXPECT_EQ(stale, cre_empty(slot_table({{1, 1}, {21, 0}}), {cre_item("a"), cre_item("b", 0, 0, 0, identified)}));
  EXPECT_EQ(note_text(notes),
            "log: [x.cre] slot INV1 held item index 1, but there are 1 items; taken as empty\n");
  std::string one = cre_empty(slot_table({{18, 5}}), {cre_item("a")});
  // problems() reports the stale word while the file is still unedited, which shows that its
  // silence after the edit comes from the word being corrected.
  EXPECT_EQ(problems(one), std::vector<std::string>{"slot QITEM1 holds item index 5, but there are 1 items"});
  notes.clear();
  add_cre_item(one, cre_name, item("x", "QITEM1"), false, notes);
  // The slot table is found through its header offset and word 18 is read from it. The added item
  // comes after a, so its index is 1, not the stale 5.
  EXPECT_EQ(util::short_at(one, util::int32_at(one, 0x2B8) + 2 * 18), 1);
  EXPECT_EQ(notes.size(), 1u);
  EXPECT_TRUE(problems(one).empty());
}

TEST(CreItems, Refusals) {
  const std::string good = cre_empty();
  BinaryFile past = cre_file({cre_slots(), cre_items({cre_item("a")})});
  // The count is changed after the parts are laid out, so the header claims two items where the
  // file has bytes for one: 0x324 + 2 * 20 = 844, past the end at 824.
  past.parts[1].count = 2;
  std::string v9 = good;
  // The replacement is also eight bytes long, so nothing after the signature moves and the version
  // is the only reason left for a refusal.
  v9.replace(0, 8, "CRE V9.0");
  // The inner lambda keeps its own copy of the item because it runs later, when the table is
  // walked and the argument of this call is gone.
  const auto add = [](CreItem i) {
    return [i](std::string& b) {
      Notes n;
      add_cre_item(b, cre_name, i, false, n);
    };
  };
  CreItem charges = item("a", "ARMOR");
  // 70000 is above 65535, the largest value of two bytes. The message counts charges from 1, so
  // array index 1 is reported as charges 2.
  charges.charges[1] = 70000;
  CreItem flags = item("a", "ARMOR");
  flags.flags = "IDENTIFIED&SHINY";
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(std::string&)> edit;
    std::string report;
  };
  // Each row has one fault, so its message does not depend on which check comes first. The cut at
  // 0x2C0 leaves 704 bytes of a 724-byte header, which must be noticed before any field behind the
  // cut is read. The last row shows that the command name in the message follows the edit that was
  // called.
  const Case cases[] = {
      {"unknown slot", good, add(item("a", "POCKET")), "ADD_CRE_ITEM: unknown slot [POCKET]"},
      {"unknown flag", good, add(flags), "ADD_CRE_ITEM: unknown item flag [SHINY]"},
      {"long name", good, add(item("abcdefghi", "ARMOR")),
       "ADD_CRE_ITEM: name [abcdefghi] is longer than 8 bytes"},
      {"charges", good, add(charges), "ADD_CRE_ITEM: 70000 does not fit in the 2-byte field charges 2"},
      {"cre_short", good.substr(0, 0x2C0), add(item("a", "ARMOR")),
       "ADD_CRE_ITEM: the file is 704 bytes, shorter than the 724-byte CRE V1.0 header"},
      {"cre_v9", v9, add(item("a", "ARMOR")),
       "ADD_CRE_ITEM: not a CRE V1.0 file (it starts with [CRE V9.0])"},
      {"items past the end", binary_file(past), add(item("a", "ARMOR")),
       "ADD_CRE_ITEM: the items section (offset 0x324 at header 0x2bc, count 2 at header 0x2c0, "
       "entries of 20 bytes) is outside the file (824 bytes)"},
      {"remove from a short file", good.substr(0, 100),
       [](std::string& b) {
         Notes n;
         remove_cre_item(b, cre_name, {"a"}, n);
       },
       "REMOVE_CRE_ITEM: the file is 100 bytes, shorter than the 724-byte CRE V1.0 header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.bytes, c.edit), c.report);
  }
  // Names are joined with & in any case and their bits are combined: IDENTIFIED is 1 and
  // UNDROPPABLE adds 8, giving 9. NONE gives no bits, and a plain number such as 6 is taken as the
  // value itself.
  EXPECT_EQ(item_flags("ADD_CRE_ITEM", "identified&UNDROPPABLE"), 9u);
  EXPECT_EQ(item_flags("ADD_CRE_ITEM", "NONE"), 0u);
  EXPECT_EQ(item_flags("ADD_CRE_ITEM", "6"), 6u);
}

// ---------------------------------------------------------------------------
// Creature spells and effects

// cre_spells: priest pages of levels 1 and 2 and a wizard page of level 1,
// one known spell.
std::string cre_spells(std::vector<std::string> known, std::vector<std::string> pages,
                       std::vector<std::string> memorized) {
  // The known spells come first, so adding one shifts the pages, memorized spells, slot table and
  // items alike. Adding a page or a memorized spell moves only what lies behind that list.
  return binary_file(cre_file({cre_known(std::move(known)), cre_pages(std::move(pages)),
                               cre_memorized(std::move(memorized)), cre_slots(), cre_items({cre_item("i")})}));
}

TEST(CreSpells, KnownAndMemorized) {
  // The arguments are level from 0, type (0 priest, 1 wizard, 2 innate), number memorizable, first
  // memorized spell and count. The first page owns spell 0, p1. The second is empty but starts at
  // 1, and the third owns spell 1, w1.
  const std::vector<std::string> pages = {spell_page(0, 0, 2, 0, 1), spell_page(1, 0, 1, 1, 0),
                                          spell_page(0, 1, 1, 1, 1)};
  const std::vector<std::string> memorized = {memorized_spell("p1"), memorized_spell("w1")};
  const std::vector<std::string> known = {known_spell("sppr101", 0, 0)};
  struct Case {
    const char* name;
    std::function<void(std::string&, Notes&)> edit;
    std::string expected;
    std::string notes;
  };
  // New spells go at the end of their page's run. Two copies into the first page are inserted at
  // index 0 + 1 = 1, so both later pages go from first spell 1 to 3. For the empty second page the
  // insert is also at 1: its own start stays, its count becomes 1, and only the wizard page moves
  // on to 2. A new innate page starts at 2, the number of spells already there. Going over the
  // memorizable number is noted, not refused.
  const Case cases[] = {
      {"a known spell goes at the end",
       [](std::string& b, Notes& n) { add_known_spell(b, cre_name, "sppr315", 4, "priest", n); },
       cre_spells({known_spell("sppr101", 0, 0), known_spell("sppr315", 4, 0)}, pages, memorized), ""},
      {"the same spell, level and type again adds nothing",
       [](std::string& b, Notes& n) { add_known_spell(b, cre_name, "SPPR101", 0, "PRIEST", n); },
       cre_spells(known, pages, memorized), ""},
      {"the same spell at another level is another entry",
       [](std::string& b, Notes& n) { add_known_spell(b, cre_name, "sppr101", 1, "priest", n); },
       cre_spells({known_spell("sppr101", 0, 0), known_spell("sppr101", 1, 0)}, pages, memorized), ""},
      {"the spell file's level differs",
       [](std::string& b, Notes& n) { add_known_spell(b, cre_name, "sppr315", 4, "priest", n, 3); },
       cre_spells({known_spell("sppr101", 0, 0), known_spell("sppr315", 4, 0)}, pages, memorized),
       "print: WARNING: [x.cre] ADD_KNOWN_SPELL: [sppr315] is a level 3 spell, written at level 5\n"},
      {"two copies into the first priest page renumber the later pages",
       [](std::string& b, Notes& n) { add_memorized_spell(b, cre_name, "s", 0, "priest", 2, n); },
       cre_spells(known,
                  {spell_page(0, 0, 2, 0, 3), spell_page(1, 0, 1, 3, 0), spell_page(0, 1, 1, 3, 1)},
                  {memorized_spell("p1"), memorized_spell("s"), memorized_spell("s"), memorized_spell("w1")}),
       "log: [x.cre] ADD_MEMORIZED_SPELL: page of level 1 priest spells holds 3 spells, more than "
       "its 2 memorizable\n"},
      {"into the empty page between the others",
       [](std::string& b, Notes& n) { add_memorized_spell(b, cre_name, "s", 1, "priest", 1, n); },
       cre_spells(known,
                  {spell_page(0, 0, 2, 0, 1), spell_page(1, 0, 1, 1, 1), spell_page(0, 1, 1, 2, 1)},
                  {memorized_spell("p1"), memorized_spell("s"), memorized_spell("w1")}),
       ""},
      {"a missing page is added at the end",
       [](std::string& b, Notes& n) { add_memorized_spell(b, cre_name, "inn", 0, "innate", 1, n); },
       cre_spells(known,
                  {spell_page(0, 0, 2, 0, 1), spell_page(1, 0, 1, 1, 0), spell_page(0, 1, 1, 1, 1),
                   spell_page(0, 2, 0, 2, 1)},
                  {memorized_spell("p1"), memorized_spell("w1"), memorized_spell("inn")}),
       "log: [x.cre] ADD_MEMORIZED_SPELL: page of level 1 innate spells holds 1 spells, more than "
       "its 0 memorizable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = cre_spells(known, pages, memorized);
    Notes notes;
    c.edit(bytes, notes);
    EXPECT_EQ(bytes, c.expected);
    EXPECT_EQ(note_text(notes), c.notes);
    EXPECT_TRUE(problems(bytes).empty());
  }
  std::string bytes = cre_spells(known, pages, memorized);
  // The type name is checked against a fixed set, and an unknown one is refused instead of falling
  // back to one of the three types.
  EXPECT_EQ(refusal(bytes, [](std::string& b) {
              Notes n;
              add_known_spell(b, cre_name, "x", 0, "bard", n);
            }),
            "ADD_KNOWN_SPELL: unknown spell type [bard]");
  // A page whose run passes the memorized spells is refused before
  // anything is renumbered.
  std::string bad = cre_spells(known, {spell_page(0, 0, 1, 1, 5)}, memorized);
  // The page starts at spell 1 with a count of 5, so its run would end at 6 while only two spells
  // exist. An insert at that end would lie beyond the list.
  EXPECT_EQ(refusal(bad, [](std::string& b) {
              Notes n;
              add_memorized_spell(b, cre_name, "s", 0, "priest", 1, n);
            }),
            "ADD_MEMORIZED_SPELL: page 0 of the memorization info (spells 1 to 6) lies outside the "
            "2 memorized spells");
}

// cre_eff_v1, cre_eff_v2: the header byte chooses the record written.
TEST(CreEffects, RecordOfTheCreaturesVersion) {
  // The values differ from field to field, so that two fields written in each other's place would
  // be noticed. The negative parameter also checks that its 32 bits are kept, as 0xFFFFFFFF.
  Effect e;
  e.opcode = 360;
  e.target = 1;
  e.timing = 9;
  e.resist_dispel = 2;
  e.parameter1 = -1;
  e.resource = "spwi101";
  std::string v2_record(264, '\0');
  v2_record.replace(0x08, 4, le32(360));
  v2_record.replace(0x0C, 4, le32(1));
  v2_record.replace(0x14, 4, le32(0xFFFFFFFF));
  v2_record.replace(0x1C, 2, le16(9));
  // 100 is not among the values set on e above, so it has to come from a default. The same holds
  // at 0x12 of the short record.
  v2_record.replace(0x24, 2, le16(100));
  v2_record.replace(0x28, 8, padded("spwi101", 8));
  v2_record.replace(0x54, 4, le32(2));
  std::string v1_record(48, '\0');
  // Opcode 360 is 0x168 and needs both bytes of this field. Target, timing and resist_dispel have
  // one byte each here but two or four in the long record, so the range checks depend on the
  // record chosen.
  v1_record.replace(0x00, 2, le16(360));
  v1_record[0x02] = 1;
  v1_record.replace(0x04, 4, le32(0xFFFFFFFF));
  v1_record[0x0C] = 9;
  v1_record[0x0D] = 2;
  v1_record[0x12] = 100;
  v1_record.replace(0x14, 8, padded("spwi101", 8));
  struct Case {
    int version;
    std::string existing, added;
  };
  // The header byte is one less than the number in the record's name: 1 selects the 264-byte
  // record and 0 the 48-byte one. The existing record has the matching size, as a list of mixed
  // sizes could not be indexed.
  const Case cases[] = {{1, std::string(264, 'o'), v2_record}, {0, std::string(48, 'o'), v1_record}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The effects come before the items and the slot table, so the two later offsets must grow by
    // the size of the record written, 264 or 48, according to the version.
    const auto file = [&](std::vector<std::string> effects) {
      return binary_file(cre_file({cre_effects(std::move(effects)), cre_items({cre_item("a")}), cre_slots()},
                                  c.version));
    };
    std::string bytes = file({c.existing});
    add_cre_effect(bytes, e);
    EXPECT_EQ(bytes, file({c.existing, c.added}));
  }
  Effect wide = e;
  // 300 exceeds 255, the limit of the one-byte target in the 48-byte record. It would fit the
  // four-byte target of the long record, so the file is built with version 0.
  wide.target = 300;
  std::string v1 = binary_file(cre_file({cre_effects(), cre_slots()}, 0));
  EXPECT_EQ(refusal(v1, [&](std::string& b) { add_cre_effect(b, wide); }),
            "ADD_CRE_EFFECT: 300 does not fit in the 1-byte field target");
}

// ---------------------------------------------------------------------------
// Stores

StoreItem store_item(const std::string& name, int stock = 1) {
  StoreItem s;
  s.item = name;
  s.flags = "IDENTIFIED";
  s.stock = stock;
  return s;
}

// The three layouts found in shipped stores: the sale list first; the
// purchases first with the empty sale list at the end; both at 0x9C.
TEST(Stores, AddStoreItemInEachLayout) {
  using Parts = std::function<std::vector<Part>(std::vector<std::string>)>;
  // The parts are a function of the sale list, so the file before the edit and the expected file
  // come from the same layout and differ only in what is for sale.
  struct Layout {
    const char* name;
    Parts parts;
    std::vector<std::string> sale;
  };
  // In the first layout an insert moves the three lists behind it. In the second the empty sale
  // list is at the end and no other list may move. In the third the purchases start at the same
  // offset as the empty sale list and must move while the sale list stays.
  const Layout layouts[] = {
      {"sto_sale_first",
       [](std::vector<std::string> s) {
         return std::vector<Part>{sto_sale(std::move(s)), sto_purchases({2, 3}), sto_drinks(), sto_cures()};
       },
       {sale_item("a"), sale_item("b")}},
      {"sto_buy_first",
       [](std::vector<std::string> s) {
         return std::vector<Part>{sto_drinks(), sto_cures(), sto_purchases({2, 3}), sto_sale(std::move(s))};
       },
       {}},
      {"sto_shared_offset",
       [](std::vector<std::string> s) {
         return std::vector<Part>{sto_sale(std::move(s)), sto_purchases({2, 3, 4}), sto_drinks(), sto_cures()};
       },
       {}},
  };
  StoreItem unlimited = store_item("c", 5);
  // UNLIMITED is written in addition to the stock number: the expected entry still has 5 in its
  // stock field.
  unlimited.stock_flag = "unlimited";
  StoreItem after_a = store_item("c");
  // The upper-case name has to find the item a. Only the first layout sells a, so this item is
  // used after the loop and not in the table.
  after_a.after = "A";
  StoreItem after_zz = store_item("c");
  after_zz.after = "zz";
  struct Case {
    const char* name;
    StoreItem item;
    // The sale list after the edit, from the list before.
    std::function<std::vector<std::string>(std::vector<std::string>)> sale;
    std::string notes;
  };
  const Case cases[] = {
      {"at the end",
       store_item("c", 3),
       [](std::vector<std::string> s) {
         s.push_back(sale_item("c", 0, 3));
         return s;
       },
       ""},
      {"UNLIMITED",
       unlimited,
       [](std::vector<std::string> s) {
         s.push_back(sale_item("c", 0, 5, true));
         return s;
       },
       ""},
      {"AFTER a name that is not sold",
       after_zz,
       [](std::vector<std::string> s) {
         s.push_back(sale_item("c"));
         return s;
       },
       "log: ADD_STORE_ITEM: [x.sto] sells no [zz]; [c] added at the end\n"},
  };
  // Three layouts by three cases give nine combinations, each on a freshly built file; the trace
  // names both halves, since a failure usually belongs to one of them.
  for (const Layout& layout : layouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(layout.name) + ": " + c.name);
      std::string bytes = binary_file(sto_file(layout.parts(layout.sale)));
      Notes notes;
      add_store_item(bytes, "x.sto", c.item, notes);
      EXPECT_EQ(bytes, binary_file(sto_file(layout.parts(c.sale(layout.sale)))));
      EXPECT_EQ(note_text(notes), c.notes);
      EXPECT_TRUE(problems(bytes).empty());
    }
  }
  // The measured example: sale at 0x9C with two items, purchases at 0xD4.
  const Layout& first = layouts[0];
  std::string bytes = binary_file(sto_file(first.parts(first.sale)));
  // 0x9C plus two entries of 28 bytes (0x38) is 0xD4. The insert adds another 0x1C, which gives
  // the 0xF0 expected below.
  ASSERT_EQ(util::int32_at(bytes, 0x2C), 0xD4u);
  Notes notes;
  add_store_item(bytes, "x.sto", after_a, notes);
  EXPECT_EQ(util::int32_at(bytes, 0x2C), 0xF0u);
  EXPECT_EQ(bytes, binary_file(sto_file(first.parts({sale_item("a"), sale_item("c"), sale_item("b")}))));
  // Ten items after the same one end in the reverse order of the calls.
  bytes = binary_file(sto_file(first.parts(first.sale)));
  // Each call inserts directly behind a, so the later one pushes the earlier one back: a, b
  // becomes a, c, b and then a, d, c, b.
  StoreItem second = store_item("d");
  second.after = "a";
  add_store_item(bytes, "x.sto", after_a, notes);
  add_store_item(bytes, "x.sto", second, notes);
  EXPECT_EQ(bytes, binary_file(sto_file(first.parts(
                       {sale_item("a"), sale_item("d"), sale_item("c"), sale_item("b")}))));
  // An item already for sale is not added twice.
  notes.clear();
  // The comparison with the items on sale ignores case, while the note repeats the name as the
  // caller wrote it.
  add_store_item(bytes, "x.sto", store_item("A"), notes);
  EXPECT_EQ(note_text(notes), "log: ADD_STORE_ITEM: [x.sto] already sells [A]\n");
}

TEST(Stores, Refusals) {
  std::string v11 = binary_file(sto_file({sto_sale({sale_item("a")})}));
  v11.replace(0, 8, "STORV1.1");
  BinaryFile past = sto_file({sto_sale({sale_item("a")}), sto_purchases({1})});
  // Nine entries of 28 bytes from 0x9C would end at 408, but the file has 188: 156 of header, one
  // sale entry of 28 and one purchase of 4. The count is set after the build so that only the
  // header is wrong.
  past.parts[0].count = 9;
  StoreItem flag = store_item("c");
  flag.stock_flag = "FOREVER";
  const auto add = [](StoreItem s) {
    return [s](std::string& b) {
      Notes n;
      add_store_item(b, "x.sto", s, n);
    };
  };
  const std::string good = binary_file(sto_file({sto_sale({sale_item("a")})}));
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(std::string&)> edit;
    std::string report;
  };
  // The stock of -1 is refused although it would fit a signed 32-bit number: this field takes no
  // negative values, unlike the effect parameter that is written as 0xFFFFFFFF.
  const Case cases[] = {
      {"STORV1.1", v11, add(store_item("c")), "ADD_STORE_ITEM: not a STO V1.0 file (it starts with [STORV1.1])"},
      {"sale count past the end", binary_file(past), add(store_item("c")),
       "ADD_STORE_ITEM: the items for sale section (offset 0x9c at header 0x34, count 9 at header "
       "0x38, entries of 28 bytes) is outside the file (188 bytes)"},
      {"stock flag", good, add(flag), "ADD_STORE_ITEM: unknown stock flag [FOREVER]"},
      {"stock", good, add(store_item("c", -1)), "ADD_STORE_ITEM: -1 does not fit in the 4-byte field stock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.bytes, c.edit), c.report);
  }
}

// ---------------------------------------------------------------------------
// Item and spell effects

Effect effect(int opcode) {
  // The fields set here and the bytes in new_record() describe the same effect, so a change to one
  // needs the same change in the other.
  Effect e;
  e.opcode = opcode;
  e.target = 2;
  e.parameter2 = 5;
  return e;
}
// The 48-byte form of effect(opcode), laid out like the short creature record: opcode at 0, target
// at 2, the second parameter at 8 and the default 100 at 0x12.
std::string new_record(int opcode) {
  std::string r(48, '\0');
  r.replace(0, 2, le16(opcode));
  r[2] = 2;
  r.replace(8, 4, le32(5));
  r[0x12] = 100;
  return r;
}

// spl_two_abilities: abilities [a0], [a1], the global list empty at 0.
TEST(SpellEffects, AddSpellEffectToEveryAbility) {
  // The parameters give index before count for each ability, whereas ability() takes the count
  // first. The filler letters A and B keep the two 40-byte abilities apart, so swapped or
  // overwritten ones are noticed.
  const auto spell = [](int i0, int n0, int i1, int n1, std::vector<std::string> table,
                        bool abilities_last = false) {
    std::vector<Part> parts{abilities({ability(40, n0, i0, 'A'), ability(40, n1, i1, 'B')}),
                            features(std::move(table))};
    // With the feature table in front, the abilities have to move when it grows, and their index
    // and count fields must be updated where they then lie.
    if (abilities_last) std::swap(parts[0], parts[1]);
    return binary_file(itm_spl_file("SPL V1  ", parts));
  };
  const std::string a0 = feature(1, 10), a1 = feature(2, 11), n = new_record(17);
  struct Case {
    const char* name;
    long long insert_point;
    bool abilities_last;
    std::string expected;
  };
  // Each ability starts with one record. After the first insert its run is 0 to 1, so the second
  // ability's index goes from 1 to 2, and its own insert point counts from there. A point of -1
  // means the end, 0 puts the new record before the old one, and 5 is cut down to the one record
  // present.
  const Case cases[] = {
      {"at the end", -1, false, spell(0, 2, 2, 2, {a0, n, a1, n})},
      {"at the start", 0, false, spell(0, 2, 2, 2, {n, a0, n, a1})},
      {"a point past the end", 5, false, spell(0, 2, 2, 2, {a0, n, a1, n})},
      {"abilities after the table move", -1, true, spell(0, 2, 2, 2, {a0, n, a1, n}, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = spell(0, 1, 1, 1, {a0, a1}, c.abilities_last);
    const std::size_t size = bytes.size();
    Notes notes;
    add_spell_effect(bytes, "x.spl", effect(17), c.insert_point, notes);
    EXPECT_EQ(bytes, c.expected);
    // Two abilities get one 48-byte record each.
    EXPECT_EQ(bytes.size(), size + 96);
    EXPECT_EQ(util::short_at(bytes, 0x6E), 0);  // the empty global list stays
    EXPECT_TRUE(problems(bytes).empty());
  }
  std::string none = binary_file(itm_spl_file("SPL V1  ", {abilities({}), features({})}));
  const std::string before = none;
  Notes notes;
  // With no ability to hold the record, the edit leaves the file as it is and says so in a note,
  // so a caller has to read the notes to learn that nothing was added.
  add_spell_effect(none, "x.spl", effect(17), -1, notes);
  EXPECT_EQ(none, before);
  EXPECT_EQ(note_text(notes), "log: ADD_SPELL_EFFECT: [x.spl] has no abilities; nothing added\n");
}

// itm_globals: global effects [g17, g12], one ability [a17].
TEST(ItemEffects, AlterAndDeleteByOpcode) {
  // The first two arguments are counts, of global and of ability records. The globals come first
  // in the table, so the ability's index equals the number of globals and has to follow when one
  // is deleted.
  const auto itm = [](int global_count, int ability_count, int ability_index,
                      std::vector<std::string> table) {
    return binary_file(itm_spl_file(
        "ITM V1  ", {abilities({ability(56, ability_count, ability_index)}), features(std::move(table))}, 0,
        global_count));
  };
  const std::string g17 = feature(17, 1), g12 = feature(12, 2), a17 = feature(17, 3);
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
    std::string expected;
  };
  // The boolean says whether the global effects are included. Without them, deleting 17 removes
  // only a17 and the ability keeps index 2 with a count of 0. With them g17 goes too, and the
  // index drops to 1. Opcode -1 matches any record, and a special of -1 leaves that field as it
  // was. Altering 12 without the globals changes nothing, because the ability has no record of
  // that opcode.
  const Case cases[] = {
      {"delete in the abilities only", [](std::string& b) { delete_effect(b, false, 17); },
       itm(2, 0, 2, {g17, g12})},
      {"delete everywhere", [](std::string& b) { delete_effect(b, true, 17); }, itm(1, 0, 1, {g12})},
      {"delete every record", [](std::string& b) { delete_effect(b, true, -1); }, itm(0, 0, 0, {})},
      {"delete with no match", [](std::string& b) { delete_effect(b, true, 99); },
       itm(2, 1, 2, {g17, g12, a17})},
      {"alter leaves the globals", [](std::string& b) { alter_effect(b, false, 12, 1); },
       itm(2, 1, 2, {g17, g12, a17})},
      {"alter everywhere", [](std::string& b) { alter_effect(b, true, 17, 1); },
       itm(2, 1, 2, {feature(17, 1, 1), g12, feature(17, 3, 1)})},
      {"alter with special -1", [](std::string& b) { alter_effect(b, true, -1, -1); },
       itm(2, 1, 2, {g17, g12, a17})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = itm(2, 1, 2, {g17, g12, a17});
    c.edit(bytes);
    EXPECT_EQ(bytes, c.expected);
    EXPECT_TRUE(problems(bytes).empty());
  }
  // An ability whose run passes the table's end.
  std::string bad = itm(2, 2, 2, {g17, g12, a17});
  // Index 2 plus count 2 ends at record 4 of a table of 3: 0xAA + 4 * 48 = 362, beyond the 314
  // bytes of the file. The run has to be checked before deleting, since the record counts are what
  // the removal adjusts.
  EXPECT_EQ(refusal(bad, [](std::string& b) { delete_effect(b, true, 17); }),
            "DELETE_EFFECT: the feature blocks of ability 0 section (offset 0xaa at header 0x6a, "
            "index 2 at 0x92, count 2 at 0x90, entries of 48 bytes) is outside the file (314 bytes)");
  // Abilities that share bytes with the feature blocks.
  BinaryFile tangled = itm_spl_file("ITM V1  ", {abilities({ability(56, 1, 0)}), features({g17})});
  // The ability occupies 0x72 to 0xAA, and the table is made to start 8 bytes into it. Removing
  // records there would cut bytes out of the ability itself, so the overlap is refused.
  tangled.parts[1].offset = 0x72 + 8;
  EXPECT_EQ(refusal(binary_file(tangled), [](std::string& b) { delete_effect(b, true, 17); }),
            "DELETE_EFFECT: the abilities section (offset 0x72 at header 0x64, count 1 at header 0x68, "
            "entries of 56 bytes) overlaps the feature blocks (offset 0x7a at header 0x6a, 1 entries "
            "of 48 bytes)");
  std::string spl_as_spell = binary_file(itm_spl_file("SPL V1  ", {abilities({}), features({})}));
  // An item file has the same two kinds of parts as a spell file, so only the signature can tell
  // the edit that it was given the wrong one.
  EXPECT_EQ(refusal(binary_file(itm_spl_file("ITM V1  ", {abilities({}), features({})})),
                    [](std::string& b) {
                      Notes n;
                      add_spell_effect(b, "x.itm", effect(1), -1, n);
                    }),
            "ADD_SPELL_EFFECT: not a SPL V1 file (it starts with [ITM V1  ])");
  // The test sets no level; the 3 is in the header that the builder makes for a spell file.
  EXPECT_EQ(spell_level(spl_as_spell), 3);
}

// ---------------------------------------------------------------------------
// Areas

AreStructure region(const std::string& name, std::vector<long long> vertices) {
  // The first and last box values are set and the two between stay 0, so the order of the four
  // values can be seen in the result. The remaining values differ from each other for the same
  // reason.
  AreStructure a;
  a.structure_type = "region";
  a.name = name;
  a.type = 2;
  a.box[0] = 10;
  a.box[3] = 40;
  a.vertices = std::move(vertices);
  a.cursor = 30;
  a.destination_area = "ar0100";
  a.destination_name = "Exit";
  a.script = "scr";
  a.trap_detect = 50;
  a.trap_active = 1;
  a.loc_x = 7;
  a.loc_y = 8;
  return a;
}

// The region FJ_ARE_STRUCTURE writes for region(...) above.
std::string written_region(const std::string& name, std::uint32_t first, int count) {
  // Starts from a plain region and patches in each value that region() sets, at its own offset.
  // The two functions must be changed together. The first vertex and the count are parameters
  // because they depend on the area the region is added to.
  std::string r = are_region(name, first, count);
  r.replace(0x20, 2, le16(2));
  r.replace(0x22, 8, le16(10) + le16(0) + le16(0) + le16(40));
  r.replace(0x34, 4, le32(30));
  r.replace(0x38, 8, padded("ar0100", 8));
  r.replace(0x40, 32, padded("Exit", 32));
  r.replace(0x68, 2, le16(50));
  r.replace(0x6C, 2, le16(1));
  r.replace(0x70, 4, le16(7) + le16(8));
  r.replace(0x7C, 8, padded("scr", 8));
  return r;
}

std::vector<std::string> four_vertices(int base) {
  // Vertices (base, 1) to (base + 3, 4): packed() must give the same four points, as one supplies
  // the expected bytes and the other the argument of the edit.
  return {vertex(base, 1), vertex(base + 1, 2), vertex(base + 2, 3), vertex(base + 3, 4)};
}
std::vector<long long> packed(int base) {
  std::vector<long long> out;
  // x goes in the low 16 bits and y in the high 16. With base 200 the first value is 200 + 65536 =
  // 65736, which must be written as the vertex (200, 1).
  for (int i = 0; i < 4; ++i) out.push_back((base + i) + (static_cast<long long>(i + 1) << 16));
  return out;
}
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Areas, RegionsEntrancesContainersAndItems) {
  // are_regions: one region at 0x11C and its four vertices after it, songs
  // and rest interruptions at 0.
  const auto are_regions = [](std::vector<std::string> regions, std::vector<std::string> vertices) {
    return binary_file(are_file({are_part("regions", std::move(regions)),
                                 are_part("vertices", std::move(vertices))}));
  };
  const std::string r0 = are_region("old", 0, 4);
  std::string bytes = are_regions({r0}, four_vertices(100));
  // Two lists grow in one edit: the region goes behind the old one and its four vertices behind
  // the existing four. Its first vertex is therefore 4, the number of vertices before the edit.
  add_are_structure(bytes, region("new", packed(200)));
  EXPECT_EQ(bytes, are_regions({r0, written_region("new", 4, 4)},
                               joined(four_vertices(100), four_vertices(200))));
  EXPECT_EQ(util::short_at(bytes, 0x5A), 2);
  EXPECT_EQ(util::short_at(bytes, 0x80), 8);
  // The vertices start behind two regions of 0xC4 bytes. The offset moves only for the new region,
  // as the added vertices lie after the start of their own list.
  EXPECT_EQ(util::int32_at(bytes, 0x7C), 0x11Cu + 2 * 0xC4);
  // These offsets were 0 before the edit and must stay 0, not be shifted as if they were positions
  // in the file.
  EXPECT_EQ(util::int32_at(bytes, 0xBC), 0u);
  EXPECT_EQ(util::int32_at(bytes, 0xC0), 0u);
  EXPECT_TRUE(problems(bytes).empty());

  // are_actor_embedded: an actor whose creature lies after the vertices.
  const auto are_actor_embedded = [](std::vector<std::string> regions, std::vector<std::string> vertices,
                                     std::uint32_t cre_at) {
    // The creature is a block of bytes that no section of the area header describes; only the
    // actor's own offset field leads to it. That field lies inside an entry and must be adjusted
    // as well as the header.
    Part creature;
    creature.entries = {std::string(0x2D4, 'c')};
    return binary_file(are_file({are_part("actors", {are_actor("a", cre_at, 0x2D4)}),
                                 are_part("regions", std::move(regions)),
                                 are_part("vertices", std::move(vertices)), creature}));
  };
  // The header of 0x11C, one actor of 0x110, one region of 0xC4 and four vertices of 4 bytes each.
  const std::uint32_t cre_at = 0x11C + 0x110 + 0xC4 + 16;
  bytes = are_actor_embedded({r0}, four_vertices(100), cre_at);
  // One packed vertex, x 5 and y 6. The creature has to move by the new region and this vertex
  // together, 0xC4 + 4 = 200 bytes.
  add_are_structure(bytes, region("one", {5 + (6 << 16)}));
  EXPECT_EQ(bytes, are_actor_embedded({r0, written_region("one", 4, 1)},
                                      joined(four_vertices(100), {vertex(5, 6)}), cre_at + 0xC4 + 4));

  // are_containers: c0 holds items 0-1, c1 item 2.
  const auto are_containers = [](std::vector<std::string> containers, std::vector<std::string> items,
                                 std::vector<std::string> vertices) {
    return binary_file(are_file({are_part("containers", std::move(containers)),
                                 are_part("items", std::move(items)),
                                 are_part("vertices", std::move(vertices)), are_part("entrances")}));
  };
  // The numbers after the name are first item, item count, first vertex and vertex count. The two
  // containers share one item list and one vertex list, each owning a run in both.
  const std::vector<std::string> containers = {are_container("c0", 0, 2, 0, 1), are_container("c1", 2, 1, 1, 1)};
  const std::vector<std::string> items = {are_item("i0"), are_item("i1"), are_item("i2")};
  const std::vector<std::string> vertices = {vertex(1, 1), vertex(2, 2)};
  AreStructure itm;
  itm.structure_type = "itm";
  itm.name = "new";
  itm.container_index = 0;
  itm.flags = 1;
  bytes = are_containers(containers, items, vertices);
  // The item is inserted at the end of c0's run, at index 0 + 2 = 2. The count of c0 becomes 3 and
  // c1's first item moves from 2 to 3; otherwise c1 would own the new item and lose i2.
  add_are_structure(bytes, itm);
  EXPECT_EQ(bytes, are_containers({are_container("c0", 0, 3, 0, 1), are_container("c1", 3, 1, 1, 1)},
                                  {are_item("i0"), are_item("i1"), are_item("new", 1), are_item("i2")},
                                  vertices));
  EXPECT_TRUE(problems(bytes).empty());

  AreStructure container;
  // Upper case here and lower case in the other structures: the type name is matched in any case.
  container.structure_type = "CONTAINER";
  container.name = "box";
  container.type = 8;
  container.loc_x = 3;
  container.trap_loc_y = 4;
  container.vertices = {9 + (9 << 16)};
  bytes = are_containers(containers, items, vertices);
  add_are_structure(bytes, container);
  // The new container has no items, and its empty run starts at 3, the end of the item list. Its
  // vertex run starts at 2, behind the two vertices already present.
  std::string written = are_container("box", 3, 0, 2, 1);
  written.replace(0x20, 2, le16(3));
  written.replace(0x24, 2, le16(8));
  written.replace(0x36, 2, le16(4));
  EXPECT_EQ(bytes, are_containers(joined(containers, {written}), items, joined(vertices, {vertex(9, 9)})));

  AreStructure entrance;
  entrance.structure_type = "entrance";
  entrance.name = "Start";
  entrance.loc_x = 300;
  entrance.loc_y = 400;
  entrance.orientation = 12;
  bytes = are_containers(containers, items, vertices);
  add_are_structure(bytes, entrance);
  // An entrance is a single entry with no vertices: the name in 32 bytes, then x, y and
  // orientation as two-byte values. The rest of its 0x68 bytes must be 0.
  std::string e(0x68, '\0');
  e.replace(0, 32, padded("Start", 32));
  e.replace(0x20, 6, le16(300) + le16(400) + le16(12));
  Part entrances = are_part("entrances", {e});
  BinaryFile expected = are_file({are_part("containers", containers), are_part("items", items),
                                  are_part("vertices", vertices), entrances});
  EXPECT_EQ(bytes, binary_file(expected));
}

TEST(Areas, Refusals) {
  const std::string are = binary_file(are_file({are_part("containers", {are_container("c0", 0, 0)}),
                                                are_part("items"), are_part("vertices")}));
  AreStructure no_vertices = region("r", {});
  AreStructure missing = region("r", {1});
  // Reuses the region's fields with another type. Container indexes count from 0, so 1 is the
  // first invalid one in an area with a single container.
  missing.structure_type = "itm";
  missing.name = "x";
  missing.container_index = 1;
  AreStructure long_name = region(std::string(33, 'n'), {1});
  AreStructure door = region("r", {1});
  door.structure_type = "door";
  AreStructure wide = region("r", {1});
  wide.box[2] = 70000;
  // 256 bytes, cut inside the 284-byte header. The arguments used with it are valid, so only the
  // length can cause the refusal.
  std::string short_are = are.substr(0, 0x100);
  struct Case {
    const char* name;
    std::string bytes;
    AreStructure args;
    std::string report;
  };
  // The region rows fail on their arguments and not on the file. Two are limits: 33 bytes for a
  // 32-byte name, which is refused and not cut off, and 70000 for a two-byte box value.
  const Case cases[] = {
      {"no vertices", are, no_vertices, "FJ_ARE_STRUCTURE: [r] has no vertices"},
      {"no such container", are, missing, "FJ_ARE_STRUCTURE: container 1 does not exist (the area has 1)"},
      {"name too long", are, long_name,
       "FJ_ARE_STRUCTURE: name [" + std::string(33, 'n') + "] is longer than 32 bytes"},
      {"unknown type", are, door, "FJ_ARE_STRUCTURE: unknown structure type [door]"},
      {"box", are, wide, "FJ_ARE_STRUCTURE: 70000 does not fit in the 2-byte field fj_box"},
      {"short", short_are, region("r", {1}),
       "FJ_ARE_STRUCTURE: the file is 256 bytes, shorter than the 284-byte ARE V1.0 header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.bytes, [&](std::string& b) { add_are_structure(b, c.args); }), c.report);
  }
}

}  // namespace
}  // namespace tavik::edits
