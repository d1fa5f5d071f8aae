#include "installer/tp_list.h"

#include <set>

#include "compiler/dc.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "script/dparser.h"
#include "script/tp2parser.h"

namespace tavik::tp {

namespace {

// The directory part of the TP2 file's name as given ("mymod" for
// mymod/setup.tp2); its name without the extension when it has none.
std::string mod_folder(const std::string& tp2_file) {
  const std::size_t slash = tp2_file.find_last_of("/\\");
  if (slash != std::string::npos) return tp2_file.substr(0, slash);
  return util::split_ext(tp2_file).first;
}

// `s` with every `from` replaced by `to`.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
    s.replace(i, from.size(), to);
  return s;
}

// The libraries a run of the script includes, as far as their names are
// known before it runs: %MOD_FOLDER% is, other variables are not. Inlined
// files are read from the scripts that hold them.
class Includes {
 public:
  Includes(std::string folder, const std::map<std::string, std::string>& inlined)
      : folder_(std::move(folder)), inlined_(inlined) {}

  void walk(const std::vector<tp2parser::Tp2Action>& actions) {
    for (const tp2parser::Tp2Action& a : actions) walk(a);
  }

 private:
  void walk(const tp2parser::Tp2Action& a) {
    using namespace tp2parser;
    if (const auto* i = std::get_if<Include>(&a)) {
      for (const std::string& f : i->files) include(f);
    } else if (const auto* x = std::get_if<ActionIf>(&a)) {
      walk(x->then_actions);
      walk(x->else_actions);
    } else if (const auto* x = std::get_if<ForLoop<Tp2Action>>(&a)) {
      walk(x->body);
    } else if (const auto* x = std::get_if<WhileLoop<Tp2Action>>(&a)) {
      walk(x->body);
    } else if (const auto* x = std::get_if<ForEach<Tp2Action>>(&a)) {
      walk(x->body);
    } else if (const auto* x = std::get_if<Match>(&a)) {
      for (const MatchArm& arm : x->arms) walk(arm.actions);
      walk(x->default_actions);
    } else if (const auto* x = std::get_if<DefineFunction>(&a)) {
      walk(x->actions);
    } else if (const auto* x = std::get_if<DefineMacro>(&a)) {
      walk(x->actions);
    } else if (const auto* x = std::get_if<WithTra>(&a)) {
      walk(x->actions);
    } else if (const auto* x = std::get_if<PhpEach>(&a)) {
      walk(x->actions);
    } else if (const auto* x = std::get_if<BashFor>(&a)) {
      walk(x->actions);
    } else if (const auto* x = std::get_if<Inline>(&a)) {
      inlined_[x->name] = x->text;
    }
  }

  void include(const std::string& written) {
    std::string name = replaced(written, "%MOD_FOLDER%", folder_);
    if (name.find('%') != std::string::npos) return;  // known only while installing
    if (!seen_.insert(util::upper(name)).second) return;
    if (const auto it = inlined_.find(name); it != inlined_.end()) {
      const std::string text = it->second;  // the walk may add to the table
      walk(tp2parser::parse_tp2_actions(name, text));
      return;
    }
    if (!util::file_exists(name)) return;  // the installer reports it when it runs
    const std::string text = util::load_file(name);
    walk(tp2parser::parse_tp2_actions(name, text));
  }

  std::string folder_;
  std::map<std::string, std::string> inlined_;
  std::set<std::string> seen_;
};

// A text on one line: line breaks become blanks.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// The translations of the first language, by number (a later entry of a
// number replaces an earlier one).
using Translations = std::map<int, dlg::TlkString>;

Translations first_language(const tp2parser::Tp2File& tp2) {
  Translations t;
  if (tp2.languages.empty()) return t;
  for (const std::string& file : tp2.languages[0].tra_files) {
    if (util::file_size(file) <= 0) {
      util::log_and_print("WARNING: TRA file [%s] not found: its translations are missing\n",
                          file.c_str());
      continue;
    }
    try {
      for (auto& [n, text] : dparser::parse_tra(file, util::load_file(file))) t[n] = std::move(text);
    } catch (const util::Failure&) {
      // Its error is reported; the list goes on with the other files.
      util::log_and_print("WARNING: TRA file [%s] could not be read: its translations are missing\n",
                          file.c_str());
    }
  }
  return t;
}

// The text shown for `s`: a translation followed to its text, a string of
// the loaded tables; its written form when it cannot be resolved (a
// translation the first language does not have, a string number the
// tables do not have).
std::string name_of(const load::Game& game, const Translations& tra, const dlg::TlkString& s,
                    int depth = 0) {
  if (const auto* t = std::get_if<dlg::TraRef>(&s)) {
    const auto it = tra.find(t->n);
    // A chain of translations longer than the table goes round in a circle.
    if (it == tra.end() || depth > static_cast<int>(tra.size())) return util::format("@%d", t->n);
    return name_of(game, tra, it->second, depth + 1);
  }
  if (const auto* r = std::get_if<dlg::Strref>(&s)) {
    if (r->n < 0 || static_cast<std::size_t>(r->n) >= game.tlk.size())
      return util::format("#%d", r->n);
  }
  try {
    return one_line(dc::display_string(game, s));
  } catch (const util::Failure&) {
    return "";
  }
}

}  // namespace

void list_components(const load::Game& game, const std::string& tp2_file,
                     const tp2parser::Tp2File& tp2, std::FILE* out) {
  Includes includes(mod_folder(tp2_file), tp2.inlined);
  includes.walk(tp2.always);
  for (const tp2parser::Tp2Component& c : tp2.components) includes.walk(c.actions);

  const Translations tra = first_language(tp2);

  const std::vector<long long> numbers = tp2parser::component_numbers(tp2.components);
  for (std::size_t i = 0; i < tp2.components.size(); ++i) {
    const tp2parser::Tp2Component& c = tp2.components[i];
    std::string line = util::format("%lld: ", numbers[i]) + name_of(game, tra, c.name);
    if (c.subcomponent) line += " [SUBCOMPONENT " + name_of(game, tra, *c.subcomponent) + "]";
    if (c.forced_subcomponent)
      line += " [FORCED_SUBCOMPONENT " + name_of(game, tra, *c.forced_subcomponent) + "]";
    if (c.install_by_default) line += " [INSTALL_BY_DEFAULT]";
    for (const std::string& label : c.labels) line += " [LABEL " + label + "]";
    for (const tp2parser::Requirement& r : c.requirements) {
      if (const auto* p = std::get_if<tp2parser::RequirePredicate>(&r))
        line += " [REQUIRE_PREDICATE " + one_line(p->written) + "]";
      else if (const auto* rc = std::get_if<tp2parser::RequireComponent>(&r))
        line += " [REQUIRE_COMPONENT " + rc->tp2_file + " " + rc->component + "]";
      else if (const auto* f = std::get_if<tp2parser::ForbidComponent>(&r))
        line += " [FORBID_COMPONENT " + f->tp2_file + " " + f->component + "]";
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
}

}  // namespace tavik::tp
