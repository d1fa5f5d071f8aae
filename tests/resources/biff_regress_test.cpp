// Archives found by fuzzing the archive reader.

#include <gtest/gtest.h>

#include <string>

#include "foundation/text.h"
#include "resources/biff.h"
#include "support/console_capture.h"
#include "support/temp_dir.h"

namespace tavik::biff {
namespace {

using testing::ConsoleCapture;

// A tileset whose tile count times tile size is far more than the archive
// holds is refused, whatever the product: even when it does not fit a 64-bit
// number (the multiplication itself must not overflow).
TEST(BiffRegress, TilesetLargerThanTheArchiveIsRefused) {
  struct Case {
    const char* name;
    std::string tiles;  // tile count, then tile size
  };
  const Case cases[] = {
      {"4 GiB", std::string("\x00\x00\x01\x00" "\x00\x00\x01\x00", 8)},
      {"product past 2^63", std::string("\x00\x00\x00\xC0" "\x00\x00\x00\xC0", 8)},
      {"both counts at their maximum", std::string("\xFF\xFF\xFF\xFF" "\xFF\xFF\xFF\xFF", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Header (no files, one tileset, tables at 20), then the tileset entry:
    // locator, data offset 0, the two counts, type and unused.
    const std::string archive = std::string("BIFFV1  \0\0\0\0\1\0\0\0\x14\0\0\0", 20) +
                                std::string(8, '\0') + c.tiles + std::string(4, '\0');
    testing::TempDir dir;
    ConsoleCapture console;
    const Biff b = load_biff(dir.write("x.bif", archive));
    ASSERT_EQ(b.tilesets.size(), 1u);
    EXPECT_THROW(extract_tileset(b, 0), util::Failure);
    EXPECT_NE(console.text().find("unable to extract tileset 0"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavik::biff
