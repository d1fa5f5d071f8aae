/*
 * Decodes the effects stored in item, spell and EFF files and prints them by name. list_effects
 * loads a resource, chooses a reader by its extension, and turns each Effect it gets back into one
 * line through effect_name, which looks the opcode up in a fixed table. The two readers fill the
 * same Effect type but fail differently: the item and spell reader prints a short message and
 * returns an empty list, while the EFF reader throws. The item and spell reader also records where
 * each effect lies in the file, which the script generator uses to place its SAY lines.
 */
#include "tools/eff_table.h"

#include <cstdint>
#include <iterator>
#include <string_view>

#include "foundation/fields.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "resources/sections.h"
#include "resources/tlk.h"

namespace tavik::eff_table {

namespace {

namespace fb = sections::feature_block;
// The stride from one effect to the next, and the divisor that gives their number.
constexpr std::size_t effect_size = fb::size;

// Indexed by opcode. Some entries are themselves "Unknown (XX)" with the
// opcode in upper-case hexadecimal: they are names like the others and must
// not be confused with the lower-case fallback for opcodes past the table.
constexpr std::string_view names[] = {
    // 0 to 9
    "Bonus to AC", "Attacks per 2 round bonus", "Awaken", "Berserk", "Calm", "Charm creature",
    "Charisma bonus", "Set item color", "Set colorglow solid", "Set colorglow pulse",
    // 10 to 19
    "Constitution bonus", "Cure poison", "Damage", "Death", "Defrost", "Dexterity bonus", "Haste",
    "Current HP bonus", "Max HP bonus", "Intelligence bonus",
    // 20 to 29
    "Invisibility", "Lore bonus", "Luck bonus", "Remove fear", "Panic", "Poison", "Remove curse",
    "Acid resistance bonus", "Cold resistance bonus", "Electricity resistance bonus",
    // 30 to 39
    "Fire resistance bonus", "Magic damage resistance bonus", "Raise dead", "Save vs death bonus",
    "Save vs wands bonus", "Save vs polymorph bonus", "Save vs breath bonus",
    "Save vs spell bonus", "Silence", "Sleep",
    // 40 to 49
    "Slow", "Sparkle", "Bonus wizard spells", "Stone to flesh", "Strength bonus", "Stun",
    "Unstun", "Visible", "Vocalize", "Wisdom bonus",
    // 50 to 59
    "Character color 1", "Character color 2", "Character color 3", "Animation change",
    "THAC0 bonus", "Slay", "Reverse alignment", "Change alignment", "Dispel effects",
    "Stealth bonus",
    // 60 to 69
    "Casting failure", "Unknown (3D)", "Bonus priest spells", "Infravision",
    "Remove infravision", "Blur", "Translucent", "Summon creature", "Unsummon creature",
    "Non-detection",
    // 70 to 79
    "Remove non-detection", "Change sex", "Set reaction", "Attack damage bonus", "Blindness",
    "Cure blindness", "Feeblemindedness", "Cure feeblemindedness", "Disease", "Cure disease",
    // 80 to 89
    "Deafness", "Cure deafness", "Set AI script", "Immunity to projectile",
    "Magical fire resistance bonus", "Magical cold resistance bonus",
    "Slashing resistance bonus", "Crushing resistance bonus", "Piercing resistance bonus",
    "Missile resistance bonus",
    // 90 to 99
    "Lockpicking bonus", "Find traps bonus", "Pick pockets bonus", "Fatigue bonus",
    "Intoxification bonus", "Tracking bonus", "Change level", "Exceptional strength bonus",
    "Regeneration", "Modify duration",
    // 100 to 109
    "Protection from creature type", "Immunity to effect", "Immunity to spell level",
    "Change name", "XP bonus", "Gold bonus", "Break morale", "Change portrait", "Reputation",
    "Hold creature",
    // 110 to 119
    "Retreat from", "Create item", "Remove item", "Equip weapon", "Disallow spellcasting",
    "Detect alignment", "Detect invisible", "Clairvoyance", "Show creatures", "Mirror image",
    // 120 to 129
    "Immunity to weapons", "Visual animation effect", "Create inventory item",
    "Remove inventory item", "Teleport", "Unlock", "Movementrate bonus", "Summon monsters",
    "Confusion", "Aid (non-cumulative)",
    // 130 to 139
    "Bless (non-cumulative)", "Chant (non-cumulative)", "Draw upon holy might (non-cumulative)",
    "Luck (non-cumulative)", "Petrification", "Polymorph", "Force visible",
    "Bad chant (non-cumulative)", "Character animation change", "Display string",
    // 140 to 149
    "Casting glow", "Lighting effects", "Display portrait icon", "Create item in slot",
    "Disable button", "Disable spellcasting", "Cast spell", "Learn spell",
    "Cast spell (scroll)", "Identify",
    // 150 to 159
    "Find traps", "Summon hostile creature", "Play movie", "Sanctuary", "Entangle overlay",
    "Minor globe overlay", "Protection from normal missiles overlay", "Web effect overlay",
    "Grease effect overlay", "Mirror image effect",
    // 160 to 169
    "Unknown (A0)", "Remove fear 2", "Remove paralysis", "Free action", "Slow poison",
    "Burning hands overlay", "Magic resistance bonus", "Missile THAC0 bonus",
    "Remove creature", "Remove portrait icon",
    // 170 to 179
    "Play damage animation", "Give innate ability", "Remove spell",
    "Reduced damage from poison", "Play sound", "Hold creature type", "Unknown (B0)",
    "Use EFF file", "THAC0 vs. type bonus", "Damage vs. type bonus",
    // 180 to 189
    "Disallow item", "Unknown (B5)", "Unknown (B6)", "Unknown (B7)", "No collision detection",
    "Hold creature 2", "Increase critical hits", "Set local variable",
    "Increase spells cast pr. round", "Increase casting speed factor",
    // 190 to 199
    "Increase attack speed factor", "Unknown (BF)", "Find familiar",
    "Invisible detection by script", "Unknown (C2)", "Unknown (C3)", "Unknown (C4)",
    "Physical mirror", "Unknown (C6)", "Reflect spells",
    // 200 to 209
    "Spell turning", "Spell deflection", "Unknown (CA)", "Damage turning",
    "Protection from spell school", "Spell type deflection", "Protection from spell",
    "Reflect specified spell", "Minimum HP", "Power word: Kill",
    // 210 to 219
    "Power word: Stun", "Imprisonment", "Freedom", "Maze", "Select Spell", "Play 3D Effect",
    "Level drain", "Power word: Sleep", "Stoneskin effect", "Attack roll penalty",
    // 220 to 229
    "True sight", "Remove spell protections", "Teleport field", "Random attack sequence",
    "Restoration", "Unknown (E1)", "Spell shield", "Unknown (E3)", "Unknown (E4)",
    "Unknown (E5)",
    // 230 to 239
    "Remove magical protections", "Time stop", "Cast spell on condition",
    "Modify proficiencies", "Contingency", "Wing buffet", "Project image", "Unknown (ED)",
    "Disintegrate", "Farsight",
    // 240 to 249
    "Remove physical protections", "Control creature", "Cure confusion", "Drain item charges",
    "Drain wizard spells", "Unknown (F5)", "Unknown (F6)", "Attack nearest creature",
    "Give item effect", "Use EFF file 2",
    // 250 to 259
    "Maximum damage each hit", "Change bard song effect", "Set trap", "Set map marker 1",
    "Set map marker 2", "Create item 2", "Unknown (100)", "Create spell sequencer",
    "Activate spell sequencer", "Spell trap",
    // 260 to 269
    "Unknown (104)", "Restore lost spell", "Unknown (106)", "Backstab bonus", "Drop weapons",
    "Set global variable", "Unknown (10A)", "Disable display string", "Clear fog of war",
    "Shake window",
    // 270 to 279
    "Unpause caster", "Remove animation", "Use EFF File on condition", "Zone of sweet air",
    "Remove zone of sweet air", "Hide in shadow bonus", "Detect illusions bonus",
    "Set traps bonus", "THAC0 bonus", "Reenable button",
    // 280 to 289
    "Wild magic", "Restore normal spellcasting", "Modify script state", "Use EFF file 3",
    "THACO bonus", "Melee weapon damage bonus", "Missile weapon damage bonus",
    "Remove feet circle", "Fist THAC0 bonus", "Fist damage bonus",
    // 290 to 299
    "Change title", "Disable visual effect", "Immunity to backstab", "Unknown (125)",
    "Unknown (126)", "Play animation sequence", "Immunity to specific animation",
    "Creature uninterruptable", "Use 2DA file", "Unknown (12B)",
    // 300 to 309
    "Unknown (12C)", "Die roll number", "Can use any item", "Backstab every hit",
    "Mass raise dead", "Off-hand THACO bonus", "Unknown (132)", "Tracking bonus",
    "Unknown (134)", "Set local variable",
    // 310 to 319
    "Immune to timestop", "Unknown (137)", "Unknown (138)", "Unknown (139)",
    "Stoneskin protection", "Unknown (13B)", "Rest (Wish)", "Double number of attacks",
    "Unknown (13E)", "Unknown (13F)",
};
// effect_name checks opcodes against name_count and not against the array, so the two must agree
// or a lookup could run past the end. This catches a name added or dropped, but not two names
// swapped, which would mislabel both opcodes.
static_assert(std::size(names) == name_count);

}  // namespace

// Opcode 45 gives "Stun" and 61 gives the table's own "Unknown (3D)". Past the table the name is
// built from the number: 500 gives "Unknown (1f4)", and -1, cut to 32 bits, gives "Unknown
// (ffffffff)".
std::string effect_name(long long opcode) {
  // The lower bound matters because EFF files and the parameter of opcode 101 supply signed 32-bit
  // values, which can be negative and would index before the array.
  if (opcode >= 0 && opcode < name_count) return std::string(names[opcode]);
  // The value as the 32-bit field holds it, as "%x" shows a C int.
  return util::format("Unknown (%x)", static_cast<unsigned>(static_cast<std::uint32_t>(opcode)));
}

// Reads effects back to back from the offset in the header up to the end of the file, in file
// order, without consulting any count stored in the file. This takes in every effect that follows
// the offset, whichever part of the item or spell it belongs to. An empty result can mean either
// no effects or a file that could not be read.
std::vector<Effect> effects_of_itm_spl(std::string_view bytes) {
  try {
    // The two trailing blanks are part of the signature, which fills exactly eight bytes.
    if (bytes.size() < 8 || (bytes.substr(0, 8) != "SPL V1  " && bytes.substr(0, 8) != "ITM V1  "))
      throw util::Failure("not a valid SPL/ITM file (wrong sig)");
    // The item layout serves for spells too, which works because both headers keep the effect
    // offset in the same place. A change to the item section table therefore changes how spells
    // are read.
    const std::int32_t o =
        util::int_at(bytes, sections::section_of(sections::itm_v1(), "feature blocks").offset_at);
    // A negative offset cannot be right, and would make the count below huge.
    if (o < 0 || static_cast<std::size_t>(o) > bytes.size())
      throw util::Failure("effect offset outside the file");
    // The check above allows an offset equal to the file size, which gives a count of 0. Division
    // drops an incomplete record at the end: with 48-byte records, 100 bytes after the offset give
    // 2 effects and the last 4 bytes are ignored.
    const std::size_t count = (bytes.size() - static_cast<std::size_t>(o)) / effect_size;
    std::vector<Effect> effects(count);
    for (std::size_t i = 0; i < count; ++i) {
      // As i stays below count, the whole record starting here lies inside the file, so the field
      // reads below need no bounds check of their own.
      const std::size_t at = static_cast<std::size_t>(o) + effect_size * i;
      Effect& e = effects[i];
      // Opcode and target are narrower here than in an EFF file, where each takes four bytes; the
      // two readers cannot share their field reads.
      e.opcode = util::short_at(bytes, at + fb::opcode);
      e.target = util::byte_at(bytes, at + fb::target);
      e.parameter1 = util::int_at(bytes, at + fb::parameter1);
      e.parameter2 = util::int_at(bytes, at + fb::parameter2);
      e.flag_byte = util::byte_at(bytes, at + fb::resist_dispel);
      // Counted from the start of the file, not from the first effect, so a caller can add a
      // field's offset to it and patch the file directly.
      e.position = static_cast<int>(at);
    }
    return effects;
  } catch (const util::Failure&) {
    // Goes to the console and not to the caller's output, so generated text stays free of it. The
    // Failure's own message is dropped here.
    std::fputs("oops\n", util::console());
    std::fflush(util::console());
    return {};
  }
}

// Gives exactly one effect, since such a file holds a single one. Unlike the item and spell reader
// it lets the Failure out, so the caller must be ready for it.
std::vector<Effect> effects_of_eff(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 8) != "EFF V2.0")
    throw util::Failure("not a valid EFF v2.0 file (wrong sig)");
  Effect e;
  // Offsets count from the start of the file, and each field read is four bytes wide. The four
  // bytes at 24, between target and the first parameter, are passed over.
  e.opcode = util::int_at(bytes, 16);
  e.target = util::int_at(bytes, 20);
  e.parameter1 = util::int_at(bytes, 28);
  e.parameter2 = util::int_at(bytes, 32);
  // flag_byte and position are not filled in from the file; a caller should use just the four
  // fields read above.
  return {e};
}

void list_effects(load::Game& game, const std::string& resource, std::FILE* out) {
  // Upper-casing lets "foo.eff" match the "EFF" test below, while the heading still shows the name
  // as the caller typed it.
  const auto [name, ext] = util::split_ext(util::upper(resource));
  const load::Resource res = load::load_resource(game, true, name, ext);
  const std::string header = util::format("[%s] has effects:\n", resource.c_str());
  // The heading is out before the effects are decoded. A bad item or spell thus leaves a heading
  // with nothing under it, and a bad EFF file leaves the heading and then throws.
  std::fwrite(header.data(), 1, header.size(), out);
  // Anything that is not an effect file is read as an item or spell; the
  // reader itself reports what it cannot read.
  const std::vector<Effect> effects =
      ext == "EFF" ? effects_of_eff(res.bytes) : effects_of_itm_spl(res.bytes);
  // Opcode 101 with a second parameter of 45 prints "Immunity to effect (Stun)". Opcode 139 prints
  // its name, the text rendered from the string table, and the strref after a # sign.
  for (const Effect& e : effects) {
    const std::string n = effect_name(e.opcode);
    std::string line;
    // Two opcodes name something more: "Display string" (139) the text it
    // shows, and "Immunity to effect" (101) the opcode it blocks.
    if (e.opcode == 139)
      line = util::format("\t%s %s #%d\n", n.c_str(),
                          tlk::render_entry(game.tlk, e.parameter1).c_str(), e.parameter1);
    else if (e.opcode == 101)
      line = util::format("\t%s (%s)\n", n.c_str(), effect_name(e.parameter2).c_str());
    else
      line = util::format("\t%s\n", n.c_str());
    // The finished line may hold game text, so it is written by length and not passed as a format
    // string.
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

}  // namespace tavik::eff_table
