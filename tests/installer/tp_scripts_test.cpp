// Script sources in a mod: COMPILE of a BAF file (its texts from the AUTO_TRA
// file), and EXTEND_BOTTOM with a BAF source whose patch edits the source
// text, installed into a copy of the demo game and uninstalled again.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compiler/dc.h"
#include "foundation/files.h"
#include "foundation/paths.h"
#include "installer/installer_fixture.h"
#include "installer/tp.h"
#include "resources/bcs.h"
#include "resources/load.h"
#include "script/dparser.h"
#include "support/temp_dir.h"

namespace tavik::tp {
namespace {

namespace fs = std::filesystem;
using testing::DemoGame;
using testing::read_file;

void install(load::Game& game, bool uninstall) {
  (uninstall ? set_always_uninstall : set_always_yes)(true);
  const auto parse = [](const std::string& f) {
    return std::make_shared<const tp2parser::Tp2File>(tp2parser::parse_tp2(f, util::load_file(f)));
  };
  install_tp2(game, "mymod/mymod.tp2", *parse("mymod/mymod.tp2"));
  (uninstall ? set_always_uninstall : set_always_yes)(false);
}

TEST_F(DemoGame, ScriptsCompileExtendAndUninstall) {
  const auto original = files_under(dir.path());
  fs::create_directories("mymod/backup");
  dir.write("mymod/mymod.tp2",
            "BACKUP ~mymod/backup~ AUTHOR ~me~\n"
            "AUTO_TRA ~mymod/tra~\n"
            "BEGIN ~Scripts~\n"
            // The demo's ACTION.IDS has no action taking a string number: the
            // mod adds one, and the COMPILE after it sees it.
            "APPEND ~ACTION.IDS~ ~269 DisplayStringHead(O:Object*,I:StrRef*)~\n"
            "COMPILE ~mymod/baf/mygreet.baf~\n"
            "EXTEND_BOTTOM ~ar0100.bcs~ ~mymod/baf/addon.baf~\n"
            "  REPLACE_TEXTUALLY ~OLDVAR~ ~NEWVAR~\n");
  dir.write("mymod/tra/mygreet.tra", "@1 = ~Hello there~\n");
  dir.write("mymod/baf/mygreet.baf",
            "IF\n  See(Player1)\n  !Global(\"Greeted\",\"GLOBAL\",1)\nTHEN\n  RESPONSE #100\n"
            "    SetGlobal(\"Greeted\",\"GLOBAL\",1)\n    DisplayStringHead(Myself,@1)\nEND\n");
  dir.write("mymod/baf/addon.baf",
            "IF\n  Global(\"OLDVAR\",\"GLOBAL\",0)\nTHEN\n  RESPONSE #100\n"
            "    SetGlobal(\"OLDVAR\",\"GLOBAL\",1)\nEND\n");

  load::Game game = load_game();
  const int hello = static_cast<int>(game.tlk.size());
  install(game, false);

  // Written as the key would name it, and as the games' own files are laid out.
  const std::string greet = read_file("override/MYGREET.BCS");
  const std::string zeros = "0 0 0 0 0 0 0 0 0 0 0 0 ";
  EXPECT_EQ(greet,
            "SC\nCR\nCO\n"
            "TR\n16412 0 0 0 0 \"\" \"\" OB\n0 0 0 0 0 0 0 21 0 0 0 0 \"\"OB\nTR\n"
            "TR\n16399 1 1 0 0 \"GLOBALGreeted\" \"\" OB\n" + zeros + "\"\"OB\nTR\n"
            "CO\nRS\nRE\n100"
            "AC\n30OB\n" + zeros + "\"\"OB\nOB\n" + zeros + "\"\"OB\nOB\n" + zeros +
            "\"\"OB\n1 0 0 0 0\"GLOBALGreeted\" \"\" AC\n"
            "AC\n269OB\n" + zeros + "\"\"OB\nOB\n0 0 0 0 0 0 0 1 0 0 0 0 \"\"OB\nOB\n" + zeros +
            "\"\"OB\n" + std::to_string(hello) + " 0 0 0 0\"\" \"\" AC\n"
            "RE\nRS\nCR\nSC\n");
  ASSERT_EQ(dc::new_strings().size(), 1u);
  EXPECT_EQ(dc::new_strings()[0].first.male_text, "Hello there");

  // The area script keeps its blocks and gains the patched one.
  const std::string area = read_file("override/ar0100.bcs");
  const std::string old = original.at("override/ar0100.bcs");
  EXPECT_EQ(area.substr(0, old.size() - 3), old.substr(0, old.size() - 3));
  const bcs::Script extended = bcs::read_bcs(area, "ar0100.bcs");
  ASSERT_EQ(extended.blocks.size(), bcs::read_bcs(old, "old").blocks.size() + 1);
  EXPECT_EQ(extended.blocks.back().triggers.at(0).str1, "GLOBALNEWVAR");
  EXPECT_EQ(area.find("OLDVAR"), std::string::npos);

  EXPECT_EQ(read_file("mymod/backup/0/UNINSTALL.0"),
            "override/ACTION.IDS\noverride/MYGREET.BCS\noverride/ar0100.bcs\n");

  install(game, true);
  EXPECT_EQ(game_files(), original);
}

// A COMPILE's sources read the component's translations (the language's
// files) beneath their own AUTO_TRA and USING files, which win where both
// bind a number; what a COMPILE loads is gone after it.
TEST_F(DemoGame, CompiledSourcesReadTheLanguagesTranslations) {
  fs::create_directories("mymod/backup");
  dir.write("mymod/mymod.tp2",
            "BACKUP ~mymod/backup~ AUTHOR ~me~\n"
            "AUTO_TRA ~mymod/%s~\n"
            "LANGUAGE ~English~ ~english~ ~mymod/english/setup.tra~\n"
            "BEGIN ~Scripts~\n"
            "APPEND ~ACTION.IDS~ ~269 DisplayStringHead(O:Object*,I:StrRef*)~\n"
            // first.baf has a file of its own; second.baf has none, as in a
            // shipped mod, and takes its text from the language's file only.
            "COMPILE ~mymod/first.baf~ ~mymod/second.baf~\n"
            "BEGIN ~After~\n"
            "COMPILE ~mymod/third.baf~\n");
  dir.write("mymod/english/setup.tra", "@1 = ~From the setup~\n@2 = ~Hidden by first.tra~\n");
  dir.write("mymod/english/first.tra", "@2 = ~From first.tra~\n@3 = ~Only while first compiles~\n");
  const auto script = [](const std::string& texts) {
    return "IF True() THEN RESPONSE #100 " + texts + " END\n";
  };
  dir.write("mymod/first.baf", script("DisplayStringHead(Myself,@2)"));
  dir.write("mymod/second.baf", script("DisplayStringHead(Myself,@1)"));
  dir.write("mymod/third.baf", script("DisplayStringHead(Myself,@3)"));

  load::Game game = load_game();
  install(game, false);
  std::vector<std::string> texts;
  for (const auto& [text, n] : dc::new_strings()) texts.push_back(text.male_text);
  EXPECT_EQ(texts, (std::vector<std::string>{"From first.tra", "From the setup"}));
  EXPECT_NE(console_text().find("ERROR: problem compiling [mymod/third.baf]: No translation provided for @3\n"),
            std::string::npos)
      << console_text();
}

TEST_F(DemoGame, AFailingScriptFailsTheComponent) {
  const auto original = files_under(dir.path());
  fs::create_directories("mymod/backup");
  dir.write("mymod/mymod.tp2",
            "BACKUP ~mymod/backup~ AUTHOR ~me~\n"
            "BEGIN ~Scripts~\n"
            "COMPILE ~mymod/good.baf~ ~mymod/bad.baf~\n");
  dir.write("mymod/good.baf", "IF True() THEN RESPONSE #100 Wait(1) END\n");
  dir.write("mymod/bad.baf", "IF True() THEN RESPONSE #100 SetGloball(\"a\",\"GLOBAL\",1) END\n");
  load::Game game = load_game();
  install(game, false);
  const std::string printed = console_text();
  EXPECT_NE(printed.find("Compiling 2 script(s) ...\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("dialogue(s)"), std::string::npos) << printed;
  EXPECT_NE(printed.find("[mymod/bad.baf] SCRIPT ERROR at line 1 column 30-39\nNear Text: SetGloball\n"
                         "\tunknown action [SetGloball]\n"
                         "ERROR: problem compiling [mymod/bad.baf]: unknown action [SetGloball]\n"),
            std::string::npos)
      << printed;
  // Rolled back: the script compiled first is gone again.
  EXPECT_EQ(game_files(), original);
}

// A compiled source goes only into a script laid out as it is compiled.
TEST_F(DemoGame, ExtendingAScriptOfAnotherLayoutFails) {
  const std::string zeros14 = "0 0 0 0 0 0 0 0 0 0 0 0 0 0 ";
  dir.write("override/odd.bcs", "SC\nCR\nCO\nTR\n16419 0 0 0 0 \"\" \"\" OB\n" + zeros14 +
                                    "\"\"OB\nTR\nCO\nRS\nRS\nCR\nSC\n");
  const auto original = files_under(dir.path());
  fs::create_directories("mymod/backup");
  dir.write("mymod/mymod.tp2",
            "BACKUP ~mymod/backup~ AUTHOR ~me~\nBEGIN ~Scripts~\n"
            "EXTEND_BOTTOM ~odd.bcs~ ~mymod/x.baf~\n");
  dir.write("mymod/x.baf", "IF True() THEN RESPONSE #100 Wait(1) END\n");
  load::Game game = load_game();
  install(game, false);
  EXPECT_NE(console_text().find("[.] game family unknown: its scripts use objects of 14 numbers\n"
                                "ERROR: problem compiling [mymod/x.baf]: this game's scripts use "
                                "objects of 14 numbers; only the 12-number layout is supported\n"),
            std::string::npos)
      << console_text();
  EXPECT_EQ(game_files(), original);
}

}  // namespace
}  // namespace tavik::tp
