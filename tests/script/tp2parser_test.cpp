/*
 * Feeds short TP2 sources to the parser and compares what comes back with literal strings. A good
 * parse is rendered to text by text_of, and a bad one is judged by the report it prints, since the
 * exception itself carries just one fixed message. The helpers at the top turn a parse into such a
 * string, and the larger tests are tables of rows run through them. A ConsoleCapture has to exist
 * before the parse starts, or the report would go to the real console and be missing from the
 * comparison. Later tests cover base against later files, error positions, nesting limits and
 * truncated input.
 */
#include "script/tp2parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "script/parser_core.h"
#include "foundation/log.h"
#include "support/console_capture.h"
#include "support/temp_dir.h"
#include "tree_text.h"

namespace tavik::tp2parser {
namespace {

using testing::ConsoleCapture;
using testing::text_of;

// What a failing parse prints; the failure must be the parse failure.
template <class F>
std::string error_of(F parse) {
  // Must be constructed before parse() runs, because the report is printed during the parse and
  // read back from here in the handler.
  ConsoleCapture out;
  try {
    // An exception of another type is not caught below. It leaves the helper and fails the calling
    // test, so a crash-like error cannot pass for a parse error.
    parse();
  } catch (const util::Failure& f) {
    // The message is the same for each parse failure, so it identifies the kind of failure and
    // says nothing about the cause. EXPECT rather than ASSERT is needed because this function
    // returns a string, and gtest's fatal assertions work only in functions returning void.
    EXPECT_STREQ(f.what(), dlexer::parse_failure_text);
    return out.text();
  }
  // Reached when parse() returns normally. The test is marked as failed here, and the empty string
  // then also differs from whatever report the caller expected.
  ADD_FAILURE() << "parsed without error";
  return "";
}

// The actions of a library, one per line; or "FAILED: " and the report.
std::string actions_text(const std::string& source) {
  // Holds the report in case the parse fails. On success its contents are dropped, so output
  // printed by a good parse does not show up in the result.
  ConsoleCapture out;
  std::vector<Tp2Action> as;
  try {
    as = parse_tp2_actions("t.tpa", source);
  } catch (const util::Failure&) {
    // The report becomes part of the result, so a row that fails to parse shows the reason in the
    // EXPECT_EQ output, and the rows after it still run.
    return "FAILED: " + out.text();
  }
  std::string r;
  // The newline goes before each item except the first, so there is none at the end. Two actions
  // give "A\nB", one gives "A" and an empty list gives "".
  for (const Tp2Action& a : as) r += (r.empty() ? "" : "\n") + text_of(a);
  return r;
}

// The patches of a patch library, one per line.
std::string patches_text(const std::string& source) {
  // Same scheme as actions_text, but through the entry point for patch lists, where a source
  // starts directly with patches and needs no enclosing COPY.
  ConsoleCapture out;
  std::vector<Patch> ps;
  try {
    ps = parse_tp2_patches("t.tpp", source);
  } catch (const util::Failure&) {
    // One test compares against this prefix on purpose, to check that an action keyword is refused
    // in a patch library. Changing the prefix means changing that expectation too.
    return "FAILED: " + out.text();
  }
  std::string r;
  for (const Patch& p : ps) r += (r.empty() ? "" : "\n") + text_of(p);
  return r;
}

// The tree of one value, read as the value of OUTER_SET.
std::string value_text(const std::string& value) {
  // Captures the report for the FAILED result. Columns in it count from the start of the whole
  // line, so they include the 14 characters of "OUTER_SET x = " put before the value.
  ConsoleCapture out;
  try {
    const auto as = parse_tp2_actions("t.tpa", "OUTER_SET x = " + value);
    // A value that ends too early can leave words that happen to form another action. Without this
    // check the first action would be rendered alone and the leftover would go unnoticed. If the
    // leftover is no action, the parse fails instead and the handler reports it.
    if (as.size() != 1) return "NOT ONE ACTION";
    // Only the right-hand side is rendered, so the expected trees do not mention x. std::get
    // throws if the action is not a SetVar, and that exception is not the one caught below.
    return text_of(*std::get<SetVar>(as[0]).value);
  } catch (const util::Failure&) {
    return "FAILED: " + out.text();
  }
}

// For tests that look at the fields of a whole file rather than at its text. A parse failure is
// not caught here and so ends the calling test as failed.
Tp2File tp2(const std::string& source) {
  ConsoleCapture quiet;
  return parse_tp2("t.tp2", source);
}

// Each row pairs a value with its fully parenthesised tree, so a change of precedence or
// associativity shows up as moved parentheses.
TEST(Tp2parser, ValuesFollowThePrecedenceTable) {
  struct Case {
    // The text after "OUTER_SET x = ". It must be one complete value, as anything left over is
    // read as the start of a further action.
    const char* value;
    // Operators appear under one name whichever spelling the source uses: `|` and `BOR` both
    // become BAR, `=` and `==` both become EQUALS. Strings come out between tildes even if they
    // were written in double quotes.
    const char* tree;
  };
  // Reading a row: in `a != b < c` the relational operator binds first, giving (a NE (b LT c)). In
  // `1 + 2 * 3 << 1` the product is taken first, then the sum, then the shift. Operators of one
  // level group to the left, as in `a - b - c`, but `**` groups to the right, so `2 ** 3 ** 2` is
  // 2 to the power (3 ** 2). The `?` form also nests to the right. Numbers in values keep their
  // spelling (0x74), while the size operand of FILE_SIZE is converted, so 0x10 prints as 16.
  const Case cases[] = {
      {"GAME_IS ~eet~ ? 200000 : 0", "(GAME_IS(~eet~) ? 200000 : 0)"},
      {"a ? b : c ? d : e", "(a ? b : (c ? d : e))"},
      // AND is looser than OR, as in the base language; && and || are the same.
      {"a AND b OR c", "(a AND (b OR c))"},
      {"a OR b && c", "((a OR b) AND c)"},
      {"a || b", "(a OR b)"},
      // NOT binds tighter than OR and looser than every comparison.
      {"NOT a AND b", "(NOT a AND b)"},
      {"NOT a OR b", "(NOT a OR b)"},
      {"NOT \"%a%\" STR_EQ \"\"", "NOT (~%a%~ STRING_EQUAL ~~)"},
      {"!\"%n%\" STRING_MATCHES_REGEXP \"0x\\([0-9a-f]+\\)\" = 0",
       "NOT ((~%n%~ STRING_MATCHES_REGEXP ~0x\\([0-9a-f]+\\)~) EQUALS 0)"},
      {"!(IS_AN_INT ~t~) OR (~t~ > 0x6)", "(NOT IS_AN_INT(~t~) OR (~t~ GT 0x6))"},
      {"NOT NOT a", "NOT NOT a"},
      // The bitwise operators are looser than the comparisons.
      {"a = b | c", "((a EQUALS b) BAR c)"},
      {"a BOR b BXOR c ^ d", "(((a BAR b) CARET c) CARET d)"},
      {"x & 0xffff", "(x AMP 0xffff)"},
      {"(s >> 16) & 0xffff", "((s SHR 16) AMP 0xffff)"},
      {"a BAND 0b1 = 0b1", "(a AMP (0b1 EQUALS 0b1))"},
      {"~x~ STRING_EQUAL ~y~ = 1", "((~x~ STRING_EQUAL ~y~) EQUALS 1)"},
      {"x == 0", "(x EQUALS 0)"},
      {"a != b < c", "(a NE (b LT c))"},
      {"a <= b >= c", "((a LE b) GE c)"},
      {"1 + 2 * 3 << 1", "((1 PLUS (2 STAR 3)) SHL 1)"},
      {"a - b - c", "((a MINUS b) MINUS c)"},
      {"a / b MODULO c * d", "(((a SLASH b) MODULO c) STAR d)"},
      {"2 ** 3 ** 2", "(2 POWER (3 POWER 2))"},
      {"2 * 3 ** 2", "(2 STAR (3 POWER 2))"},
      // Prefix operators take the tightest operand.
      {"- 2 * 3", "((MINUS 2) STAR 3)"},
      {"BNOT 0x0", "(BNOT 0x0)"},
      {"SHORT_AT 0x74 - 1", "(SHORT_AT(0x74) MINUS 1)"},
      // Primaries.
      {"#5 + @3", "(5 PLUS @3)"},
      {"\"%num_abil%\" - 1", "(~%num_abil%~ MINUS 1)"},
      {"THIS | (BIT0 | BIT4)", "(THIS() BAR (BIT0 BAR BIT4))"},
      {"EVAL ~%x%~", "EVAL(~%x%~)"},
      {"SOURCE_SIZE > 0x2d3", "(SOURCE_SIZE GT 0x2d3)"},
      {"BUFFER_LENGTH", "BUFFER_LENGTH()"},
      {"$strrefs(~%i%~)", "$strrefs(~%i%~)"},
      {"$rows(~%row%~ ~%col%~)", "$rows(~%row%~ ~%col%~)"},
      {"VARIABLE_IS_SET $abil_types(~%t%~)", "VARIABLE_IS_SET($abil_types(~%t%~))"},
      {"MOD_IS_INSTALLED ~adrian.tp2~ ~0~", "MOD_IS_INSTALLED(~adrian.tp2~ ~0~)"},
      {"FILE_CONTAINS_EVALUATED (~dplayer3.BCS~ ~\"Z!FATIG1\"~)",
       "FILE_CONTAINS_EVALUATED(~dplayer3.BCS~ ~\"Z!FATIG1\"~)"},
      {"IDS_OF_SYMBOL (~kit~ ~CLERIC~)", "IDS_OF_SYMBOL(~kit~ ~CLERIC~)"},
      {"RESOLVE_STR_REF ((AT %GWdesc%))", "RESOLVE_STR_REF((AT %GWdesc%))"},
      {"RESOLVE_STR_REF (#12)", "RESOLVE_STR_REF(#12)"},
      {"STATE_WHICH_SAYS 73 IN ~w\\tra\\%s\\b.tra~ FROM ~BEDWIN~",
       "STATE_WHICH_SAYS(73 ~w\\tra\\%s\\b.tra~ ~BEDWIN~)"},
      {"STATE_WHICH_SAYS @5 FROM ~BEDWIN~", "STATE_WHICH_SAYS(@5 ~BEDWIN~)"},
      {"INDEX (~[^ %TAB%$]~ ~%string%~) >= 0", "(INDEX(~[^ %TAB%$]~ ~%string%~) GE 0)"},
      {"RINDEX_BUFFER (~%r%~ offset - 1)", "RINDEX_BUFFER(~%r%~ (offset MINUS 1))"},
      {"STRING_LENGTH ~%x%~", "STRING_LENGTH(~%x%~)"},
      {"FILE_EXISTS_IN_GAME ~mel01.cre~ AND GAME_INCLUDES tob", "(in-game mel01.cre AND GAME_INCLUDES(tob))"},
      {"FILE_SIZE ~a~ 0x10", "size a 16"},
      {"ENGINE_IS ~bg2ee~ OR FILE_MD5 ~a~ ~00ff~", "(ENGINE_IS(~bg2ee~) OR FILE_MD5(~a~ ~00ff~))"},
  };
  for (const Case& c : cases) {
    // Adds the source of the row to a failure message. The rows share one EXPECT line, so the line
    // number alone would not tell which of them failed.
    SCOPED_TRACE(c.value);
    // The left side is a std::string, so this compares characters and not pointers. EXPECT lets
    // the remaining rows run after a mismatch.
    EXPECT_EQ(value_text(c.value), c.tree);
  }
}

// Checks position, quoted token and message together, so the whole report must match, down to tabs
// and the final newline.
TEST(Tp2parser, ABadValueIsReportedWhereItStops) {
  struct Case {
    const char* value;
    // Columns on the first line count from 0 and both ends are included. In `a ? b END` the value
    // starts at column 14, so END covers 20-22.
    const char* report;
  };
  // Two kinds of message occur. A token that cannot continue the grammar gives "syntax error" with
  // what was expected, while `FILE_SIZE f x` has a word in a place that takes integer text and
  // gives "Not An Integer". At the end of the input the quoted text is empty and the column is
  // that of the last character: `1 +` ends at column 16.
  const Case cases[] = {
      // The end of the input is the token that does not fit.
      {"1 +", "[t.tpa] PARSE ERROR at line 1 column 16-16\nNear Text: \n\tsyntax error\n\texpected a value\n"},
      {"(1", "[t.tpa] PARSE ERROR at line 1 column 15-15\nNear Text: \n\tsyntax error\n\texpected RPAREN\n"},
      {"a ? b END", "[t.tpa] PARSE ERROR at line 1 column 20-22\nNear Text: END\n\tsyntax error\n\texpected COLON\n"},
      {"$a()", "[t.tpa] PARSE ERROR at line 1 column 17-17\nNear Text: )\n\tsyntax error\n\texpected a value\n"},
      {"FILE_SIZE f x", "[t.tpa] PARSE ERROR at line 1 column 26-26\nNear Text: x\n\tNot An Integer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The source is wrapped exactly as in value_text, which the expected columns depend on. The
    // lambda refers to c by reference, which is fine because error_of calls it before returning.
    EXPECT_EQ(error_of([&] { parse_tp2_actions("t.tpa", std::string("OUTER_SET x = ") + c.value); }),
              c.report);
  }
}

// Covers actions through the library entry point, so the rows need no BACKUP, AUTHOR or BEGIN
// before them.
TEST(Tp2parser, BuildsTheLaterActions) {
  struct Case {
    const char* name;
    // May hold several actions in a row. They have no separator, so each one also checks that the
    // action before it stopped at the right token.
    const char* source;
    // One line per action, with nested blocks in square brackets. Some differences do not show
    // here: an ACTION_IF without ELSE and one with an empty ELSE block both end in "else []".
    const char* actions;
  };
  // Much of this is about where one thing ends and the next begins. In the LAF row, `a = 1 + (2 <<
  // 16) b = 3` gives two bindings, because the word b cannot continue the value after the closing
  // parenthesis. In the copy row, `x = 1` after a pair is a patch, because the word is followed by
  // `=`. Flags print in a fixed order: BUT_ONLY is written before IF_EXISTS, yet "if-exists" comes
  // first. The unsupported constructs print just their keyword, but finding the next one shows
  // that their operands were consumed.
  const Case cases[] = {
      {"assignments", "OUTER_SET EVAL ~%n%~ = bg2_chapter OUTER_SET i += 2 OUTER_SET ++j",
       "OuterSet EVAL %n% = bg2_chapter\nOuterSet i += 2\nOuterSet PLUSPLUS j"},
      {"texts, an element as target and as text",
       "OUTER_SPRINT $cleanup(\"%index%\") \"%file%\" OUTER_TEXT_SPRINT t @3 OUTER_SPRINT u $a(~1~) "
       "OUTER_SPRINT c EVAL \"%c% %%v%%\"",
       "OuterSprint $cleanup(~%index%~) ~%file%~\nOuterTextSprint t @3\nOuterSprint u $a(~1~)\n"
       "OuterSprint c EVAL(~%c% %%v%%~)"},
      {"arrays", "ACTION_DEFINE_ARRAY rh#reload BEGIN setup ~b~ END ACTION_DEFINE_ARRAY e BEGIN END "
                 "ACTION_CLEAR_ARRAY e ACTION_DEFINE_ASSOCIATIVE_ARRAY m BEGIN a, b => 1 c => ~x~ END",
       "DefineArray rh#reload [setup,b]\nDefineArray e []\nClearArray e\nDefineAssoc m a,b=>1 c=>~x~"},
      {"loops", "OUTER_FOR (i = 1 ; i <= 10 ; ++i) BEGIN END OUTER_FOR (;0;) BEGIN END "
                "OUTER_WHILE (!(IS_AN_INT ~t~)) BEGIN ACTION_READLN t END "
                "ACTION_FOR_EACH f IN a ~b~ 3 BEGIN PRINT ~x~ END "
                "ACTION_PHP_EACH row_files AS _ => item BEGIN END",
       "OuterFor (i = 1; (i LE 10); PLUSPLUS i) []\nOuterFor (; 0; ) []\n"
       "OuterWhile NOT IS_AN_INT(~t~) [ReadLine t]\nForEach f IN a,~b~,3 [Print ~x~]\n"
       "PhpEach row_files _=>item []"},
      {"ACTION_MATCH arms with several values",
       "ACTION_MATCH ~%LANGUAGE%~ WITH ~English~ ~en~ BEGIN PRINT ~e~ END ~German~ BEGIN END DEFAULT PRINT ~d~ END",
       "Match ~%LANGUAGE%~ [~English~,~en~] [Print ~e~] [~German~] [] default [Print ~d~]"},
      {"ELSE ACTION_IF chains", "ACTION_IF x BEGIN END ELSE ACTION_IF y BEGIN PRINT ~y~ END ELSE BEGIN END",
       "ActionIf x then [] else [ActionIf y then [Print ~y~] else []]"},
      {"ACTION_IF over an expression, THEN left out", "ACTION_IF (is_eet) BEGIN OUTER_SET c = 12 END",
       "ActionIf is_eet then [OuterSet c = 12] else []"},
      {"function definitions",
       "DEFINE_ACTION_FUNCTION f INT_VAR a = 5 b STR_VAR s = ~x~ RET r RET_ARRAY arr BEGIN PRINT ~in~ END "
       "DEFINE_PATCH_FUNCTION g BEGIN SET x = 1 END DEFINE_PATCH_MACRO m BEGIN END DEFINE_ACTION_MACRO n BEGIN END",
       "DefineActionFunction f INT_VAR a=5,b STR_VAR s=~x~ RET [r] RET_ARRAY [arr] [Print ~in~]\n"
       "DefinePatchFunction g [SET x = 1]\nDefinePatchMacro m []\nDefineActionMacro n []"},
      {"calls: bindings end where a value cannot go on",
       "LAF f INT_VAR a = 1 + (2 << 16) b = 3 STR_VAR c = EVAL ~%x%~ d = rh#noconvert RET e f = g "
       "RET_ARRAY strrefs END LAF HANDLE_CHARSETS INT_VAR state END LAM fl#m",
       "LAF f INT_VAR a=(1 PLUS (2 SHL 16)),b=3 STR_VAR c=EVAL(~%x%~),d=rh#noconvert RET e,f=g "
       "RET_ARRAY strrefs\nLAF HANDLE_CHARSETS INT_VAR state\nLAM fl#m"},
      {"files and translations",
       "INCLUDE ~%MOD_FOLDER%/lib/a.tpa~ b.tph LOAD_TRA ~x.tra~ WITH_TRA ~y.tra~ BEGIN PRINT @1 END",
       "Include [%MOD_FOLDER%/lib/a.tpa,b.tph]\nLoadTra [x.tra]\nWithTra [y.tra] [Print @1]"},
      {"journals and strings",
       "ADD_JOURNAL EXISTING TITLE (#74337) @10012 @2 USING ~j.tra~ ADD_JOURNAL @1 "
       "STRING_SET_EVALUATE 3 + x ~t~",
       "AddJournal existing title #74337 @10012,@2 using [j.tra]\nAddJournal @1 using []\n"
       "StringSetEvaluate (3 PLUS x) ~t~"},
      {"actions that do nothing, messages", "CLEAR_IDS_MAP SILENT VERBOSE WARN ~w %x%~",
       "NoOp CLEAR_IDS_MAP\nNoOp SILENT\nNoOp VERBOSE\nWARN ~w %x%~"},
      {"patching outside a copy",
       "OUTER_INNER_PATCH_SAVE s ~FW~ BEGIN REPLACE_TEXTUALLY \"FW\" \"_AR\" END "
       "OUTER_PATCH_SAVE t ~x~ BEGIN END OUTER_PATCH 0 BEGIN END OUTER_INNER_PATCH ~y~ BEGIN END",
       "PatchSave s ~FW~ [REPLACE_TEXTUALLY ~FW~ ~_AR~]\nPatchSave t ~x~ []\nOuterPatch ~0~ []\n"
       "OuterPatch ~y~ []"},
      {"case and folders", "ACTION_TO_LOWER %BASH_FOR_FILE% ACTION_BASH_FOR ~%MOD_FOLDER%/bam~ ~^.+\\.bam$~ BEGIN END",
       "ToLower %BASH_FOR_FILE%\nBashFor ~%MOD_FOLDER%/bam~ ~^.+\\.bam$~ []"},
      {"the base actions in their later forms",
       "COMPILE EVALUATE_BUFFER a.d COMPILE b.baf EVALUATE_BUFFER USING c.tra COMPILE EVAL d.d "
       "EXTEND_TOP ~x.bcs~ ~y.baf~ EVALUATE_BUFFER USING ~z.tra~",
       "Compile evaluate [a.d] using []\nCompile evaluate [b.baf] using [c.tra]\nCompile evaluate [d.d] using []\n"
       "ExtendScriptTop regexp=false x.bcs y.baf [EVALUATE_BUFFER] using [z.tra]"},
      {"copy forms: -, GLOB, a patch list, conditions in any order",
       "COPY_EXISTING_REGEXP GLOB ~^alora[0-9]*\\.cre~ ~override~ COPY - ~a~ ~b~ "
       "COPY ~a~ ~b~ EVALUATE_BUFFER SAY NAME1 @1 BUT_ONLY "
       "COPY_EXISTING a b READ_ASCII 0x94 s BUT_ONLY IF_EXISTS IF ~x~ IF ~y~",
       "Copy existing=true regexp=true glob [^alora[0-9]*\\.cre->override] [] []\n"
       "Copy existing=false regexp=false no-backup [a->b] [] []\n"
       "Copy existing=false regexp=false [a->b] [EVALUATE_BUFFER; SAY NAME1 @1] [] only-if-changed\n"
       "Copy existing=true regexp=false [a->b] [READ_ASCII 0x94 s] [IF ~x~; IF ~y~] if-exists only-if-changed"},
      {"a copy's pairs end before a word that is set",
       "COPY_EXISTING ~a.cre~ ~override~ x = 1 y += 2",
       "Copy existing=true regexp=false [a.cre->override] [SET x = 1; SET y += 2] []"},
      {"constructs kept for later",
       "CREATE EFF ~QD_MC_AP~ WRITE_LONG 0 1 IF_EXISTS APPEND_OUTER - ~a~ ~b~ "
       "ADD_SECTYPE C#IM_NoPermanentDeath ~Protection against Permanent Death~",
       "Unsupported CREATE\nUnsupported APPEND_OUTER\nUnsupported ADD_SECTYPE"},
      {"an inlined file is an action",
       "<<<<<<<< .../inlined/x.tph\nOUTER_SET a = 1\n>>>>>>>>\nINCLUDE ~.../inlined/x.tph~",
       "Inline .../inlined/x.tph ~OUTER_SET a = 1\n~\nInclude [.../inlined/x.tph]"},
  };
  for (const Case& c : cases) {
    // The row's name is traced rather than its source, as some sources run over several lines.
    SCOPED_TRACE(c.name);
    // A parse failure also lands here, as text starting with "FAILED: ", and so is reported as a
    // mismatch of this row.
    EXPECT_EQ(actions_text(c.source), c.actions);
  }
}

// The counterpart for patches, through the patch library entry point.
TEST(Tp2parser, BuildsTheLaterPatches) {
  struct Case {
    const char* name;
    const char* source;
    // Different spellings can give the same line: `SET a = 4` and a bare `a = 4` both print as
    // SET, and WRITE_ASCIIE prints as WRITE_EVALUATED_ASCII.
    const char* patches;
  };
  // In the FOR row a quoted name is a variable when it is assigned (i1 = 0x00) but stays a string
  // inside a value (~i1~). A length may be written `#32` or `(8)`, and both print as "length". For
  // store and creature edits the texts are listed first, then the numbers, then AFTER or EQUIP:
  // `~E3DT~ #1 #0 #0 ~IDENTIFIED~ #1` becomes the two texts followed by 1 0 0 1. The expected
  // lines therefore do not follow the order of the source.
  const Case cases[] = {
      {"assignments with and without SET",
       "SET x = 1 SET EVAL ~%n%~ = 2 SET y += 3 a = 4 b += 5 ++c --d SPRINT s ~t~ TEXT_SPRINT value $rows(~%row%~ ~%col2%~)",
       "SET x = 1\nSET EVAL %n% = 2\nSET y += 3\nSET a = 4\nSET b += 5\nSET PLUSPLUS c\nSET MINUSMINUS d\n"
       "SPRINT s ~t~\nTEXT_SPRINT value $rows(~%row%~ ~%col2%~)"},
      {"PATCH_IF chains, THEN or not",
       "PATCH_IF (SOURCE_SIZE > 0x2d3) BEGIN END ELSE PATCH_IF x THEN BEGIN SET a = 1 END ELSE BEGIN END",
       "PATCH_IF (SOURCE_SIZE GT 0x2d3) then [] else [PATCH_IF x then [SET a = 1] else []]"},
      {"loops", "FOR (\"i1\" = 0x00; \"i1\" < (\"ge\" * 0x30); \"i1\" += 0x30) BEGIN END WHILE x BEGIN --x END "
                "PATCH_FOR_EACH f IN a b BEGIN END",
       "FOR (i1 = 0x00; (~i1~ LT (~ge~ STAR 0x30)); i1 += 0x30) []\nWHILE x [SET MINUSMINUS x]\n"
       "PATCH_FOR_EACH f IN a,b []"},
      {"reads", "READ_BYTE 0 b READ_SHORT 0x246 s READ_LONG off + 4 l READ_ASCII 0x94 ~rsc~ READ_ASCII 8 n (32)",
       "READ_1 0 b\nREAD_2 0x246 s\nREAD_4 (off PLUS 4) l\nREAD_ASCII 0x94 rsc\nREAD_ASCII 8 n length 32"},
      {"writes with values and lengths",
       "WRITE_SHORT 0x246 silverstar_kit_id & 0xffff WRITE_LONG SELECT_ACTION4 (BNOT 0x0) "
       "WRITE_ASCII 0x280 ~O#Severn~ #32 WRITE_ASCIIE overlay_off + 0 + 4 ~%tis_name%~ (8) "
       "WRITE_EVALUATED_ASCII DIALOG ~%DEST_RES%~ #8 INSERT_BYTES off + 4 0x10 DELETE_BYTES 0 len",
       "WRITE_SHORT 0x246 (silverstar_kit_id AMP 0xffff)\nWRITE_LONG SELECT_ACTION4 (BNOT 0x0)\n"
       "WRITE_ASCII 0x280 O#Severn length 32\nWRITE_EVALUATED_ASCII ((overlay_off PLUS 0) PLUS 4) %tis_name% length 8\n"
       "WRITE_EVALUATED_ASCII DIALOG %DEST_RES% length 8\nINSERT_BYTES (off PLUS 4) 16\nDELETE_BYTES 0 len"},
      {"texts, sounds and regular expressions",
       "SAY INITIAL_MEETING ~Hi~ [snd] SAY_EVALUATED DESC ~%GWdesc%~ "
       "REPLACE_TEXTUALLY EXACT_MATCH CASE_INSENSITIVE ~a.b~ ~c~ COUNT_REGEXP_INSTANCES ~x~ n "
       "REPLACE_EVALUATE ~^K\\([0-9]\\)~ BEGIN SPRINT r \"%MATCH1%\" END ~X%r%~",
       "SAY INITIAL_MEETING ~Hi~[snd]\nSAY_EVALUATED DESC ~%GWdesc%~\n"
       "REPLACE_TEXTUALLY CASE_INSENSITIVE EXACT_MATCH ~a.b~ ~c~\nCOUNT_REGEXP_INSTANCES ~x~ n\n"
       "REPLACE_EVALUATE ~^K\\([0-9]\\)~ [SPRINT r ~%MATCH1%~] ~X%r%~"},
      {"messages and buffers",
       "EVALUATE_BUFFER PATCH_PRINT ~p %x%~ PATCH_WARN @3 PATCH_FAIL ~f~ TO_UPPER v "
       "DECOMPILE_AND_PATCH BEGIN REPLACE_TEXTUALLY ~a~ ~b~ END DECOMPILE_BCS_TO_BAF COMPILE_BAF_TO_BCS "
       "DECOMPILE_DLG_TO_D COMPILE_D_TO_DLG",
       "EVALUATE_BUFFER\nPATCH_PRINT ~p %x%~\nPATCH_WARN @3\nPATCH_FAIL ~f~\nTO_UPPER v\n"
       "DECOMPILE_AND_PATCH [REPLACE_TEXTUALLY ~a~ ~b~]\nDECOMPILE_BCS_TO_BAF\nCOMPILE_BAF_TO_BCS\n"
       "DECOMPILE_DLG_TO_D\nCOMPILE_D_TO_DLG"},
      {"2DA tables",
       "SET_2DA_ENTRY 17 1 2 ~BIMOEN2~ READ_2DA_ENTRY %row% 0 2 n COUNT_2DA_ROWS cols rows COUNT_2DA_COLS cols "
       "READ_2DA_ENTRIES_NOW file num_col - 1 READ_2DA_ENTRY_FORMER file 0 i label "
       "SET_2DA_ENTRY_LATER out j col1 ~x~ SET_2DA_ENTRIES_NOW out 3 PRETTY_PRINT_2DA",
       "SET_2DA_ENTRY 17 1 2 ~BIMOEN2~\nREAD_2DA_ENTRY %row% 0 2 n\nCOUNT_2DA_ROWS cols rows\nCOUNT_2DA_COLS cols\n"
       "READ_2DA_ENTRIES_NOW file (num_col MINUS 1)\nREAD_2DA_ENTRY_FORMER file 0 i label\n"
       "SET_2DA_ENTRY_LATER out j col1 ~x~\nSET_2DA_ENTRIES_NOW out 3\nPRETTY_PRINT_2DA"},
      {"actions, functions and saves inside patches",
       "INNER_ACTION BEGIN PRINT ~i~ END LPF f INT_VAR a = 1 RET b END LAUNCH_PATCH_FUNCTION g END LPM m "
       "LAUNCH_PATCH_MACRO n INNER_PATCH_SAVE s ~%t%~ BEGIN END LOOKUP_IDS_SYMBOL_OF_INT class class kit_class "
       "DEFINE_ASSOCIATIVE_ARRAY m BEGIN k => v END",
       "INNER_ACTION [Print ~i~]\nLPF f INT_VAR a=1 RET b\nLPF g\nLPM m\nLPM n\nINNER_PATCH_SAVE s ~%t%~ []\n"
       "LOOKUP_IDS_SYMBOL_OF_INT class class kit_class\nDefineAssoc m k=>v"},
      {"creature and store edits keep their operands",
       "ADD_STORE_ITEM ~E3DT~ #1 #0 #0 ~IDENTIFIED~ #1 ADD_STORE_ITEM ~c#grhelm~ AFTER ~HELM01~ #0 #0 #0 "
       "~IDENTIFIED~ #1 ~UNLIMITED~ ADD_CRE_ITEM ~X#AJSBG1~ #0 #0 #0 ~IDENTIFIED~ ~SHIELD~ EQUIP "
       "REPLACE_CRE_ITEM ~a~ #0 #0 #0 ~NONE~ ~AMULET~ REMOVE_CRE_ITEM ~MISCBM~ ~X~ "
       "ADD_KNOWN_SPELL ~SPWI101~ #0 ~WIZARD~ ADD_MEMORIZED_SPELL ~SPWI101~ #0 ~WIZARD~ (2) "
       "DECOMPRESS_INTO_VAR 0 1 2 v COMPRESS_REPLACE_FILE 0 1 2",
       "Unsupported ADD_STORE_ITEM ~E3DT~ ~IDENTIFIED~ 1 0 0 1\n"
       "Unsupported ADD_STORE_ITEM ~c#grhelm~ ~IDENTIFIED~ ~UNLIMITED~ 0 0 0 1 AFTER ~HELM01~\n"
       "Unsupported ADD_CRE_ITEM ~X#AJSBG1~ ~IDENTIFIED~ ~SHIELD~ 0 0 0 EQUIP\n"
       "Unsupported REPLACE_CRE_ITEM ~a~ ~NONE~ ~AMULET~ 0 0 0\nUnsupported REMOVE_CRE_ITEM ~MISCBM~ ~X~\n"
       "Unsupported ADD_KNOWN_SPELL ~SPWI101~ ~WIZARD~ 0\n"
       "Unsupported ADD_MEMORIZED_SPELL ~SPWI101~ ~WIZARD~ 0 2\nUnsupported DECOMPRESS_INTO_VAR\n"
       "Unsupported COMPRESS_REPLACE_FILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(patches_text(c.source), c.patches);
  }
}

// One source holds header items and component flags in mixed order, and the checks below go
// through the parsed fields one by one.
TEST(Tp2parser, ReadsHeaderItemsAndComponentFlagsInAnyOrder) {
  // Kept in a named variable because the references taken below point into it.
  const Tp2File f = tp2(
      "BACKUP ~a/backup~ SUPPORT ~s~ README ~r-%LANGUAGE%.html~ ~r.html~ VERSION ~v6~ ASK_EVERY_COMPONENT\n"
      "ALWAYS OUTER_SET n = n + 1 END AUTO_TRA ~a/%s~ MENU_STYLE 1 AUTO_TRA ~b/%s~\n"
      "LANGUAGE ~English~ ~english~ ~a/english/setup.tra~\n"
      "BEGIN @1 INSTALL_BY_DEFAULT REQUIRE_PREDICATE GAME_IS ~bg2 tob~ ~Not support game~ PRINT ~x~\n"
      "BEGIN @2 REQUIRE_PREDICATE ((MOD_IS_INSTALLED ~a.tp2~ ~0~)\n  OR FILE_EXISTS b) @3 DESIGNATED 10 LABEL l1\n"
      "  LABEL ~l2~ SUBCOMPONENT @4 FORBID_COMPONENT ~x.tp2~ 2 @5 REQUIRE_COMPONENT y.tp2 ~3~ ~need y~ GROUP @6\n"
      "BEGIN ~third~ FORCED_SUBCOMPONENT ~g~\n"
      "BEGIN ~fourth~ DESIGNATED 20 BEGIN ~fifth~\n");
  // Decided for the file as a whole. Several items here are outside the base forms, such as ALWAYS
  // with its OUTER_SET.
  EXPECT_TRUE(f.later);
  // SUPPORT stands in for AUTHOR and fills the same field.
  EXPECT_EQ(f.author, "s");
  EXPECT_EQ(f.version, "v6");
  EXPECT_EQ(f.readme, (std::vector<std::string>{"r-%LANGUAGE%.html", "r.html"}));
  EXPECT_TRUE(f.ask_every_component);
  // Fatal on a mismatch, since the next line indexes the list.
  ASSERT_EQ(f.always.size(), 1u);
  EXPECT_EQ(text_of(f.always[0]), "OuterSet n = (n PLUS 1)");
  // Both kinds of flag share one list in source order, so MENU_STYLE stays between the two
  // AUTO_TRA entries. Its number is kept as text.
  EXPECT_EQ(f.flags, (std::vector<Tp2Flag>{AutoTra{"a/%s"}, MenuStyle{"1"}, AutoTra{"b/%s"}}));
  // Fatal, because the code below indexes the components directly.
  ASSERT_EQ(f.components.size(), 5u);

  const Tp2Component& first = f.components[0];
  EXPECT_TRUE(first.install_by_default);
  ASSERT_EQ(first.requirements.size(), 1u);
  // std::get throws if the requirement is of another kind, which fails the test before a wrong
  // field is read.
  const auto& p = std::get<RequirePredicate>(first.requirements[0]);
  EXPECT_EQ(text_of(p.condition), "GAME_IS(~bg2 tob~)");
  // The condition is kept twice: as a tree, which prints in the form GAME_IS(...), and as the
  // words of the source. The line break inside the second component's predicate comes out as a
  // single blank.
  EXPECT_EQ(p.written, "GAME_IS ~bg2 tob~");
  EXPECT_EQ(text_of(p.message), "~Not support game~");
  ASSERT_EQ(first.actions.size(), 1u);

  const Tp2Component& second = f.components[1];
  EXPECT_EQ(second.designated, 10);
  // LABEL may be repeated and each one is added in order, whether written as a bare word or as a
  // string, and also when other flags stand between them.
  EXPECT_EQ(second.labels, (std::vector<std::string>{"l1", "l2"}));
  EXPECT_EQ(text_of(*second.subcomponent), "@4");
  // The three kinds of requirement share one list in source order, so the indexes 0, 1 and 2 below
  // are the predicate, FORBID_COMPONENT and REQUIRE_COMPONENT.
  ASSERT_EQ(second.requirements.size(), 3u);
  // As written: the tokens, blanks between them, none inside parentheses.
  EXPECT_EQ(std::get<RequirePredicate>(second.requirements[0]).written,
            "((MOD_IS_INSTALLED ~a.tp2~ ~0~) OR FILE_EXISTS b)");
  // Component numbers stay text: the bare 2 is stored as "2", just as ~3~ is stored as "3" in the
  // next check.
  EXPECT_EQ(std::get<ForbidComponent>(second.requirements[1]),
            (ForbidComponent{"x.tp2", "2", dlg::TraRef{5}}));
  EXPECT_EQ(std::get<RequireComponent>(second.requirements[2]).component, "3");
  EXPECT_EQ(second.groups.size(), 1u);
  // With nothing but flags in the component, this shows that none of them was taken for an action.
  EXPECT_TRUE(second.actions.empty());
  // The forced form has a field of its own, separate from the subcomponent field checked above.
  EXPECT_EQ(text_of(*f.components[2].forced_subcomponent), "~g~");

  // Numbers: DESIGNATED where given, else one more than the one before.
  EXPECT_EQ(component_numbers(f.components), (std::vector<long long>{0, 10, 11, 20, 21}));
}

// Whether a file is a later one matters beyond the flag itself, because some operands are read
// differently in the two kinds of file.
TEST(Tp2parser, TellsBaseFilesFromLaterOnes) {
  struct Case {
    const char* source;
    bool later;
  };
  // Uses base forms only, so the answer in each row is decided by the text added to it. The blank
  // at the end keeps the first added word apart from the component's name.
  const std::string head = "BACKUP b AUTHOR a BEGIN c ";
  // A single later form is enough to make the file a later one. Compare the first two rows:
  // ACTION_IF with THEN is still a base form, and leaving THEN out is what changes the answer.
  // Likewise `WRITE_BYTE NAME1 3` is base, while parentheses or a sum in its operands are not.
  const Case cases[] = {
      {"COPY a b WRITE_BYTE NAME1 3 ACTION_IF NOT FILE_EXISTS x THEN BEGIN END", false},
      {"ACTION_IF FILE_EXISTS x BEGIN END", true},
      {"ACTION_IF ~x~ THEN BEGIN END", true},
      {"COPY a b WRITE_BYTE (1) 2", true},
      {"COPY a b WRITE_BYTE 1 2 + 3", true},
      {"OUTER_SET x = 1", true},
      {"COPY ~%MOD_FOLDER%/a~ b", false},  // inside a string: not a later form
      {"COPY %MOD_FOLDER%a b", true},
      {"PRINT ~~~~~x~~~~~", true},
      {"COPY a b // the end", true},
      {"EXTEND_TOP a b USING c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Created anew for each row, so the text shown on a failure belongs to this row alone.
    ConsoleCapture quiet;
    try {
      EXPECT_EQ(parse_tp2("t.tp2", head + c.source).later, c.later);
    } catch (const util::Failure&) {
      // Turns a failed parse into a failure of this row with its report, where an escaping
      // exception would end the whole table.
      ADD_FAILURE() << quiet.text();
    }
  }
  // The base header order is one of the orders; another makes a later file.
  EXPECT_FALSE(tp2("BACKUP b AUTHOR a AUTO_TRA x ALLOW_MISSING y").later);
  // ALLOW_MISSING stands before AUTHOR here, and before AUTO_TRA in the next check. Either change
  // of order is enough, although the items themselves are base ones.
  EXPECT_TRUE(tp2("BACKUP b ALLOW_MISSING y AUTHOR a").later);
  EXPECT_TRUE(tp2("BACKUP b AUTHOR a ALLOW_MISSING y AUTO_TRA x").later);
}

TEST(Tp2parser, InsertBytesTakesIntegerTextOnlyInBaseFiles) {
  // In a base file the operands of INSERT_BYTES and DELETE_BYTES are integer
  // text, as they were; in a later file they are values.
  EXPECT_EQ(error_of([] { parse_tp2("t.tp2", "BACKUP b AUTHOR a BEGIN c\nCOPY x y INSERT_BYTES 4 off\nPRINT ~x~"); }),
            "[t.tp2] PARSE ERROR at line 3 column 1-5\nNear Text: PRINT\n\tNot An Integer\n");
  const Tp2File f = tp2("BACKUP b AUTHOR a BEGIN c COPY x y INSERT_BYTES 4 off OUTER_SET off = 1");
  EXPECT_EQ(text_of(std::get<Copy>(f.components[0].actions[0]).patches[0]), "INSERT_BYTES 4 off");
}

// Pins the complete reports, including the hints for misspelt keywords and the line on which an
// unclosed block was opened.
TEST(Tp2parser, ReportsErrorsWhereTheGrammarStops) {
  struct Case {
    const char* name;
    // The first word decides which parser runs: sources starting with BACKUP or VERSION are read
    // as a whole file, others as a library. The file name in the expected report, t.tp2 or t.tpa,
    // has to agree with that.
    const char* source;
    const char* report;
  };
  const Case cases[] = {
      {"VERSION before BACKUP", "VERSION ~1~ BACKUP b AUTHOR a",
       "[t.tp2] PARSE ERROR at line 1 column 0-6\nNear Text: VERSION\n\tsyntax error\n\texpected BACKUP\n"},
      {"no AUTHOR", "BACKUP b VERSION ~1~\nLANGUAGE e e",
       "[t.tp2] PARSE ERROR at line 2 column 1-8\nNear Text: LANGUAGE\n\tsyntax error\n"
       "\texpected AUTHOR or SUPPORT before the languages and components\n"},
      {"a header item twice", "BACKUP b AUTHOR a VERSION 1 SUPPORT s",
       "[t.tp2] PARSE ERROR at line 1 column 28-34\nNear Text: SUPPORT\n\tsyntax error\n"
       "\tSUPPORT may be given only once\n"},
      {"a misspelt action keyword", "BACKUP b AUTHOR a BEGIN c PRINT @1\nOUTER_SETT x = 1",
       "[t.tp2] PARSE ERROR at line 2 column 1-10\nNear Text: OUTER_SETT\n\tsyntax error\n"
       "\t[OUTER_SETT] is not a keyword of TP2 (did you mean OUTER_SET?); expected an action, BEGIN or the end "
       "of the file\n"},
      // (Right after the file pairs, a word is read as the next pair.)
      {"a misspelt patch keyword", "BACKUP b AUTHOR a BEGIN c PRINT @1\nCOPY a b WRITE_BYTE 0 1\n  WRITE_BYTTE 0 1",
       "[t.tp2] PARSE ERROR at line 3 column 15-15\nNear Text: 0\n\tsyntax error\n"
       "\texpected = or += after the variable WRITE_BYTTE ([WRITE_BYTTE] is not a keyword of TP2; did you "
       "mean WRITE_BYTE?)\n"},
      {"a missing END names the line of the open block",
       "BACKUP b AUTHOR a BEGIN c\nACTION_IF x BEGIN\n  PRINT ~a~\nBEGIN d",
       "[t.tp2] PARSE ERROR at line 4 column 1-5\nNear Text: BEGIN\n\tsyntax error\n"
       "\texpected an action or END to close the ACTION_IF of line 2\n"},
      {"a missing END in a patch block", "COPY a b PATCH_IF x BEGIN\nSET y = 1\n",
       "[t.tpa] PARSE ERROR at line 3 column 1-0\nNear Text: \n\tsyntax error\n"
       "\texpected a patch or END to close the PATCH_IF of line 1\n"},
      {"ELSE before another action", "BACKUP b AUTHOR a BEGIN c ACTION_IF x BEGIN END ELSE PRINT ~p~",
       "[t.tp2] PARSE ERROR at line 1 column 53-57\nNear Text: PRINT\n\tsyntax error\n\texpected BEGIN after ELSE\n"},
      {"a flag after the first action", "BACKUP b AUTHOR a BEGIN c PRINT ~x~ LABEL l",
       "[t.tp2] PARSE ERROR at line 1 column 36-40\nNear Text: LABEL\n\tsyntax error\n"
       "\tLABEL must come before the first action of its component\n"},
      {"DESIGNATED takes integer text", "BACKUP b AUTHOR a BEGIN c DESIGNATED x PRINT ~p~",
       "[t.tp2] PARSE ERROR at line 1 column 37-37\nNear Text: x\n\tNot An Integer\n"},
      {"two components with one number", "BACKUP b AUTHOR a BEGIN c DESIGNATED 1 BEGIN d\nBEGIN e DESIGNATED 1 PRINT ~x~",
       "[t.tp2] PARSE ERROR at line 2 column 22-26\nNear Text: PRINT\n\tcomponent number 1 is used twice\n"},
      {"a half-written copy pair", "BACKUP b AUTHOR a BEGIN c COPY ~a~ PRINT ~x~",
       "[t.tp2] PARSE ERROR at line 1 column 35-39\nNear Text: PRINT\n\tsyntax error\n\texpected STRING\n"},
      {"a call without END", "LAF f INT_VAR a = 1 PRINT ~x~",
       "[t.tpa] PARSE ERROR at line 1 column 20-24\nNear Text: PRINT\n\tsyntax error\n"
       "\texpected INT_VAR, STR_VAR, RET, RET_ARRAY or END to close the LAF of line 1\n"},
      {"an assignment the grammar has no place for", "OUTER_SET x -= 1",
       "[t.tpa] PARSE ERROR at line 1 column 12-13\nNear Text: -=\n\tsyntax error\n\texpected = or += after the variable x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied into a std::string for the prefix tests below. The lambda uses it by reference within
    // the same iteration.
    const std::string source = c.source;
    EXPECT_EQ(error_of([&] {
                // rfind with position 0 can match only at the very start, so this asks whether the
                // source begins with the word.
                if (source.rfind("BACKUP", 0) == 0 || source.rfind("VERSION", 0) == 0)
                  parse_tp2("t.tp2", source);
                else
                  parse_tp2_actions("t.tpa", source);
              }),
              c.report);
  }
}

TEST(Tp2parser, LibrariesAreListsOfActions) {
  {
    // Keeps console output quiet while the note about the extra END is looked for in the log file.
    ConsoleCapture out;
    const testing::TempDir dir;
    // The log goes into the temporary directory, so it has to be closed again before dir leaves
    // this scope.
    util::set_log_file(dir.file("t.log"));
    // One END that matches no BEGIN may end a library; it is noted in the log.
    EXPECT_EQ(parse_tp2_actions("lib.tpa", "OUTER_SPRINT a ~b~\nEND\n").size(), 1u);
    // Closed before the file is read, so that the note is written out in full. It also stops later
    // tests from logging to this file.
    util::close_log();
    // Searches for the note instead of comparing the whole log, which may hold other lines.
    EXPECT_NE(dir.read("t.log").find("[lib.tpa] line 2: END matching no BEGIN at the end of the file is "
                                      "ignored\n"),
              std::string::npos);
  }
  // The extra END is accepted only as the last thing in a library. With another action behind it
  // the parse fails, and the report points at that action and not at the END.
  EXPECT_EQ(error_of([] { parse_tp2_actions("lib.tpa", "OUTER_SET a = 1\nEND\nOUTER_SET b = 2\n"); }),
            "[lib.tpa] PARSE ERROR at line 3 column 1-9\nNear Text: OUTER_SET\n\tsyntax error\n"
            "\texpected an action or the end of the file after an END that matches no BEGIN\n");
  // A library has no header and no components.
  EXPECT_EQ(error_of([] { parse_tp2_actions("lib.tpa", "BACKUP b"); }),
            "[lib.tpa] PARSE ERROR at line 1 column 0-5\nNear Text: BACKUP\n\tsyntax error\n"
            "\texpected an action or the end of the file\n");
  // A .tpp standing alone is a list of patches.
  EXPECT_EQ(patches_text("WRITE_BYTE 0 1\nx = 2"), "WRITE_BYTE 0 1\nSET x = 2");
  // PRINT begins an action but no patch, so a patch library refuses it at its first token.
  EXPECT_EQ(patches_text("PRINT ~x~"),
            "FAILED: [t.tpp] PARSE ERROR at line 1 column 0-4\nNear Text: PRINT\n\tsyntax error\n"
            "\texpected a patch or the end of the file\n");
}

// The keyword and line stored with each node have to match the place where that node starts in the
// source.
TEST(Tp2parser, ActionsAndPatchesKnowTheirKeywordAndLine) {
  ConsoleCapture quiet;
  const auto as = parse_tp2_actions("t.tpa", "PRINT ~a~\n\nCOPY a b\n  x = 1\n  ADD_CRE_ITEM a #0 #0 #0 ~x~ ~y~");
  ASSERT_EQ(as.size(), 2u);
  EXPECT_EQ(as[0].keyword, dlexer::Kind::Print);
  EXPECT_EQ(as[1].line, 3);
  const Copy& c = std::get<Copy>(as[1]);
  // A bare assignment has no keyword of its own, so it carries the kind of its first token, the
  // word x, which is String.
  EXPECT_EQ(c.patches[0].keyword, dlexer::Kind::String);
  EXPECT_EQ(c.patches[0].line, 4);
  // An edit that is kept as unsupported still records its own keyword and line.
  EXPECT_EQ(c.patches[1].keyword, dlexer::Kind::AddCreItem);
  EXPECT_EQ(c.patches[1].line, 5);
}

TEST(Tp2parser, ClosestKeyword) {
  EXPECT_EQ(closest_keyword("EVALUATED_BUFFER"), "EVALUATE_BUFFER");
  EXPECT_EQ(closest_keyword("OUTER_SETT"), "OUTER_SET");
  EXPECT_EQ(closest_keyword("COPY_EXISTNG"), "COPY_EXISTING");
}

// Builds the long sources of the nesting test. A count of zero gives an empty string.
std::string repeated(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Without a limit, recursion this deep could exhaust the stack, which would kill the test program
// and not just fail one test.
TEST(Tp2parser, DeepNestingIsAnErrorNotACrash) {
  struct Case {
    const char* name;
    // A function of the depth, so that the same shape can be built once shallow and once very
    // deep.
    std::function<std::string(int)> source;
  };
  // Not all of these look nested. In `1 + 1 + 1` there are no brackets, but the tree gains a level
  // with each operator, so the limit has to cover chains as well as blocks and parentheses. In the
  // last row each step opens two blocks, so a count of 40 means 80 open blocks.
  const Case cases[] = {
      {"parentheses", [](int n) { return "OUTER_SET x = " + repeated("(", n) + "1" + repeated(")", n); }},
      {"prefix operators", [](int n) { return "OUTER_SET x = " + repeated("- ", n) + "1"; }},
      {"NOT", [](int n) { return "OUTER_SET x = " + repeated("NOT ", n) + "1"; }},
      {"a chain of operators", [](int n) { return "OUTER_SET x = 1" + repeated(" + 1", n); }},
      {"conditions", [](int n) { return "OUTER_SET x = 1" + repeated(" ? 1 : 1", n); }},
      {"powers", [](int n) { return "OUTER_SET x = 1" + repeated(" ** 1", n); }},
      {"blocks", [](int n) { return repeated("OUTER_WHILE 1 BEGIN ", n) + repeated("END ", n); }},
      {"patches in actions", [](int n) {
         return repeated("OUTER_PATCH ~x~ BEGIN INNER_ACTION BEGIN ", n) + repeated("END END ", n);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      ConsoleCapture quiet;
      // Moderate depth must still parse, so the limit cannot be met by refusing ordinary nesting.
      // The exact limit lies somewhere between the two counts and is not fixed by this test.
      EXPECT_NO_THROW(parse_tp2_actions("t.tpa", c.source(40)));
    }
    const std::string report = error_of([&] { parse_tp2_actions("t.tpa", c.source(100000)); });
    // Looks for the message as a line of its own, because the position differs from row to row. On
    // a mismatch the first 300 characters are shown, which keeps the output readable if the report
    // is long.
    EXPECT_NE(report.find("\n\ttoo deeply nested\n"), std::string::npos) << report.substr(0, 300);
  }
}

TEST(Tp2parser, EveryPrefixOfALaterFileParsesOrFails) {
  // Cut anywhere, a file gives a tree or the parse failure, never a crash
  // (the sanitizer builds check the reads).
  const std::string tp2 =
      "BACKUP ~b~ SUPPORT ~a~ VERSION ~1~ README x y ALWAYS OUTER_SET n = 1 END AUTO_TRA x\n"
      "LANGUAGE e e z.tra\nBEGIN @1 DESIGNATED 3 LABEL l REQUIRE_PREDICATE GAME_IS ~tob~ AND !(a > 1) @2\n"
      "<<<<<<<< .../x.tph\nOUTER_SET q = 2\n>>>>>>>>\n"
      "COPY_EXISTING - ~a.cre~ override PATCH_IF SOURCE_SIZE > 0x2d3 BEGIN READ_LONG 0x10 off SET x += 1 END "
      "WRITE_ASCII 0 ~x~ #8 ADD_CRE_ITEM a #0 #0 #0 ~x~ ~y~ BUT_ONLY\n"
      "OUTER_FOR (i = 0; i < 3; ++i) BEGIN LAF f INT_VAR a = i STR_VAR b = EVAL ~%c%~ RET d END END\n"
      "ACTION_IF x BEGIN END ELSE ACTION_IF $a(~1~ ~2~) BEGIN END /* c /* d */ */\n"
      "ACTION_DEFINE_ASSOCIATIVE_ARRAY m BEGIN a, b => 1 END ACTION_MATCH x WITH 1 BEGIN END DEFAULT END\n";
  // One capture serves all the prefixes, as the reports are not examined. From here on tp2 means
  // the local string, which hides the helper of that name.
  ConsoleCapture quiet;
  // Runs from the empty input at 0 up to and including the whole text, so cuts fall inside
  // strings, comments, numbers and keywords as well as between them.
  for (std::size_t n = 0; n <= tp2.size(); ++n) {
    try {
      // The view has no terminator at the cut, so the end of the input is known by its length
      // alone. Which prefixes parse is left open, and only an exception other than util::Failure,
      // or a crash, fails the test here.
      parse_tp2("t.tp2", std::string_view(tp2).substr(0, n));
    } catch (const util::Failure&) {
    }
  }
  // Makes sure the complete text is valid. Otherwise the loop would still pass if an early mistake
  // made each longer prefix fail at the same place and the rest were never reached.
  EXPECT_NO_THROW(parse_tp2("t.tp2", tp2));
}

}  // namespace
}  // namespace tavik::tp2parser
