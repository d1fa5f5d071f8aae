#pragma once
// The dialogue compiler: gives D actions their effect on a table of
// dialogues, then turns texts into string references and symbolic labels
// into state numbers. It also keeps the translations loaded from TRA files
// and the queue of strings that are new to the game's string table.
//
// Everything here is process-wide state owned by this unit (one run, one
// thread): the dialogue table and the pending actions (emptied by reset),
// the chain label counter (never reset), the translation stack, the
// new-string queue and the next new strref (kept for the whole run).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dialogue/dlg.h"
#include "resources/load.h"
#include "resources/tlk.h"
#include "script/dparser.h"

namespace tavik::dc {

// ---------------------------------------------------------------------------
// Pending actions and compiling

// Puts `actions` (one D file's, in file order) in front of the actions
// already waiting, so files parsed last-given-first end up in command-line
// order.
void queue_actions(std::vector<dparser::DAction> actions);
// The actions waiting for the next compilation, in order.
const std::vector<dparser::DAction>& pending_actions();

// Runs the five phases ("preprocess" twice, "process copy_trans", "process
// actions", then "resolve strings" and "resolve labels" per dialogue) over
// `actions`. On return the dialogue table holds every created or loaded
// dialogue, finished. Throws util::Failure after the phase's messages;
// nothing is rolled back.
void compile(load::Game& game, const std::vector<dparser::DAction>& actions);
// compile over the pending actions, which it uses up: none are pending
// afterwards.
void compile_pending(load::Game& game);

// Empties the pending actions and the dialogue table. Callers run it after
// every compilation, successful or not.
void reset();

// A dialogue of the table under the name it was added with (the file the
// caller writes is out_dir/table_name.DLG).
struct TableEntry {
  std::string table_name;
  dlg::Dialogue dialogue;
};
// A copy of every dialogue of the table, in the order they were added
// (created by BEGIN or loaded because an action named them).
std::vector<TableEntry> dialogue_table();
// Hands every dialogue of the table to `take`, in the order they were
// added, emptying the table as it goes: each leaves the table just before
// its call and is gone after it. `take` reads it in the form it has in the
// table (dlg::save_dlg and dlg::dlg_bytes take that form), so no plain
// copy is made. A failure of `take` passes through; the dialogues not yet
// handed over stay in the table.
void take_dialogue_table(
    const std::function<void(const std::string& table_name, dlg::DialogueSource& dialogue)>& take);
// Hands every dialogue of the table to `visit`, in the order they were
// added, in the form take_dialogue_table gives, leaving the table as it is.
void visit_dialogue_table(
    const std::function<void(const std::string& table_name, dlg::DialogueSource& dialogue)>& visit);
bool has_dialogue(const std::string& name);

// "!chain_N" with N one more than last time (the first of a run is !chain_1).
// The parser's multi-text SAY draws from the same counter (dparser::fresh_label).
std::string fresh_label();

// Appends `state` at the end of the table's dialogue `name`. Throws
// util::Failure when the table has no such dialogue.
void append_state(const std::string& name, const dlg::DialogueState& state);
// Adds dialogue `name` to the table, loaded from the game as NAME.DLG, unless
// the table has it already. A failure of load_resource is passed on.
void ensure_loaded(load::Game& game, const std::string& name);
// The table's dialogue `name`, or else one loaded from the game as
// ensure_loaded would, without adding it to the table.
dlg::Dialogue get_dialogue(load::Game& game, const std::string& name);

// The state number that `label` names in dialogue `dialogue`. For a dialogue
// outside the table, an integer label is its own number. Throws
// util::Failure "cannot resolve label" after the ERROR message (unknown
// label, or one carried by several states); warns and uses the number for an
// integer label that no state of a table dialogue carries.
int resolve_label(const std::string& dialogue, const std::string& label);

// ---------------------------------------------------------------------------
// Strings and translations

// The number the next new string receives; the driver sets it to the size of
// the loaded DIALOG.TLK right after loading the game.
void set_next_strref(int n);
int next_strref();

// Binds each (number, text) in order in the top translation table; a later
// binding of a number hides an earlier one.
void add_translations(const std::vector<std::pair<int, dlg::TlkString>>& entries);
// The same, taking the texts over (`entries` is left empty).
void add_translations(std::vector<std::pair<int, dlg::TlkString>>&& entries);
// A new empty table on top of the stack / removes the top table (the bottom
// one is never removed: popping it leaves an empty table).
void push_translations();
void pop_translations();
// A new empty table on top that, for a number it does not bind, reads the
// table below it: the files one compile loads add to the translations of
// the component that runs it.
void push_translations_over();

// The Strref form of `s`: a Strref unchanged; a Local as an equal existing
// entry of the game's tables (highest strref first), else as the queued new
// string equal in all four fields, else queued with next_strref(); a TraRef
// through its binding in the top table. Throws util::Failure after "ERROR: No
// translation provided for @n" when a TraRef is unbound, and when bindings
// lead back to a number already followed (@1 = @2, @2 = @1).
dlg::TlkString resolve_string(load::Game& game, const dlg::TlkString& s);
// The number of resolve_string(game, s).
std::int32_t resolve_strref(load::Game& game, const dlg::TlkString& s);
// What `s` stands for: a TraRef followed through its bindings in the top
// table to a Strref or a Local; other forms unchanged. Fails as
// resolve_string does for an unbound or circular TraRef.
dlg::TlkString final_translation(const dlg::TlkString& s);
// The text shown for `s`: the rendered table entry of a Strref, the male text
// of a Local, the display string of a TraRef's binding (failing as above).
std::string display_string(const load::Game& game, const dlg::TlkString& s);

// The !n form: entry n of DIALOG.TLK (and DIALOGF.TLK when loaded and long
// enough) takes the text of `s`; both modified flags are set. Throws
// util::Failure "cannot set strings at this point: no game loaded" when no
// game is bound, and a failure of its own, changing nothing, when entry n
// (or the entry a strref form copies) is not in DIALOG.TLK.
void set_forced_string(int n, const dlg::TlkString& s);

// For every binding of the top table (in number order) whose text resolves to
// a strref m below the size of DIALOG.TLK: writes "@n is #m\n" to `out`. Texts that are new get
// queued like any other resolution.
void translation_test(std::FILE* out, load::Game& game);

// The strings queued as new, in the order they were queued, with the number
// each receives; what load::append_strings takes at the end of the run.
const std::vector<std::pair<tlk::LocalString, int>>& new_strings();
// Forgets every new string queued after the first `count`, and gives their
// numbers out again: a rolled-back component takes back what it queued.
void drop_new_strings(std::size_t count);

// ---------------------------------------------------------------------------
// The game bound while TRA and D files are parsed

// While a game is bound, @n texts read by the parser are resolved at once
// (resolve_string) and !n texts set string-table entries (set_forced_string):
// binding installs the parser's text hooks, unbinding removes them.
void bind_game(load::Game& game);
void unbind_game();
// The bound game, or null.
load::Game* current_game();

// Binds `game` for the lifetime of the guard; on the way out, also when a
// parse fails, the game bound before (if any) is bound again.
class BoundGame {
 public:
  explicit BoundGame(load::Game& game) : previous_(current_game()) { bind_game(game); }
  ~BoundGame() {
    if (previous_)
      bind_game(*previous_);
    else
      unbind_game();
  }
  BoundGame(const BoundGame&) = delete;
  BoundGame& operator=(const BoundGame&) = delete;

 private:
  load::Game* previous_;
};

// Back to the state at program start, except the chain label counter: empty
// table, queue, translation stack and new strings, next strref 0, no bound
// game. The program never does this; tests do.
void restart();

}  // namespace tavik::dc
