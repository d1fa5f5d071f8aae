/*
 * Collects archives and resources in memory and lays them out as one KEY V1 index. add_biff
 * returns the position that add_resource expects as its biff_index, so an archive is added before
 * the resources that point at it. bytes works out every offset from the sizes of the two lists and
 * changes neither, so it can be called again after more additions.
 */
#include "support/key_writer.h"

#include "foundation/fields.h"

namespace tavik::testing {

int KeyWriter::add_biff(const std::string& file_name, std::uint32_t length,
                        std::uint16_t locations) {
  biffs_.push_back(Biff{file_name, length, locations});
  return static_cast<int>(biffs_.size()) - 1;
}

void KeyWriter::add_resource(const std::string& name, std::uint16_t type,
                             std::uint32_t biff_index, std::uint32_t file_index,
                             std::uint32_t tileset_index) {
  // Archive index from bit 20 up, tileset in bits 14 to 19, file in bits 0 to 13: archive 1,
  // tileset 2, file 3 give 0x108003.
  const std::uint32_t locator =
      biff_index << 20 | (tileset_index & 0x3F) << 14 | (file_index & 0x3FFF);
  resources_.push_back(Resource{name, type, locator});
}

std::string KeyWriter::bytes() const {
  const std::size_t biff_table = 24;
  // An archive record takes 12 bytes and a resource record 14, so one archive and two resources
  // put the resource table at 36 and the names at 64.
  const std::size_t resource_table = biff_table + 12 * biffs_.size();
  std::size_t name_offset = resource_table + 14 * resources_.size();
  std::string out = "KEY V1  ";
  out += util::int_to_bytes(static_cast<std::int32_t>(biffs_.size()));
  out += util::int_to_bytes(static_cast<std::int32_t>(resources_.size()));
  out += util::int_to_bytes(static_cast<std::int32_t>(biff_table));
  out += util::int_to_bytes(static_cast<std::int32_t>(resource_table));
  std::string names;
  for (const Biff& b : biffs_) {
    // Names are stored with their terminating NUL, as the games do.
    const std::string stored = b.file_name + std::string(1, '\0');
    out += util::int32_to_bytes(b.length);
    // The size is read before this name is appended, which makes it the name's own start.
    out += util::int_to_bytes(static_cast<std::int32_t>(name_offset + names.size()));
    out += util::short_to_bytes(static_cast<int>(stored.size()));
    out += util::short_to_bytes(b.locations);
    names += stored;
  }
  for (const Resource& r : resources_) {
    out += util::fixed_size_text(r.name, 8);
    out += util::short_to_bytes(r.type);
    out += util::int32_to_bytes(r.locator);
  }
  return out + names;
}

}  // namespace tavik::testing
