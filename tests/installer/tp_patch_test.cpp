// Patches over the bytes of one file: reads and writes at offsets with their
// bounds, text replacement, and 2DA tables.

#include "installer/tp_patch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/text.h"
#include "support/console_capture.h"

namespace tavik::tp_patch {
namespace {

const Pair pair{"mod/x.cre", "override/x.cre"};

std::string zeros(std::size_t n) { return std::string(n, '\0'); }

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
    auto write = [&] {
      if (c.size)
        write_int(pair, c.what, buffer, c.off, c.size, 1);
      else
        write_ascii(pair, c.what, buffer, c.off, "abc", std::nullopt);
    };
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
  try {
    write_int(pair, "WRITE_LONG", buffer, 0x2D2, 4, 1);
    FAIL();
  } catch (const util::Failure& f) {
    const std::string text =
        "[mod/x.cre] -> [override/x.cre] WRITE_LONG at offset 0x2d2 (4 bytes) is outside the "
        "file (724 bytes)";
    EXPECT_EQ(f.what(), text);
    EXPECT_NE(console().find("ERROR: " + text + "\n"), std::string::npos);
  }
}

TEST_F(BufferTest, ReadsAndTheirBounds) {
  std::string buffer = zeros(0x2D4);
  buffer.replace(0x248, 2, "AB");
  buffer.replace(0x2D0, 4, "\xFE\xFF\xFF\xFF");
  EXPECT_EQ(read_ascii(pair, "READ_ASCII", buffer, 0x248, 8), "AB");
  EXPECT_EQ(read_int(pair, "READ_SHORT", buffer, 0x2D2, 2), 0xFFFF);  // the last two bytes
  EXPECT_EQ(read_int(pair, "READ_BYTE", buffer, 0x2D0, 1), 0xFE);
  EXPECT_EQ(read_int(pair, "READ_LONG", buffer, 0x2D0, 4), -2);  // signed
  EXPECT_THROW(read_int(pair, "READ_LONG", buffer, 0x2D1, 4), util::Failure);
  EXPECT_THROW(read_ascii(pair, "READ_ASCII", buffer, 0x2D0, 8), util::Failure);
  EXPECT_EQ(read_ascii(pair, "READ_ASCII", buffer, 0x2D4, 0), "");
}

TEST_F(BufferTest, WriteValuesAndPaddedTexts) {
  struct Case {
    int size;
    long long value;
    bool based;
    std::optional<std::string> bytes;  // nullopt: fails
  };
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
    if (c.bytes) {
      write_int(pair, "WRITE", buffer, 0, c.size, c.value, c.based);
      EXPECT_EQ(buffer.substr(0, c.bytes->size()), *c.bytes);
    } else {
      EXPECT_THROW(write_int(pair, "WRITE", buffer, 0, c.size, c.value, c.based), util::Failure);
      EXPECT_EQ(buffer, zeros(4));
    }
  }

  std::string cre(0x2D4, 'x');
  write_ascii(pair, "WRITE_ASCII", cre, 0x280, "abc", 32);
  EXPECT_EQ(cre.substr(0x280, 32), "abc" + zeros(29));
  EXPECT_EQ(cre[0x2A0], 'x');
  const std::string before = cre;
  EXPECT_THROW(write_ascii(pair, "WRITE_ASCII", cre, 0x280, std::string(33, 'a'), 32),
               util::Failure);
  EXPECT_NE(console().find("text [" + std::string(33, 'a') + "] is longer than 32 bytes"),
            std::string::npos);
  // Without a length only the text's own bytes change.
  write_ascii(pair, "WRITE_ASCII", cre, 0, "ab", std::nullopt);
  EXPECT_EQ(cre.substr(0, 3), "abx");
}

TEST_F(BufferTest, InsertAndDelete) {
  std::string b = "abcd";
  insert_bytes(pair, b, 4, 2);
  EXPECT_EQ(b, "abcd" + zeros(2));  // at the length: appends
  insert_bytes(pair, b, 1, 1);
  EXPECT_EQ(b, std::string("a\0bcd\0\0", 7));
  delete_bytes(pair, b, 0, 0);
  EXPECT_EQ(b.size(), 7u);
  delete_bytes(pair, b, 1, 1);
  EXPECT_EQ(b, "abcd" + zeros(2));
  for (auto bad : {std::pair{7LL, 0LL}, {-1, 1}, {0, -1}}) {
    EXPECT_THROW(insert_bytes(pair, b, bad.first, bad.second), util::Failure);
    EXPECT_THROW(delete_bytes(pair, b, bad.first, bad.second == 0 ? 1 : bad.second),
                 util::Failure);
  }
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
  const Search regexp{true, false}, literal{false, false}, regexp_ci{true, true},
      literal_ci{false, true};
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(replace_all(c.buffer, c.pattern, c.replacement, c.how), c.result);
    EXPECT_EQ(count_matches(c.buffer, c.pattern, c.how), c.count);
  }
  EXPECT_THROW(replace_all("x", "\\(", "", regexp), util::Failure);
  // An empty match is counted once per place.
  EXPECT_EQ(count_matches("ab", "x*", regexp), 3);
}

// The 2DA shapes of real tables: a signature, a default, column names one
// field short, rows; CR LF or LF line ends, tabs and runs of blanks.
const std::string table =
    "2DA V1.0\r\n0\r\n      A    B\r\nR1  1\t2\r\nR2 3  4\r\n";

TEST_F(BufferTest, TwoDaCountsAndReads) {
  EXPECT_EQ(count_2da_cols(table), 3);
  EXPECT_EQ(count_2da_rows(table, 3), 2);
  EXPECT_EQ(count_2da_rows(table, 2), 4);  // the signature has two fields
  EXPECT_EQ(count_2da_rows(table, 0), 5);
  struct Case {
    long long row, column, required;
    std::optional<std::string> value;
  };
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
  EXPECT_EQ(read_2da(pair, "READ_2DA_ENTRY", "a b\n\nc d", 1, 1, 2), "d");
}

TEST_F(BufferTest, TwoDaSetRebuildsOneLine) {
  std::string b = table;
  set_2da(pair, "SET_2DA_ENTRY", b, 1, 1, 3, "BIMOEN2");
  EXPECT_EQ(b, "2DA V1.0\r\n0\r\n      A    B\r\nR1  1\t2\r\nR2 BIMOEN2 4\r\n");
  std::string lf = "2DA V1.0\n0\nA B\nR1 1 2";
  set_2da(pair, "SET_2DA_ENTRY", lf, 0, 2, 3, "x");
  EXPECT_EQ(lf, "2DA V1.0\n0\nA B\nR1 1 x");
  const std::string before = b;
  EXPECT_THROW(set_2da(pair, "SET_2DA_ENTRY", b, 2, 0, 3, "x"), util::Failure);
  EXPECT_EQ(b, before);
}

TEST_F(BufferTest, TwoDaRowsAfterTheSignature) {
  const std::string t = "2DA V1.0\n0\nA B\nR1 1 2\nR2 3 4\n";
  const auto three = rows_2da(t, 3);
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0][2], "2");
  const auto two = rows_2da(t, 2);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[0], (std::vector<std::string>{"A", "B"}));
}

TEST_F(BufferTest, PrettyPrintKeepsEveryCell) {
  const std::string pretty = pretty_print_2da(table);
  EXPECT_EQ(pretty,
            "2DA V1.0\r\n"
            "0\r\n"
            "A   B\r\n"
            "R1  1    2\r\n"
            "R2  3    4\r\n");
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
