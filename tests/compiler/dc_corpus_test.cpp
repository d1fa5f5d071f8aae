// The D files of the shared corpus of real mods that need only the
// dialogues they create: compiled with no game, decompiled, and compiled
// again, each gives the same DLG bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compiler/dc.h"
#include "dialogue/dlg.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "script/dparser.h"
#include "script/parser_core.h"
#include "support/console_capture.h"
#include "support/corpus_files.h"
#include "support/temp_dir.h"

namespace tavik::dc {
namespace {

namespace fs = std::filesystem;

// The dialogues a file's actions name besides those it creates.
std::set<std::string> named_dialogues(const std::vector<dparser::DAction>& actions) {
  std::set<std::string> named;
  for (const dparser::DAction& a : actions) {
    std::visit(
        [&named](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, dparser::Create>) {
          } else if constexpr (std::is_same_v<X, dparser::Chain>) {
            named.insert(x.form.dialogue);
            for (const dparser::ChainText& line : x.form.texts) named.insert(line.speaker);
          } else if constexpr (std::is_same_v<X, dparser::Chain2>) {
            named.insert(x.form.dialogue);
            for (const auto& text : x.form.texts) named.insert(text.first);
          } else if constexpr (std::is_same_v<X, dparser::ReplaceActionTextRegexp>) {
            named.insert("*");  // every dialogue of the game
          } else {
            named.insert(x.dialogue);
          }
        },
        a);
  }
  return named;
}

std::set<std::string> created_dialogues(const std::vector<dparser::DAction>& actions) {
  std::set<std::string> created;
  for (const dparser::DAction& a : actions)
    if (const auto* c = std::get_if<dparser::Create>(&a)) created.insert(c->dialogue.name);
  return created;
}

// Compiles the actions with `game` and gives every dialogue's DLG bytes by
// table name; throws the compiler's failure.
std::map<std::string, std::string> compiled(load::Game& game,
                                            const std::vector<dparser::DAction>& actions) {
  restart();
  std::map<std::string, std::string> out;
  try {
    compile(game, actions);
    for (TableEntry& e : dialogue_table()) out[e.table_name] = dlg::dlg_bytes(e.dialogue);
  } catch (...) {
    restart();
    throw;
  }
  restart();
  return out;
}

TEST(CorpusDialogues, CompileDecompileCompileIsTheIdentity) {
  const std::string shared = testing::shared_dir();
  const std::string root = shared.empty() ? "" : shared + "/corpus";
  if (root.empty() || !fs::exists(root + "/MANIFEST.md"))
    GTEST_SKIP() << "mod corpus not found (expected at <shared>/corpus/MANIFEST.md)";
  // Translations are not loaded: @n stands for a text of its own. (The
  // compiler's restart takes the hooks away, so they go in before each file.)
  const parser_core::TextHooks hooks{[](int n) {
                                       const std::string t = util::format("@%d", n);
                                       return dlg::TlkString{dlg::LocalString{t, "", t, ""}};
                                     },
                                     [](int, const dlg::TlkString&) {}};
  dlg::Settings& emit = dlg::settings();
  emit.emit_comments = false;
  emit.emit_from_comments = false;
  load::Game game;  // no game: only the file's own dialogues exist
  int parsed = 0, own_only = 0, compiles = 0, same = 0;
  std::vector<std::string> differing;
  for (const auto& [name, path] : testing::corpus_d_files(root)) {
    testing::ConsoleCapture quiet;
    dparser::clear_current_dialogue();
    parser_core::set_text_hooks(hooks);
    std::vector<dparser::DAction> actions;
    try {
      actions = dparser::parse_d(name, testing::with_variables_given(util::load_file(path)));
    } catch (const util::Failure&) {
      continue;
    }
    ++parsed;
    const std::set<std::string> created = created_dialogues(actions);
    if (created.empty()) continue;
    const std::set<std::string> named = named_dialogues(actions);
    if (!std::includes(created.begin(), created.end(), named.begin(), named.end())) continue;
    ++own_only;
    std::map<std::string, std::string> first;
    try {
      first = compiled(game, actions);
    } catch (const util::Failure&) {
      continue;  // a label of a dialogue of the game, say
    }
    ++compiles;
    std::string d_text;
    for (const auto& [table_name, bytes] : first)
      dlg::emit_d_text(dlg::load_dlg(table_name, bytes), table_name + ".D", game.tlk, nullptr, d_text,
                       nullptr, std::nullopt);
    std::map<std::string, std::string> again;
    try {
      dparser::clear_current_dialogue();
      again = compiled(game, dparser::parse_d(name + " (decompiled)", d_text));
    } catch (const util::Failure& f) {
      ADD_FAILURE() << name << ": the decompiled text does not compile: " << f.what() << "\n"
                    << quiet.text();
      continue;
    }
    if (again == first) ++same;
    else differing.push_back(name);
  }
  parser_core::set_text_hooks({});
  emit = dlg::Settings{};
  dlg::clear_from_table();
  dlg::clear_tra_table();
  std::printf("corpus D files: %d parse, %d need only the dialogues they create, %d of them compile "
              "with no game, %d give the same bytes decompiled and compiled again\n",
              parsed, own_only, compiles, same);
  EXPECT_GT(compiles, 600);
  EXPECT_EQ(same, compiles);
  for (const std::string& d : differing) ADD_FAILURE() << d << ": different bytes the second time";
}

}  // namespace
}  // namespace tavik::dc
