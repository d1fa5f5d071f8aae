/*
 * Checks the two rewriting tools for mod sources: one replaces inline texts by translation
 * references and writes them to a TRA file, the other puts the known string number in front of
 * each text. A test writes a source file, converts it, and compares the result byte for byte,
 * since everything outside the converted texts must come through unchanged. Parsing works through
 * state kept outside the tests, an inline record and a current dialogue, so the tests check that
 * the record is off again and the fixture clears the dialogue. The last test goes through the run
 * steps that read their settings from RunSettings.
 */
#include <gtest/gtest.h>

#include "foundation/text.h"
#include "script/dparser.h"
#include "script/parser_core.h"
#include "support/temp_dir.h"
#include "tools/main.h"
#include "tools/convert.h"
#include "tools/tool_fixtures.h"

namespace tavik::convert {
namespace {

using testing::ConsoleCapture;
using testing::entry;
using testing::TempDir;

class Conversion : public ::testing::Test {
 protected:
  // The dialogue parser keeps its current dialogue between calls, so it is cleared here, or a test
  // would start with the one its predecessor left.
  void TearDown() override { dparser::clear_current_dialogue(); }
  TempDir dir;
  ConsoleCapture console;
};

// Numbering starts at the 10 passed in and goes by first appearance: Hello with its sound is 10,
// Bye is 11, and repeats reuse their number whatever quotes they stand in. A removed sound leaves
// its separating blank behind, hence the two blanks after @10. The source keeps its CRLF line
// ends, while the TRA file gets plain line feeds.
TEST_F(Conversion, TraifyNumbersTextsInOrderOfFirstAppearance) {
  const std::string in = dir.write("in.d",
                                   "BEGIN ~FOO~\r\n"
                                   "IF ~True()~ THEN BEGIN a SAY ~Hello~ [HELLO1] // greet\r\n"
                                   "  IF ~~ THEN REPLY ~Bye~ EXIT\r\n"
                                   "  IF ~~ THEN REPLY \"Bye\" EXIT\r\n"
                                   "  IF ~~ THEN REPLY ~Hello~ [HELLO1] GOTO a\r\n"
                                   "END\r\n");
  traify_file(in, dir.file("out.d"), 10);
  EXPECT_EQ(dir.read("out.d"),
            "BEGIN ~FOO~\r\n"
            "IF ~True()~ THEN BEGIN a SAY @10  // greet\r\n"
            "  IF ~~ THEN REPLY @11 EXIT\r\n"
            "  IF ~~ THEN REPLY @11 EXIT\r\n"
            "  IF ~~ THEN REPLY @10  GOTO a\r\n"
            "END\r\n");
  EXPECT_EQ(dir.read("out.TRA"), "@10   = ~Hello~ [HELLO1]\n@11   = ~Bye~\n");
  // A conversion switches the inline record on while it parses; left on, it would go on collecting
  // in later parses of this process.
  EXPECT_EQ(parser_core::inline_record(), nullptr);
  EXPECT_NE(console.text().find("[" + in + "] parsed\n[" + in + "] loaded, "), std::string::npos)
      << console.text();
}

TEST_F(Conversion, TraifyEmptyTextsAndFemaleVariants) {
  const std::string in = dir.write("in.d",
                                   "BEGIN ~FOO~\n"
                                   "IF ~~ THEN BEGIN a SAY ~~ IF ~~ THEN EXIT END\n"
                                   "IF ~~ THEN BEGIN b SAY ~He~ [M1] ~She~ [F1]\n"
                                   "  IF ~~ THEN REPLY ~She~ EXIT END // She\n"
                                   "IF ~~ THEN BEGIN c SAY ~Him~ /* her: */ ~Her~\n"
                                   "  IF ~~ THEN EXIT END\n");
  // Starting at 0, the empty text uses up 0, so He, She and Him get 1, 2 and 3. The line of state
  // b ends in three blanks: the separators between the four literals that @1 replaced.
  traify_file(in, dir.file("out.d"), 0);
  // The empty text takes number 0 and an empty line. The female literal goes
  // only where it pairs with its male text: the reply ~She~ and the comment stay
  // for their own handling.
  EXPECT_EQ(dir.read("out.d"),
            "BEGIN ~FOO~\n"
            "IF ~~ THEN BEGIN a SAY ~~ IF ~~ THEN EXIT END\n"
            "IF ~~ THEN BEGIN b SAY @1   \n"
            "  IF ~~ THEN REPLY @2 EXIT END // She\n"
            "IF ~~ THEN BEGIN c SAY @3 /* her: */ \n"
            "  IF ~~ THEN EXIT END\n");
  EXPECT_EQ(dir.read("out.TRA"),
            "\n"
            "@1    = ~He~ [M1] ~She~ [F1]\n"
            "@2    = ~She~\n"
            "@3    = ~Him~ ~Her~\n");
}

TEST_F(Conversion, TraifyTp2AndOutputOverInput) {
  const std::string in = dir.write("mod.tp2",
                                   "BACKUP ~bak~ AUTHOR ~me~\n"
                                   "BEGIN ~Main component~\n"
                                   "STRING_SET 5 ~New text~\n");
  // Input and output are the same path, which works only if the source is read whole before the
  // output is opened. The quoted words after BACKUP and AUTHOR are no texts for players and stay
  // inline. The TRA file takes its name from the output file.
  traify_file(in, in, 3);
  EXPECT_EQ(dir.read("mod.tp2"),
            "BACKUP ~bak~ AUTHOR ~me~\n"
            "BEGIN @3\n"
            "STRING_SET 5 @4\n");
  EXPECT_EQ(dir.read("mod.TRA"), "@3    = ~Main component~\n@4    = ~New text~\n");
}

TEST_F(Conversion, RefusedInputsAndOutputs) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    std::string shown;
  };
  const std::string baf = dir.write("script.baf", "IF True() THEN END");
  const std::string bad = dir.write("bad.d", "BEGIN ~X~ IF");
  const std::string good = dir.write("good.d", "BEGIN ~X~");
  // The last case puts a dot into an earlier part of the path while the final part has none, so
  // the extension must be looked for in the file name alone.
  const Case cases[] = {
      {"unknown extension", baf, dir.file("o.d"),
       "ERROR: don't know how to --traify files with extension [BAF]\n"
       "ERROR: problem tra-ifying file [" + baf + "]: BAF\n"},
      {"parse error", bad, dir.file("o.d"), "ERROR: problem tra-ifying file [" + bad + "]: parse error\n"},
      {"missing input", dir.file("none.d"), dir.file("o.d"),
       "ERROR: problem tra-ifying file [" + dir.file("none.d") + "]: "},
      {"output without extension", good, dir.file("o.d") + "/../noext",
       "ERROR: problem tra-ifying file [" + good + "]: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The console text grows from case to case; searching from this offset keeps a message of an
    // earlier case from satisfying a later one.
    const std::size_t before = console.text().size();
    EXPECT_THROW(traify_file(c.input, c.output, 0), util::Failure);
    EXPECT_NE(console.text().find(c.shown, before), std::string::npos) << console.text();
    // A failed conversion must also leave the record switched off and no output file behind;
    // reading an absent file gives the empty string here.
    EXPECT_EQ(parser_core::inline_record(), nullptr);
    EXPECT_EQ(dir.read("o.d"), "");
  }
  const std::size_t before = console.text().size();
  load::Game game = testing::game_with({entry("a")});
  EXPECT_THROW(forceify_file(game, baf, dir.file("o.d")), util::Failure);
  EXPECT_EQ(console.text().substr(before),
            "ERROR: don't know how to --forceify files with extension [BAF]\n"
            "ERROR: problem force-ifying file [" + baf + "]: BAF\n");
}

TEST_F(Conversion, ForceifyPrefixesKnownTextsAndWarnsForOthers) {
  // The position in this list is the string number: Hello is 1, the text with the backslash 2, Hi
  // with sound S1 is 3 and Hi without sound 4.
  load::Game game = testing::game_with(
      {entry("x"), entry("Hello"), entry("Back\\slash"), entry("Hi", "S1"), entry("Hi")});
  const std::string in = dir.write("in.d",
                                   "BEGIN ~FOO~\n"
                                   "IF ~~ THEN BEGIN a SAY ~Hello~\n"
                                   "  IF ~~ THEN REPLY \"Hello\" EXIT\n"
                                   "  IF ~~ THEN REPLY ~Back\\slash~ EXIT\n"
                                   "  IF ~~ THEN REPLY ~Hi~ [S1] EXIT\n"
                                   "  IF ~~ THEN REPLY ~Nowhere~ EXIT\n"
                                   "END\n");
  forceify_file(game, in, dir.file("out.d"));
  // ~Hi~ [S1] is entry 3, the text and sound both matching; the plain ~Hi~
  // of entry 4 would be no match for it. The prefix goes on every ~Hi~.
  EXPECT_EQ(dir.read("out.d"),
            "BEGIN ~FOO~\n"
            "IF ~~ THEN BEGIN a SAY !1 ~Hello~\n"
            "  IF ~~ THEN REPLY !1 \"Hello\" EXIT\n"
            "  IF ~~ THEN REPLY !2 ~Back\\slash~ EXIT\n"
            "  IF ~~ THEN REPLY !3 ~Hi~ [S1] EXIT\n"
            "  IF ~~ THEN REPLY ~Nowhere~ EXIT\n"
            "END\n");
  const std::string warning =
      "WARNING: cannot find [Nowhere] in dialog.tlk: not --forceifying that string\n";
  const std::string shown = console.text();
  // The source has ~Nowhere~ once, yet the warning has to appear twice, so the search goes on just
  // behind the first hit.
  const std::size_t first = shown.find(warning);
  ASSERT_NE(first, std::string::npos) << shown;
  EXPECT_NE(shown.find(warning, first + 1), std::string::npos) << "warned once only";
}

// Entry 0 matches in the male table, but its female text is Hallo and the source gives Hello with
// no female variant. A match needs both tables to agree, so the source comes out unchanged.
TEST_F(Conversion, ForceifyComparesFemaleTextsWhenDialogfIsLoaded) {
  load::Game game = testing::game_with({entry("Hello")}, tlk::Table{entry("Hallo")});
  const std::string in = dir.write("in.d", "BEGIN ~FOO~ IF ~~ THEN BEGIN a SAY ~Hello~ IF ~~ THEN EXIT END\n");
  forceify_file(game, in, dir.file("out.d"));
  EXPECT_EQ(dir.read("out.d"), "BEGIN ~FOO~ IF ~~ THEN BEGIN a SAY ~Hello~ IF ~~ THEN EXIT END\n");
}

TEST_F(Conversion, RunStepsNeedExactlyOneOutputName) {
  main::RunSettings settings;
  settings.traify_input = dir.write("in.d", "BEGIN ~FOO~ IF ~~ THEN BEGIN a SAY ~Hi~ IF ~~ THEN EXIT END\n");
  settings.d_output_names = {dir.file("x.d"), dir.file("y.d")};
  load::Game game = testing::game_with({entry("Hi")});
  // With two output names both steps return without a failure and without writing either file.
  main::run_traify(settings, game);
  settings.forceify_input = settings.traify_input;
  main::run_forceify(settings, game);
  EXPECT_EQ(dir.read("x.d"), "");
  EXPECT_EQ(dir.read("y.d"), "");
  settings.d_output_names = {dir.file("x.d")};
  main::run_forceify(settings, game);
  EXPECT_EQ(dir.read("x.d"), "BEGIN ~FOO~ IF ~~ THEN BEGIN a SAY !0 ~Hi~ IF ~~ THEN EXIT END\n");
  // The traify step reads in.d again and writes over the forceified x.d. No start number was set,
  // so the text becomes @0.
  main::run_traify(settings, game);
  EXPECT_EQ(dir.read("x.d"), "BEGIN ~FOO~ IF ~~ THEN BEGIN a SAY @0 IF ~~ THEN EXIT END\n");
}

}  // namespace
}  // namespace tavik::convert
