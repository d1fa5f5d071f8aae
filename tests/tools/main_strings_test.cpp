/*
 * Checks how strings are shown, searched for and appended, on games whose string tables are built
 * in memory. Showing and searching print their results, to a given file or, through
 * run_string_tools, to the console. Appending queues new texts with their numbers in dc, which
 * keeps them outside the game, so that test restarts dc at both ends.
 */
#include <gtest/gtest.h>

#include "compiler/dc.h"
#include "foundation/text.h"
#include "tools/main.h"
#include "tools/tool_fixtures.h"

namespace tavik::main {
namespace {

using testing::Capture;
using testing::entry;

TEST(DisplayString, MaleAndFemaleForms) {
  const load::Game male_only = testing::game_with({entry("Hello"), entry("Bye", "BYE1")});
  const load::Game both = testing::game_with(
      {entry("Hello"), entry("Bye", "BYE1")}, tlk::Table{entry("Hello"), entry("Bye!", "BYE2")});
  struct Case {
    const char* name;
    // Held by reference, so both games must outlive the table of cases.
    const load::Game& game;
    int number;
    const char* shown;
  };
  // With two entries the valid numbers are 0 and 1. A second, female line appears only where the
  // female entry differs, as entry 1 does and entry 0 does not.
  const Case cases[] = {
      {"male only", male_only, 1, "String #1 is ~Bye~ [BYE1]\n"},
      {"same female text", both, 0, "String #0 is ~Hello~\n"},
      {"different female text", both, 1,
       "String #1 is ~Bye~ [BYE1] (MALE)\nString #1 is ~Bye!~ [BYE2] (FEMALE)\n"},
      {"negative", both, -1, "String #-1 is <Invalid Strref -1>\n"},
      {"one past the end", male_only, 2, "String #2 is <Invalid Strref 2>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture out;
    tlk::display_string(c.game.tlk, c.game.ftlk_or_null(), c.number, out.file());
    EXPECT_EQ(out.text(), c.shown);
  }
}

TEST(FindStrings, CaseInsensitiveSearchAnywhereInTheText) {
  const load::Game game = testing::game_with({entry("Goodbye"), entry("Oh, HELLO THERE", "HELLO"),
                                              entry("Bye", "HELLO"), entry("\xC9t\xE9 hello")});
  Capture out;
  // Entry 1 matches both patterns and is listed once; entry 2 has the word
  // only in its sound, which is not searched; \xC9 folds to \xE9.
  tlk::find_strings(game.tlk, {"hello", "th.re", "^\xE9T\xC9"}, util::Case::latin1, out.file());
  EXPECT_EQ(out.text(),
            "String #1 is ~Oh, HELLO THERE~ [HELLO]\n"
            "String #3 is ~\xC9t\xE9 hello~\n");
}

TEST(FindStrings, InvalidPatternFails) {
  const load::Game game = testing::game_with({entry("a")});
  Capture out;
  EXPECT_THROW(tlk::find_strings(game.tlk, {"a\\(b"}, util::Case::latin1, out.file()),
               util::Failure);
}

TEST(StringTools, DisplaysGoToTheConsoleNotTheTextOutput) {
  load::Game game = testing::game_with({entry("zero"), entry("one"), entry("two")});
  RunSettings settings;
  Capture text_output;
  settings.text_output = text_output.file();
  settings.string_numbers = {2, 0};  // given as --string 0 --string 2
  // Matches "one" alone, since "zero" and "two" have their o further in. Pattern matches are
  // printed after the numbered strings, which keep the order of string_numbers.
  settings.string_patterns = {"^o"};
  testing::ConsoleCapture console;
  run_string_tools(settings, game);
  EXPECT_EQ(console.text(), "String #2 is ~two~\nString #0 is ~zero~\nString #1 is ~one~\n");
  EXPECT_EQ(text_output.text(), "");
}

TEST(AppendString, ReusesExistingTextsAndQueuesNewOnes) {
  dc::restart();
  load::Game game = testing::game_with({entry("Known"), entry("Voiced", "SND")});
  // The table holds entries 0 and 1, so the first new text must get number 2.
  dc::set_next_strref(2);
  RunSettings settings;
  settings.strings_to_append = {"Known"};
  run_string_append(settings, game);
  EXPECT_TRUE(dc::new_strings().empty());
  // Newest first, as --strapp gives them: "Voiced" (the entry has a sound,
  // so it is no match), then "Fresh" twice.
  settings.strings_to_append = {"Voiced", "Fresh", "Fresh"};
  run_string_append(settings, game);
  const auto& queued = dc::new_strings();
  // Three texts leave two entries: the second "Fresh" finds the first already queued and takes no
  // number, so the numbers used are 2 and 3.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].first, (tlk::LocalString{"Voiced", "", "Voiced", ""}));
  EXPECT_EQ(queued[0].second, 2);
  EXPECT_EQ(queued[1].first, (tlk::LocalString{"Fresh", "", "Fresh", ""}));
  EXPECT_EQ(queued[1].second, 3);
  dc::restart();
}

}  // namespace
}  // namespace tavik::main
