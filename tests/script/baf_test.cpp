/*
 * Checks the BAF parser from both sides: what tree it builds from a script and what it prints when
 * it can't. For the tree, shape flattens a parsed Script into lines of text, so a case is just a
 * source and its expected lines. For the reports, a ConsoleCapture is set up before parse_baf
 * runs, because the details go to the console and the exception carries only a fixed message. The
 * last tests cover variables, the spans that lead back to the source, and is_word.
 */
#include "script/baf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/var.h"
#include "support/console_capture.h"

namespace tavik::baf {
namespace {

using testing::ConsoleCapture;

// The calls of a one-block script as text, one per line: name, then each
// argument as kind:content.
std::string shape(const Script& s) {
  std::string out;
  // A lambda can't name itself in its own body, so it is handed in as the argument self; nested
  // calls such as NearestEnemyOf(LastSeenBy(Myself)) need the recursion.
  const auto arg_text = [](const Arg& a, auto& self) -> std::string {
    switch (a.kind) {
      case Arg::Kind::String: return "STR:" + a.text;
      case Arg::Kind::Tra: return "TRA:" + std::to_string(a.tra);
      case Arg::Kind::Call: {
        std::string t = "CALL:" + a.call[0].name + "(";
        for (std::size_t i = 0; i < a.call[0].args.size(); ++i)
          t += (i ? "," : "") + self(a.call[0].args[i], self);
        return t + ")";
      }
      case Arg::Kind::Value:
      // Both kinds hold a list of items and differ here in prefix and separator. A number gets a #
      // in front, so [PC.0.MAGE_ALL] becomes BR:PC.#0.MAGE_ALL and a number can't pass for a word
      // with the same text.
      case Arg::Kind::Bracket: {
        std::string t = a.kind == Arg::Kind::Value ? "VAL:" : "BR:";
        const char* sep = a.kind == Arg::Kind::Value ? "|" : ".";
        for (std::size_t i = 0; i < a.items.size(); ++i)
          t += (i ? sep : "") + std::string(a.items[i].is_number ? "#" : "") + a.items[i].text;
        return t;
      }
    }
    return "";
  };
  const auto call_text = [&](const Call& c) {
    std::string t = c.name + "(";
    for (std::size_t i = 0; i < c.args.size(); ++i) t += (i ? "," : "") + arg_text(c.args[i], arg_text);
    return t + ")";
  };
  // Nothing marks where a block begins, so a block without triggers and responses leaves no trace:
  // the last case of TokensAndArguments has two blocks but expects only "#1".
  for (const Block& b : s.blocks) {
    for (const Trigger& t : b.triggers) out += std::string(t.negated ? "!" : "") + call_text(t.call) + "\n";
    for (const Response& r : b.responses) {
      // The weight is printed as its source text; the # is added here.
      out += "#" + r.weight.text + "\n";
      for (const Call& c : r.actions) out += call_text(c) + "\n";
    }
  }
  return out;
}

std::string wrap_action(const std::string& action) {
  return "IF True() THEN RESPONSE #100 " + action + " END";
}

TEST(BafParse, TokensAndArguments) {
  struct Case {
    const char* name;
    std::string text;
    std::string shape;
  };
  // Numbers keep their spelling in the tree, so 0x1F and 1_000 are expected as written. The dot in
  // [533.359] separates two integers and doesn't make a decimal fraction.
  const Case cases[] = {
      {"a point is five tokens", wrap_action("MoveViewPoint([533.359],6)"),
       "True()\n#100\nMoveViewPoint(BR:#533.#359,VAL:#6)\n"},
      {"a dash inside a word", wrap_action("X([KUO-TOA])"), "True()\n#100\nX(BR:KUO-TOA)\n"},
      {"negative numbers", wrap_action("MoveToPoint([-1.-1]) Wait(-5)"),
       "True()\n#100\nMoveToPoint(BR:#-1.#-1)\nWait(VAL:#-5)\n"},
      {"a word starting with a digit", wrap_action("X(1PDEATHF)"), "True()\n#100\nX(VAL:1PDEATHF)\n"},
      {"integer text", wrap_action("X(0x1F,1_000)"), "True()\n#100\nX(VAL:#0x1F,VAL:#1_000)\n"},
      {"or-ed values", wrap_action("X(STATE_SLEEPING|STATE_HELPLESS|4)"),
       "True()\n#100\nX(VAL:STATE_SLEEPING|STATE_HELPLESS|#4)\n"},
      {"strings of both kinds, empty and across lines",
       wrap_action("X(\"a b\",~say \"hi\"~,\"\",\"two\nlines\")"),
       "True()\n#100\nX(STR:a b,STR:say \"hi\",STR:,STR:two\nlines)\n"},
      {"translations", wrap_action("DisplayString(Myself,@12) X(@-3)"),
       "True()\n#100\nDisplayString(VAL:Myself,TRA:12)\nX(TRA:-3)\n"},
      {"nested calls and bare words",
       "IF See(NearestEnemyOf(LastSeenBy(Myself))) !Global(\"a\",\"GLOBAL\",0) THEN RESPONSE #5 "
       "ActionOverride(\"Jan\",Attack(LastSeenBy())) END",
       "See(CALL:NearestEnemyOf(CALL:LastSeenBy(VAL:Myself)))\n!Global(STR:a,STR:GLOBAL,VAL:#0)\n"
       "#5\nActionOverride(STR:Jan,CALL:Attack(CALL:LastSeenBy()))\n"},
      {"comments, nested and final without a line feed",
       "/* a /* nested */ still\n comment */ IF // c\n True() THEN RESPONSE #0 END // last",
       "True()\n#0\n"},
      {"no triggers, no actions, no responses", "IF THEN RESPONSE #1 END IF THEN END", "#1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps whatever the parser prints out of the test output; this test looks only at the tree.
    ConsoleCapture quiet;
    EXPECT_EQ(shape(parse_baf("t.baf", c.text)), c.shape);
  }
}

TEST(BafParse, ErrorReports) {
  struct Case {
    const char* name;
    std::string text;
    std::string report;
  };
  const Case cases[] = {
      {"invalid character", "IF\n\tTrue() + THEN",
       "[t.baf] LEXER ERROR at line 2 column 15-15\nNear Text: +\n\tinvalid character [+]\n"},
      {"undefined variable outside a string", "IF %x% THEN END",
       "[t.baf] LEXER ERROR at line 1 column 4-4\nNear Text: %\n\tinvalid character [%]\n"
       "\t%x% is not defined (use --define x=VALUE)\n"},
      {"a lone percent sign", "IF % THEN END",
       "[t.baf] LEXER ERROR at line 1 column 4-4\nNear Text: %\n\tinvalid character [%]\n"},
      {"unterminated comment", "IF /* /* */ THEN END",
       "[t.baf] LEXER ERROR at line 1 column 20-20\nNear Text: D\n\tunterminated comment\n"},
      {"unterminated string", "IF See(\"abc) THEN END",
       "[t.baf] LEXER ERROR at line 1 column 8-8\nNear Text: \"\n\tinvalid character [\"]\n"},
      {"an at sign without digits", "IF X(@a) THEN END",
       "[t.baf] LEXER ERROR at line 1 column 6-6\nNear Text: @\n\tinvalid character [@]\n"},
      {"a leading dash before letters", "IF X(-5x) THEN END",
       "[t.baf] LEXER ERROR at line 1 column 6-8\nNear Text: -5x\n\tinvalid character [-]\n"},
      {"missing THEN", "IF\n  True()\nRESPONSE #100",
       "[t.baf] PARSE ERROR at line 3 column 1-8\nNear Text: RESPONSE\n\tsyntax error\n"},
      {"negation inside an override", wrap_action("TriggerOverride(Player1,!See([PC]))"),
       "[t.baf] PARSE ERROR at line 1 column 54-54\nNear Text: !\n\tsyntax error\n"},
      {"lower-case keyword", "if True() THEN END",
       "[t.baf] PARSE ERROR at line 1 column 1-2\nNear Text: if\n\tsyntax error\n"},
      {"a tab moves to the next multiple of 8", "IF\n\tX(]) THEN END",
       "[t.baf] PARSE ERROR at line 2 column 10-10\nNear Text: ]\n\tsyntax error\n"},
      {"end of input", "IF True() THEN RESPONSE #1",
       "[t.baf] PARSE ERROR at line 1 column 26-26\nNear Text: \n\tsyntax error\n"},
      {"weight without a number", "IF THEN RESPONSE #x END",
       "[t.baf] PARSE ERROR at line 1 column 19-19\nNear Text: x\n\tsyntax error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleCapture console;
    try {
      parse_baf("t.baf", c.text);
      ADD_FAILURE() << "parsed";
    } catch (const util::Failure& f) {
      // The message is the same for lexer and parser errors, so only the captured console text
      // tells the cases apart.
      EXPECT_STREQ(f.what(), "parse error");
    }
    EXPECT_EQ(console.text(), c.report);
  }
}

TEST(BafParse, ActionOverrideClosedAtTheNextLine) {
  ConsoleCapture console;
  // The line feed after the inner call stands in for the missing parenthesis, so Wait(1) must come
  // out as an action of its own and not as a further argument.
  const Script s = parse_baf("t.baf",
                             "IF True() THEN RESPONSE #100\n"
                             "  ActionOverride(\"x\",StartCutScene(\"PGNalC2c\")\n"
                             "  Wait(1)\nEND\n");
  EXPECT_EQ(shape(s), "True()\n#100\nActionOverride(STR:x,CALL:StartCutScene(STR:PGNalC2c))\nWait(VAL:#1)\n");
  EXPECT_EQ(console.text(), "WARNING: [t.baf] line 2: missing ) after ActionOverride\n");
  // On the same line the ")" is required.
  EXPECT_THROW(parse_baf("t.baf", wrap_action("ActionOverride(\"x\",Wait(1) Wait(2)")), util::Failure);
  // The line feed helps only ActionOverride; the same text under another name is still an error.
  EXPECT_THROW(parse_baf("t.baf", wrap_action("Other(\"x\",Wait(1)\nWait(2)")), util::Failure);
}

TEST(BafParse, VariablesSubstitutedFirstAndUndefinedOnesKeptInStrings) {
  // Variables are shared by the whole program, so this one is cleared again right after the parse
  // and can't reach another test.
  var::set_var("race", "ELF");
  ConsoleCapture console;
  // Outside quotes the value is read as script text, so %race% gives the word ELF. Inside the
  // string %race% is replaced as well, while the undefined name right behind it stays with its
  // percent signs.
  const Script s = parse_baf("t.baf", wrap_action("X(%race%,\"%race%%who% %who% %other%\")"));
  var::reset();
  EXPECT_EQ(shape(s), "True()\n#100\nX(VAL:ELF,STR:ELF%who% %who% %other%)\n");
  // %who% stands in the string twice but is warned about once.
  EXPECT_EQ(console.text(),
            "WARNING: [t.baf] variable %who% is not defined; the text keeps it\n"
            "WARNING: [t.baf] variable %other% is not defined; the text keeps it\n");
}

TEST(BafParse, SpansPointAtTheText) {
  ConsoleCapture quiet;
  const Script s = parse_baf("t.baf", "IF\n\tSee([PC.0.MAGE_ALL])\nTHEN END");
  const Call& see = s.blocks[0].triggers[0].call;
  // Lines count from 1, and the tab puts See at columns 8 to 10, with the last column included.
  EXPECT_EQ(see.name_span.line, 2);
  EXPECT_EQ(see.name_span.first, 8);
  EXPECT_EQ(see.name_span.last, 10);
  // A span is only a position, so text_of needs the script to get the characters back. The
  // argument's span takes in its brackets and the call's span its closing parenthesis, while an
  // item's span covers just its own word.
  EXPECT_EQ(text_of(s, see.args[0].span), "[PC.0.MAGE_ALL]");
  EXPECT_EQ(text_of(s, see.span), "See([PC.0.MAGE_ALL])");
  EXPECT_EQ(text_of(s, see.args[0].items[2].span), "MAGE_ALL");
}

TEST(BafWord, WhatPrintsAsASymbol) {
  // A dash may stand inside a word and a digit may begin one, as long as the whole isn't a number.
  for (const char* w : {"STATE_SLEEPING", "KUO-TOA", "1PDEATHF", "_x"}) EXPECT_TRUE(is_word(w)) << w;
  // These would not read back as one word: 12 and 0x1F are numbers, END and IF are keywords, and a
  // space, a dot or a parenthesis splits the text. A dash can't come first, and the empty text is
  // no word either.
  for (const char* w : {"", "12", "0x1F", "-A", "ARROW OF FIRE", "A.B", "END", "IF", "a(b)"})
    EXPECT_FALSE(is_word(w)) << w;
}

}  // namespace
}  // namespace tavik::baf
