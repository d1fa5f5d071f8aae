#include "foundation/codepage.h"

#include <gtest/gtest.h>

namespace tavik::codepage {
namespace {

// Characters whose places in the published tables differ between the code
// pages, or that lie in the part of the upper half that is not Latin-1.
TEST(CodePage, ToUtf8UsesEachPagesTable) {
  struct Case {
    int code_page;
    const char* in;
    const char* utf8;
  };
  const Case cases[] = {
      {1252, "caf\xE9", "caf\xC3\xA9"},                  // e acute
      {1252, "\x80", "\xE2\x82\xAC"},                     // euro sign
      {1252, "\x8A\x9F", "\xC5\xA0\xC5\xB8"},             // S caron, Y diaeresis
      {1252, "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},   // curly quotes
      {1250, "\xB3\xB9", "\xC5\x82\xC4\x85"},             // l stroke, a ogonek
      {1250, "\x8C\xE8", "\xC5\x9A\xC4\x8D"},             // S acute, c caron
      {1251, "\xC6\xE6", "\xD0\x96\xD0\xB6"},             // Zhe, zhe
      {1251, "\xA8\xB8", "\xD0\x81\xD1\x91"},             // Io, io
      {1251, "\x88\xB9", "\xE2\x82\xAC\xE2\x84\x96"},     // euro sign, numero
      {1252, "plain ASCII ~@1~\r\n", "plain ASCII ~@1~\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_utf8(c.in, c.code_page), c.utf8);
    EXPECT_EQ(from_utf8(c.utf8, c.code_page), c.in);
  }
}

TEST(CodePage, EveryCharacterComesBackAndUndefinedBytesFail) {
  struct Page {
    int code_page;
    std::string undefined;
  };
  const Page pages[] = {
      {1250, "\x81\x83\x88\x90\x98"},
      {1251, "\x98"},
      {1252, "\x81\x8D\x8F\x90\x9D"},
  };
  for (const Page& p : pages) {
    SCOPED_TRACE(p.code_page);
    EXPECT_TRUE(known(p.code_page));
    std::string all;
    for (int b = 1; b < 256; ++b)
      if (p.undefined.find(static_cast<char>(b)) == std::string::npos) all += static_cast<char>(b);
    const std::string utf8 = to_utf8(all, p.code_page);
    EXPECT_TRUE(is_utf8(utf8));
    EXPECT_EQ(from_utf8(utf8, p.code_page), all);  // no two bytes share a character
    for (char u : p.undefined) {
      try {
        to_utf8(std::string("ab") + u, p.code_page);
        ADD_FAILURE() << "byte accepted";
      } catch (const Unconvertible& e) {
        EXPECT_EQ(e.offset, 2u);
        EXPECT_EQ(e.byte, static_cast<unsigned char>(u));
      }
    }
  }
  EXPECT_FALSE(known(936));
  EXPECT_FALSE(known(65001));
}

TEST(CodePage, FromUtf8RefusesMissingCharactersAndMalformedBytes) {
  struct Case {
    int code_page;
    const char* in;
    std::size_t offset;
    unsigned char byte;
  };
  const Case cases[] = {
      {1252, "ok \xC5\x82", 3, 0xC5},           // l stroke is not in 1252
      {1250, "x\xD0\x96", 1, 0xD0},             // Cyrillic is not in 1250
      {1251, "\xC3\xA9", 0, 0xC3},              // e acute is not in 1251
      {1252, "ab\xE9", 2, 0xE9},                // a code-page byte, not UTF-8
      {1252, "a\xC3", 1, 0xC3},                 // cut short
      {1252, "\xC0\xAF", 0, 0xC0},              // overlong
      {1252, "\xED\xA0\x80", 0, 0xED},          // surrogate
      {1252, "\xF0\x9F\x98\x80", 0, 0xF0},      // beyond the code page's range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    try {
      from_utf8(c.in, c.code_page);
      ADD_FAILURE() << "converted";
    } catch (const Unconvertible& e) {
      EXPECT_EQ(e.offset, c.offset);
      EXPECT_EQ(e.byte, c.byte);
    }
  }
}

TEST(CodePage, Utf8Lengths) {
  struct Case {
    const char* bytes;
    std::size_t length;
  };
  const Case cases[] = {
      {"", 0},
      {"a\xC3", 1},
      {"\xC3\xA9", 2},
      {"\xC2\x80", 2},
      {"\xC1\xBF", 0},            // overlong two-byte form
      {"\xE0\x9F\xBF", 0},        // overlong three-byte form
      {"\xE0\xA0\x80", 3},
      {"\xED\x9F\xBF", 3},        // last before the surrogates
      {"\xED\xA0\x80", 0},        // surrogate
      {"\xF4\x8F\xBF\xBF", 4},    // U+10FFFF
      {"\xF4\x90\x80\x80", 0},    // beyond it
      {"\xE2\x82", 0},            // cut short
      {"\xE2\x28\xAC", 0},        // continuation byte missing
      {"\x80", 0},                // lone continuation byte
      {"\xFF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf8_length(c.bytes), c.length);
  }
  EXPECT_TRUE(is_utf8("caf\xC3\xA9 \xE2\x82\xAC"));
  EXPECT_FALSE(is_utf8("caf\xE9"));
}

}  // namespace
}  // namespace tavik::codepage
