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
  EXPECT_THROW(int_at(b, 2), Failure);
  EXPECT_THROW(byte_at(b, 5), Failure);
  EXPECT_THROW(short_at(b, static_cast<std::size_t>(-1)), Failure);
  EXPECT_EQ(int_to_bytes(-1), std::string("\xff\xff\xff\xff", 4));
  EXPECT_EQ(short_to_bytes(0x12345), std::string("\x45\x23", 2));
}

TEST(Fields, FixedSizeTextAndTextAt) {
  EXPECT_EQ(fixed_size_text("AR0602", 8), std::string("AR0602\0\0", 8));
  EXPECT_EQ(fixed_size_text("AR0602", 4), "AR06");
  EXPECT_EQ(text_at(std::string("AR0602\0\0", 8), 0, 8), "AR0602");
  EXPECT_EQ(text_at("ABCDEFGH", 0, 8), "ABCDEFGH");
}

}  // namespace
}  // namespace tavik::util
