// The inflate path checked against the plain archive: the input (behind a
// BIFF signature) is compressed into a BIFC with blocks of a size the first
// bytes choose; opening the BIFC must give the same tables and the same
// entry bytes as opening the plain archive, and fail exactly when it fails.

#include <cstdlib>
#include <optional>

#include "common.h"
#include "foundation/text.h"
#include "resources/biff.h"
#include "support/biff_writer.h"

using namespace tavik;

namespace {

struct Contents {
  std::vector<biff::BiffFile> files;
  std::vector<biff::BiffTileset> tilesets;
  std::vector<std::optional<std::string>> entries;  // nullopt: extraction failed
};

std::optional<Contents> contents_of(const std::string& path) {
  Contents c;
  try {
    const biff::Biff archive = biff::load_biff(path);
    for (const biff::BiffFile& f : archive.files) c.files.push_back(f);
    for (const biff::BiffTileset& t : archive.tilesets) c.tilesets.push_back(t);
    for (std::size_t i = 0; i < archive.files.size() && i < 64; ++i) {
      try {
        c.entries.emplace_back(biff::extract_file(archive, static_cast<int>(i)));
      } catch (const util::Failure&) {
        c.entries.emplace_back();
      }
    }
    for (std::size_t i = 0; i < archive.tilesets.size() && i < 64; ++i) {
      try {
        c.entries.emplace_back(biff::extract_tileset(archive, static_cast<int>(i)));
      } catch (const util::Failure&) {
        c.entries.emplace_back();
      }
    }
  } catch (const util::Failure&) {
    return std::nullopt;
  }
  return c;
}

bool same(const Contents& a, const Contents& b) {
  if (a.files.size() != b.files.size() || a.tilesets.size() != b.tilesets.size()) return false;
  for (std::size_t i = 0; i < a.files.size(); ++i)
    if (a.files[i].locator != b.files[i].locator || a.files[i].offset != b.files[i].offset ||
        a.files[i].size != b.files[i].size)
      return false;
  for (std::size_t i = 0; i < a.tilesets.size(); ++i)
    if (a.tilesets[i].locator != b.tilesets[i].locator ||
        a.tilesets[i].offset != b.tilesets[i].offset ||
        a.tilesets[i].tile_count != b.tilesets[i].tile_count ||
        a.tilesets[i].tile_size != b.tilesets[i].tile_size)
      return false;
  return a.entries == b.entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  if (size < 2) return 0;
  const std::size_t block_size = 1 + (data[0] | (data[1] << 8));
  std::string plain(fuzz::bytes_of(data + 2, size - 2));
  plain.replace(0, std::min<std::size_t>(8, plain.size()), "BIFFV1  ");
  const std::string plain_path = fuzz::write_input("plain.bif", plain);
  const std::string packed_path =
      fuzz::write_input("packed.bif", testing::bifc_of(plain, block_size));
  const std::optional<Contents> expected = contents_of(plain_path);
  const std::optional<Contents> got = contents_of(packed_path);
  biff::remove_temp_files();
  if (expected.has_value() != got.has_value()) std::abort();
  if (expected && !same(*expected, *got)) std::abort();
  return 0;
}
