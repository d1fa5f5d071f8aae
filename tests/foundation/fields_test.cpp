/*
 * Checks little-endian reads and writes, the range check for tables and fixed-width text, mostly
 * with values at the edge of what is allowed. Reads outside the string throw Failure; table_fits
 * only answers yes or no, and check_table throws with a message.
 */
#include "foundation/fields.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace tavik::util {
namespace {

TEST(Fields, ReadLittleEndianAndRefusePastTheEnd) {
  std::string b = "\x01\x02\x03\x04\xff";
  EXPECT_EQ(byte_at(b, 4), 0xff);
  EXPECT_EQ(short_at(b, 0), 0x0201);
  EXPECT_EQ(int_at(b, 0), 0x04030201);
  EXPECT_EQ(int32_at(std::string("\xff\xff\xff\xff", 4)), 0xffffffffu);
  EXPECT_EQ(int_at(std::string("\xff\xff\xff\xff", 4)), -1);
  // The string has 5 bytes, and four bytes from offset 2 would need one more.
  EXPECT_THROW(int_at(b, 2), Failure);
  EXPECT_THROW(byte_at(b, 5), Failure);
  // The largest offset plus 2 wraps round to 1, so a check on the sum alone would let it pass.
  EXPECT_THROW(short_at(b, static_cast<std::size_t>(-1)), Failure);
  EXPECT_EQ(int_to_bytes(-1), std::string("\xff\xff\xff\xff", 4));
  // Only the low 16 bits are kept, 0x2345, low byte first.
  EXPECT_EQ(short_to_bytes(0x12345), std::string("\x45\x23", 2));
}

TEST(Fields, TablesFitOrAreRefusedWithoutOverflow) {
  constexpr long long big = 0x7fffffffffffffffLL;
  struct Case {
    const char* name;
    long long size, offset, count, entry_size;
    bool fits;
  };
  // 20 + 5 * 16 is exactly 100 and fits. In 64 bits, big / 2 times 4 wraps to -4, which would look
  // small enough if it were multiplied before the check.
  const Case cases[] = {
      {"exactly to the end", 100, 20, 5, 16, true},
      {"one entry too many", 100, 20, 6, 16, false},
      {"a byte range to the end", 100, 99, 1, 1, true},
      {"empty at the end", 100, 100, 0, 8, true},
      {"empty past the end", 100, 101, 0, 8, false},
      {"negative offset", 100, -4, 1, 4, false},
      {"negative count", 100, 0, -1, 4, false},
      {"count times size would wrap", 100, 0, big / 2, 4, false},
      {"offset plus length would wrap", 100, big, big, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table_fits(c.size, c.offset, c.count, c.entry_size), c.fits);
  }
  check_table("x.key", "BIFF table", 0, -1, 12, 24);  // an empty table is never read
  try {
    // 16 + 2 * 12 is 40, past the 24 bytes of the file.
    check_table("x.key", "BIFF table", 2, 16, 12, 24);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(),
                 "[x.key]: BIFF table (2 entries at 0x10) runs past the end of the file (24 bytes)");
  }
}

TEST(Fields, FixedSizeTextAndTextAt) {
  // Short text is filled up with zero bytes; long text is cut and gets no terminator, so text_at
  // stops at a zero byte or at the full width.
  EXPECT_EQ(fixed_size_text("AR0602", 8), std::string("AR0602\0\0", 8));
  EXPECT_EQ(fixed_size_text("AR0602", 4), "AR06");
  EXPECT_EQ(text_at(std::string("AR0602\0\0", 8), 0, 8), "AR0602");
  EXPECT_EQ(text_at("ABCDEFGH", 0, 8), "ABCDEFGH");
}

}  // namespace
}  // namespace tavik::util
