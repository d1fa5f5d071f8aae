// AI-script sources over any text: the parser gives a tree or a parse
// failure, and a tree compiles against small tables or fails with a
// message, never a crash or a hang. What compiles decompiles, and the text
// decompiled compiles back to the same script.

#include <cstdlib>

#include "common.h"
#include "compiler/bafc.h"
#include "compiler/dc.h"
#include "foundation/text.h"
#include "resources/bcs.h"
#include "resources/ids.h"
#include "resources/load.h"
#include "script/baf.h"

using namespace tavik;

namespace {

// Tables with every kind of parameter, packed names, overloads, an
// override and a table of symbols; written once into the scratch directory.
load::Game& game() {
  static load::Game g = [] {
    const testing::TempDir& dir = fuzz::scratch();
    dir.write("ids/trigger.ids",
              "0x400F Global(S:Name*,S:Area*,I:Value*)\n0x401C See(O:Object*)\n0x4023 True()\n"
              "0x4089 OR(I:OrCount*)\n0x400A StateCheck(O:Object*,I:State*State)\n"
              "0x4040 GlobalTimerExpired(S:Name*,S:Area*)\n0x40E0 NextTriggerObject(O:Object*)\n");
    dir.write("ids/action.ids",
              "1 ActionOverride(O:Actor*,A:Action*)\n3 Attack(O:Target*)\n23 MoveToPoint(P:Point*)\n"
              "30 SetGlobal(S:Name*,S:Area*,I:Value*)\n160 ApplySpell(O:Target*,I:Spell*)\n"
              "160 ApplySpellRES(S:RES*,O:Target*)\n244 SaveLocation(S:Area*,S:Global*,P:Point*)\n"
              "108 EscapeAreaMove(S:Area*,I:X*,I:Y*,I:Face*)\n300 Swap(O:A*,O:B*)\n");
    dir.write("ids/object.ids", "0 Nothing\n1 Myself\n12 NearestEnemyOf\n18 LastSeenBy\n21 Player1\n");
    dir.write("ids/ea.ids", "2 PC\n255 ENEMY\n");
    dir.write("ids/state.ids", "1 STATE_SLEEPING\n32 STATE_HELPLESS\n");
    load::set_search_dirs({dir.file("ids")});
    return load::load_null_game();
  }();
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  load::Game& g = game();
  dc::restart();
  const std::string text(fuzz::bytes_of(data, size));
  std::string bytes;
  try {
    bytes = bafc::compile_baf(g, "fuzz.baf", text);
  } catch (const util::Failure&) {
    return 0;
  }
  const std::string again = bafc::compile_baf(g, "again.baf", bafc::decompile_bcs(g, "fuzz.bcs", bytes));
  if (again != bytes) std::abort();
  return 0;
}
