// Patches over the bytes of one file: reads and writes at offsets with their
// bounds, text replacement, and 2DA tables.

#include "installer/tp_patch.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/text.h"
#include "installer/installer_fixture.h"
#include "installer/tp_eval.h"
#include "support/console_capture.h"
#include "support/dlg_writer.h"
#include "dialogue/dlg.h"

namespace tavik::tp_patch {
namespace {

// Source and destination name handed to the buffer functions. They go into failure texts as
// "[mod/x.cre] -> [override/x.cre]", so changing them breaks the messages compared below.
const Pair pair{"mod/x.cre", "override/x.cre"};

// Builds the string by count, because a literal with zero bytes in it would end at the first one
// when converted to std::string.
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// Sends console output to a capture for the length of one test, so that a test can check the
// printed error as well as the thrown one. TearDown detaches the capture before the member is
// destroyed; otherwise the console would be left pointing at a file that is gone.
class BufferTest : public ::testing::Test {
 protected:
  void SetUp() override { util::set_console(console_.file()); }
  void TearDown() override { util::set_console(nullptr); }
  std::string console() const { return console_.text(); }

 private:
  testing::Capture console_;
};

// A creature-sized buffer: every write at or beyond its end fails with the
// same message and leaves every byte as it was.
TEST_F(BufferTest, WritesAtAndBeyondTheEnd) {
  struct Case {
    const char* what;
    int size;  // 1, 2, 4; 0: WRITE_ASCII of "abc"
    long long off;
    bool fits;
  };
  // The buffer has 0x2D4 (724) bytes, so a write fits when offset plus size is at most 0x2D4. Four
  // bytes at 0x2D0 end exactly there; at 0x2D2 they would end at 0x2D6 and are refused whole,
  // although the first two would fit. The negative and the huge offset check that the value is not
  // narrowed or wrapped into range.
  const Case cases[] = {
      {"WRITE_LONG", 4, 0x2D0, true},   {"WRITE_LONG", 4, 0x2D2, false},
      {"WRITE_LONG", 4, 0x2D4, false},  {"WRITE_LONG", 4, -1, false},
      {"WRITE_SHORT", 2, 0x2D2, true},  {"WRITE_SHORT", 2, 0x2D3, false},
      {"WRITE_BYTE", 1, 0x2D3, true},   {"WRITE_BYTE", 1, 0x2D4, false},
      {"WRITE_ASCII", 0, 0x2D1, true},  {"WRITE_ASCII", 0, 0x2D2, false},
      {"WRITE_LONG", 4, 0x7FFFFFFFFFFFFFF0LL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.off));
    std::string buffer = zeros(0x2D4);
    const std::string before = buffer;
    // Captures by reference, so the one call serves both the fitting and the failing branch and
    // works on the buffer that is compared afterwards.
    auto write = [&] {
      if (c.size)
        write_int(pair, c.what, buffer, c.off, c.size, 1);
      else
        write_ascii(pair, c.what, buffer, c.off, "abc", std::nullopt);
    };
    // The buffer starts as zeros and the values written are not zero, so a write that did nothing
    // would show. The size must stay the same too: a write overwrites and does not grow the file.
    if (c.fits) {
      write();
      EXPECT_NE(buffer, before);
      EXPECT_EQ(buffer.size(), before.size());
    } else {
      EXPECT_THROW(write(), util::Failure);
      EXPECT_EQ(buffer, before);
    }
  }
  std::string buffer = zeros(0x2D4);
  // Catches by hand because the text of the failure matters here, not just its type. FAIL() leaves
  // the test if the write returns normally.
  try {
    write_int(pair, "WRITE_LONG", buffer, 0x2D2, 4, 1);
    FAIL();
  } catch (const util::Failure& f) {
    // The offset is printed in lower-case hex, the two sizes in decimal: 0x2D4 is 724.
    const std::string text =
        "[mod/x.cre] -> [override/x.cre] WRITE_LONG at offset 0x2d2 (4 bytes) is outside the "
        "file (724 bytes)";
    EXPECT_EQ(f.what(), text);
    // The same text is also printed with "ERROR: " before it, so a caller that catches the failure
    // need not print it again.
    EXPECT_NE(console().find("ERROR: " + text + "\n"), std::string::npos);
  }
}

TEST_F(BufferTest, ReadsAndTheirBounds) {
  std::string buffer = zeros(0x2D4);
  // Two letters followed by zeros. The eight-byte text read below stops at the first zero byte and
  // gives "AB", not eight characters.
  buffer.replace(0x248, 2, "AB");
  // Little-endian bytes of 0xFFFFFFFE. Read as four bytes they are signed and give -2, while the
  // two-byte and one-byte reads of the same place are unsigned and give 65535 and 254.
  buffer.replace(0x2D0, 4, "\xFE\xFF\xFF\xFF");
  EXPECT_EQ(read_ascii(pair, "READ_ASCII", buffer, 0x248, 8), "AB");
  EXPECT_EQ(read_int(pair, "READ_SHORT", buffer, 0x2D2, 2), 0xFFFF);  // the last two bytes
  EXPECT_EQ(read_int(pair, "READ_BYTE", buffer, 0x2D0, 1), 0xFE);
  EXPECT_EQ(read_int(pair, "READ_LONG", buffer, 0x2D0, 4), -2);  // signed
  // One byte too far: 0x2D1 plus 4 is 0x2D5.
  EXPECT_THROW(read_int(pair, "READ_LONG", buffer, 0x2D1, 4), util::Failure);
  EXPECT_THROW(read_ascii(pair, "READ_ASCII", buffer, 0x2D0, 8), util::Failure);
  // An offset equal to the length is accepted when nothing is read from it, and the result is
  // empty.
  EXPECT_EQ(read_ascii(pair, "READ_ASCII", buffer, 0x2D4, 0), "");
}

TEST_F(BufferTest, WriteValuesAndPaddedTexts) {
  struct Case {
    int size;
    long long value;
    // Changes the upper limit of a four-byte value. With it set, values up to 0xFFFFFFFF pass;
    // without it, 0xFFFFFFFF is refused as too large for a signed number.
    bool based;
    std::optional<std::string> bytes;  // nullopt: fails
  };
  // The widths have different rules. One byte takes 0 to 255 and refuses -1. Two bytes keep the
  // low 16 bits, so 0x12345 becomes 0x2345 and is stored as 45 23. Four bytes refuse what does not
  // fit: -2147483649 is one below the signed minimum, and 0x100000000 needs a 33rd bit even when
  // the flag is set.
  const Case cases[] = {
      {1, 255, false, "\xFF"},
      {1, 256, false, std::nullopt},
      {1, -1, false, std::nullopt},
      {2, -1, false, "\xFF\xFF"},
      {2, 0x12345, false, "\x45\x23"},
      {4, 0xFFFFFFFFLL, true, "\xFF\xFF\xFF\xFF"},
      {4, 0xFFFFFFFFLL, false, std::nullopt},
      {4, -1, false, "\xFF\xFF\xFF\xFF"},  // BNOT 0
      {4, -2147483649LL, false, std::nullopt},
      {4, 0x100000000LL, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes of " + std::to_string(c.value));
    std::string buffer = zeros(4);
    // A successful write is compared over its own width; a refused one must leave all four zeros
    // in place.
    if (c.bytes) {
      write_int(pair, "WRITE", buffer, 0, c.size, c.value, c.based);
      EXPECT_EQ(buffer.substr(0, c.bytes->size()), *c.bytes);
    } else {
      EXPECT_THROW(write_int(pair, "WRITE", buffer, 0, c.size, c.value, c.based), util::Failure);
      EXPECT_EQ(buffer, zeros(4));
    }
  }

  // Filled with a letter rather than zeros, so that padding written by the patch can be told from
  // bytes it did not touch.
  std::string cre(0x2D4, 'x');
  // With a length given, the text is padded with zeros to fill it: 3 letters and 29 zeros make 32
  // bytes. The field ends at 0x2A0, where the old 'x' must still stand.
  write_ascii(pair, "WRITE_ASCII", cre, 0x280, "abc", 32);
  EXPECT_EQ(cre.substr(0x280, 32), "abc" + zeros(29));
  EXPECT_EQ(cre[0x2A0], 'x');
  const std::string before = cre;
  // A text one character too long is refused instead of being cut, and the message quotes it with
  // the limit.
  EXPECT_THROW(write_ascii(pair, "WRITE_ASCII", cre, 0x280, std::string(33, 'a'), 32),
               util::Failure);
  EXPECT_NE(console().find("text [" + std::string(33, 'a') + "] is longer than 32 bytes"),
            std::string::npos);
  // Without a length only the text's own bytes change.
  write_ascii(pair, "WRITE_ASCII", cre, 0, "ab", std::nullopt);
  // No terminating zero is added either: the third byte is still the old 'x'.
  EXPECT_EQ(cre.substr(0, 3), "abx");
}

TEST_F(BufferTest, InsertAndDelete) {
  std::string b = "abcd";
  insert_bytes(pair, b, 4, 2);
  EXPECT_EQ(b, "abcd" + zeros(2));  // at the length: appends
  // The later bytes move up by one and the gap is filled with zero, giving seven bytes. The
  // expected string needs its explicit length because of the zeros inside it.
  insert_bytes(pair, b, 1, 1);
  EXPECT_EQ(b, std::string("a\0bcd\0\0", 7));
  // Deleting nothing is allowed and changes nothing.
  delete_bytes(pair, b, 0, 0);
  EXPECT_EQ(b.size(), 7u);
  delete_bytes(pair, b, 1, 1);
  EXPECT_EQ(b, "abcd" + zeros(2));
  // The buffer has six bytes here. Offset 7 is past the end, so even an insert of zero bytes fails
  // there; a negative offset and a negative count fail too. For the delete, a count of 0 is turned
  // into 1, so that bytes are really asked for beyond the end.
  for (auto bad : {std::pair{7LL, 0LL}, {-1, 1}, {0, -1}}) {
    EXPECT_THROW(insert_bytes(pair, b, bad.first, bad.second), util::Failure);
    EXPECT_THROW(delete_bytes(pair, b, bad.first, bad.second == 0 ? 1 : bad.second),
                 util::Failure);
  }
  // The start is inside the buffer but the range is not: 4 plus 3 is 7, one more than the length.
  EXPECT_THROW(delete_bytes(pair, b, 4, 3), util::Failure);
  EXPECT_EQ(b, "abcd" + zeros(2));
}

TEST_F(BufferTest, ReplaceAndCountForms) {
  struct Case {
    const char* buffer;
    const char* pattern;
    const char* replacement;
    Search how;
    const char* result;
    long long count;
  };
  // The first flag chooses a regular expression over literal text, the second ignores case.
  const Search regexp{true, false}, literal{false, false}, regexp_ci{true, true},
      literal_ci{false, true};
  // In these expressions \( and \) make a group and bare parentheses stand for themselves, so
  // \(Wait(4)\) captures "Wait(4)" and \1 puts it back. A dot matches the X of aXb only in the
  // regular forms, hence 3 matches with case ignored but 2 when found literally. \0 stands for the
  // whole match, in a literal search as well.
  const Case cases[] = {
      {"Wait(4) Wait(4)", "\\(Wait(4)\\)", "\\1 X()", regexp, "Wait(4) X() Wait(4) X()", 2},
      // The same pattern found literally: no group, no match.
      {"Wait(4)", "\\(Wait(4)\\)", "\\1 X()", literal, "Wait(4)", 0},
      {"A.B aXb a.b", "a.b", "c", literal_ci, "c aXb c", 2},
      {"A.B aXb a.b", "a.b", "c", regexp_ci, "c c c", 3},
      {"A.B aXb a.b", "a.b", "c", regexp, "A.B c c", 2},
      {"aaaa", "aa", "b", literal, "bb", 2},  // no overlaps
      {"x", "y", "z", regexp, "x", 0},
      {"ab", "a", "[\\0]", literal, "[a]b", 1},
      // Four stars in a row, as mods write a 2DA's ****: as a regular
      // expression they repeat the blank before them; found literally, the
      // stars themselves.
      {"0  No_music  ****", "No_music  ****", "x", regexp, "0  x****", 1},
      {"0  No_music  ****", "No_music  ****", "x", literal, "0  x", 1},
      {"a**b", "a\\*\\*\\*\\*", "x", regexp, "a**b", 0},
  };
  // Both functions are run on the same row because they must agree on what a match is; a script
  // may count first and then replace.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(replace_all(c.buffer, c.pattern, c.replacement, c.how), c.result);
    EXPECT_EQ(count_matches(c.buffer, c.pattern, c.how), c.count);
  }
  // A group that is opened and not closed does not compile, and is reported as a failure even
  // though the buffer could not match anyway.
  EXPECT_THROW(replace_all("x", "\\(", "", regexp), util::Failure);
  // An empty match is counted once per place.
  EXPECT_EQ(count_matches("ab", "x*", regexp), 3);
}

// The 2DA shapes of real tables: a signature, a default, column names one
// field short, rows; CR LF or LF line ends, tabs and runs of blanks.
const std::string table =
    "2DA V1.0\r\n0\r\n      A    B\r\nR1  1\t2\r\nR2 3  4\r\n";

TEST_F(BufferTest, TwoDaCountsAndReads) {
  // The count comes from the data rows: they have three fields, while the signature and the line
  // of column names have two.
  EXPECT_EQ(count_2da_cols(table), 3);
  // A line counts as a row when it has at least the required number of fields. With 3 that leaves
  // R1 and R2; with 2 the signature and the column names join them; with 0 all five lines count,
  // and the final line end does not add a sixth.
  EXPECT_EQ(count_2da_rows(table, 3), 2);
  EXPECT_EQ(count_2da_rows(table, 2), 4);  // the signature has two fields
  EXPECT_EQ(count_2da_rows(table, 0), 5);
  // The required count also decides what the row number means, since rows are numbered among the
  // lines that have enough fields.
  struct Case {
    long long row, column, required;
    std::optional<std::string> value;
  };
  // Row 1, column 0 is "R2" with 3 required, "A" with 2 and "0" with 1: the same address reaches
  // three different lines. A row or column past the end, or below zero, fails instead of giving an
  // empty value.
  const Case cases[] = {
      {0, 2, 3, "2"}, {1, 0, 3, "R2"}, {1, 2, 3, "4"},   {1, 0, 2, "A"},
      {0, 0, 1, "2DA"}, {1, 0, 1, "0"}, {2, 0, 3, std::nullopt}, {0, 3, 3, std::nullopt},
      {-1, 0, 3, std::nullopt}, {0, -1, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " " + std::to_string(c.column) + " " +
                 std::to_string(c.required));
    if (c.value)
      EXPECT_EQ(read_2da(pair, "READ_2DA_ENTRY", table, c.row, c.column, c.required), *c.value);
    else
      EXPECT_THROW(read_2da(pair, "READ_2DA_ENTRY", table, c.row, c.column, c.required),
                   util::Failure);
  }
  // A last line without a line end is a line; blank lines have no fields.
  EXPECT_EQ(count_2da_rows("a b\n\nc d", 2), 2);
  // The blank line is passed over, so "c d" is row 1.
  EXPECT_EQ(read_2da(pair, "READ_2DA_ENTRY", "a b\n\nc d", 1, 1, 2), "d");
}

TEST_F(BufferTest, TwoDaSetRebuildsOneLine) {
  std::string b = table;
  // The changed line is put together again from its fields with single blanks, so the double blank
  // before 4 is lost. The other lines keep their tabs and spacing, and the CR LF ends stay.
  set_2da(pair, "SET_2DA_ENTRY", b, 1, 1, 3, "BIMOEN2");
  EXPECT_EQ(b, "2DA V1.0\r\n0\r\n      A    B\r\nR1  1\t2\r\nR2 BIMOEN2 4\r\n");
  std::string lf = "2DA V1.0\n0\nA B\nR1 1 2";
  // The last line has no line end, and setting a cell in it must not add one.
  set_2da(pair, "SET_2DA_ENTRY", lf, 0, 2, 3, "x");
  EXPECT_EQ(lf, "2DA V1.0\n0\nA B\nR1 1 x");
  const std::string before = b;
  // With three fields required the rows are 0 and 1. Setting a cell does not append a missing row;
  // it fails before the table is touched.
  EXPECT_THROW(set_2da(pair, "SET_2DA_ENTRY", b, 2, 0, 3, "x"), util::Failure);
  EXPECT_EQ(b, before);
}

TEST_F(BufferTest, TwoDaRowsAfterTheSignature) {
  const std::string t = "2DA V1.0\n0\nA B\nR1 1 2\nR2 3 4\n";
  // The signature is left out whatever the required count. With 3 this makes no difference to the
  // row numbers, but with 2 they start at "A B", one lower than read_2da counts them.
  const auto three = rows_2da(t, 3);
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0][2], "2");
  const auto two = rows_2da(t, 2);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[0], (std::vector<std::string>{"A", "B"}));
}

TEST_F(BufferTest, PrettyPrintKeepsEveryCell) {
  // Blanks before the column names are dropped, and tabs and runs of blanks become padding that
  // lines the columns up. CR LF ends are kept and no blanks are left at the ends of lines.
  const std::string pretty = pretty_print_2da(table);
  EXPECT_EQ(pretty,
            "2DA V1.0\r\n"
            "0\r\n"
            "A   B\r\n"
            "R1  1    2\r\n"
            "R2  3    4\r\n");
  // Compares both tables through read_2da, the way a script would see them, for each required
  // count. At 0 just the number of rows is compared. The ASSERT comes first so that cells are not
  // read from tables of different height.
  for (long long req : {0, 1, 2, 3}) {
    ASSERT_EQ(count_2da_rows(pretty, req), count_2da_rows(table, req));
    for (long long r = 0; r < count_2da_rows(table, req); ++r)
      for (long long c = 0; c < req; ++c)
        EXPECT_EQ(read_2da(pair, "READ_2DA_ENTRY", pretty, r, c, req),
                  read_2da(pair, "READ_2DA_ENTRY", table, r, c, req));
  }
}

}  // namespace
}  // namespace tavik::tp_patch

// ===========================================================================
// The patches as a script runs them.

namespace tavik::tp_patch {
namespace {

// Runs patches from script text through the parser and run_patches, without performing a COPY.
// Variables live in the shared context, not in the Env objects built over it, so a test can set
// one before a run and read others back after it.
class PatchRunTest : public testing::GameDirTest {
 protected:
  // Runs the patches written as TP2 text over `buffer`, as a later file's
  // (or, with `later` false, a base file's) copy would; the tree is kept
  // for the next run in the same variables.
  void run(std::string& buffer, const std::string& patches, bool later = true) {
    // Wraps the patches in the smallest script that parses: the two header entries, one component
    // and one COPY. The files x and y are not opened; just the patch list of that COPY is taken
    // out below.
    trees_.push_back(std::make_unique<tp2parser::Tp2File>(tp2parser::parse_tp2(
        "mod/t.tp2", "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ COPY ~x~ ~y~ " + patches)));
    tp2parser::Tp2File& tree = *trees_.back();
    // Set on the parsed tree before anything runs, because the patches look at it through the
    // context to choose between the old and the later behaviour.
    tree.later = later;
    ctx_.game = &game;
    ctx_.tp2 = &tree;
    ctx_.tp2_file = "mod/t.tp2";
    tp::Env env(ctx_);
    // These two names make up the pair shown in failure messages.
    env.source_file = "mod/x.cre";
    env.dest_file = "override/x.cre";
    const auto& copy = std::get<tp2parser::Copy>(tree.components.at(0).actions.at(0));
    run_patches(env, buffer, copy.patches);
  }
  // The same, giving back the buffer or nullopt when the patches fail.
  std::optional<std::string> patched(std::string buffer, const std::string& patches,
                                     bool later = true) {
    // Works on its own copy of the buffer, so a patch list that fails halfway gives nothing back
    // and the caller's text is unchanged. Failures of other types are not caught and still end the
    // test.
    try {
      run(buffer, patches, later);
      return buffer;
    } catch (const util::Failure& f) {
      failure_ = f.what();
      return std::nullopt;
    }
  }
  // Values come back as text, so numbers are compared in decimal. A variable that was not set
  // gives a visible marker instead of a null pointer.
  std::string var(const std::string& name) {
    tp::Env env(ctx_);
    const std::string* v = env.vars().get(name);
    return v ? *v : "<unset>";
  }

  tp::InstallContext ctx_;
  std::string failure_;  // of the last patched() that failed

 private:
  std::vector<std::unique_ptr<tp2parser::Tp2File>> trees_;
};

// A blank creature of 724 bytes with two marks: "AB" in the field at 0x248 and the little-endian
// number 0x1234 in the last two bytes.
std::string cre() {
  std::string b(0x2D4, '\0');
  b.replace(0x248, 2, "AB");
  b.replace(0x2D2, 2, "\x34\x12");
  return b;
}

TEST_F(PatchRunTest, OffsetPatchesWithValues) {
  struct Case {
    const char* patches;
    long long at;                      // where to look
    std::optional<std::string> bytes;  // what is there afterwards; nullopt: fails
  };
  // THIS is the old value at the place being written, in the width of the patch. The last byte is
  // 0x12, so (0x12 BAND 0x0F) BOR BIT5 is 0x02 BOR 0x20, which is 0x22. Inserts and deletes move
  // the limit for the patches after them: two bytes added at 0x2D4 make a write there possible,
  // and four removed at 0x2D0 make one there fail. The DEATHVAR text that fails has 33 characters
  // for 32 bytes.
  const Case cases[] = {
      {"WRITE_LONG 0x2D2 1", 0, std::nullopt},
      {"WRITE_LONG 0x2D0 1", 0x2D0, std::string("\1\0\0\0", 4)},
      {"WRITE_SHORT 0x2D2 THIS + 1", 0x2D2, "\x35\x12"},
      {"WRITE_BYTE 0x2D3 (THIS BAND 0x0F) BOR BIT5", 0x2D3, "\x22"},
      {"WRITE_LONG 0 (BNOT 0x0)", 0, "\xFF\xFF\xFF\xFF"},
      {"WRITE_LONG 0 4294967295", 0, "\xFF\xFF\xFF\xFF"},
      {"WRITE_BYTE 0 256", 0, std::nullopt},
      {"WRITE_ASCII DEATHVAR ~abc~ #32", 0x280, "abc" + zeros(29)},
      {"WRITE_ASCII DEATHVAR ~abcdefghijklmnopqrstuvwxyz0123456~ #32", 0, std::nullopt},
      {"WRITE_ASCII 0x2D0 ~abcde~", 0, std::nullopt},
      {"WRITE_EVALUATED_ASCII DIALOG ~%DEST_RES%~ #8", 0x2CC, "X\0\0\0\0\0\0\0"},
      {"WRITE_ASCII 0x10 ~%DEST_RES%~", 0x10, "%DEST_RES%"},
      {"SET o = 0x10 WRITE_SHORT o + 2 7", 0x12, std::string("\7\0", 2)},
      {"INSERT_BYTES 0x2D4 2 WRITE_SHORT 0x2D4 1", 0x2D4, std::string("\1\0", 2)},
      {"DELETE_BYTES 0x2D0 4 WRITE_BYTE 0x2D0 1", 0, std::nullopt},
      {"DELETE_BYTES 0x2D0 5", 0, std::nullopt},
      {"INSERT_BYTES 0 0 - 1", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patches);
    // A second Env over the same context: what is set here is seen by the Env that run() builds.
    tp::Env env(ctx_);
    env.vars().set("DEST_RES", "X");
    const auto out = patched(cre(), c.patches);
    if (!c.bytes) {
      EXPECT_FALSE(out);
      continue;
    }
    // Stops before the result is dereferenced if the patches failed unexpectedly.
    ASSERT_TRUE(out);
    EXPECT_EQ(out->substr(c.at, c.bytes->size()), *c.bytes);
  }
  // The failure names the pair, the patch, the range and the length.
  clear_console();
  EXPECT_FALSE(patched(cre(), "WRITE_LONG 0x2D2 1"));
  EXPECT_NE(console_text().find("ERROR: [mod/x.cre] -> [override/x.cre] WRITE_LONG at offset "
                                "0x2d2 (4 bytes) is outside the file (724 bytes)\n"),
            std::string::npos);
}

// The creature fields the mods name, and a variable of the same name: the
// table wins, with a note.
TEST_F(PatchRunTest, CreatureLocations) {
  const std::pair<const char*, long long> names[] = {
      {"DIALOG", 0x2CC},          {"DEATHVAR", 0x280},       {"SCRIPT_OVERRIDE", 0x248},
      {"SCRIPT_CLASS", 0x250},    {"SCRIPT_RACE", 0x258},    {"SCRIPT_GENERAL", 0x260},
      {"SCRIPT_DEFAULT", 0x268},  {"IDENTIFIED_DESC", 0x54}, {"UNHAPPY_BREAKING_POINT", 0xB8},
      {"BATTLE_CRY1", 0xC8},
  };
  for (const auto& [name, offset] : names) EXPECT_EQ(location_offset(name), offset) << name;
  // Location names are matched with their case, so the lower-case form is not found in the table.
  EXPECT_EQ(location_offset("dialog"), std::nullopt);
  // If the variable won, the byte at offset 5 would change. The write must land at 0x2CC instead,
  // and the note goes to the log.
  const auto out = patched(cre(), "SET DIALOG = 5 WRITE_BYTE DIALOG 1");
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0x2CC], 1);
  EXPECT_EQ((*out)[5], 0);
  EXPECT_NE(log_text().find("location DIALOG is a variable too; the table's 0x2cc is used\n"),
            std::string::npos);
}

TEST_F(PatchRunTest, Reads) {
  std::string b = cre();
  // The marks of cre() read back in several widths: 0x1234 is 4660, its high byte 0x12 is 18, and
  // four bytes from 0x2D0 give 0x12340000. A text read takes its length from the parentheses or
  // uses a default.
  run(b, "READ_SHORT 0x2D2 x READ_ASCII SCRIPT_OVERRIDE s READ_BYTE 0x2D3 y "
         "READ_ASCII 0x248 t (2) READ_LONG 0x2D0 z");
  EXPECT_EQ(var("x"), "4660");
  EXPECT_EQ(var("s"), "AB");
  EXPECT_EQ(var("y"), "18");
  EXPECT_EQ(var("t"), "AB");
  EXPECT_EQ(var("z"), std::to_string(0x12340000));
  EXPECT_EQ(b, cre());
  EXPECT_FALSE(patched(cre(), "READ_LONG 0x2D1 x"));
  // The default length of a text read reaches beyond the four bytes left at 0x2D0, so it fails
  // instead of giving a shorter text.
  EXPECT_FALSE(patched(cre(), "READ_ASCII 0x2D0 x"));
}

TEST_F(PatchRunTest, ReplaceTextuallyForms) {
  struct Case {
    const char* buffer;
    const char* patches;
    // Decides how a plain pattern is read: as a regular expression in a later file, literally in a
    // base file.
    bool later;
    const char* result;
  };
  // The second and third rows show the literal reading, where the backslashes must be in the
  // buffer to match. The two flags may come in either order, and variables are put into both
  // pattern and replacement. In the last row the second patch works on the result of the first:
  // aaa becomes bbb, then cccccc.
  const Case cases[] = {
      {"Wait(4) Go()", "REPLACE_TEXTUALLY ~\\(Wait(4)\\)~ ~\\1 X()~", true, "Wait(4) X() Go()"},
      {"Wait(4) Go()", "REPLACE_TEXTUALLY ~\\(Wait(4)\\)~ ~\\1 X()~", false, "Wait(4) Go()"},
      {"\\(Wait(4)\\)", "REPLACE_TEXTUALLY ~\\(Wait(4)\\)~ ~Y~", false, "Y"},
      {"A.B aXb", "REPLACE_TEXTUALLY CASE_INSENSITIVE EXACT_MATCH ~a.b~ ~c~", true, "c aXb"},
      {"A.B aXb", "REPLACE_TEXTUALLY EXACT_MATCH CASE_INSENSITIVE ~a.b~ ~c~", true, "c aXb"},
      {"A.B aXb", "REPLACE_TEXTUALLY CASE_INSENSITIVE ~a.b~ ~c~", true, "c c"},
      {"Kit", "SPRINT k ~K~ REPLACE_TEXTUALLY ~%k%it~ ~%k%%k%~", true, "KK"},
      {"x\ty", "REPLACE_TEXTUALLY ~[%TAB%]~ ~ ~", true, "x y"},
      {"aaa", "REPLACE_TEXTUALLY ~a~ ~b~ REPLACE_TEXTUALLY ~b~ ~cc~", true, "cccccc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patches);
    EXPECT_EQ(patched(c.buffer, c.patches, c.later), c.result);
  }
  std::string b = "a.b";
  // In "a.b" the class matches two letters, the exact dot matches itself alone, and the upper-case
  // A finds the small one.
  run(b, "COUNT_REGEXP_INSTANCES ~[a-z]~ n COUNT_REGEXP_INSTANCES EXACT_MATCH ~.~ m "
         "COUNT_REGEXP_INSTANCES CASE_INSENSITIVE ~A~ i");
  EXPECT_EQ(var("n"), "2");
  EXPECT_EQ(var("m"), "1");
  EXPECT_EQ(var("i"), "1");
  EXPECT_FALSE(patched("x", "REPLACE_TEXTUALLY ~\\(~ ~y~"));
}

TEST_F(PatchRunTest, EvaluateBufferChangesTheLength) {
  tp::Env env(ctx_);
  env.vars().set("DEST_RES", "LONGNAME");
  std::string b = "[%DEST_RES%] %nope%";
  // BUFFER_LENGTH is worked out when it is used. The text has 19 characters at first and 17 after
  // the variable is put in, so the write hits offset 16, the closing percent sign of the unknown
  // variable, which was left as it stood.
  run(b, "EVALUATE_BUFFER SET n = BUFFER_LENGTH WRITE_BYTE BUFFER_LENGTH - 1 0x21");
  EXPECT_EQ(b, "[LONGNAME] %nope!");
  EXPECT_EQ(var("n"), "17");
}

TEST_F(PatchRunTest, ControlFlowAndLoops) {
  std::string b(8, '\0');
  // The loop variable outlives its loop: i is 4 when PATCH_IF tests it, so 9 is written and not 8.
  // Bytes 0 to 3 come from the FOR, bytes 5 to 7 from the WHILE.
  run(b, "FOR (i = 0; i < 4; ++i) BEGIN WRITE_BYTE i i + 1 END "
         "PATCH_IF (i = 4) THEN BEGIN WRITE_BYTE 4 9 END ELSE BEGIN WRITE_BYTE 4 8 END "
         "j = 5 WHILE (j < 8) BEGIN WRITE_BYTE j 7 j += 1 END "
         "PATCH_FOR_EACH v IN ~a~ ~b~ BEGIN SPRINT last ~%v%~ END");
  EXPECT_EQ(b, std::string("\1\2\3\4\x09\7\7\7", 8));
  EXPECT_EQ(var("i"), "4");
  EXPECT_EQ(var("last"), "b");
  // A loop that never ends stops.
  clear_console();
  // The loop is cut off with a failure, so a script cannot hang the installer.
  EXPECT_FALSE(patched("", "WHILE 1 BEGIN END"));
}

TEST_F(PatchRunTest, TwoDaPatchesAndTheQueue) {
  const std::string t = "2DA V1.0\n0\nA B\nR1 1 2\nR2 3 4\n";
  std::string b = t;
  // The NOW patch stores the rows under a name and sets a variable of that name to their number.
  // The FORMER patch then reads from the stored rows and not from the buffer.
  run(b, "READ_2DA_ENTRIES_NOW rows 3 READ_2DA_ENTRY_FORMER rows 0 2 cell "
         "COUNT_2DA_ROWS 3 n COUNT_2DA_COLS c READ_2DA_ENTRY 1 1 3 r");
  EXPECT_EQ(var("rows"), "2");
  EXPECT_EQ(var("cell"), "2");
  EXPECT_EQ(var("n"), "2");
  EXPECT_EQ(var("c"), "3");
  EXPECT_EQ(var("r"), "3");
  // Reading again under the same name replaces the stored rows. With two fields required, the
  // column names are row 0, because the signature is skipped.
  run(b, "READ_2DA_ENTRIES_NOW rows 2 READ_2DA_ENTRY_FORMER rows 0 0 first");
  EXPECT_EQ(var("rows"), "3");
  EXPECT_EQ(var("first"), "A");
  EXPECT_FALSE(patched(t, "READ_2DA_ENTRIES_NOW rows 3 READ_2DA_ENTRY_FORMER rows 5 0 x"));

  // Queued entries change nothing until the NOW patch writes them, using its own required count to
  // number the rows. A second NOW on the same queue is harmless.
  run(b, "SET_2DA_ENTRY_LATER q 0 2 ~X~ SET_2DA_ENTRY_LATER q 1 0 ~Y~ SET_2DA_ENTRIES_NOW q 3 "
         "SET_2DA_ENTRIES_NOW q 3");
  EXPECT_EQ(b, "2DA V1.0\n0\nA B\nR1 1 X\nY 3 4\n");
  b = t;
  // The value may be an expression, so 7 + 1 is stored as 8. A bare name that is no variable is
  // stored as text.
  run(b, "SET_2DA_ENTRY 1 1 3 v SET_2DA_ENTRY 0 1 3 7 + 1");
  EXPECT_EQ(b, "2DA V1.0\n0\nA B\nR1 8 2\nR2 v 4\n");
  EXPECT_FALSE(patched(t, "SET_2DA_ENTRY 2 0 3 ~x~"));

  // A queue never written is dropped, with a note; the buffer is unchanged.
  b = t;
  run(b, "SET_2DA_ENTRY_LATER lost 0 0 ~Z~");
  EXPECT_EQ(b, t);
  EXPECT_NE(log_text().find("queued 2DA entries of lost were never written\n"),
            std::string::npos);
  b = t;
  run(b, "PRETTY_PRINT_2DA READ_2DA_ENTRY 1 2 3 after");
  EXPECT_EQ(var("after"), "4");
}

// Arrays filled and walked by patches: a table's rows read into an array,
// a loop over them, elements set and read back.
TEST_F(PatchRunTest, ArraysOnThePatchSide) {
  std::string b = "2DA V1.0\n0\n   A B\nR1 1 2\nR2 3 4\nR3 5 6\n";
  // The stored rows can also be read as an array by row and column: $rows(1, 2) is the 4 in R2.
  // The list ends with R1, whose index in $seen is 0, and that is what stays in last.
  run(b, "READ_2DA_ENTRIES_NOW rows 3 SPRINT names ~~ "
         "FOR (i = 0; i < rows; ++i) BEGIN "
         "  READ_2DA_ENTRY_FORMER rows i 0 name SPRINT names ~%names%%name%,~ "
         "  SPRINT $seen(~%name%~) ~%i%~ "
         "END "
         "PATCH_FOR_EACH r IN ~R3~ ~R1~ BEGIN SET last = $seen(~%r%~) END "
         "PATCH_IF VARIABLE_IS_SET $seen(~R2~) THEN BEGIN SET two = $rows(~1~ ~2~) END");
  EXPECT_EQ(var("names"), "R1,R2,R3,");
  EXPECT_EQ(var("last"), "0");
  EXPECT_EQ(var("two"), "4");
  // A missing element fails the patch.
  EXPECT_FALSE(patched("", "SET y = $seen(~R9~)"));
}

TEST_F(PatchRunTest, ReplaceEvaluate) {
  std::string b = "K1a\nK2b";
  // The body runs once per match, before the replacement text is evaluated, with the first group
  // in MATCH1. Both keys are replaced because ^ matches at the start of a line, not just of the
  // buffer.
  run(b, "REPLACE_EVALUATE ~^K\\([0-9]\\)~ BEGIN SPRINT r ~%MATCH1%~ END ~X%r%~");
  EXPECT_EQ(b, "X1a\nX2b");
  b = "ab";
  run(b, "REPLACE_EVALUATE CASE_INSENSITIVE ~A~ BEGIN SET n = BUFFER_LENGTH END ~[%n%]~");
  EXPECT_EQ(b, "[2]b");
  // The body may compute variables but must not write: the buffer is being searched at that time.
  // The failure names the offending patch.
  EXPECT_FALSE(patched("ab", "REPLACE_EVALUATE ~a~ BEGIN WRITE_BYTE 0 1 END ~x~"));
  EXPECT_EQ(failure_, "REPLACE_EVALUATE: patch WRITE_BYTE cannot change the buffer here");
}

TEST_F(PatchRunTest, InnerBuffersAndActions) {
  write("mod/other.txt", "abc");
  tp::Env env(ctx_);
  env.vars().set("SOURCE_RES", "FW0100");
  std::string b = "FW1234";
  // The inner copy has its own pair; the outer one gets back its buffer
  // and names.
  run(b, "INNER_PATCH_SAVE area ~%SOURCE_RES%~ BEGIN REPLACE_TEXTUALLY ~FW~ ~_AR~ END "
         "INNER_ACTION BEGIN OUTER_SET seen = 7 "
         "  COPY ~mod/other.txt~ ~override/other.txt~ SPRINT inner ~%SOURCE_RES%~ END "
         "SET len = BUFFER_LENGTH SPRINT outer ~%SOURCE_RES%~");
  // The inner patches worked on the text "FW0100" and stored "_AR0100" in a variable, so the outer
  // buffer is the same and its length is still 6.
  EXPECT_EQ(b, "FW1234");
  EXPECT_EQ(var("area"), "_AR0100");
  EXPECT_EQ(var("len"), "6");
  EXPECT_EQ(var("seen"), "7");
  // Inside the inner COPY the name variables describe its own file; once it is done the outer
  // value is back.
  EXPECT_EQ(var("inner"), "other");
  EXPECT_EQ(var("outer"), "FW0100");
  EXPECT_EQ(testing::read_file("override/other.txt"), "abc");
}

TEST_F(PatchRunTest, IdsSymbolOfANumber) {
  // The table writes its numbers in hex, while the script asks with a decimal 2; they are compared
  // as numbers.
  write("override/class.ids", "IDS V1.0\n2\n0x0001 MAGE\n0x0002 FIGHTER\n");
  std::string b;
  run(b, "LOOKUP_IDS_SYMBOL_OF_INT a ~class~ 2 LOOKUP_IDS_SYMBOL_OF_INT b ~CLASS~ 9 "
         "LOOKUP_IDS_SYMBOL_OF_INT c ~nosuch~ 1");
  EXPECT_EQ(var("a"), "FIGHTER");
  EXPECT_EQ(var("b"), "9");  // no entry: the number itself
  // A table that does not exist is treated like a missing entry and does not fail the patch.
  EXPECT_EQ(var("c"), "1");
}

TEST_F(PatchRunTest, MessagesAndFailures) {
  clear_console();
  std::string b = "x";
  run(b, "SPRINT n ~3~ PATCH_PRINT ~found %n% files~ PATCH_WARN ~WARNING: %n%~");
  EXPECT_EQ(console_text(), "found 3 files\nWARNING: 3\n");
  clear_console();
  // The variable is not set in this fixture, so its name stays in the text, percent signs
  // included.
  EXPECT_FALSE(patched("x", "PATCH_FAIL ~no %SOURCE_FILESPEC%~"));
  EXPECT_EQ(console_text(), "ERROR: no %SOURCE_FILESPEC%\n");
  clear_console();
  EXPECT_FALSE(patched("x", "DECOMPRESS_INTO_VAR 0 1 2 v"));
  EXPECT_NE(console_text().find("ERROR: [mod/t.tp2] line 1: DECOMPRESS_INTO_VAR is not supported yet "
                                "(it needs the compressed data streams of the BAM format)"),
            std::string::npos);
  // A handler registered for the keyword runs instead.
  register_handler(dlexer::Kind::CompressReplaceFile,
                   [](tp::Env&, std::string& buffer, const tp2parser::Patch&) { buffer += "!"; });
  // The handler appends one character, which shows that it was given the real buffer and that the
  // "not supported" failure was not reached.
  EXPECT_EQ(patched("x", "COMPRESS_REPLACE_FILE 0 1 2"), "x!");
}

// A dialogue's script texts are patched as D text and compiled back; other
// kinds of file cannot be decompiled.
TEST_F(PatchRunTest, DialoguesPatchedAsText) {
  // A dialogue with one state and one transition, carrying a trigger and an action whose texts can
  // be followed through the round trip.
  testing::DlgFile f;
  f.states = {{1, 0, 1, 0}};
  f.state_triggers = {"Global(\"A\",\"GLOBAL\",1)"};
  f.transitions = {{4 | 8, 0, 0, 0, 0, "", 0}};
  f.actions = {"SetGlobal(\"KeldornLeaves\",\"GLOBAL\",1)"};
  std::string b = testing::dlg_file(f);
  tp2parser::Tp2File tree = tp2parser::parse_tp2(
      "mod/t.tp2",
      "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ COPY ~x~ ~y~ DECOMPILE_DLG_TO_D "
      "REPLACE_TEXTUALLY ~SetGlobal(\"KeldornLeaves\"~ ~SetGlobal(\"KeldornLeave\"~ "
      "COMPILE_D_TO_DLG");
  ctx_.game = &game;
  ctx_.tp2 = &tree;
  tp::Env env(ctx_);
  env.source_file = "keldorj.dlg";
  env.dest_file = "override/keldorj.dlg";
  run_patches(env, b, std::get<tp2parser::Copy>(tree.components[0].actions[0]).patches);
  // Loaded again as a dialogue, which proves that the buffer is a valid DLG and not the patched
  // text. The state's trigger, which no patch touched, must come back unchanged.
  const dlg::Dialogue d = dlg::load_dlg("KELDORJ", b);
  ASSERT_EQ(d.states.size(), 1u);
  ASSERT_EQ(d.states[0].transitions.size(), 1u);
  EXPECT_NE(d.states[0].transitions[0].action->find("SetGlobal(\"KeldornLeave\","),
            std::string::npos);
  EXPECT_EQ(d.states[0].trigger, "Global(\"A\",\"GLOBAL\",1)");

  env.source_file = "x.itm";
  env.dest_file = "override/x.itm";
  // Assigned into the same object, because the context still points at it.
  tree = tp2parser::parse_tp2("mod/t.tp2",
                              "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ COPY ~x~ ~y~ "
                              "DECOMPILE_AND_PATCH BEGIN END");
  std::string item = "ITM V1  ";
  // An item has no text form, so even an empty patch block fails, and the message names the
  // destination file.
  try {
    run_patches(env, item, std::get<tp2parser::Copy>(tree.components[0].actions[0]).patches);
    FAIL();
  } catch (const util::Failure& e) {
    EXPECT_STREQ(e.what(), "DECOMPILE_AND_PATCH: cannot decompile [override/x.itm]");
  }
}

}  // namespace
}  // namespace tavik::tp_patch
