// Installing and uninstalling a small mod in a copy of the real demo game:
// its files have lower-case names while the mod asks for them in any case.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/fields.h"
#include "installer/installer_fixture.h"
#include "installer/tp.h"
#include "resources/load.h"
#include "support/temp_dir.h"

namespace tavik::tp {
namespace {

namespace fs = std::filesystem;
using testing::DemoGame;
using testing::read_file;

TEST_F(DemoGame, ModInstallsAndUninstallsByteForByte) {
  auto original = files_under(dir.path());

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

  load::Game game = load_game();
  install_mod(game);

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

  uninstall_mod(game);
  EXPECT_EQ(game_files(), original);
}

}  // namespace
}  // namespace tavik::tp
