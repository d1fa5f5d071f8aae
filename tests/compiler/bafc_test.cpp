#include "compiler/bafc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/dc.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/bcs.h"
#include "resources/ids.h"
#include "resources/load.h"
#include "script/baf.h"
#include "support/biff_writer.h"
#include "support/console_capture.h"
#include "support/key_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace tavik::bafc {
namespace {

using testing::ConsoleCapture;

// Small tables written for these tests, shaped like the games' own.
const char* const trigger_ids =
    "0x400F Global(S:Name*,S:Area*,I:Value*)\n"
    "0x4040 GlobalTimerExpired(S:Name*,S:Area*)\n"
    "0x401C See(O:Object*)\n"
    "0x4023 True()\n"
    "0x4089 OR(I:OrCount*)\n"
    "0x400A StateCheck(O:Object*,I:State*State)\n"
    "0x4063 AreaType(I:Number*AreaType)\n"
    "0x4027 CheckStatLT(O:Object*,I:Value*,I:StatNum*)\n"
    "0x40E0 NextTriggerObject(O:Object*)\n"
    "0x4100 NearLocation(O:Object*,I:PointX*,I:PointY*,I:Range*)\n";
// Numbers 160 and 181 appear twice on purpose: a record's number alone does not pick the
// signature. A word after the star names the table for that integer, so Scroll leads to
// SCROLL.IDS, which SetUp does not write; SmallWait's Time has no such word and takes plain
// numbers. TooManyInts has four integers where an action record holds three.
const char* const action_ids =
    "1 ActionOverride(O:Actor*,A:Action*)\n"
    "3 Attack(O:Target*)\n"
    "10 Enemy()\n"
    "23 MoveToPoint(P:Point*)\n"
    "30 SetGlobal(S:Name*,S:Area*,I:Value*)\n"
    "49 MoveViewPoint(P:Target*,I:ScrollSpeed*Scroll)\n"
    "83 SmallWait(I:Time*)\n"
    "99 TooManyInts(I:A*,I:B*,I:C*,I:D*)\n"
    "108 EscapeAreaMove(S:Area*,I:X*,I:Y*,I:Face*)\n"
    "110 LeaveAreaLUA(S:Area*,S:Parchment*,P:Point*,I:Face*)\n"
    "139 DisplayString(O:Object*,I:StrRef*)\n"
    "160 ApplySpell(O:Target*,I:Spell*Spell)\n"
    "160 ApplySpellRES(S:RES*,O:Target*)\n"
    "181 ForceSpellRES(S:RES*,O:Target*)\n"
    "181 ForceSpellRES(S:RES*,O:Target*,I:CastingLevel*)\n"
    "222 SetName(I:STRREF*)\n"
    "244 SaveLocation(S:Area*,S:Global*,P:Point*)\n"
    "246 CreateCreatureAtLocation(S:GLOBAL*,S:Area*,S:ResRef*)\n"
    "300 Swap(O:A*,O:B*)\n";
// Nothing has the value 0, which lets a test put a zero in the middle of a chain of nested
// identifiers.
const char* const object_ids = "0 Nothing\n1 Myself\n12 NearestEnemyOf\n14 Nearest\n18 LastSeenBy\n21 Player1\n";

// A null game whose search directory holds the tables (ALIGN and friends
// are left out: tables a script does not need are optional).
class Scripts : public ::testing::Test {
 protected:
  // Tables for tests that need others are rewritten through dir_ later, inside the test. The
  // layout found by an earlier game has to be forgotten here, or it would carry over into these
  // scripts.
  void SetUp() override {
    write("trigger.ids", trigger_ids);
    write("action.ids", action_ids);
    write("object.ids", object_ids);
    write("EA.IDS", "2 PC\n255 ENEMY\n");
    write("class.ids", "202 LONG_BOW\n202 MAGE_ALL\n");
    write("state.ids", "1 STATE_SLEEPING\n32 STATE_HELPLESS\n");
    write("gender.ids", "6 SUMMONED\n");
    write("areatype.ids", "1 OUTDOOR\n");
    write("spell.ids", "1101 CLERIC_BLESS\n");
    load::set_search_dirs({dir_.path()});
    bcs::forget_game_layout();
    // Progress lines ("loaded") go to the log, out of the way.
    util::set_log_file(log_.file("log"));
  }
  // Runs before the fixture's members are destroyed, so the log is closed while its directory
  // object still exists. The restart drops queued strings, which would otherwise shift the string
  // numbers and counts in a later test.
  void TearDown() override {
    util::close_log();
    load::reset_settings();
    dc::restart();
  }
  void write(const char* name, const std::string& text) { dir_.write(name, text); }

  // The compiled script of BAF `text`; the console output goes to `out`.
  bcs::Script compile_text(const std::string& text, std::string* out = nullptr) {
    // Capturing starts before the tables and the parser are used, so that warnings from any step
    // end up in the text handed back through out.
    ConsoleCapture console;
    ids::Tables tables(game_);
    bcs::Script s = compile(tables, baf::parse_baf("t.baf", text));
    if (out) *out = console.text();
    return s;
  }
  // What compiling prints when it fails.
  std::string failure_of(const std::string& text) {
    // Returns the report printed on the console, not the exception's message: the report also has
    // the position and the offending text. A script that compiles is recorded as a test failure,
    // and the function still returns.
    ConsoleCapture console;
    try {
      ids::Tables tables(game_);
      compile(tables, baf::parse_baf("t.baf", text));
      ADD_FAILURE() << "compiled";
    } catch (const util::Failure&) {
    }
    return console.text();
  }
  std::string decompile_script(const bcs::Script& s, std::string* out = nullptr) {
    ConsoleCapture console;
    ids::Tables tables(game_);
    std::string text = decompile(tables, s, "t.bcs");
    if (out) *out = console.text();
    return text;
  }

  // The log has a directory of its own, which keeps it out of the one searched for tables.
  testing::TempDir dir_, log_;
  // Built when the fixture is constructed, before SetUp names the search directory. That works
  // because each helper makes its own ids::Tables from this game, which also lets a test rewrite a
  // table between two calls.
  load::Game game_ = load::load_null_game();
};

// A record as one line: its numbers, strings and the objects that are set.
std::string object_text(const bcs::ScriptObject& o) {
  // An object prints as twelve numbers, seven specifier fields and then five identifiers, followed
  // by its quoted name. Player1 alone gives seven zeros, 21, four zeros and an empty name.
  std::string t;
  for (std::int32_t v : o.numbers) t += std::to_string(v) + " ";
  return t + "\"" + o.name + "\"";
}
// Empty objects are left out of the line, so an expected record without o2 also asserts that
// object2 is empty. The actor is filled by ActionOverride, while an action's own object parameters
// go to object2 first and then object3.
std::string record(const bcs::Action& a) {
  std::string t = util::format("%d n=%d,%d,%d p=%d,%d s=\"%s\",\"%s\"", a.id, a.n1, a.n2, a.n3, a.x,
                               a.y, a.str1.c_str(), a.str2.c_str());
  if (!a.actor.empty()) t += " actor=" + object_text(a.actor);
  if (!a.object2.empty()) t += " o2=" + object_text(a.object2);
  if (!a.object3.empty()) t += " o3=" + object_text(a.object3);
  return t;
}
// The number prints in hexadecimal as it is written in the trigger table, and f shows the flags,
// where 1 marks a negated trigger.
std::string record(const bcs::Trigger& t) {
  std::string s = util::format("0x%X n=%d,%d,%d f=%d s=\"%s\",\"%s\"", t.id, t.n1, t.n2, t.n3,
                               t.flags, t.str1.c_str(), t.str2.c_str());
  if (!t.object.empty()) s += " o=" + object_text(t.object);
  return s;
}

// The fixed prefix is 22 characters long, so the action starts in column 23. The columns expected
// by the error tests depend on this wording.
std::string action_script(const std::string& action) {
  return "IF THEN RESPONSE #100 " + action + " END";
}
// Here the trigger starts in column 4, and the first argument of a three-letter trigger such as
// See in column 8.
std::string trigger_script(const std::string& trigger) { return "IF " + trigger + " THEN END"; }

TEST_F(Scripts, ActionsFillTheirFields) {
  struct Case {
    const char* action;
    const char* record;
  };
  // Identifiers are stored from the innermost outwards: NearestEnemyOf(LastSeenBy(Myself)) gives
  // 1, 18, 12 after the seven specifier fields. A specifier's position decides its table, so
  // MAGE_ALL in the fourth field is looked up among the classes and becomes 202, and SUMMONED in
  // the sixth among the genders and becomes 6. Integers from 2147483648 to 4294967295 are accepted
  // and wrap to negative values, so 4294967295 is stored as -1.
  const Case cases[] = {
      // Name and scope packed into one field, scope first.
      {"SetGlobal(\"x\",\"LOCALS\",1)", "30 n=1,0,0 p=0,0 s=\"LOCALSx\",\"\""},
      {"SaveLocation(\"LOCALS\",\"loc\",[10.20])", "244 n=0,0,0 p=10,20 s=\"LOCALSloc\",\"\""},
      {"CreateCreatureAtLocation(\"g\",\"GLOBAL\",\"RES\")", "246 n=0,0,0 p=0,0 s=\"GLOBALg\",\"RES\""},
      // An area and a parchment are no name and scope.
      {"LeaveAreaLUA(\"AR0100\",\"\",[1.2],0)", "110 n=0,0,0 p=1,2 s=\"AR0100\",\"\""},
      // Integers never go to the point's fields.
      {"EscapeAreaMove(\"AR0020\",672,604,3)", "108 n=672,604,3 p=0,0 s=\"AR0020\",\"\""},
      {"MoveViewPoint([533.359],6)", "49 n=6,0,0 p=533,359 s=\"\",\"\""},
      {"SmallWait(4294967295) SmallWait(2147483648)", "83 n=-1,0,0 p=0,0 s=\"\",\"\""},
      {"Attack(NearestEnemyOf(LastSeenBy(Myself)))",
       "3 n=0,0,0 p=0,0 s=\"\",\"\" o2=0 0 0 0 0 0 0 1 18 12 0 0 \"\""},
      {"Attack(LastSeenBy())", "3 n=0,0,0 p=0,0 s=\"\",\"\" o2=0 0 0 0 0 0 0 18 0 0 0 0 \"\""},
      {"Attack(LastSeenBy)", "3 n=0,0,0 p=0,0 s=\"\",\"\" o2=0 0 0 0 0 0 0 18 0 0 0 0 \"\""},
      {"Attack([ENEMY.0.0.MAGE_ALL])", "3 n=0,0,0 p=0,0 s=\"\",\"\" o2=255 0 0 202 0 0 0 0 0 0 0 0 \"\""},
      {"Attack([0.0.0.0.0.SUMMONED])", "3 n=0,0,0 p=0,0 s=\"\",\"\" o2=0 0 0 0 0 6 0 0 0 0 0 0 \"\""},
      {"Attack([ANYONE])", "3 n=0,0,0 p=0,0 s=\"\",\"\""},
      {"Attack(Nearest([PC]))", "3 n=0,0,0 p=0,0 s=\"\",\"\" o2=2 0 0 0 0 0 0 14 0 0 0 0 \"\""},
      {"Swap(\"a\",Player1)",
       "300 n=0,0,0 p=0,0 s=\"\",\"\" o2=0 0 0 0 0 0 0 0 0 0 0 0 \"a\" o3=0 0 0 0 0 0 0 21 0 0 0 0 \"\""},
      {"ActionOverride(\"Jan\",MoveToPoint([-1.-1]))",
       "23 n=0,0,0 p=-1,-1 s=\"\",\"\" actor=0 0 0 0 0 0 0 0 0 0 0 0 \"Jan\""},
      {"actionoverride(\"Aerie\",Enemy())", "10 n=0,0,0 p=0,0 s=\"\",\"\" actor=0 0 0 0 0 0 0 0 0 0 0 0 \"Aerie\""},
      // Overloads by parameter count; names in any case.
      {"ForceSpellRES(\"sp\",Myself)",
       "181 n=0,0,0 p=0,0 s=\"sp\",\"\" o2=0 0 0 0 0 0 0 1 0 0 0 0 \"\""},
      {"FORCESPELLRES(\"sp\",Myself,12)",
       "181 n=12,0,0 p=0,0 s=\"sp\",\"\" o2=0 0 0 0 0 0 0 1 0 0 0 0 \"\""},
      {"ApplySpell(Myself,CLERIC_BLESS)", "160 n=1101,0,0 p=0,0 s=\"\",\"\" o2=0 0 0 0 0 0 0 1 0 0 0 0 \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const bcs::Script s = compile_text(action_script(c.action));
    ASSERT_EQ(s.blocks.size(), 1u);
    // Only the first action is compared. In the case with two SmallWait calls the second just has
    // to compile.
    EXPECT_EQ(record(s.blocks[0].responses[0].actions.at(0)), c.record);
  }
}

TEST_F(Scripts, TriggersFillTheirFields) {
  struct Case {
    const char* triggers;
    std::vector<std::string> records;
  };
  // Symbols joined with a bar are OR-ed, so 1 and 32 give 33. TriggerOverride turns into two
  // records, NextTriggerObject holding the object and then the inner trigger, and the negation
  // moves to the inner one: the flags are 0 on the first and 1 on the second.
  const Case cases[] = {
      {"Global(\"ReturnedOutside\",\"GLOBAL\",1)", {"0x400F n=1,0,0 f=0 s=\"GLOBALReturnedOutside\",\"\""}},
      // Timers keep name and scope apart.
      {"GlobalTimerExpired(\"t\",\"GLOBAL\")", {"0x4040 n=0,0,0 f=0 s=\"t\",\"GLOBAL\""}},
      {"!See(\"Caveentrance\")", {"0x401C n=0,0,0 f=1 s=\"\",\"\" o=0 0 0 0 0 0 0 0 0 0 0 0 \"Caveentrance\""}},
      {"StateCheck(Myself,STATE_SLEEPING|STATE_HELPLESS)",
       {"0x400A n=33,0,0 f=0 s=\"\",\"\" o=0 0 0 0 0 0 0 1 0 0 0 0 \"\""}},
      {"CheckStatLT(Myself,5,36)", {"0x4027 n=5,36,0 f=0 s=\"\",\"\" o=0 0 0 0 0 0 0 1 0 0 0 0 \"\""}},
      {"NearLocation(Myself,1,2,3)", {"0x4100 n=1,2,3 f=0 s=\"\",\"\" o=0 0 0 0 0 0 0 1 0 0 0 0 \"\""}},
      {"OR(2) True() True()", {"0x4089 n=2,0,0 f=0 s=\"\",\"\"", "0x4023 n=0,0,0 f=0 s=\"\",\"\"",
                               "0x4023 n=0,0,0 f=0 s=\"\",\"\""}},
      // TRIGGER.IDS has NextTriggerObject and no TriggerOverride.
      {"!TriggerOverride(Player1,See([PC]))",
       {"0x40E0 n=0,0,0 f=0 s=\"\",\"\" o=0 0 0 0 0 0 0 21 0 0 0 0 \"\"",
        "0x401C n=0,0,0 f=1 s=\"\",\"\" o=2 0 0 0 0 0 0 0 0 0 0 0 \"\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.triggers);
    const bcs::Script s = compile_text(trigger_script(c.triggers));
    std::vector<std::string> got;
    for (const bcs::Trigger& t : s.blocks.at(0).triggers) got.push_back(record(t));
    // Comparing whole lists also checks how many triggers came out, which matters where one
    // written trigger becomes two.
    EXPECT_EQ(got, c.records);
  }
}

TEST_F(Scripts, TranslationsGiveStringNumbers) {
  // Fixes the number the next new string receives, so the result does not depend on a talk table.
  dc::set_next_strref(100);
  // Translation 5 already has a string number, which is used as it is. Translation 6 holds only
  // text, so it is queued as a new string and takes the next free number, 100.
  dc::add_translations({{5, dlg::TlkString{dlg::Strref{42}}},
                        {6, dlg::TlkString{dlg::LocalString{"new text", "", "new text", ""}}}});
  const bcs::Script s = compile_text(action_script("DisplayString(Myself,@5) DisplayString(Myself,@6)"));
  EXPECT_EQ(s.blocks[0].responses[0].actions[0].n1, 42);
  EXPECT_EQ(s.blocks[0].responses[0].actions[1].n1, 100);
  ASSERT_EQ(dc::new_strings().size(), 1u);
  EXPECT_EQ(dc::new_strings()[0].first.male_text, "new text");
}

// A string number's parameter also takes the text itself, with or without
// a sound, as an inline dialogue text does; the text becomes a new string.
TEST_F(Scripts, TextsWrittenOutGiveStringNumbers) {
  struct Case {
    const char* name;
    std::string action;
    const char* text;
    const char* sound;
  };
  // The blank or tab between text and sound is optional, and an empty text is still a string when
  // a sound follows it.
  const Case cases[] = {
      {"a tilde string", "DisplayString(Myself,~Hello~)", "Hello", ""},
      {"a double-quoted string", "SetName(\"Fade\")", "Fade", ""},
      {"a sound after a blank", "DisplayString(Myself,~I'm sorry~ [FHNS1])", "I'm sorry", "FHNS1"},
      {"a sound after a tab, no blank", "SetName(~x~\t[O#S1])", "x", "O#S1"},
      {"an empty text with a sound", "DisplayString(Myself,~~[FHNDEA])", "", "FHNDEA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty queue, because it expects its text to be the only new string and to
    // get number 100.
    dc::restart();
    dc::set_next_strref(100);
    // The action is written twice to show that equal texts share one string number instead of
    // taking 100 and 101.
    const bcs::Script s = compile_text(action_script(c.action + " " + c.action));
    const auto& actions = s.blocks[0].responses[0].actions;
    EXPECT_EQ(actions[0].n1, 100);
    EXPECT_EQ(actions[1].n1, 100);  // the same text is queued once
    ASSERT_EQ(dc::new_strings().size(), 1u);
    // Text and sound are repeated in both halves of the string. The extra parentheses are needed
    // because the preprocessor would otherwise split the braced list at its commas into separate
    // macro arguments.
    EXPECT_EQ(dc::new_strings()[0].first, (tlk::LocalString{c.text, c.sound, c.text, c.sound}));
  }
}

TEST_F(Scripts, Warnings) {
  struct Case {
    const char* name;
    std::string text;
    std::string printed;
  };
  // One character more than the 32 a variable name may have without a warning.
  const std::string long_name(33, 'v');
  const Case cases[] = {
      {"OR without enough triggers", "IF\n True()\n OR(3)\n True() THEN END",
       "WARNING: [t.baf] line 3: OR(3) is followed by 1 trigger(s)\n"},
      {"a short scope", action_script("SetGlobal(\"x\",\"LOCAL\",1)"),
       "WARNING: [t.baf] line 1: scope [LOCAL] of SetGlobal is not 6 characters long\n"},
      {"a scope in lower case", action_script("SetGlobal(\"x\",\"Global\",1)"),
       "WARNING: [t.baf] line 1: scope [Global] of SetGlobal is not upper case\n"},
      {"an area code in lower case is no scope name", action_script("SetGlobal(\"x\",\"ar0100\",1)"), ""},
      {"a long variable name", action_script("SetGlobal(\"" + long_name + "\",\"GLOBAL\",1)"),
       "WARNING: [t.baf] line 1: variable name [" + long_name + "] is longer than 32 characters\n"},
      {"an integer in brackets", trigger_script("AreaType([OUTDOOR])"),
       "WARNING: [t.baf] line 1: integer parameter written in brackets\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string printed;
    compile_text(c.text, &printed);
    // The whole output is compared, so an additional warning fails the case just as a missing one
    // does.
    EXPECT_EQ(printed, c.printed);
  }
  // The values stay as written.
  EXPECT_EQ(compile_text(action_script("SetGlobal(\"x\",\"LOCAL\",1)")).blocks[0].responses[0].actions[0].str1,
            "LOCALx");
  // The brackets only cause the warning: OUTDOOR is still looked up in AREATYPE.IDS and gives 1.
  EXPECT_EQ(compile_text(trigger_script("AreaType([OUTDOOR])")).blocks[0].triggers[0].n1, 1);
}

TEST_F(Scripts, ErrorsPointAtTheOffendingText) {
  struct Case {
    const char* name;
    std::string text;
    std::string report;
  };
  // Columns count from 1 and include both ends, quotes and brackets too: the argument "1" of
  // SetGlobal covers 46-48. A wrong name or parameter count marks only the function's name, while
  // a wrong argument marks that argument.
  const std::string h = "[t.baf] SCRIPT ERROR at line 1 column ";
  // Several cases sit just past a limit: 4294967296 is the first number too large for 32 bits,
  // eight specifier fields exceed the seven there are, and four integers exceed an action's three.
  // The missing translation prints two messages, a plain error line and then the report with its
  // position.
  const Case cases[] = {
      {"unknown action", action_script("SetGloball(\"a\",\"GLOBAL\",1)"),
       h + "23-32\nNear Text: SetGloball\n\tunknown action [SetGloball]\n"},
      {"unknown trigger", trigger_script("Sea(Myself)"), h + "4-6\nNear Text: Sea\n\tunknown trigger [Sea]\n"},
      {"parameter count", action_script("ForceSpellRES(\"a\",Myself,1,2)"),
       h + "23-35\nNear Text: ForceSpellRES\n\tForceSpellRES takes 2 or 3 parameter(s), 4 given\n"},
      {"an object expected", trigger_script("See(5)"),
       h + "8-8\nNear Text: 5\n\tparameter 1 of See (O:Object*) must be an object\n"},
      {"a string expected", action_script("SetGlobal(\"a\",GLOBAL,1)"),
       h + "37-42\nNear Text: GLOBAL\n\tparameter 2 of SetGlobal (S:Area*) must be a string\n"},
      {"an integer expected", action_script("SetGlobal(\"a\",\"GLOBAL\",\"1\")"),
       h + "46-48\nNear Text: \"1\"\n\tparameter 3 of SetGlobal (I:Value*) must be an integer\n"},
      {"a point expected", action_script("MoveToPoint([1.2.3])"),
       h + "35-41\nNear Text: [1.2.3]\n\tparameter 1 of MoveToPoint (P:Point*) must be a point [x.y]\n"},
      {"an action expected", action_script("ActionOverride(\"x\",5)"),
       h + "42-42\nNear Text: 5\n\tparameter 2 of ActionOverride (A:Action*) must be an action\n"},
      {"symbol not in its table", trigger_script("StateCheck(Myself,CD_STATE_NOTVALID)"),
       h + "22-38\nNear Text: CD_STATE_NOTVALID\n\t[CD_STATE_NOTVALID] is not in STATE.IDS (parameter 2 of StateCheck)\n"},
      {"symbol without a table", action_script("SmallWait(FOREVER)"),
       h + "33-39\nNear Text: FOREVER\n\tparameter 1 of SmallWait takes a number; [FOREVER] names no IDS file\n"},
      {"object word not in OBJECT.IDS", trigger_script("See(Someone)"),
       h + "8-14\nNear Text: Someone\n\t[Someone] is not in OBJECT.IDS\n"},
      {"object function not in OBJECT.IDS", trigger_script("See(FarthestOf(Myself))"),
       h + "8-17\nNear Text: FarthestOf\n\t[FarthestOf] is not in OBJECT.IDS\n"},
      {"too many specifier fields", trigger_script("See([1.2.3.4.5.6.7.8])"),
       h + "8-24\nNear Text: [1.2.3.4.5.6.7.8]\n\tobject specifier has 8 fields, at most 7\n"},
      {"a table missing", action_script("MoveViewPoint([1.2],FAST)"),
       h + "43-46\nNear Text: FAST\n\tcannot find SCROLL.IDS (needed for [FAST])\n"},
      {"a number beyond 32 bits", action_script("SmallWait(4294967296)"),
       h + "33-42\nNear Text: 4294967296\n\tnumber [4294967296] does not fit 32 bits\n"},
      {"a signature without fields for it", action_script("TooManyInts(1,2,3,4)"),
       h + "23-33\nNear Text: TooManyInts\n\tTooManyInts does not fit a compiled script\n"},
      {"an override in an override", action_script("ActionOverride(\"a\",ActionOverride(\"b\",Enemy()))"),
       h + "42-55\nNear Text: ActionOverride\n\tActionOverride cannot hold another ActionOverride\n"},
      {"six identifiers", trigger_script("See(Nearest(Nearest(Nearest(Nearest(Nearest(Nearest(Myself)))))))"),
       h + "8-67\nNear Text: Nearest(Nearest(Nearest(Nearest(Nearest(Nearest(Myself))))))\n"
           "\tobject [Nearest(Nearest(Nearest(Nearest(Nearest(Nearest(Myself))))))] nests more than 5 identifiers\n"},
      {"a double quote in a tilde string", trigger_script("See(~a\"b~)"),
       h + "8-12\nNear Text: ~a\"b~\n\ta string of a compiled script cannot contain a double quote\n"},
      {"a text for an integer that is no string number", action_script("SmallWait(~ten~)"),
       h + "33-37\nNear Text: ~ten~\n\tparameter 1 of SmallWait (I:Time*) must be an integer\n"},
      {"a sound after a string parameter", action_script("SetGlobal(~a~ [S1],\"GLOBAL\",1)"),
       h + "33-40\nNear Text: ~a~ [S1]\n\ta sound [S1] can only follow the text of a string number\n"},
      {"a translation not loaded", action_script("DisplayString(Myself,@5)"),
       "ERROR: No translation provided for @5\n" + h +
           "44-45\nNear Text: @5\n\tNo translation provided for @5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of(c.text), c.report);
  }
}

// Writing an empty text is enough for a table to count as not found. The report then names the
// call that needed the table and does not say that the function is unknown.
TEST_F(Scripts, MissingFunctionTablesNameTheFirstCall) {
  dir_.write("trigger.ids", "");
  EXPECT_EQ(failure_of("IF\n  See(Myself)\nTHEN END"),
            "[t.baf] SCRIPT ERROR at line 2 column 3-5\nNear Text: See\n\tcannot find TRIGGER.IDS (needed for [See])\n");
  // TRIGGER.IDS is still empty at this point, but the script has no trigger, so the missing table
  // goes unnoticed and the report is about ACTION.IDS.
  dir_.write("action.ids", "");
  EXPECT_EQ(failure_of(action_script("Wait(1)")),
            "[t.baf] SCRIPT ERROR at line 1 column 23-26\nNear Text: Wait\n\tcannot find ACTION.IDS (needed for [Wait])\n");
}

TEST_F(Scripts, AnyoneIsZeroWithoutATableAndOverrideNeedsNoTriggerOverride) {
  dir_.write("EA.IDS", "");  // no EA.IDS at all: the demo game compiles [ANYONE] so
  // ANYONE gives 0 with no table to look it up in, so the whole object is empty.
  EXPECT_TRUE(compile_text(trigger_script("See([ANYONE])")).blocks[0].triggers[0].object.empty());
  // A TRIGGER.IDS naming TriggerOverride itself compiles it as written.
  dir_.write("trigger.ids", std::string(trigger_ids) + "0x4200 TriggerOverride(O:Object*,I:Trigger*)\n");
  // Once the table defines TriggerOverride, the call is no longer rewritten into
  // NextTriggerObject. See(Myself) is then checked against an integer parameter, and that failure
  // proves the table's own signature was used.
  EXPECT_NE(failure_of(trigger_script("TriggerOverride(Player1,See(Myself))")).find("must be an integer"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Decompiling

TEST_F(Scripts, DecompiledLayout) {
  const std::string text =
      "IF\n"
      "\t!Global(\"SeenBlockade\",\"GLOBAL\",1)\n"
      "\tOR(2)\n"
      "\t\tSee(\"Caveentrance\")\n"
      "\t\tStateCheck(NearestEnemyOf(LastSeenBy(Myself)),33)\n"
      "\tSee([PC.0.0.LONG_BOW])\n"
      "\tGlobalTimerExpired(\"t\",\"GLOBAL\")\n"
      "THEN\n"
      "\tRESPONSE #100\n"
      "\t\tSetGlobal(\"SeenBlockade\",\"GLOBAL\",1)\n"
      "\t\tActionOverride(\"Jan\",MoveToPoint([-1.-1]))\n"
      "\t\tApplySpellRES(\"spwi101\",Player1)\n"
      "\t\tSaveLocation(\"LOCALS\",\"loc\",[10.20])\n"
      "\t\tEscapeAreaMove(\"AR0020\",672,604,-3)\n"
      "\t\tAttack(LastSeenBy)\n"
      "\tRESPONSE #0\n"
      "END\n"
      "\n"
      "IF\n"
      "THEN\n"
      "END\n"
      "\n";
  const bcs::Script compiled = compile_text(text);
  std::string printed;
  EXPECT_EQ(decompile_script(compiled, &printed), text);
  EXPECT_EQ(printed, "");
  // A script without blocks gives no text at all, not an empty block.
  EXPECT_EQ(decompile_script(bcs::Script{}), "");
}

TEST_F(Scripts, DecompiledValuesReadBackTheSame) {
  struct Case {
    const char* name;
    std::string text;  // as compiled
    std::string decompiled;
  };
  // LONG_BOW and MAGE_ALL share the value 202, and the first line of the table wins when printing.
  // Nearest(Nothing(Myself)) is stored as 1, 0, 14, so a zero identifier must not be taken for the
  // end of the chain.
  const Case cases[] = {
      {"OR-ed values print as their number", trigger_script("StateCheck(Myself,STATE_SLEEPING|STATE_HELPLESS)"),
       "StateCheck(Myself,33)"},
      {"the first name of a duplicated value", trigger_script("See([0.0.0.MAGE_ALL])"), "See([0.0.0.LONG_BOW])"},
      {"a short packed field is all scope", action_script("SetGlobal(\"\",\"GLOB\",1)"),
       "SetGlobal(\"\",\"GLOB\",1)"},
      {"the empty object", trigger_script("See([ANYONE])"), "See([ANYONE])"},
      {"F() reads as F", trigger_script("See(LastSeenBy())"), "See(LastSeenBy)"},
      {"a name inside functions", trigger_script("See(Nearest(\"Jan\"))"), "See(Nearest(\"Jan\"))"},
      {"an identifier 0 inside a chain", trigger_script("See(Nearest(Nothing(Myself)))"),
       "See(Nearest(Nothing(Myself)))"},
      {"a symbol with a table", action_script("ApplySpell(Myself,1101)"), "ApplySpell(Myself,CLERIC_BLESS)"},
      {"two objects", action_script("Swap(\"a\",[ANYONE])"), "Swap(\"a\",[ANYONE])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bcs::Script compiled = compile_text(c.text);
    const std::string text = decompile_script(compiled);
    // The leading tab and the line end make sure that the expected text fills the rest of its line
    // and is not just part of a longer call.
    EXPECT_NE(text.find("\t" + c.decompiled + "\n"), std::string::npos) << text;
    // The printed form may differ from the source, as with 33 for two state names, but it has to
    // compile to an equal script.
    EXPECT_EQ(compile_text(text), compiled);
  }
}

TEST_F(Scripts, AnyoneDefinedOtherThanZeroPrintsAsZero) {
  dir_.write("EA.IDS", "2 PC\n30 ANYONE\n");
  // With ANYONE defined as 30, printing the empty object as [ANYONE] would change it to 30 when
  // compiled again, so it has to print as [0].
  EXPECT_NE(decompile_script(compile_text(trigger_script("See([0])"))).find("See([0])"), std::string::npos);
}

TEST_F(Scripts, FieldsNoParameterShowsAreLostWithAWarning) {
  // Two blocks: the first holds the action and the second the trigger. The warnings count blocks
  // from 1, which is why they name block 1 and block 2.
  bcs::Script s = compile_text(action_script("SmallWait(5)") + "\n" + trigger_script("See(\"x\")"));
  s.blocks[0].responses[0].actions[0].n2 = 7;     // SmallWait has one integer
  s.blocks[0].responses[0].actions[0].str1 = "a";
  s.blocks[1].triggers[0].flags = 3;               // bit 1 means nothing
  s.blocks[1].triggers[0].object.numbers[0] = 2;   // a name and a specifier
  std::string printed;
  const std::string text = decompile_script(s, &printed);
  EXPECT_NE(text.find("\t\tSmallWait(5)\n"), std::string::npos);
  EXPECT_NE(text.find("\t!See(\"x\")\n"), std::string::npos);
  // Each warning sums up the lost fields of one call: n2 and str1 for SmallWait, the extra flag
  // bit and the specifier number for See. Flags of 3 still contain bit 0, so the trigger prints
  // negated, and the object's name is kept over its specifier.
  EXPECT_EQ(printed,
            "WARNING: [t.bcs] block 1: 2 field(s) of SmallWait are not parameters and are lost\n"
            "WARNING: [t.bcs] block 2: 2 field(s) of See are not parameters and are lost\n");
}

TEST_F(Scripts, SignatureChoiceAndUnknownNumbers) {
  bcs::Script s;
  s.blocks.emplace_back();
  s.blocks[0].responses.emplace_back();
  bcs::Action a;
  a.id = 160;
  a.str1 = "spwi101";
  s.blocks[0].responses[0].actions.push_back(a);  // only ApplySpellRES has a string
  // Number 160 belongs to ApplySpell and to ApplySpellRES, and the filled string decides for the
  // second. The object was never set, so it prints as [ANYONE].
  EXPECT_NE(decompile_script(s).find("ApplySpellRES(\"spwi101\",[ANYONE])"), std::string::npos);
  a.str1.clear();
  a.n1 = 1101;
  s.blocks[0].responses[0].actions[0] = a;        // the first line fits as well
  EXPECT_NE(decompile_script(s).find("ApplySpell([ANYONE],CLERIC_BLESS)"), std::string::npos);

  const auto failure = [&](const bcs::Script& script) {
    try {
      decompile_script(script);
    } catch (const util::Failure& f) {
      return std::string(f.what());
    }
    return std::string("decompiled");
  };
  s.blocks[0].responses[0].actions[0].id = 4;
  EXPECT_EQ(failure(s), "action 4 is not in ACTION.IDS");
  // Puts back the valid action 160 first; otherwise the unknown number 4 would be reported again
  // instead of the identifier.
  s.blocks[0].responses[0].actions[0] = a;
  // Index 7 is the first identifier, right after the seven specifier fields.
  s.blocks[0].responses[0].actions[0].object2.numbers[7] = 99;
  EXPECT_EQ(failure(s), "object identifier 99 is not in OBJECT.IDS");
  bcs::Trigger t;
  t.id = 0x4999;
  s.blocks[0].triggers.push_back(t);
  // The action still has its unknown identifier 99, so this message also shows that a block's
  // triggers are handled before its responses. The number is given in both forms, 18841 being
  // 0x4999.
  EXPECT_EQ(failure(s), "trigger 18841 (0x4999) is not in TRIGGER.IDS");
  dir_.write("trigger.ids", "");
  // No call can be named without the table, so the message gives the script's name instead.
  EXPECT_EQ(failure(s), "cannot find TRIGGER.IDS (needed for [t.bcs])");
}

TEST_F(Scripts, JobsCheckTheLayoutAndReadTablesAfresh) {
  const std::string src = trigger_script("StateCheck(Myself,CD_STATE_NOTVALID)");
  {
    // Keeps the expected error report off the test's own output.
    ConsoleCapture quiet;
    EXPECT_THROW(compile_baf(game_, "t.baf", src), util::Failure);
  }
  // A mod appends to STATE.IDS between two jobs.
  dir_.write("state.ids", "1 STATE_SLEEPING\n0x80101FEF CD_STATE_NOTVALID\n");
  // The same game object is used as in the failed job, so the new symbol is only found if the
  // table is read again and not kept from before.
  const std::string bytes = compile_baf(game_, "t.baf", src);
  // 0x80101FEF is above the signed range and is written as -2146426897. The number 16394 before it
  // is StateCheck's 0x400A in decimal.
  EXPECT_NE(bytes.find("16394 -2146426897 0 0 0"), std::string::npos) << bytes;
  // The negative number has to match the table's hexadecimal entry again for the symbol's name to
  // come back.
  EXPECT_EQ(decompile_bcs(game_, "t.bcs", bytes), "IF\n\tStateCheck(Myself,CD_STATE_NOTVALID)\nTHEN\nEND\n\n");
}

// The game's scripts decide the object layout: its first compiled script.
TEST(GameLayout, CompilingForAnotherLayoutFails) {
  testing::TempDir dir;
  testing::KeyWriter key;
  // The key names the archive with a backslash, while the file is written below as data/s.bif.
  key.add_biff("data\\s.bif");
  testing::BiffWriter biff;
  // The value returned for the file added to the archive ties the key's entry to it, and both
  // calls must be given the same type. The script's object has 14 numbers, two more than the
  // layout the compiler supports.
  key.add_resource("FIRST", 0x3EF, 0,
                   biff.add_file("SC\nCR\nCO\nTR\n1 0 0 0 0 \"\" \"\" OB\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 \"\"OB\n",
                                 0x3EF));
  dir.write("chitin.key", key.bytes());
  dir.write("data/s.bif", biff.bytes());
  dir.write("dialog.tlk", testing::tlk_file_of_texts({"zero"}));
  load::reset_settings();
  load::set_game_dirs({dir.path()});
  // A layout remembered from an earlier test would be used in place of the one in this game's
  // script.
  bcs::forget_game_layout();
  ConsoleCapture console;
  load::Game game = load::load_game();
  // Drops what loading the game printed, so the text checked below can only come from the compile
  // job.
  console.clear();
  try {
    compile_baf(game, "t.baf", "IF True() THEN END");
    ADD_FAILURE() << "compiled";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(),
                 "this game's scripts use objects of 14 numbers; only the 12-number layout is supported");
  }
  EXPECT_NE(console.text().find("] game family unknown: its scripts use objects of 14 numbers\n"),
            std::string::npos)
      << console.text();
  // This test does not use the fixture, so it has to clear the game directory and the 14-number
  // layout itself before other tests run.
  load::reset_settings();
  bcs::forget_game_layout();
}

}  // namespace
}  // namespace tavik::bafc
