/*
 * Checks two text helpers against tables and fixed strings: reading an integer, where refused text
 * gives an empty optional, and changing letter case in Latin-1.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

namespace tavik::util {
namespace {

TEST(IntOfText, BasesUnderscoresAndRefusals) {
  struct Case {
    const char* text;
    std::optional<long long> value;
  };
  // Underscores may follow a digit but not come first, even after a prefix. Values outside long
  // long are refused, not wrapped.
  const Case cases[] = {
      {"0", 0},        {"42", 42},        {"-7", -7},          {"007", 7},
      {"0x1F", 31},    {"0XfF", 255},     {"0o17", 15},        {"0O7", 7},
      {"0b101", 5},    {"0B1", 1},        {"-0x10", -16},      {"1_000", 1000},
      {"1__0_", 10},   {"0x_1", {}},      {"_1", {}},          {"", {}},
      {"-", {}},       {"+5", {}},        {" 5", {}},          {"5 ", {}},
      {"0x", {}},      {"0b102", {}},     {"0o8", {}},         {"12a", {}},
      {"0xg", {}},     {"--1", {}},       {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", -9223372036854775807LL - 1},
      {"9223372036854775808", {}},        {"0x1_0000_0000_0000_0000", {}},
      {"0xFFFFFFFF", 4294967295LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(int_of_text(c.text), c.value);
  }
}

// Letter pairs lie 0x20 apart, but 0xD7 and 0xF7 are signs and 0xFF has no Latin-1 capital, so
// they stay.
TEST(Case, FoldsLatin1Letters) {
  EXPECT_EQ(upper("abz\xe0\xfe\xf7\xff"), "ABZ\xc0\xde\xf7\xff");
  EXPECT_EQ(lower("ABZ\xc0\xde\xd7"), "abz\xe0\xfe\xd7");
}

}  // namespace
}  // namespace tavik::util
