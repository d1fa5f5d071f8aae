/*
 * Checks the functions that compare two files and write their differences as mod source or as a
 * report. A test puts small inputs into a temporary directory, calls one compare function with a
 * Capture as its output file, and then matches the captured text. Notes and warnings take a second
 * way, through the console, so a test that looks at them sets up a ConsoleCapture before the call.
 * Input that cannot be compared shows as a thrown util::Failure or as a console message, depending
 * on the case.
 */
#include <gtest/gtest.h>

#include "foundation/text.h"
#include "support/dlg_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"
#include "tools/compare.h"
#include "tools/tool_fixtures.h"

namespace tavik::compare {
namespace {

using testing::Capture;
using testing::ConsoleCapture;
using testing::TempDir;

// Offsets count from 0 and the value written is the second file's byte: 'b' becomes 'B' at 1 (66),
// 'e' a line feed at 4 (10), 'g' a zero byte at 7. Offset 6 is zero in both files and gets no
// patch. The explicit length 8 keeps the embedded zero bytes, at which a plain literal would end.
TEST(CompareBytes, PatchesForEveryDifferingByte) {
  TempDir dir;
  const std::string a = dir.write("a.bin", std::string("abcdef\0g", 8));
  const std::string b = dir.write("b.bin", std::string("aBcd\nf\0\0", 8));
  Capture out;
  compare_bytes(a, b, out.file());
  // The patch comment shows the byte raw, so the last line holds a real zero byte; its length of
  // 30 is given by hand because the literal would otherwise stop at that byte.
  EXPECT_EQ(out.text(), "\t// patches to turn [" + a + "] into [" + b + "]\n" +
                            "\tWRITE_BYTE 1 66 // 0x42 == 'B'\n"
                            "\tWRITE_BYTE 4 10 // 0xa == '\n'\n" +
                            std::string("\tWRITE_BYTE 7 0 // 0x0 == '\0'\n", 30));
}

TEST(CompareBytes, IdenticalFilesGiveOnlyTheComment) {
  TempDir dir;
  const std::string a = dir.write("a.bin", "same");
  const std::string b = dir.write("b.bin", "same");
  Capture out;
  compare_bytes(a, b, out.file());
  EXPECT_EQ(out.text(), "\t// patches to turn [" + a + "] into [" + b + "]\n");
}

// Unequal lengths are no failure: the call returns, leaves the output without even the heading
// comment, and tells both sizes on the console.
TEST(CompareBytes, DifferentLengthsAreReportedNotPatched) {
  TempDir dir;
  const std::string a = dir.write("a.bin", "abc");
  const std::string b = dir.write("b.bin", "abcd");
  ConsoleCapture console;
  Capture out;
  compare_bytes(a, b, out.file());
  EXPECT_EQ(out.text(), "");
  EXPECT_NE(console.text().find("[" + a + "] is 3 bytes while [" + b + "] is 4 bytes\n"),
            std::string::npos);
}

TEST(CompareBytes, MissingFileFails) {
  TempDir dir;
  const std::string a = dir.write("a.bin", "abc");
  ConsoleCapture console;
  Capture out;
  EXPECT_THROW(compare_bytes(a, dir.file("none"), out.file()), util::Failure);
}

TEST(CompareStringTables, ChangedTextsOnly) {
  TempDir dir;
  // Both tables start out equal, so entries 2, 5 and 6 are the sole differences. A reported entry
  // gets the translation number 1000000 plus its index, 5 giving @1000005, and its sound in
  // brackets, which stay empty without one.
  std::vector<testing::TlkRow> from(7), to(7);
  for (int i = 0; i < 7; ++i) from[i].text = to[i].text = "text " + std::to_string(i);
  to[2].sound = "NEWSND";  // a sound change alone is not reported
  to[5].text = "new text";
  to[6].text = "voiced";
  to[6].sound = "V6";
  const std::string a = dir.write("a.tlk", testing::tlk_file(from));
  const std::string b = dir.write("b.tlk", testing::tlk_file(to));
  ConsoleCapture console;
  Capture out;
  compare_string_tables(a, b, out.file());
  EXPECT_EQ(out.text(),
            "// TP2 File\n"
            "\tSTRING_SET 5 @1000005\n"
            "\tSTRING_SET 6 @1000006\n"
            "\n// TRA File\n"
            "@1000005 = ~new text~ []\n"
            "@1000006 = ~voiced~ [V6]\n");
  EXPECT_EQ(console.text().find("WARNING"), std::string::npos);
}

// Indexes 0 and 1 exist in both tables and 1 differs. Entries 2 and 3 exist in the first table
// alone, so they lead to the length warning and to no STRING_SET.
TEST(CompareStringTables, ShorterTargetIsNotReadPast) {
  TempDir dir;
  const std::string a = dir.write("a.tlk", testing::tlk_file_of_texts({"x", "y", "z", "w"}));
  const std::string b = dir.write("b.tlk", testing::tlk_file_of_texts({"x", "Y"}));
  ConsoleCapture console;
  Capture out;
  compare_string_tables(a, b, out.file());
  EXPECT_EQ(out.text(), "// TP2 File\n\tSTRING_SET 1 @1000001\n\n// TRA File\n@1000001 = ~Y~ []\n");
  EXPECT_NE(console.text().find("WARNING: " + a + " has 4 entries, " + b + " has 2 entries\n"),
            std::string::npos);
}

TEST(CompareTranslations, MissingNumbersBothWays) {
  TempDir dir;
  const std::string x = dir.write("x.tra", "@2 = ~two~\n@4 = ~four~ @5 = ~five~\n");
  const std::string y = dir.write("y.tra", "@1 = ~a~ @2 = ~b~ @3 = ~c~ @4 = ~d~ @5 = ~e~");
  ConsoleCapture console;
  Capture out;
  // Both directions write to one Capture, so the expected text holds two reports in a row. The
  // file x has 2, 4 and 5, y has 1 to 5; numbers are set right-aligned in columns of eight.
  compare_translations(x, y, out.file());
  compare_translations(y, x, out.file());
  EXPECT_EQ(out.text(), "\nAll Strings in [" + x + "] are also in [" + y + "]\n" +
                            "\nStrings in [" + y + "] that are not in [" + x + "]:\n" +
                            "       1       3\n\n");
  EXPECT_NE(console.text().find("[" + x + "] parsed (3 translation strings)\n"),
            std::string::npos);
}

// The list is sorted by number but keeps duplicates: 9, 3, 9 in the file comes out as 3, 9, 9.
TEST(CompareTranslations, RepeatedEntriesAreListedEachTime) {
  TempDir dir;
  const std::string x = dir.write("x.tra", "@9 = ~a~ @3 = ~b~ @9 = ~c~");
  const std::string y = dir.write("y.tra", "@1 = ~a~");
  ConsoleCapture console;
  Capture out;
  compare_translations(x, y, out.file());
  EXPECT_EQ(out.text(), "\nStrings in [" + x + "] that are not in [" + y + "]:\n" +
                            "       3       9       9\n\n");
}

TEST(CompareTranslations, DirectoriesCompareFileByFileAndGoOnAfterAProblem) {
  TempDir from, to;
  from.write("a.tra", "@1 = ~a~");
  to.write("a.tra", "@1 = ~b~");
  from.write("lonely.tra", "@1 = ~a~");  // no partner
  from.write("broken.tra", "@1 = ");      // does not parse
  to.write("broken.tra", "@1 = ~b~");
  ConsoleCapture console;
  Capture out;
  compare_translations(from.path(), to.path(), out.file());
  // An exact match, so the two pairs that could not be compared must leave nothing in the output;
  // they appear as console warnings. Files named directly behave differently: there the same
  // problems throw, as the next test shows.
  EXPECT_EQ(out.text(), "\nAll Strings in [" + from.file("a.tra") + "] are also in [" +
                            to.file("a.tra") + "]\n");
  const std::string shown = console.text();
  EXPECT_NE(shown.find("WARNING: cannot compare [" + from.file("lonely.tra") + "] with [" +
                       to.file("lonely.tra") + "]: no such file\n"),
            std::string::npos);
  EXPECT_NE(shown.find("WARNING: cannot compare [" + from.file("broken.tra") + "] with [" +
                       to.file("broken.tra") + "]: parse error\n"),
            std::string::npos);
}

TEST(CompareTranslations, UnparsableNamedFileFails) {
  TempDir dir;
  const std::string x = dir.write("x.tra", "@1 = ");
  const std::string y = dir.write("y.tra", "@1 = ~a~");
  ConsoleCapture console;
  Capture out;
  EXPECT_THROW(compare_translations(x, y, out.file()), util::Failure);
  EXPECT_THROW(compare_translations(dir.file("none"), y, out.file()), util::Failure);
}

// State 0 says strref 10 and state 1 the strref passed in; each owns one transition that ends the
// dialogue. Two calls with different arguments thus differ in state 1 alone.
std::string two_state_dialogue(int second_strref) {
  testing::DlgFile f;
  f.states = {testing::DlgStateRow{10, 0, 1}, testing::DlgStateRow{second_strref, 1, 1}};
  f.transitions = {testing::DlgTransitionRow{0x8}, testing::DlgTransitionRow{0x8}};
  return testing::dlg_file(f);
}

TEST(CompareDialogues, ReplaceBlockOfTheChangedStatesOnly) {
  TempDir dir;
  const std::string a = dir.write("old/MYDLG.DLG", two_state_dialogue(11));
  const std::string b = dir.write("new/OTHER.DLG", two_state_dialogue(12));
  // Thirteen texts give the strrefs 0 to 12, enough for the highest one used, 12.
  load::Game game = testing::game_with_texts(std::vector<std::string>(13, "t"));
  ConsoleCapture console;
  Capture out;
  compare_dialogues(game, a, b, out.file());
  const std::string text = out.text();
  // The block is named after the first dialogue, and holds state 1 alone.
  EXPECT_EQ(text.rfind("REPLACE ~MYDLG~\n\n\nIF ~~ THEN BEGIN 1", 0), 0u) << text;
  EXPECT_EQ(text.find("BEGIN 0"), std::string::npos) << text;
  EXPECT_NE(text.find("#12"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 5), "\nEND\n");
}

TEST(CompareDialogues, DifferentStateCountsFail) {
  TempDir dir;
  testing::DlgFile one;
  one.states = {testing::DlgStateRow{1, 0, 0}};
  const std::string a = dir.write("A.DLG", testing::dlg_file(one));
  const std::string b = dir.write("B.DLG", two_state_dialogue(1));
  load::Game game = testing::game_with_texts({"t", "u"});
  ConsoleCapture console;
  Capture out;
  // The message is part of what is checked, and EXPECT_THROW looks at the type alone, hence the
  // catch block.
  try {
    compare_dialogues(game, a, b, out.file());
    FAIL() << "no failure";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "different number of states");
  }
}

TEST(CompareDialoguesRealGame, DemoDialogueAgainstItself) {
  const std::string shared = testing::shared_dir();
  if (shared.empty()) GTEST_SKIP() << "shared game data not found";
  load::set_search_dirs({shared + "/games/demo/override"});
  load::Game game = testing::game_with_texts({"t"});
  ConsoleCapture console;
  Capture out;
  // The two spellings name one resource in different letter case, found through the search
  // directory set above. With no state changed, the REPLACE block comes out empty but is still
  // written.
  compare_dialogues(game, "riddler.dlg", "RIDDLER.DLG", out.file());
  // The search directories are held outside this test, so they are reset for the tests that run
  // after it.
  load::reset_settings();
  EXPECT_EQ(out.text(), "REPLACE ~RIDDLER~\n\n\nEND\n");
}

}  // namespace
}  // namespace tavik::compare
