// The effect readers of items, spells and effect files, and the effect
// listing reading the same bytes as a game resource.

#include <cstdlib>

#include "common.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "tools/eff_table.h"

using namespace tavik;

namespace {

load::Game& game() {
  static load::Game g = [] {
    load::Game game = load::load_null_game();
    game.tlk = {{1, "", 0, 0, "Protection text"}, {1, "SND", 0, 0, "~x~"}};
    return game;
  }();
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  const std::string_view bytes = fuzz::bytes_of(data, size);
  for (const eff_table::Effect& e : eff_table::effects_of_itm_spl(bytes))
    if (e.position < 0 || static_cast<std::size_t>(e.position) + 48 > size) std::abort();
  try {
    eff_table::effects_of_eff(bytes);
  } catch (const util::Failure&) {
  }

  load::set_search_dirs({fuzz::scratch().path()});
  for (const char* name : {"FUZZ.ITM", "FUZZ.EFF"}) {
    fuzz::write_input(name, bytes);
    try {
      eff_table::list_effects(game(), name, fuzz::sink());
    } catch (const util::Failure&) {
    }
  }
  return 0;
}
