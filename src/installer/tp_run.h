#pragma once
// Running the actions of a TP2 script: the dispatcher over the action tree,
// control flow (ACTION_IF, the loops, ACTION_MATCH), functions and macros
// with the function table, INCLUDE, inlined files and the other mod files
// kept in memory, translations (LOAD_TRA, WITH_TRA), messages, and the
// installer-provided functions' registry.
//
// A failing action throws util::Failure with a message; the component
// around it is rolled back by the driver (tp.h).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "installer/tp.h"
#include "installer/tp_eval.h"
#include "script/tp2parser.h"

namespace tavik::tp {

// Runs `actions` in order.
void run_actions(Env& env, const std::vector<tp2parser::Tp2Action>& actions);
// Runs one action.
void run_action(Env& env, const tp2parser::Tp2Action& action);

// The pieces the patch side shares with the actions:
// SET / OUTER_SET and the bare forms (=, +=, ++, --);
void run_set(Env& env, const tp2parser::SetVar& s);
// the text SPRINT / TEXT_SPRINT store (TEXT_SPRINT keeps @n as written);
std::string sprint_value(Env& env, const tp2parser::SprintVar& s);
// (ACTION_)DEFINE_ASSOCIATIVE_ARRAY; ACTION_TO_LOWER / TO_UPPER;
void define_assoc(Env& env, const tp2parser::DefineAssoc& a);
void to_case(Env& env, const tp2parser::ToCase& a);
// and the loop limit: next() before each body fails "loop limit reached"
// after 1,000,000 bodies.
struct LoopCount {
  long long n = 0;
  void next();
};

// Runs `patches` over `buffer` (env.buffer points at it meanwhile). The
// patch runner of tp_patch.h does the work.
void run_patch_list(Env& env, std::string& buffer, const std::vector<tp2parser::Patch>& patches);

// DEFINE_ACTION_FUNCTION / DEFINE_PATCH_FUNCTION and the macros: into the
// run's function table (a name defined before is replaced, with a log note).
void define_function(Env& env, const tp2parser::DefineFunction& d);
void define_macro(Env& env, const tp2parser::DefineMacro& d);

// LAF / LPF: binds the arguments to the function's parameters (defaults
// for the others), runs the body in a copy of the caller's variables, and
// copies the RET and RET_ARRAY names back. A patch call (call.patch) runs
// over env.buffer. A name the table does not hold fails with "[tp2] function
// NAME is not defined (it may come from a library file that is not
// present)" after the ERROR line.
void call_function(Env& env, const tp2parser::CallFunction& call);
// LAM / LPM: the macro's body in the caller's variables.
void call_macro(Env& env, const tp2parser::CallMacro& call);

// Installer-provided functions. Registered once (before any script runs);
// every run's function table starts with them. A mod's definition of the
// same name replaces it for the rest of that run. `body` runs with the
// parameters set as variables of env.vars() (each INT_VAR as decimal text)
// and sets the RET names there (RET_ARRAY: arrays of env.vars()).
struct BuiltinParams {
  std::vector<std::pair<std::string, long long>> int_vars;     // name, default
  std::vector<std::pair<std::string, std::string>> str_vars;   // name, default
  std::vector<std::string> rets, ret_arrays;
};
void register_builtin(const std::string& name, FunctionKind kind, BuiltinParams params,
                      std::function<void(Env&)> body);
// Every registered function, for a fresh run (start_run).
const std::map<std::string, Function>& builtin_functions();

// INCLUDE of one file (the name as written, substituted here).
void include_file(Env& env, const std::string& file);

// The mod files held in memory (inlined files, copies written to ".../"
// names, converted translations): the text of `name`, or null.
const std::string* overlay_file(const Env& env, std::string_view name);
void set_overlay_file(Env& env, std::string_view name, std::string text);
void drop_overlay_file(Env& env, std::string_view name);
// Whether a write to `name` goes to the overlay instead of the disk: the
// name starts with ".../" or is in the overlay already.
bool writes_to_overlay(const Env& env, std::string_view name);
// A mod file: from the overlay when there, else from the disk (load_file).
std::string load_mod_file(Env& env, const std::string& name);

// `written` substituted, refused (util::Failure, after the ERROR line) when
// it leads outside the game directory: absolute, or climbing above it
// with "..". Names starting with ".../" (the overlay) are let through.
std::string mod_path(Env& env, std::string_view written);
// The check alone, on a name already substituted.
void check_mod_path(const Env& env, std::string_view path);

}  // namespace tavik::tp
