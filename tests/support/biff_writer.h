#pragma once
// Builds BIFF V1 archives and their compressed BIFC V1.0 form for tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::testing {

class BiffWriter {
 public:
  // Adds a file entry; gives its index.
  int add_file(std::string data, std::uint16_t type = 0x3F3);
  // Adds a tileset entry of `tile_count` tiles of `tile_size` bytes (the data
  // must hold tile_count * tile_size bytes); gives its index from 0.
  int add_tileset(std::string data, std::uint32_t tile_count, std::uint32_t tile_size);
  // The BIFF V1 file: header, file table, tileset table, then the data.
  std::string bytes() const;

 private:
  struct Entry {
    std::string data;
    std::uint16_t type;
    std::uint32_t tile_count;
    std::uint32_t tile_size;
  };
  std::vector<Entry> files_;
  std::vector<Entry> tilesets_;
};

// The BIFC V1.0 form of `biff`, cut into blocks of at most `block_size`
// uncompressed bytes, each compressed with zlib's one-shot compress.
std::string bifc_of(std::string_view biff, std::size_t block_size);
// One BIFC block: uncompressed length, compressed length, zlib stream.
std::string bifc_block(std::string_view data);
// A BIFC V1.0 file made of the given blocks.
std::string bifc_file(std::uint32_t total_size, const std::vector<std::string>& blocks);

}  // namespace tavik::testing
