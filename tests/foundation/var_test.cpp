#include "foundation/var.h"

#include <gtest/gtest.h>

namespace tavik::var {
namespace {

struct VarTest : ::testing::Test {
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
};

TEST_F(VarTest, ReplacesEveryOccurrenceCaseSensitively) {
  set_var("KIT", "12");
  EXPECT_EQ(substitute_vars("a %KIT% b %KIT%%kit%"), "a 12 b 12%kit%");
  EXPECT_EQ(substitute_vars("KIT % KIT%"), "KIT % KIT%");
  EXPECT_EQ(substitute_vars(""), "");
}

TEST_F(VarTest, NewestFirstAndEachOnTheOutputOfTheLast) {
  set_var("A", "old");
  set_var("A", "new");  // shadows the older pair
  EXPECT_EQ(substitute_vars("%A%"), "new");
  reset();
  // Applied newest first: B's value brings in %A%, which A (older) replaces.
  set_var("A", "1");
  set_var("B", "%A%+");
  EXPECT_EQ(substitute_vars("%B%"), "1+");
  // The other way round, the text that the older A brings in is not looked
  // at again by the newer B.
  reset();
  set_var("A", "%B%");
  set_var("B", "2");
  EXPECT_EQ(substitute_vars("%A%"), "%B%");
}

TEST_F(VarTest, EmptyNameAndValue) {
  set_var("", "P");
  set_var("X", "");
  EXPECT_EQ(substitute_vars("a%X%b%%c"), "abPc");
}

}  // namespace
}  // namespace tavik::var
