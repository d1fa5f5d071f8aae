// Fetching game resources through a damaged key index: any archive name,
// resource name, type and locator in the index, against a game directory
// whose archives (one plain, one compressed, on a CD path) hold a few files
// and tilesets. A resource is found, missing, or a clear error.

#include "common.h"
#include "foundation/text.h"
#include "resources/key.h"
#include "resources/load.h"
#include "support/biff_writer.h"

using namespace tavik;

namespace {

load::Game& game() {
  static load::Game g = [] {
    testing::BiffWriter w;
    w.add_file("DLG V1.0 not much else", 0x3F3);
    w.add_file("", 0x3ED);
    w.add_file(std::string(100, 'i'), 0x3ED);
    w.add_tileset(std::string(2 * 16, 't'), 2, 16);
    w.add_tileset("u", 1, 1);
    fuzz::write_input("game/data/plain.bif", w.bytes());
    fuzz::write_input("game/CD2/data/packed.bif", testing::bifc_of(w.bytes(), 40));
    load::Game game = load::load_null_game();
    game.directory = fuzz::scratch().file("game");
    return game;
  }();
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  load::Game& g = game();
  try {
    g.key = key::load_key("chitin.key", fuzz::bytes_of(data, size));
  } catch (const util::Failure&) {
    return 0;
  }
  std::size_t tried = 0;
  for (const key::KeyResource& r : g.key.resources) {
    if (++tried > 64) break;
    const std::string ext = key::type_to_ext(r.type);
    try {
      load::load_resource(g, false, r.name, ext);
    } catch (const util::Failure&) {
    }
  }
  g.biff_cache.clear();
  biff::remove_temp_files();
  return 0;
}
