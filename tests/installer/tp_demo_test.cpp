// Installing and uninstalling a small mod in a copy of the real demo game:
// its files have lower-case names while the mod asks for them in any case.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "compiler/dc.h"
#include "foundation/util.h"
#include "installer/tp.h"
#include "resources/load.h"
#include "script/dparser.h"
#include "support/temp_dir.h"

namespace tavik::tp {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

std::map<std::string, std::string> files_under(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_file(e.path());
  return out;
}

dparser::Tp2File parse_file(const std::string& f) {
  return dparser::parse_tp2(f, util::load_file(f));
}

TEST(DemoGame, ModInstallsAndUninstallsByteForByte) {
  std::string shared = testing::shared_dir();
  if (shared.empty()) GTEST_SKIP() << "shared game data not found beside the project";
  std::string demo = shared + "/games/demo";
  if (!fs::exists(demo + "/chitin.key")) GTEST_SKIP() << "demo game not found at " << demo;

  testing::TempDir dir;
  fs::copy(demo + "/chitin.key", dir.file("chitin.key"));
  fs::copy(demo + "/dialog.tlk", dir.file("dialog.tlk"));
  fs::copy(demo + "/override", dir.file("override"), fs::copy_options::recursive);
  auto original = files_under(dir.path());

  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  std::FILE* console = std::tmpfile();
  util::set_console(console);

  fs::create_directories("mymod/backup");
  dir.write("mymod/mymod.tp2",
            "BACKUP ~mymod/backup~ AUTHOR ~me~\n"
            "BEGIN ~Ruby~\n"
            "COPY_EXISTING ~RUBY.ITM~ ~override~\n"
            "  SAY NAME1 ~Shiny Ruby~\n"
            "  WRITE_LONG 0x34 500\n"
            "COPY_EXISTING_REGEXP ~RAND.*BCS~ ~override~\n"
            "  REPLACE_TEXTUALLY ~SC~ ~SC~\n"
            "BEGIN ~Rabbit~\n"
            "COPY_EXISTING ~rabbit.cre~ ~override/bunny.cre~\n"
            "  SAY BATTLE_CRY1 ~Squeak~\n");

  load::reset_settings();
  load::set_game_dirs({"."});
  load::Game game = load::load_game();
  dc::restart();
  dc::set_next_strref(static_cast<int>(game.tlk.size()));
  installer_log().clear();
  std::istringstream none("");
  set_input(&none);

  set_always_yes(true);
  install_tp2(game, parse_file, nullptr, nullptr, nullptr, "mymod/mymod.tp2",
              parse_file("mymod/mymod.tp2"));
  set_always_yes(false);

  const int ruby = static_cast<int>(game.tlk.size());
  const int squeak = ruby + 1;
  std::string item = read_file("override/ruby.itm");
  ASSERT_GE(item.size(), 0x38u);
  EXPECT_EQ(util::int_at(item, 0x08), ruby);
  EXPECT_EQ(util::int_at(item, 0x34), 500);
  EXPECT_EQ(item.substr(0x38), original["override/ruby.itm"].substr(0x38));
  EXPECT_EQ(util::int_at(read_file("override/bunny.cre"), 0xC8), squeak);
  EXPECT_FALSE(fs::exists("override/RUBY.ITM"));  // written over the lower-case file
  // Names are recorded as the mod wrote them; the regexp takes the key's
  // spelling, in reverse key order.
  EXPECT_EQ(read_file("mymod/backup/0/UNINSTALL.0"),
            "override/RUBY.ITM\noverride/randwlkc.BCS\noverride/randwalk.BCS\n");
  EXPECT_EQ(read_file("mymod/backup/0/RUBY.ITM"), original["override/ruby.itm"]);
  EXPECT_EQ(read_file("mymod/backup/0/randwalk.BCS"), original["override/randwalk.bcs"]);
  EXPECT_EQ(read_file("mymod/backup/1/UNINSTALL.1"), "override/bunny.cre\n");
  EXPECT_EQ(read_file("Tavik.log"),
            "// Log of Currently Installed Tavik Mods\n"
            "// The top of the file is the 'oldest' mod\n"
            "// ~TP2_File~ #language_number #component_number\n"
            "~mymod/mymod.tp2~ #0 #0\n"
            "~mymod/mymod.tp2~ #0 #1\n");

  set_always_uninstall(true);
  install_tp2(game, parse_file, nullptr, nullptr, nullptr, "mymod/mymod.tp2",
              parse_file("mymod/mymod.tp2"));
  set_always_uninstall(false);
  set_input(nullptr);

  auto now = files_under(dir.path());
  for (auto it = now.begin(); it != now.end();)
    it = it->first.rfind("mymod", 0) == 0 || it->first == "Tavik.log" ? now.erase(it)
                                                                         : std::next(it);
  EXPECT_EQ(now, original);

  util::set_console(nullptr);
  std::fclose(console);
  util::clear_backup_dir();
  load::reset_settings();
  dc::restart();
  installer_log().clear();
  EXPECT_EQ(::chdir(cwd), 0);
}

}  // namespace
}  // namespace tavik::tp
