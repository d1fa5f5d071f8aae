/*
 * Edits creatures, stores, items, spells and areas held as bytes in memory, and reports
 * inconsistencies in them. Each edit runs on a copy through atomically, with a Layout over that
 * copy; edits that insert or remove a record also correct the counts and the indexes that point
 * past it, such as item slots, memorization pages, effect lists and container items. Positions are
 * byte offsets into one buffer, so one found before a section grows or shrinks may no longer be
 * right afterwards. Notes are gathered on the side and handed to the caller only when the edit has
 * finished.
 */
#include "resources/edits.h"

#include <algorithm>
#include <array>
#include <set>

#include "foundation/fields.h"
#include "foundation/text.h"
#include "resources/sections.h"

namespace tavik::edits {

namespace {

using sections::Layout;

// ---------------------------------------------------------------------------
// Fields and operands

constexpr std::size_t resref_size = 8;
// Marks a slot word that names no item. Since it is also the largest 16-bit value, no item may
// ever get this index; add_cre_item stops before it.
constexpr std::uint16_t empty_slot = 0xFFFF;

// Resource names are compared without regard to case, so "sw1h01" finds SW1H01.
bool same_name(std::string_view a, std::string_view b) { return util::upper(a) == util::upper(b); }

// A name for an n-byte field. Throws "KEYWORD: name [x] is longer than n bytes".
std::string name_field(std::string_view keyword, const std::string& name, std::size_t n) {
  // A long name is refused and not cut, because its first n bytes could be the name of a different
  // resource.
  if (name.size() > n)
    throw util::Failure(util::format("%.*s: name [%s] is longer than %zu bytes",
                                     int(keyword.size()), keyword.data(), name.c_str(), n));
  return util::fixed_size_text(name, n);
}

// The shared refusal for numbers, giving the keyword, the value and the field, as in
// "ADD_CRE_ITEM: 70000 does not fit in the 2-byte field charges 1". It never returns, so callers
// need no branch after it.
[[noreturn]] void does_not_fit(std::string_view keyword, long long v, int size,
                               std::string_view field) {
  throw util::Failure(util::format("%.*s: %lld does not fit in the %d-byte field %.*s",
                                   int(keyword.size()), keyword.data(), v, size,
                                   int(field.size()), field.data()));
}

// A value for an unsigned field of `size` bytes.
std::uint32_t unsigned_field(std::string_view keyword, long long v, int size,
                             std::string_view field) {
  // Limits are 255 for one byte, 65535 for two and 4294967295 for the remaining case, which the
  // callers here use for four bytes. Negative values are refused at each size.
  const long long limit = size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFFLL;
  if (v < 0 || v > limit) does_not_fit(keyword, v, size, field);
  return static_cast<std::uint32_t>(v);
}

// A dword whose meaning may be signed (effect parameters): -2^31 .. 2^32-1.
std::uint32_t any_dword(std::string_view keyword, long long v, std::string_view field) {
  // Both readings of a dword are accepted because they share their bits: -1 and 4294967295 are
  // stored as the same four bytes.
  if (v < -0x80000000LL || v > 0xFFFFFFFFLL) does_not_fit(keyword, v, 4, field);
  return static_cast<std::uint32_t>(v);
}

void put_byte(std::string& b, std::size_t at, std::uint32_t v) {
  // The position is checked before the write. Bits above the low eight are dropped, so the callers
  // pass values that unsigned_field has already limited, or constants.
  util::need(b, at, 1);
  b[at] = static_cast<char>(v & 0xFF);
}
void put_word(std::string& b, std::size_t at, std::uint32_t v) {
  util::put_short_at(b, at, static_cast<std::uint16_t>(v));
}
void put_dword(std::string& b, std::size_t at, std::uint32_t v) {
  util::put_int_at(b, at, static_cast<std::int32_t>(v));
}
void put_text(std::string& b, std::size_t at, const std::string& field) {
  // The range is checked first, and as many bytes are replaced as are put in, so the buffer keeps
  // its length and no position in it shifts.
  util::need(b, at, field.size());
  b.replace(at, field.size(), field);
}

// Runs `edit` over a copy of the buffer and keeps the result only when it
// finished: a refusal half-way leaves the buffer as it was.
template <class Edit>
void atomically(std::string& buffer, Edit edit) {
  // An exception skips the swap and the copy is thrown away. An early return inside the edit
  // counts as finished, so what it changed until then is kept. A Layout made in the edit refers to
  // the copy and must not be used after it.
  std::string work = buffer;
  edit(work);
  buffer.swap(work);
}

// ---------------------------------------------------------------------------
// Creatures

namespace cre {
constexpr std::size_t item_size = 20;
// Offsets within an item entry. The three charge words fill 0x0A to 0x0F, right up to the flags.
constexpr std::size_t item_expiry = 0x08, item_charges = 0x0A, item_flags = 0x10;
constexpr std::size_t known_level = 0x08, known_type = 0x0A;
// Offsets within an entry of the memorization info. page_index is the first memorized spell of the
// page and page_number how many follow from there, so a page is a run in the shared list of
// memorized spells.
constexpr std::size_t page_level = 0x00, page_type = 0x06, page_index = 0x08, page_number = 0x0C;
constexpr std::size_t memorized_flags = 0x08;
constexpr int slot_count = 38;  // words 0-37 name items
// These two words follow the item words in the same table but hold the selection and not item
// indexes. Loops that renumber items therefore stop at slot_count; going further would corrupt the
// selection.
constexpr int selected_weapon = 38, selected_ability = 39;
// The weapon slots are words 9 to 12 and the inventory words 21 to 36. The selected weapon is
// stored relative to weapon1, so 0 means word 9.
constexpr int weapon1 = 9, inventory1 = 21, inventory_count = 16;
// Written as the selected weapon when the slot that was selected has become empty.
constexpr std::uint16_t fist = 1000;
}  // namespace cre

struct SlotName {
  std::string_view name;
  int word;
};
// Maps the names accepted in slot lists to words 0 to 36. Word 37 can hold an item too but has no
// name here, so it cannot be asked for and appears in messages as its number.
constexpr std::array<SlotName, 37> slot_names = {{
    {"HELMET", 0},   {"ARMOR", 1},    {"SHIELD", 2},   {"GLOVES", 3},   {"LRING", 4},
    {"RRING", 5},    {"AMULET", 6},   {"BELT", 7},     {"BOOTS", 8},    {"WEAPON1", 9},
    {"WEAPON2", 10}, {"WEAPON3", 11}, {"WEAPON4", 12}, {"QUIVER1", 13}, {"QUIVER2", 14},
    {"QUIVER3", 15}, {"QUIVER4", 16}, {"CLOAK", 17},   {"QITEM1", 18},  {"QITEM2", 19},
    {"QITEM3", 20},  {"INV1", 21},    {"INV2", 22},    {"INV3", 23},    {"INV4", 24},
    {"INV5", 25},    {"INV6", 26},    {"INV7", 27},    {"INV8", 28},    {"INV9", 29},
    {"INV10", 30},   {"INV11", 31},   {"INV12", 32},   {"INV13", 33},   {"INV14", 34},
    {"INV15", 35},   {"INV16", 36},
}};

std::string slot_name(int word) {
  for (const SlotName& s : slot_names)
    if (s.word == word) return std::string(s.name);
  return util::format("%d", word);
}

// One listed slot: a fixed slot, or INV, any free inventory slot.
struct SlotChoice {
  // The words to try, in order: one for a named slot, sixteen for INV.
  std::vector<int> words;
  bool any_inventory = false;
};

// Keeps the order of the list, as add_cre_item treats the first choice specially. "quiver1 INV"
// gives the choice {13} and then the choice {21 to 36} with any_inventory set. INV1 is different
// from INV: it means word 21 alone.
std::vector<SlotChoice> parse_slots(std::string_view keyword, std::string_view text) {
  std::vector<SlotChoice> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
    // Only blanks were left, so there is no further word.
    if (j == i) break;
    const std::string name = util::upper(text.substr(i, j - i));
    i = j;
    if (name == "INV") {
      SlotChoice c;
      c.any_inventory = true;
      for (int k = 0; k < cre::inventory_count; ++k) c.words.push_back(cre::inventory1 + k);
      out.push_back(c);
      continue;
    }
    const auto it = std::find_if(slot_names.begin(), slot_names.end(),
                                 [&](const SlotName& s) { return s.name == name; });
    if (it == slot_names.end())
      throw util::Failure(util::format("%.*s: unknown slot [%s]", int(keyword.size()),
                                       keyword.data(), name.c_str()));
    out.push_back({{it->word}, false});
  }
  // A list without words is refused, which lets callers use the front of the result without
  // testing it.
  if (out.empty())
    throw util::Failure(
        util::format("%.*s: unknown slot [%.*s]", int(keyword.size()), keyword.data(),
                     int(text.size()), text.data()));
  return out;
}

// The creature's items and slot table as the edits see them.
struct Creature {
  // A reference and not a copy: the Creature sees each change made through the Layout, and must
  // not outlive it.
  Layout& layout;
  std::string_view keyword;

  // Looked up on each call, because the table moves when a section before it grows or shrinks.
  // Slots are 2-byte words, so word 9 lies 18 bytes into the table.
  std::size_t slot_at(int word) const { return layout.offset("item slots") + 2 * word; }
  std::uint16_t slot(int word) const { return util::short_at(layout.bytes(), slot_at(word)); }
  void set_slot(int word, std::uint16_t v) { put_word(layout.bytes(), slot_at(word), v); }
  std::uint32_t items() const { return layout.count("items"); }
  std::string item_name(std::size_t i) const {
    return util::text_at(layout.bytes(), layout.entry("items", i), resref_size);
  }
  // The index the slot holds, or nullopt when it is free (empty, or an
  // index past the items).
  std::optional<std::uint16_t> held(int word) const {
    // With 5 items the valid indexes are 0 to 4, so a slot holding 5 counts as free here although
    // its word is not 0xFFFF.
    const std::uint16_t v = slot(word);
    if (v == empty_slot || v >= items()) return std::nullopt;
    return v;
  }
  std::optional<int> free_inventory() const {
    // Gives the lowest free word, so the inventory fills from INV1 upwards.
    for (int k = 0; k < cre::inventory_count; ++k)
      if (!held(cre::inventory1 + k)) return cre::inventory1 + k;
    return std::nullopt;
  }
};

Layout open_cre(std::string& bytes, std::string_view keyword) {
  return Layout(bytes, sections::cre_v1(), keyword);
}

// Writes charges and flags into the item entry at `at`.
void write_item_fields(std::string& b, std::size_t at, const std::uint32_t charges[3],
                       std::uint32_t flags) {
  // The charges go to 0x0A, 0x0C and 0x0E of the entry. Callers have limited them to 16 bits, as
  // put_word would cut them silently.
  for (int k = 0; k < 3; ++k) put_word(b, at + cre::item_charges + 2 * k, charges[k]);
  put_dword(b, at + cre::item_flags, flags);
}

// Removes item entry i: later entries renumber, slots holding i empty.
void remove_item_entry(Creature& c, std::uint16_t i) {
  Layout& l = c.layout;
  const std::size_t at = l.entry("items", i);
  // The count before the removal; the loop below needs it to tell real indexes from stale ones
  // after the stored count has gone down.
  const std::uint32_t count = c.items();
  // Which weapon slot is selected, before the words change.
  const std::int16_t selected = static_cast<std::int16_t>(c.slot(cre::selected_weapon));
  l.shrink("items", at, cre::item_size);
  l.set_count("items", count - 1);
  // Removing item 2 of 5 leaves slots with 0 and 1 alone, empties those with 2 and turns 3 and 4
  // into 2 and 3. A word of 5 or more named no item before and is left as it is; it still names
  // none afterwards.
  for (int w = 0; w < cre::slot_count; ++w) {
    const std::uint16_t v = c.slot(w);
    if (v == empty_slot) continue;
    if (v == i)
      c.set_slot(w, empty_slot);
    else if (v > i && v < count)
      c.set_slot(w, static_cast<std::uint16_t>(v - 1));
  }
  // Selections 0 to 3 stand for the four weapon slots. Other values, such as fist itself, do not
  // depend on a slot and stay.
  if (selected >= 0 && selected < 4 && c.slot(cre::weapon1 + selected) == empty_slot) {
    c.set_slot(cre::selected_weapon, cre::fist);
    c.set_slot(cre::selected_ability, 0);
  }
}

}  // namespace

// Names and numbers are joined by "&" and their bits combined, in either case and with blanks
// around them: "identified & UNDROPPABLE" gives 1 | 8 = 9. Blank text means no flags.
std::uint32_t item_flags(std::string_view keyword, std::string_view text) {
  struct Bit {
    std::string_view name;
    std::uint32_t value;
  };
  static constexpr Bit bits[] = {
      {"NONE", 0}, {"IDENTIFIED", 1}, {"UNSTEALABLE", 2}, {"STOLEN", 4}, {"UNDROPPABLE", 8}};
  std::uint32_t flags = 0;
  if (text.find_first_not_of(" \t") == std::string_view::npos) return 0;
  std::size_t i = 0;
  // The last part sets i to one past the size, which ends the loop. With "<=" the text after a
  // closing "&" is examined as a part too, although it is empty.
  while (i <= text.size()) {
    std::size_t j = text.find('&', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view part = text.substr(i, j - i);
    i = j + 1;
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    const std::string name = util::upper(part);
    const auto bit = std::find_if(std::begin(bits), std::end(bits),
                                  [&](const Bit& b) { return b.name == name; });
    if (bit != std::end(bits)) {
      flags |= bit->value;
      continue;
    }
    // A part that is no known name may be a number of up to 32 bits, so bits without a name can be
    // set as well: "IDENTIFIED & 16" gives 17.
    const std::optional<long long> n = util::int_of_text(part);
    if (!n || *n < 0 || *n > 0xFFFFFFFFLL)
      throw util::Failure(util::format("%.*s: unknown item flag [%.*s]", int(keyword.size()),
                                       keyword.data(), int(part.size()), part.data()));
    flags |= static_cast<std::uint32_t>(*n);
  }
  return flags;
}

void add_cre_item(std::string& bytes, const std::string& file, const CreItem& args,
                  bool replace, Notes& notes) {
  const std::string_view keyword = replace ? "REPLACE_CRE_ITEM" : "ADD_CRE_ITEM";
  // Kept apart from the caller's notes until atomically returns, so a refused edit reports nothing
  // about changes that were dropped.
  Notes mine;
  atomically(bytes, [&](std::string& work) {
    Layout l = open_cre(work, keyword);
    Creature c{l, keyword};
    const std::string name = name_field(keyword, args.item, resref_size);
    std::uint32_t charges[3];
    for (int k = 0; k < 3; ++k)
      charges[k] = unsigned_field(keyword, args.charges[k], 2, util::format("charges %d", k + 1));
    const std::uint32_t flags = item_flags(keyword, args.flags);
    const std::vector<SlotChoice> choices = parse_slots(keyword, args.slots);

    // A slot holding an index past the items is empty. Shipped creatures
    // have such words; they are cleared here, or the entries appended below
    // would appear in them too.
    for (int w = 0; w < cre::slot_count; ++w)
      if (c.slot(w) != empty_slot && !c.held(w)) {
        mine.push_back({false, util::format("[%s] slot %s held item index %d, but there are %u "
                                            "items; taken as empty\n",
                                            file.c_str(), slot_name(w).c_str(), int(c.slot(w)),
                                            c.items())});
        c.set_slot(w, empty_slot);
      }
    // For INV this is word 21, the first inventory slot. For a named slot it is the place where an
    // equal item is updated, where replace acts, and from where an item is displaced.
    const int first = choices.front().words.front();
    // The same item already in the first listed slot: it is updated rather
    // than doubled (shipped creatures often wear what the mod gives them).
    if (!choices.front().any_inventory) {
      if (const auto i = c.held(first); i && same_name(c.item_name(*i), args.item)) {
        // No entry is added and no slot changes, so the equip option has no effect on this path.
        // Returning ends the edit normally, and the stale slots cleared above stay cleared.
        write_item_fields(work, l.entry("items", *i), charges, flags);
        return;
      }
    }
    std::optional<int> chosen;
    if (replace && !choices.front().any_inventory && c.held(first)) {
      // The slot's item goes, unless another slot still holds it.
      const std::uint16_t old = *c.held(first);
      // Emptied before the search, so that the slot does not count itself as another holder. When
      // two slots share one item index, the entry is kept for the other slot.
      c.set_slot(first, empty_slot);
      bool elsewhere = false;
      for (int w = 0; w < cre::slot_count; ++w) elsewhere = elsewhere || c.held(w) == old;
      if (!elsewhere) {
        // Saved because remove_item_entry finds the slot empty and would switch a selected weapon
        // to fist.
        const std::uint16_t selected = c.slot(cre::selected_weapon);
        const std::uint16_t ability = c.slot(cre::selected_ability);
        remove_item_entry(c, old);
        // The new item takes the slot at once: the selection stays.
        c.set_slot(cre::selected_weapon, selected);
        c.set_slot(cre::selected_ability, ability);
      }
      chosen = first;
    }
    // Takes the first free slot in the order the caller listed them. A slot just emptied by
    // replace is already chosen and skips the search.
    for (const SlotChoice& choice : choices) {
      if (chosen) break;
      for (const int w : choice.words)
        if (!c.held(w)) {
          chosen = w;
          break;
        }
    }
    if (!chosen) {
      // Every listed slot is taken: the first one's item moves to the
      // inventory and the new item takes its place.
      const std::optional<int> inv = c.free_inventory();
      if (!inv)
        throw util::Failure(util::format(
            "%.*s: [%s] slot %s holds [%s] and no inventory slot is free", int(keyword.size()),
            keyword.data(), file.c_str(), slot_name(first).c_str(),
            c.item_name(*c.held(first)).c_str()));
      // Only the index moves; the item entry stays where it is. The first slot still names the old
      // item until the new index overwrites it below.
      c.set_slot(*inv, *c.held(first));
      chosen = first;
    }
    // The new entry goes to the end, so its index is the old count and no other slot needs
    // renumbering. With 12 items the new one gets index 12. Index 65535 is refused, as it would
    // read as an empty slot.
    const std::uint32_t index = c.items();
    if (index >= empty_slot)
      does_not_fit(keyword, index + 1LL, 2, "item slot");
    const std::size_t p = l.end_of("items");
    l.grow("items", p, cre::item_size);
    put_text(work, p, name);
    put_word(work, p + cre::item_expiry, 0);
    write_item_fields(work, p, charges, flags);
    l.set_count("items", index + 1);
    c.set_slot(*chosen, static_cast<std::uint16_t>(index));
    // Equipping applies to words 9 to 12 alone; a new item in WEAPON2 sets the selection to 10 - 9
    // = 1. For any other slot the option is ignored.
    if (args.equip && *chosen >= cre::weapon1 && *chosen < cre::weapon1 + 4) {
      c.set_slot(cre::selected_weapon, static_cast<std::uint16_t>(*chosen - cre::weapon1));
      c.set_slot(cre::selected_ability, 0);
    }
  });
  notes.insert(notes.end(), mine.begin(), mine.end());
}

void remove_cre_item(std::string& bytes, const std::string& file,
                     const std::vector<std::string>& items, Notes& notes) {
  constexpr std::string_view keyword = "REMOVE_CRE_ITEM";
  Notes mine;
  atomically(bytes, [&](std::string& work) {
    Layout l = open_cre(work, keyword);
    Creature c{l, keyword};
    for (const std::string& item : items) {
      // Called for its length check; the padded field it returns is not needed, since the
      // comparison uses the plain name.
      name_field(keyword, item, resref_size);
      bool found = false;
      // Counts down because removing an entry renumbers those after it; the lower ones still to be
      // visited keep their index. All entries with the name go, along with the slots that held
      // them. The unsigned counter is tested before it is lowered, so it stops at 0.
      for (std::uint32_t i = c.items(); i-- > 0;)
        if (same_name(c.item_name(i), item)) {
          remove_item_entry(c, static_cast<std::uint16_t>(i));
          found = true;
        }
      // A missing item is only noted, and the remaining names are still handled.
      if (!found)
        mine.push_back(
            {false, util::format("REMOVE_CRE_ITEM: [%s] holds no [%s]\n", file.c_str(), item.c_str())});
    }
  });
  notes.insert(notes.end(), mine.begin(), mine.end());
}

namespace {

// The codes stored in known spells and memorization pages. An unknown word is refused, not mapped
// to a default.
int spell_type(std::string_view keyword, const std::string& type) {
  const std::string t = util::upper(type);
  if (t == "PRIEST") return 0;
  if (t == "WIZARD") return 1;
  if (t == "INNATE") return 2;
  throw util::Failure(util::format("%.*s: unknown spell type [%s]", int(keyword.size()),
                                   keyword.data(), type.c_str()));
}

}  // namespace

void add_known_spell(std::string& bytes, const std::string& file, const std::string& spell,
                     long long level, const std::string& type, Notes& notes,
                     std::optional<long long> spell_file_level) {
  constexpr std::string_view keyword = "ADD_KNOWN_SPELL";
  Notes mine;
  atomically(bytes, [&](std::string& work) {
    Layout l = open_cre(work, keyword);
    const int t = spell_type(keyword, type);
    const std::string name = name_field(keyword, spell, resref_size);
    const std::uint32_t lv = unsigned_field(keyword, level, 2, "level");
    // level counts from 0 and spell_file_level from 1, so level 2 agrees with a level 3 spell. A
    // mismatch only warns: the spell is written at the level asked for. The warning is reported
    // even if the loop below finds the spell already known.
    if (spell_file_level && *spell_file_level != level + 1)
      mine.push_back({true, util::format("WARNING: [%s] %s: [%s] is a level %lld spell, written "
                                         "at level %lld\n",
                                         file.c_str(), keyword.data(), spell.c_str(),
                                         *spell_file_level, level + 1)});
    // The same name at another level or of another type is a different entry and does not stop the
    // addition. An exact duplicate ends the edit with nothing added.
    for (std::uint32_t i = 0, n = l.count("known spells"); i < n; ++i) {
      const std::size_t at = l.entry("known spells", i);
      if (same_name(util::text_at(work, at, resref_size), spell) &&
          util::short_at(work, at + cre::known_level) == lv &&
          util::short_at(work, at + cre::known_type) == t)
        return;
    }
    const std::uint32_t count = l.count("known spells");
    const std::size_t p = l.end_of("known spells");
    // A known spell takes 12 bytes: 8 for the name, 2 for the level and 2 for the type.
    l.grow("known spells", p, 12);
    put_text(work, p, name);
    put_word(work, p + cre::known_level, lv);
    put_word(work, p + cre::known_type, static_cast<std::uint32_t>(t));
    l.set_count("known spells", count + 1ULL);
  });
  notes.insert(notes.end(), mine.begin(), mine.end());
}

void add_memorized_spell(std::string& bytes, const std::string& file, const std::string& spell,
                         long long level, const std::string& type, long long copies,
                         Notes& notes) {
  constexpr std::string_view keyword = "ADD_MEMORIZED_SPELL";
  Notes mine;
  atomically(bytes, [&](std::string& work) {
    Layout l = open_cre(work, keyword);
    const int t = spell_type(keyword, type);
    const std::string name = name_field(keyword, spell, resref_size);
    const std::uint32_t lv = unsigned_field(keyword, level, 2, "level");
    const std::uint32_t n = unsigned_field(keyword, copies, 4, "number of spells");
    const std::uint32_t memorized = l.count("memorized spells");
    // Every page's run must lie inside the memorized spells before any of
    // them is renumbered.
    const std::uint32_t pages = l.count("memorization info");
    std::optional<std::uint32_t> page;
    for (std::uint32_t i = 0; i < pages; ++i) {
      const std::size_t at = l.entry("memorization info", i);
      // Held in 64 bits, because two 32-bit values from the file could wrap when added and so pass
      // the test against the count.
      const std::uint64_t first = util::int32_at(work, at + cre::page_index);
      const std::uint64_t number = util::int32_at(work, at + cre::page_number);
      if (first + number > memorized)
        throw util::Failure(util::format(
            "%s: page %u of the memorization info (spells %llu to %llu) lies outside the %u "
            "memorized spells",
            keyword.data(), i, static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(first + number), memorized));
      if (!page && util::short_at(work, at + cre::page_level) == lv &&
          util::short_at(work, at + cre::page_type) == t)
        page = i;
    }
    // A new page starts as an empty run at the end of the memorized spells, so the code below can
    // extend it like a page that was there before.
    if (!page) {
      const std::size_t p = l.end_of("memorization info");
      l.grow("memorization info", p, 16);
      put_word(work, p + cre::page_level, lv);
      put_word(work, p + cre::page_type, static_cast<std::uint32_t>(t));
      put_dword(work, p + cre::page_index, memorized);
      l.set_count("memorization info", pages + 1ULL);
      page = pages;
    }
    const std::size_t page_at = l.entry("memorization info", *page);
    const std::uint32_t first = util::int32_at(work, page_at + cre::page_index);
    const std::uint32_t number = util::int32_at(work, page_at + cre::page_number);
    // New copies go right behind the spells the page already has, which keeps its run unbroken.
    const std::uint32_t place = first + number;
    if (memorized + std::uint64_t(n) > 0xFFFFFFFFu)
      does_not_fit(keyword, memorized + static_cast<long long>(n), 4, "count of memorized spells");
    // An absent memorized section starts at the end of the file.
    if (l.count("memorized spells") == 0) l.end_of("memorized spells");
    const std::size_t q = l.entry("memorized spells", place);
    l.grow("memorized spells", q, 12 * std::size_t(n));
    // Each copy is an entry of its own, 12 bytes long, with the same name and a flags value of 1.
    for (std::uint32_t k = 0; k < n; ++k) {
      put_text(work, q + 12 * k, name);
      put_dword(work, q + 12 * k + cre::memorized_flags, 1);
    }
    put_dword(work, page_at + cre::page_number, number + n);
    // Pages starting at or after the insertion point move up by n. If page A covers spells 0 to 2
    // and page B starts at 3, two copies added to A make B start at 5. The page itself is skipped:
    // when it was empty its first index equals place, and it would move away from its own spells.
    for (std::uint32_t i = 0, m = l.count("memorization info"); i < m; ++i) {
      if (i == *page) continue;
      const std::size_t at = l.entry("memorization info", i);
      const std::uint32_t idx = util::int32_at(work, at + cre::page_index);
      if (idx >= place) put_dword(work, at + cre::page_index, idx + n);
    }
    l.set_count("memorized spells", memorized + std::uint64_t(n));
    const std::uint16_t memorizable = util::short_at(work, page_at + 0x02);
    // Too many spells are noted, not refused. The sum cannot wrap, since the page's run lies
    // within the memorized spells and their new total was checked above.
    if (number + n > memorizable)
      mine.push_back({false, util::format("[%s] %s: page of level %u %s spells holds %u spells, "
                                          "more than its %u memorizable\n",
                                          file.c_str(), keyword.data(), lv + 1,
                                          util::lower(type).c_str(), number + n, memorizable)});
  });
  notes.insert(notes.end(), mine.begin(), mine.end());
}

// ---------------------------------------------------------------------------
// Effects

namespace {

constexpr std::size_t feature_size = sections::feature_block::size;
constexpr std::size_t eff_v2_size = 264;

// A 48-byte record: the layout of item and spell effects, and of version 1
// creature effects.
std::string v1_record(std::string_view keyword, const Effect& e) {
  namespace fb = sections::feature_block;
  // Starts as zeros, so fields not set here are 0. Each value is checked against its width before
  // it is stored, and the probability is fixed at 100.
  std::string r(fb::size, '\0');
  put_word(r, fb::opcode, unsigned_field(keyword, e.opcode, 2, "opcode"));
  put_byte(r, fb::target, unsigned_field(keyword, e.target, 1, "target"));
  put_byte(r, fb::power, unsigned_field(keyword, e.power, 1, "power"));
  put_dword(r, fb::parameter1, any_dword(keyword, e.parameter1, "parameter1"));
  put_dword(r, fb::parameter2, any_dword(keyword, e.parameter2, "parameter2"));
  put_byte(r, fb::timing, unsigned_field(keyword, e.timing, 1, "timing"));
  put_byte(r, fb::resist_dispel, unsigned_field(keyword, e.resist_dispel, 1, "resist_dispel"));
  put_dword(r, fb::duration, unsigned_field(keyword, e.duration, 4, "duration"));
  put_byte(r, fb::probability1, 100);
  put_text(r, fb::resource, name_field(keyword, e.resource, resref_size));
  return r;
}

// The 264-byte version 2 body, as creatures embed it.
std::string v2_record(std::string_view keyword, const Effect& e) {
  // Takes the same Effect as v1_record but stores it wider: the target has 4 bytes here against 1
  // there, so a target of 300 is accepted for this layout and refused for the other. The first 8
  // bytes stay zero.
  std::string r(eff_v2_size, '\0');
  put_dword(r, 0x08, unsigned_field(keyword, e.opcode, 4, "opcode"));
  put_dword(r, 0x0C, unsigned_field(keyword, e.target, 4, "target"));
  put_dword(r, 0x10, unsigned_field(keyword, e.power, 4, "power"));
  put_dword(r, 0x14, any_dword(keyword, e.parameter1, "parameter1"));
  put_dword(r, 0x18, any_dword(keyword, e.parameter2, "parameter2"));
  put_word(r, 0x1C, unsigned_field(keyword, e.timing, 2, "timing"));
  put_dword(r, 0x20, unsigned_field(keyword, e.duration, 4, "duration"));
  put_word(r, 0x24, 100);  // probability 1
  put_text(r, 0x28, name_field(keyword, e.resource, resref_size));
  put_dword(r, 0x54, unsigned_field(keyword, e.resist_dispel, 4, "resist_dispel"));
  return r;
}

// One effect list of an item or spell: a run of the feature-block table
// whose first index and count are words of the header or of an ability.
struct EffectList {
  // These are places in the file where the index and the count are stored, not their values, so
  // the words can be read again after each change.
  std::size_t index_at = 0;
  std::size_t count_at = 0;
  std::string what;
};

std::vector<EffectList> effect_lists(const Layout& l) {
  // The order matters to the callers: entry 0 is the list of the header and entry a + 1 that of
  // ability a. The places hold only until the abilities move, so the lists are built anew after a
  // record is inserted or removed.
  std::vector<EffectList> out{{0x6E, 0x70, "global effects"}};
  for (std::uint32_t i = 0, n = l.count("abilities"); i < n; ++i) {
    const std::size_t at = l.entry("abilities", i);
    out.push_back({at + 0x20, at + 0x1E, util::format("feature blocks of ability %u", i)});
  }
  return out;
}

std::uint16_t word_at(std::string_view b, std::size_t at) { return util::short_at(b, at); }

// Opens an item or a spell and checks that every list lies inside the
// table and the table inside the file.
Layout open_itm_spl(std::string& bytes, std::string_view keyword, const sections::Format* only) {
  const sections::Format* f = only;
  // Without a given format the first three bytes decide, and whatever does not begin with SPL is
  // opened as an item.
  if (!f) f = bytes.substr(0, 3) == "SPL" ? &sections::spl_v1() : &sections::itm_v1();
  Layout l(bytes, *f, keyword);
  const std::uint64_t table = l.offset("feature blocks");
  // The table ends after the last record a list names; the abilities must
  // not share its bytes.
  std::uint64_t table_end = table;
  // The end is worked out from the lists: with the table at 0x200, a list of 2 records from index
  // 3 ends it at 0x200 + 48 * 5 = 0x2F0. Empty lists do not count, as their index need not point
  // anywhere.
  for (const EffectList& list : effect_lists(l)) {
    const std::uint64_t count = word_at(bytes, list.count_at);
    if (count != 0)
      table_end = std::max(table_end, table + feature_size * (word_at(bytes, list.index_at) + count));
  }
  const std::uint64_t abilities = l.offset("abilities");
  const std::uint64_t abilities_end = abilities + std::uint64_t(l.count("abilities")) * l.entry_size("abilities");
  // Two ranges overlap when each starts before the other ends. An empty range, or an abilities
  // offset of 0, cannot collide with anything and passes.
  if (abilities != 0 && abilities != abilities_end && table != table_end && abilities < table_end &&
      table < abilities_end)
    throw util::Failure(util::format(
        "%.*s: the abilities section (offset 0x%llx at header 0x64, count %u at header 0x68, "
        "entries of %u bytes) overlaps the feature blocks (offset 0x%llx at header 0x6a, %llu "
        "entries of 48 bytes)",
        int(keyword.size()), keyword.data(), static_cast<unsigned long long>(abilities),
        l.count("abilities"), l.entry_size("abilities"), static_cast<unsigned long long>(table),
        static_cast<unsigned long long>((table_end - table) / feature_size)));
  for (const EffectList& list : effect_lists(l)) {
    const std::uint64_t index = word_at(bytes, list.index_at);
    const std::uint64_t count = word_at(bytes, list.count_at);
    // A file without effects may have a table offset of 0, so empty lists are not checked.
    if (count == 0) continue;
    const std::uint64_t start = table + feature_size * index;
    // The table may not start inside the header. start is compared with the size before it is
    // subtracted, so the difference cannot wrap.
    if (table < f->header_size || start > bytes.size() ||
        feature_size * count > bytes.size() - start)
      throw util::Failure(util::format(
          "%.*s: the %s section (offset 0x%llx at header 0x6a, index %llu at 0x%zx, count %llu "
          "at 0x%zx, entries of %zu bytes) is outside the file (%zu bytes)",
          int(keyword.size()), keyword.data(), list.what.c_str(),
          static_cast<unsigned long long>(table), static_cast<unsigned long long>(index),
          list.index_at, static_cast<unsigned long long>(count), list.count_at, feature_size,
          bytes.size()));
  }
  return l;
}

// Inserts `record` as entry k of list `which`; every other list after it
// moves up by one.
void insert_effect(Layout& l, std::size_t which, std::size_t k, const std::string& record) {
  std::string& b = l.bytes();
  const std::vector<EffectList> lists = effect_lists(l);
  const EffectList& list = lists[which];
  const std::uint32_t index = word_at(b, list.index_at);
  const std::uint32_t count = word_at(b, list.count_at);
  // g is the record's number in the whole table, not in its list. A k beyond the count is cut to
  // the count, which puts the record at the end of the list.
  const std::uint32_t g = index + std::min<std::uint32_t>(static_cast<std::uint32_t>(k), count);
  if (count + 1 > 0xFFFF) does_not_fit(l.keyword(), count + 1LL, 2, "count of " + list.what);
  // An item without a table yet gets one at the end of the file.
  const std::size_t table = l.end_of("feature blocks");
  const std::size_t p = table + feature_size * g;
  // The header and the abilities stay in place or move as one block; the
  // lists' fields are found again after the insert.
  l.grow("feature blocks", p, feature_size);
  put_text(b, p, record);
  const std::vector<EffectList> moved = effect_lists(l);
  // Take lists with index and count (0, 2), (2, 1) and (3, 1). Adding at the end of the second
  // gives g = 3: it becomes (2, 2) and the third (4, 1). The list that receives the record keeps
  // its index, even when the record is put first.
  for (std::size_t i = 0; i < moved.size(); ++i) {
    const std::uint32_t idx = word_at(b, moved[i].index_at);
    const std::uint32_t cnt = word_at(b, moved[i].count_at);
    if (i == which) {
      put_word(b, moved[i].count_at, cnt + 1);
    } else if (idx > g || (idx == g && cnt != 0)) {
      if (idx + 1 > 0xFFFF) does_not_fit(l.keyword(), idx + 1LL, 2, "index of " + moved[i].what);
      put_word(b, moved[i].index_at, idx + 1);
    }
  }
}

// The table entries of the lists that `match` selects, each once.
template <class Match>
std::set<std::uint32_t> matching_records(const Layout& l, bool check_globals, Match match) {
  // A set, because two lists may share a record that must be handled once. Its rising order is
  // what lets delete_effect walk from the back.
  std::set<std::uint32_t> out;
  const std::vector<EffectList> lists = effect_lists(l);
  const std::size_t table = l.offset("feature blocks");
  // Starting at 1 leaves out the list of the header and looks at the abilities alone.
  for (std::size_t i = check_globals ? 0 : 1; i < lists.size(); ++i) {
    const std::uint32_t index = word_at(l.bytes(), lists[i].index_at);
    const std::uint32_t count = word_at(l.bytes(), lists[i].count_at);
    for (std::uint32_t g = index; g < index + count; ++g)
      if (match(table + feature_size * g)) out.insert(g);
  }
  return out;
}

}  // namespace

void add_cre_effect(std::string& bytes, const Effect& effect) {
  constexpr std::string_view keyword = "ADD_CRE_EFFECT";
  atomically(bytes, [&](std::string& work) {
    Layout l = open_cre(work, keyword);
    // The creature's own entry size decides which record is built. Mixing sizes in one section
    // would shift each entry after the new one.
    const bool v2 = l.entry_size("effects") == eff_v2_size;
    const std::string record = v2 ? v2_record(keyword, effect) : v1_record(keyword, effect);
    const std::uint32_t count = l.count("effects");
    const std::size_t p = l.end_of("effects");
    l.grow("effects", p, record.size());
    put_text(work, p, record);
    l.set_count("effects", count + 1ULL);
  });
}

void add_spell_effect(std::string& bytes, const std::string& file, const Effect& effect,
                      long long insert_point, Notes& notes) {
  constexpr std::string_view keyword = "ADD_SPELL_EFFECT";
  Notes mine;
  atomically(bytes, [&](std::string& work) {
    Layout l = open_itm_spl(work, keyword, &sections::spl_v1());
    const std::string record = v1_record(keyword, effect);
    const std::uint32_t abilities = l.count("abilities");
    // The effect goes into abilities alone, never into the header's list, so a spell without
    // abilities stays as it was and a note says so.
    if (abilities == 0)
      mine.push_back({false, util::format("ADD_SPELL_EFFECT: [%s] has no abilities; nothing added\n",
                                          file.c_str())});
    for (std::uint32_t a = 0; a < abilities; ++a) {
      // Read anew on each pass, since the insertion before it may have moved the abilities.
      const std::uint32_t count = word_at(work, l.entry("abilities", a) + 0x1E);
      // With 3 effects, an insert point of 0 puts the new one first and 3 puts it last; -1 or 9
      // lies outside the range and means the end as well. The choice is made for each ability by
      // its own count.
      const std::size_t k = insert_point >= 0 && insert_point <= count
                                ? static_cast<std::size_t>(insert_point)
                                : count;
      insert_effect(l, a + 1, k, record);
    }
  });
  notes.insert(notes.end(), mine.begin(), mine.end());
}

void alter_effect(std::string& bytes, bool check_globals, long long match_opcode,
                  long long special) {
  constexpr std::string_view keyword = "ALTER_EFFECT";
  atomically(bytes, [&](std::string& work) {
    Layout l = open_itm_spl(work, keyword, nullptr);
    // -1 means that nothing is to be changed, but the structure has been checked by then, so a
    // damaged file is still refused.
    if (special == -1) return;
    const std::uint32_t value = any_dword(keyword, special, "special");
    // A match_opcode of -1 selects each record of the lists searched; otherwise the word at the
    // start of the record has to be equal.
    const auto matches = matching_records(l, check_globals, [&](std::size_t at) {
      return match_opcode == -1 || word_at(work, at) == match_opcode;
    });
    // Overwriting a dword moves nothing, so the record numbers found above stay right throughout
    // the loop.
    for (const std::uint32_t g : matches)
      put_dword(work, l.offset("feature blocks") + feature_size * g + sections::feature_block::special,
                value);
  });
}

void delete_effect(std::string& bytes, bool check_globals, long long match_opcode) {
  constexpr std::string_view keyword = "DELETE_EFFECT";
  atomically(bytes, [&](std::string& work) {
    Layout l = open_itm_spl(work, keyword, nullptr);
    const auto matches = matching_records(l, check_globals, [&](std::size_t at) {
      return match_opcode == -1 || word_at(work, at) == match_opcode;
    });
    // From the last record back, so that each index still names its record.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
      const std::uint32_t g = *it;
      const std::size_t p = l.offset("feature blocks") + feature_size * g;
      l.shrink("feature blocks", p, feature_size);
      // With lists (0, 2) and (2, 3), deleting record 1 gives (0, 1) and (1, 3). A list that loses
      // its first record keeps its index, because the next record slides into that place. If two
      // lists share the record, both counts go down.
      for (const EffectList& list : effect_lists(l)) {
        const std::uint32_t idx = word_at(work, list.index_at);
        const std::uint32_t cnt = word_at(work, list.count_at);
        if (cnt != 0 && g >= idx && g < idx + cnt)
          put_word(work, list.count_at, cnt - 1);
        else if (idx > g)
          put_word(work, list.index_at, idx - 1);
      }
    }
  });
}

// Reads the dword at 0x34 without changing it. Data shorter than a spell header or with another
// signature gives nullopt instead of an error.
std::optional<long long> spell_level(std::string_view spl) {
  if (spl.size() < sections::spl_v1().header_size || spl.substr(0, 8) != "SPL V1  ")
    return std::nullopt;
  return util::int32_at(spl, 0x34);
}

// ---------------------------------------------------------------------------
// Stores

namespace {
namespace sto {
constexpr std::size_t sale_size = 28;
// Offsets within a sale entry. Up to the flags they match those of a creature's item; the stock
// and the mark for unlimited stock come after.
constexpr std::size_t expiry = 0x08, charges = 0x0A, flags = 0x10, stock = 0x14, infinite = 0x18;
}  // namespace sto
}  // namespace

void add_store_item(std::string& bytes, const std::string& file, const StoreItem& args,
                    Notes& notes) {
  constexpr std::string_view keyword = "ADD_STORE_ITEM";
  Notes mine;
  atomically(bytes, [&](std::string& work) {
    Layout l(work, sections::sto_v1(), keyword);
    const std::string name = name_field(keyword, args.item, resref_size);
    // Only checked for its length; the name itself is never written.
    if (args.after) name_field(keyword, *args.after, resref_size);
    std::uint32_t charges[3];
    for (int k = 0; k < 3; ++k)
      charges[k] = unsigned_field(keyword, args.charges[k], 2, util::format("charges %d", k + 1));
    const std::uint32_t flags = item_flags(keyword, args.flags);
    const std::uint32_t stock = unsigned_field(keyword, args.stock, 4, "stock");
    // Without a stock flag the field is 0. UNLIMITED, in either case, makes it 1, and any other
    // word is refused.
    std::uint32_t infinite = 0;
    if (args.stock_flag) {
      if (util::upper(*args.stock_flag) != "UNLIMITED")
        throw util::Failure(
            util::format("ADD_STORE_ITEM: unknown stock flag [%s]", args.stock_flag->c_str()));
      infinite = 1;
    }
    const std::uint32_t count = l.count("items for sale");
    std::optional<std::uint32_t> after;
    // The whole list is searched before a place is chosen: an item already sold ends the edit with
    // a note and no change, even if it stands behind the entry named in after. The first entry
    // with that name is the one used.
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string sold = util::text_at(work, l.entry("items for sale", i), resref_size);
      if (same_name(sold, args.item)) {
        mine.push_back({false, util::format("ADD_STORE_ITEM: [%s] already sells [%s]\n",
                                            file.c_str(), args.item.c_str())});
        return;
      }
      if (args.after && !after && same_name(sold, *args.after)) after = i;
    }
    // The new entry goes to the end unless after was found: found at entry 0, it gives position 1.
    // A name that is not sold leads to a note and the end of the list.
    std::uint32_t position = count;
    if (after)
      position = *after + 1;
    else if (args.after)
      mine.push_back({false, util::format("ADD_STORE_ITEM: [%s] sells no [%s]; [%s] added at the "
                                          "end\n",
                                          file.c_str(), args.after->c_str(), args.item.c_str())});
    if (count == 0) l.end_of("items for sale");
    // A position equal to the count gives the byte right after the last entry, so adding at the
    // end and inserting between entries take the same path.
    const std::size_t p = l.entry("items for sale", position);
    l.grow("items for sale", p, sto::sale_size);
    put_text(work, p, name);
    put_word(work, p + sto::expiry, 0);
    for (int k = 0; k < 3; ++k) put_word(work, p + sto::charges + 2 * k, charges[k]);
    put_dword(work, p + sto::flags, flags);
    put_dword(work, p + sto::stock, stock);
    put_dword(work, p + sto::infinite, infinite);
    l.set_count("items for sale", count + 1ULL);
  });
  notes.insert(notes.end(), mine.begin(), mine.end());
}

// ---------------------------------------------------------------------------
// Areas

namespace {
namespace are {
// Regions, entrances and containers have names of 32 bytes; items and scripts use the 8-byte
// resource names.
constexpr std::size_t name_size = 32;
// Regions
constexpr std::size_t region_type = 0x20, region_box = 0x22, region_vertex_count = 0x2A,
                      region_first_vertex = 0x2C, region_cursor = 0x34,
                      region_destination = 0x38, region_entrance = 0x40,
                      region_trap_detect = 0x68, region_trapped = 0x6C,
                      region_trap_detected = 0x6E, region_launch = 0x70, region_script = 0x7C;
// Entrances
constexpr std::size_t entrance_x = 0x20, entrance_y = 0x22, entrance_orientation = 0x24;
// Containers
constexpr std::size_t container_x = 0x20, container_y = 0x22, container_type = 0x24,
                      container_trap_detect = 0x2C, container_trapped = 0x30,
                      container_trap_detected = 0x32, container_launch = 0x34,
                      container_box = 0x38, container_first_item = 0x40,
                      container_items = 0x44, container_first_vertex = 0x50,
                      container_vertex_count = 0x54;
constexpr std::size_t item_flags = 0x10;
}  // namespace are

constexpr std::string_view fj = "FJ_ARE_STRUCTURE";

std::uint32_t fj_field(long long v, int size, std::string_view field) {
  return unsigned_field(fj, v, size, field);
}

// Appends the structure's vertices; gives the index of the first.
std::uint32_t append_vertices(Layout& l, const AreStructure& a) {
  // Regions and containers must have an outline, so an empty list is refused before the section is
  // touched.
  if (a.vertices.empty())
    throw util::Failure(util::format("FJ_ARE_STRUCTURE: [%s] has no vertices", a.name.c_str()));
  const std::uint32_t count = l.count("vertices");
  // The total is held to 65535, which also guarantees that the vertex count of a single structure
  // fits the word its entry has for it.
  if (count + a.vertices.size() > 0xFFFF)
    does_not_fit(fj, static_cast<long long>(count + a.vertices.size()), 2, "count of vertices");
  const std::size_t p = l.end_of("vertices");
  l.grow("vertices", p, 4 * a.vertices.size());
  for (std::size_t i = 0; i < a.vertices.size(); ++i) {
    // One number carries both coordinates, the first in the low 16 bits and the second in the high
    // ones: 13107300 is 200 * 65536 + 100 and is stored as the words 100 and 200.
    const std::uint32_t v = any_dword(fj, a.vertices[i], util::format("fj_vertex_%zu", i));
    put_word(l.bytes(), p + 4 * i, v & 0xFFFF);
    put_word(l.bytes(), p + 4 * i + 2, v >> 16);
  }
  l.set_count("vertices", count + a.vertices.size());
  // The old count is the index of the first vertex added, and the caller stores it in the new
  // structure.
  return count;
}

// Appends one zeroed entry to the section; gives its position.
std::size_t append_entry(Layout& l, std::string_view section) {
  // The position returned holds until another section grows, so callers fill the entry at once.
  // Fields they do not write stay zero.
  const std::uint32_t count = l.count(section);
  const std::size_t p = l.end_of(section);
  l.grow(section, p, l.entry_size(section));
  l.set_count(section, count + 1ULL);
  return p;
}

void put_box(std::string& b, std::size_t at, const long long box[4]) {
  static constexpr std::string_view names[] = {"fj_box_left", "fj_box_top", "fj_box_right",
                                               "fj_box_bottom"};
  // Left, top, right and bottom are stored as four words in a row, and a refusal names the side.
  for (int k = 0; k < 4; ++k) put_word(b, at + 2 * k, fj_field(box[k], 2, names[k]));
}

void add_region(Layout& l, const AreStructure& a) {
  const std::string name = name_field(fj, a.name, are::name_size);
  const std::string destination = name_field(fj, a.destination_area, resref_size);
  const std::string entrance = name_field(fj, a.destination_name, are::name_size);
  const std::string script = name_field(fj, a.script, resref_size);
  const std::uint32_t type = fj_field(a.type, 2, "fj_type");
  const std::uint32_t cursor = fj_field(a.cursor, 4, "fj_cursor_idx");
  const std::uint32_t detect = fj_field(a.trap_detect, 2, "fj_trap_detect");
  const std::uint32_t active = fj_field(a.trap_active, 2, "fj_trap_active");
  const std::uint32_t status = fj_field(a.trap_status, 2, "fj_trap_status");
  const std::uint32_t x = fj_field(a.loc_x, 2, "fj_loc_x"), y = fj_field(a.loc_y, 2, "fj_loc_y");
  // Tests the box before anything is added and drops the results; put_box converts the values
  // again when it writes them.
  for (int k = 0; k < 4; ++k) fj_field(a.box[k], 2, "fj_box");
  // The vertices go first: adding them after the region could move the new entry and leave p
  // pointing at other bytes.
  const std::uint32_t first = append_vertices(l, a);
  const std::size_t p = append_entry(l, "regions");
  std::string& b = l.bytes();
  put_text(b, p, name);
  put_word(b, p + are::region_type, type);
  put_box(b, p + are::region_box, a.box);
  put_word(b, p + are::region_vertex_count, static_cast<std::uint32_t>(a.vertices.size()));
  put_dword(b, p + are::region_first_vertex, first);
  put_dword(b, p + are::region_cursor, cursor);
  put_text(b, p + are::region_destination, destination);
  put_text(b, p + are::region_entrance, entrance);
  put_word(b, p + are::region_trap_detect, detect);
  put_word(b, p + are::region_trapped, active);
  put_word(b, p + are::region_trap_detected, status);
  put_word(b, p + are::region_launch, x);
  put_word(b, p + are::region_launch + 2, y);
  put_text(b, p + are::region_script, script);
}

void add_entrance(Layout& l, const AreStructure& a) {
  const std::string name = name_field(fj, a.name, are::name_size);
  const std::uint32_t x = fj_field(a.loc_x, 2, "fj_loc_x"), y = fj_field(a.loc_y, 2, "fj_loc_y");
  const std::uint32_t o = fj_field(a.orientation, 2, "fj_orientation");
  // An entrance has no vertices, so a single entry is all that is added and no index elsewhere is
  // touched.
  const std::size_t p = append_entry(l, "entrances");
  std::string& b = l.bytes();
  put_text(b, p, name);
  put_word(b, p + are::entrance_x, x);
  put_word(b, p + are::entrance_y, y);
  put_word(b, p + are::entrance_orientation, o);
}

void add_container(Layout& l, const AreStructure& a) {
  const std::string name = name_field(fj, a.name, are::name_size);
  const std::uint32_t x = fj_field(a.loc_x, 2, "fj_loc_x"), y = fj_field(a.loc_y, 2, "fj_loc_y");
  const std::uint32_t type = fj_field(a.type, 2, "fj_type");
  const std::uint32_t detect = fj_field(a.trap_detect, 2, "fj_trap_detect");
  const std::uint32_t active = fj_field(a.trap_active, 2, "fj_trap_active");
  const std::uint32_t status = fj_field(a.trap_status, 2, "fj_trap_status");
  const std::uint32_t tx = fj_field(a.trap_loc_x, 2, "fj_trap_loc_x");
  const std::uint32_t ty = fj_field(a.trap_loc_y, 2, "fj_trap_loc_y");
  for (int k = 0; k < 4; ++k) fj_field(a.box[k], 2, "fj_box");
  const std::uint32_t first = append_vertices(l, a);
  // A new container is empty but needs a first item: it gets the current number of items, the
  // place where add_container_item would put its first one.
  const std::uint32_t items = l.count("items");
  // Added after the vertices, so that nothing grows between finding this position and filling the
  // entry.
  const std::size_t p = append_entry(l, "containers");
  std::string& b = l.bytes();
  put_text(b, p, name);
  put_word(b, p + are::container_x, x);
  put_word(b, p + are::container_y, y);
  put_word(b, p + are::container_type, type);
  put_word(b, p + are::container_trap_detect, detect);
  put_word(b, p + are::container_trapped, active);
  put_word(b, p + are::container_trap_detected, status);
  put_word(b, p + are::container_launch, tx);
  put_word(b, p + are::container_launch + 2, ty);
  put_box(b, p + are::container_box, a.box);
  put_dword(b, p + are::container_first_item, items);
  put_dword(b, p + are::container_items, 0);
  put_dword(b, p + are::container_first_vertex, first);
  put_word(b, p + are::container_vertex_count, static_cast<std::uint32_t>(a.vertices.size()));
}

// The item goes after the container's own items; every container whose
// items start at or after that place moves up by one.
void add_container_item(Layout& l, const AreStructure& a) {
  const std::string name = name_field(fj, a.name, resref_size);
  const std::uint32_t flags = fj_field(a.flags, 4, "fj_flags");
  const std::uint32_t containers = l.count("containers");
  // Containers count from 0, so an area with 3 accepts 0 to 2. An area without containers refuses
  // each index.
  if (a.container_index < 0 || a.container_index >= containers)
    throw util::Failure(util::format("FJ_ARE_STRUCTURE: container %lld does not exist (the area "
                                     "has %u)",
                                     a.container_index, containers));
  std::string& b = l.bytes();
  const std::uint32_t items = l.count("items");
  const std::size_t c = l.entry("containers", static_cast<std::size_t>(a.container_index));
  const std::uint32_t first = util::int32_at(b, c + are::container_first_item);
  const std::uint32_t count = util::int32_at(b, c + are::container_items);
  // A 64-bit sum, so that damaged values cannot wrap and pass the test that follows. place may
  // equal the number of items, which means the end of the list.
  const std::uint64_t place = std::uint64_t(first) + count;
  if (place > items)
    throw util::Failure(util::format("FJ_ARE_STRUCTURE: container %lld holds items %u to %llu, "
                                     "past the area's %u items",
                                     a.container_index, first,
                                     static_cast<unsigned long long>(place), items));
  if (items + 1 > 0xFFFF) does_not_fit(fj, items + 1LL, 2, "count of items");
  if (items == 0) l.end_of("items");
  const std::size_t p = l.entry("items", place);
  l.grow("items", p, l.entry_size("items"));
  put_text(b, p, name);
  put_dword(b, p + are::item_flags, flags);
  l.set_count("items", items + 1ULL);
  // Take containers with first item and count (0, 2), (2, 1) and (3, 0). An item added to the
  // first goes to place 2, and they become (0, 3), (3, 1) and (4, 0). The receiving container is
  // skipped for the shift, because an empty one starts exactly at place.
  for (std::uint32_t i = 0; i < containers; ++i) {
    // Looked up again, as the containers may have moved when the items grew.
    const std::size_t at = l.entry("containers", i);
    if (i == a.container_index) {
      put_dword(b, at + are::container_items, count + 1);
      continue;
    }
    const std::uint32_t f = util::int32_at(b, at + are::container_first_item);
    if (f >= place) put_dword(b, at + are::container_first_item, f + 1);
  }
}

}  // namespace

void add_are_structure(std::string& bytes, const AreStructure& args) {
  atomically(bytes, [&](std::string& work) {
    Layout l(work, sections::are_v1(), fj);
    // The type is compared in lower case. The first three kinds add a structure to the area, while
    // "itm" puts an item into a container that is already there; an unknown word is refused with
    // the area unchanged.
    const std::string kind = util::lower(args.structure_type);
    if (kind == "region")
      add_region(l, args);
    else if (kind == "entrance")
      add_entrance(l, args);
    else if (kind == "container")
      add_container(l, args);
    else if (kind == "itm")
      add_container_item(l, args);
    else
      throw util::Failure(util::format("FJ_ARE_STRUCTURE: unknown structure type [%s]",
                                       args.structure_type.c_str()));
  });
}

// ---------------------------------------------------------------------------
// Reading back

namespace {

// Lists what it finds instead of stopping at the first case. It looks at the two things the
// creature edits depend on: slots that name no item, which add_cre_item clears, and pages outside
// the memorized spells, which add_memorized_spell refuses.
void cre_problems(std::string& b, std::vector<std::string>& out) {
  Layout l(b, sections::cre_v1(), "CRE V1.0");
  Creature c{l, "CRE V1.0"};
  for (int w = 0; w < cre::slot_count; ++w) {
    const std::uint16_t v = c.slot(w);
    if (v != empty_slot && v >= c.items())
      out.push_back(util::format("slot %s holds item index %d, but there are %u items",
                                 slot_name(w).c_str(), int(v), c.items()));
  }
  const std::uint32_t memorized = l.count("memorized spells");
  for (std::uint32_t i = 0, n = l.count("memorization info"); i < n; ++i) {
    const std::size_t at = l.entry("memorization info", i);
    const std::uint64_t first = util::int32_at(b, at + cre::page_index);
    const std::uint64_t number = util::int32_at(b, at + cre::page_number);
    // A page that ends exactly at the count is in order; only going past it is reported.
    if (first + number > memorized)
      out.push_back(util::format("page %u of the memorization info runs past the %u memorized "
                                 "spells",
                                 i, memorized));
  }
}

void are_problems(std::string& b, std::vector<std::string>& out) {
  Layout l(b, sections::are_v1(), "ARE V1.0");
  const std::uint32_t vertices = l.count("vertices"), items = l.count("items");
  for (std::uint32_t i = 0, n = l.count("regions"); i < n; ++i) {
    const std::size_t at = l.entry("regions", i);
    const std::uint64_t first = util::int32_at(b, at + are::region_first_vertex);
    // With 10 vertices, a region of 4 starting at 6 just fits and one starting at 7 is reported.
    // Containers below are tested in the same way, for their vertices and for their items.
    if (first + util::short_at(b, at + are::region_vertex_count) > vertices)
      out.push_back(util::format("region %u has vertices past the %u of the area", i, vertices));
  }
  for (std::uint32_t i = 0, n = l.count("containers"); i < n; ++i) {
    const std::size_t at = l.entry("containers", i);
    const std::uint64_t first = util::int32_at(b, at + are::container_first_vertex);
    if (first + util::short_at(b, at + are::container_vertex_count) > vertices)
      out.push_back(util::format("container %u has vertices past the %u of the area", i, vertices));
    const std::uint64_t item = util::int32_at(b, at + are::container_first_item);
    if (item + util::int32_at(b, at + are::container_items) > items)
      out.push_back(util::format("container %u has items past the %u of the area", i, items));
  }
}

}  // namespace

std::vector<std::string> problems(std::string_view bytes) {
  const sections::Format* f = sections::format_of(bytes);
  if (!f) {
    // Data shorter than 8 bytes is quoted as far as it goes.
    const std::string start = util::text_at(bytes, 0, std::min<std::size_t>(8, bytes.size()));
    return {util::format("not a creature, store, item, spell or area file (it starts with [%s])",
                         start.c_str())};
  }
  std::vector<std::string> out = sections::problems(bytes, *f);
  // The checks below read entries through the sections, so they run only when the sections
  // themselves are in order.
  if (!out.empty()) return out;
  // A Layout works on a string it may change, so it gets a copy; the caller's bytes are only
  // viewed.
  std::string b(bytes);
  try {
    // Formats are told apart by address, not by content. Items and spells are opened just for the
    // checks this includes, and stores have none beyond those of their sections.
    if (f == &sections::cre_v1())
      cre_problems(b, out);
    else if (f == &sections::are_v1())
      are_problems(b, out);
    else if (f != &sections::sto_v1())
      open_itm_spl(b, f->name, f);
  } catch (const util::Failure& e) {
    // A check that throws ends the search, and its message becomes one more entry in the list.
    out.push_back(e.what());
  }
  return out;
}

}  // namespace tavik::edits
