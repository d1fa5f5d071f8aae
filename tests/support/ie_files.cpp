/*
 * Assembles creature, store, item, spell and area files from byte strings. Record builders return
 * the bytes of one entry, part builders tie a list of entries to the header positions of its
 * offset and count, and file builders supply signature, header size and fixed fields. binary_file
 * joins these, appending the parts in the given order and filling in the header as it goes. The
 * order of the parts thus decides where each lands, while indexes inside records are written just
 * as the caller gives them.
 */
#include "support/ie_files.h"

#include <stdexcept>

namespace tavik::testing {

// Only the low 16 bits are kept, so -1 passed as an int comes out as FF FF.
std::string le16(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
// The low half goes first: 0x12345678 becomes 78 56 34 12.
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// The result is exactly n bytes whatever the length of text, which keeps the fields after a name
// in place.
std::string padded(const std::string& text, std::size_t n) {
  std::string s = text.substr(0, n);
  s.resize(n, '\0');
  return s;
}

namespace {
void put(std::string& bytes, std::size_t at, const std::string& field) {
  // Without this check, replace would lengthen the string when a field runs over the end, and the
  // offsets taken from bytes.size() would move.
  if (at + field.size() > bytes.size()) throw std::logic_error("fixture field past the header");
  bytes.replace(at, field.size(), field);
}

// Sets only the header positions and the entries. The offset and count values are worked out in
// binary_file unless the part carries its own.
Part part(std::uint32_t offset_at, std::uint32_t count_at, int count_size,
          std::vector<std::string> entries) {
  Part p;
  p.offset_at = offset_at;
  p.count_at = count_at;
  p.count_size = count_size;
  p.entries = std::move(entries);
  return p;
}
}  // namespace

std::string binary_file(const BinaryFile& f) {
  std::string bytes(f.header_size, '\0');
  put(bytes, 0, f.signature);
  for (const auto& [at, field] : f.fields) put(bytes, at, field);
  for (const Part& p : f.parts) {
    // The current size is where this part's entries will start. An explicit offset changes only
    // the value in the header; the entries are still appended here.
    const std::uint32_t offset = p.offset ? *p.offset : static_cast<std::uint32_t>(bytes.size());
    std::size_t length = 0;
    for (const std::string& e : p.entries) length += e.size();
    // A part without a header field is data some entry points at.
    if (p.offset_at != 0) put(bytes, p.offset_at, le32(p.absent ? 0 : offset));
    const std::uint32_t count =
        p.count ? *p.count
                : static_cast<std::uint32_t>(p.count_bytes ? length : p.entries.size());
    // A count_size of 0 matches neither line, so such a part leaves no count in the header.
    if (p.offset_at != 0 && p.count_size == 2) put(bytes, p.count_at, le16(count));
    if (p.offset_at != 0 && p.count_size == 4) put(bytes, p.count_at, le32(count));
    for (const std::string& e : p.entries) bytes += e;
  }
  return bytes + f.tail;
}

// --- Creatures

std::string cre_item(const std::string& name, int c1, int c2, int c3, std::uint32_t flags,
                     int expiry) {
  // Makes 20 bytes. expiry is the last parameter but comes first after the name.
  return padded(name, 8) + le16(expiry) + le16(c1) + le16(c2) + le16(c3) + le32(flags);
}
std::string known_spell(const std::string& name, int level, int type) {
  return padded(name, 8) + le16(level) + le16(type);
}
std::string spell_page(int level, int type, int memorizable, std::uint32_t index,
                       std::uint32_t number) {
  // memorizable fills two neighbouring 16-bit fields, so both hold the same number; the whole
  // record is 16 bytes.
  return le16(level) + le16(memorizable) + le16(memorizable) + le16(type) + le32(index) +
         le32(number);
}
std::string memorized_spell(const std::string& name, std::uint32_t flags) {
  return padded(name, 8) + le32(flags);
}
std::string slot_table(const std::vector<std::pair<int, int>>& filled, int selected, int ability) {
  std::array<std::uint32_t, 40> words;
  // Slots not named in filled keep 0xFFFF. at() throws for a slot outside 0 to 39, and words 38
  // and 39 are overwritten below in any case. A selected of -1 is masked to 0xFFFF.
  words.fill(0xFFFF);
  for (const auto& [slot, index] : filled) words.at(slot) = static_cast<std::uint32_t>(index);
  words[38] = static_cast<std::uint32_t>(selected) & 0xFFFF;
  words[39] = static_cast<std::uint32_t>(ability) & 0xFFFF;
  std::string s;
  for (const std::uint32_t w : words) s += le16(w);
  return s;
}
Part cre_known(std::vector<std::string> e) { return part(0x2A0, 0x2A4, 4, std::move(e)); }
Part cre_pages(std::vector<std::string> e) { return part(0x2A8, 0x2AC, 4, std::move(e)); }
Part cre_memorized(std::vector<std::string> e) { return part(0x2B0, 0x2B4, 4, std::move(e)); }
// The table is a single entry of which the header records only the offset, hence the zeros for the
// count.
Part cre_slots(std::string table) { return part(0x2B8, 0, 0, {std::move(table)}); }
Part cre_items(std::vector<std::string> e) { return part(0x2BC, 0x2C0, 4, std::move(e)); }
Part cre_effects(std::vector<std::string> e) { return part(0x2C4, 0x2C8, 4, std::move(e)); }
BinaryFile cre_file(std::vector<Part> parts, int effect_version) {
  BinaryFile f;
  f.signature = "CRE V1.0";
  f.header_size = 0x2D4;
  // The version is a single byte at 0x33, and the marker text fills the last eight header bytes,
  // 0x2CC to 0x2D3.
  f.fields = {{0x08, le32(1234)}, {0x33, std::string(1, char(effect_version))},
              {0x2CC, padded("DLGMARK", 8)}};
  f.parts = std::move(parts);
  return f;
}

// --- Stores

std::string sale_item(const std::string& name, int c1, int stock, bool infinite,
                      std::uint32_t flags) {
  // Makes 28 bytes. c1 is the second of the three fields after the first 16-bit zero-filled one,
  // and the stock number is written even when infinite is set.
  return padded(name, 8) + le16(0) + le16(c1) + le16(0) + le16(0) + le32(flags) + le32(stock) +
         le32(infinite ? 1 : 0);
}
Part sto_purchases(std::vector<std::uint32_t> types) {
  std::vector<std::string> e;
  // One 4-byte entry per type makes the header count equal the number of types.
  for (const std::uint32_t t : types) e.push_back(le32(t));
  return part(0x2C, 0x30, 4, std::move(e));
}
Part sto_sale(std::vector<std::string> e) { return part(0x34, 0x38, 4, std::move(e)); }
Part sto_drinks(std::vector<std::string> e) { return part(0x4C, 0x50, 4, std::move(e)); }
Part sto_cures(std::vector<std::string> e) { return part(0x70, 0x74, 4, std::move(e)); }
BinaryFile sto_file(std::vector<Part> parts) {
  BinaryFile f;
  f.signature = "STORV1.0";
  f.header_size = 0x9C;
  f.fields = {{0x08, le32(0)}, {0x0C, le32(777)}, {0x22, le16(0)}};
  f.parts = std::move(parts);
  return f;
}

// --- Items and spells

std::string feature(int opcode, int parameter1, std::uint32_t special) {
  std::string r(48, '\0');
  put(r, 0, le16(opcode));
  put(r, 4, le32(parameter1));
  // The last field ends exactly at 48 bytes, so a wider one would throw in put.
  put(r, 0x2C, le32(special));
  return r;
}
// size must reach at least 0x22 for the index field to fit, or put throws. The mark in the first
// byte lets abilities be told apart.
std::string ability(std::size_t size, int count, int index, char mark) {
  std::string a(size, '\0');
  a[0] = mark;
  put(a, 0x1E, le16(count));
  put(a, 0x20, le16(index));
  return a;
}
Part abilities(std::vector<std::string> e) { return part(0x64, 0x68, 2, std::move(e)); }
// No count is written for this part; the counts in ability and global_count come from the caller
// unchecked.
Part features(std::vector<std::string> r) { return part(0x6A, 0, 0, std::move(r)); }
BinaryFile itm_spl_file(const std::string& signature, std::vector<Part> parts, int global_index,
                        int global_count) {
  BinaryFile f;
  f.signature = signature;
  f.header_size = 0x72;
  f.fields = {{0x08, le32(4321)}, {0x34, le32(3)}, {0x6E, le16(global_index)},
              {0x70, le16(global_count)}};
  f.parts = std::move(parts);
  return f;
}

// --- Areas

Part are_part(const std::string& section, std::vector<std::string> e) {
  struct Where {
    const char* name;
    std::uint32_t offset_at, count_at;
    int count_size;
  };
  // The count may stand before the offset, as for regions, or be two or four bytes wide. A
  // count_size of 0 means the section has only an offset.
  static const Where table[] = {
      {"actors", 0x54, 0x58, 2},     {"regions", 0x5C, 0x5A, 2},
      {"spawn points", 0x60, 0x64, 4}, {"entrances", 0x68, 0x6C, 4},
      {"containers", 0x70, 0x74, 2}, {"items", 0x78, 0x76, 2},
      {"vertices", 0x7C, 0x80, 2},   {"explored", 0xA0, 0x9C, 4},
      {"songs", 0xBC, 0, 0},         {"rest", 0xC0, 0, 0},
      {"traps", 0xCC, 0xD0, 4},
  };
  for (const Where& w : table)
    if (section == w.name) {
      Part p = part(w.offset_at, w.count_at, w.count_size, std::move(e));
      // This section is counted in bytes: one entry of 500 bytes gives 500, not 1.
      p.count_bytes = section == "explored";
      return p;
    }
  // A misspelt section name fails at once instead of yielding a file without it.
  throw std::logic_error("no area section " + section);
}
std::string are_region(const std::string& name, std::uint32_t first_vertex, int vertex_count) {
  std::string r(0xC4, '\0');
  put(r, 0, padded(name, 32));
  // The count precedes the first index in the record, the reverse of the parameter order.
  put(r, 0x2A, le16(vertex_count));
  put(r, 0x2C, le32(first_vertex));
  return r;
}
std::string are_container(const std::string& name, std::uint32_t first_item, std::uint32_t items,
                          std::uint32_t first_vertex, int vertex_count) {
  std::string c(0xC0, '\0');
  put(c, 0, padded(name, 32));
  put(c, 0x40, le32(first_item));
  put(c, 0x44, le32(items));
  put(c, 0x50, le32(first_vertex));
  put(c, 0x54, le16(vertex_count));
  return c;
}
std::string are_item(const std::string& name, std::uint32_t flags) {
  return padded(name, 8) + le16(0) + le16(0) + le16(0) + le16(0) + le32(flags);
}
std::string vertex(int x, int y) { return le16(x) + le16(y); }
// binary_file fills in only header fields, so the caller must work out cre_offset. Creature bytes
// given as the first part of an are_file start at 0x11C.
std::string are_actor(const std::string& name, std::uint32_t cre_offset, std::uint32_t cre_size) {
  std::string a(0x110, '\0');
  put(a, 0, padded(name, 32));
  put(a, 0x88, le32(cre_offset));
  put(a, 0x8C, le32(cre_size));
  return a;
}
BinaryFile are_file(std::vector<Part> parts) {
  BinaryFile f;
  f.signature = "AREAV1.0";
  f.header_size = 0x11C;
  f.fields = {{0x08, padded("AR0001", 8)}, {0x94, padded("SCRMARK", 8)}};
  f.parts = std::move(parts);
  return f;
}

}  // namespace tavik::testing
