// Opening an archive file (plain BIFF, or BIFC through inflating into a
// temporary archive) and extracting every entry it lists.

#include "common.h"
#include "foundation/text.h"
#include "resources/biff.h"

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  const std::string path = fuzz::write_input("input.bif", fuzz::bytes_of(data, size));
  try {
    const biff::Biff archive = biff::load_biff(path);
    for (std::size_t i = 0; i < archive.files.size() && i < 512; ++i) {
      try {
        biff::extract_file(archive, static_cast<int>(i));
      } catch (const util::Failure&) {
      }
    }
    for (std::size_t i = 0; i < archive.tilesets.size() && i < 512; ++i) {
      try {
        biff::extract_tileset(archive, static_cast<int>(i));
      } catch (const util::Failure&) {
      }
    }
  } catch (const util::Failure&) {
  }
  biff::remove_temp_files();
  return 0;
}
