#include "compiler/script_sources.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "compiler/dc.h"
#include "compiler/pictures.h"
#include "dialogue/dlg.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "foundation/var.h"
#include "script/dlexer.h"
#include "script/dparser.h"
#include "script/parser_core.h"

namespace tavik::script_sources {

namespace {

using util::Failure;

// The scripts parsed since the trees were last forgotten, by file name, with
// the text each tree was parsed from.
struct ParsedScript {
  std::string text;
  std::shared_ptr<const tp2parser::Tp2File> tree;
};
std::map<std::string, ParsedScript> parsed_scripts;

}  // namespace

std::shared_ptr<const tp2parser::Tp2File> parse_tp2_file(const std::string& file) {
  std::string text = util::read_whole_file(file);
  // With a game bound, translation references and forced strings are
  // resolved while parsing, and inline texts may be recorded: such a tree
  // depends on more than the text, so it is neither reused nor kept.
  const bool text_alone = dc::current_game() == nullptr && parser_core::inline_record() == nullptr;
  std::shared_ptr<const tp2parser::Tp2File> tree;
  const auto known = parsed_scripts.find(file);
  if (text_alone && known != parsed_scripts.end() && known->second.text == text) {
    tree = known->second.tree;
  } else {
    tree = std::make_shared<const tp2parser::Tp2File>(
        stats::time("parsing .TP files", [&] { return tp2parser::parse_tp2(file, text); }));
    if (text_alone) parsed_scripts[file] = ParsedScript{std::move(text), tree};
  }
  util::log_or_print("[%s] parsed (for uninstall)\n", file.c_str());
  return tree;
}

void load_tra_file(const std::string& file) {
  if (util::file_size(file) <= 0) {
    // A mod's language may list files it does not ship: skipped, but named.
    if (!util::file_exists(file))
      util::log_and_print("WARNING: TRA file [%s] not found: its translations are missing\n",
                          file.c_str());
    return;
  }
  std::string text;
  try {
    text = util::read_whole_file(file);
  } catch (const Failure& f) {
    util::log_and_print("ERROR: problem loading TRA file [%s]: %s\n file", file.c_str(), f.what());
    throw;
  }
  load_tra_text(file, text);
}

void load_tra_text(const std::string& file, const std::string& text) {
  try {
    std::vector<dparser::Translation> entries =
        stats::time("parsing .TRA files", [&] { return dparser::parse_tra(file, text); });
    util::log_or_print("[%s] parsed (%d translation strings)\n", file.c_str(),
                       static_cast<int>(entries.size()));
    dc::add_translations(std::move(entries));
  } catch (const Failure& f) {
    util::log_and_print("ERROR: problem parsing TRA file [%s]: %s\n", file.c_str(), f.what());
    throw;
  }
}

void parse_d_file(const std::string& file) {
  std::string text;
  try {
    text = util::read_whole_file(file);
  } catch (const Failure& f) {
    util::log_and_print("ERROR: problem loading D file [%s]: %s\n file", file.c_str(), f.what());
    throw;
  }
  parse_d_text(file, std::move(text));
}

void parse_d_text(const std::string& file, std::string text) {
  // Variables (--define, and those the installer defines) are put in
  // before lexing, so that a name written between percent signs may stand
  // for a word, a number or a keyword anywhere in the file.
  if (var::any_defined()) text = var::substitute_vars(text);
  try {
    std::vector<dparser::DAction> actions = stats::time("parsing .D files", [&] {
      auto lx = dlexer::start_file(file, text);
      lx.report_undefined_variables();
      return dparser::parse_d(lx);
    });
    util::log_or_print("[%s] parsed\n", file.c_str());
    dc::queue_actions(std::move(actions));
  } catch (const Failure& f) {
    dc::reset();
    util::log_and_print("ERROR: problem parsing D file [%s]: %s\n", file.c_str(), f.what());
    throw;
  }
}

void compile_and_save_dialogues(load::Game& game, const std::string& out_dir) {
  if (dc::pending_actions().empty()) {
    dc::reset();
    return;
  }
  try {
    util::make_output_dir(out_dir);
    stats::time("process .D files", [&] { dc::compile_pending(game); });
    std::optional<dlg_graph::Surroundings> around;
    std::optional<pictures::Texts> texts;
    if (pictures::current()) {
      around.emplace();
      dc::visit_dialogue_table(
          [&](const std::string&, dlg::DialogueSource& d) { around->add(d); });
      texts.emplace(game);
    }
    // One dialogue at a time leaves the compiler's table to be saved, so the
    // table is never held twice.
    dc::take_dialogue_table([&](const std::string& table_name, dlg::DialogueSource& d) {
      const std::string file = out_dir + "/" + table_name + ".DLG";
      try {
        dlg::save_dlg(d, file);
      } catch (const Failure& f) {
        util::log_and_print("ERROR: problem saving [%s]: %s\n", file.c_str(), f.what());
        throw;
      }
      if (pictures::current()) pictures::draw(d, table_name, *texts, *around);
    });
    if (pictures::current()) pictures::write_index();
  } catch (const Failure& f) {
    dc::reset();
    util::log_and_print("ERROR: problem processing D files: %s\n", f.what());
    throw;
  }
  dc::reset();
}

void forget_tp2_trees() { parsed_scripts.clear(); }

}  // namespace tavik::script_sources
