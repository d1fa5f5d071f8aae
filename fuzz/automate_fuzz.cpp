// The TP2 generator reading one area, creature, item or spell file (the
// first input byte picks which; the rest is the file).

#include <filesystem>

#include "common.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "tools/automate.h"

using namespace tavik;

namespace {

const load::Game& game() {
  static const load::Game g = [] {
    load::Game game = load::load_null_game();
    for (int i = 0; i < 16; ++i)
      game.tlk.push_back({1, i % 2 ? "SND" : "", 0, 0, util::format("String %d", i)});
    game.ftlk = game.tlk;
    return game;
  }();
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  if (size < 1) return 0;
  static const char* const names[] = {"FUZZ.ARE", "FUZZ.CRE", "FUZZ.ITM", "FUZZ.SPL"};
  const std::string dir = fuzz::scratch().file("automate");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  fuzz::write_input(std::string("automate/") + names[data[0] % 4],
                    fuzz::bytes_of(data + 1, size - 1));
  try {
    automate::automate(game(), {dir}, 0, fuzz::sink());
  } catch (const util::Failure&) {
  }
  return 0;
}
