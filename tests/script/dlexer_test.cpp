/*
 * Checks the D/TRA lexer and its TP2 variant by feeding them short texts and comparing what comes
 * out with literal strings. Three helpers carry most of the tests: one turns a text into a line of
 * token names, one into the line and column span of each token, and one into the console report of
 * its first error. They start a lexer on the text and call next_token until Eof or a
 * util::Failure. File name, line and column live in a context outside the lexer object, which the
 * helpers read after a token, so that context must be read before the next call. Console output is
 * captured for the length of a helper or test, both to keep it quiet and to compare it.
 */
#include "script/dlexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text.h"
#include "support/console_capture.h"

namespace tavik::dlexer {
namespace {

using testing::ConsoleCapture;

// Every token of `text` as "NAME" or "NAME(payload)", separated by blanks,
// ending with EOF or "FAIL".
std::string tokens_of(const std::string& text, bool tp2 = false) {
  // An error is printed on the console before the exception gets here, so the capture has to exist
  // before the lexer is started.
  ConsoleCapture quiet;
  auto lx = tp2 ? start_tp2_file("t.tp2", text) : start_file("t.d", text);
  std::string r;
  try {
    // The loop leaves only by Eof or by an exception. A lexer that stopped delivering Eof at the
    // end of its input would hang the tests here instead of failing them.
    for (;;) {
      const Token t = next_token(lx);
      if (!r.empty()) r += " ";
      r += kind_name(t.kind);
      // Words and delimited texts share the kind String, so x and ~x~ both show as STRING(x),
      // without the delimiters.
      if (t.kind == Kind::String || t.kind == Kind::Sound) r += "(" + t.text + ")";
      if (t.kind == Kind::Inline) r += "(" + t.text + "|" + t.body + ")";
      if (t.kind == Kind::StringRef || t.kind == Kind::TransRef || t.kind == Kind::ForcedStringRef)
        r += "(" + std::to_string(t.number) + ")";
      // Tested after the name has been appended, so a text that lexes to its end always closes
      // with EOF, and an empty one gives just "EOF".
      if (t.kind == Kind::Eof) return r;
    }
  } catch (const util::Failure&) {
    // Tokens read before the error are kept, which lets a row show where lexing stopped: "X=>"
    // gives "STRING(X) EQUALS FAIL". The blank is left out when the very first token fails.
    return r + (r.empty() ? "" : " ") + "FAIL";
  }
}

TEST(Dlexer, RecognisesTokens) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  const Case cases[] = {
      {"", "EOF"},
      {"===", "EQUALSEQUALS EQUALS EOF"},
      {"= =", "EQUALS EQUALS EOF"},
      {"~~ []", "STRING() SOUND() EOF"},
      {"SAY~hi~", "SAY STRING(hi) EOF"},
      {"@12abc", "TRANS_REF(12) STRING(abc) EOF"},
      {"#-3 #12abc", "STRING_REF(-3) STRING_REF(12) STRING(abc) EOF"},
      {"!-7 !0", "FORCED_STRING_REF(-7) FORCED_STRING_REF(0) EOF"},
      {"begin Begin BEGIN", "STRING(begin) STRING(Begin) BEGIN EOF"},
      {"CHAIN CHAIN3 EXTEND EXTEND_BOTTOM", "CHAIN3 CHAIN3 EXTEND_BOTTOM EXTEND_BOTTOM EOF"},
      {"FOO.BAR A#1 X-2 5 123 5#3 a_b", "STRING(FOO.BAR) STRING(A#1) STRING(X-2) STRING(5) STRING(123) "
                                        "STRING(5#3) STRING(a_b) EOF"},
      {"BEGINX BEGIN.", "STRING(BEGINX) STRING(BEGIN.) EOF"},
      {"\"a~b\" ~c\"d~", "STRING(a~b) STRING(c\"d) EOF"},
      {"(x)[snd]y", "LPAREN STRING(x) RPAREN SOUND(snd) STRING(y) EOF"},
      {"\f\r \tX\n", "STRING(X) EOF"},
      {"~caf\xe9 // not /* a comment~", "STRING(caf\xe9 // not /* a comment) EOF"},
      {"[a ~ b]", "SOUND(a ~ b) EOF"},
      {"/* a /* b */ c */ X", "STRING(X) EOF"},
      {"/*/ */X", "STRING(X) EOF"},
      {"/**/X/* */", "STRING(X) EOF"},
      {"// c ~ \" /*\nX // last\n", "STRING(X) EOF"},
      {"X=>", "STRING(X) EQUALS FAIL"},
      // The transition shorthand of the later dialogue language.
      {"++~x~", "PLUSPLUS STRING(x) EOF"},
      {"+++", "PLUSPLUS PLUS EOF"},
      {"+ +", "PLUS PLUS EOF"},
      {"+~t~+@1+x", "PLUS STRING(t) PLUS TRANS_REF(1) PLUS STRING(x) EOF"},
      {"a+b", "STRING(a) PLUS STRING(b) EOF"},
      // Words may start with an underscore.
      {"BEGIN _BIMOEN _", "BEGIN STRING(_BIMOEN) STRING(_) EOF"},
      {"I_C_T2 I_C_T3 I_C_T4 SOLVED_JOURNAL",
       "INTERJECT_COPY_TRANS2 INTERJECT_COPY_TRANS3 INTERJECT_COPY_TRANS4 SOLVED_JOURNAL EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens_of(c.text), c.tokens);
  }
}

// A carriage return inside a text is content: the token holds "\r\n" and then a bare "\n", neither
// of them converted to the other.
TEST(Dlexer, DelimitedTextsKeepLineEndsAsWritten) {
  ConsoleCapture quiet;
  const std::string text = "~one\r\ntwo\n~";
  auto lx = start_file("t.d", text);
  EXPECT_EQ(next_token(lx).text, "one\r\ntwo\n");
}

TEST(Dlexer, KeywordTableHasExactlyTheHundredAndThreeSpellings) {
  // Spellings whose token bears the same name, so each one must come back unchanged from keyword
  // and kind_name. Spellings that lead to a token of another name belong in the aliases below.
  const char* spellings[] = {
      "ACTION_IF", "ADD_KIT", "ADD_MUSIC", "ADD_STATE_TRIGGER", "ADD_TRANS_TRIGGER", "ALLOW_MISSING",
      "APPEND", "APPENDI", "APPEND_COL", "AT_EXIT", "AT_INTERACTIVE_EXIT", "AT_INTERACTIVE_UNINSTALL",
      "AT_UNINSTALL", "AUTHOR", "AUTO_TRA", "BACKUP", "BEGIN", "CHAIN2", "CHAIN3", "COMPILE", "COPY",
      "COPY_EXISTING", "COPY_EXISTING_REGEXP", "COPY_TRANS", "DELETE_BYTES", "DO", "END", "EXIT",
      "EXTEND_BOTTOM", "EXTEND_TOP", "EXTEND_TOP_REGEXP", "EXTEND_BOTTOM_REGEXP", "EXTERN", "FAIL",
      "FLAGS", "FORBID_FILE", "GOTO", "IF", "IF_SIZE_IS", "INSERT_BYTES", "INTERJECT",
      "INTERJECT_COPY_TRANS", "JOURNAL", "LANGUAGE", "MENU_STYLE", "MKDIR", "PRINT", "REPLACE",
      "REPLACE_ACTION_TEXT", "REPLACE_BCS_BLOCK", "REPLACE_SAY", "REPLACE_STATE_TRIGGER",
      "REPLACE_TEXTUALLY", "REPLACE_TRIGGER_TEXT", "REPLY", "REQUIRE_FILE", "SAY", "SET_WEIGHT",
      "STRING_SET", "THEN", "UNLESS", "USING", "UNINSTALL", "WEIGHT", "WRITE_ASCII", "WRITE_BYTE",
      "WRITE_LONG", "WRITE_SHORT", "FILE_EXISTS", "FILE_EXISTS_IN_GAME", "FILE_SIZE",
      "FILE_CONTAINS", "AND", "OR", "NOT", "ELSE",
      // the later dialogue language
      "ADD_TRANS_ACTION", "ALTER_TRANS", "APPEND_EARLY", "BRANCH", "COPY_TRANS_LATE",
      "IF_FILE_EXISTS", "INTERJECT_COPY_TRANS2", "INTERJECT_COPY_TRANS3", "INTERJECT_COPY_TRANS4",
      "REPLACE_ACTION_TEXT_REGEXP", "REPLACE_TRANS_ACTION", "SAFE", "SOLVED_JOURNAL",
      "UNSOLVED_JOURNAL",
  };
  // Stops the build when a row is added or dropped without changing the count. With the 13 aliases
  // below it makes the 103 of the test's name, so the three numbers have to move together.
  static_assert(std::size(spellings) == 90);
  for (const char* s : spellings) {
    SCOPED_TRACE(s);
    const auto k = keyword(s);
    // ASSERT rather than EXPECT, because the next line dereferences k and an empty optional must
    // not be read. A failure leaves the whole test, so later spellings go unchecked in that run.
    ASSERT_TRUE(k.has_value());
    EXPECT_STREQ(kind_name(*k), s);
  }
  const std::pair<const char*, const char*> aliases[] = {
      {"CHAIN", "CHAIN3"},
      {"EXTEND", "EXTEND_BOTTOM"},
      {"A_S_T", "ADD_STATE_TRIGGER"},
      {"A_T_T", "ADD_TRANS_TRIGGER"},
      {"I_C_T", "INTERJECT_COPY_TRANS"},
      {"I_S_I", "IF_SIZE_IS"},
      {"R_A_T", "REPLACE_ACTION_TEXT"},
      {"R_B_B", "REPLACE_BCS_BLOCK"},
      {"R_S_T", "REPLACE_STATE_TRIGGER"},
      {"R_T_T", "REPLACE_TRIGGER_TEXT"},
      {"I_C_T2", "INTERJECT_COPY_TRANS2"},
      {"I_C_T3", "INTERJECT_COPY_TRANS3"},
      {"I_C_T4", "INTERJECT_COPY_TRANS4"},
  };
  // A kind has one name, so an alias cannot be told from the full spelling after the lookup: I_C_T
  // comes back as INTERJECT_COPY_TRANS.
  for (const auto& [spelling, token] : aliases) {
    SCOPED_TRACE(spelling);
    const auto k = keyword(spelling);
    ASSERT_TRUE(k.has_value());
    EXPECT_STREQ(kind_name(*k), token);
  }
  // Words that only look like keywords, and the names of the value tokens.
  for (const char* s : {"Begin", "begin", "CHAIN1", "I_C_T5", "Safe", "STRING", "EOF", "EQUALS", "PLUS", ""})
    EXPECT_FALSE(keyword(s).has_value()) << s;
}

// "line:first-last" of the span the context gives after each token.
std::string spans_of(const std::string& text) {
  // There is no catch in this helper, so its texts must lex without error; a util::Failure would
  // escape and fail the calling test.
  ConsoleCapture quiet;
  auto lx = start_file("t.d", text);
  std::string r;
  for (;;) {
    const Token t = next_token(lx);
    if (t.kind == Kind::Eof) return r;
    const dlexer::LexContext& ctx = dlexer::lex_context();
    if (!r.empty()) r += " ";
    r += std::to_string(ctx.line) + ":" + std::to_string(ctx.col - ctx.delta) + "-" +
         std::to_string(ctx.col - 1);
  }
}

TEST(Dlexer, TracksColumns) {
  struct Case {
    const char* name;
    const char* text;
    const char* spans;
  };
  const Case cases[] = {
      // The first line starts at column 0, later lines at 1.
      {"words on two lines", "ab cd\nab", "1:0-1 1:3-4 2:1-2"},
      {"tab at column 3 goes to 8", "abc\tX", "1:0-2 1:8-8"},
      {"tab at column 8 goes to 16", "abcdefgh\tX", "1:0-7 1:16-16"},
      {"tab at the start of a file", "\tX\n\tY", "1:8-8 2:8-8"},
      {"two-character tokens", "x == =", "1:0-0 1:2-3 1:5-5"},
      {"a delimited text counts its delimiters", "~abc~ X", "1:0-4 1:6-6"},
      {"a text across lines counts from its last line feed", "~ab\ncd~ X", "2:1-3 2:5-5"},
      {"a text ending right after a line feed", "~ab\n~", "2:1-1"},
      {"comment characters count, tabs in them as one", "/*\t*/X", "1:5-5"},
      {"a comment across lines", "/* x\n */Y", "2:4-4"},
      {"carriage return before a line feed", "a\r\nb", "1:0-0 2:1-1"},
      {"numbers with signs", "#-12 @3", "1:0-3 1:5-6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spans_of(c.text), c.spans);
  }
}

TEST(Dlexer, EveryKeywordSpellingIsLexedAsItsToken) {
  // Read from the text, not looked up: the word reader finds keywords on its
  // own. A spelling with one byte more, or with one byte changed in case, is
  // a plain word.
  std::vector<std::pair<std::string, std::string>> spellings;
  // Walks the enumeration by number, so it relies on the base keywords lying in one run from
  // ActionIf up to first_tp2_kind, each with its spelling as its kind_name. A keyword added inside
  // that run is tested without any change here.
  for (int k = static_cast<int>(Kind::ActionIf); k < static_cast<int>(first_tp2_kind); ++k)
    spellings.emplace_back(kind_name(static_cast<Kind>(k)), kind_name(static_cast<Kind>(k)));
  for (const auto& [alias, token] : std::vector<std::pair<std::string, std::string>>{
           {"CHAIN", "CHAIN3"}, {"EXTEND", "EXTEND_BOTTOM"}, {"A_S_T", "ADD_STATE_TRIGGER"},
           {"A_T_T", "ADD_TRANS_TRIGGER"}, {"I_C_T", "INTERJECT_COPY_TRANS"},
           {"I_S_I", "IF_SIZE_IS"}, {"R_A_T", "REPLACE_ACTION_TEXT"},
           {"R_B_B", "REPLACE_BCS_BLOCK"}, {"R_S_T", "REPLACE_STATE_TRIGGER"},
           {"R_T_T", "REPLACE_TRIGGER_TEXT"}})
    spellings.emplace_back(alias, token);
  for (const auto& [spelling, token] : spellings) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(tokens_of(spelling), token + " EOF");
    // The word has to end properly at a line feed and at a parenthesis as well as at the end of
    // the input: IF becomes " IF\nIF(" and must give "IF IF LPAREN EOF".
    EXPECT_EQ(tokens_of(" " + spelling + "\n" + spelling + "("),
              token + " " + token + " LPAREN EOF");
    EXPECT_EQ(tokens_of(spelling + "_"), "STRING(" + spelling + "_) EOF");
    // The added digit must not complete another keyword. 9 fits all the spellings, while 2 or 3
    // would turn CHAIN or I_C_T into keywords of their own.
    EXPECT_EQ(tokens_of(spelling + "9"), "STRING(" + spelling + "9) EOF");
    EXPECT_EQ(tokens_of("X" + spelling), "STRING(X" + spelling + ") EOF");
    std::string last_lower = spelling;
    // BEGIN becomes BEGIn, one byte away from the keyword. A spelling that ends in a digit, such
    // as CHAIN3, stays as it is, and the check below is skipped for it since it would still be a
    // keyword.
    if (last_lower.back() >= 'A' && last_lower.back() <= 'Z') last_lower.back() += 'a' - 'A';
    if (last_lower != spelling) {
      EXPECT_EQ(tokens_of(last_lower), "STRING(" + last_lower + ") EOF");
    }
  }
  // Words as long as the longest keyword and longer, in keyword letters.
  EXPECT_EQ(tokens_of("AT_INTERACTIVE_UNINSTALX"), "STRING(AT_INTERACTIVE_UNINSTALX) EOF");
  // Begins with a complete keyword of 24 bytes, so only the 25th byte makes it a plain word. The
  // line before has the keyword's length and differs in its last byte.
  EXPECT_EQ(tokens_of("AT_INTERACTIVE_UNINSTALL_"), "STRING(AT_INTERACTIVE_UNINSTALL_) EOF");
  EXPECT_EQ(tokens_of(std::string(300, 'A')), "STRING(" + std::string(300, 'A') + ") EOF");
}

TEST(Dlexer, NumbersAtTheEdgesOfTheirRange) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  // Accepted values run from -2147483648 to 4294967295. Those above 2147483647 come out less
  // 4294967296, so 4294967295 is -1 and 2147483648 is -2147483648. In "@4.5" the number ends at
  // the point, which cannot begin a word, hence TRANS_REF(4) and then FAIL.
  const Case cases[] = {
      {"#-2147483649", "FAIL"},
      {"!-2147483648 !4294967295", "FORCED_STRING_REF(-2147483648) FORCED_STRING_REF(-1) EOF"},
      {"@4294967295 @4294967296", "TRANS_REF(-1) FAIL"},
      {"#2147483648", "STRING_REF(-2147483648) EOF"},
      {"#-0 !-0 @0", "STRING_REF(0) FORCED_STRING_REF(0) TRANS_REF(0) EOF"},
      // Leading zeros do not count towards the size.
      {"#000000000000000000000000004294967295", "STRING_REF(-1) EOF"},
      {"#-00000000000000000000000002147483648", "STRING_REF(-2147483648) EOF"},
      {"#00000000000000000000000004294967296", "FAIL"},
      // Digits after the largest value still make it too large.
      {"#42949672950", "FAIL"},
      {"#-21474836480", "FAIL"},
      // A number ends at the first byte that is no digit.
      {"#12x3 @4.5", "STRING_REF(12) STRING(x3) TRANS_REF(4) FAIL"},
      {"@7~x~", "TRANS_REF(7) STRING(x) EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens_of(c.text), c.tokens);
  }
  // The report quotes the whole number as written.
  ConsoleCapture out;
  // Two captures must not overlap: destroying one points the console back at stdout, even while
  // another is alive. So out is created after the last tokens_of call above, and none may be
  // called before out has been read.
  auto lx = start_file("t.d", "x #-0002147483649 y");
  next_token(lx);
  EXPECT_THROW(next_token(lx), util::Failure);
  // The columns cover the whole number: the # is at 2, and with the minus and 13 digits the token
  // is 15 bytes long, so it ends at 16. The leading zeros are quoted too.
  EXPECT_EQ(out.text(),
            "[t.d] LEXER ERROR at line 1 column 2-16\nNear Text: #-0002147483649\n"
            "\tnumber out of range [#-0002147483649]\n");
}

TEST(Dlexer, TextsOverSeveralLinesCountFromTheirLastLineFeed) {
  struct Case {
    const char* name;
    const char* text;
    const char* spans;
  };
  const Case cases[] = {
      {"two line feeds", "ab ~x\ny\nzz~ Q", "1:0-1 3:1-3 3:5-5"},
      {"line feeds in a row", "~\n\n\n~ Q", "4:1-1 4:3-3"},
      {"a line feed right after the opening tilde", "~\nabc~\tQ", "2:1-4 2:8-8"},
      {"carriage returns count as columns", "~a\r\nb\r~ Q", "2:1-3 2:5-5"},
      {"a sound over lines", "[a\nb] Q", "2:1-2 2:4-4"},
      {"a long text on one line", "Q ~0123456789012345678901234567890123456789~ Q",
       "1:0-0 1:2-43 1:45-45"},
      {"a text and a word on the next line", "~a\n~\nQ", "2:1-1 3:1-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spans_of(c.text), c.spans);
  }
}

// The console output of lexing `text` to its end or its first error, and
// whether the error was the parse failure.
std::string report_of(const std::string& text, bool tp2 = false) {
  ConsoleCapture out;
  auto lx = tp2 ? start_tp2_file("t.tp2", text) : start_file("t.d", text);
  try {
    while (next_token(lx).kind != Kind::Eof) {
    }
  } catch (const util::Failure& f) {
    // EXPECT does not leave the function, so a wrong exception text is noted and the report is
    // still returned for comparison.
    EXPECT_STREQ(f.what(), parse_failure_text);
    return out.text();
  }
  // Reached when the text lexes to its end. The test fails here even if the returned output should
  // happen to match.
  ADD_FAILURE() << "no error";
  return out.text();
}

TEST(Dlexer, ReportsErrorsWithTheirPosition) {
  struct Case {
    const char* name;
    // Both are std::string because one row has a NUL byte in its text and its report, and a char
    // pointer would be cut off there. That row passes its lengths by hand: 1 for the text and 75
    // for the report, which must be counted again if the wording changes.
    std::string text;
    std::string report;
  };
  // The hint about an undefined variable belongs to an error at the percent sign itself: "#%2%14"
  // stops at the # and gets none, although %2% follows. An unclosed text or sound is reported at
  // its opening byte, not at the end of the input. A span such as 1-0, whose end is one below its
  // start, is an empty one.
  const Case cases[] = {
      {"invalid character", "$",
       "[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: $\n\tinvalid character [$]\n"},
      {"after a word", "BEGIN foo,\n",
       "[t.d] LEXER ERROR at line 1 column 9-9\nNear Text: ,\n\tinvalid character [,]\n"},
      // A variable left undefined gets a hint; a lone percent sign none.
      {"on a later line", "a\n  %x%",
       "[t.d] LEXER ERROR at line 2 column 3-3\nNear Text: %\n\tinvalid character [%]\n"
       "\t%x% is not defined (use --define x=VALUE)\n"},
      {"variable glued to a word", "%tutu_var%KELDDA",
       "[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: %\n\tinvalid character [%]\n"
       "\t%tutu_var% is not defined (use --define tutu_var=VALUE)\n"},
      {"percent sign alone", "50 % 5%",
       "[t.d] LEXER ERROR at line 1 column 3-3\nNear Text: %\n\tinvalid character [%]\n"},
      {"number sign before a variable", "#%2%14",
       "[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: #\n\tinvalid character [#]\n"},
      {"unclosed tilde", "ab ~unclosed\n",
       "[t.d] LEXER ERROR at line 1 column 3-3\nNear Text: ~\n\tinvalid character [~]\n"},
      {"unclosed quote", "\"x",
       "[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: \"\n\tinvalid character [\"]\n"},
      {"unclosed sound", "[x",
       "[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: [\n\tinvalid character [[]\n"},
      {"at sign before a minus", "@-1",
       "[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: @\n\tinvalid character [@]\n"},
      {"number sign without digits", "#x",
       "[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: #\n\tinvalid character [#]\n"},
      {"bang and minus without digits", "!-",
       "[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: !\n\tinvalid character [!]\n"},
      {"control character", std::string("\x01", 1),
       "[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: \x01\n\tinvalid character [\x01]\n"},
      {"NUL byte", std::string("\0", 1),
       std::string("[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: \0\n\tinvalid character [\0]\n", 75)},
      {"Latin-1 letter outside a text", "\xe9",
       "[t.d] LEXER ERROR at line 1 column 0-0\nNear Text: \xe9\n\tinvalid character [\xe9]\n"},
      {"end of a comment outside one", "a */",
       "[t.d] LEXER ERROR at line 1 column 2-2\nNear Text: *\n\tinvalid character [*]\n"},
      // The span is the last comment piece read; the text is the empty match
      // at the end of the input.
      {"unterminated comment", "/* /* */",
       "[t.d] LEXER ERROR at line 1 column 6-7\nNear Text: \n\tunterminated comment\n"},
      {"unterminated comment after a line feed", "/*\n",
       "[t.d] LEXER ERROR at line 2 column 1-0\nNear Text: \n\tunterminated comment\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_of(c.text), c.report);
  }
}

// The comment may follow a word, start a line or be the whole input; with or without the line feed
// it yields no token of its own.
TEST(Dlexer, ALastLineCommentNeedsNoLineFeed) {
  EXPECT_EQ(tokens_of("X // last\n"), "STRING(X) EOF");
  EXPECT_EQ(tokens_of("X // done"), "STRING(X) EOF");
  EXPECT_EQ(tokens_of("X\n//"), "STRING(X) EOF");
  EXPECT_EQ(tokens_of("//"), "EOF");
}

TEST(Dlexer, ReportsVariablesLeftInTextsOncePerName) {
  struct Case {
    const char* name;
    std::string text;
    std::string printed;
  };
  // A name between percent signs must be made of letters, digits, _ and # and must not be empty,
  // so "%a b%", "%%" and the stretch between the signs of "50% off, 20 %" print nothing. A name
  // already reported stays silent in later texts too: the second %a% and %b% add no line.
  const Case cases[] = {
      {"one", "~Global(\"%v%\",\"GLOBAL\",1)~ X",
       "WARNING: [t.d] variable %v% is not defined; the text keeps it\n"},
      {"each name once, in order", "~%a% %b%~ \"%a%\" ~%b%%c%~",
       "WARNING: [t.d] variable %a% is not defined; the text keeps it\n"
       "WARNING: [t.d] variable %b% is not defined; the text keeps it\n"
       "WARNING: [t.d] variable %c% is not defined; the text keeps it\n"},
      {"not in comments or sounds", "/* ~%a%~ */ // %b%\n[%c%] ~50% off, 20 %~", ""},
      {"names of letters, digits, _ and #", "~%x_1#% %a b% %%~",
       "WARNING: [t.d] variable %x_1#% is not defined; the text keeps it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture out;
    auto lx = start_file("t.d", c.text);
    // The reporting is switched on for this one lexer, and before its first token, so that no text
    // is read without it.
    lx.report_undefined_variables();
    // Reads every text before the output is compared. An undefined variable in a text is only a
    // warning: there is no catch here, so a lexer that threw would fail the test.
    while (next_token(lx).kind != Kind::Eof) {
    }
    EXPECT_EQ(out.text(), c.printed);
  }
  // Only when asked.
  EXPECT_EQ(tokens_of("~%v%~"), "STRING(%v%) EOF");
}

TEST(Dlexer, NumbersOutsideThirtyTwoBitsAreErrors) {
  // Values in the unsigned range keep their bits, as the files store them.
  EXPECT_EQ(tokens_of("#4294967295 #-2147483648"), "STRING_REF(-1) STRING_REF(-2147483648) EOF");
  // 4294967296 is the first value that no longer fits 32 bits.
  EXPECT_EQ(tokens_of("#4294967296"), "FAIL");
  // Too large for 64 bits as well, so a check made only after the digits were summed up could be
  // misled by a wrapped value.
  EXPECT_EQ(tokens_of("@99999999999999999999999"), "FAIL");
}

TEST(Dlexer, StartFileSetsNameLineAndColumn) {
  ConsoleCapture quiet;
  // The context is shared by all lexers and keeps its values between them. A line left at 7 shows
  // that start_file sets it back to 1 and does not merely find it so.
  dlexer::lex_context().line = 7;
  auto lx = start_file("other.tp2", "x");
  EXPECT_EQ(dlexer::lex_context().file, "other.tp2");
  EXPECT_EQ(dlexer::lex_context().line, 1);
  EXPECT_EQ(dlexer::lex_context().col, 0);
}

TEST(Dlexer, NearTextOutlivesTheLexer) {
  ConsoleCapture quiet;
  {
    // Text and lexer both end with this block, and near_text is asked afterwards. The near text
    // therefore must not point into either of them.
    const std::string text = "last";
    auto lx = start_file("a.d", text);
    next_token(lx);
  }
  EXPECT_EQ(near_text(), "last");
}

TEST(Dlexer, LongInputIsLexedInOnePass) {
  // Many lines and a long text: each token is found without re-reading what
  // came before (a quadratic lexer would take minutes here).
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "IF ~True()~ THEN GOTO a\n";
  text += "~" + std::string(1000000, 'x') + "~";
  ConsoleCapture quiet;
  auto lx = start_file("big.d", text);
  int n = 0;
  while (next_token(lx).kind != Kind::Eof) ++n;
  EXPECT_EQ(n, 200000 * 5 + 1);
  EXPECT_EQ(dlexer::lex_context().line, 200001);
}

// ---------------------------------------------------------------------------
// The TP2 forms

TEST(Dlexer, Tp2LexerReadsOperatorsWordsAndStrings) {
  struct Case {
    const char* text;
    const char* tokens;
  };
  // The longest operator wins from the left here too: "+=+" is "+=" and "+", and "==>" is "==" and
  // ">", not "=" and "=>". A minus that does not stand inside a word is an operator even before a
  // digit, so "-1" is MINUS and STRING(1), while "!-3" is one forced reference. Five tildes open a
  // text that may hold single ones, up to the next five.
  const Case cases[] = {
      {"++i i++ +=+", "PLUSPLUS STRING(i) STRING(i) PLUSPLUS PLUSEQUALS PLUS EOF"},
      {"--i -1 - x -=", "MINUSMINUS STRING(i) MINUS STRING(1) MINUS STRING(x) MINUSEQUALS EOF"},
      // A minus inside a word stays part of it.
      {"x-1 x -1", "STRING(x-1) STRING(x) MINUS STRING(1) EOF"},
      {"2 ** 3 * 4 *= /= 6 / 2", "STRING(2) POWER STRING(3) STAR STRING(4) STAREQUALS SLASHEQUALS "
                                 "STRING(6) SLASH STRING(2) EOF"},
      {"< <= << > >= >> !=", "LT LE SHL GT GE SHR NE EOF"},
      {"a&&b a&b a||b a|b |= &=", "STRING(a) ANDAND STRING(b) STRING(a) AMP STRING(b) STRING(a) "
                                  "OROR STRING(b) STRING(a) BAR STRING(b) BAREQUALS AMPEQUALS EOF"},
      {"a ? b : c; x => y, ^", "STRING(a) QUESTION STRING(b) COLON STRING(c) SEMI STRING(x) "
                               "ARROW STRING(y) COMMA CARET EOF"},
      {"=== ==>", "EQUALSEQUALS EQUALS EQUALSEQUALS GT EOF"},
      {"$strrefs(~%i%~)", "DOLLAR STRING(strrefs) LPAREN STRING(%i%) RPAREN EOF"},
      // ! before a number stays the forced string reference.
      {"!FILE_EXISTS ~x~ !12 !-3 !-x !(", "BANG FILE_EXISTS STRING(x) FORCED_STRING_REF(12) "
                                          "FORCED_STRING_REF(-3) BANG MINUS STRING(x) BANG LPAREN EOF"},
      // Words may hold % and begin with _ or %; / and \ end them.
      {"%tutu_var%ajantis %MOD_FOLDER% _x a%b%c", "STRING(%tutu_var%ajantis) STRING(%MOD_FOLDER%) "
                                                  "STRING(_x) STRING(a%b%c) EOF"},
      {"%MOD_FOLDER%/lib/x.tpa", "STRING(%MOD_FOLDER%) SLASH STRING(lib) SLASH STRING(x.tpa) EOF"},
      {"~~~~~a ~b~ c~~~~~ ~~", "STRING(a ~b~ c) STRING() EOF"},
      // Five tildes without a closing five are an empty text and more.
      {"~~~~~a~", "STRING() STRING() STRING(a) EOF"},
      {"SAY NAME1 ~hi~ [snd]", "SAY STRING(NAME1) STRING(hi) SOUND(snd) EOF"},
      // Keywords of TP2 and their other spellings; LAF is spelled only so.
      {"OUTER_SET LAF LPF LPM LAM WRITE_ASCIIE STR_EQ STR_CMP BUT_ONLY DEFINE_ASSOCIATIVE_ARRAY",
       "OUTER_SET LAUNCH_ACTION_FUNCTION LAUNCH_PATCH_FUNCTION LAUNCH_PATCH_MACRO "
       "LAUNCH_ACTION_MACRO WRITE_EVALUATED_ASCII STRING_EQUAL STRING_COMPARE "
       "BUT_ONLY_IF_IT_CHANGES ACTION_DEFINE_ASSOCIATIVE_ARRAY EOF"},
      {"LAUNCH_ACTION_FUNCTION EVALUATED_BUFFER SOURCE_SIZE BIT0 NAME1",
       "STRING(LAUNCH_ACTION_FUNCTION) STRING(EVALUATED_BUFFER) STRING(SOURCE_SIZE) STRING(BIT0) "
       "STRING(NAME1) EOF"},
      {"BEGIN ACTION_IF CHAIN", "BEGIN ACTION_IF CHAIN3 EOF"},
      // A last line comment needs no line feed.
      {"X // last", "STRING(X) EOF"},
      {"//", "EOF"},
      // Comments nest: the first close after an inner pair does not end one.
      {"/* a /* b */ c */ d */", "STRING(d) STAR SLASH EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokens_of(c.text, true), c.tokens);
  }
}

TEST(Dlexer, BaseLexerKeepsItsLanguage) {
  // The D and TRA lexer knows none of the TP2 forms.
  EXPECT_EQ(tokens_of("OUTER_SET LAF FOR"), "STRING(OUTER_SET) STRING(LAF) STRING(FOR) EOF");
  // Without the five-tilde form the run reads as two empty texts, and the fifth tilde opens "a".
  EXPECT_EQ(tokens_of("~~~~~a~"), "STRING() STRING() STRING(a) EOF");
  EXPECT_EQ(tokens_of("x <"), "STRING(x) FAIL");
  EXPECT_EQ(tokens_of("x $"), "STRING(x) FAIL");
}

TEST(Dlexer, Tp2KeywordsAreEveryNamedTokenAndTheirOtherSpellings) {
  // Takes each kind from first_tp2_keyword to the end of the enumeration, so a kind added there
  // has to be spelled as its name or be excepted below.
  for (int k = static_cast<int>(first_tp2_keyword); k < kind_count; ++k) {
    const Kind kind = static_cast<Kind>(k);
    const std::string name = kind_name(kind);
    SCOPED_TRACE(name);
    // These two kinds are reached through LAF and LAM, and their own names are plain words. The
    // continue is needed because the checks below expect the name to be a keyword.
    if (kind == Kind::LaunchActionFunction || kind == Kind::LaunchActionMacro) {
      EXPECT_FALSE(tp2_keyword(name).has_value());
      continue;
    }
    EXPECT_EQ(tp2_keyword(name), kind);
    EXPECT_EQ(tokens_of(name + " " + name + "_", true), name + " STRING(" + name + "_) EOF");
    // The name must stay unknown to the base table, or D and TRA files using it as a plain word
    // would lex differently.
    EXPECT_FALSE(keyword(name).has_value());
  }
  // The base keywords stay keywords.
  EXPECT_EQ(tp2_keyword("EXTEND"), Kind::ExtendBottom);
  EXPECT_EQ(tp2_keyword("COPY"), Kind::Copy);
}

TEST(Dlexer, Tp2LexerReadsInlinedFiles) {
  struct Case {
    const char* name;
    const char* text;
    const char* tokens;
  };
  // The opening marks count only as the first thing on a line apart from blanks; after a word the
  // same eight bytes are four SHL. Blanks and the carriage return around the file name are
  // dropped, and the body keeps its line feeds. The closing marks may be indented but must also
  // come first on their line, and lexing goes on right after them, so y in the first row is a
  // token.
  const Case cases[] = {
      {"contents up to the closing line",
       "<<<<<<<< .../a.tph \r\nOUTER_SET x = 1\n  >>>>>>>> y\nEND",
       "INLINE(.../a.tph|OUTER_SET x = 1\n) STRING(y) END EOF"},
      {"indented opening, an empty file", "  <<<<<<<<x\n>>>>>>>>", "INLINE(x|) EOF"},
      {"closing marks inside a line do not close", "<<<<<<<< n\na >>>>>>>>\n>>>>>>>>",
       "INLINE(n|a >>>>>>>>\n) EOF"},
      {"eight < after a word on the line are shifts", "x <<<<<<<< y",
       "STRING(x) SHL SHL SHL SHL STRING(y) EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokens_of(c.text, true), c.tokens);
  }
  // The token spans its lines: what follows is placed after the closing line.
  ConsoleCapture quiet;
  auto lx = start_tp2_file("t.tp2", "<<<<<<<< n\na\nb\n>>>>>>>> Q");
  EXPECT_EQ(next_token(lx).kind, Kind::Inline);
  EXPECT_EQ(next_token(lx).text, "Q");
  EXPECT_EQ(lex_context().line, 4);
  EXPECT_EQ(lex_context().col - lex_context().delta, 10);
  EXPECT_TRUE(lx.saw_later_form());
}

TEST(Dlexer, Tp2LexerErrors) {
  struct Case {
    const char* name;
    std::string text;
    std::string report;
  };
  const Case cases[] = {
      {"an inlined file never closed is reported at its opening",
       "X\n <<<<<<<< a.tph\nOUTER_SET x = 1\n",
       "[t.tp2] LEXER ERROR at line 2 column 2-2\nNear Text: <\n\tinvalid character [<]\n"},
      {"a lone percent sign", "x % y",
       "[t.tp2] LEXER ERROR at line 1 column 2-2\nNear Text: %\n\tinvalid character [%]\n"},
      {"a brace", "{",
       "[t.tp2] LEXER ERROR at line 1 column 0-0\nNear Text: {\n\tinvalid character [{]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report_of(c.text, true), c.report);
  }
}

TEST(Dlexer, Tp2LexerNotesTheFormsTheBaseLanguageLacks) {
  ConsoleCapture quiet;
  // Each text holds one such form: a word with percent signs, a word beginning with an underscore,
  // a five-tilde text, and a line comment that ends with the input. A fresh lexer for each keeps
  // one form from answering for another.
  for (const char* text : {"%a%", "_a", "~~~~~x~~~~~", "X // no line feed"}) {
    auto lx = start_tp2_file("t.tp2", text);
    // Reads to Eof before asking, since the last text has its form at the very end of the input.
    while (next_token(lx).kind != Kind::Eof) {
    }
    EXPECT_TRUE(lx.saw_later_form()) << text;
  }
  // The opposite case: an ordinary text and a line comment closed by its line feed leave the note
  // unset.
  auto lx = start_tp2_file("t.tp2", "BACKUP ~a~ AUTHOR b // c\n");
  while (next_token(lx).kind != Kind::Eof) {
  }
  EXPECT_FALSE(lx.saw_later_form());
}

}  // namespace
}  // namespace tavik::dlexer
