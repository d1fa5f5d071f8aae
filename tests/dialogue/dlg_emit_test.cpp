/*
 * Checks the text written for dialogues, both the D source and the TRA translation file, largely
 * against exact expected strings. Most tests build a Dialogue in memory, look its strrefs up in
 * the small tables below, and pass both to emit_d_text, often through the local emit helper.
 * Settings, from records, translation numbers and script variables outlive a single call, so the
 * fixture clears them around each test. The later tests cover failures part way through a state,
 * REPLACE blocks, closing of the output files, and a real dialogue from a demo game if one is
 * found.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "dialogue/dlg.h"
#include "foundation/backup.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/var.h"
#include "resources/tlk.h"
#include "support/console_capture.h"
#include "support/temp_dir.h"

namespace tavik::dlg {
namespace {

using testing::ConsoleCapture;

// Tests on this fixture may change settings() or set variables freely: the state is cleared both
// before and after, so neither a previous test nor a failed assertion leaks into the next one.
class EmitTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Static and callable in mid-test, because a loop over cases needs the same clean start for each
  // case as a whole test gets. Any new process-wide table that affects the output belongs here
  // too.
  static void reset() {
    settings() = Settings{};
    clear_from_table();
    clear_tra_table();
    var::reset();
  }
};

tlk::TlkEntry entry(const std::string& text, const std::string& sound = "") {
  tlk::TlkEntry e;
  e.text = text;
  e.sound = sound;
  return e;
}

// A strref is the index into this table, so valid ones run from 0 to 6, and tests use 77, 99 or
// 1000 and up for the invalid case. Entry 1 is the one with a sound, hence the [HELLO1] after
// ~Hello~ in the expected texts.
const Tlk male = {entry("Zero"), entry("Hello", "HELLO1"), entry("Yes"), entry("Three"),
                  entry("Four"), entry("Bye"), entry("Quest")};
// The female table differs at 1, is equal at 5 and 6, and ends before 2.
const Tlk female = {entry("Zero"), entry("Hallo")};

// Journal comes right after reply and both are optional strrefs, so swapping them compiles; pass
// std::nullopt to skip one. Flags decide how a journal is printed: 64 gives UNSOLVED_JOURNAL, 0
// gives plain JOURNAL.
Transition with(TransitionTarget next, std::optional<TlkString> reply = std::nullopt,
                std::optional<TlkString> journal = std::nullopt, std::optional<std::string> trigger = std::nullopt,
                std::optional<std::string> action = std::nullopt, int flags = 0) {
  Transition t = make_transition(next);
  t.reply_text = reply;
  t.journal_text = journal;
  t.trigger = trigger;
  t.action = action;
  t.flags = flags;
  return t;
}

// Two states exercising every part of a state block.
Dialogue sample() {
  Dialogue d;
  d.name = "TEST";
  // The three transitions give the three endings EXIT, GOTO and EXTERN: a target in TEST itself
  // becomes GOTO 1, one in OTHER becomes EXTERN ~OTHER~ 3. The blanks and the \r\n in the scripts
  // are deliberate, since the output must drop the blanks before the line end and keep a bare \n.
  DialogueState s0 = make_state(Strref{1}, "0",
                                {with(Exit{}, Strref{5}),
                                 with(State{"TEST", 1}, std::nullopt, Strref{6}, "Global(\"a\",\"LOCALS\",1)  \r\n",
                                      "SetGlobal(\"a\",\"LOCALS\",2)\r\nEscapeArea()", 64),
                                 with(State{"OTHER", 3})});
  s0.trigger = "True()";
  // A lone weight cannot be out of order, so no WEIGHT clause or banner is expected for this
  // dialogue.
  s0.weight = 0;
  d.states.push_back(s0);
  // Strref 99 lies past the end of the table and must come out as an <Invalid Strref 99> marker
  // instead of stopping the run.
  d.states.push_back(make_state(Strref{99}, "1", {with(Exit{}, Strref{2})}));
  return d;
}

// Passing a state number as only writes that single block, without the BEGIN ~NAME~ header. A
// non-null tra switches the texts to @ numbers and receives the translation lines.
std::string emit(const Dialogue& d, const Tlk* ftlk = nullptr, std::string* tra = nullptr,
                 std::optional<int> only = std::nullopt) {
  // Held until the function returns, so that the "created from" message does not clutter the test
  // output.
  const ConsoleCapture quiet;
  std::string out;
  emit_d_text(d, "out.d", male, ftlk, out, tra, only);
  return out;
}

TEST_F(EmitTest, WholeDialogueUnderEachSetting) {
  // Settings are filled by position: the first value governs the from lists, the second the
  // comments, the third whether texts replace the strref numbers. The from list is itself a
  // comment, so the second case has none although its first value is true.
  const struct {
    const char* name;
    Settings settings;
    bool with_female;
    std::string expected;
  } cases[] = {
      {"defaults", {}, false,
       "BEGIN ~TEST~\n"
       "\n"
       "IF ~True()~ THEN BEGIN 0 // from:\n"
       "  SAY #1 /* ~Hello~ [HELLO1] */\n"
       "  IF ~~ THEN REPLY #5 /* ~Bye~ */ EXIT\n"
       "  IF ~Global(\"a\",\"LOCALS\",1)\n"
       "~ THEN DO ~SetGlobal(\"a\",\"LOCALS\",2)\n"
       "EscapeArea()~ UNSOLVED_JOURNAL #6 /* ~Quest~ */ GOTO 1\n"
       "  IF ~~ THEN EXTERN ~OTHER~ 3\n"
       "END\n"
       "\n"
       "IF ~~ THEN BEGIN 1 // from: OTHER:4.2 0.1\n"
       "  SAY #99 /* <Invalid Strref 99> */\n"
       "  IF ~~ THEN REPLY #2 /* ~Yes~ */ EXIT\n"
       "END\n"},
      {"no comments", {true, false, false, false}, false,
       "BEGIN ~TEST~\n"
       "\n"
       "IF ~True()~ THEN BEGIN 0\n"
       "  SAY #1\n"
       "  IF ~~ THEN REPLY #5 EXIT\n"
       "  IF ~Global(\"a\",\"LOCALS\",1)\n"
       "~ THEN DO ~SetGlobal(\"a\",\"LOCALS\",2)\n"
       "EscapeArea()~ UNSOLVED_JOURNAL #6 GOTO 1\n"
       "  IF ~~ THEN EXTERN ~OTHER~ 3\n"
       "END\n"
       "\n"
       "IF ~~ THEN BEGIN 1\n"
       "  SAY #99\n"
       "  IF ~~ THEN REPLY #2 EXIT\n"
       "END\n"},
      {"text, no from", {false, true, true, false}, false,
       "BEGIN ~TEST~\n"
       "\n"
       "IF ~True()~ THEN BEGIN 0\n"
       "  SAY ~Hello~ [HELLO1] /* #1 */\n"
       "  IF ~~ THEN REPLY ~Bye~ /* #5 */ EXIT\n"
       "  IF ~Global(\"a\",\"LOCALS\",1)\n"
       "~ THEN DO ~SetGlobal(\"a\",\"LOCALS\",2)\n"
       "EscapeArea()~ UNSOLVED_JOURNAL ~Quest~ /* #6 */ GOTO 1\n"
       "  IF ~~ THEN EXTERN ~OTHER~ 3\n"
       "END\n"
       "\n"
       "IF ~~ THEN BEGIN 1\n"
       "  SAY <Invalid Strref 99> /* #99 */\n"
       "  IF ~~ THEN REPLY ~Yes~ /* #2 */ EXIT\n"
       "END\n"},
      {"text without comments, female table", {true, false, true, false}, true,
       "BEGIN ~TEST~\n"
       "\n"
       "IF ~True()~ THEN BEGIN 0\n"
       "  SAY ~Hello~ [HELLO1] ~Hallo~\n"
       "  IF ~~ THEN REPLY ~Bye~ <Invalid Strref 5> EXIT\n"
       "  IF ~Global(\"a\",\"LOCALS\",1)\n"
       "~ THEN DO ~SetGlobal(\"a\",\"LOCALS\",2)\n"
       "EscapeArea()~ UNSOLVED_JOURNAL ~Quest~ <Invalid Strref 6> GOTO 1\n"
       "  IF ~~ THEN EXTERN ~OTHER~ 3\n"
       "END\n"
       "\n"
       "IF ~~ THEN BEGIN 1\n"
       "  SAY <Invalid Strref 99>\n"
       "  IF ~~ THEN REPLY ~Yes~ <Invalid Strref 2> EXIT\n"
       "END\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The from records would otherwise pile up from case to case and lengthen the expected list.
    reset();
    settings() = c.settings;
    // Emitting does not fill the from list by itself, so both sources are recorded by hand. State
    // 1 then shows "OTHER:4.2 0.1": the later record stands first, and a source inside the same
    // dialogue drops its name.
    record_from("TEST", 1, {"TEST", 0, 1});
    record_from("TEST", 1, {"OTHER", 4, 2});
    std::string text;
    ConsoleCapture out;
    emit_d_text(sample(), "out.d", male, c.with_female ? &female : nullptr, text, nullptr, std::nullopt);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(out.text(), "[out.d] created from [TEST.DLG]\n");
  }
}

TEST_F(EmitTest, FemaleTextEqualToMaleIsNotRepeated) {
  // A separate copy, so the female text has to be recognised as equal by its content and not by
  // sharing the table. The searched line ends right after [HELLO1], which rules out a second text.
  const Tlk same = male;
  const std::string d = emit(sample(), &same);
  EXPECT_NE(d.find("  SAY #1 /* ~Hello~ [HELLO1] */\n"), std::string::npos) << d;
}

TEST_F(EmitTest, HeaderFlags) {
  Dialogue d;
  d.name = "F";
  // The number is part of the D syntax and stays when comments are off; just the remark behind it
  // goes. With no states the header is the whole output.
  d.flags = 7;
  EXPECT_EQ(emit(d), "BEGIN ~F~ 7 // non-zero flags may indicate non-pausing dialogue\n");
  settings().emit_comments = false;
  EXPECT_EQ(emit(d), "BEGIN ~F~ 7\n");
}

TEST_F(EmitTest, NonTrivialWeights) {
  // State 0's trigger is stored after state 1's and state 3's: the weights
  // decrease in state order, so they are printed with a banner.
  Dialogue d;
  d.name = "W";
  for (int i = 0; i < 4; ++i) d.states.push_back(make_state(Strref{0}, std::to_string(i), {}));
  // Sorted by weight the order is state 1 (0), state 3 (1), state 0 (2). State 0 is therefore
  // tried after two states that follow it in the file, and its comment lists 1 and 3. State 2 has
  // no trigger and no weight, so it gets no clause.
  const std::pair<const char*, std::optional<int>> triggers[] = {{"A()", 2}, {"B()", 0}, {"", std::nullopt}, {"D()", 1}};
  for (int i = 0; i < 4; ++i) {
    d.states[i].trigger = triggers[i].first;
    d.states[i].weight = triggers[i].second;
  }
  const std::string bar(50, '/');
  EXPECT_EQ(emit(d),
            "BEGIN ~W~\n" + bar + "\n// WARNING: this file contains non-trivial WEIGHTs\n" + bar +
                "\n"
                "\nIF WEIGHT #2 /* Triggers after states #: 1 3 even though they appear after this state */\n"
                "~A()~ THEN BEGIN 0 // from:\n  SAY #0 /* ~Zero~ */\nEND\n"
                "\nIF WEIGHT #0 ~B()~ THEN BEGIN 1 // from:\n  SAY #0 /* ~Zero~ */\nEND\n"
                "\nIF ~~ THEN BEGIN 2 // from:\n  SAY #0 /* ~Zero~ */\nEND\n"
                "\nIF WEIGHT #1 ~D()~ THEN BEGIN 3 // from:\n  SAY #0 /* ~Zero~ */\nEND\n");
  settings().emit_comments = false;
  // Writing state 0 alone drops header and banner but keeps WEIGHT #2: whether weights are trivial
  // is judged over the whole dialogue, not over the states written.
  EXPECT_EQ(emit(d, nullptr, nullptr, 0), "\nIF WEIGHT #2 ~A()~ THEN BEGIN 0\n  SAY #0\nEND\n");

  // Increasing weights are trivial: no banner and no WEIGHT clauses.
  d.states[0].weight = 0;
  // States 0, 1 and 3 now hold 0, 1 and 2. The gap at state 2, which has no weight, does not break
  // the rising order.
  d.states[1].weight = 1;
  d.states[3].weight = 2;
  settings().emit_comments = true;
  const std::string plain = emit(d);
  EXPECT_EQ(plain.find("WEIGHT"), std::string::npos) << plain;
}

TEST_F(EmitTest, TranslationFile) {
  // SAY first, then per transition the journal before the reply; a text
  // seen before keeps its number, also in a later dialogue of the run.
  Dialogue d;
  d.name = "T";
  // Numbers are handed out as follows: SAY 1 takes @1, journal 6 takes @2, reply 5 takes @3, the
  // second reply finds @1 again, and 77 takes @4. The printed line still puts REPLY before
  // JOURNAL, so @3 appears ahead of @2.
  d.states.push_back(make_state(Strref{1}, "0",
                                {with(Exit{}, Strref{5}, Strref{6}), with(Exit{}, Strref{1}), with(Exit{}, Strref{77})}));
  std::string tra;
  ConsoleCapture out;
  EXPECT_EQ(emit(d, &female, &tra),
            "BEGIN ~T~\n"
            "\n"
            "IF ~~ THEN BEGIN 0 // from:\n"
            "  SAY @1 /* ~Hello~ [HELLO1] #1 */\n"
            "  IF ~~ THEN REPLY @3 /* ~Bye~ #5 */ JOURNAL @2 /* ~Quest~ #6 */ EXIT\n"
            "  IF ~~ THEN REPLY @1 /* ~Hello~ [HELLO1] #1 */ EXIT\n"
            "  IF ~~ THEN REPLY @4 /* <Invalid Strref 77> #77 */ EXIT\n"
            "END\n");
  // Strrefs 5 and 6 are missing from the female table alone, so the marker follows the male text.
  // Strref 77 is missing from both, which makes the two texts equal, and the marker is written
  // once.
  EXPECT_EQ(tra,
            "// T translation file\n"
            "@1   = ~Hello~ [HELLO1] ~Hallo~\n"
            "@2   = ~Quest~ <Invalid Strref 6>\n"
            "@3   = ~Bye~ <Invalid Strref 5>\n"
            "@4   = <Invalid Strref 77>\n");
  EXPECT_EQ(tra_counter(), 4);
  // The lookup key is the complete rendered text, male and female parts together, not the strref.
  EXPECT_EQ(tra_number("~Bye~ <Invalid Strref 5>"), 3);

  // A second dialogue: only its new text gets a line, numbered on.
  settings().emit_comments = false;
  // Turns each line round: the strref becomes the value and the text moves into a comment, which
  // is written even though emit_comments is off.
  settings().emit_tra_strrefs = true;
  Dialogue e;
  e.name = "U";
  // Strref 5 was numbered in the first dialogue, so SAY reuses @3 and adds no line to tra2; strref
  // 2 is new and continues at @5.
  e.states.push_back(make_state(Strref{5}, "0", {with(Exit{}, Strref{2})}));
  std::string tra2;
  EXPECT_EQ(emit(e, &female, &tra2), "BEGIN ~U~\n\nIF ~~ THEN BEGIN 0\n  SAY @3\n  IF ~~ THEN REPLY @5 EXIT\nEND\n");
  EXPECT_EQ(tra2, "@5   = #2 /* ~Yes~ <Invalid Strref 2> */\n");
}

TEST_F(EmitTest, OneMaleTextWithTwoFemaleTextsKeepsBoth) {
  const Tlk m = {entry("Hi"), entry("Hi"), entry("Hi")};
  // Strrefs 0 and 2 share the pair Hi/Hey and therefore @1, while strref 1 pairs Hi with Yo and
  // needs its own @2. Keying on the male text alone would lose "Yo".
  const Tlk f = {entry("Hey"), entry("Yo"), entry("Hey")};
  Dialogue d;
  d.name = "F";
  d.states.push_back(make_state(Strref{0}, "0", {with(Exit{}, Strref{1}), with(Exit{}, Strref{2})}));
  settings().emit_comments = false;
  const ConsoleCapture quiet;
  std::string out;
  std::string tra;
  emit_d_text(d, "out.d", m, &f, out, &tra, std::nullopt);
  EXPECT_EQ(tra, "@1   = ~Hi~ ~Hey~\n@2   = ~Hi~ ~Yo~\n");
  EXPECT_NE(out.find("  SAY @1\n  IF ~~ THEN REPLY @2 EXIT\n  IF ~~ THEN REPLY @1 EXIT\n"),
            std::string::npos)
      << out;
}

TEST_F(EmitTest, TraNumbersAreLeftAlignedInThreeColumns) {
  Dialogue d;
  d.name = "N";
  std::vector<Transition> ts;
  // Each strref is past the table and its marker contains the number, so no two texts coincide.
  // SAY takes @1 and transition i takes @(i+2): i = 97 gives strref 1097 at @99, and i = 999 gives
  // strref 1999 at @1001, which outgrows the three columns.
  for (int i = 0; i < 1000; ++i) ts.push_back(with(Exit{}, Strref{1000 + i}));
  d.states.push_back(make_state(Strref{0}, "0", ts));
  std::string tra;
  settings().emit_comments = false;
  emit(d, nullptr, &tra);
  EXPECT_EQ(tra.substr(0, 33), "@1   = ~Zero~\n@2   = <Invalid Str");
  EXPECT_NE(tra.find("\n@99  = <Invalid Strref 1097>\n@100 = <Invalid Strref 1098>\n"), std::string::npos);
  EXPECT_NE(tra.find("\n@1001 = <Invalid Strref 1999>\n"), std::string::npos);
}

TEST_F(EmitTest, ScriptTextsAreSubstitutedAndNormalised) {
  var::set_var("KIT", "12");
  Dialogue d;
  d.name = "V";
  // The trailing \r\n\t must shrink to one \n, and the two blanks between the calls in the action
  // must become a line break. %KIT% is replaced in the state trigger, the transition trigger and
  // the action alike.
  d.states.push_back(make_state(Strref{0}, "0", {with(Exit{}, std::nullopt, std::nullopt, "Kit(Player1,%KIT%)\r\n\t",
                                                      "SetGlobal(\"k\",\"GLOBAL\",%KIT%)  ActionOverride()")}));
  d.states[0].trigger = "See(%KIT%)";
  settings().emit_comments = false;
  EXPECT_EQ(emit(d, nullptr, nullptr, 0),
            "\nIF ~See(12)~ THEN BEGIN 0\n  SAY #0\n"
            "  IF ~Kit(Player1,12)\n~ THEN DO ~SetGlobal(\"k\",\"GLOBAL\",12)\nActionOverride()~ EXIT\nEND\n");
}

TEST_F(EmitTest, UnresolvedFormsReportStateAndTransition) {
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one damages
    // state 1 and leaves state 0 intact.
    void (*spoil)(Dialogue&);
    std::string kept;  // what the second state's block had written
    std::string console;
  } cases[] = {
      {"symbolic", [](Dialogue& d) { d.states[1].transitions[0].next = Symbolic{"TEST", "x"}; },
       "\nIF ~~ THEN BEGIN 1\n  SAY #99\n",
       "ERROR: problem emitting trans 0: emit_d : symbolic next\n"
       "ERROR: problem emitting state 1: emit_d : symbolic next\n"},
      {"copy trans", [](Dialogue& d) { d.states[1].transitions[0].next = CopyTrans{"TEST", "x"}; },
       "\nIF ~~ THEN BEGIN 1\n  SAY #99\n",
       "ERROR: problem emitting trans 0: emit_d : unresolved COPY_TRANS\n"
       "ERROR: problem emitting state 1: emit_d : unresolved COPY_TRANS\n"},
      {"tra reply", [](Dialogue& d) { d.states[1].transitions[0].reply_text = TraRef{7}; },
       "\nIF ~~ THEN BEGIN 1\n  SAY #99\n",
       "ERROR: problem emitting trans 0: emit_d:ts: ts\n"
       "ERROR: problem emitting state 1: emit_d:ts: ts\n"},
      {"local say", [](Dialogue& d) { d.states[1].say_text = LocalString{"hi", "", "", ""}; },
       "\nIF ~~ THEN BEGIN 1", "ERROR: problem emitting state 1: emit_d:ts: lse\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings().emit_comments = false;
    Dialogue d = sample();
    c.spoil(d);
    std::string text;
    ConsoleCapture out;
    // The failure is reported on its way out, first with the transition number and then with the
    // state number, and still reaches the caller. A bad SAY text fails before any transition is
    // reached, so that case has a single line.
    EXPECT_THROW(emit_d_text(d, "out.d", male, nullptr, text, nullptr, std::nullopt), util::Failure);
    // Text written before the failure stays in the output string, so the comparison starts at the
    // second block and shows exactly where writing stopped.
    const std::size_t second = text.find("\nIF ~~ THEN BEGIN 1");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(text.substr(second), c.kept);
    EXPECT_EQ(out.text(), c.console);
  }
}

TEST_F(EmitTest, ReplaceBlockHoldsTheChangedStatesOnly) {
  Dialogue old_d = sample();
  Dialogue new_d = sample();
  // One changed flag in a transition makes the whole of state 1 count as changed; state 0 is equal
  // on both sides and is left out.
  new_d.states[1].transitions[0].flags = 128;
  settings().emit_comments = false;
  std::string out;
  emit_replace_text(out, old_d, new_d, male, nullptr);
  EXPECT_EQ(out, "REPLACE ~TEST~\n\n\nIF ~~ THEN BEGIN 1\n  SAY #99\n  IF ~~ THEN REPLY #2 FLAGS 128 EXIT\nEND\n\nEND\n");

  std::string same;
  // With no differences the REPLACE frame is still written, just without blocks.
  emit_replace_text(same, old_d, old_d, male, nullptr);
  EXPECT_EQ(same, "REPLACE ~TEST~\n\n\nEND\n");

  // States are compared in pairs by position, so unequal counts are refused with a Failure.
  new_d.states.pop_back();
  std::string bad;
  try {
    emit_replace_text(bad, old_d, new_d, male, nullptr);
    ADD_FAILURE() << "no failure";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "different number of states");
  }
}

TEST_F(EmitTest, ReplaceWeightAndLabelDifferencesCount) {
  Dialogue old_d = sample();
  Dialogue new_d = sample();
  new_d.states[0].weight = 3;
  // The label is compared although the block heading prints the state's number: the search below
  // finds BEGIN 1, not "other".
  new_d.states[1].label = "other";
  settings().emit_comments = false;
  std::string out;
  emit_replace_text(out, old_d, new_d, male, nullptr);
  EXPECT_NE(out.find("BEGIN 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("BEGIN 1\n"), std::string::npos) << out;
}

TEST_F(EmitTest, FilesAreWrittenAndClosed) {
  testing::TempDir dir;
  const Dialogue d = sample();
  {
    util::OutFile d_out = util::prepare_to_write(dir.file("x.d"), false);
    util::OutFile tra_out = util::prepare_to_write(dir.file("x.tra"), false);
    ConsoleCapture out;
    emit_d(d, "x.d", male, nullptr, d_out, &tra_out, std::nullopt);
    // Emitting a whole dialogue closes both outputs, which is why the files can be read back
    // afterwards without a close here.
    EXPECT_EQ(d_out.get(), nullptr);
    EXPECT_EQ(tra_out.get(), nullptr);
  }
  EXPECT_EQ(testing::read_file(dir.file("x.d")).substr(0, 48), "BEGIN ~TEST~\n\nIF ~True()~ THEN BEGIN 0 // from:\n");
  EXPECT_EQ(testing::read_file(dir.file("x.tra")).substr(0, 21), "// TEST translation f");

  // One state leaves the D output open for more.
  util::OutFile part = util::prepare_to_write(dir.file("y.d"), false);
  // With a state number the caller keeps ownership of the open output, can append to it, and must
  // close it. The from list is empty because no source was recorded, even though the whole
  // dialogue was emitted just before.
  emit_d(d, "y.d", male, nullptr, part, nullptr, 1);
  ASSERT_NE(part.get(), nullptr);
  part.write("more");
  part.close();
  EXPECT_EQ(testing::read_file(dir.file("y.d")),
            "\nIF ~~ THEN BEGIN 1 // from:\n  SAY #99 /* <Invalid Strref 99> */\n"
            "  IF ~~ THEN REPLY #2 /* ~Yes~ */ EXIT\nEND\nmore");
}

TEST_F(EmitTest, RiddlerDecompiles) {
  const std::string dir = testing::shared_dir();
  const std::string dlg_bytes = dir.empty() ? "" : testing::read_file(dir + "/games/demo/override/riddler.dlg");
  const std::string tlk_bytes = dir.empty() ? "" : testing::read_file(dir + "/games/demo/dialog.tlk");
  if (dlg_bytes.empty() || tlk_bytes.empty()) GTEST_SKIP() << "demo game not found under " << dir;
  ConsoleCapture out;
  const Tlk table = tlk::load_tlk("dialog.tlk", tlk_bytes);
  // Loading also records which transition leads to which state; without that the from check at the
  // end would find an empty list. The name comes out in capitals whatever the case given here.
  const Dialogue d = load_dlg("riddler", dlg_bytes);
  std::string text, tra;
  emit_d_text(d, "RIDDLER.D", table, nullptr, text, &tra, std::nullopt);
  EXPECT_EQ(text.substr(0, 71), "BEGIN ~RIDDLER~ 7 // non-zero flags may indicate non-pausing dialogue\n\n");
  // Every state is a block, and every SAY names a text of the table.
  std::size_t blocks = 0, says = 0;
  // Transition lines are indented by two blanks, so "\nIF " matches state headings alone.
  for (std::size_t p = text.find("\nIF "); p != std::string::npos; p = text.find("\nIF ", p + 1)) ++blocks;
  for (std::size_t p = text.find("\n  SAY @"); p != std::string::npos; p = text.find("\n  SAY @", p + 1)) ++says;
  EXPECT_EQ(blocks, 16u);
  EXPECT_EQ(says, 16u);
  EXPECT_EQ(text.find("Invalid Strref"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(tra.substr(0, 30), "// RIDDLER translation file\n@1");
  // Riddler talks only to itself: its own transitions fill the from comments.
  EXPECT_EQ(text.find("EXTERN"), std::string::npos);
  EXPECT_NE(text.find("THEN BEGIN 1 // from: 0."), std::string::npos);
}

}  // namespace
}  // namespace tavik::dlg
