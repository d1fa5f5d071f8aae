/*
 * Connects script patches and installer functions to the edits namespace, which changes the bytes
 * of creature, spell, store and area files. Keyword patches take their arguments from the parsed
 * patch and evaluate them, while the functions read the variables bound by their call; both then
 * change the current file's buffer in place. The edit itself runs inside run_edit, so its failure
 * names the file pair, and notes are logged only after it succeeds. register_edits has to run
 * before a script uses either kind; register_installer_functions calls it.
 */
#include "installer/tp_edits.h"

#include <limits>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/text.h"
#include "installer/tp_eval.h"
#include "installer/tp_patch.h"
#include "installer/tp_run.h"
#include "resources/edits.h"
#include "resources/load.h"
#include "script/tp2parser.h"

namespace tavik::tp_edits {

namespace {

using dlexer::Kind;
using tp2parser::Patch;
using tp2parser::Unsupported;

// Callers reach this after the edit returns, so the notes of an edit that throws are dropped. The
// text goes through "%s" because a percent sign in a note must not be read as a format directive.
void log_notes(const edits::Notes& notes) {
  for (const edits::Note& n : notes) {
    if (n.print)
      util::log_and_print("%s", n.text.c_str());
    else
      util::log_only("%s", n.text.c_str());
  }
}

// Runs one edit over the buffer; a refusal prints "ERROR: [source] ->
// [target] KEYWORD: ..." and fails the patch with the same text.
template <class Edit>
void run_edit(tp::Env& env, Edit edit) {
  // Only util::Failure gets the file names added; other exceptions pass through unchanged.
  // Arguments evaluated before run_edit is entered fail without this prefix, as they do in the
  // keyword handlers. During a copy, copy_one catches the new failure, prints its own line with
  // the same text and passes it on.
  try {
    edit();
  } catch (const util::Failure& e) {
    const std::string text =
        util::format("[%s] -> [%s] %s", env.source_file.c_str(), env.dest_file.c_str(), e.what());
    util::log_and_print("ERROR: %s\n", text.c_str());
    throw util::Failure(text);
  }
}

// Substitution happens each time the patch runs, so one written word can give another value for
// each copied file, for instance through SOURCE_RES, which copy_one sets before the patches.
std::string word(tp::Env& env, const std::string& written) { return tp::substitute(env, written); }

// ADD_CRE_ITEM / REPLACE_CRE_ITEM item c1 c2 c3 flags slots [EQUIP]
void cre_item(tp::Env& env, std::string& buffer, const Patch& patch) {
  // Words and numbers sit in separate lists, each in written order: words hold item, flags, slots
  // and values hold c1, c2, c3. The at() calls throw on a short list instead of reading past its
  // end.
  const auto& u = std::get<Unsupported>(patch);
  edits::CreItem item;
  item.item = word(env, u.words.at(0));
  for (int k = 0; k < 3; ++k) item.charges[k] = tp::eval_int(env, u.values.at(k));
  item.flags = word(env, u.words.at(1));
  item.slots = word(env, u.words.at(2));
  item.equip = u.equip;
  edits::Notes notes;
  run_edit(env, [&] {
    // Both keywords share this handler and differ only in this flag, which is true for
    // REPLACE_CRE_ITEM.
    edits::add_cre_item(buffer, env.dest_file, item, u.keyword == Kind::ReplaceCreItem, notes);
  });
  log_notes(notes);
}

// Each word of the patch is an item name. All are substituted first and handed over in one call,
// so a failing substitution leaves the buffer unchanged.
void remove_cre_item(tp::Env& env, std::string& buffer, const Patch& patch) {
  const auto& u = std::get<Unsupported>(patch);
  std::vector<std::string> items;
  for (const std::string& w : u.words) items.push_back(word(env, w));
  edits::Notes notes;
  run_edit(env, [&] { edits::remove_cre_item(buffer, env.dest_file, items, notes); });
  log_notes(notes);
}

// The level the game's own spell file gives, when the game has one.
std::optional<long long> game_spell_level(tp::Env& env, const std::string& spell) {
  // The null test must come first, since the lookup after it needs a game.
  if (!env.ctx.game || !load::has_resource(env.game(), true, spell, "SPL")) return std::nullopt;
  try {
    return edits::spell_level(load::load_resource(env.game(), true, spell, "SPL").bytes);
  } catch (const util::Failure&) {
    // A spell file that cannot be loaded or read counts as absent, so it does not fail the patch;
    // the edit then gets no level from the file.
    return std::nullopt;
  }
}

// ADD_KNOWN_SPELL spell level type; ADD_MEMORIZED_SPELL spell level type [(n)]
void spell(tp::Env& env, std::string& buffer, const Patch& patch) {
  // The level is written between spell and type but is a number, so it is values[0], while the
  // type is words[1].
  const auto& u = std::get<Unsupported>(patch);
  const std::string name = word(env, u.words.at(0));
  const std::string type = word(env, u.words.at(1));
  const long long level = tp::eval_int(env, u.values.at(0));
  edits::Notes notes;
  if (u.keyword == Kind::AddKnownSpell) {
    // The file's level is passed beside the written one and does not replace it here. Only known
    // spells need the lookup.
    const std::optional<long long> file_level = game_spell_level(env, name);
    run_edit(env, [&] {
      edits::add_known_spell(buffer, env.dest_file, name, level, type, notes, file_level);
    });
  } else {
    // The count is optional: a patch with only a level adds one copy, while one ending in (3) has
    // two values and adds three.
    const long long copies = u.values.size() > 1 ? tp::eval_int(env, u.values[1]) : 1;
    run_edit(env, [&] {
      edits::add_memorized_spell(buffer, env.dest_file, name, level, type, copies, notes);
    });
  }
  log_notes(notes);
}

// ADD_STORE_ITEM item [AFTER other] c1 c2 c3 flags stock [flag]
void store_item(tp::Env& env, std::string& buffer, const Patch& patch) {
  // The stock follows the flags in the script but is the fourth number: for charges 1 0 0, flags F
  // and stock 5, values are 1, 0, 0, 5 and values[3] is 5. A third word exists only when the
  // optional last flag is written.
  const auto& u = std::get<Unsupported>(patch);
  edits::StoreItem item;
  item.item = word(env, u.words.at(0));
  if (!u.after.empty()) item.after = word(env, u.after);
  for (int k = 0; k < 3; ++k) item.charges[k] = tp::eval_int(env, u.values.at(k));
  item.flags = word(env, u.words.at(1));
  item.stock = tp::eval_int(env, u.values.at(3));
  if (u.words.size() > 2) item.stock_flag = word(env, u.words[2]);
  edits::Notes notes;
  run_edit(env, [&] { edits::add_store_item(buffer, env.dest_file, item, notes); });
  log_notes(notes);
}

// ---------------------------------------------------------------------------
// The functions

// The default of a vertex parameter: a value no call can pass (a vertex is
// 32 bits), so the function knows which vertices were given.
constexpr long long no_vertex = std::numeric_limits<long long>::min();

// Unlike int_param in tp_builtins, which falls back to 0, this fails on a missing variable or text
// that is not an integer, so a mistyped argument is not written into the file as 0.
long long int_var(tp::Env& env, const std::string& function, const char* name) {
  const std::string* v = env.vars().get(name);
  const std::optional<long long> n = v ? util::int_of_text(*v) : std::nullopt;
  if (!n)
    throw util::Failure(util::format("%s: %s [%s] is not a number", function.c_str(), name,
                                     v ? v->c_str() : ""));
  return *n;
}
// An unset variable reads as empty text and is no error, so a caller cannot tell it from one set
// to nothing.
std::string str_var(tp::Env& env, const char* name) {
  const std::string* v = env.vars().get(name);
  return v ? *v : std::string();
}

// Returns a reference, so edits act directly on the contents being patched. The pointer is null
// when no file is being patched, and the failure then names only the function.
std::string& patched_buffer(tp::Env& env, const char* function) {
  if (!env.buffer)
    throw util::Failure(util::format("%s: there is no file being patched", function));
  return *env.buffer;
}

// The body of a patch function: arguments read, then the edit as run_edit
// runs it.
template <class Body>
std::function<void(tp::Env&)> function_body(const char* name, Body body) {
  // The lambda outlives this call and keeps only the pointer to the name, so callers must pass a
  // string literal or other lasting text. The buffer is fetched on each call because it belongs to
  // the file being patched then. Arguments are read inside run_edit, so a bad one is reported with
  // the file names too.
  return [name, body](tp::Env& env) {
    std::string& buffer = patched_buffer(env, name);
    run_edit(env, [&] { body(env, buffer); });
  };
}

edits::Effect effect_arguments(tp::Env& env, const char* f) {
  edits::Effect e;
  e.opcode = int_var(env, f, "opcode");
  e.target = int_var(env, f, "target");
  e.power = int_var(env, f, "power");
  e.parameter1 = int_var(env, f, "parameter1");
  e.parameter2 = int_var(env, f, "parameter2");
  e.timing = int_var(env, f, "timing");
  e.resist_dispel = int_var(env, f, "resist_dispel");
  // ADD_SPELL_EFFECT declares no duration, and int_var would fail on the missing variable; without
  // one, the field keeps the default that Effect gives it.
  if (env.vars().get("duration")) e.duration = int_var(env, f, "duration");
  e.resource = str_var(env, "resource");
  return e;
}

void register_functions() {
  using tp::BuiltinParams;
  using tp::FunctionKind;
  // These names must match what effect_arguments reads: int_var fails on a variable that is not
  // set, so each number needs a default for calls that leave it out.
  const std::vector<std::pair<std::string, long long>> effect_ints = {
      {"opcode", 0}, {"target", 0}, {"power", 0}, {"parameter1", 0}, {"parameter2", 0},
      {"timing", 0}, {"resist_dispel", 0}};

  BuiltinParams spell_effect;
  spell_effect.int_vars = effect_ints;
  spell_effect.int_vars.push_back({"insert_point", -1});
  spell_effect.str_vars = {{"resource", ""}};
  tp::register_builtin("ADD_SPELL_EFFECT", FunctionKind::Patch, spell_effect,
                       function_body("ADD_SPELL_EFFECT", [](tp::Env& env, std::string& b) {
                         // The notes live inside the body, so every call starts with an empty
                         // list.
                         edits::Notes notes;
                         edits::add_spell_effect(b, env.dest_file,
                                                 effect_arguments(env, "ADD_SPELL_EFFECT"),
                                                 int_var(env, "ADD_SPELL_EFFECT", "insert_point"),
                                                 notes);
                         log_notes(notes);
                       }));

  BuiltinParams cre_effect;
  cre_effect.int_vars = effect_ints;
  cre_effect.int_vars.push_back({"duration", 0});
  cre_effect.str_vars = {{"resource", ""}};
  tp::register_builtin("ADD_CRE_EFFECT", FunctionKind::Patch, cre_effect,
                       function_body("ADD_CRE_EFFECT", [](tp::Env& env, std::string& b) {
                         edits::add_cre_effect(b, effect_arguments(env, "ADD_CRE_EFFECT"));
                       }));

  BuiltinParams alter;
  alter.int_vars = {{"check_globals", 1}, {"match_opcode", -1}, {"special", -1}};
  tp::register_builtin("ALTER_EFFECT", FunctionKind::Patch, alter,
                       function_body("ALTER_EFFECT", [](tp::Env& env, std::string& b) {
                         // Any nonzero check_globals counts as true. The -1 defaults are passed on
                         // unchanged for the edit to interpret.
                         edits::alter_effect(b, int_var(env, "ALTER_EFFECT", "check_globals") != 0,
                                             int_var(env, "ALTER_EFFECT", "match_opcode"),
                                             int_var(env, "ALTER_EFFECT", "special"));
                       }));

  BuiltinParams del;
  del.int_vars = {{"check_globals", 1}, {"match_opcode", -1}};
  tp::register_builtin("DELETE_EFFECT", FunctionKind::Patch, del,
                       function_body("DELETE_EFFECT", [](tp::Env& env, std::string& b) {
                         edits::delete_effect(b, int_var(env, "DELETE_EFFECT", "check_globals") != 0,
                                              int_var(env, "DELETE_EFFECT", "match_opcode"));
                       }));

  BuiltinParams area;
  area.int_vars = {{"fj_type", 0},       {"fj_box_left", 0},    {"fj_box_top", 0},
                   {"fj_box_right", 0},  {"fj_box_bottom", 0},  {"fj_loc_x", 0},
                   {"fj_loc_y", 0},      {"fj_vertex_0", no_vertex}, {"fj_vertex_1", no_vertex},
                   {"fj_vertex_2", no_vertex}, {"fj_vertex_3", no_vertex},
                   {"fj_vertex_4", no_vertex}, {"fj_cursor_idx", 0}, {"fj_orientation", 0},
                   {"fj_flags", 0},      {"fj_con_itm_idx", 0}, {"fj_trap_loc_x", 0},
                   {"fj_trap_loc_y", 0}};
  // The trap fields are declared as strings but read with int_var, so their default is the text
  // "0", which parses as a number.
  area.str_vars = {{"fj_structure_type", ""}, {"fj_name", ""},         {"fj_reg_script", ""},
                   {"fj_destination_area", ""}, {"fj_destination_name", ""},
                   {"fj_trap_detect", "0"},    {"fj_trap_active", "0"}, {"fj_trap_status", "0"}};
  tp::register_builtin(
      "FJ_ARE_STRUCTURE", FunctionKind::Patch, area,
      function_body("FJ_ARE_STRUCTURE", [](tp::Env& env, std::string& b) {
        const char* f = "FJ_ARE_STRUCTURE";
        edits::AreStructure a;
        a.structure_type = str_var(env, "fj_structure_type");
        a.name = str_var(env, "fj_name");
        a.type = int_var(env, f, "fj_type");
        static const char* const box[] = {"fj_box_left", "fj_box_top", "fj_box_right",
                                          "fj_box_bottom"};
        // The order of the names fixes the order in the array: left, top, right, bottom, so box[2]
        // comes from fj_box_right.
        for (int k = 0; k < 4; ++k) a.box[k] = int_var(env, f, box[k]);
        a.loc_x = int_var(env, f, "fj_loc_x");
        a.loc_y = int_var(env, f, "fj_loc_y");
        for (int i = 0; i < 5; ++i) {
          // The formatted name is a temporary that lasts until the end of this statement, long
          // enough for int_var to use its pointer.
          const long long v = int_var(env, f, util::format("fj_vertex_%d", i).c_str());
          // Vertices left out are skipped and the list closes up: with only fj_vertex_0 = 100 and
          // fj_vertex_2 = 300 given, vertices becomes 100, 300. A given 0 is kept, which a default
          // of 0 would not allow.
          if (v != no_vertex) a.vertices.push_back(v);
        }
        a.cursor = int_var(env, f, "fj_cursor_idx");
        a.orientation = int_var(env, f, "fj_orientation");
        a.flags = int_var(env, f, "fj_flags");
        a.container_index = int_var(env, f, "fj_con_itm_idx");
        a.trap_loc_x = int_var(env, f, "fj_trap_loc_x");
        a.trap_loc_y = int_var(env, f, "fj_trap_loc_y");
        // Every call passes the trap fields as texts; they are numbers.
        a.trap_detect = int_var(env, f, "fj_trap_detect");
        a.trap_active = int_var(env, f, "fj_trap_active");
        a.trap_status = int_var(env, f, "fj_trap_status");
        a.script = str_var(env, "fj_reg_script");
        a.destination_area = str_var(env, "fj_destination_area");
        a.destination_name = str_var(env, "fj_destination_name");
        // This runs after every argument has been read, so a bad number fails before the area is
        // changed.
        edits::add_are_structure(b, a);
      }));
}

}  // namespace

void register_edits() {
  // The flag is set before the registrations, so later calls return at once and nothing is
  // registered twice.
  static bool done = false;
  if (done) return;
  done = true;
  tp_patch::register_handler(Kind::AddCreItem, cre_item);
  tp_patch::register_handler(Kind::ReplaceCreItem, cre_item);
  tp_patch::register_handler(Kind::RemoveCreItem, remove_cre_item);
  // The spell handler treats every keyword other than AddKnownSpell as a memorized spell, so
  // binding it to a further kind needs a new branch there.
  tp_patch::register_handler(Kind::AddKnownSpell, spell);
  tp_patch::register_handler(Kind::AddMemorizedSpell, spell);
  tp_patch::register_handler(Kind::AddStoreItem, store_item);
  register_functions();
}

}  // namespace tavik::tp_edits
