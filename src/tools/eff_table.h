#pragma once
// Names of effect opcodes, and the effect listing of items, spells and
// effect files.

#include <cstdio>
#include <string>

namespace tavik::load {
struct Game;
}

namespace tavik::eff_table {

// Number of opcodes the name table covers (0 to count - 1).
constexpr int name_count = 320;

// The table's name for `opcode`, or "Unknown (%x)" outside the table.
std::string effect_name(long long opcode);

// Writes "[x] has effects:" and one line per effect of resource `resource`
// (NAME.EXT; EFF files as effects, anything else as an item or spell) to
// `out`. Throws when the resource cannot be found or an EFF file is damaged.
void list_effects(load::Game& game, const std::string& resource, std::FILE* out);

}  // namespace tavik::eff_table
