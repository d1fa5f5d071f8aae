// The installer actions beyond copying: compiling the mod's dialogues,
// creating directories, extending compiled scripts, editing 2DA tables,
// adding kits and music, and setting strings. Every table and script they
// change is written whole into the game's override directory through the
// backup layer, so a component's changes can be rolled back and uninstalled.

#include "installer/tp_actions.h"

#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compiler/bafc.h"
#include "compiler/dc.h"
#include "compiler/script_sources.h"
#include "foundation/backup.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"
#include "foundation/var.h"
#include "installer/tp_eval.h"
#include "installer/tp_run.h"
#include "installer/tptable.h"
#include "resources/bcs.h"
#include "resources/key.h"
#include "resources/load.h"
#include "resources/tlk.h"
#include "script/tp2parser.h"

namespace tavik::tp {

namespace {

using util::format;

using util::base_name;

// `text` with every "%s" replaced by the chosen language's directory (no
// change when no language was chosen).
std::string with_language(const InstallContext& ctx, const std::string& text) {
  if (!ctx.language) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      out += ctx.language->directory;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A translation table of its own for one COMPILE or EXTEND, removed again
// also when the action fails, so the tables below it are what later actions
// see. Its sources also read the component's own translations (the
// language's files, LOAD_TRA): a mod's script may take its texts from them.
struct TranslationLayer {
  TranslationLayer() { dc::push_translations_over(); }
  ~TranslationLayer() { dc::pop_translations(); }
  TranslationLayer(const TranslationLayer&) = delete;
  TranslationLayer& operator=(const TranslationLayer&) = delete;
};

// The contents of a game table or script as the actions read it: the name
// upper-cased, search directories first; a tolerated missing one is empty.
std::string game_file(InstallContext& ctx, const std::string& file) {
  auto [name, ext] = util::split_ext(util::upper(file));
  return load::load_resource(*ctx.game, true, name, ext).bytes;
}

// Writes a table or script built in memory into the override directory. Its
// name is a resource's, so it may not lead out of that directory.
void save_override(const std::string& file, const std::string& bytes) {
  if (file.find_first_of("/\\") != std::string::npos || file.find("..") != std::string::npos)
    throw util::Failure(format("[%s] is not the name of a table or script: it holds a path "
                               "separator or \"..\"",
                               file.c_str()));
  stats::time("saving files", [&] { util::write_whole_file("override/" + file, bytes, true); });
}

// The conditions of APPEND, checked in order until one does not hold; each
// check of a text is logged.
bool append_conditions_hold(const std::string& text, const std::string& table,
                            std::string_view contents,
                            const std::vector<tp2parser::CopyCondition>& conditions) {
  const char* t = text.c_str();
  const char* f = table.c_str();
  for (const tp2parser::CopyCondition& c : conditions) {
    if (const auto* m = std::get_if<tp2parser::IfMatches>(&c)) {
      const char* p = m->pattern.c_str();
      if (contents.find(m->pattern) == std::string_view::npos) {
        util::log_only("Not appending [%.10s...] to [%s] because it does NOT contain [%s]\n", t, f,
                       p);
        return false;
      }
      util::log_only("May append [%.10s...] to [%s] because it DOES contain [%s]\n", t, f, p);
    } else if (const auto* u = std::get_if<tp2parser::Unless>(&c)) {
      const char* p = u->pattern.c_str();
      if (contents.find(u->pattern) != std::string_view::npos) {
        util::log_only("Not appending [%.10s...] to [%s] because it DOES contains [%s]\n", t, f,
                       p);
        return false;
      }
      util::log_only("May append [%.10s...] to [%s] because it does NOT contain [%s]\n", t, f, p);
    } else if (const auto* s = std::get_if<tp2parser::IfSizeIs>(&c)) {
      if (static_cast<long long>(contents.size()) != s->size) return false;
    }
  }
  return true;
}

// The conditions of APPEND_COL, with their own messages.
bool column_conditions_hold(const std::string& table, std::string_view contents,
                            const std::vector<tp2parser::CopyCondition>& conditions) {
  const char* f = table.c_str();
  for (const tp2parser::CopyCondition& c : conditions) {
    if (const auto* m = std::get_if<tp2parser::IfMatches>(&c)) {
      const char* p = m->pattern.c_str();
      if (contents.find(m->pattern) == std::string_view::npos) {
        util::log_only("Not appending cols to [%s] because it does NOT contain [%s]\n", f, p);
        return false;
      }
      util::log_only("May append cols to [%s] because it DOES contain [%s]\n", f, p);
    } else if (const auto* u = std::get_if<tp2parser::Unless>(&c)) {
      const char* p = u->pattern.c_str();
      if (contents.find(u->pattern) != std::string_view::npos) {
        util::log_only("Not appending cols to [%s] because it DOES contains [%s]\n", f, p);
        return false;
      }
      util::log_only("May append cols to [%s] because it does NOT contain [%s]\n", f, p);
    } else if (const auto* s = std::get_if<tp2parser::IfSizeIs>(&c)) {
      if (static_cast<long long>(contents.size()) != s->size) return false;
    }
  }
  return true;
}

// Whether a COMPILE or EXTEND file is a script source (BAF) rather than a
// dialogue source or a compiled script.
bool is_script_source(const std::string& file) {
  return util::upper(util::split_ext(file).second) == "BAF";
}

// The compiled bytes of script source `text` of `file`, against the game's
// tables as they are now.
std::string compile_script(load::Game& game, const std::string& file, std::string_view text) {
  try {
    return bafc::compile_baf(game, file, text);
  } catch (const util::Failure& f) {
    util::log_and_print("ERROR: problem compiling [%s]: %s\n", file.c_str(), f.what());
    throw;
  }
}

// A compiled source goes into a script that must have its objects laid out
// as the compiler writes them.
void check_target_layout(const load::Game& game, const std::string& source,
                         std::string_view target_bytes) {
  const std::optional<int> numbers = bcs::first_object_numbers(target_bytes);
  if (!numbers) return;
  try {
    bafc::require_layout(game, *numbers);
  } catch (const util::Failure& f) {
    util::log_and_print("ERROR: problem compiling [%s]: %s\n", source.c_str(), f.what());
    throw;
  }
}

// EXTEND_TOP and EXTEND_BOTTOM.
void extend_script(Env& env, bool at_top, bool use_regexp, const std::string& target,
                   const std::string& source, const std::vector<tp2parser::Patch>& patches,
                   const std::vector<std::string>& tra_files) {
  InstallContext& ctx = env.ctx;
  util::log_and_print("Extending game scripts ...\n");
  // The USING translations are there for the @n of a script source.
  const TranslationLayer layer;
  for (const std::string& tra : tra_files) {
    const std::string file = with_language(ctx, tra);
    if (const std::string* text = overlay_file(env, file))
      script_sources::load_tra_text(file, *text);
    else
      script_sources::load_tra_file(file);
  }
  std::vector<std::string> targets;
  if (use_regexp) {
    const util::Regex re(target, true);
    const std::vector<std::string>& names = key::resource_names(ctx.game->key);
    const std::vector<std::size_t> found = key::names_matching(ctx.game->key, re);
    for (auto it = found.rbegin(); it != found.rend(); ++it) targets.push_back(names[*it]);
  }
  if (targets.empty()) targets.push_back(target);

  std::string source_text = load_mod_file(env, source);
  try {
    run_patch_list(env, source_text, patches);
  } catch (const util::Failure&) {
    util::log_and_print("ERROR: [%s] -> [%s] Patching Failed (EXTEND_TOP/BOTTOM)\n",
                        source.c_str(), target.c_str());
    throw;
  }
  // A script source is compiled once for every target; its patches have
  // edited the text as its author wrote it.
  const bool is_source = is_script_source(source);
  if (is_source) source_text = compile_script(*ctx.game, source, source_text);
  const std::string new_body = bcs_body(source_text);

  for (const std::string& t : targets) {
    const std::string old = game_file(ctx, t);
    if (is_source) check_target_layout(*ctx.game, source, old);
    const std::string old_body = bcs_body(old);
    std::string out = "SC\n";
    if (at_top) {
      out += new_body + "\n";
      if (!old_body.empty()) out += old_body + "\n";
    } else {
      if (!old_body.empty()) out += old_body + "\n";
      out += new_body + "\n";
    }
    out += "SC\n";
    save_override(t, out);
    util::log_or_print("Extended script [%s] with [%s]\n", t.c_str(), source.c_str());
  }
}

// Puts the tolerated-missing list back as it was when the guard goes.
class ToleratedMissing {
 public:
  explicit ToleratedMissing(std::vector<std::string> names)
      : saved_(std::exchange(load::tolerated_missing(), std::move(names))) {}
  ~ToleratedMissing() { load::tolerated_missing() = std::move(saved_); }
  ToleratedMissing(const ToleratedMissing&) = delete;
  ToleratedMissing& operator=(const ToleratedMissing&) = delete;

 private:
  std::vector<std::string> saved_;
};

[[noreturn]] void refuse_strref() { throw util::Failure("SET_STRING does not allow #strrefs"); }

// The literal a STRING_SET text stands for, following translations in the
// top table; a string reference, given or reached, is refused.
tlk::LocalString literal_of(const dlg::TlkString& text) {
  const dlg::TlkString meant = dc::final_translation(text);
  const auto* local = dlg::local_text(meant);
  if (!local) refuse_strref();
  return *local;
}

}  // namespace

void perform_compile(InstallContext& ctx, const tp2parser::Compile& action) {
  Env env(ctx);
  perform_compile(env, action);
}

void perform_compile(Env& env, const tp2parser::Compile& action) {
  InstallContext& ctx = env.ctx;
  // Script sources go beside the dialogues; each list keeps its order.
  std::vector<std::string> d_files, scripts;
  for (const std::string& f : action.d_files) (is_script_source(f) ? scripts : d_files).push_back(f);
  const int d_count = static_cast<int>(d_files.size());
  if (!d_files.empty()) util::log_and_print("Compiling %d dialogue(s) ...\n", d_count);
  const TranslationLayer layer;
  const auto load_tra = [&](const std::string& file) {
    if (const std::string* text = overlay_file(env, file))
      script_sources::load_tra_text(file, *text);
    else
      script_sources::load_tra_file(file);
  };
  // EVALUATE_BUFFER: each source's variables are put in before it is parsed.
  const auto source_text = [&](const std::string& file) {
    std::string text = load_mod_file(env, file);
    return action.evaluate ? substitute(env, text) : text;
  };
  // The AUTO_TRA files of a source: dir/base.TRA for each AUTO_TRA directory.
  const auto load_auto_tra = [&](const std::string& source) {
    if (!ctx.tp2) return;
    const std::string base = util::split_ext(base_name(source)).first;
    for (const tp2parser::Tp2Flag& flag : ctx.tp2->flags)
      if (const auto* auto_tra = std::get_if<tp2parser::AutoTra>(&flag))
        load_tra(with_language(ctx, auto_tra->directory) + "/" + base + ".TRA");
  };
  for (const std::string& tra : action.tra_files) load_tra(with_language(ctx, tra));
  if (!scripts.empty())
    util::log_and_print("Compiling %d script(s) ...\n", static_cast<int>(scripts.size()));
  for (const std::string& script : scripts) {
    load_auto_tra(script);
    std::string text;
    try {
      text = source_text(script);
    } catch (const util::Failure& f) {
      util::log_and_print("ERROR: problem compiling [%s]: %s\n", script.c_str(), f.what());
      throw;
    }
    const std::string bytes = compile_script(*ctx.game, script, text);
    const std::string name = util::upper(util::split_ext(base_name(script)).first) + ".BCS";
    save_override(name, bytes);
    util::log_or_print("[%s] compiled to [%s]\n", script.c_str(), ("override/" + name).c_str());
  }
  if (d_files.empty()) return;
  for (const std::string& d : d_files) {
    load_auto_tra(d);
    const dc::BoundGame bound(*ctx.game);
    if (overlay_file(env, d) || action.evaluate) {
      std::string text;
      try {
        text = source_text(d);
      } catch (const util::Failure& f) {
        util::log_and_print("ERROR: problem loading D file [%s]: %s\n file", d.c_str(), f.what());
        throw;
      }
      script_sources::parse_d_text(d, std::move(text));
    } else {
      script_sources::parse_d_file(d);
    }
  }
  util::log_and_print("Processing %d dialogue(s) ... (please be patient)\n", d_count);
  script_sources::compile_and_save_dialogues(*ctx.game, "override");
}

void perform_mkdir(InstallContext&, const tp2parser::Mkdir& action) {
  util::log_and_print("Creating %d directories\n", static_cast<int>(action.directories.size()));
  for (const std::string& dir : action.directories) {
    util::make_directory(util::resolve_path(dir));  // one that exists is passed over
    // A later name may lie inside this one.
    util::forget_directory_listings();
  }
}

void perform_append_text(InstallContext& ctx, const tp2parser::AppendText& action) {
  util::log_and_print("Appending game text ...\n");
  const std::string contents = game_file(ctx, action.file);
  if (!append_conditions_hold(action.text, action.file, contents, action.conditions)) return;
  save_override(action.file, tptable::appended_text(contents, action.text));
  util::log_or_print("Appended text to [%s]\n", action.file.c_str());
}

void perform_append_col(InstallContext& ctx, const tp2parser::AppendCol& action) {
  util::log_and_print("Appending game text column-wise ...\n");
  const std::string contents = game_file(ctx, action.file);
  const char* f = action.file.c_str();
  if (contents.empty()) {
    util::log_or_print("[%s]: empty or does not exist\n", f);
    return;
  }
  if (!column_conditions_hold(action.file, contents, action.conditions)) return;
  const std::vector<std::string> lines = tptable::table_lines(contents);
  if (lines.size() != action.cells.size()) {
    util::log_and_print("Cannot append column-wise because there are %d lines in %s but I was "
                        "only given %d things to append\n",
                        static_cast<int>(lines.size()), f, static_cast<int>(action.cells.size()));
    throw util::Failure("cannot append column-wise to " + action.file);
  }
  save_override(action.file, tptable::appended_column(lines, action.cells));
  util::log_or_print("Appended text to [%s] column-wise\n", f);
}

void perform_set_column(InstallContext& ctx, const tp2parser::SetColumn& action) {
  util::log_and_print("Setting game text column-wise ...\n");
  const std::string contents = game_file(ctx, action.file);
  const char* f = action.file.c_str();
  if (contents.empty()) {
    util::log_or_print("[%s]: empty or does not exist\n", f);
    return;
  }
  const std::vector<std::string> lines = tptable::table_lines(contents);
  if (lines.size() != action.cells.size()) {
    util::log_and_print("Cannot set column-wise because there are %d lines in %s but I was only "
                        "given %d things to append\n",
                        static_cast<int>(lines.size()), f, static_cast<int>(action.cells.size()));
    throw util::Failure("cannot set column-wise to " + action.file);
  }
  save_override(action.file, tptable::set_column_text(lines, action.cells, action.column));
  util::log_or_print("Set text in [%s] column-wise\n", f);
}

void perform_extend_top(Env& env, const tp2parser::ExtendScriptTop& action) {
  extend_script(env, true, action.use_regexp, action.target, action.source, action.patches,
                action.tra_files);
}

void perform_extend_bottom(Env& env, const tp2parser::ExtendScriptBottom& action) {
  extend_script(env, false, action.use_regexp, action.target, action.source, action.patches,
                action.tra_files);
}

void perform_extend_top(InstallContext& ctx, const tp2parser::ExtendScriptTop& action) {
  Env env(ctx);
  perform_extend_top(env, action);
}

void perform_extend_bottom(InstallContext& ctx, const tp2parser::ExtendScriptBottom& action) {
  Env env(ctx);
  perform_extend_bottom(env, action);
}

void perform_add_kit(InstallContext& ctx, const tp2parser::AddKit& action) {
  const tp2parser::KitSpec& kit = *action.kit;
  const char* name = kit.kit_name.c_str();
  util::log_and_print("Adding %s Kit ...\n", name);

  const std::string kitlist = "override/kitlist.2da";
  if (util::file_size(kitlist) > 0 &&
      util::Regex(kit.kit_name, true).search(util::load_file(kitlist), 0)) {
    util::log_and_print("\n\nERROR: Kit [%s] already present! Skipping!\n\n", name);
    return;
  }

  // Everything the rows need is worked out before the first table changes.
  const std::string ability_base = util::upper(base_name(kit.ability_file));
  const std::string ability_table = util::split_ext(ability_base).first;
  const std::int32_t lower = dc::resolve_strref(*ctx.game, kit.lower_text);
  const std::int32_t mixed = dc::resolve_strref(*ctx.game, kit.mixed_text);
  const std::int32_t help = dc::resolve_strref(*ctx.game, kit.help_text);
  const long long k = tptable::next_row_number(*ctx.game, "KITLIST.2DA");
  const long long w = tptable::last_column_index(*ctx.game, "WEAPPROF.2DA");
  std::vector<std::pair<std::string, long long>> extra_rows;
  for (const std::string& x : tptable::line_fields(kit.extra_tables))
    extra_rows.emplace_back(x + ".2DA", tptable::next_row_number(*ctx.game, x + ".2DA"));

  std::vector<std::string> missing = {"LUABBR.2DA", "25STWEAP.2DA"};
  if (ctx.tp2) missing.insert(missing.end(), ctx.tp2->allow_missing.begin(),
                              ctx.tp2->allow_missing.end());
  {
    const ToleratedMissing tolerated(std::move(missing));
    const auto append = [&](const std::string& table, const std::string& text) {
      perform_append_text(ctx, tp2parser::AppendText{table, text, {}});
    };
    append("CLASWEAP.2DA", kit.clasweap);
    std::vector<std::string> prof = {"", ""};
    for (std::string& v : tptable::line_fields(kit.weapprof)) prof.push_back(std::move(v));
    perform_append_col(ctx, tp2parser::AppendCol{"WEAPPROF.2DA", std::move(prof), {}});
    append("ABCLASRQ.2DA", kit.abclasrq);
    append("ABDCDSRQ.2DA", kit.abdcdsrq);
    append("ABDCSCRQ.2DA", kit.abdcscrq);
    append("ALIGNMNT.2DA", kit.alignmnt);
    tp2parser::Copy copy;
    copy.files = {{kit.ability_file, "override/" + ability_base}};
    perform_copy(ctx, copy);
    append("KITLIST.2DA", format("%lld  %s %d %d %d %s %lld %s", k, name, lower, mixed, help,
                                 ability_table.c_str(), w, kit.kitlist_value.c_str()));
    append("LUABBR.2DA", format("%s     %s", name, kit.abbreviation.c_str()));
    std::vector<std::string> stweap = {"", "", kit.kit_name};
    stweap.insert(stweap.end(), kit.stweap_cells.begin(), kit.stweap_cells.end());
    perform_set_column(ctx, tp2parser::SetColumn{"25STWEAP.2DA", std::move(stweap), w + 1});
    append("ABCLSMOD.2DA", kit.abclsmod);
    append("DUALCLAS.2DA", kit.dualclas);
    for (const auto& [table, row] : extra_rows) append(table, format("%lld  %lld", row, k));
  }

  var::set_var(kit.kit_name, std::to_string(k));
  // The script's own variables hold it too.
  if (ctx.run) ctx.run->vars.set_int(kit.kit_name, k);
  util::log_and_print("Added %s Kit\n", name);
}

void perform_add_music(InstallContext& ctx, const tp2parser::AddMusic& action) {
  const char* name = action.name.c_str();
  util::log_and_print("Adding %s Music ...\n", name);
  const long long n = tptable::next_row_number(*ctx.game, "SONGLIST.2DA");
  const std::string file = base_name(action.file);
  perform_append_text(ctx,
                      tp2parser::AppendText{"SONGLIST.2DA", format("%lld %s %s", n, name,
                                                                 file.c_str()),
                                          {}});
  tp2parser::Copy copy;
  copy.files = {{action.file, "music/" + file}};
  perform_copy(ctx, copy);
  var::set_var(action.name, std::to_string(n));
  if (ctx.run) ctx.run->vars.set_int(action.name, n);
  util::log_and_print("Added %s Music\n", name);
}

void perform_string_set(InstallContext& ctx, const tp2parser::StringSet& action) {
  load::Game& game = *ctx.game;
  std::vector<long long> indices;
  if (const auto n = util::int_of_text(action.target)) {
    indices.push_back(*n);
  } else if (const std::vector<int>* found =
                 game.tlk_index.strrefs_of(game.tlk, action.target)) {
    // The index is not rebuilt when strings change in place: an entry
    // changed away from the text since is no longer one to change.
    for (int i : *found)
      if (static_cast<std::size_t>(i) < game.tlk.size() &&
          game.tlk[static_cast<std::size_t>(i)].text == action.target)
        indices.push_back(i);
  }
  for (long long n : indices) {
    util::log_and_print("Changing string #%lld\n", n);
    const tlk::LocalString literal = literal_of(action.text);
    const auto [male, female] = tlk::entries_of_local(literal);
    if (n < INT_MIN || n > INT_MAX) {
      util::log_and_print("SET_STRING %lld out of range 0 -- %d\n", n,
                          static_cast<int>(game.tlk.size()));
      throw util::Failure("SET_STRING out of range");
    }
    keep_string_for_uninstall(game, static_cast<int>(n));
    load::set_string(game, static_cast<int>(n), male, female);
  }
}

}  // namespace tavik::tp
