// The dialogue compiler on any D text: parsed with a small game bound, then
// compiled against that game (whose override holds a few dialogues the
// actions may name; translations @0-@9 are loaded), and every dialogue of
// the table saved and printed.
// A failure is a clear error; never a crash, a hang or a dialogue that the
// writer refuses after a successful compilation.

#include <cstdlib>

#include "common.h"
#include "compiler/dc.h"
#include "dialogue/dlg.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "script/dparser.h"
#include "support/dlg_writer.h"

using namespace tavik;

namespace {

// Eight states, texts 0-3: each leads to the next (the last one out, the
// first one also to `other`), every other state with a trigger, replies,
// journal texts and actions here and there.
std::string small_dialogue(const std::string& other) {
  testing::DlgFile f;
  f.state_triggers = {"Global(\"x\",\"GLOBAL\",1)", "True()"};
  f.transition_triggers = {"True()", "See(Player1)"};
  f.actions = {"SetGlobal(\"x\",\"GLOBAL\",2)", "EscapeArea()"};
  for (int s = 0; s < 8; ++s) {
    const int first = static_cast<int>(f.transitions.size());
    f.transitions.push_back({s == 7 ? 8 : 1 | 2 | (s % 2 ? 4 : 16), s % 4, 2, s % 2, s % 2, "",
                             s + 1});
    if (s == 0) f.transitions.push_back({4, 0, 0, 0, 1, other, 2});
    f.states.push_back({s % 4, first, static_cast<int>(f.transitions.size()) - first,
                        s % 2 ? -1 : s % 4 / 2});
  }
  return testing::dlg_file(f);
}

const tlk::Table strings = {{1, "", 0, 0, "Hello"}, {1, "S1", 0, 0, "Who are you?"},
                            {1, "", 0, 0, ""}, {1, "", 0, 0, "Farewell"}};

// The game with its string tables as they were before any input changed them.
load::Game& game() {
  static load::Game g = [] {
    for (const char* name : {"OTHER", "IMOEN", "IMOEN2", "JAHEIRA", "FUZZ", "FUZZ2", "FUZZ3"})
      fuzz::write_input(std::string(name) + ".DLG", small_dialogue("OTHER"));
    return load::load_null_game();
  }();
  g.tlk = strings;
  g.ftlk = strings;
  load::rebuild_tlk_index(g);
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  load::Game& g = game();
  load::set_search_dirs({fuzz::scratch().path()});
  dc::restart();
  dlg::clear_from_table();
  dlg::clear_tra_table();
  dparser::clear_current_dialogue();
  const std::string text(fuzz::bytes_of(data, size));
  dc::set_next_strref(static_cast<int>(strings.size()));
  // Translations @0-@9, as loaded from a TRA file.
  std::vector<std::pair<int, dlg::TlkString>> translations;
  for (int n = 0; n < 10; ++n)
    translations.emplace_back(n, n % 2 ? dlg::TlkString{dlg::Strref{n % 4}}
                                       : dlg::TlkString{dlg::LocalString{
                                             util::format("Text %d", n), "", "F", "FS"}});
  dc::add_translations(translations);
  try {
    std::vector<dparser::DAction> actions;
    {
      const dc::BoundGame bound(g);
      actions = dparser::parse_d("fuzz.d", text);
    }
    dc::compile(g, actions);
  } catch (const util::Failure&) {
    dc::restart();
    return 0;
  }
  for (dc::TableEntry& e : dc::dialogue_table()) {
    dlg::dlg_bytes(e.dialogue);  // throws (uncaught) on anything left unresolved
    std::string d_out, tra_out;
    try {
      dlg::emit_d_text(e.dialogue, "FUZZ.D", g.tlk, g.ftlk_or_null(), d_out, &tra_out,
                       std::nullopt);
    } catch (const util::Failure&) {
    }
  }
  dc::restart();
  return 0;
}
