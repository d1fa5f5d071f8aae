/*
 * Checks the reader and writer of compiled scripts against one script held in two forms, as
 * structures from sample() and as the fixed text sample_bytes. Many inputs are made from that text
 * by replacing, respacing or cutting it, so a change to it reaches several tests. The later tests
 * find out how many numbers a script object has, first from a script's text and then from a whole
 * small game written to disk and loaded. That answer is remembered between calls, so
 * forget_game_layout() has to run before each lookup that should look afresh.
 */
#include "resources/bcs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "support/biff_writer.h"
#include "support/console_capture.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace tavik::bcs {
namespace {

namespace fs = std::filesystem;

// Twelve numbers and a closing blank, so a name can follow directly. Adding "0 0 " behind it makes
// an object of 14 numbers.
const std::string zeros = "0 0 0 0 0 0 0 0 0 0 0 0 ";

// One block: a negated trigger on a named object, one response of weight 80
// with one action holding three objects, a point and two strings.
Script sample() {
  Script s;
  Block b;
  Trigger t;
  t.id = 16399;
  t.n1 = 1;
  t.flags = 1;
  t.str1 = "GLOBALx";
  t.object.name = "Jan";
  b.triggers.push_back(t);
  Response r;
  r.weight = 80;
  Action a;
  a.id = 23;
  a.actor.name = "Aerie";
  // Values at positions 0, 7 and 11 of the two objects make a shifted or reversed order of the
  // numbers visible in the text.
  a.object2.numbers[0] = 255;
  a.object2.numbers[7] = 1;
  a.object3.numbers[11] = 5;
  // The text holds these as "-1 10 20 2 3", that is n1, x, y, n2, n3. All five differ, so two
  // swapped fields cannot go unnoticed.
  a.n1 = -1;
  a.x = 10;
  a.y = 20;
  a.n2 = 2;
  a.n3 = 3;
  a.str1 = "s1";
  a.str2 = "s2";
  r.actions.push_back(a);
  b.responses.push_back(r);
  s.blocks.push_back(b);
  return s;
}

// The same script in the games' own layout, worked out by hand.
const std::string sample_bytes =
    "SC\nCR\nCO\nTR\n16399 1 1 0 0 \"GLOBALx\" \"\" OB\n" + zeros + "\"Jan\"OB\nTR\nCO\nRS\n"
    "RE\n80AC\n23OB\n" + zeros + "\"Aerie\"OB\nOB\n255 0 0 0 0 0 0 1 0 0 0 0 \"\"OB\n"
    "OB\n0 0 0 0 0 0 0 0 0 0 0 5 \"\"OB\n-1 10 20 2 3\"s1\" \"s2\" AC\nRE\nRS\nCR\nSC\n";

// Each direction is compared with the fixed text or structure rather than with the other, so a
// mistake made alike in reader and writer still shows.
TEST(Bcs, WritesTheGamesLayoutAndReadsItBack) {
  EXPECT_EQ(write_bcs(sample()), sample_bytes);
  EXPECT_EQ(read_bcs(sample_bytes, "x.bcs"), sample());
}

TEST(Bcs, ReadingIsTolerantOfBlanks) {
  struct Case {
    const char* name;
    std::string text;
  };
  // No string in the sample holds a line feed, so these replacements change only the space between
  // tokens and the script stays the same.
  std::string crlf;
  for (char c : sample_bytes) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string spread;
  for (char c : sample_bytes) spread += c == '\n' ? std::string(" \t\n\n ") : std::string(1, c);
  const Case cases[] = {
      {"CR LF", crlf},
      {"extra blanks", spread},
      {"no blank at all where tokens stand apart",
       "SC CR CO TR 16399 1 1 0 0\"GLOBALx\"\"\"OB 0 0 0 0 0 0 0 0 0 0 0 0\"Jan\"OB TR CO RS RE 80AC "
       "23OB 0 0 0 0 0 0 0 0 0 0 0 0\"Aerie\"OB OB 255 0 0 0 0 0 0 1 0 0 0 0\"\"OB OB 0 0 0 0 0 0 0 "
       "0 0 0 0 5\"\"OB -1 10 20 2 3\"s1\"\"s2\"AC RE RS CR SC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read, then written, the blanks come out as the games have them.
    EXPECT_EQ(write_bcs(read_bcs(c.text, "x.bcs")), sample_bytes);
  }
}

TEST(Bcs, EmptyScriptAndEmptyParts) {
  EXPECT_TRUE(read_bcs("SC\nSC\n", "x").blocks.empty());
  EXPECT_EQ(write_bcs(Script{}), "SC\nSC\n");
  // One block with an empty trigger list and one response of weight 0 without actions. The weight
  // stands right against the closing tag, as in "0RE".
  const Script s = read_bcs("SC\nCR\nCO\nCO\nRS\nRE\n0RE\nRS\nCR\nSC\n", "x");
  ASSERT_EQ(s.blocks.size(), 1u);
  EXPECT_TRUE(s.blocks[0].triggers.empty());
  ASSERT_EQ(s.blocks[0].responses.size(), 1u);
  EXPECT_TRUE(s.blocks[0].responses[0].actions.empty());
}

TEST(Bcs, NumbersKeepTheir32Bits) {
  std::string text = sample_bytes;
  // The longer search text only finds the place; just the two characters of "-1" are replaced.
  // 2147483648 is 2^31 and wraps to INT32_MIN, and 4294967295 wraps to -1. Writing then gives the
  // signed form, so such a file does not come back byte for byte.
  text.replace(text.find("-1 10"), 2, "2147483648");
  text.replace(text.find("16399 1 1"), 5, "4294967295");
  const Script s = read_bcs(text, "x");
  EXPECT_EQ(s.blocks[0].triggers[0].id, -1);
  EXPECT_EQ(s.blocks[0].responses[0].actions[0].n1, INT32_MIN);
  const std::string written = write_bcs(s);
  EXPECT_NE(written.find("-2147483648 10 20"), std::string::npos);
  EXPECT_NE(written.find("TR\n-1 1 1"), std::string::npos);
}

TEST(Bcs, StructureErrorsNameTheOffset) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // These 12 bytes shift the offsets in the messages. In the first case "16399 1 0 0 " takes 12
  // more, so the missing fifth number is reported at byte 24, followed by the next 20 bytes of the
  // text. For a wrong object size the offset is that of the opening OB: 12 + 16 = 28.
  const std::string head = "SC\nCR\nCO\nTR\n";
  const Case cases[] = {
      {"trigger with 4 numbers", head + "16399 1 0 0 \"a\" \"\" OB\n" + zeros + "\"\"OB\nTR\n",
       "[x.bcs]: not a compiled script: expected a number at byte 24, found [\"a\" \"\" OB\n0 0 0 0 0 ]"},
      {"object of 14 numbers", head + "1 0 0 0 0 \"\" \"\" OB\n" + zeros + "0 0 \"\"OB\nTR\n",
       "[x.bcs]: objects of 14 numbers at byte 28; only the 12-number layout is supported"},
      {"object of 11 numbers", head + "1 0 0 0 0 \"\" \"\" OB\n0 0 0 0 0 0 0 0 0 0 0 \"\"OB\n",
       "[x.bcs]: objects of 11 numbers at byte 28; only the 12-number layout is supported"},
      {"not a script", "<html>", "[x.bcs]: not a compiled script: expected SC at byte 0, found [<html>]"},
      {"empty", "", "[x.bcs]: not a compiled script: expected SC at byte 0, found []"},
      {"text after the end", "SC\nSC\n  junk", "[x.bcs]: not a compiled script: expected the end of the file at byte 8, found [junk]"},
      {"a block without CO", "SC\nCR\nRS\n", "[x.bcs]: not a compiled script: expected CO at byte 6, found [RS\n]"},
      {"unclosed string", head + "1 0 0 0 0 \"abc", "[x.bcs]: not a compiled script: expected a string at byte 22, found [\"abc]"},
      {"number beyond 32 bits", head + "4294967296 0", "[x.bcs]: not a compiled script: expected a 32-bit number at byte 12, found [4294967296 0]"},
      {"response tag expected", "SC\nCR\nCO\nCO\nRS\nAC\n", "[x.bcs]: not a compiled script: expected RE or RS at byte 15, found [AC\n]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_bcs(c.text, "x.bcs");
      ADD_FAILURE() << "read";
    } catch (const util::Failure& f) {
      EXPECT_EQ(std::string(f.what()), c.message);
    }
  }
}

// A cut script may read or may throw util::Failure; another kind of exception would leave the loop
// and fail the test.
TEST(Bcs, EveryPrefixReadsOrFails) {
  for (std::size_t n = 0; n < sample_bytes.size(); ++n) {
    try {
      read_bcs(sample_bytes.substr(0, n), "x");
    } catch (const util::Failure&) {
    }
  }
  // The whole file less its final line feed still reads.
  EXPECT_NO_THROW(read_bcs(sample_bytes.substr(0, sample_bytes.size() - 1), "x"));
}

// Strings stand between plain quotes, so a"b would end after the a when read back.
TEST(Bcs, WriterRefusesAQuoteInAString) {
  Script s = sample();
  s.blocks[0].triggers[0].str2 = "a\"b";
  EXPECT_THROW(write_bcs(s), util::Failure);
}

TEST(Bcs, FirstObjectNumbers) {
  EXPECT_EQ(first_object_numbers(sample_bytes), 12);
  // This text breaks off after the first object, and the count is still found, so the rest of the
  // script need not be well formed. Without an object the answer is nullopt, not an exception.
  EXPECT_EQ(first_object_numbers("SC\nCR\nCO\nTR\n1 0 0 0 0 \"\" \"\" OB\n1 2 3 4 5 6 7 8 9 10 11 12 13 14\"\"OB"), 14);
  EXPECT_EQ(first_object_numbers("SC\nSC\n"), std::nullopt);
  EXPECT_EQ(first_object_numbers("garbage"), std::nullopt);
}

// Every real compiled script here reads and writes back byte for byte.
TEST(Bcs, RealFilesRoundTrip) {
  const std::string shared = testing::shared_dir();
  if (shared.empty() || !fs::exists(shared + "/games/demo/override"))
    GTEST_SKIP() << "shared game data not found beside the project (../shared)";
  int files = 0;
  for (const char* dir : {"/games/demo/override", "/corpus"}) {
    for (const auto& e : fs::recursive_directory_iterator(shared + dir)) {
      if (!e.is_regular_file() || util::upper(e.path().extension().string()) != ".BCS") continue;
      SCOPED_TRACE(e.path().string());
      const std::string bytes = testing::read_file(e.path().string());
      EXPECT_EQ(write_bcs(read_bcs(bytes, e.path().string())), bytes);
      ++files;
    }
  }
  // The fixed count keeps the test from passing when the walk finds no scripts. It has to change
  // whenever a script is added to or taken from these directories.
  EXPECT_EQ(files, 6 + 15);
}

// The layout of a game's scripts comes from its first compiled script.
class GameLayout : public ::testing::Test {
 protected:
  // A layout remembered from an earlier test would otherwise answer for this one.
  void SetUp() override { forget_game_layout(); }
  void TearDown() override {
    forget_game_layout();
    load::reset_settings();
  }
};

TEST_F(GameLayout, FirstBcsOfTheKeyDecides) {
  struct Case {
    const char* name;
    std::string first_script;  // "" for a key without scripts
    int numbers;
    const char* log;
  };
  // SECOND has 12 numbers whenever it is present, so the 14 can only come from FIRST. An
  // unreadable FIRST is not passed over for SECOND: the answer falls back to 12 and a log line
  // says so.
  const Case cases[] = {
      {"12 numbers", sample_bytes, 12, ""},
      {"14 numbers", "SC\nCR\nCO\nTR\n1 0 0 0 0 \"\" \"\" OB\n" + zeros + "0 0 \"\"OB\n", 14, ""},
      {"unreadable", "garbage", 12, "script layout: [FIRST.BCS] unreadable, BG assumed\n"},
      {"no scripts", "", 12, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forget_game_layout();
    testing::TempDir dir;
    testing::KeyWriter key;
    key.add_biff("data\\s.bif");
    testing::BiffWriter biff;
    // An entry of another type comes first in the key, so the search has to go by type 0x3EF and
    // not simply take the first entry.
    key.add_resource("ITEM", 0x3ED, 0, biff.add_file("item", 0x3ED));
    if (!c.first_script.empty()) {
      key.add_resource("FIRST", 0x3EF, 0, biff.add_file(c.first_script, 0x3EF));
      key.add_resource("SECOND", 0x3EF, 0, biff.add_file(sample_bytes, 0x3EF));
    }
    dir.write("chitin.key", key.bytes());
    dir.write("data/s.bif", biff.bytes());
    dir.write("dialog.tlk", testing::tlk_file_of_texts({"zero"}));
    load::set_game_dirs({dir.path()});
    load::set_search_dirs({});
    util::set_log_file(dir.file("log"));
    {
      testing::ConsoleCapture quiet;
      load::Game game = load::load_game();
      EXPECT_EQ(game_object_numbers(game), c.numbers);
    }
    // The log is closed before it is read, so that all its lines are in the file.
    util::close_log();
    const std::string log = testing::read_file(dir.file("log"));
    // An empty expectation means that no line about the layout may appear at all.
    if (*c.log) EXPECT_NE(log.find(c.log), std::string::npos) << log;
    else EXPECT_EQ(log.find("script layout"), std::string::npos) << log;
  }
  load::Game none = load::load_null_game();
  // The loop leaves an answer behind; without this call the null game would get that one instead
  // of its own.
  forget_game_layout();
  EXPECT_EQ(game_object_numbers(none), 12);
}

// The problem is returned as text and not thrown, with nullopt for a layout that can be built.
TEST(LayoutProblem, OnlyTheTwelveNumberLayoutIsBuilt) {
  EXPECT_EQ(layout_problem(12), std::nullopt);
  EXPECT_EQ(layout_problem(14),
            "this game's scripts use objects of 14 numbers; only the 12-number layout is supported");
}

}  // namespace
}  // namespace tavik::bcs
