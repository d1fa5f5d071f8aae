// Patterns found by fuzzing the regular-expression compiler.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/text.h"
#include "foundation/util_regex.h"

namespace tavik::util {
namespace {

std::string repeated(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Every "+" makes the library copy what it repeats, so chained or nested
// ones grow the compiled pattern exponentially: such patterns are refused
// at once instead of exhausting the memory. Long patterns whose repetitions
// merely follow one another still compile.
TEST(RegexRegress, ExponentialPatternsAreRefused) {
  const std::string refused[] = {
      "a" + repeated("+", 40),
      "\\(" + repeated("+", 125) + "a+\\,\\)\\|",  // the pattern the fuzzer found
      repeated("\\(", 30) + "a" + repeated("\\)+", 30),
      repeated("\\(x\\|", 30) + "y" + repeated("\\)+", 30),
      "Y_\r+\xee++*++++++++++++",  // quick to copy, slow to analyse
      // An element matching the empty text under a run of operators: each
      // one multiplies the library's compile time.
      std::string("\\\\<$*++?*+++++++\0+++", 20),  // the pattern the fuzzer found
      "x*+*?",
  };
  for (const std::string& p : refused) {
    SCOPED_TRACE(p);
    const auto start = std::chrono::steady_clock::now();
    try {
      Regex re(p);
      ADD_FAILURE() << "compiled";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find("Regular expression too big"), std::string::npos);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }

  const std::string words = repeated("[a-z]+ ", 2000);
  EXPECT_TRUE(Regex(words).matches_whole(repeated("ab ", 2000)));
  const std::string literal = repeated("a+b*c?", 20000);
  EXPECT_TRUE(Regex(regex_quote(literal)).matches_whole(literal));
  EXPECT_TRUE(Regex("a++\\(b+\\)+c").matches_whole("abbbc"));  // a few are fine
  EXPECT_TRUE(Regex("x*+?y").matches_whole("xxy"));
  EXPECT_TRUE(Regex(repeated("\\(", 6) + "a" + repeated("\\)+", 6)).matches_whole("aaa"));
}

// A search reports the first position where a match really starts, also
// where the library's own search misjudges a "\\B" (not a word boundary).
TEST(RegexRegress, SearchFindsOnlyRealMatches) {
  struct Case {
    const char* pattern;
    const char* text;
    std::size_t from;
    long start;  // -1: no match
  };
  const Case cases[] = {
      {"a*\\B", "x+*aa+", 4, 6},  // not at 5: "a" and "+" meet at a word boundary
      {"a*\\B", "x+*aa+", 0, 2},
      {"\\B", "ab", 0, 1},
      {"x\\B", "x+x", 0, -1},
      {"\\Ba", "aa", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    const Regex re(c.pattern);
    Match m;
    const bool found = re.search(c.text, c.from, &m);
    EXPECT_EQ(found ? static_cast<long>(m.start) : -1L, c.start);
    if (found) {
      EXPECT_TRUE(re.match_at(c.text, m.start));
    }
  }
}

}  // namespace
}  // namespace tavik::util
