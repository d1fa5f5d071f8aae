#pragma once
// Writers of minimal creature, store, item, spell and area files: a header
// of zeros with the fields a test sets, then sections back to back in the
// order the test lists them, each with its offset and count written into
// the header. Expected results are built the same way, so a test compares
// whole files byte for byte.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::testing {

// One section: where the header keeps its offset and count (count_size 0:
// no count field; offset_at 0: data with no header field), and its entries. `offset` / `count` replace what the
// writer would put there (a damaged or shared offset); `absent` writes 0 as
// the offset.
struct Part {
  std::uint32_t offset_at = 0;
  std::uint32_t count_at = 0;
  int count_size = 4;
  std::vector<std::string> entries;
  bool absent = false;
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> count;
  // Entries counted in units other than entries (the area's explored
  // bitmask counts bytes).
  bool count_bytes = false;
};

struct BinaryFile {
  std::string signature;
  std::size_t header_size = 0;
  // Raw bytes written into the header at their offsets.
  std::vector<std::pair<std::size_t, std::string>> fields;
  std::vector<Part> parts;  // in file order
  std::string tail;         // after the last section
};
std::string binary_file(const BinaryFile& f);

std::string le16(std::uint32_t v);
std::string le32(std::uint32_t v);
// Exactly n bytes: text padded with NUL.
std::string padded(const std::string& text, std::size_t n);

// --- Creatures (CRE V1.0, 0x2D4-byte header)
std::string cre_item(const std::string& name, int c1 = 0, int c2 = 0, int c3 = 0,
                     std::uint32_t flags = 0, int expiry = 0);
std::string known_spell(const std::string& name, int level, int type);
std::string spell_page(int level, int type, int memorizable, std::uint32_t index,
                       std::uint32_t number);
std::string memorized_spell(const std::string& name, std::uint32_t flags = 1);
// The 40-word slot table: every slot empty but those given (slot word ->
// item index), selected weapon and ability.
std::string slot_table(const std::vector<std::pair<int, int>>& filled = {}, int selected = 1000,
                       int ability = 0);
Part cre_known(std::vector<std::string> entries = {});
Part cre_pages(std::vector<std::string> entries = {});
Part cre_memorized(std::vector<std::string> entries = {});
Part cre_slots(std::string table = slot_table());
Part cre_items(std::vector<std::string> entries = {});
Part cre_effects(std::vector<std::string> entries = {});
// A creature with the parts in the order given; byte 0x33 is
// `effect_version`, the dialogue field holds "DLGMARK".
BinaryFile cre_file(std::vector<Part> parts, int effect_version = 1);

// --- Stores (STOR V1.0, 0x9C-byte header)
std::string sale_item(const std::string& name, int c1 = 0, int stock = 1, bool infinite = false,
                      std::uint32_t flags = 1);
Part sto_purchases(std::vector<std::uint32_t> types = {});
Part sto_sale(std::vector<std::string> entries = {});
Part sto_drinks(std::vector<std::string> entries = {});
Part sto_cures(std::vector<std::string> entries = {});
BinaryFile sto_file(std::vector<Part> parts);

// --- Items and spells (0x72-byte header)
// A 48-byte feature block with its opcode, a parameter to tell records
// apart, and the special dword.
std::string feature(int opcode, int parameter1 = 0, std::uint32_t special = 0);
// An ability of `size` bytes (56 items, 40 spells) with its feature-block
// count (0x1E) and first index (0x20); `mark` fills its first byte.
std::string ability(std::size_t size, int count, int index, char mark = 'A');
Part abilities(std::vector<std::string> entries);
Part features(std::vector<std::string> records);
// "ITM V1  " or "SPL V1  " with the global list's index and count.
BinaryFile itm_spl_file(const std::string& signature, std::vector<Part> parts,
                        int global_index = 0, int global_count = 0);

// --- Areas (AREAV1.0, 0x11C-byte header)
// The part of one area section by its name: "actors", "regions",
// "entrances", "containers", "items", "vertices", "songs", "rest",
// "traps", "spawn points", "explored".
Part are_part(const std::string& section, std::vector<std::string> entries = {});
std::string are_region(const std::string& name, std::uint32_t first_vertex, int vertex_count);
std::string are_container(const std::string& name, std::uint32_t first_item, std::uint32_t items,
                          std::uint32_t first_vertex = 0, int vertex_count = 0);
std::string are_item(const std::string& name, std::uint32_t flags = 0);
std::string vertex(int x, int y);
// An actor whose embedded creature is at `cre_offset` (0: none).
std::string are_actor(const std::string& name, std::uint32_t cre_offset, std::uint32_t cre_size);
BinaryFile are_file(std::vector<Part> parts);

}  // namespace tavik::testing
