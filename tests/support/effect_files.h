#pragma once
// Writers of the item, spell, effect, area and creature bytes that the
// effect listing and the TP2 generator read. Only the fields those tools
// look at are filled; everything else is zero.

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::testing {

// One 48-byte effect record of an item or spell.
struct EffectRecord {
  std::uint16_t opcode = 0;
  std::uint8_t target = 0;
  std::int32_t parameter1 = 0;
  std::int32_t parameter2 = 0;
};

// An "ITM V1  " or "SPL V1  " file: a 0x72-byte header (names at 0x08 and
// 0x0C, descriptions at 0x50 and 0x54, the effect offset at 0x6A), then
// `gap` zero bytes, then the effect records, then `tail` zero bytes.
struct ItemFile {
  std::string signature = "ITM V1  ";
  std::int32_t name1 = -1;
  std::int32_t name2 = -1;
  std::int32_t unidentified_desc = -1;
  std::int32_t desc = -1;
  std::size_t gap = 0;
  std::vector<EffectRecord> effects;
  std::size_t tail = 0;
};
constexpr std::size_t item_header_size = 0x72;
constexpr std::size_t effect_record_size = 48;
std::string item_bytes(const ItemFile& item);

// An "EFF V2.0" file of 272 bytes with the given fields.
std::string eff_bytes(std::int32_t opcode, std::int32_t target, std::int32_t parameter1,
                      std::int32_t parameter2);

// An area of the given signature with its region list at `region_offset`:
// one 0xC4-byte region per strref, the strref at +0x64 of each. The count
// and offset sit at 0x5A/0x5C ("AREAV1.0") or 0x6A/0x6C ("AREAV9.1").
std::string are_bytes(const std::string& signature, std::uint32_t region_offset,
                      const std::vector<std::int32_t>& region_strrefs);

// A "CRE V1.0" creature of `size` bytes with its two names.
std::string cre_bytes(std::int32_t name1, std::int32_t name2, std::size_t size = 0x2d4);

}  // namespace tavik::testing
