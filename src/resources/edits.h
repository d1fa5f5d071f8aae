#pragma once
// Edits of creatures, stores, items, spells and areas over a byte buffer:
// giving a creature items and spells, stocking a store, adding, changing
// and removing effects, and adding regions, entrances, containers and
// container items to an area. Each edit checks the whole file first and
// changes the buffer only when every step succeeded; a refusal throws
// util::Failure with a text that starts with the edit's keyword.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::edits {

// A line an edit asks its caller to log: only to the log, or to the log
// and the console (`print`).
struct Note {
  bool print = false;
  std::string text;
};
using Notes = std::vector<Note>;

// The flags text of an item ("IDENTIFIED&UNDROPPABLE", "NONE", a number):
// its bits. Throws "KEYWORD: unknown item flag [x]".
std::uint32_t item_flags(std::string_view keyword, std::string_view text);

// ADD_CRE_ITEM / REPLACE_CRE_ITEM item c1 c2 c3 flags slots [EQUIP].
struct CreItem {
  std::string item;
  long long charges[3] = {0, 0, 0};
  std::string flags;
  std::string slots;  // blank-separated slot names, tried in order
  bool equip = false;
};
// `file` names the creature in notes and refusals.
void add_cre_item(std::string& cre, const std::string& file, const CreItem& args, bool replace,
                  Notes& notes);
// REMOVE_CRE_ITEM: every entry of each named item goes.
void remove_cre_item(std::string& cre, const std::string& file,
                     const std::vector<std::string>& items, Notes& notes);

// ADD_KNOWN_SPELL spell level type; `level` is the stored, 0-based level.
// `spell_file_level` is the level the game's spell file gives, when the
// caller found it: a disagreement is a warning.
void add_known_spell(std::string& cre, const std::string& file, const std::string& spell,
                     long long level, const std::string& type, Notes& notes,
                     std::optional<long long> spell_file_level = std::nullopt);
// ADD_MEMORIZED_SPELL spell level type (copies).
void add_memorized_spell(std::string& cre, const std::string& file, const std::string& spell,
                         long long level, const std::string& type, long long copies,
                         Notes& notes);

// The fields of a new effect record; the rest of the record is zero, and
// probability 1 is 100.
struct Effect {
  long long opcode = 0;
  long long target = 0;
  long long power = 0;
  long long parameter1 = 0;
  long long parameter2 = 0;
  long long timing = 0;
  long long resist_dispel = 0;
  long long duration = 0;
  std::string resource;
};
// ADD_CRE_EFFECT: one record at the end of the creature's effects, in the
// version its header chooses.
void add_cre_effect(std::string& cre, const Effect& effect);
// ADD_SPELL_EFFECT: the record into every ability of the spell, at
// `insert_point` of each list (the end when negative or past it).
void add_spell_effect(std::string& spl, const std::string& file, const Effect& effect,
                      long long insert_point, Notes& notes);
// ALTER_EFFECT: `special` into every record whose opcode is `match_opcode`
// (-1: every record), in every ability and, with `check_globals`, the
// file's own list. `special` -1 changes nothing.
void alter_effect(std::string& itm_or_spl, bool check_globals, long long match_opcode,
                  long long special);
// DELETE_EFFECT: removes those records, keeping every list's index and count.
void delete_effect(std::string& itm_or_spl, bool check_globals, long long match_opcode);
// The level an SPL V1 file gives its spell, or nullopt when it is not one.
std::optional<long long> spell_level(std::string_view spl);

// ADD_STORE_ITEM item [AFTER other] c1 c2 c3 flags stock [stock_flag].
struct StoreItem {
  std::string item;
  std::optional<std::string> after;
  long long charges[3] = {0, 0, 0};
  std::string flags;
  long long stock = 0;
  std::optional<std::string> stock_flag;  // "UNLIMITED"
};
void add_store_item(std::string& sto, const std::string& file, const StoreItem& args,
                    Notes& notes);

// FJ_ARE_STRUCTURE: a region, entrance, container or container item.
struct AreStructure {
  std::string structure_type;  // region, entrance, container, itm
  std::string name;
  long long type = 0;
  long long box[4] = {0, 0, 0, 0};  // left, top, right, bottom
  long long loc_x = 0, loc_y = 0;
  std::vector<long long> vertices;  // each x + (y << 16)
  long long cursor = 0;
  long long orientation = 0;
  long long flags = 0;
  long long container_index = 0;
  long long trap_loc_x = 0, trap_loc_y = 0;
  long long trap_detect = 0, trap_active = 0, trap_status = 0;
  std::string script, destination_area, destination_name;
};
void add_are_structure(std::string& are, const AreStructure& args);

// What is wrong with a creature, store, item, spell or area file: sections
// outside the file, slot indices past the items, spell pages, effect lists
// and container runs outside their sections; one text per problem, empty
// when the file reads back cleanly. A file of none of these formats gives
// one problem.
std::vector<std::string> problems(std::string_view bytes);

}  // namespace tavik::edits
