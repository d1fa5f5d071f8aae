#include "foundation/util_regex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/text.h"

namespace tavik::util {
namespace {

using Strings = std::vector<std::string>;

// The whole first match found from 0, or "<none>".
std::string first_match(std::string_view pattern, std::string_view text, bool fold = false) {
  Regex re(pattern, fold);
  Match m;
  if (!re.search(text, 0, &m)) return "<none>";
  return std::string(text.substr(m.start, m.end - m.start));
}

TEST(Regex, EmacsSyntax) {
  struct Case {
    const char* pattern;
    std::string text;
    std::string match;
  };
  const Case cases[] = {
      {"a.c", "xabcx", "abc"},
      {"a.c", "a\nc", "<none>"},                // . does not match a newline
      {"ab*", "abbbc", "abbb"},
      {"ab+", "ac ab", "ab"},
      {"ab?c", "ac", "ac"},
      {"*a", "x*a", "*a"},                      // * at the start is ordinary
      {"\\(*a\\)", "x*a", "*a"},                // and right after \(
      {"a\\|*b", "*b", "*b"},                   // and right after \|
      {"[]a]+", "x]a]y", "]a]"},                // ] first in a set belongs to it
      {"[^]a]+", "]]bc", "bc"},
      {"[a\\]+", "a\\\\b", "a\\\\"},            // backslash inside brackets is ordinary
      {"^ab", "cab\nab", "ab"},                 // ^ after a newline
      {"a^b", "a^b", "a^b"},                    // ^ elsewhere is ordinary
      {"a$b", "a$b", "a$b"},
      {"ab$", "ab\nx", "ab"},                   // $ before a newline
      {"\\(a\\|b\\)c", "xbc", "bc"},
      {"\\(ab\\)\\1", "abab", "abab"},
      {"\\w+", "  hi_9 ", "hi_9"},
      {"\\W+", "ab, cd", ", "},
      {"\\<cd", "abcd cd", "cd"},
      {"ab\\>", "abc ab", "ab"},
      {"\\bx", "ax x", "x"},
      {"a\\{2\\}", "a{2}", "a{2}"},             // no counted repetitions
      {"a\\.b", "axb a.b", "a.b"},
      {"a\\|ab", "ab", "ab"},                   // the longest match at a place
      {"[\r\n]+", "a\r\n\r\nb", "\r\n\r\n"},
      {"[ \t]+", "a \t b", " \t "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(first_match(c.pattern, c.text), c.match);
  }
}

TEST(Regex, CaseFoldingIncludesLatin1Capitals) {
  EXPECT_EQ(first_match("abc", "xABCx", true), "ABC");
  EXPECT_EQ(first_match("ABC", "xabcx", true), "abc");
  EXPECT_EQ(first_match("abc", "xABCx", false), "<none>");
  EXPECT_EQ(first_match("\xe9t\xe9", "\xc9T\xc9", true), "\xc9T\xc9");
  EXPECT_EQ(first_match("[\xe0-\xe2]+", "\xc0\xc1\xe2", true), "\xc0\xc1\xe2");
  // 0xD7 and 0xF7 are signs, not letters: they stay apart.
  EXPECT_EQ(first_match("\xf7", "\xd7", true), "<none>");
  // A folded pattern still matches its own case.
  EXPECT_TRUE(Regex("Riddler\\.DLG", true).matches_whole("RIDDLER.dlg"));
}

// In UTF-8 texts a byte beyond ASCII is a piece of a character: folding it
// as a Latin-1 letter would turn the e acute C3 A9 into E3 A9, the start of
// a CJK character. Each case is searched as it stands and far into a long
// text (where the quick check looks at sixteen places at once).
TEST(Regex, AsciiFoldingLeavesBytesBeyondAsciiAlone) {
  struct Row {
    const char* name;
    const char* pattern;
    const char* text;
    bool latin1, ascii;
  };
  const Row rows[] = {
      {"ASCII letters fold either way", "caf", "CAF\xc3\xa9", true, true},
      {"a UTF-8 e acute, and the CJK character starting E3 A9", "\xc3\xa9", "\xe3\xa9\x80", true,
       false},
      {"a UTF-8 e acute in its own case", "Caf\xc3\xa9", "cAF\xc3\xa9", true, true},
      {"Latin-1 e acute and E acute", "\xe9t\xe9", "\xc9T\xc9", true, false},
      {"in a bracket", "[\xc3][\xa9]", "\xe3\xa9", true, false},
  };
  for (const Row& c : rows) {
    SCOPED_TRACE(c.name);
    const std::string text = c.text;
    const std::string long_text = std::string(40, '.') + text + std::string(20, '.');
    EXPECT_EQ(Regex(c.pattern, Case::latin1).search(text, 0), c.latin1);
    EXPECT_EQ(Regex(c.pattern, Case::ascii).search(text, 0), c.ascii);
    EXPECT_EQ(Regex(c.pattern, Case::latin1).search(long_text, 0), c.latin1);
    EXPECT_EQ(Regex(c.pattern, Case::ascii).search(long_text, 0), c.ascii);
  }
  EXPECT_TRUE(Regex("x", Case::ascii).case_insensitive());
  EXPECT_FALSE(Regex("x", Case::exact).case_insensitive());
}

// A text searched whole is first checked for the literal parts of the
// pattern; characters that an operator makes optional are not among them.
TEST(Regex, LiteralPartsDecideOnlyWhatTheyMust) {
  struct Case {
    std::string pattern;
    bool fold;
    std::string text;
    bool found;
  };
  const Case cases[] = {
      {"ab*c", false, "ac", true},
      {"ab?c", false, "ac", true},
      {"ab+*c", false, "ac", true},   // stacked: b+ under *
      {"ab?+c", false, "ac", true},
      {"a**b", false, "b", true},
      {"xy*z", false, "xz", true},
      {"ab+c", false, "abbbc", true},
      {"ab+c", false, "ac", false},
      {"\\(ab\\)*c", false, "c", true},
      {"\\(ab\\)+c", false, "abc", true},
      {"a\\|b", false, "b", true},
      {"[ab]c", false, "bc", true},
      {"a.c", false, "abc", true},
      {"a\\.c", false, "a.c", true},
      {"Imoen.*tavern", true, "IMOEN went to the TAVERN", true},
      {"Imoen.*tavern", true, "Imoen alone", false},
      {"ancient dragon", true, "An ANCIENT Dragon", true},
      {"GiveGoldForce(4[0-9][0-9])", true, "givegoldforce(450)", true},
      {"GiveGoldForce(4[0-9][0-9])", true, "GiveGoldForce(45)", false},
      {"\xc9t\xc9", true, "x\xe9T\xe9", true},
      {"\xd7", true, "\xf7", false},
      {std::string("a\0b", 3), false, std::string("xa\0b", 4), true},
      {std::string("a\0b", 3), false, "ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Regex(c.pattern, c.fold).search(c.text, 0), c.found);
  }
}

// The quick check reads texts in blocks: a literal part must be found
// wherever it lies, whatever the text's length, and a near miss must not be.
TEST(Regex, LiteralPartsAreFoundAnywhereInTextsOfAnyLength) {
  const Regex folded("dr\xe4gon.*x", true);
  const Regex exact("dr\xe4gon.*x", false);
  for (std::size_t n = 7; n <= 40; ++n) {
    for (std::size_t at = 0; at + 6 <= n - 1; ++at) {
      std::string text(n, '-');
      text.replace(at, 6, "DR\xc4gOn");
      text.back() = 'x';
      SCOPED_TRACE(text);
      EXPECT_TRUE(folded.search(text, 0));
      EXPECT_FALSE(exact.search(text, 0));
      std::string lower = text;
      lower.replace(at, 6, "dr\xe4gon");
      EXPECT_TRUE(exact.search(lower, 0));
      text[at + 5] = 'M';  // DR\xc4gOM
      EXPECT_FALSE(folded.search(text, 0));
    }
  }
}

// Whatever the pattern, the quick check must never turn a text away that
// the matcher accepts, nor skip where a match starts: searching a whole text
// agrees with trying every position (which the check does not take part in).
TEST(Regex, QuickCheckAgreesWithTryingEveryPosition) {
  const char* pieces[] = {"a", "b", "A", "\xc9", "\xe9", "*", "+", "?", ".", "[ab]", "\\(",
                          "\\)", "\\|", "^", "$", "\\.", "\\w"};
  const char texts_alphabet[] = {'a', 'b', 'A', 'B', 'x', '.', '\xc9', '\xe9'};
  std::uint32_t seed = 12345;
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string pattern;
    for (std::uint32_t k = 1 + next(6); k > 0; --k) pattern += pieces[next(std::size(pieces))];
    const int fold = static_cast<int>(next(3));  // exact, Latin-1, ASCII only
    std::optional<Regex> re;
    try {
      re.emplace(pattern, static_cast<Case>(fold));
    } catch (const Failure&) {
      continue;
    }
    for (int t = 0; t < 8; ++t) {
      std::string text;
      for (std::uint32_t k = next(40); k > 0; --k) text += texts_alphabet[next(sizeof texts_alphabet)];
      std::size_t first = text.size() + 1;  // where a match starts first
      for (std::size_t pos = 0; pos <= text.size() && first > text.size(); ++pos)
        if (re->match_at(text, pos)) first = pos;
      const bool anywhere = first <= text.size();
      ASSERT_EQ(re->search(text, 0), anywhere) << pattern << " fold " << fold << " in " << text;
      Match m;
      ASSERT_EQ(re->search(text, 0, &m), anywhere) << pattern << " fold " << fold << " in " << text;
      if (anywhere) {
        EXPECT_EQ(m.start, first) << pattern << " fold " << fold << " in " << text;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000);
}

TEST(Regex, TextsWithNulBytesAndGroups) {
  std::string text("ab\0cd\0ef", 8);
  Regex re(std::string("\\(c\\)\\(x\\)?d\0", 13));
  Match m;
  ASSERT_TRUE(re.search(text, 0, &m));
  EXPECT_EQ(m.start, 3u);
  EXPECT_EQ(m.end, 6u);
  ASSERT_EQ(m.groups.size(), 3u);
  EXPECT_EQ(m.groups[0], std::make_pair(3L, 6L));
  EXPECT_EQ(m.groups[1], std::make_pair(3L, 4L));
  EXPECT_EQ(m.groups[2], std::make_pair(-1L, -1L));  // took no part
  EXPECT_EQ(re.group_count(), 2u);
}

TEST(Regex, PositionsOfMatchAndSearch) {
  Regex re("b+");
  Match m;
  EXPECT_FALSE(re.match_at("abba", 0));
  ASSERT_TRUE(re.match_at("abba", 1, &m));
  EXPECT_EQ(m.end, 3u);
  EXPECT_FALSE(re.search("abba", 3));
  EXPECT_FALSE(re.search("abba", 9));  // past the end: no match, no crash
  ASSERT_TRUE(re.search("abba abbb", 3, &m));
  EXPECT_EQ(m.start, 6u);
  // ^ belongs to the start of the text, not to where a search starts.
  EXPECT_FALSE(Regex("^b").search("abb", 1));
  EXPECT_TRUE(re.matches_whole("bbb"));
  EXPECT_FALSE(re.matches_whole("bbba"));
  EXPECT_TRUE(Regex("x*").matches_whole(""));
}

TEST(Regex, BadPatternsFailWithTheLibraryText) {
  for (const char* bad : {"\\(a", "a\\)", "[ab", "a\\"}) {
    SCOPED_TRACE(bad);
    try {
      Regex re(bad);
      ADD_FAILURE() << "compiled";
    } catch (const Failure& f) {
      EXPECT_NE(std::string(f.what()).find(bad), std::string::npos) << f.what();
    }
  }
}

TEST(Regex, MovedPatternStillWorks) {
  Regex a("x+");
  Regex b(std::move(a));
  EXPECT_TRUE(b.matches_whole("xx"));
  Regex c("y");
  c = std::move(b);
  EXPECT_TRUE(c.matches_whole("xxx"));
}

TEST(RegexSplit, SkipsLeadingDelimiterAndEmptyPieces) {
  struct Case {
    const char* delim;
    std::string text;
    Strings pieces;
  };
  const Case cases[] = {
      {"[\r\n]+", "a\r\nb\n\nc", {"a", "b", "c"}},
      {"[\r\n]+", "\r\na\r\n", {"a"}},
      {"[ \t]+", "  2DA V1.0 ", {"2DA", "V1.0"}},
      {"[ \t]+", "", {}},
      {"[ \t]+", "   ", {}},
      {",", "a,,b", {"a", "b"}},
      {"x*", "abc", {"a", "b", "c"}},  // an empty delimiter still ends
      {"x*", "axxb", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delim + (" on " + c.text));
    EXPECT_EQ(regex_split(Regex(c.delim), c.text), c.pieces);
  }
}

TEST(RegexSplit, LargeTextIsSplitQuickly) {
  // 200,000 lines: a search that rescanned the text would take minutes.
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + "\r\n";
  Strings lines = regex_split(Regex("[\r\n]+"), text);
  ASSERT_EQ(lines.size(), 200000u);
  EXPECT_EQ(lines.back(), "line 199999");
}

TEST(RegexReplace, Templates) {
  struct Case {
    const char* pattern;
    const char* templ;
    std::string text;
    bool all;
    std::string result;
  };
  const Case cases[] = {
      {"b+", "X", "abbcb", true, "aXcX"},
      {"b+", "X", "abbcb", false, "aXcb"},
      {"\\(a\\)\\(b\\)", "\\2\\1", "abab", true, "baba"},
      {"a\\(x\\)?b", "[\\1]", "ab", true, "[]"},             // unmatched group: nothing
      {"b", "<\\0>", "abc", true, "a<b>c"},
      {"b", "\\\\", "abc", true, "a\\c"},                    // \\ is one backslash
      {"b", "\\n\\q", "abc", true, "a\\n\\qc"},              // other escapes kept
      {"x*", "-", "abc", true, "-a-b-c-"},                   // empty matches end
      {"x*", "-", "xxa", true, "--a-"},
      {"z", "\\", "abc", true, "abc"},                       // no match: template unused
      {"", "-", "", true, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " -> " + c.templ);
    EXPECT_EQ(regex_replace(Regex(c.pattern), c.templ, c.text, c.all), c.result);
  }
  EXPECT_THROW(regex_replace(Regex("b"), "x\\", "abc", true), Failure);
  EXPECT_THROW(regex_replace(Regex("b"), "\\\\\\", "abc", true), Failure);
}

TEST(RegexQuote, EveryByteStandsForItself) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  Regex re(regex_quote(all));
  EXPECT_TRUE(re.matches_whole(all));
  EXPECT_FALSE(re.matches_whole(all.substr(1)));
  for (const char* lit : {"a.b", "x*", "[ab]", "^a$", "\\1", "a\\|b", "+?"}) {
    SCOPED_TRACE(lit);
    Regex q(regex_quote(lit));
    EXPECT_TRUE(q.matches_whole(lit));
    EXPECT_EQ(regex_replace(q, "Z", std::string("<") + lit + ">", true), "<Z>");
  }
}

}  // namespace
}  // namespace tavik::util
