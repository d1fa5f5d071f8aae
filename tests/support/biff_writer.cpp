/*
 * Gathers file and tileset payloads in two separate lists and lays them out only when bytes() is
 * called, so files and tilesets may be added in any order and mixed. The free functions wrap such
 * an image in its compressed form: bifc_of cuts it into slices, bifc_block compresses one slice,
 * and bifc_file puts the signature and total length in front.
 */
#include "support/biff_writer.h"

#include <zlib.h>

#include <stdexcept>

#include "foundation/fields.h"

namespace tavik::testing {

int BiffWriter::add_file(std::string data, std::uint16_t type) {
  files_.push_back(Entry{std::move(data), type, 0, 0});
  return static_cast<int>(files_.size()) - 1;
}

int BiffWriter::add_tileset(std::string data, std::uint32_t tile_count, std::uint32_t tile_size) {
  tilesets_.push_back(Entry{std::move(data), 0x3EB, tile_count, tile_size});
  return static_cast<int>(tilesets_.size()) - 1;
}

std::string BiffWriter::bytes() const {
  const std::size_t file_table = 20;
  // A file row takes 16 bytes and a tileset row 20. Two files and one tileset put the first
  // payload at 20 + 32 + 20 = 72.
  std::size_t data_offset = file_table + 16 * files_.size() + 20 * tilesets_.size();
  std::string out = "BIFFV1  ";
  out += util::int_to_bytes(static_cast<std::int32_t>(files_.size()));
  out += util::int_to_bytes(static_cast<std::int32_t>(tilesets_.size()));
  out += util::int_to_bytes(static_cast<std::int32_t>(file_table));
  std::string data;
  std::uint32_t locator = 0;
  for (const Entry& e : files_) {
    out += util::int32_to_bytes(locator++);
    // data holds only the payloads of earlier entries here, so its size is this entry's distance
    // into the payload area. Appending e.data has to come after this line.
    out += util::int32_to_bytes(static_cast<std::uint32_t>(data_offset + data.size()));
    out += util::int32_to_bytes(static_cast<std::uint32_t>(e.data.size()));
    out += util::short_to_bytes(e.type);
    out += util::short_to_bytes(0);
    data += e.data;
  }
  std::uint32_t tileset = 1;
  for (const Entry& e : tilesets_) {
    // Tileset numbers start at 1 and sit above bit 13: the first locator is 0x4000, the second
    // 0x8000.
    out += util::int32_to_bytes(tileset++ << 14);
    out += util::int32_to_bytes(static_cast<std::uint32_t>(data_offset + data.size()));
    out += util::int32_to_bytes(e.tile_count);
    out += util::int32_to_bytes(e.tile_size);
    out += util::short_to_bytes(e.type);
    out += util::short_to_bytes(0);
    data += e.data;
  }
  return out + data;
}

std::string bifc_block(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string packed(size, '\0');
  const int rc = compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                          reinterpret_cast<const Bytef*>(data.data()),
                          static_cast<uLong>(data.size()));
  if (rc != Z_OK)
    throw std::runtime_error("compress failed");
  // compress has replaced the worst-case bound in size with the real length, so the unused end is
  // cut before the length is written.
  packed.resize(size);
  return util::int32_to_bytes(static_cast<std::uint32_t>(data.size())) +
         util::int32_to_bytes(static_cast<std::uint32_t>(packed.size())) + packed;
}

std::string bifc_file(std::uint32_t total_size, const std::vector<std::string>& blocks) {
  std::string out = "BIFCV1.0" + util::int32_to_bytes(total_size);
  for (const std::string& b : blocks) out += b;
  return out;
}

std::string bifc_of(std::string_view biff, std::size_t block_size) {
  std::vector<std::string> blocks;
  // The last slice may be shorter: 10 bytes with a block_size of 4 give 4, 4 and 2. block_size
  // must be above zero, or the loop would not advance.
  for (std::size_t at = 0; at < biff.size(); at += block_size)
    blocks.push_back(bifc_block(biff.substr(at, block_size)));
  return bifc_file(static_cast<std::uint32_t>(biff.size()), blocks);
}

}  // namespace tavik::testing
