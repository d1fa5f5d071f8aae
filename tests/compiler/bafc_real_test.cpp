// Real scripts: the demo game's sources and compiled scripts against its own
// IDS files, and the corpus of real mods' scripts against the generated BG2
// and Enhanced Edition tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "compiler/bafc.h"
#include "compiler/dc.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "resources/bcs.h"
#include "resources/load.h"
#include "support/console_capture.h"
#include "support/temp_dir.h"

namespace tavik::bafc {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::read_file;

std::vector<fs::path> files_with(const std::string& root, const std::string& ext) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && util::upper(e.path().extension().string()) == ext) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class RealScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_ = testing::shared_dir();
    if (shared_.empty() || !fs::exists(shared_ + "/games/demo/chitin.key"))
      GTEST_SKIP() << "shared game data not found beside the project (../shared)";
    bcs::forget_game_layout();
    util::set_log_file(log_.file("log"));
  }
  void TearDown() override {
    util::close_log();
    load::reset_settings();
    bcs::forget_game_layout();
    dc::restart();
  }
  // A null game reading its tables from `ids` only (--nogame --search ids).
  load::Game tables_game(const std::string& ids) {
    if (!fs::exists(ids + "/action.ids")) ADD_FAILURE() << "no IDS tables at " << ids;
    load::reset_settings();
    load::set_search_dirs({ids});
    return load::load_null_game();
  }

  std::string shared_;
  testing::TempDir log_;
};

TEST_F(RealScripts, DemoSourcesCompileToTheDemosScripts) {
  const std::string demo = shared_ + "/games/demo";
  load::set_game_dirs({demo});
  load::Game game = [] {
    ConsoleCapture quiet;
    return load::load_game();
  }();
  int sources = 0;
  for (const fs::path& baf : files_with(demo + "/source", ".BAF")) {
    SCOPED_TRACE(baf.string());
    const std::string bcs = demo + "/override/" + baf.stem().string() + ".bcs";
    EXPECT_EQ(compile_baf(game, baf.string(), read_file(baf.string())), read_file(bcs));
    ++sources;
  }
  EXPECT_EQ(sources, 3);
  int scripts = 0;
  for (const fs::path& bcs : files_with(demo + "/override", ".BCS")) {
    SCOPED_TRACE(bcs.string());
    const std::string bytes = read_file(bcs.string());
    ConsoleCapture console;
    EXPECT_EQ(compile_baf(game, "x.baf", decompile_bcs(game, bcs.string(), bytes)), bytes);
    EXPECT_EQ(console.text(), "");
    ++scripts;
  }
  EXPECT_EQ(scripts, 6);
}

TEST_F(RealScripts, CorpusScriptsDecompileAndCompileBack) {
  load::Game game = tables_game(shared_ + "/games/ids/bg2");
  int scripts = 0;
  for (const fs::path& bcs : files_with(shared_ + "/corpus", ".BCS")) {
    SCOPED_TRACE(bcs.string());
    const std::string bytes = read_file(bcs.string());
    ConsoleCapture warnings;  // a scope written "Global"
    EXPECT_EQ(compile_baf(game, "x.baf", decompile_bcs(game, bcs.string(), bytes)), bytes);
    ++scripts;
  }
  EXPECT_EQ(scripts, 15);
}

// Every corpus source compiled as `--nogame --search ids/bgee` would, with a
// stand-in string number for each @n (the mods' TRA files are not loaded).
TEST_F(RealScripts, CorpusSourcesCompileWithTheEnhancedEditionTables) {
  load::Game game = tables_game(shared_ + "/games/ids/bgee");
  const std::regex tra_ref(R"(@(-?[0-9]+))");
  int compiled = 0;
  std::map<std::string, std::vector<std::string>> failed;  // reason -> files
  const std::vector<fs::path> sources = files_with(shared_ + "/corpus", ".BAF");
  for (const fs::path& baf : sources) {
    const std::string text = read_file(baf.string());
    std::vector<std::pair<int, dlg::TlkString>> stand_ins;
    for (std::sregex_iterator m(text.begin(), text.end(), tra_ref), end; m != end; ++m)
      stand_ins.emplace_back(std::stoi((*m)[1]), dlg::TlkString{dlg::Strref{std::stoi((*m)[1])}});
    dc::push_translations();
    dc::add_translations(stand_ins);
    ConsoleCapture console;
    std::string bytes;
    try {
      bytes = compile_baf(game, baf.string(), text);
    } catch (const util::Failure& f) {
      const bool variable = console.text().find("\tinvalid character [%]\n") != std::string::npos;
      failed[variable ? "an installer variable outside a string" : std::string(f.what())]
          .push_back(fs::relative(baf, shared_ + "/corpus").string());
    }
    if (!bytes.empty()) {
      ++compiled;
      SCOPED_TRACE(baf.string());
      const std::string again = compile_baf(game, "again.baf", decompile_bcs(game, "x.bcs", bytes));
      EXPECT_EQ(again, bytes);
    }
    dc::pop_translations();
  }
  EXPECT_EQ(sources.size(), 412u);
  EXPECT_EQ(compiled, 369);
  // The rest: installer variables outside strings, two uses of a timer name
  // that the mod appends to GTIMES.IDS first, and a table whose HitBy line
  // takes an object as an integer.
  std::map<std::string, std::size_t> counts;
  for (const auto& [reason, files] : failed) counts[reason] = files.size();
  const std::map<std::string, std::size_t> expected = {
      {"an installer variable outside a string", 40},
      {"[IYLOS_TIMER] is not in GTIMES.IDS (parameter 3 of RealSetGlobalTimer)", 2},
      {"parameter 1 of HitBy takes a number; [ANYONE] names no IDS file", 1},
  };
  EXPECT_EQ(counts, expected);
  for (const auto& [reason, files] : failed)
    for (const std::string& f : files) RecordProperty(f, reason);
}

}  // namespace
}  // namespace tavik::bafc
