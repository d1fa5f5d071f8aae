#pragma once
// BIFF V1 archives and their compressed form BIFC V1.0: the entry tables are
// read once when an archive is opened, entries are read on demand.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::biff {

constexpr std::size_t header_size = 20;
constexpr std::size_t file_entry_size = 16;
constexpr std::size_t tileset_entry_size = 20;
constexpr std::size_t bifc_header_size = 12;
constexpr std::size_t block_header_size = 8;

struct BiffFile {
  std::uint32_t locator = 0;
  std::uint32_t offset = 0;  // bytes from the start of the archive
  std::uint32_t size = 0;
};

struct BiffTileset {
  std::uint32_t locator = 0;
  std::uint32_t offset = 0;
  std::uint32_t tile_count = 0;
  std::uint32_t tile_size = 0;  // bytes per tile
};

// An opened archive. Entry i of `files` is the KEY's file index i; the KEY's
// tileset index t (counting from 1) is entry t - 1 of `tilesets`.
struct Biff {
  std::shared_ptr<std::FILE> handle;  // read-only, open for the whole run
  std::vector<BiffFile> files;
  std::vector<BiffTileset> tilesets;
  std::string path;  // read from (for a BIFC, the temporary file); in messages
  long long file_size = 0;
};

// Opens a BIFF V1 or BIFC V1.0 archive (a BIFC is inflated once into a
// temporary "Tavik_*.BIFF" file that is used instead and deleted at exit).
// Any failure prints "ERROR: BIFF [path] cannot be loaded: TEXT" and is
// passed on as util::Failure.
Biff load_biff(const std::string& path);

// The bytes of file entry i. Throws util::Failure after printing
// "ERROR: BIFF [path]: unable to extract file i".
std::string extract_file(const Biff& biff, int i);
// The raw data of tileset entry i (tile_count * tile_size bytes, no header).
// Throws after "ERROR: BIFF [path]: unable to extract tileset i".
std::string extract_tileset(const Biff& biff, int i);

// zlib's one-shot uncompress of the `length` bytes at `position` of `data`.
// Throws util::Failure "Gz.uncompress" when they lie outside the data and
// "uncompress" on a zlib error (a stream cut short included).
std::string inflate_block(std::string_view data, std::size_t position, std::size_t length);

// Deletes the temporary files of inflated archives now (logging "[tmp]
// removing temp file" for each); also done at program exit. Archives opened
// from them must not be read afterwards.
void remove_temp_files();

}  // namespace tavik::biff
