/*
 * Builds item, effect, area and creature files by starting from zero-filled strings and
 * overwriting fields at fixed offsets. Areas, creatures and effect files get their full size at
 * once, while an item grows from its header by appending gap, records and tail in that order.
 */
#include "support/effect_files.h"

#include <algorithm>

#include "foundation/fields.h"

namespace tavik::testing {

namespace {

// Four bytes replace four, so later offsets do not shift. An off beyond the end makes replace
// throw std::out_of_range.
void put_int(std::string& bytes, std::size_t off, std::int32_t v) {
  bytes.replace(off, 4, util::int_to_bytes(v));
}

void put_short(std::string& bytes, std::size_t off, int v) {
  bytes.replace(off, 2, util::short_to_bytes(v));
}

}  // namespace

std::string item_bytes(const ItemFile& item) {
  std::string bytes(item_header_size, '\0');
  bytes.replace(0, 8, util::fixed_size_text(item.signature, 8));
  put_int(bytes, 0x08, item.name1);
  put_int(bytes, 0x0C, item.name2);
  put_int(bytes, 0x50, item.unidentified_desc);
  put_int(bytes, 0x54, item.desc);
  // The records begin after header and gap: a gap of 6 gives 0x72 + 6 = 0x78.
  put_int(bytes, 0x6A, static_cast<std::int32_t>(item_header_size + item.gap));
  bytes.append(item.gap, '\0');
  for (const EffectRecord& e : item.effects) {
    std::string record(effect_record_size, '\0');
    put_short(record, 0, e.opcode);
    record[2] = static_cast<char>(e.target);
    put_int(record, 4, e.parameter1);
    put_int(record, 8, e.parameter2);
    bytes += record;
  }
  bytes.append(item.tail, '\0');
  return bytes;
}

std::string eff_bytes(std::int32_t opcode, std::int32_t target, std::int32_t parameter1,
                      std::int32_t parameter2) {
  std::string bytes(272, '\0');
  bytes.replace(0, 8, "EFF V2.0");
  // The signature stands twice, so the fields start at 16.
  bytes.replace(8, 8, "EFF V2.0");
  put_int(bytes, 16, opcode);
  put_int(bytes, 20, target);
  put_int(bytes, 28, parameter1);
  put_int(bytes, 32, parameter2);
  return bytes;
}

std::string are_bytes(const std::string& signature, std::uint32_t region_offset,
                      const std::vector<std::int32_t>& region_strrefs) {
  constexpr std::size_t region_size = 0xC4;
  const std::size_t end = region_offset + region_strrefs.size() * region_size;
  // The header size is the minimum, even with no regions. Two regions at 0x11C end at 0x11C + 2 *
  // 0xC4 = 0x2A4.
  std::string bytes(std::max<std::size_t>(end, 0x11C), '\0');
  bytes.replace(0, 8, util::fixed_size_text(signature, 8));
  // Any signature other than exactly "AREAV9.1" gets the lower position. The count takes two bytes
  // and the offset follows directly.
  const std::size_t count_at = signature == "AREAV9.1" ? 0x6A : 0x5A;
  put_short(bytes, count_at, static_cast<int>(region_strrefs.size()));
  put_int(bytes, count_at + 2, static_cast<std::int32_t>(region_offset));
  for (std::size_t i = 0; i < region_strrefs.size(); ++i)
    put_int(bytes, region_offset + i * region_size + 0x64, region_strrefs[i]);
  return bytes;
}

std::string cre_bytes(std::int32_t name1, std::int32_t name2, std::size_t size) {
  // A smaller size is raised to 0x10 so that both names fit.
  std::string bytes(std::max<std::size_t>(size, 0x10), '\0');
  bytes.replace(0, 8, "CRE V1.0");
  put_int(bytes, 0x08, name1);
  put_int(bytes, 0x0C, name2);
  return bytes;
}

}  // namespace tavik::testing
