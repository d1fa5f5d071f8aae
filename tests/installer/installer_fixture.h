#pragma once
// A game directory for installer tests: a fresh temporary directory made the
// current one (the installer works relative to it), an in-memory game whose
// search directory is its override/, the console and log captured, and the
// installer's process-wide state emptied.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "compiler/dc.h"
#include "foundation/util.h"
#include "installer/tp.h"
#include "resources/load.h"
#include "script/dparser.h"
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
    util::at_exit_commands().clear();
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
  std::string log_text() const { return read_file(log_name()); }

  static dparser::Tp2File parse_tp2_file(const std::string& file) {
    return dparser::parse_tp2(file, util::load_file(file));
  }
  static void load_tra_file(const std::string& file) {
    if (util::file_size(file) <= 0) return;
    dc::add_translations(dparser::parse_tra(file, util::load_file(file)));
  }

  tp::InstallContext context() {
    tp::InstallContext ctx;
    ctx.game = &game;
    ctx.parse_tp2_file = parse_tp2_file;
    ctx.load_tra_file = load_tra_file;
    return ctx;
  }

  // Installs the TP2 file `tp2_file` with `answers` as standard input.
  void run(const std::string& tp2_file, const std::string& answers) {
    std::istringstream in(answers);
    tp::set_input(&in);
    struct Restore {
      ~Restore() { tp::set_input(nullptr); }
    } restore;
    dparser::Tp2File tree = parse_tp2_file(tp2_file);
    tp::install_tp2(game, parse_tp2_file, load_tra_file, nullptr, nullptr, tp2_file, tree);
  }

  load::Game game;

 private:
  TempDir dir_;
  std::string old_cwd_;
  Capture console_;
};

}  // namespace tavik::testing
