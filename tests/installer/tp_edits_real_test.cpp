// The creature, store, item, spell and area files the real mods ship and
// edit: every COPY of such a file whose patches give it items, spells,
// store items, effects or area structures runs those patches as the mod
// writes them, and the result reads back cleanly.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "foundation/text.h"
#include "installer/installer_fixture.h"
#include "installer/tp_eval.h"
#include "installer/tp_patch.h"
#include "resources/edits.h"
#include "script/tp2parser.h"

namespace tavik::tp {
namespace {

namespace fs = std::filesystem;
using dlexer::Kind;
using tp2parser::Patch;
using tp2parser::Tp2Action;

// The script files of each mod are parsed, their COPY actions gathered out of the nested blocks,
// and the edits of one COPY flattened into a list. That list runs over the bytes of the shipped
// source file in memory, and the checker must then report no problems; the test writes nothing
// back. The two sets here decide what counts as an edit, so a new kind of edit is covered once it
// is added to one of them. Sources not found in the mod are counted and skipped.
const std::set<Kind> edit_keywords = {Kind::AddCreItem,    Kind::ReplaceCreItem,
                                      Kind::RemoveCreItem, Kind::AddKnownSpell,
                                      Kind::AddMemorizedSpell, Kind::AddStoreItem};
// Names stand in upper case because is_edit converts the called name before the lookup; a
// lower-case entry would never match.
const std::set<std::string> edit_functions = {"ADD_CRE_EFFECT", "ADD_SPELL_EFFECT", "ALTER_EFFECT",
                                              "DELETE_EFFECT", "FJ_ARE_STRUCTURE"};

// The parser delivers the edit keywords as Unsupported patches that carry their keyword, and the
// functions as CallFunction, hence two lookups.
bool is_edit(const Patch& p) {
  if (const auto* u = std::get_if<tp2parser::Unsupported>(&p)) return edit_keywords.count(u->keyword);
  if (const auto* f = std::get_if<tp2parser::CallFunction>(&p))
    return edit_functions.count(util::upper(f->name));
  return false;
}

// The edits among a COPY's patches, those inside PATCH_IF branches too.
void collect_edits(const std::vector<Patch>& patches, std::vector<Patch>& out) {
  // Conditions are not tested: the edits of both branches are collected and later run one after
  // the other. Script order is kept, since a later edit works on the bytes an earlier one left.
  for (const Patch& p : patches) {
    if (is_edit(p)) out.push_back(p);
    if (const auto* i = std::get_if<tp2parser::PatchIf>(&p)) {
      collect_edits(i->then_patches, out);
      collect_edits(i->else_patches, out);
    }
  }
}

// Every COPY of the actions, inside conditions and loops too.
void collect_copies(const std::vector<Tp2Action>& actions, std::vector<const tp2parser::Copy*>& out) {
  // The collected pointers lead into the action tree, so the tree must outlive them and its
  // vectors must not change afterwards. A loop body is visited once, whatever its count would be.
  for (const Tp2Action& a : actions) {
    if (const auto* c = std::get_if<tp2parser::Copy>(&a)) out.push_back(c);
    if (const auto* i = std::get_if<tp2parser::ActionIf>(&a)) {
      collect_copies(i->then_actions, out);
      collect_copies(i->else_actions, out);
    }
    if (const auto* l = std::get_if<tp2parser::ForEach<Tp2Action>>(&a)) collect_copies(l->body, out);
    if (const auto* l = std::get_if<tp2parser::ForLoop<Tp2Action>>(&a)) collect_copies(l->body, out);
    if (const auto* l = std::get_if<tp2parser::WhileLoop<Tp2Action>>(&a)) collect_copies(l->body, out);
    if (const auto* w = std::get_if<tp2parser::WithTra>(&a)) collect_copies(w->actions, out);
    if (const auto* m = std::get_if<tp2parser::Match>(&a)) {
      for (const tp2parser::MatchArm& arm : m->arms) collect_copies(arm.actions, out);
      collect_copies(m->default_actions, out);
    }
    // A function's body is searched where it is defined, whether or not the function is called.
    if (const auto* f = std::get_if<tp2parser::DefineFunction>(&a)) collect_copies(f->actions, out);
  }
}

// `written` (a path below the mod's root, any letter case) as it is on disk.
std::optional<fs::path> find_ignoring_case(const fs::path& root, const std::string& written) {
  // Goes down one name at a time, so that `at` holds the spelling on disk: CRE\Bob.cre can end as
  // cre/bob.CRE.
  fs::path at = root;
  std::string rest = written;
  for (char& c : rest)
    if (c == '\\') c = '/';
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    const std::string part = rest.substr(start, slash - start);
    start = slash + 1;
    // Doubled slashes and "." add no level. A ".." finds nothing, because directory iteration does
    // not list it.
    if (part.empty() || part == ".") continue;
    // Iterating over something that is not a directory would throw, so a file in the middle of the
    // path counts as not found.
    if (!fs::is_directory(at)) return std::nullopt;
    std::optional<fs::path> next;
    // If two entries differ only in letter case, the last one listed wins.
    for (const auto& e : fs::directory_iterator(at))
      if (util::upper(e.path().filename().string()) == util::upper(part)) next = e.path();
    if (!next) return std::nullopt;
    at = *next;
  }
  return fs::is_regular_file(at) ? std::optional<fs::path>(at) : std::nullopt;
}

class EditsRealTest : public testing::GameDirTest {};

TEST_F(EditsRealTest, ShippedFilesReadBackCleanlyAfterTheirEdits) {
  const std::string shared = testing::shared_dir();
  if (shared.empty() || !fs::is_directory(shared + "/mods"))
    GTEST_SKIP() << "the real mods are not at ../shared/mods";
  int files = 0, calls = 0, game_files = 0;
  for (const auto& mod : fs::directory_iterator(shared + "/mods")) {
    if (!mod.is_directory()) continue;
    for (const auto& e : fs::recursive_directory_iterator(mod.path())) {
      const std::string ext = util::upper(e.path().extension().string());
      if (!e.is_regular_file() || (ext != ".TP2" && ext != ".TPA" && ext != ".TPH")) continue;
      const std::string text = testing::read_file(e.path().string());
      // A plain, case-sensitive text search spares parsing files in which none of these words
      // occurs.
      if (text.find("_ITEM") == std::string::npos && text.find("SPELL") == std::string::npos &&
          text.find("EFFECT") == std::string::npos && text.find("fj_are") == std::string::npos)
        continue;
      // `copies` points into `tree` or `library`, so both are declared in the same scope and
      // filled before anything is collected.
      tp2parser::Tp2File tree;
      std::vector<Tp2Action> library;
      std::vector<const tp2parser::Copy*> copies;
      const std::string name = e.path().lexically_relative(mod.path()).string();
      // A TP2 file has components and an ALWAYS part; the other two extensions hold a bare list of
      // actions.
      if (ext == ".TP2") {
        tree = tp2parser::parse_tp2(name, text);
        for (const tp2parser::Tp2Component& c : tree.components) collect_copies(c.actions, copies);
        collect_copies(tree.always, copies);
      } else {
        library = tp2parser::parse_tp2_actions(name, text);
        collect_copies(library, copies);
      }
      for (const tp2parser::Copy* copy : copies) {
        std::vector<Patch> edits;
        collect_edits(copy->patches, edits);
        if (edits.empty()) continue;
        for (const auto& [source, target] : copy->files) {
          const std::optional<fs::path> shipped = copy->existing ? std::nullopt
                                                                 : find_ignoring_case(mod.path(), source);
          if (!shipped) {
            ++game_files;  // a game file, or a name built from variables
            continue;
          }
          SCOPED_TRACE(name + ": " + source);
          std::string bytes = testing::read_file(shipped->string());
          tp2parser::Tp2File later;
          later.later = true;
          // Context and variables are made anew for each file, so one file's edits cannot
          // influence the next.
          InstallContext ctx;
          ctx.game = &game;
          ctx.tp2 = &later;
          ctx.tp2_file = name;
          Env env(ctx);
          env.source_file = source;
          env.dest_file = target;
          try {
            tp_patch::run_patches(env, bytes, edits);
          } catch (const util::Failure& f) {
            // Recorded without ending the test, so the remaining files are still tried; the failed
            // one is left out of the totals.
            ADD_FAILURE() << f.what();
            continue;
          }
          ++files;
          calls += static_cast<int>(edits.size());
          EXPECT_EQ(edits::problems(bytes), std::vector<std::string>{});
        }
      }
    }
  }
  // What was covered, for the record.
  std::printf("[ shipped files edited: %d, edits run: %d; copies of game files skipped: %d ]\n",
              files, calls, game_files);
  // Without this the test would pass even if no shipped file had been found and edited.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace tavik::tp
