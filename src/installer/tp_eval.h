#pragma once
// What a TP2 script computes with while it runs: its variables and arrays,
// "%name%" substitution, the values and predicates of its expressions, and
// the game identity that GAME_IS, GAME_INCLUDES and ENGINE_IS ask about.
//
// Every action and patch sees the running script through an Env: the
// install context, the variable store of the run, and, while patches run,
// the buffer being patched with the names of the pair it belongs to.
// Evaluation failures throw util::Failure with the text the caller prints
// after "ERROR: ".

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "installer/tp.h"
#include "script/tp2parser.h"

namespace tavik::tp {

// ---------------------------------------------------------------------------
// Variables and arrays

// An array: keys (one or more texts) to texts, kept in the order the keys
// were first set.
class Array {
 public:
  using Key = std::vector<std::string>;
  // The value at `key`, or null.
  const std::string* find(const Key& key) const;
  // Sets `key` to `value`; a new key goes to the end of the order.
  void set(const Key& key, std::string value);
  // The entries in order.
  const std::vector<std::pair<Key, std::string>>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  void clear();

 private:
  std::vector<std::pair<Key, std::string>> entries_;
  std::map<Key, std::size_t> index_;
};

// The variables of one run of a script: names (case-sensitive) to texts, and
// the arrays, whose names are apart from the variables'. A number is kept as
// its decimal text.
class Variables {
 public:
  // The value of `name`, or null when it is not set.
  const std::string* get(const std::string& name) const;
  bool has(const std::string& name) const { return get(name) != nullptr; }
  void set(const std::string& name, std::string value);
  void set_int(const std::string& name, long long value) { set(name, std::to_string(value)); }
  void erase(const std::string& name);
  // The array `name`, created empty when absent.
  Array& array(const std::string& name);
  // The array `name`, or null when it was never made.
  const Array* find_array(const std::string& name) const;

  std::map<std::string, std::string> vars;
  std::map<std::string, Array> arrays;
};

// ---------------------------------------------------------------------------
// The state of one run of a script (one install_tp2, or one put-back of a
// component from another script): reachable from InstallContext::run.

struct Env;

enum class FunctionKind { Action, Patch };

// A function or macro of the function table: defined by the mod (a tree
// node) or by the installer (a body in C++).
struct Function {
  FunctionKind kind = FunctionKind::Action;
  bool macro = false;
  std::string name;  // as defined
  // Parameters in written order, with their defaults (none: 0 or empty).
  std::vector<tp2parser::Binding> int_vars, str_vars;
  std::vector<std::string> rets, ret_arrays;
  // The mod's body (actions or patches, by kind); the tree outlives the
  // run (the script's tree and the INCLUDE cache hold it).
  const std::vector<tp2parser::Tp2Action>* actions = nullptr;
  const std::vector<tp2parser::Patch>* patches = nullptr;
  // An installer-provided body: runs with the parameters set as variables
  // of env.vars() and sets the RET names there.
  std::function<void(Env&)> builtin;
};

struct RunState {
  Variables vars;
  std::map<std::string, Function> functions;  // by upper-cased name
  // Inlined files and other mod files held in memory, by a folded name
  // (fold_mod_name), with the name as written.
  std::map<std::string, std::pair<std::string, std::string>> overlay;
  // INCLUDEd files read from disk, parsed once per run.
  std::map<std::string, std::shared_ptr<const std::vector<tp2parser::Tp2Action>>> includes;
  // Trees of overlay files kept alive while their functions are defined.
  std::vector<std::shared_ptr<const std::vector<tp2parser::Tp2Action>>> kept_trees;
  bool identity_warned = false;
};

// A fresh state for running `ctx.tp2` (read from ctx.tp2_file): the
// installer's functions, the built-in variables (MOD_FOLDER, LANGUAGE when a
// language is chosen, TAB, LNL, MNL, WNL, BIT0 ... BIT31).
std::shared_ptr<RunState> start_run(const InstallContext& ctx);
// Sets LANGUAGE after the language is chosen.
void set_language_variable(InstallContext& ctx);

// The key a name is kept under in the overlay: lower case, "\" as "/".
std::string fold_mod_name(std::string_view name);

// ---------------------------------------------------------------------------
// The environment of an action or a patch

struct Env {
  // Creates ctx.run (start_run) when the context has none yet.
  explicit Env(InstallContext& c);

  InstallContext& ctx;
  RunState& run() const { return *ctx.run; }
  Variables& vars() const { return ctx.run->vars; }
  load::Game& game() const { return *ctx.game; }

  // While patches run: the contents being patched; null otherwise.
  std::string* buffer = nullptr;
  // The pair being copied: source and target as the messages name them.
  std::string source_file, dest_file;
  // SOURCE_SIZE: the length of the pair's contents as loaded.
  std::optional<long long> source_size;
  // THIS inside a WRITE_* value: the field's value before the write.
  std::optional<long long> this_value;
  // The file (the script, or the library being INCLUDEd; "" for the
  // script) and line of the construct being run, for messages.
  std::string file;
  int line = 0;
};

// ---------------------------------------------------------------------------
// Substitution and values

// `text` with every "%name%" whose name (letters, digits, "_", "#", "-")
// is a variable replaced by its value, left to right; other "%...%" stay as
// written, and what is put in is not scanned again.
std::string substitute(const Variables& vars, std::string_view text);
std::string substitute(const Env& env, std::string_view text);

// The result of a value: a number, or a text.
struct Result {
  bool is_int = true;
  long long n = 0;
  std::string text;
};

// A value as a number. Texts and bare words are substituted, then read as
// integer text, else as the name of a variable (followed through at most 32
// variables). Throws util::Failure "[%s] is not a number or a defined
// variable", "division by zero", ... when it has no number.
long long eval_int(Env& env, const tp2parser::Value& v);
// A value as a text: a string or bare word substituted, @n the translation's
// text, an element its value, any other value its number in decimal.
std::string eval_text(Env& env, const tp2parser::Value& v);
// A value as it comes: a text for strings, words and elements, else a number.
Result eval(Env& env, const tp2parser::Value& v);
// Whether a condition holds (eval_int != 0).
bool is_true(Env& env, const tp2parser::Value& v);

// A text form (TlkString) as a text: @n the translation's text as written,
// #n the string table's text, an inline text itself.
std::string tlk_text(Env& env, const dlg::TlkString& s);

// The variable an assignment targets: its name (EVAL: substituted), or for
// an element, the array and the substituted key.
void assign(Env& env, const tp2parser::Target& target, std::string value);
// The value a target names now (null when not set).
const std::string* read_target(Env& env, const tp2parser::Target& target);
// The name of a plain target (EVAL substituted); for diagnostics too.
std::string target_name(Env& env, const tp2parser::Target& target);

// Integer text: decimal, 0x hex, 0b binary, 0o octal, with an optional sign.
std::optional<long long> integer_text(std::string_view text);

// ---------------------------------------------------------------------------
// The game identity

struct GameIdentity {
  std::string identity;               // "tob", "bg2ee", ...; "" when unknown
  std::vector<std::string> includes;  // the parts GAME_INCLUDES is true for
  std::string engine;                 // what ENGINE_IS is true for
};
// The identity of the loaded game (of its key and directory).
GameIdentity game_identity(const load::Game& game);
// GAME_IS, GAME_INCLUDES, ENGINE_IS of a blank-separated list of names.
bool game_is(Env& env, std::string_view names);
bool game_includes(Env& env, std::string_view names);
bool engine_is(Env& env, std::string_view names);

}  // namespace tavik::tp
