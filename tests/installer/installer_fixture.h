#pragma once
// Game directories for installer tests, each a fresh temporary directory made
// the current one (the installer works relative to it): GameDirTest, an
// in-memory game whose search directory is its override/, the console and log
// captured, and the installer's process-wide state emptied; DemoGame, a copy
// of the shared demo game.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "compiler/dc.h"
#include "foundation/backup.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/var.h"
#include "installer/tp.h"
#include "resources/load.h"
#include "script/dparser.h"
#include "script/tp2parser.h"
#include "support/console_capture.h"
#include "support/temp_dir.h"

namespace tavik::testing {

class GameDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    old_cwd_ = buf;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    std::filesystem::create_directory("override");
    load::reset_settings();
    load::set_search_dirs({"override"});
    game.directory = ".";
    for (const char* t : {"zero", "one", "two", "three"}) {
      tlk::TlkEntry e;
      e.text = t;
      game.tlk.push_back(e);
    }
    load::rebuild_tlk_index(game);
    dc::restart();
    dc::set_next_strref(static_cast<int>(game.tlk.size()));
    tp::installer_log().clear();
    tp::set_always_yes(false);
    tp::set_always_uninstall(false);
    tp::end_of_run_messages().clear();
    tp::clear_failures();
    tp::at_exit_commands().clear();
    ASSERT_NE(console_.file(), nullptr);
    util::set_console(console_.file());
    util::set_log_file(log_name());
  }

  void TearDown() override {
    util::close_log();
    util::set_console(nullptr);
    util::clear_backup_dir();
    tp::set_input(nullptr);
    load::reset_settings();
    dc::restart();
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
  }

  // Writes a file relative to the game directory.
  void write(const std::string& name, std::string_view bytes) const { dir_.write(name, bytes); }

  std::string log_name() const { return dir_.file("test.log"); }

  // Everything printed on the console since the last clear_console().
  std::string console_text() const { return console_.text(); }
  void clear_console() { EXPECT_TRUE(console_.clear()); }
  // The log as written so far (its writes are buffered until a component
  // ends; the tests look in the middle of one too).
  std::string log_text() const {
    util::flush_log();
    return read_file(log_name());
  }

  // The game's files (not the mod's, the backups, the logs), name -> bytes:
  // every file but the logs (with the copy kept beside Tavik.log) and those
  // whose names start with "mod" or "backup".
  static std::map<std::string, std::string> game_files() {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(".")) {
      if (!e.is_regular_file()) continue;
      std::string p = e.path().lexically_relative(".").string();
      if (p.rfind("mod", 0) == 0 || p.rfind("backup", 0) == 0 || p == "test.log" ||
          p.rfind("Tavik.log", 0) == 0)
        continue;
      out[p] = read_file(p);
    }
    return out;
  }

  static std::shared_ptr<const tp2parser::Tp2File> parse_tp2_file(const std::string& file) {
    return std::make_shared<const tp2parser::Tp2File>(
        tp2parser::parse_tp2(file, util::load_file(file)));
  }

  tp::InstallContext context() {
    tp::InstallContext ctx;
    ctx.game = &game;
    return ctx;
  }

  // Installs the TP2 file `tp2_file` with `answers` as standard input.
  void run(const std::string& tp2_file, const std::string& answers) {
    std::istringstream in(answers);
    tp::set_input(&in);
    struct Restore {
      ~Restore() { tp::set_input(nullptr); }
    } restore;
    const std::shared_ptr<const tp2parser::Tp2File> tree = parse_tp2_file(tp2_file);
    tp::install_tp2(game, tp2_file, *tree);
  }

  load::Game game;

 private:
  TempDir dir_;
  std::string old_cwd_;
  Capture console_;
};


// A copy of the shared demo game (its key, string table and override/) in a
// fresh temporary directory made the current one, with the console captured;
// the test is skipped when the demo is not beside the project. The mod under
// test lives in mymod/.
class DemoGame : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const std::string shared = shared_dir();
    if (shared.empty()) GTEST_SKIP() << "shared game data not found beside the project";
    const std::string demo = shared + "/games/demo";
    if (!fs::exists(demo + "/chitin.key")) GTEST_SKIP() << "demo game not found at " << demo;
    fs::copy(demo + "/chitin.key", dir.file("chitin.key"));
    fs::copy(demo + "/dialog.tlk", dir.file("dialog.tlk"));
    fs::copy(demo + "/override", dir.file("override"), fs::copy_options::recursive);

    char buf[PATH_MAX];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    old_cwd_ = buf;
    util::set_console(console_.file());
  }

  void TearDown() override {
    if (old_cwd_.empty()) return;
    tp::set_input(nullptr);
    util::set_console(nullptr);
    util::clear_backup_dir();
    load::reset_settings();
    dc::restart();
    var::reset();
    tp::installer_log().clear();
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
  }

  // Every file under `root`, name relative to it -> bytes.
  static std::map<std::string, std::string> files_under(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read_file(e.path());
    return out;
  }

  // The game's files now, less the mod's and the installer's log (with the
  // copy kept beside it).
  std::map<std::string, std::string> game_files() const {
    auto now = files_under(dir.path());
    for (auto it = now.begin(); it != now.end();)
      it = it->first.rfind("mymod", 0) == 0 || it->first.rfind("Tavik.log", 0) == 0
               ? now.erase(it)
               : std::next(it);
    return now;
  }

  static std::shared_ptr<const tp2parser::Tp2File> parse_file(const std::string& f) {
    return std::make_shared<const tp2parser::Tp2File>(tp2parser::parse_tp2(f, util::load_file(f)));
  }

  // Loads the game from the current directory, with the compiler, the
  // installer's log and the variables emptied and no standard input.
  load::Game load_game() {
    load::reset_settings();
    load::set_game_dirs({"."});
    load::Game game = load::load_game();
    dc::restart();
    dc::set_next_strref(static_cast<int>(game.tlk.size()));
    tp::installer_log().clear();
    var::reset();
    tp::set_input(&no_input_);
    return game;
  }

  // Installs every component of mymod/mymod.tp2, answering yes to all.
  static void install_mod(load::Game& game) {
    tp::set_always_yes(true);
    tp::install_tp2(game, "mymod/mymod.tp2", *parse_file("mymod/mymod.tp2"));
    tp::set_always_yes(false);
  }
  // Uninstalls every component of mymod/mymod.tp2.
  static void uninstall_mod(load::Game& game) {
    tp::set_always_uninstall(true);
    tp::install_tp2(game, "mymod/mymod.tp2", *parse_file("mymod/mymod.tp2"));
    tp::set_always_uninstall(false);
  }

  // What the console received so far.
  std::string console_text() const { return console_.text(); }

  TempDir dir;

 private:
  std::string old_cwd_;
  Capture console_;
  std::istringstream no_input_;
};

}  // namespace tavik::testing
