#pragma once
// Effect records as items, spells and effect files hold them, the names of
// effect opcodes, and the effect listing.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::load {
struct Game;
}

namespace tavik::eff_table {

// One effect record read by effects_of_itm_spl / effects_of_eff.
struct Effect {
  int opcode = 0;
  int target = 0;
  std::int32_t parameter1 = 0;
  std::int32_t parameter2 = 0;
  int flag_byte = 0;
  int position = 0;
};

// Number of opcodes the name table covers (0 to count - 1).
constexpr int name_count = 320;

// The table's name for `opcode`, or "Unknown (%x)" outside the table.
std::string effect_name(long long opcode);

// Writes "[x] has effects:" and one line per effect of resource `resource`
// (NAME.EXT; EFF files as effects, anything else as an item or spell) to
// `out`. Throws when the resource cannot be found or an EFF file is damaged.
void list_effects(load::Game& game, const std::string& resource, std::FILE* out);


// The 48-byte effect records of an ITM or SPL file, from its effect offset to
// the end. A wrong signature or damaged file prints "oops" and gives none.
std::vector<Effect> effects_of_itm_spl(std::string_view bytes);
// The one effect of an EFF V2.0 file. Throws util::Failure "not a valid EFF
// v2.0 file (wrong sig)".
std::vector<Effect> effects_of_eff(std::string_view bytes);

}  // namespace tavik::eff_table
