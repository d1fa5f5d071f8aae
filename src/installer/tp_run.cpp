// Running TP2 actions: the dispatcher, control flow, functions and macros,
// INCLUDE, the mod files kept in memory, translations and messages.

#include "installer/tp_run.h"
#include "installer/tp_patch.h"

#include <algorithm>
#include <iostream>
#include <utility>

#include "compiler/dc.h"
#include "compiler/script_sources.h"
#include "foundation/arch.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"
#include "installer/tp_actions.h"
#include "resources/ids.h"
#include "resources/load.h"
#include "script/dlexer.h"
#include "script/tp2parser.h"

namespace tavik::tp {

namespace {

using dlexer::Kind;
using util::format;

// A loop stops with a failure after this many bodies: no real script runs
// one that long, and a loop that never ends must not hang the installation.
constexpr long long loop_limit = 1000000;

// Being a local static, the table is built on first use, so a registration made while another
// source file's globals are being initialised already finds it ready. Its keys are upper-cased
// names.
std::map<std::string, Function>& registry() {
  static std::map<std::string, Function> table;
  return table;
}

// A text of a later file is substituted; a base file's stays as written.
std::string expand(const Env& env, const std::string& text) {
  // A context without a tp2 falls through to substitution; only a tp2 that is present and not
  // `later` returns the text untouched.
  if (env.ctx.tp2 && !env.ctx.tp2->later) return text;
  return substitute(env, text);
}

std::vector<std::string> expand_all(const Env& env, const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) out.push_back(expand(env, t));
  return out;
}

// A message text: a literal one substituted in a later file, a reference
// shown as its translation or string.
std::string message_text(Env& env, const dlg::TlkString& s) {
  // Only the male text of a literal is used for messages.
  if (const dlg::LocalString* l = dlg::local_text(s)) return expand(env, l->male_text);
  return dc::display_string(env.game(), s);
}

// The command goes through view_command before the comparison, so two spellings that end up as the
// same text are queued once. New commands go to the front of the list, ahead of those queued
// earlier.
void queue_at_exit(const std::string& command) {
  std::string c = arch::view_command(command);
  auto& list = at_exit_commands();
  for (const std::string& x : list)
    if (x == c) return;
  list.push_front(c);
}

// The current number of a target for ++, -- and +=.
long long target_number(Env& env, const tp2parser::Target& t) {
  const std::string* v = read_target(env, t);
  const std::string name = target_name(env, t);
  if (!v) throw util::Failure(format("[%s] is not a number or a defined variable", name.c_str()));
  tp2parser::Str s{*v};
  // The stored text read as any text is: integer text or a variable's name.
  if (const auto n = util::int_of_text(*v)) return *n;
  // Text that is no integer goes through the general evaluator as a string value, so what it
  // yields or how it fails is decided by eval_int, as for a string written in an expression.
  return eval_int(env, tp2parser::Value{s});
}

// Pops a translation table pushed here, also when the actions fail.
struct TranslationLayer {
  // One push is matched by one pop in the destructor. Copying is deleted because a copy would pop
  // a second time for the same push.
  TranslationLayer() { dc::push_translations(); }
  ~TranslationLayer() { dc::pop_translations(); }
  TranslationLayer(const TranslationLayer&) = delete;
  TranslationLayer& operator=(const TranslationLayer&) = delete;
};

// A file held in memory is taken before one of the same name on disk, so translations written by
// the script itself can be loaded like any other file.
void load_tra(Env& env, const std::string& written) {
  const std::string file = mod_path(env, written);
  if (const std::string* text = overlay_file(env, file)) {
    script_sources::load_tra_text(file, *text);
    return;
  }
  script_sources::load_tra_file(file);
}

// Prints before throwing, so the message appears wherever the exception is caught. Inside a
// function body, call_function prints the text once more with the function's name in front.
[[noreturn]] void fail_with(const std::string& text) {
  util::log_and_print("ERROR: %s\n", text.c_str());
  throw util::Failure(text);
}

}  // namespace

// Must be called before the body it counts: counting from 0, call number 1000000 still passes and
// the next one throws, so the body that would exceed the limit does not start.
void LoopCount::next() {
  if (++n > loop_limit) throw util::Failure("loop limit reached");
}

void run_set(Env& env, const tp2parser::SetVar& s) {
  switch (s.op) {
    case Kind::Equals: assign(env, s.target, std::to_string(eval_int(env, *s.value))); return;
    case Kind::PlusEquals: {
      const long long cur = target_number(env, s.target);
      const long long add = eval_int(env, *s.value);
      // The sum is taken in unsigned arithmetic, where overflow wraps instead of being undefined
      // as it is for signed numbers: 9223372036854775807 += 1 stores -9223372036854775808.
      assign(env, s.target, std::to_string(static_cast<long long>(
                                static_cast<unsigned long long>(cur) + static_cast<unsigned long long>(add))));
      return;
    }
    case Kind::PlusPlus:
    case Kind::MinusMinus: {
      const long long cur = target_number(env, s.target);
      assign(env, s.target, std::to_string(s.op == Kind::PlusPlus ? cur + 1 : cur - 1));
      return;
    }
    default: throw util::Failure(format("%s is not an assignment", dlexer::kind_name(s.op)));
  }
}

// With text_only a translation reference is kept as a reference instead of being looked up: number
// 12 gives the text "@12". Any other text is evaluated as usual.
std::string sprint_value(Env& env, const tp2parser::SprintVar& s) {
  if (s.text_only) {
    if (const auto* t = std::get_if<tp2parser::Tra>(&s.text)) return format("@%d", t->n);
  }
  return eval_text(env, s.text);
}

// The value of an entry is evaluated once, before its keys, and stored under each of them. Nothing
// here clears the array, so entries under other keys stay.
void define_assoc(Env& env, const tp2parser::DefineAssoc& a) {
  for (const tp2parser::AssocEntry& e : a.entries) {
    const std::string value = eval_text(env, e.value);
    for (const tp2parser::Value& k : e.keys) env.vars().array(a.name).set({eval_text(env, k)}, value);
  }
}

namespace {

// Whether the value of an ACTION_MATCH arm equals the matched one: as
// numbers when both are integer text, else as texts ignoring case.
bool match_equal(const Result& a, const Result& b) {
  // Two integers are compared by number whatever their spelling, so 16 and 0x10 match if eval
  // reads both as integers. When only one side is an integer, the texts decide.
  if (a.is_int && b.is_int) return a.n == b.n;
  return util::upper(a.text) == util::upper(b.text);
}

// Works on ASCII letters alone, 32 apart ('A' is 65, 'a' is 97). Other bytes, such as those of
// accented or multi-byte characters, stay as they are, independent of the locale.
std::string ascii_case(std::string s, bool upper) {
  for (char& c : s) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// The name of the variable ACTION_TO_LOWER and TO_UPPER change: "%n%" names n.
std::string case_variable(const std::string& written) {
  // More than two characters are required, so "%%" is returned as written and not as an empty
  // name.
  if (written.size() > 2 && written.front() == '%' && written.back() == '%')
    return written.substr(1, written.size() - 2);
  return written;
}

}  // namespace

void to_case(Env& env, const tp2parser::ToCase& a) {
  const std::string name = case_variable(a.name);
  const std::string* v = env.vars().get(name);
  if (!v) throw util::Failure(format("[%s] is not a defined variable", name.c_str()));
  // ascii_case takes its string by value, so the new text is complete before set replaces the one
  // `v` points to.
  env.vars().set(name, ascii_case(*v, a.upper));
}

namespace {

// Runs the actions once for each regular file in one directory whose name matches the pattern,
// with the BASH_FOR_ variables set afresh before each body. Directory and pattern are substituted
// in a base file too, unlike texts that go through expand.
void run_bash_for(Env& env, const tp2parser::BashFor& b) {
  std::string dir = substitute(env, b.directory);
  for (char& c : dir)
    if (c == '\\') c = '/';
  check_mod_path(env, dir);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A directory that does not exist means no iterations, not a failure.
  if (!util::is_directory(dir)) return;
  const util::Regex re(substitute(env, b.pattern), true);
  LoopCount count;
  for (const std::string& name : util::list_directory(dir)) {
    const std::string path = dir + "/" + name;
    // The pattern is tested on the bare name, not on the path. Whether the file exists is asked
    // when its turn comes, so one removed by an earlier body is skipped; skipped names do not
    // count towards the loop limit.
    if (!util::is_regular_file(path) || !re.matches_whole(name)) continue;
    count.next();
    Variables& v = env.vars();
    v.set("BASH_FOR_DIRECTORY", dir);
    v.set("BASH_FOR_FILESPEC", path);
    v.set("BASH_FOR_FILE", name);
    // The name is split at its last dot: "a.b.itm" gives BASH_FOR_RES "a.b" and BASH_FOR_EXT
    // "itm". Without a dot the whole name is BASH_FOR_RES and the extension is empty.
    const std::size_t dot = name.find_last_of('.');
    v.set("BASH_FOR_RES", dot == std::string::npos ? name : name.substr(0, dot));
    v.set("BASH_FOR_EXT", dot == std::string::npos ? std::string() : name.substr(dot + 1));
    v.set_int("BASH_FOR_SIZE", util::file_size(path));
    run_actions(env, b.actions);
  }
}

void run_add_journal(Env& env, const tp2parser::AddJournal& j) {
  {
    // The inner block limits the translations to resolving the title and texts; they are popped
    // before the engine check below can throw.
    const TranslationLayer layer;
    for (const std::string& f : j.tra_files) load_tra(env, f);
    if (j.title) dc::resolve_strref(env.game(), *j.title);
    for (const dlg::TlkString& t : j.texts) dc::resolve_strref(env.game(), t);
  }
  if (engine_is(env, "bgee bg2ee"))
    fail_with("ADD_JOURNAL: registering journal entries on this game is not supported yet");
}

// Carries out one action: std::visit picks the overload for the type held, so each alternative of
// the variant needs one here or the code does not compile. Actions arrive const, because loops,
// repeated calls and cached includes run the same tree again; overloads that expand texts
// therefore change a copy, and the next run expands the original with the variables of that time.
struct ActionVisitor {
  Env& env;
  int line;
  Kind keyword;
  // Initialised from `env`, so it has to stay declared after it; run_action supplies only the
  // three members above.
  InstallContext& ctx = env.ctx;

  void operator()(const tp2parser::Copy& a) { perform_copy(ctx, a); }
  void operator()(const tp2parser::Compile& a) {
    tp2parser::Compile c = a;
    c.d_files = expand_all(env, a.d_files);
    c.tra_files = expand_all(env, a.tra_files);
    // The check follows the expansion because a variable may supply the part that leads out of the
    // game directory. All files are checked before compiling starts, so a refused one stops the
    // action before any work.
    for (const std::string& f : c.d_files) check_mod_path(env, f);
    perform_compile(env, c);
  }
  void operator()(const tp2parser::Mkdir& a) {
    tp2parser::Mkdir m{expand_all(env, a.directories)};
    // Each directory is checked before the first is made, so a refused path leaves none of the
    // others behind.
    for (const std::string& d : m.directories) check_mod_path(env, d);
    perform_mkdir(ctx, m);
  }
  void operator()(const tp2parser::AppendText& a) {
    tp2parser::AppendText x = a;
    x.file = expand(env, a.file);
    perform_append_text(ctx, x);
  }
  void operator()(const tp2parser::AppendCol& a) {
    tp2parser::AppendCol x = a;
    x.file = expand(env, a.file);
    perform_append_col(ctx, x);
  }
  void operator()(const tp2parser::SetColumn& a) { perform_set_column(ctx, a); }
  void operator()(const tp2parser::ExtendScriptTop& a) {
    tp2parser::ExtendScriptTop x = a;
    x.target = expand(env, a.target);
    x.source = expand(env, a.source);
    x.tra_files = expand_all(env, a.tra_files);
    check_mod_path(env, x.source);
    perform_extend_top(env, x);
  }
  void operator()(const tp2parser::ExtendScriptBottom& a) {
    tp2parser::ExtendScriptBottom x = a;
    x.target = expand(env, a.target);
    x.source = expand(env, a.source);
    x.tra_files = expand_all(env, a.tra_files);
    check_mod_path(env, x.source);
    perform_extend_bottom(env, x);
  }
  void operator()(const tp2parser::AddKit& a) { perform_add_kit(ctx, a); }
  void operator()(const tp2parser::AddMusic& a) { perform_add_music(ctx, a); }
  void operator()(const tp2parser::StringSet& a) { perform_string_set(ctx, a); }

  void operator()(const tp2parser::AtExit& a) { queue_at_exit(expand(env, a.command)); }
  void operator()(const tp2parser::AtInteractiveExit& a) {
    // In a run that is not interactive the command is dropped without a message.
    if (ctx.interactive) queue_at_exit(expand(env, a.command));
  }
  // Nothing is run or queued when installation reaches this action; the same holds for the
  // interactive form below.
  void operator()(const tp2parser::AtUninstall&) {}
  void operator()(const tp2parser::AtInteractiveUninstall&) {}

  void operator()(const tp2parser::Print& a) {
    util::log_and_print("\n%s\n", message_text(env, a.message).c_str());
  }
  void operator()(const tp2parser::Fail& a) {
    std::string s = message_text(env, a.message);
    util::log_and_print("FAILURE:\n%s\n", s.c_str());
    throw util::Failure(s);
  }
  void operator()(const tp2parser::RequireFile& a) {
    const std::string file = expand(env, a.file);
    util::log_and_print("Checking for required files ...\n");
    long long size = util::file_size(file);
    // A file of 0 bytes counts as missing. The exception carries only the file name, since the
    // script's own message has been printed by then.
    if (size > 0) {
      util::log_or_print("[%s] %d bytes", file.c_str(), static_cast<int>(size));
      return;
    }
    util::log_and_print("[%s] not found\n", file.c_str());
    util::log_and_print("\n%s\n", message_text(env, a.message).c_str());
    throw util::Failure(file);
  }
  void operator()(const tp2parser::ForbidFile& a) {
    const std::string file = expand(env, a.file);
    util::log_and_print("Checking for forbidden files ...\n");
    long long size = util::file_size(file);
    // The counterpart of the test for required files: an empty file counts as absent here too, so
    // it neither satisfies a requirement nor trips a ban.
    if (size <= 0) {
      util::log_or_print("[%s] not found (as desired)\n", file.c_str());
      return;
    }
    util::log_and_print("[%s] found: %d bytes\n", file.c_str(), static_cast<int>(size));
    util::log_and_print("\n%s\n", message_text(env, a.message).c_str());
    throw util::Failure(file);
  }
  void operator()(const tp2parser::ActionIf& a) {
    bool result = is_true(env, a.condition);
    util::log_or_print("IF evaluates to %s\n", util::b(result));
    run_actions(env, result ? a.then_actions : a.else_actions);
  }
  void operator()(const tp2parser::Uninstall& a) {
    const std::string file = expand(env, a.tp2_file);
    int c = static_cast<int>(a.component);
    // Comparing the number with its narrowed copy catches one that does not fit an int: 4294967297
    // would narrow to 1, and is reported as not present instead of removing component 1.
    if (a.component != c || !is_installed(file, c)) {
      util::log_or_print("%s component #%d not present, good.\n", file.c_str(), c);
      return;
    }
    if (!uninstall_component(ctx, file, c, false))
      throw util::Failure(format("unable to uninstall %s component #%d", file.c_str(), c));
  }

  // ---- variables
  void operator()(const tp2parser::SetVar& a) { run_set(env, a); }
  void operator()(const tp2parser::SprintVar& a) { assign(env, a.target, sprint_value(env, a)); }
  void operator()(const tp2parser::DefineArray& a) {
    Array& arr = env.vars().array(a.name);
    // Keys are the decimal texts of the positions: the first value is stored under "0", the second
    // under "1".
    for (std::size_t i = 0; i < a.values.size(); ++i)
      arr.set({std::to_string(i)}, substitute(env, a.values[i]));
  }
  void operator()(const tp2parser::DefineAssoc& a) { define_assoc(env, a); }
  void operator()(const tp2parser::ClearArray& a) { env.vars().array(a.name).clear(); }
  void operator()(const tp2parser::ToCase& a) { to_case(env, a); }
  void operator()(const tp2parser::ReadLine& a) {
    std::optional<std::string> l;
    // Input is read only in an interactive run without automatic answers. No attempt to read and a
    // read that returns nothing end in the same failure.
    if (ctx.interactive && !always_yes()) l = read_input_line();
    if (!l) throw util::Failure("ACTION_READLN needs an interactive run");
    env.vars().set(a.name, *l);
  }

  // ---- control flow
  void operator()(const tp2parser::ForLoop<tp2parser::Tp2Action>& a) {
    for (const tp2parser::SetVar& s : a.init) run_set(env, s);
    // Each run of a loop has its own count, so an inner loop starts again from its full limit in
    // every pass of the outer one.
    LoopCount count;
    while (is_true(env, a.condition)) {
      count.next();
      run_actions(env, a.body);
      for (const tp2parser::SetVar& s : a.step) run_set(env, s);
    }
  }
  void operator()(const tp2parser::WhileLoop<tp2parser::Tp2Action>& a) {
    LoopCount count;
    while (is_true(env, a.condition)) {
      count.next();
      run_actions(env, a.body);
    }
  }
  void operator()(const tp2parser::ForEach<tp2parser::Tp2Action>& a) {
    for (const tp2parser::Value& v : a.values) {
      // Each value is evaluated just before its own body, so a later value sees the variables
      // changed by earlier bodies. The list is finite, which is why no loop count is kept.
      env.vars().set(a.var, eval_text(env, v));
      run_actions(env, a.body);
    }
  }
  void operator()(const tp2parser::PhpEach& a) {
    const Array* arr = env.vars().find_array(a.array);
    // An unknown array is treated like an empty one: no body runs and the key and value variables
    // keep what they held.
    if (!arr) return;
    // The body may change the array: the walk is over the entries as they were.
    const std::vector<std::pair<Array::Key, std::string>> entries = arr->entries();
    LoopCount count;
    for (const auto& [key, value] : entries) {
      count.next();
      std::string k;
      // The parts of a key are joined with one blank: the parts "a" and "b" give "a b". An array
      // with one-part keys gives the part itself.
      for (const std::string& part : key) k += (k.empty() ? "" : " ") + part;
      env.vars().set(a.key, k);
      env.vars().set(a.value, value);
      run_actions(env, a.actions);
    }
  }
  void operator()(const tp2parser::Match& a) {
    // The matched value is evaluated once, while the arms' values are evaluated in order only
    // until one is equal. The return leaves after that arm, so at most one arm runs and the
    // default only when none matched.
    const Result m = eval(env, a.value);
    for (const tp2parser::MatchArm& arm : a.arms)
      for (const tp2parser::Value& v : arm.values)
        if (match_equal(m, eval(env, v))) return run_actions(env, arm.actions);
    run_actions(env, a.default_actions);
  }
  void operator()(const tp2parser::BashFor& a) { run_bash_for(env, a); }

  // ---- functions and files
  void operator()(const tp2parser::DefineFunction& a) { define_function(env, a); }
  void operator()(const tp2parser::DefineMacro& a) { define_macro(env, a); }
  void operator()(const tp2parser::CallFunction& a) { call_function(env, a); }
  void operator()(const tp2parser::CallMacro& a) { call_macro(env, a); }
  void operator()(const tp2parser::Include& a) {
    for (const std::string& f : a.files) include_file(env, f);
  }
  void operator()(const tp2parser::Inline& a) {
    // Only the name is substituted; the text is stored as written. A later include or translation
    // load of that name reads it from memory.
    set_overlay_file(env, substitute(env, a.name), a.text);
  }

  // ---- translations and strings
  void operator()(const tp2parser::LoadTra& a) {
    for (const std::string& f : a.files) load_tra(env, f);
  }
  void operator()(const tp2parser::WithTra& a) {
    // Pushed before the files are loaded, so that what they add goes with this table when the
    // actions end.
    const TranslationLayer layer;
    for (const std::string& f : a.files) load_tra(env, f);
    run_actions(env, a.actions);
  }
  void operator()(const tp2parser::AddJournal& a) { run_add_journal(env, a); }
  void operator()(const tp2parser::StringSetEvaluate& a) {
    // The evaluated number is turned back into decimal text, so a computed target takes the same
    // route as one written out.
    perform_string_set(ctx, tp2parser::StringSet{std::to_string(eval_int(env, a.target)), a.text});
  }
  void operator()(const tp2parser::PatchPrint& a) {
    const std::string text = message_text(env, a.text);
    if (a.kind == Kind::Warn)
      util::log_and_print("WARNING: %s\n", text.c_str());
    else
      util::log_and_print("%s\n", text.c_str());
  }
  void operator()(const tp2parser::NoOp&) {}

  // ---- patches over texts held by the script
  void operator()(const tp2parser::PatchSave& a) {
    std::string buffer = substitute(env, a.text);
    run_patch_list(env, buffer, a.patches);
    // Reached only when the whole patch list succeeded; a failing patch leaves the target variable
    // as it was.
    assign(env, a.target, std::move(buffer));
  }
  void operator()(const tp2parser::OuterPatch& a) {
    // The patched text is dropped at the end. What remains is what the patches did elsewhere, such
    // as variables they set.
    std::string buffer = substitute(env, a.text);
    run_patch_list(env, buffer, a.patches);
  }

  void operator()(const tp2parser::Unsupported& a) { not_supported(ctx, line, a.keyword); }
};

}  // namespace

// ---------------------------------------------------------------------------

void run_actions(Env& env, const std::vector<tp2parser::Tp2Action>& actions) {
  for (const tp2parser::Tp2Action& a : actions) run_action(env, a);
}

void run_action(Env& env, const tp2parser::Tp2Action& action) {
  // Actions nested in this one set their own line; on return the outer line is put back, so a
  // containing action has its own again after its body.
  const int outer = std::exchange(env.line, action.line);
  for (const std::string& w : action.keyword_shaped_files) {
    const std::string name = expand(env, w);
    // Tested when the action runs, not when the script is parsed, because an earlier action may
    // have created the file on disk or in memory. The result is only a warning: the action still
    // runs.
    if (overlay_file(env, name) || util::file_exists(name)) continue;
    util::log_and_print("WARNING: [%s] line %d: [%s] names no file; it looks like a misspelt %s\n",
                        (env.file.empty() ? env.ctx.tp2_file : env.file).c_str(), action.line,
                        w.c_str(), tp2parser::closest_keyword(w).c_str());
  }
  // The cast hands std::visit the variant itself, without the line, keyword and file list that
  // Tp2Action adds to it.
  std::visit(ActionVisitor{env, action.line, action.keyword},
             static_cast<const tp2parser::Tp2ActionVariant&>(action));
  env.line = outer;
}

// Runs a single action in an Env of its own, so the line, file and buffer recorded in it end with
// the call.
void perform_action(InstallContext& ctx, const tp2parser::Tp2Action& action) {
  Env env(ctx);
  run_action(env, action);
}

void run_patch_list(Env& env, std::string& buffer, const std::vector<tp2parser::Patch>& patches) {
  std::string* outer = std::exchange(env.buffer, &buffer);
  // Restoring in a destructor covers a patch that throws. Without it env.buffer would still point
  // at the caller's local string after that string was destroyed.
  struct Restore {
    Env& e;
    std::string* b;
    ~Restore() { e.buffer = b; }
  } restore{env, outer};
  tp_patch::run_patches(env, buffer, patches);
}

void define_function(Env& env, const tp2parser::DefineFunction& d) {
  Function f;
  f.kind = d.patch ? FunctionKind::Patch : FunctionKind::Action;
  f.name = d.name;
  f.int_vars = d.int_vars;
  f.str_vars = d.str_vars;
  f.rets = d.rets;
  f.ret_arrays = d.ret_arrays;
  // Only pointers into the parsed tree are kept, so the tree must outlive the definition.
  // include_file holds on to the trees it parses for this reason.
  f.actions = &d.actions;
  f.patches = &d.patches;
  const std::string key = util::upper(d.name);
  // Functions and macros share one table under upper-cased names, so the last definition of a name
  // replaces an earlier one of either sort, with no more than a log line.
  if (env.run().functions.count(key)) util::log_only("function %s redefined\n", d.name.c_str());
  env.run().functions[key] = std::move(f);
}

void define_macro(Env& env, const tp2parser::DefineMacro& d) {
  Function f;
  f.kind = d.patch ? FunctionKind::Patch : FunctionKind::Action;
  // Macros have no parameters or returned values. This flag makes find_function refuse a macro
  // called as a function, and the reverse.
  f.macro = true;
  f.name = d.name;
  f.actions = &d.actions;
  f.patches = &d.patches;
  const std::string key = util::upper(d.name);
  if (env.run().functions.count(key)) util::log_only("function %s redefined\n", d.name.c_str());
  env.run().functions[key] = std::move(f);
}

namespace {

const char* kind_word(FunctionKind k) { return k == FunctionKind::Patch ? "patch" : "action"; }

// The function `name` for a call of kind `kind`, after the failures of an
// unknown name or of the other kind.
Function find_function(Env& env, const std::string& name, FunctionKind kind, bool macro) {
  const auto it = env.run().functions.find(util::upper(name));
  if (it == env.run().functions.end())
    fail_with(format("[%s] function %s is not defined (it may come from a library file that is "
                     "not present)",
                     env.ctx.tp2_file.c_str(), name.c_str()));
  const Function& f = it->second;
  if (f.kind != kind)
    fail_with(format("function %s is a %s function", name.c_str(), kind_word(f.kind)));
  if (f.macro != macro)
    fail_with(format("%s is a %s, not a %s", name.c_str(), f.macro ? "macro" : "function",
                     macro ? "macro" : "function"));
  // Returned as a copy because the body about to run may define the same name again, which
  // overwrites the table's entry.
  return f;
}

// A built-in body is tried first and gets only `env`; its parameters are ordinary variables by
// then.
void run_body(Env& env, const Function& f) {
  if (f.builtin) {
    f.builtin(env);
  } else if (f.kind == FunctionKind::Action) {
    if (f.actions) run_actions(env, *f.actions);
  } else {
    if (!env.buffer) throw util::Failure(format("patch function %s called outside a patch", f.name.c_str()));
    // The body patches the buffer already being patched in place, so the caller's remaining
    // patches see its changes.
    if (f.patches) run_patch_list(env, *env.buffer, *f.patches);
  }
}

// The first binding of that name wins if there are several. The name must match in case, unlike
// the names of functions. The result points into `args`.
const tp2parser::Binding* argument(const std::vector<tp2parser::Binding>& args,
                                   const std::string& name) {
  for (const tp2parser::Binding& b : args)
    if (b.name == name) return &b;
  return nullptr;
}

bool has_param(const std::vector<tp2parser::Binding>& params, const std::string& name) {
  return argument(params, name) != nullptr;
}

}  // namespace

// Runs a function in a copy of the caller's variables: the body can read all of them, but only the
// values and arrays named as returned by the call reach the caller. Files, buffers and definitions
// the body changes are not undone.
void call_function(Env& env, const tp2parser::CallFunction& call) {
  const Function f =
      find_function(env, call.name, call.patch ? FunctionKind::Patch : FunctionKind::Action, false);
  // The arguments are evaluated in the caller's variables, before any is set.
  std::vector<std::pair<std::string, std::string>> values;
  // The value comes from the first source that exists: the argument's expression, the caller's
  // variable of that name for an argument without one, the parameter's default, then 0. With a
  // default of 5, `n = 2 + 1` passes 3, a bare `n` passes the caller's n and leaving it out passes
  // 5.
  for (const tp2parser::Binding& p : f.int_vars) {
    const tp2parser::Binding* a = argument(call.int_vars, p.name);
    long long n = 0;
    if (a && a->value)
      n = eval_int(env, *a->value);
    else if (a)
      n = eval_int(env, tp2parser::Value{tp2parser::Var{a->name}});
    else if (p.value)
      n = eval_int(env, *p.value);
    values.emplace_back(p.name, std::to_string(n));
  }
  for (const tp2parser::Binding& p : f.str_vars) {
    const tp2parser::Binding* a = argument(call.str_vars, p.name);
    std::string t;
    if (a && a->value) {
      t = eval_text(env, *a->value);
    } else if (a) {
      // A bare string argument copies the variable's text without evaluating it; an undefined
      // variable is a failure. A parameter with neither argument nor default becomes the empty
      // text.
      const std::string* v = env.vars().get(a->name);
      if (!v)
        throw util::Failure(format("[%s] is not a number or a defined variable", a->name.c_str()));
      t = *v;
    } else if (p.value) {
      t = eval_text(env, *p.value);
    }
    values.emplace_back(p.name, std::move(t));
  }
  // Each argument is looked up in the list of its own type, so a string parameter passed as an
  // integer argument is reported as unknown as well.
  for (const auto* list : {&call.int_vars, &call.str_vars})
    for (const tp2parser::Binding& a : *list)
      if (!has_param(list == &call.int_vars ? f.int_vars : f.str_vars, a.name))
        util::log_and_print("WARNING: function %s has no parameter %s; the argument is ignored\n",
                            call.name.c_str(), a.name.c_str());

  // Saved after the arguments are evaluated and before the parameters are set, so the parameters
  // never overwrite the caller's variables for good.
  Variables caller = env.vars();
  for (auto& [name, value] : values) env.vars().set(name, std::move(value));
  try {
    run_body(env, f);
  } catch (const util::Failure& e) {
    // The caller's variables come back before the failure travels on, so whoever catches it does
    // not see the function's own.
    env.vars() = std::move(caller);
    util::log_and_print("ERROR: in function %s: %s\n", call.name.c_str(), e.what());
    // Each level adds its name, so a failure in b called from a reads "in function a: in function
    // b: ...".
    throw util::Failure(format("in function %s: %s", call.name.c_str(), e.what()));
  }
  // One step puts the caller's variables back and keeps the function's set aside, for the returned
  // values to be read from.
  Variables inside = std::exchange(env.vars(), std::move(caller));
  for (const tp2parser::Returned& r : call.rets) {
    // `from` is the name inside the function and r.name the one in the caller; without a `from`
    // both are the same.
    const std::string& from = r.from ? *r.from : r.name;
    const std::string* v = inside.get(from);
    if (!v) fail_with(format("function %s did not set %s", call.name.c_str(), from.c_str()));
    env.vars().set(r.name, *v);
  }
  for (const tp2parser::Returned& r : call.ret_arrays) {
    const std::string& from = r.from ? *r.from : r.name;
    const Array* a = inside.find_array(from);
    Array& to = env.vars().array(r.name);
    // Entries are merged into the caller's array: equal keys are overwritten and others stay. An
    // array the function does not have is no failure, unlike a missing variable above.
    if (a)
      for (const auto& [key, value] : a->entries()) to.set(key, value);
  }
}

// No variables are saved or restored: a macro works directly in the caller's, and what it sets
// stays. Its failures pass on without the macro's name.
void call_macro(Env& env, const tp2parser::CallMacro& call) {
  const Function f =
      find_function(env, call.name, call.patch ? FunctionKind::Patch : FunctionKind::Action, true);
  run_body(env, f);
}

void register_builtin(const std::string& name, FunctionKind kind, BuiltinParams params,
                      std::function<void(Env&)> body) {
  Function f;
  f.kind = kind;
  f.name = name;
  // Plain defaults are wrapped as parsed values, so call_function treats built-in and
  // script-defined parameters alike. Registering a name again replaces the earlier entry.
  for (auto& [n, d] : params.int_vars)
    f.int_vars.push_back({n, tp2parser::Value{tp2parser::Int{d, std::to_string(d)}}});
  for (auto& [n, d] : params.str_vars) f.str_vars.push_back({n, tp2parser::Value{tp2parser::Str{d}}});
  f.rets = std::move(params.rets);
  f.ret_arrays = std::move(params.ret_arrays);
  f.builtin = std::move(body);
  registry()[util::upper(name)] = std::move(f);
}

const std::map<std::string, Function>& builtin_functions() { return registry(); }

void include_file(Env& env, const std::string& written) {
  const std::string file = mod_path(env, written);
  std::shared_ptr<const std::vector<tp2parser::Tp2Action>> tree;
  if (const std::string* text = overlay_file(env, file)) {
    // It may have been rewritten since it was last included.
    tree = std::make_shared<const std::vector<tp2parser::Tp2Action>>(
        tp2parser::parse_tp2_actions(file, *text));
    // Functions defined by this text point into its tree, so each parsed tree is kept even after
    // the same name is parsed again.
    env.run().kept_trees.push_back(tree);
  } else {
    const std::string key = fold_mod_name(file);
    // This creates an empty entry when the file is new. If the parser throws, the entry stays
    // empty and the next include tries again; once filled, it is reused without reading the disk
    // again.
    auto& cached = env.run().includes[key];
    if (!cached) {
      if (!util::is_regular_file(file)) {
        // Removes the entry just created. `cached` refers to it and must not be used after this,
        // which holds because fail_with does not return.
        env.run().includes.erase(key);
        fail_with(format("INCLUDE [%s]: file not found", file.c_str()));
      }
      cached = std::make_shared<const std::vector<tp2parser::Tp2Action>>(
          tp2parser::parse_tp2_actions(file, util::load_file(file)));
    }
    tree = cached;
  }
  // Warnings name env.file, so the including file has to be put back on both ways out, after a
  // failure as well as after a normal end.
  const std::string outer = std::exchange(env.file, file);
  try {
    run_actions(env, *tree);
  } catch (...) {
    env.file = outer;
    throw;
  }
  env.file = outer;
}

// A null result means the name is not held in memory; a file held with empty text still gives a
// pointer. The pointer leads into the table, so copy the text before anything may drop the entry.
const std::string* overlay_file(const Env& env, std::string_view name) {
  const auto& o = env.run().overlay;
  const auto it = o.find(fold_mod_name(name));
  return it == o.end() ? nullptr : &it->second.second;
}

void set_overlay_file(Env& env, std::string_view name, std::string text) {
  // The folded name is the key, while the name as given is kept beside the text. An existing entry
  // is replaced.
  env.run().overlay[fold_mod_name(name)] = {std::string(name), std::move(text)};
}

void drop_overlay_file(Env& env, std::string_view name) {
  env.run().overlay.erase(fold_mod_name(name));
}

bool writes_to_overlay(const Env& env, std::string_view name) {
  // rfind with position 0 tests only the start of the name. A name with such a prefix goes to
  // memory even before it exists there; another name does so only once it is held there.
  return name.rfind(".../", 0) == 0 || name.rfind("...\\", 0) == 0 ||
         overlay_file(env, name) != nullptr;
}

std::string load_mod_file(Env& env, const std::string& name) {
  if (const std::string* t = overlay_file(env, name)) return *t;
  return util::load_file(name);
}

void check_mod_path(const Env&, std::string_view path) {
  if (path.rfind(".../", 0) == 0 || path.rfind("...\\", 0) == 0) return;
  if (util::leads_outside(path))
    fail_with(format("[%s] leads outside the game directory: refused", std::string(path).c_str()));
}

// Expands first and checks the result, so what variables contribute to the path is checked too.
std::string mod_path(Env& env, std::string_view written) {
  std::string p = expand(env, std::string(written));
  check_mod_path(env, p);
  return p;
}

}  // namespace tavik::tp
