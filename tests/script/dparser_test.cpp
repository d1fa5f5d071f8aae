/*
 * Runs the D, TRA, log and TP2 parsers on short sources and compares a text form of the trees they
 * build, or the printed report of a parse that fails, with literal strings. Most tests are tables
 * whose rows go through a small helper that parses, captures the console and flattens the result.
 * The parsers share the current dialogue, the text hooks and the inline string record, so a test
 * sets hooks or installs the record before it parses, and the fixture resets them. The last tests
 * put the parsers under deep nesting and under input cut at each byte.
 */
#include "script/dparser.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "foundation/text.h"
#include "script/parser_core.h"
#include "script/tp2parser.h"
#include "support/console_capture.h"
#include "tree_text.h"

namespace tavik::dparser {
namespace {

using namespace parser_core;
using namespace tp2parser;

using testing::ConsoleCapture;
using testing::text_of;

// Parser state is process-wide; every test starts from program start.
class Dparser : public ::testing::Test {
 protected:
  // With no hooks set, @n stays an unresolved reference and a forced string such as !10 throws, so
  // a test that needs either one must install its hooks itself. The list returned by
  // remove_inline_record is dropped here, because only its removal matters.
  void SetUp() override {
    clear_current_dialogue();
    set_text_hooks({});
    remove_inline_record();
  }
  void TearDown() override {
    // Some tests install lambdas that capture their own local vectors by reference. Those locals
    // are gone once the test body ends, so the hooks must be dropped here and not left for a later
    // parse. The current dialogue is left as it is, since the next SetUp clears it.
    set_text_hooks({});
    remove_inline_record();
  }
};

// The text form of the actions of a D source, with the generated labels
// renumbered from 1 for this parse ("!chain_1", "!chain_2", ...).
std::string d_text(const std::string& source) {
  // Holds back whatever the parse prints until the function returns, so that passing rows add
  // nothing to the test output.
  ConsoleCapture quiet;
  // Draws one label just to learn where the process-wide counter stands. "!chain_" has 7
  // characters, so substr(7) leaves the digits. If the probe returns !chain_41, the first label of
  // the parse is !chain_42 and becomes 42 - 41 = 1. The probe must come before parse_d, or the
  // numbers would not start from 1.
  const int base = std::stoi(fresh_label().substr(7));
  // Kept in a named local because the regex iterator refers to this string, and to the regex
  // below, for as long as the loop runs.
  const std::string text = text_of(parse_d("t.d", source));
  std::string r;
  const std::regex label("!chain_([0-9]+)");
  auto it = std::sregex_iterator(text.begin(), text.end(), label);
  // End of the previous match in `text`. The loop copies the stretch from here up to the next
  // label, writes the renumbered label, then moves this past the old one.
  std::size_t last = 0;
  for (; it != std::sregex_iterator(); ++it) {
    r += text.substr(last, static_cast<std::size_t>(it->position()) - last);
    r += "!chain_" + std::to_string(std::stoi((*it)[1]) - base);
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  // Adds what follows the last label. With no label at all, `last` is still 0 and the whole text
  // comes back unchanged.
  return r + text.substr(last);
}

// What a failing parse prints; the failure must be the parse failure.
template <class F>
std::string error_of(F parse) {
  // The capture has to start before the parse, because the report goes to the console and the
  // exception carries only a fixed text.
  ConsoleCapture out;
  try {
    parse();
  } catch (const util::Failure& f) {
    // A non-fatal check, so the captured report is still returned and the caller's comparison
    // shows it too. Only util::Failure is caught; another exception type goes on to the test
    // framework and fails the test there.
    EXPECT_STREQ(f.what(), dlexer::parse_failure_text);
    return out.text();
  }
  // Reached only when the parse returns normally. The failure is recorded here, and the empty
  // string then also differs from the report the caller expects.
  ADD_FAILURE() << "parsed without error";
  return "";
}

// Pins the tree of each base D action to a literal text. A state prints as its label, an optional
// trigger and weight in brackets, SAY with its texts, then its transitions in braces, where -> X:b
// means state b of dialogue X.
TEST_F(Dparser, BuildsDialogueActions) {
  struct Case {
    const char* name;
    const char* source;
    // Expected actions, one per line, in the order of the returned list and not of the source.
    // Set-aside actions are ordered by when they end: in "APPENDI b APPENDI c END END" the inner c
    // ends first, so b is the more recent one and is printed before c.
    const char* actions;
  };
  // Further texts after = become new states: "SAY ~one~ = ~two~ = ~three~" gives s a plain
  // transition to !chain_1, that one leads to !chain_2, and the transitions written in the source
  // end up on !chain_2. In CHAIN2, == switches between the header dialogue and the one current
  // outside, while = keeps the speaker: from FOO, ~2~ and ~3~ go to X and ~4~ goes back to FOO.
  // Digits may be split by underscores, so 0x1_0 is 0x10 = 16.
  const Case cases[] = {
      {"empty file", "/* nothing */\n", ""},
      {"BEGIN without states", "BEGIN foo", "Create FOO flags=0 {}"},
      {"dialogue names upper-case ASCII letters only", "BEGIN ~caf\xe9~", "Create CAF\xe9 flags=0 {}"},
      {"BEGIN with flags", "BEGIN foo 3 BEGIN bar 0x1_0", "Create FOO flags=3 {}\nCreate BAR flags=16 {}"},
      {"state head with THEN and BEGIN",
       "BEGIN x IF ~~ THEN BEGIN a SAY ~hi~ IF ~~ THEN EXIT END", "Create X flags=0 {a SAY ~hi~ {IF EXIT}}"},
      {"state head without them", "BEGIN x IF ~~ a SAY ~hi~ IF ~~ EXIT END",
       "Create X flags=0 {a SAY ~hi~ {IF EXIT}}"},
      {"state trigger and weight", "BEGIN x IF WEIGHT #-2 ~See(Player1)~ a SAY #5 END",
       "Create X flags=0 {a[trigger ~See(Player1)~][weight -2] SAY #5 {}}"},
      {"transition features in order, the later of a kind wins",
       "BEGIN x IF ~~ a SAY #1 IF ~True()~ THEN REPLY ~r1~ DO ~Kill()~ JOURNAL @4 FLAGS 0x20 REPLY #9 "
       "GOTO b END",
       "Create X flags=0 {a SAY #1 {IF ~True()~ REPLY #9 DO ~Kill()~ JOURNAL @4 FLAGS 32 -> X:b}}"},
      {"EXTERN upper-cases, COPY_TRANS keeps the name as written",
       "BEGIN x IF ~~ a SAY #1 IF ~~ EXTERN bar 3 COPY_TRANS baz 4 END",
       "Create X flags=0 {a SAY #1 {IF -> BAR:3; IF COPY_TRANS baz:4}}"},
      {"texts", "BEGIN x IF ~~ a SAY ~m~ [ms] ~f~ [fs] = ~s~[snd] = ~m2~ \"f2\" = @7 END",
       "Create X flags=0 {a SAY ~m~[ms]/~f~[fs] {IF -> X:!chain_1} !chain_1 SAY ~s~[snd] {IF -> "
       "X:!chain_2} !chain_2 SAY ~m2~/~f2~ {IF -> X:!chain_3} !chain_3 SAY @7 {}}"},
      {"SAY with three texts links the states",
       "BEGIN foo IF ~t~ THEN BEGIN s SAY ~one~ = ~two~ = ~three~ IF ~~ THEN EXIT END",
       "Create FOO flags=0 {s[trigger ~t~] SAY ~one~ {IF -> FOO:!chain_1} !chain_1 SAY ~two~ {IF -> "
       "FOO:!chain_2} !chain_2 SAY ~three~ {IF EXIT}}"},
      {"APPEND", "APPEND foo IF ~~ a SAY #1 IF ~~ GOTO b END END",
       "AppendStates FOO {a SAY #1 {IF -> FOO:b}}"},
      {"APPENDI names its dialogue as written, then the outer one is current again",
       "BEGIN a IF ~~ s SAY #1 END APPENDI b IF ~~ t SAY #2 IF ~~ GOTO u END END "
       "IF ~~ v SAY #3 IF ~~ GOTO w END",
       "Create A flags=0 {s SAY #1 {} v SAY #3 {IF -> A:w}}\nAppendStates b {t SAY #2 {IF -> b:u}}"},
      {"set-aside actions come last, most recent first",
       "BEGIN a APPENDI b END CHAIN2 c l ~x~ END d m BEGIN e",
       "Create A flags=0 {}\nCreate E flags=0 {}\nChain2 C:l C:~x~ -> D:m\nAppendStates b {}"},
      {"nested APPENDI", "BEGIN a APPENDI b APPENDI c END END",
       "Create A flags=0 {}\nAppendStates b {}\nAppendStates c {}"},
      {"CHAIN2 speakers switch with ==", "BEGIN x CHAIN2 foo l ~1~ == ~2~ = ~3~ == ~4~ END bar m",
       "Create X flags=0 {}\nChain2 FOO:l FOO:~1~ X:~2~ X:~3~ FOO:~4~ -> BAR:m"},
      {"EXTEND_TOP with labels and a position",
       "EXTEND_TOP foo 3 4 #2 IF ~~ GOTO x END EXTEND_BOTTOM foo 5 END EXTEND foo 6 #0 END",
       "ExtendTop FOO [3,4] #2 {IF -> FOO:x}\nExtendBottom FOO [5] #0 {}\nExtendBottom FOO [6] #0 {}"},
      {"REPLACE upper-cases, REPLACE_SAY and SET_WEIGHT do not",
       "REPLACE foo IF ~~ 1 SAY #2 END END REPLACE_SAY foo 1 ~new~ SET_WEIGHT foo 2 #-5",
       "ReplaceStates FOO {1 SAY #2 {}}\nReplaceSay foo 1 ~new~\nSetWeight foo 2 #-5"},
      {"trigger actions take one label, the trigger, then more labels",
       "REPLACE_STATE_TRIGGER foo 1 ~T1~ 2 3 A_S_T bar 4 ~T2~ ADD_TRANS_TRIGGER baz 5 ~T3~ 6",
       "ReplaceStateTrigger FOO [1,2,3] ~T1~\nAddStateTrigger BAR [4] ~T2~\nAddTransTrigger BAZ [5,6] ~T3~"},
      {"text replacements", "R_T_T foo ~a~ ~b~ REPLACE_ACTION_TEXT bar ~c\\(d\\)~ ~\\1~",
       "ReplaceTriggerText FOO ~a~ ~b~\nReplaceActionText BAR ~c\\(d\\)~ ~\\1~"},
      {"CHAIN with entry trigger, speaker blocks and actions",
       "CHAIN IF ~Global(\"x\",\"LOCALS\",0)~ THEN foo l ~one~ DO ~Act()~ = IF ~T~ THEN ~two~ "
       "== bar ~three~ == baz ~four~ EXIT",
       "Chain IF ~Global(\"x\",\"LOCALS\",0)~ FOO:l [FOO:~one~ DO ~Act()~ FOO:IF ~T~ ~two~ BAR:~three~ "
       "BAZ:~four~] {IF EXIT}"},
      {"CHAIN endings", "CHAIN3 a l #1 END b m CHAIN a l #1 EXTERN b m CHAIN a l #1 COPY_TRANS b m",
       "Chain A:l [A:#1] {IF -> B:m}\nChain A:l [A:#1] {IF -> B:m}\nChain A:l [A:#1] {IF COPY_TRANS B:m}"},
      {"INTERJECT leads to the exit dialogue as written",
       "INTERJECT foo 2 G1 == bar ~hey~ END baz 7",
       "Chain FOO:2 global G1 [BAR:~hey~] {IF -> baz:7}"},
      {"INTERJECT without speaker blocks", "INTERJECT foo 2 G1 END baz 7",
       "Chain FOO:2 global G1 [] {IF -> baz:7}"},
      {"INTERJECT_COPY_TRANS copies from the header state",
       "I_C_T foo 2 G2 == bar ~a~ = ~b~ == foo ~c~ END",
       "Chain FOO:2 global G2 [BAR:~a~ BAR:~b~ FOO:~c~] {IF COPY_TRANS FOO:2}"},
  };
  for (const Case& c : cases) {
    // The rows share one loop, so the trace is what tells a reader of a failed comparison which
    // row it came from.
    SCOPED_TRACE(c.name);
    // A row such as "BEGIN foo" leaves FOO current after its parse. Without this reset a later row
    // could take its dialogue from the row before it, and the result would depend on the order of
    // the table.
    clear_current_dialogue();
    EXPECT_EQ(d_text(c.source), c.actions);
  }
}

// The later forms of a transition, each beside the base form that must give
// the same tree.
TEST_F(Dparser, ShortTransitionsAndJournalKindsAreTheLongForms) {
  struct Case {
    const char* name;
    const char* later;
    const char* base;
  };
  // The journal rows work on the flag bits: 1 with bit 8 gives 1 + 256 = 257, whether FLAGS stands
  // before or after the journal. Only the journal feature that wins may add its bit.
  // "SOLVED_JOURNAL @1 JOURNAL @2" must leave no 256 behind, so a bit cannot simply be merged into
  // the flags for good when its keyword is read.
  const Case cases[] = {
      {"trigger, reply, features, + target", "+ ~T()~ + @1 DO ~A()~ + x",
       "IF ~T()~ THEN REPLY @1 DO ~A()~ GOTO x"},
      {"no trigger", "+ + @1 EXIT", "IF ~~ THEN REPLY @1 EXIT"},
      {"an empty trigger", "+ ~~ + @1 EXIT", "IF ~~ THEN REPLY @1 EXIT"},
      {"++", "++ @1 EXIT", "IF ~~ THEN REPLY @1 EXIT"},
      {"++ written against its text", "++~r~ [snd] EXTERN foo 2", "IF ~~ REPLY ~r~ [snd] EXTERN foo 2"},
      {"features in any order", "++ @1 FLAGS 2 DO ~a~ JOURNAL #3 + x",
       "IF ~~ REPLY @1 FLAGS 2 DO ~a~ JOURNAL #3 GOTO x"},
      {"+ label after IF", "IF ~~ THEN + x", "IF ~~ THEN GOTO x"},
      {"several in a row", "++ #1 + a + ~c~ + #2 EXIT IF ~~ + b",
       "IF ~~ REPLY #1 GOTO a IF ~c~ REPLY #2 EXIT IF ~~ GOTO b"},
      {"a solved journal is bit 8", "IF ~~ SOLVED_JOURNAL @1 EXIT", "IF ~~ JOURNAL @1 FLAGS 256 EXIT"},
      {"an unsolved journal is bit 6", "IF ~~ UNSOLVED_JOURNAL @1 EXIT", "IF ~~ JOURNAL @1 FLAGS 64 EXIT"},
      {"the kind's bit joins FLAGS given after", "IF ~~ SOLVED_JOURNAL @1 FLAGS 1 EXIT",
       "IF ~~ JOURNAL @1 FLAGS 257 EXIT"},
      {"... and before", "IF ~~ FLAGS 1 SOLVED_JOURNAL @1 EXIT", "IF ~~ JOURNAL @1 FLAGS 257 EXIT"},
      {"the last journal feature gives text and kind", "IF ~~ SOLVED_JOURNAL @1 JOURNAL @2 EXIT",
       "IF ~~ JOURNAL @2 EXIT"},
      {"... either way round", "IF ~~ JOURNAL @2 UNSOLVED_JOURNAL @1 EXIT",
       "IF ~~ JOURNAL @1 FLAGS 64 EXIT"},
      {"COPY_TRANS SAFE", "COPY_TRANS SAFE bar 3", "COPY_TRANS bar 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the transition inside a state of X, so that "+ x" and "GOTO x" have a current dialogue
    // to resolve against. Because this starts with BEGIN, the loop does not need to clear the
    // current dialogue between rows. The " END" added below closes the state.
    const std::string head = "BEGIN x IF ~~ s SAY #0 ";
    EXPECT_EQ(d_text(head + c.later + " END"), d_text(head + c.base + " END"));
  }
}

// Covers the forms with no base equivalent to compare with, so their trees are written out as
// literal text.
TEST_F(Dparser, BuildsTheLaterDialogueActions) {
  struct Case {
    const char* name;
    const char* source;
    const char* actions;
  };
  const Case cases[] = {
      {"COPY_TRANS_LATE in a state keeps the name as written",
       "BEGIN x IF ~~ s SAY #0 COPY_TRANS_LATE SAFE bar l END",
       "Create X flags=0 {s SAY #0 {IF COPY_TRANS_LATE bar:l}}"},
      // Chain epilogues.
      {"END and transitions that name the header dialogue, not the last speaker",
       "CHAIN A c @1 == B @2 END ++ @3 + x", "Chain A:c [A:@1 B:@2] {IF REPLY @3 -> A:x}"},
      {"END and several transitions, in their order",
       "CHAIN A c @1 END IF ~t~ EXIT + ~u~ + #4 EXTERN b 2 COPY_TRANS c 3",
       "Chain A:c [A:@1] {IF ~t~ EXIT; IF ~u~ REPLY #4 -> B:2; IF COPY_TRANS c:3}"},
      {"END and no transition: the next action follows", "CHAIN A c @1 END APPEND A END",
       "Chain A:c [A:@1] {}\nAppendStates A {}"},
      {"END and a word is the base ending", "CHAIN a c @1 END b x", "Chain A:c [A:@1] {IF -> B:x}"},
      {"COPY_TRANS_LATE ending", "CHAIN a c @1 COPY_TRANS_LATE SAFE b x",
       "Chain A:c [A:@1] {IF COPY_TRANS_LATE B:x}"},
      {"COPY_TRANS SAFE ending", "CHAIN a c @1 COPY_TRANS SAFE b x", "Chain A:c [A:@1] {IF COPY_TRANS B:x}"},
      {"INTERJECT may EXIT", "INTERJECT A 3 G == B @1 EXIT", "Chain A:3 global G [B:@1] {IF EXIT}"},
      {"INTERJECT may end in transitions", "INTERJECT A 3 G == B @1 DO ~x~ END IF ~~ EXTERN c 1 ++ @2 + 4",
       "Chain A:3 global G [B:@1 DO ~x~] {IF -> C:1; IF REPLY @2 -> A:4}"},
      {"INTERJECT's END word stays as written", "INTERJECT A 3 G == B @1 END b x",
       "Chain A:3 global G [B:@1] {IF -> b:x}"},
      {"CHAIN IF WEIGHT", "CHAIN IF WEIGHT #-1 ~T()~ THEN A c @1 EXIT",
       "Chain WEIGHT #-1 IF ~T()~ A:c [A:@1] {IF EXIT}"},
      {"a chain-line trigger without THEN", "CHAIN A c @1 == B IF ~t~ @2 = IF ~u~ THEN @3 EXIT",
       "Chain A:c [A:@1 B:IF ~t~ @2 B:IF ~u~ @3] {IF EXIT}"},
      // The numbered interjections and SAFE.
      {"I_C_T2, 3, 4 and the long spellings",
       "I_C_T2 a 1 g == b @1 END INTERJECT_COPY_TRANS3 a 2 g == b @2 END I_C_T4 a 3 g == b @3 END",
       "Chain A:1 global g kind 2 [B:@1] {IF COPY_TRANS A:1}\n"
       "Chain A:2 global g kind 3 [B:@2] {IF COPY_TRANS A:2}\n"
       "Chain A:3 global g kind 4 [B:@3] {IF COPY_TRANS A:3}"},
      {"SAFE", "I_C_T SAFE a 1 g == b @1 END INTERJECT_COPY_TRANS2 SAFE a 2 g END",
       "Chain A:1 global g SAFE [B:@1] {IF COPY_TRANS A:1}\nChain A:2 global g kind 2 SAFE [] {IF COPY_TRANS A:2}"},
      // Speaker blocks.
      {"IF_FILE_EXISTS marks the block's lines",
       "CHAIN A c @1 == IF_FILE_EXISTS B @2 = @3 == C @4 EXIT",
       "Chain A:c [A:@1 B:@2 (if exists) B:@3 (if exists) C:@4] {IF EXIT}"},
      {"BRANCH puts its trigger first; a nested one after the outer",
       "CHAIN A c @1 BRANCH ~O()~ BEGIN == B @2 = IF ~L()~ @3 BRANCH ~I()~ BEGIN == C IF ~L()~ @4 == D @5 END END == E @6 EXIT",
       "Chain A:c [A:@1 B:IF ~O()~ @2 B:IF ~O() L()~ @3 C:IF ~O() I() L()~ @4 D:IF ~O() I()~ @5 E:@6] {IF EXIT}"},
      // The actions on chosen transitions.
      {"A_T_T with a transition list and filters",
       "A_T_T foo 3 ~T()~ 4 DO 1 0x2 IF ~a~ UNLESS ~b~ A_T_T foo 5 ~U()~ DO A_T_T foo 6 ~V()~ UNLESS ~c~",
       "AddTransTrigger FOO [3,4] ~T()~ DO [1,2] IF ~a~ UNLESS ~b~\nAddTransTrigger FOO [5] ~U()~\n"
       "AddTransTrigger FOO [6] ~V()~ UNLESS ~c~"},
      {"ADD_TRANS_ACTION", "ADD_TRANS_ACTION foo BEGIN 464 a END BEGIN END ~S()~ "
                           "ADD_TRANS_ACTION bar BEGIN 7 END BEGIN 0 2 END ~T()~ UNLESS ~StartStore~",
       "AddTransAction FOO [464,a] [] ~S()~\nAddTransAction BAR [7] [0,2] ~T()~ UNLESS ~StartStore~"},
      {"REPLACE_TRANS_ACTION", "REPLACE_TRANS_ACTION sil BEGIN 0 END BEGIN END ~Enemy()~ ~~",
       "ReplaceTransAction SIL [0] [] ~Enemy()~ ~~"},
      {"ALTER_TRANS, its keys in any case, quoted or bare",
       "ALTER_TRANS d BEGIN 2 3 END BEGIN 0 END BEGIN \"EPILOGUE\" ~GOTO 5~ action ~~ "
       "TRIGGER ~T()~ REPLY ~@4~ FLAGS 0x20 SOLVED_JOURNAL ~#7~ JOURNAL ~~ EPILOGUE ~+ x~ "
       "EPILOGUE ~EXTERN e 3~ EPILOGUE ~EXIT~ REPLY ~\"Hi\"~ END",
       "AlterTrans D [2,3] [0] {EPILOGUE -> D:5; ACTION none; TRIGGER ~T()~; REPLY @4; FLAGS 32; "
       "SOLVED_JOURNAL #7; JOURNAL none; EPILOGUE -> D:x; EPILOGUE -> E:3; EPILOGUE EXIT; REPLY ~Hi~}"},
      {"REPLACE_ACTION_TEXT_REGEXP keeps its name pattern",
       "REPLACE_ACTION_TEXT_REGEXP ~\\(^keldorj$\\)~ ~a~ ~b~",
       "ReplaceActionTextRegexp ~\\(^keldorj$\\)~ ~a~ ~b~"},
      {"APPEND_EARLY", "APPEND_EARLY foo IF ~~ s SAY #1 IF ~~ + t END END",
       "AppendEarly FOO {s SAY #1 {IF -> FOO:t}}"},
      {"a word may start with an underscore", "BEGIN _BIMOEN", "Create _BIMOEN flags=0 {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Chain rows can still use "+ x" after this reset, because the chain header makes its own
    // dialogue current: "CHAIN A c ... ++ @3 + x" leads to A:x.
    clear_current_dialogue();
    EXPECT_EQ(d_text(c.source), c.actions);
  }
}

// Checks the message, the quoted token and the position of each report, as all three are part of
// the expected string.
TEST_F(Dparser, ReportsErrorsOfTheLaterForms) {
  struct Case {
    const char* name;
    const char* source;
    const char* report;
  };
  const Case cases[] = {
      {"an ALTER_TRANS key that is none", "ALTER_TRANS d BEGIN 1 END BEGIN END BEGIN EPILOG ~EXIT~ END",
       "[t.d] PARSE ERROR at line 1 column 49-54\nNear Text: ~EXIT~\n\tunknown ALTER_TRANS change [EPILOG]\n"},
      {"an EPILOGUE that is no target", "ALTER_TRANS d BEGIN 1 END BEGIN END BEGIN EPILOGUE ~GOTO~ END",
       "[t.d] PARSE ERROR at line 1 column 51-56\nNear Text: ~GOTO~\n\tbad ALTER_TRANS value [GOTO] for EPILOGUE\n"},
      {"an EPILOGUE with more than a target", "ALTER_TRANS d BEGIN 1 END BEGIN END BEGIN EPILOGUE ~EXIT EXIT~ END",
       "[t.d] PARSE ERROR at line 1 column 51-61\nNear Text: ~EXIT EXIT~\n\tbad ALTER_TRANS value [EXIT EXIT] for EPILOGUE\n"},
      {"an EPILOGUE naming a dialogue with a path", "ALTER_TRANS d BEGIN 1 END BEGIN END BEGIN EPILOGUE ~EXTERN ../x 1~ END",
       "[t.d] PARSE ERROR at line 1 column 51-65\nNear Text: ~EXTERN ../x 1~\n\tbad ALTER_TRANS value [EXTERN ../x 1] for EPILOGUE\n"},
      {"a REPLY value that does not lex", "ALTER_TRANS d BEGIN 1 END BEGIN END BEGIN REPLY ~@x~ END",
       "[t.d] PARSE ERROR at line 1 column 48-51\nNear Text: ~@x~\n\tbad ALTER_TRANS value [@x] for REPLY\n"},
      {"a JOURNAL value that is no text", "ALTER_TRANS d BEGIN 1 END BEGIN END BEGIN journal ~GOTO 3~ END",
       "[t.d] PARSE ERROR at line 1 column 50-57\nNear Text: ~GOTO 3~\n\tbad ALTER_TRANS value [GOTO 3] for journal\n"},
      {"FLAGS that are no number", "ALTER_TRANS d BEGIN 1 END BEGIN END BEGIN FLAGS ~x~ END",
       "[t.d] PARSE ERROR at line 1 column 48-50\nNear Text: ~x~\n\tNot An Integer\n"},
      {"a transition number that is no number", "ADD_TRANS_ACTION d BEGIN 1 END BEGIN 1 b END ~A()~",
       "[t.d] PARSE ERROR at line 1 column 39-39\nNear Text: b\n\tNot An Integer\n"},
      {"an A_T_T number that is no number", "A_T_T d 1 ~T()~ DO 1 x",
       "[t.d] PARSE ERROR at line 1 column 21-21\nNear Text: x\n\tNot An Integer\n"},
      {"a shorthand transition without its second plus", "BEGIN x IF ~~ s SAY #1 + ~t~ @1 EXIT END",
       "[t.d] PARSE ERROR at line 1 column 29-30\nNear Text: @1\n\tsyntax error\n"},
      {"a shorthand transition without a reply", "BEGIN x IF ~~ s SAY #1 ++ EXIT END",
       "[t.d] PARSE ERROR at line 1 column 26-29\nNear Text: EXIT\n\tsyntax error\n"},
      {"+ label with no current dialogue", "EXTEND_BOTTOM x 1 ++ #1 + y END",
       ""},
      {"I_C_T2 ends in END only", "I_C_T2 a 1 g == b @1 EXIT",
       "[t.d] PARSE ERROR at line 1 column 21-24\nNear Text: EXIT\n\tsyntax error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_current_dialogue();
    // An empty report marks the one row that must parse. EXTEND_BOTTOM makes its own dialogue
    // current while its transitions are read, so "+ y" resolves to X:y although nothing was
    // current before.
    if (*c.report == '\0') {
      EXPECT_EQ(d_text(c.source), "ExtendBottom X [1] #0 {IF REPLY #1 -> X:y}");
      continue;
    }
    EXPECT_EQ(error_of([&] { parse_d("t.d", c.source); }), c.report);
  }
}

// Guards the saving and restoring of the lexer's position around a value that is lexed by itself.
TEST_F(Dparser, TheLexingContextSurvivesAnAlterTransValue) {
  // A value is lexed again on its own; an error after it is still reported
  // at its own place in the file.
  EXPECT_EQ(error_of([] {
              parse_d("t.d", "ALTER_TRANS d BEGIN 1 END BEGIN END BEGIN EPILOGUE ~GOTO\n\n x~ END\n$");
            }),
            "[t.d] LEXER ERROR at line 4 column 1-1\nNear Text: $\n\tinvalid character [$]\n");
}

// Looks only at the current dialogue left after the parse, which decides how a label without a
// dialogue is resolved in what follows.
TEST_F(Dparser, KeepsTheCurrentDialogueAsTheActionsSay) {
  struct Case {
    const char* source;
    // Empty when the source must leave no dialogue current, which is distinct from one with an
    // empty name.
    std::optional<std::string> current;
  };
  // Three groups of actions show here. APPEND, EXTEND_TOP and R_S_T leave none current, even after
  // a BEGIN. REPLACE_SAY, SET_WEIGHT and R_T_T do not touch it, so FOO from the BEGIN remains.
  // CHAIN and I_C_T leave the dialogue of their header current, in upper case.
  const Case cases[] = {
      {"BEGIN foo", "FOO"},
      {"BEGIN foo APPEND bar END", std::nullopt},
      {"BEGIN foo EXTEND_TOP bar 1 END", std::nullopt},
      {"BEGIN foo R_S_T bar 1 ~t~", std::nullopt},
      {"BEGIN foo REPLACE_SAY bar 1 #1 SET_WEIGHT baz 1 #1 R_T_T qux ~a~ ~b~", "FOO"},
      {"CHAIN foo l #1 EXIT", "FOO"},
      {"I_C_T foo l g END", "FOO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    clear_current_dialogue();
    // The returned text is ignored, since the parse is run only for its effect on the shared
    // state.
    d_text(c.source);
    EXPECT_EQ(current_dialogue(), c.current);
  }
}

TEST_F(Dparser, TheCurrentDialogueCarriesOverToTheNextFile) {
  d_text("BEGIN foo");
  // REPLACE_SAY is used because it leaves the current dialogue alone. FOO can therefore only come
  // from the first parse, which shows that starting a new file does not clear it.
  d_text("REPLACE_SAY bar 1 #1");
  EXPECT_EQ(current_dialogue(), "FOO");
}

// Covers the base grammar, where the report names the token at which the parser could not go on
// and not the place where the faulty construct began.
TEST_F(Dparser, ReportsParseErrorsAtTheTokenItStoppedAt) {
  struct Case {
    const char* name;
    const char* source;
    const char* report;
  };
  // The end of the file has no text, so Near Text stays empty. After a final line break the range
  // is 1-0: the column is 1 on the new line and the token length is 0, which puts the end one
  // before the start.
  const Case cases[] = {
      {"flags that are not integer text", "BEGIN foo bar",
       "[t.d] PARSE ERROR at line 1 column 10-12\nNear Text: bar\n\tNot An Integer\n"},
      {"FLAGS that are not integer text", "BEGIN x\nIF ~~ a SAY #1 IF ~~ FLAGS 1x GOTO b END",
       "[t.d] PARSE ERROR at line 2 column 28-29\nNear Text: 1x\n\tNot An Integer\n"},
      {"missing END at the end of the file", "BEGIN foo\nIF ~~ THEN BEGIN a SAY ~hi~\n",
       "[t.d] PARSE ERROR at line 3 column 1-0\nNear Text: \n\tsyntax error\n"},
      {"a state outside an action", "\nIF ~~ a SAY #1 END",
       "[t.d] PARSE ERROR at line 2 column 1-2\nNear Text: IF\n\tsyntax error\n"},
      {"a keyword where a name belongs", "BEGIN SAY",
       "[t.d] PARSE ERROR at line 1 column 6-8\nNear Text: SAY\n\tsyntax error\n"},
      {"a transition without a target", "BEGIN x IF ~~ a SAY #1 IF ~~ REPLY ~r~ END",
       "[t.d] PARSE ERROR at line 1 column 39-41\nNear Text: END\n\tsyntax error\n"},
      {"a chain-line trigger needs its text", "CHAIN foo l IF ~t~ EXIT",
       "[t.d] PARSE ERROR at line 1 column 19-22\nNear Text: EXIT\n\tsyntax error\n"},
      // The shorthand signs are tokens: out of place they are syntax errors.
      {"a plus sign where no transition starts", "BEGIN foo\n+",
       "[t.d] PARSE ERROR at line 2 column 1-1\nNear Text: +\n\tsyntax error\n"},
      {"a CHAIN without an ending", "CHAIN foo l ~a~ BEGIN x",
       "[t.d] PARSE ERROR at line 1 column 16-20\nNear Text: BEGIN\n\tsyntax error\n"},
      {"a WEIGHT without its number", "BEGIN x IF WEIGHT 2 ~~ a SAY #1 END",
       "[t.d] PARSE ERROR at line 1 column 18-18\nNear Text: 2\n\tsyntax error\n"},
      {"a text that is no text", "REPLACE_SAY foo 1 EXIT",
       "[t.d] PARSE ERROR at line 1 column 18-21\nNear Text: EXIT\n\tsyntax error\n"},
      // A tilde text is a name too: here it is the speaker, and END is no text.
      {"a speaker block without lines", "INTERJECT foo 1 g == ~x~ END a b",
       "[t.d] PARSE ERROR at line 1 column 25-27\nNear Text: END\n\tsyntax error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { parse_d("t.d", c.source); }), c.report);
  }
}

// The report says LEXER ERROR, yet the exception has the same text as for a syntax error, so code
// that catches it handles both alike. That equality is checked inside error_of.
TEST_F(Dparser, LexerErrorsEndTheParseWithTheSameFailure) {
  EXPECT_EQ(error_of([] { parse_d("t.d", "BEGIN foo\n$"); }),
            "[t.d] LEXER ERROR at line 2 column 1-1\nNear Text: $\n\tinvalid character [$]\n");
}

TEST_F(Dparser, AFailedFileLeavesNoSetAsideActionsBehind) {
  // By the time the stray % stops this parse, APPENDI b and the CHAIN2 have both been read and set
  // aside. error_of is called for its check that the parse fails; the report is not needed.
  error_of([] { parse_d("a.d", "BEGIN a APPENDI b END CHAIN2 c l #1 END d m %"); });
  // If the set-aside list outlived the failed file, this text would go on with a Chain2 and an
  // AppendStates line.
  EXPECT_EQ(d_text("BEGIN e"), "Create E flags=0 {}");
}

TEST_F(Dparser, ResolvesTranslationsWhileAGameIsBound) {
  std::vector<int> asked;
  // The first hook turns a translation number into a string. It adds 1000 so that a resolved @5
  // shows as #1005 and cannot be mistaken for a plain #5. The second hook, which sets strings, is
  // left empty as this source has no forced string.
  set_text_hooks({[&](int n) {
                    asked.push_back(n);
                    return dlg::TlkString{dlg::Strref{n + 1000}};
                  },
                  {}});
  EXPECT_EQ(d_text("REPLACE_SAY foo 1 @5 REPLACE_SAY foo 2 #6"),
            "ReplaceSay foo 1 #1005\nReplaceSay foo 2 #6");
  // Only @5 is looked up, and just once; #6 is already a game string number and passes through.
  // The braces make a vector with the single element 5, not five elements.
  EXPECT_EQ(asked, std::vector<int>{5});
}

TEST_F(Dparser, ForcedStringsAreSetInsideOut) {
  std::vector<std::string> set;
  // Logs the calls in order as number=text, because the order in which the strings are set is what
  // this test is about.
  set_text_hooks({{}, [&](int n, const dlg::TlkString& s) {
                    set.push_back(std::to_string(n) + "=" + text_of(s));
                  }});
  // !11 takes ~x~ [s] as its text, is set first and then stands as #11. !10 takes that #11 as its
  // text, is set second and stands as #10, which is all that the action keeps.
  EXPECT_EQ(d_text("REPLACE_SAY foo 1 !10 !11 ~x~ [s]"), "ReplaceSay foo 1 #10");
  EXPECT_EQ(set, (std::vector<std::string>{"11=~x~[s]", "10=#11"}));
}

TEST_F(Dparser, ForcedStringsNeedABoundGame) {
  // error_of cannot be used here, as it insists on the parse failure text and this failure has its
  // own message. SetUp has removed the hooks, which is the state of having no game loaded.
  ConsoleCapture out;
  try {
    parse_d("t.d", "REPLACE_SAY foo 1 !10 ~x~");
    ADD_FAILURE() << "parsed";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "cannot set strings at this point: no game loaded");
  }
  EXPECT_EQ(out.text(), "");  // not a parse error: no report
}

TEST_F(Dparser, RecordsInlineStringsOnlyWhileInstalled) {
  // The source below contains !3, which throws when no hook can set strings. The hook ignores its
  // arguments because only the record is checked.
  set_text_hooks({{}, [](int, const dlg::TlkString&) {}});
  // Parsed before the record is installed, so ~before~ must not turn up in the list later.
  d_text("REPLACE_SAY foo 1 ~before~");
  EXPECT_EQ(inline_record(), nullptr);
  install_inline_record();
  // Six inline texts give four entries. The second plain ~one~ and the ~two~ [s] of the REPLY
  // repeat earlier ones and are dropped, while ~one~ ~f~ differs in its second text and is kept.
  // @1 and #2 hold no inline text. !3 adds its ~three~.
  d_text("BEGIN x IF ~~ a SAY ~one~ = ~two~ [s] = ~one~ = ~one~ ~f~ = @1 = #2 = !3 ~three~ "
         "IF ~~ REPLY ~two~ [s] EXIT END");
  // Stops the test on a null record, because the next check dereferences it.
  ASSERT_NE(inline_record(), nullptr);
  // An entry holds a text and its sound, then the second text and its sound. When the source gives
  // one text, the first pair is repeated, so ~two~ [s] becomes two, s, two, s.
  const std::vector<dlg::LocalString> expected = {
      {"one", "", "one", ""}, {"two", "s", "two", "s"}, {"one", "", "f", ""}, {"three", "", "three", ""}};
  EXPECT_EQ(*inline_record(), expected);
  // Removal hands the collected list to the caller and leaves no record installed, as the next
  // line checks.
  EXPECT_EQ(remove_inline_record(), expected);
  EXPECT_EQ(inline_record(), nullptr);
}

// ---------------------------------------------------------------------------
// TRA and the log

std::string tra_text(const std::string& source) {
  // Joins the entries as number=text with single spaces, in the order parse_tra returns them. A
  // source without entries gives an empty string.
  ConsoleCapture quiet;
  std::string r;
  for (const auto& [n, s] : parse_tra("t.tra", source))
    r += (r.empty() ? "" : " ") + std::to_string(n) + "=" + text_of(s);
  return r;
}

TEST_F(Dparser, ReadsTranslations) {
  struct Case {
    const char* source;
    const char* entries;
  };
  // An entry needs no separator: it ends where the next @n starts. A sound in brackets belongs to
  // the text just before it, so ~m~ [a] "f" [b] gives both texts their own. The two @5 entries
  // both stay, in order, and @6 as a value is kept as a reference because no hooks are set.
  const Case cases[] = {
      {"", ""},
      {"// only a comment\n/* and another */", ""},
      {"@1 = #1234", "1=#1234"},
      {"@2 = ~text~ [SND]", "2=~text~[SND]"},
      {"@3 = ~m~ ~f~ @4 = ~m~ [a] \"f\" [b]", "3=~m~/~f~ 4=~m~[a]/~f~[b]"},
      {"@5=@6 @5=~again~", "5=@6 5=~again~"},
      {"@7 = ~line one\nline two~", "7=~line one\nline two~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(tra_text(c.source), c.entries);
  }
}

TEST_F(Dparser, TranslationErrors) {
  struct Case {
    const char* name;
    const char* source;
    const char* report;
  };
  // In the last row the file ends right after the = sign. No further token was read, so the range
  // 3-3 is still that of the = while Near Text is empty.
  const Case cases[] = {
      {"bare word between entries", "@1 = #1\nword @2 = #2",
       "[t.tra] PARSE ERROR at line 2 column 1-4\nNear Text: word\n\tsyntax error\n"},
      {"entry without =", "@1 ~a~",
       "[t.tra] PARSE ERROR at line 1 column 3-5\nNear Text: ~a~\n\tsyntax error\n"},
      {"entry without text", "@1 =",
       "[t.tra] PARSE ERROR at line 1 column 3-3\nNear Text: \n\tsyntax error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { parse_tra("t.tra", c.source); }), c.report);
  }
}

TEST_F(Dparser, ReadsTheInstalledComponentsLog) {
  ConsoleCapture quiet;
  // The line that starts with // is skipped whole although it has the shape of an entry, and the
  // comment after the first entry is skipped too. Names keep their case as written, and both
  // numbers may be negative.
  const auto entries = parse_log("Tavik.log",
                                 "// Log of installed components\n"
                                 "~SETUP-FOO.TP2~ #0 #1 // Foo\n"
                                 "// ~SETUP-BAR.TP2~ #0 #2\n"
                                 "~setup-baz.tp2~ #-1 #-20\n");
  const std::vector<LogEntry> expected = {{"SETUP-FOO.TP2", 0, 1}, {"setup-baz.tp2", -1, -20}};
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(parse_log("Tavik.log", "").empty());
  EXPECT_EQ(error_of([] { parse_log("Tavik.log", "~A.TP2~ #0\n~B.TP2~ #0 #1\n"); }),
            "[Tavik.log] PARSE ERROR at line 2 column 1-7\nNear Text: ~B.TP2~\n\tsyntax error\n");
}

// ---------------------------------------------------------------------------
// TP2

Tp2File tp2(const std::string& source) {
  // Meant for sources that must parse: a failure is not caught here and fails the calling test.
  ConsoleCapture quiet;
  return parse_tp2("t.tp2", source);
}

// The actions of the first component of a file made of a fixed head and
// `actions`.
std::string tp2_actions_text(const std::string& actions) {
  ConsoleCapture out;
  // Declared outside the try block so that the actions can be read after it.
  Tp2File f;
  try {
    f = parse_tp2("t.tp2", "BACKUP ~b~ AUTHOR ~a~ BEGIN ~c~ " + actions);
  } catch (const util::Failure&) {
    // Returning the report as text makes a broken row show up as an ordinary mismatch with the
    // reason in it, and the remaining rows of the table still run.
    return "FAILED: " + out.text();
  }
  std::string r;
  // The fixed head opens one component, so at(0) exists after a successful parse. The actions are
  // joined by line breaks with none at the end.
  for (const Tp2Action& a : f.components.at(0).actions) r += (r.empty() ? "" : "\n") + text_of(a);
  return r;
}

// Covers the part before the components and how components are split.
TEST_F(Dparser, ReadsTheHeadOfATp2File) {
  const Tp2File f = tp2(
      "BACKUP ~mymod/backup~ AUTHOR ~me@example~\n"
      "MENU_STYLE 1 AUTO_TRA ~mymod/%s~ MENU_STYLE ~0~\n"
      "ALLOW_MISSING file1.itm ~Caf\xe9.BCS~\n"
      "LANGUAGE ~English~ ~english~ ~mymod/english/setup.tra~ ~mymod/english/x.tra~\n"
      "LANGUAGE ~Deutsch~ german\n"
      "BEGIN @1\n"
      "BEGIN ~Second~ PRINT ~hi~\n");
  EXPECT_EQ(f.backup_dir, "mymod/backup");
  EXPECT_EQ(f.author, "me@example");
  // Flags stay a list in source order. The second MENU_STYLE is added and does not replace the
  // first, and the values are kept as text, with or without tildes.
  const std::vector<Tp2Flag> flags = {MenuStyle{"1"}, AutoTra{"mymod/%s"}, MenuStyle{"0"}};
  EXPECT_EQ(f.flags, flags);
  // These names are upper-cased beyond ASCII: byte E9 becomes C9. Dialogue names in D sources
  // behave differently and keep E9 as it is.
  EXPECT_EQ(f.allow_missing, (std::vector<std::string>{"FILE1.ITM", "CAF\xc9.BCS"}));
  // A language has a name, a directory and then any number of translation files, which may be
  // none, as for Deutsch.
  const std::vector<Tp2Language> languages = {
      {"English", "english", {"mymod/english/setup.tra", "mymod/english/x.tra"}},
      {"Deutsch", "german", {}}};
  EXPECT_EQ(f.languages, languages);
  // Stops the test if the count is wrong, since the lines below index both components. The first
  // has no actions, because the BEGIN right after its name opens the next one.
  ASSERT_EQ(f.components.size(), 2u);
  EXPECT_EQ(f.components[0].name, dlg::TlkString{dlg::TraRef{1}});
  EXPECT_TRUE(f.components[0].actions.empty());
  EXPECT_EQ(text_of(f.components[1].name), "~Second~");
  EXPECT_EQ(f.components[1].actions.size(), 1u);

  // BACKUP and AUTHOR alone make a complete file; the other sections may be missing and then come
  // back empty.
  const Tp2File bare = tp2("BACKUP b AUTHOR a");
  EXPECT_TRUE(bare.flags.empty() && bare.allow_missing.empty() && bare.languages.empty() &&
              bare.components.empty());
}

TEST_F(Dparser, BuildsInstallerActions) {
  struct Case {
    const char* name;
    const char* source;
    const char* actions;
  };
  // Offsets and values of SAY and the WRITE patches stay as written, so 0x0c prints as 0x0c, while
  // INSERT_BYTES, DELETE_BYTES and IF_SIZE_IS hold numbers: 0x10 is 16, 0b11 is 3 and 0x20 is 32.
  // Column texts are split at white space and a $ stands for an empty entry, so " a\t$  c " gives
  // a, empty, c. In conditions OR binds tighter than AND, the reverse of C++: a OR b AND c is (a
  // OR b) AND c, and a AND b OR c is a AND (b OR c).
  const Case cases[] = {
      {"COPY pairs, patches, conditions",
       "COPY a.itm ~override/a.itm~ b c SAY 0x0c ~name~ WRITE_BYTE NAME1 3 IF ~x~ UNLESS ~y~ I_S_I 0x20",
       "Copy existing=false regexp=false [a.itm->override/a.itm,b->c] [SAY 0x0c ~name~; WRITE_BYTE NAME1 3] "
       "[IF ~x~; UNLESS ~y~; IF_SIZE_IS 32]"},
      {"COPY without names", "COPY", "Copy existing=false regexp=false [] [] []"},
      {"COPY_EXISTING and the regexp form", "COPY_EXISTING a b COPY_EXISTING_REGEXP ~^x.*~ override",
       "Copy existing=true regexp=false [a->b] [] []\nCopy existing=true regexp=true [^x.*->override] [] []"},
      {"every patch",
       "COPY a b SAY 1 #2 REPLACE ~p~ @3 REPLACE_TEXTUALLY ~q~ ~r~ R_B_B old.bcs new.bcs "
       "WRITE_SHORT 4 5 WRITE_LONG 6 ~-7~ WRITE_ASCII 8 ~txt~ INSERT_BYTES 0x10 2 DELETE_BYTES 3 0b11",
       "Copy existing=false regexp=false [a->b] [SAY 1 #2; REPLACE ~p~ @3; REPLACE_TEXTUALLY ~q~ ~r~; "
       "REPLACE_BCS_BLOCK old.bcs new.bcs; WRITE_SHORT 4 5; WRITE_LONG 6 -7; WRITE_ASCII 8 txt; "
       "INSERT_BYTES 16 2; DELETE_BYTES 3 3]"
       " []"},
      {"COMPILE", "COMPILE a.d b.d USING x.tra COMPILE USING y.tra COMPILE c.d",
       "Compile [a.d,b.d] using [x.tra]\nCompile [] using [y.tra]\nCompile [c.d] using []"},
      {"MKDIR and the file checks", "MKDIR d1 d2 REQUIRE_FILE f ~need f~ FORBID_FILE g #5",
       "Mkdir [d1,d2]\nRequireFile f ~need f~\nForbidFile g #5"},
      {"APPEND and APPEND_COL", "APPEND t.2da ~row  1~ UNLESS ~row~ APPEND_COL t.2da ~ a\t$  c ~ IF ~z~",
       "AppendText t.2da ~row  1~ [UNLESS ~row~]\nAppendCol t.2da [a,,c] [IF ~z~]"},
      {"script extensions", "EXTEND_TOP a.bcs b.baf EXTEND c.bcs d.baf REPLACE ~p~ #1 "
       "EXTEND_TOP_REGEXP ~x~ e EXTEND_BOTTOM_REGEXP ~y~ f",
       "ExtendScriptTop regexp=false a.bcs b.baf []\nExtendScriptBottom regexp=false c.bcs d.baf [REPLACE ~p~ #1]\n"
       "ExtendScriptTop regexp=true x e []\nExtendScriptBottom regexp=true y f []"},
      {"commands", "AT_EXIT ~a~ AT_INTERACTIVE_EXIT ~VIEW b~ AT_UNINSTALL c AT_INTERACTIVE_UNINSTALL d",
       "AtExit ~a~\nAtInteractiveExit ~VIEW b~\nAtUninstall ~c~\nAtInteractiveUninstall ~d~"},
      {"music, strings, messages, uninstall",
       "ADD_MUSIC ~My Song~ song.mus STRING_SET 123 ~new~ FAIL @9 PRINT ~p~ UNINSTALL setup-x.tp2 0x2",
       "AddMusic My Song song.mus\nStringSet 123 ~new~\nFail @9\nPrint ~p~\nUninstall setup-x.tp2 2"},
      {"ADD_KIT keeps S9 before S8 and S12 to S14 after the texts",
       "ADD_KIT k s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 ~1 $ 2~ SAY ~lower~ SAY #2 SAY @3",
       "AddKit [k,s2,s3,s4,s5,s6,s7,s9,s8,s10,s11] ~lower~ #2 @3 s12 [1,,2] s13"},
      {"ACTION_IF with ELSE",
       "ACTION_IF FILE_EXISTS a THEN BEGIN PRINT ~yes~ ACTION_IF NOT FILE_SIZE b 0 THEN BEGIN END END "
       "ELSE BEGIN PRINT ~no~ END",
       "ActionIf exists a then [Print ~yes~; ActionIf NOT size b 0 then [] else []] else [Print ~no~]"},
      {"AND binds loosest", "ACTION_IF FILE_EXISTS a AND FILE_EXISTS b OR NOT FILE_EXISTS c THEN BEGIN END",
       "ActionIf (exists a AND (exists b OR NOT exists c)) then [] else []"},
      {"OR binds tighter than AND", "ACTION_IF FILE_EXISTS a OR FILE_EXISTS b AND FILE_EXISTS c THEN BEGIN END",
       "ActionIf ((exists a OR exists b) AND exists c) then [] else []"},
      {"NOT binds tightest, AND groups from the left",
       "ACTION_IF NOT FILE_EXISTS a AND FILE_EXISTS_IN_GAME b AND FILE_CONTAINS c ~p~ THEN BEGIN END",
       "ActionIf ((NOT exists a AND in-game b) AND contains c ~p~) then [] else []"},
      {"parentheses", "ACTION_IF NOT (FILE_EXISTS a OR (FILE_EXISTS b)) THEN BEGIN END",
       "ActionIf NOT (exists a OR exists b) then [] else []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tp2_actions_text(c.source), c.actions);
  }
}

TEST_F(Dparser, Tp2Errors) {
  struct Case {
    const char* name;
    const char* source;
    const char* report;
  };
  // Syntax errors may carry a further line that says what was expected; a failed number conversion
  // has none. In the COPY row z lacks its partner, so SAY is met where a STRING is due.
  // INSERT_BYTES converts its offset only after reading the count, so the bad "off" is reported at
  // the 4 that follows it.
  const Case cases[] = {
      {"AUTHOR before BACKUP", "AUTHOR a BACKUP b",
       "[t.tp2] PARSE ERROR at line 1 column 0-5\nNear Text: AUTHOR\n\tsyntax error\n\texpected BACKUP\n"},
      {"odd number of names before a patch", "BACKUP b AUTHOR a BEGIN c COPY x y z SAY 1 #1",
       "[t.tp2] PARSE ERROR at line 1 column 37-39\nNear Text: SAY\n\tsyntax error\n\texpected STRING\n"},
      {"INSERT_BYTES with a non-numeric offset, seen at the count",
       "BACKUP b AUTHOR a BEGIN c COPY x y INSERT_BYTES off 4",
       "[t.tp2] PARSE ERROR at line 1 column 52-52\nNear Text: 4\n\tNot An Integer\n"},
      {"IF_SIZE_IS with no number", "BACKUP b AUTHOR a BEGIN c COPY x y IF_SIZE_IS big",
       "[t.tp2] PARSE ERROR at line 1 column 46-48\nNear Text: big\n\tNot An Integer\n"},
      {"UNINSTALL with no number", "BACKUP b AUTHOR a BEGIN c UNINSTALL x.tp2 one",
       "[t.tp2] PARSE ERROR at line 1 column 42-44\nNear Text: one\n\tNot An Integer\n"},
      {"FILE_SIZE with no number", "BACKUP b AUTHOR a BEGIN c ACTION_IF FILE_SIZE f x THEN BEGIN END",
       "[t.tp2] PARSE ERROR at line 1 column 48-48\nNear Text: x\n\tNot An Integer\n"},
      {"a flag after the languages", "BACKUP b AUTHOR a LANGUAGE e e MENU_STYLE 1",
       "[t.tp2] PARSE ERROR at line 1 column 31-40\nNear Text: MENU_STYLE\n\tsyntax error\n"
       "\texpected LANGUAGE, BEGIN or the end of the file\n"},
      {"ACTION_IF without BEGIN", "BACKUP b AUTHOR a BEGIN c ACTION_IF FILE_EXISTS f THEN PRINT ~x~",
       "[t.tp2] PARSE ERROR at line 1 column 55-59\nNear Text: PRINT\n\tsyntax error\n\texpected BEGIN after ACTION_IF\n"},
      {"a D action in a component", "BACKUP b AUTHOR a BEGIN c REPLACE x END",
       "[t.tp2] PARSE ERROR at line 1 column 26-32\nNear Text: REPLACE\n\tsyntax error\n"
       "\texpected an action, BEGIN or the end of the file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { parse_tp2("t.tp2", c.source); }), c.report);
  }
}

TEST_F(Dparser, AnEmptyFileIsReportedWithThePreviousFilesLastToken) {
  // start_file sets the line and column but not the length of the last
  // token, and a file with no token records no lexer input of its own.
  ConsoleCapture quiet;
  // The last token x leaves a length of 1. The reported range fits column minus length up to
  // column minus 1, so with the new file's column at 0 it runs from 0 - 1 = -1 to 0 - 1 = -1.
  parse_d("a.d", "BEGIN x");
  EXPECT_EQ(error_of([] { parse_tp2("t.tp2", ""); }),
            "[t.tp2] PARSE ERROR at line 1 column -1--1\nNear Text: \n\tsyntax error\n\texpected BACKUP\n");
  parse_d("a.d", "BEGIN xyz\n");
  EXPECT_EQ(error_of([] { parse_tp2("t.tp2", "\n\t"); }),
            "[t.tp2] PARSE ERROR at line 2 column 8-7\nNear Text: \n\tsyntax error\n\texpected BACKUP\n");
}

TEST_F(Dparser, WriteOffsetsStayTexts) {
  // Neither text is a number, and the parse still succeeds. Converting them during the parse would
  // end in Not An Integer, as it does for INSERT_BYTES.
  EXPECT_EQ(tp2_actions_text("COPY a b WRITE_BYTE ~%offset%~ ~%value%~"),
            "Copy existing=false regexp=false [a->b] [WRITE_BYTE %offset% %value%] []");
}

}  // namespace
}  // namespace tavik::dparser

namespace tavik::dparser {
namespace {

using namespace parser_core;
using namespace tp2parser;

// Returns n copies of s back to back, or an empty string when n is 0 or less.
std::string repeated(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST_F(Dparser, DeepNestingIsAnErrorNotACrash) {
  // The forced strings row needs a hook that sets strings; without one it would stop with the
  // message about no game loaded and not with the nesting error.
  set_text_hooks({{}, [](int, const dlg::TlkString&) {}});
  const std::string head = "BACKUP b AUTHOR a BEGIN c ";
  struct Case {
    const char* name;
    // Parses a source nested n levels deep. The row builds the text itself, so one loop can drive
    // both the D and the TP2 parser.
    std::function<void(int)> parse;
  };
  // The lambdas capture `head` by reference, so it must stay declared before this table and
  // outlive it.
  const Case cases[] = {
      {"NOT", [&](int n) { parse_tp2("t.tp2", head + "ACTION_IF " + repeated("NOT ", n) + "FILE_EXISTS a THEN BEGIN END"); }},
      {"parentheses", [&](int n) {
         parse_tp2("t.tp2", head + "ACTION_IF " + repeated("(", n) + "FILE_EXISTS a" + repeated(")", n) + " THEN BEGIN END");
       }},
      {"ACTION_IF", [&](int n) {
         parse_tp2("t.tp2", head + repeated("ACTION_IF FILE_EXISTS a THEN BEGIN ", n) + repeated("END ", n));
       }},
      // Long operator chains nest their operands as deeply as brackets do.
      {"AND", [&](int n) {
         parse_tp2("t.tp2", head + "ACTION_IF FILE_EXISTS a" + repeated(" AND FILE_EXISTS a", n) + " THEN BEGIN END");
       }},
      {"OR", [&](int n) {
         parse_tp2("t.tp2", head + "ACTION_IF FILE_EXISTS a" + repeated(" OR FILE_EXISTS a", n) + " THEN BEGIN END");
       }},
      {"forced strings", [&](int n) { parse_d("t.d", "REPLACE_SAY a 1 " + repeated("!1 ", n) + "#2"); }},
      {"APPENDI", [&](int n) { parse_d("t.d", "BEGIN a " + repeated("APPENDI b ", n) + repeated("END ", n)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ConsoleCapture quiet;
      // The limit must lie between the two depths used here: 100 levels still have to parse, and
      // 100000 have to be refused.
      EXPECT_NO_THROW(c.parse(100));
    }
    // Recursion without a limit could exhaust the stack here, which no catch block can handle and
    // which would end the whole test program. error_of also checks that the refusal is the normal
    // parse failure.
    const std::string report = error_of([&] { c.parse(100000); });
    EXPECT_NE(report.find("PARSE ERROR"), std::string::npos) << report;
    // Only the message is searched for, as the position depends on where each construct reaches
    // the limit.
    EXPECT_NE(report.find("\n\ttoo deeply nested\n"), std::string::npos) << report;
  }
}

TEST_F(Dparser, EveryPrefixOfAFileParsesOrFails) {
  // Cut anywhere, a file gives a tree or the parse failure, never a crash
  // (the sanitizer builds check the reads).
  set_text_hooks({{}, [](int, const dlg::TlkString&) {}});
  const std::string d =
      "BEGIN ~foo~ 1 /* c /* n */ */\nIF WEIGHT #1 ~t~ THEN BEGIN a SAY ~x~ [s] ~y~ = @1 IF ~~ THEN REPLY #2 "
      "DO ~A()~ JOURNAL !3 ~j~ FLAGS 4 GOTO b COPY_TRANS c d END APPENDI e CHAIN2 f g ~h~ == ~i~ END j k END\n"
      "CHAIN IF ~t~ THEN foo l ~a~ DO ~x~ == bar IF ~u~ THEN ~b~ EXTERN baz m // end\n"
      "I_C_T a 1 g == b ~c~ END EXTEND_TOP a 1 #2 IF ~~ EXIT END R_S_T a 1 ~t~ 2\n";
  // This local hides the helper function tp2 for the rest of the test, so parse_tp2 is called
  // directly below.
  const std::string tp2 =
      "BACKUP ~b~ AUTHOR ~a~ AUTO_TRA x ALLOW_MISSING y LANGUAGE e e z.tra BEGIN @1 "
      "COPY a b SAY 1 ~s~ INSERT_BYTES 1 2 IF ~p~ I_S_I 3 COMPILE d USING t APPEND_COL f ~a $~ "
      "ADD_KIT 1 2 3 4 5 6 7 8 9 10 11 12 13 14 SAY ~l~ SAY ~m~ SAY ~h~ "
      "ACTION_IF NOT (FILE_SIZE f 1 OR FILE_CONTAINS g ~x~) AND FILE_EXISTS h THEN BEGIN UNINSTALL t 1 END "
      "ELSE BEGIN FAIL ~f~ END\n";
  ConsoleCapture quiet;
  // Runs from the empty prefix up to and including the full length, hence the <= in the condition.
  for (std::size_t n = 0; n <= d.size(); ++n) {
    // Both outcomes are fine here, so nothing is recorded. Only util::Failure is swallowed;
    // another exception type leaves the loop and fails the test.
    try {
      // The view covers just the first n bytes and has no terminator at the cut, so the parser has
      // to go by the length it is given.
      parse_d("t.d", std::string_view(d).substr(0, n));
    } catch (const util::Failure&) {
    }
  }
  for (std::size_t n = 0; n <= tp2.size(); ++n) {
    try {
      parse_tp2("t.tp2", std::string_view(tp2).substr(0, n));
    } catch (const util::Failure&) {
    }
  }
  // Shows that the full texts are valid. Otherwise a mistake near the start of a text would make
  // the longer prefixes fail at that one place, and the loops would still pass without getting any
  // further.
  EXPECT_NO_THROW(parse_d("t.d", d));
  EXPECT_NO_THROW(parse_tp2("t.tp2", tp2));
}

}  // namespace
}  // namespace tavik::dparser
