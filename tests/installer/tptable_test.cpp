// The 2DA table helpers: how rows and columns are written, and how the next
// row number and the last column index are found.

#include "installer/tptable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "installer/installer_fixture.h"

namespace tavik::tptable {
namespace {

TEST(AppendedText, OldLinesEndWithOneLineBreakEach) {
  struct Case {
    const char* name;
    std::string old;
    std::string out;
  };
  // A run of CR and LF in whatever mix counts as one break, so the "\n\n\r\n" after the header
  // line shrinks to a single "\r\n". An old last line without a break gets one, or the new text
  // would run on from it.
  const Case cases[] = {
      {"no final line break", "2DA V1.0\r\n*\r\nA", "2DA V1.0\r\n*\r\nA\r\nNEW 1\r\n"},
      {"blank lines and mixed breaks", "2DA V1.0\n\n\r\n*\r\r\nA\r\n\r\n\r\n",
       "2DA V1.0\r\n*\r\nA\r\nNEW 1\r\n"},
      // A missing table still contributes its line break.
      {"empty", "", "\r\nNEW 1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(appended_text(c.old, "NEW 1"), c.out);
  }
}

// Only the old text has its breaks rewritten. The bare line feeds inside the new text come
// through, and one CR LF is added at its end.
TEST(AppendedText, TheNewTextIsWrittenAsGiven) {
  EXPECT_EQ(appended_text("A\n", "B\n\nC"), "A\r\nB\n\nC\r\n");
}

TEST(TableLines, EmptyLinesVanishAndFieldsSplitAtBlanks) {
  EXPECT_EQ(table_lines("\r\nA B\r\n\n\rC\n"), (std::vector<std::string>{"A B", "C"}));
  EXPECT_EQ(line_fields("\t 1  x\t\ty "), (std::vector<std::string>{"1", "x", "y"}));
}

TEST(AppendedColumn, EachLineGetsASpaceAndItsCell) {
  // The line is kept whole, so the leading blanks of "  A" survive, and an empty cell still leaves
  // its space behind "*".
  EXPECT_EQ(appended_column({"2DA V1.0", "*", "  A", "0 x"}, {"", "", "K", "7"}),
            "2DA V1.0 \r\n* \r\n  A K\r\n0 x 7\r\n");
}

TEST(SetColumnText, FieldsArePaddedAndTheColumnReplaced) {
  // Fields are filled with blanks to 20 characters, so the two of "ab" need 18 more. Column
  // numbers start at 0: column 1 of "a b c" is b.
  const std::string pad18(18, ' ');
  EXPECT_EQ(set_column_text({"a b c", "d e"}, {"X", "Y"}, 1),
            "a" + std::string(19, ' ') + "X" + std::string(19, ' ') + "c" +
                std::string(19, ' ') + "\r\n" + "d" + std::string(19, ' ') + "Y" +
                std::string(19, ' ') + "\r\n");
  // A line without the column gets the cell after its last field.
  EXPECT_EQ(set_column_text({"ab"}, {"CD"}, 5), "ab" + pad18 + "CD" + pad18 + "\r\n");
  // An empty cell still takes its 20 characters.
  EXPECT_EQ(set_column_text({"ab"}, {""}, 1), "ab" + pad18 + std::string(20, ' ') + "\r\n");
}

TEST(SetColumnText, LongFieldsStaySeparate) {
  const std::string twenty(20, 'w');
  // A field of 20 or more characters has no room for padding and gets one space instead, without
  // which the two would merge when the line is split again.
  const std::string out = set_column_text({twenty + " b"}, {"averyveryverylongcellvalue"}, 1);
  EXPECT_EQ(out, twenty + " averyveryverylongcellvalue \r\n");
  EXPECT_EQ(line_fields(table_lines(out)[0]),
            (std::vector<std::string>{twenty, "averyveryverylongcellvalue"}));
}

TEST(RowNumberAfter, ReadsTheLastLineStartingWithADigit) {
  struct Case {
    const char* name;
    std::string contents;
    std::optional<long long> next;
  };
  // The signature line begins with the digit 2, yet its first word 2DA is no integer, so head
  // alone gives no row number.
  const std::string head = "2DA V1.0\r\n*\r\n   NAME  VALUE\r\n";
  const Case cases[] = {
      {"rows", head + "0  a 1\r\n1  b 2\r\n", 2},
      {"a digit inside a row is not a row number", head + "4 a 9\r\n", 5},
      {"trailing text lines", head + "7 a\r\nfoo bar\r\n\r\n", 8},
      {"no final line break, tab after the number", head + "11\tz", 12},
      {"integer text", head + "0x1F  z\n", 32},
      {"no line starts with a digit", head, std::nullopt},
      {"first word not a number", head + "3a b\r\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  // The result is the first word of the found line plus one: "7 a" gives 8 although "foo bar"
  // follows it, and 0x1F, which is 31, gives 32.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(row_number_after(c.contents), c.next);
  }
}

TEST(ColumnIndexOf, CountsTheColumnNamesOfTheThirdLine) {
  EXPECT_EQ(column_index_of("2DA V1.0\r\n0\r\n  A\tB  C \r\n0 1 2 3\r\n"), 2);
  // Blank lines are not counted, so "A B" is the third line here and its last name has index 1.
  EXPECT_EQ(column_index_of("2DA V1.0\n\n\n0\n\nA B\n"), 1);
  EXPECT_EQ(column_index_of("2DA V1.0\r\n0\r\n"), std::nullopt);
}

class GameTableTest : public testing::GameDirTest {};

TEST_F(GameTableTest, LookupsReadTheOverrideTable) {
  write("override/KITLIST.2DA", "2DA V1.0\r\n*\r\n  ROWNAME LOWER\r\n0 A 1\r\n5 B 2\r\n");
  // The last row's own number counts, not how many rows there are: two rows, the last numbered 5,
  // give 6.
  EXPECT_EQ(next_row_number(game, "KITLIST.2DA"), 6);
  EXPECT_EQ(last_column_index(game, "KITLIST.2DA"), 1);
}

TEST_F(GameTableTest, TablesWithoutNumbersFailWithTheirMessages) {
  write("override/BAD.2DA", "2DA V1.0\r\n*\r\n");
  EXPECT_THROW(next_row_number(game, "BAD.2DA"), util::Failure);
  EXPECT_THROW(last_column_index(game, "BAD.2DA"), util::Failure);
  EXPECT_EQ(console_text(),
            "ERROR: cannot find line numbers in BAD.2DA\n"
            "ERROR: cannot find col numbers in BAD.2DA\n");
}

TEST_F(GameTableTest, AToleratedMissingTableHasNoRowNumbers) {
  load::tolerated_missing() = {"NONE.2DA"};
  // Tolerating the missing file only moves the failure: the lookup gets past loading and then
  // finds no row number. Without the entry, loading itself throws load::Missing.
  EXPECT_THROW(next_row_number(game, "NONE.2DA"), util::Failure);
  EXPECT_NE(console_text().find("ERROR: cannot find line numbers in NONE.2DA\n"),
            std::string::npos);
  EXPECT_THROW(next_row_number(game, "GONE.2DA"), load::Missing);
}

}  // namespace
}  // namespace tavik::tptable
