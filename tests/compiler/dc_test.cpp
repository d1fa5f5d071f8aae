#include "compiler/dc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "foundation/text.h"
#include "script/dparser.h"
#include "support/dlg_writer.h"
#include "support/temp_dir.h"

namespace tavik::dc {
namespace {

using testing::DlgFile;
using testing::DlgStateRow;
using testing::DlgTransitionRow;

// Collects what the code under test prints on standard output.
class Console {
 public:
  // Everything sent through util's console goes to this temporary file from here on, so a test can
  // compare messages with exact text.
  Console() : f_(std::tmpfile()) { util::set_console(f_); }
  ~Console() {
    // The console goes back to stdout before the file is closed, so that no later message is
    // written to a closed stream.
    util::set_console(stdout);
    std::fclose(f_);
  }
  // What was printed since the last call, without the lines that start
  // with `hidden` (the file layer's messages, which name temporary paths).
  std::string take() {
    // One stream serves for both writing and reading. The C library asks for a flush or a
    // repositioning when changing from one to the other.
    std::fflush(f_);
    std::fseek(f_, static_cast<long>(read_), SEEK_SET);
    std::string s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f_)) > 0;) s.append(buf, n);
    // Counts the raw bytes, hidden lines included, because it is a file offset: the next call has
    // to start behind everything read here.
    read_ += s.size();
    // Back to the end, so that the next message is appended. The move is also what the C library
    // requires between a read and a following write.
    std::fseek(f_, 0, SEEK_END);
    std::string shown;
    // Cuts the text into lines that keep their line break. A last piece without one counts as a
    // line of its own, so nothing printed is lost.
    for (std::size_t at = 0; at < s.size();) {
      std::size_t end = s.find('\n', at);
      end = end == std::string::npos ? s.size() : end + 1;
      // The test for an empty prefix is needed: comparing zero characters gives equality, and
      // every line would be dropped.
      if (hidden.empty() || s.compare(at, hidden.size(), hidden) != 0)
        shown.append(s, at, end - at);
      at = end;
    }
    return shown;
  }
  // The fixture sets this to "[" plus the temporary directory and a slash. A line such as
  // "[FOO.DLG] loaded" does not start that way and stays visible.
  std::string hidden;

 private:
  std::FILE* f_;
  // Offset in the file of the first byte that take() has not returned or hidden yet.
  std::size_t read_ = 0;
};

// Bits of a transition's flag word in the file. A row with both, 8 | 1 = 9, is loaded as a
// transition that has a reply and ends the dialogue, which describe() shows as "#300>exit".
constexpr int exit_flag = 8;
constexpr int reply_flag = 1;

// A dialogue file whose state s says strref 1000 + s and has counts[s]
// transitions; transition j of state s replies with strref 100 * s + j and
// ends the dialogue. Loaded, its states are labelled "0", "1", ...
std::string numbered_dlg(const std::vector<int>& counts) {
  DlgFile f;
  // Index of the current state's first transition in the file's single transition list. For counts
  // {1, 3}, state 0 starts at 0 and state 1 at 1, and the replies are #0, #100, #101 and #102.
  int first = 0;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    // The last field is the state's index into the file's trigger list; -1 gives it no trigger.
    f.states.push_back(DlgStateRow{1000 + static_cast<int>(s), first, counts[s], -1});
    for (int j = 0; j < counts[s]; ++j) {
      DlgTransitionRow t;
      t.flags = reply_flag | exit_flag;
      t.reply = 100 * static_cast<int>(s) + j;
      f.transitions.push_back(t);
    }
    first += counts[s];
  }
  return testing::dlg_file(f);
}

// The first character tells the kinds apart: "#3" is a strref, "~hi~" an inline text and "@5" a
// translation reference. For an inline text just the male text is shown, so sounds and female
// texts have to be checked separately. After a successful compile the tests expect "#" forms.
std::string text_of(const dlg::TlkString& s) {
  if (const auto* r = std::get_if<dlg::Strref>(&s)) return "#" + std::to_string(r->n);
  if (const auto* l = dlg::local_text(s)) return "~" + l->male_text + "~";
  return "@" + std::to_string(std::get<dlg::TraRef>(s).n);
}

// A transition in a few characters: its reply, then where it leads.
std::string describe(const dlg::Transition& t) {
  // A missing reply is "-", so "->exit" is a silent exit and "#2>FOO:11" a reply leading to state
  // 11 of FOO. A "?" at the end marks a label that was not turned into a number, and ">copy" a
  // COPY_TRANS placeholder that was not expanded.
  std::string out = t.reply_text ? text_of(*t.reply_text) : "-";
  if (const auto* s = std::get_if<dlg::State>(&t.next))
    out += ">" + s->dialogue + ":" + std::to_string(s->state);
  else if (const auto* s = std::get_if<dlg::Symbolic>(&t.next))
    out += ">" + s->dialogue + ":" + s->label + "?";
  else if (std::holds_alternative<dlg::Exit>(t.next))
    out += ">exit";
  else
    out += ">copy";
  return out;
}

// Keeps the order of the transitions, so comparing the result checks their positions as well as
// their content.
std::vector<std::string> describe(const dlg::DialogueState& s) {
  std::vector<std::string> out;
  for (const dlg::Transition& t : s.transitions) out.push_back(describe(t));
  return out;
}

// Script texts as the game reads them: line breaks after ")" made CR LF,
// white space at both ends dropped.
std::string script_text(const std::string& s) {
  // Both sides of a comparison pass through here, so two scripts that differ in line-break form or
  // in outer blanks count as equal, while a difference inside the text still shows.
  const std::string n = dlg::normalise_for_dlg(s);
  const auto b = n.find_first_not_of(" \t\r\n");
  // A text of blanks alone has no first character to keep; substr would throw on npos, so it
  // becomes the empty text here.
  return b == std::string::npos ? std::string() : n.substr(b, n.find_last_not_of(" \t\r\n") - b + 1);
}
// A missing script stays missing instead of becoming empty, so a comparison still notices when one
// side has a script and the other has none.
std::optional<std::string> script_text(const std::optional<std::string>& s) {
  return s ? std::optional<std::string>(script_text(*s)) : std::nullopt;
}

// Gives a test an empty compiler, a game whose directory is a temporary one, and a captured
// console. The members are built before SetUp runs and destroyed after TearDown, so what the
// resets print is captured too.
class DcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The compiler's table, queue and strings live outside the fixture, so whatever an earlier
    // test left has to go first. The numbering of new strings is set later, by set_table.
    restart();
    dparser::clear_current_dialogue();
    load::reset_settings();
    load::set_search_dirs({dir.path()});
    game.directory = dir.path();
    // Hides the file layer's lines, whose paths change from run to run and could not be compared
    // with fixed text.
    console.hidden = "[" + dir.path() + "/";
    // Many expectations rest on this default table: its entries are #0 to #2, so the first new
    // string of a test gets #3.
    set_table({"zero", "one", "two"});
  }
  void TearDown() override {
    // Leaves neither compiler state nor loader settings behind for the next test.
    restart();
    load::reset_settings();
  }

  // DIALOG.TLK of these texts, no sounds; the compiler is told its size.
  void set_table(const std::vector<std::string>& texts) {
    game.tlk.clear();
    for (const std::string& t : texts) game.tlk.push_back(tlk::TlkEntry{1, "", 0, 0, t});
    // The index describes the entries of game.tlk, so it is rebuilt once they have been replaced.
    // New strings then start right behind the table: three texts occupy 0 to 2 and the next number
    // is 3.
    load::rebuild_tlk_index(game);
    set_next_strref(static_cast<int>(texts.size()));
  }

  // An empty `counts` writes a dialogue without states. Such a file can be loaded and appended to,
  // and the first state added to it is number 0.
  void write_dlg(const std::string& name, const std::vector<int>& counts) {
    dir.write(name + ".DLG", numbered_dlg(counts));
  }

  std::vector<dparser::DAction> parse(const std::string& d_text) {
    return dparser::parse_d("test.d", d_text);
  }
  // Runs all the actions of one text in a single compilation. Calling it again without fresh()
  // works on the table the previous call left.
  void compile_d(const std::string& d_text) { compile(game, parse(d_text)); }

  // The table's dialogue of that name (fails the test when it is absent).
  dlg::Dialogue dialogue(const std::string& name) {
    // The result is a copy, so later compilations do not change a dialogue a test already holds.
    // Names are compared exactly and the table has them in upper case: source that says "foo" is
    // looked up as "FOO".
    for (TableEntry& e : dialogue_table())
      if (e.table_name == name) return e.dialogue;
    // ADD_FAILURE records the failure and carries on, because gtest's fatal checks cannot be used
    // in a function that returns a value. The caller then gets an empty dialogue.
    ADD_FAILURE() << name << " is not in the table";
    return {};
  }

  // The failure text of compiling `d_text` ("" when it succeeds).
  std::string failure_of(const std::string& d_text) {
    // Catches util::Failure and nothing else; another exception goes through to gtest and fails
    // the test. The messages printed before the failure remain in the console for a separate
    // check.
    try {
      compile_d(d_text);
    } catch (const util::Failure& f) {
      return f.what();
    }
    return "";
  }

  // Between the cases of a table: an empty compiler that numbers new
  // strings after the current table, and nothing printed yet.
  void fresh() {
    // The files in the temporary directory and the string table stay, so a case that needs other
    // dialogue files writes them again. The numbering is set after restart(), as in SetUp, and the
    // console is emptied last so that whatever the reset prints is dropped too.
    restart();
    set_next_strref(static_cast<int>(game.tlk.size()));
    console.take();
  }

  testing::TempDir dir;
  load::Game game;
  Console console;
};

// ---------------------------------------------------------------------------
// Appending, replacing and the simple state edits

TEST_F(DcTest, AppendKeepsTheNumbersOfLoadedStates) {
  // Ten loaded states are numbers 0 to 9, so the appended ones become 10 and 11. The source uses a
  // label before its state is defined (extra2) and a loaded state by its number (3).
  write_dlg("FOO", std::vector<int>(10, 1));
  compile_d(
      "APPEND FOO\n"
      "IF ~~ THEN BEGIN extra1 SAY #1 IF ~~ THEN REPLY #2 GOTO extra2 END\n"
      "IF ~~ THEN BEGIN extra2 SAY #2 IF ~~ THEN REPLY #1 GOTO 3 END\n"
      "END\n");
  const dlg::Dialogue d = dialogue("FOO");
  ASSERT_EQ(d.states.size(), 12u);
  // A loaded state must not move when others are appended: state 3 still says 1000 + 3 and replies
  // with 100 * 3 + 0.
  EXPECT_EQ(text_of(d.states[3].say_text), "#1003");
  EXPECT_EQ(describe(d.states[3]), std::vector<std::string>{"#300>exit"});
  EXPECT_EQ(describe(d.states[10]), std::vector<std::string>{"#2>FOO:11"});
  EXPECT_EQ(describe(d.states[11]), std::vector<std::string>{"#1>FOO:3"});
  // Two appended states and a reference to a loaded one still load the file a single time.
  EXPECT_EQ(console.take(), "[FOO.DLG] loaded\n");
}

TEST_F(DcTest, StateEditsOfOneLoadedDialogue) {
  // The edits work on separate states, so each result can be checked by itself. State 9 is not
  // named by any of them and shows that its neighbours' edits did not reach it.
  write_dlg("FOO", std::vector<int>(12, 2));
  compile_d(
      "ADD_STATE_TRIGGER FOO 1 ~NewT()~\n"
      "ADD_STATE_TRIGGER FOO 2 ~First()~ 2\n"
      "REPLACE_STATE_TRIGGER FOO 3 ~Only()~ 4\n"
      "ADD_TRANS_TRIGGER FOO 5 ~Added()~\n"
      "SET_WEIGHT FOO 6 #7\n"
      "REPLACE_SAY FOO 7 #55\n"
      "REPLACE FOO\n"
      "  IF ~R()~ THEN BEGIN 8 SAY #56 IF ~~ THEN EXIT END\n"
      "  IF ~~ THEN BEGIN 40 SAY #57 IF ~~ THEN EXIT END\n"
      "END\n");
  const dlg::Dialogue d = dialogue("FOO");
  ASSERT_EQ(d.states.size(), 12u);
  // A state without a trigger keeps the line break after the new one.
  EXPECT_EQ(d.states[1].trigger, "NewT()\r\n");
  // Listing a state twice adds the trigger twice.
  EXPECT_EQ(d.states[2].trigger, "First()\r\nFirst()\r\n");
  // REPLACE_STATE_TRIGGER puts the text in as it stands, without the line break that
  // ADD_STATE_TRIGGER leaves. The number after the text names a further state to change, here 4.
  EXPECT_EQ(d.states[3].trigger, "Only()");
  EXPECT_EQ(d.states[4].trigger, "Only()");
  // A transition that had no trigger gets the new one alone. This differs from a state, whose new
  // trigger keeps a line break behind it.
  for (const dlg::Transition& t : d.states[5].transitions) EXPECT_EQ(t.trigger, "Added()");
  EXPECT_EQ(d.states[6].weight, 7);
  EXPECT_EQ(text_of(d.states[7].say_text), "#55");
  EXPECT_EQ(text_of(d.states[8].say_text), "#56");
  EXPECT_EQ(d.states[8].trigger, "R()");
  EXPECT_EQ(describe(d.states[8]), std::vector<std::string>{"->exit"});
  // State 9 was in no edit and still says its loaded text, 1000 + 9.
  EXPECT_EQ(text_of(d.states[9].say_text), "#1009");
  // The second number of a range is the count of states, so "0-12" stands for the states 0 to 11.
  // Replacing a state that does not exist is only a warning and the other replacement is still
  // made.
  EXPECT_EQ(console.take(),
            "[FOO.DLG] loaded\n"
            "WARNING: internal label [40] not found in processed DLG [FOO]\n"
            "WARNING: REPLACE 40 out of range 0-12\n");
}

TEST_F(DcTest, AddTransTriggerPutsTheNewTriggerFirst) {
  write_dlg("FOO", {2});
  compile_d(
      "ADD_TRANS_TRIGGER FOO 0 ~A()~\n"
      "ADD_TRANS_TRIGGER FOO 0 ~B()~\n");
  const dlg::Dialogue d = dialogue("FOO");
  // The later action's text goes in front, with CR LF between the two and none at the end.
  for (const dlg::Transition& t : d.states[0].transitions) EXPECT_EQ(t.trigger, "B()\r\nA()");
}

TEST_F(DcTest, StateEditsOutOfRangeFailClearly) {
  write_dlg("FOO", {1, 1});
  // SET_WEIGHT fails on a missing state, where REPLACE merely warns. The thrown text is the short
  // form; the console has the longer one with the range and the dialogue. With two states the
  // range reads 0-2.
  EXPECT_EQ(failure_of("SET_WEIGHT FOO 9 #1\n"), "SET_WEIGHT state #9 out of range");
  EXPECT_EQ(console.take(),
            "[FOO.DLG] loaded\n"
            "WARNING: internal label [9] not found in processed DLG [FOO]\n"
            "ERROR: SET_WEIGHT state #9 out of range 0-2 in DLG [FOO]\n");
}

// ---------------------------------------------------------------------------
// Extending

TEST_F(DcTest, ExtendPositions) {
  // EXTEND_TOP counts its position from the front and EXTEND_BOTTOM from the end: with three
  // transitions, "top 1" leaves one in front of the new transition and "bottom 1" leaves one
  // behind it. Position 5 is too large and lands where 5 mod 3 = 2 would: two in front of it for
  // top, two behind it for bottom, with a warning in both cases.
  struct Case {
    const char* name;
    std::string action;
    std::vector<std::string> transitions;
    std::string warning;
  };
  // State 3 has transitions #300, #301, #302; the new one replies #9.
  const Case cases[] = {
      {"bottom", "EXTEND_BOTTOM FOO 3", {"#300>exit", "#301>exit", "#302>exit", "#9>exit"}, ""},
      {"top", "EXTEND_TOP FOO 3", {"#9>exit", "#300>exit", "#301>exit", "#302>exit"}, ""},
      {"explicit 0", "EXTEND_TOP FOO 3 #0", {"#9>exit", "#300>exit", "#301>exit", "#302>exit"}, ""},
      {"bottom 1", "EXTEND_BOTTOM FOO 3 #1", {"#300>exit", "#301>exit", "#9>exit", "#302>exit"}, ""},
      {"top 1", "EXTEND_TOP FOO 3 #1", {"#300>exit", "#9>exit", "#301>exit", "#302>exit"}, ""},
      {"top 5",
       "EXTEND_TOP FOO 3 #5",
       {"#300>exit", "#301>exit", "#9>exit", "#302>exit"},
       "WARNING: EXTEND_TOP #position 5 out of range 0-3\n"},
      {"bottom 5",
       "EXTEND_BOTTOM FOO 3 #5",
       {"#300>exit", "#9>exit", "#301>exit", "#302>exit"},
       "WARNING: EXTEND_BOTTOM #position 5 out of range 0-3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // The file is written and loaded again for each case, since the previous case extended the
    // state in memory.
    write_dlg("FOO", {1, 1, 1, 3});
    compile_d(c.action + " IF ~~ THEN REPLY #9 EXIT END\n");
    EXPECT_EQ(describe(dialogue("FOO").states[3]), c.transitions);
    EXPECT_EQ(console.take(), "[FOO.DLG] loaded\n" + c.warning);
  }
}

TEST_F(DcTest, ExtendSkipsStatesOutOfRange) {
  write_dlg("FOO", {1, 1});
  // State 7 is passed over with a warning and the next number in the same list, 1, is still
  // extended.
  compile_d("EXTEND_BOTTOM FOO 7 1 IF ~~ THEN REPLY #9 EXIT END\n");
  const dlg::Dialogue d = dialogue("FOO");
  EXPECT_EQ(describe(d.states[1]), (std::vector<std::string>{"#100>exit", "#9>exit"}));
  EXPECT_EQ(console.take(),
            "[FOO.DLG] loaded\n"
            "WARNING: internal label [7] not found in processed DLG [FOO]\n"
            "WARNING: EXTEND_BOTTOM state #7 out of range 0-2, SKIPPED\n");
}

TEST_F(DcTest, ExtendPositionErrors) {
  // State 0 has no transitions, so there is no count to bring a position back into range: the
  // warning that otherwise precedes a corrected position is here followed by a failure.
  write_dlg("FOO", {0, 1});
  // A position on a state without transitions.
  EXPECT_EQ(failure_of("EXTEND_TOP FOO 0 #1 IF ~~ THEN EXIT END\n"),
            "EXTEND_TOP #position 1: state #0 of DLG [FOO] has no transitions");
  EXPECT_EQ(console.take(),
            "[FOO.DLG] loaded\n"
            "WARNING: EXTEND_TOP #position 1 out of range 0-0\n");
  // A negative position (the grammar has no way to write one).
  restart();
  // Built by hand from the name, the state list, the position and the new transitions.
  dparser::ExtendBottom negative{"FOO", {"1"}, -1, {dlg::make_transition(dlg::Exit{})}};
  try {
    // Reaching the next line means that compile() returned, and the test has to say so itself,
    // since a missing exception would otherwise pass.
    compile(game, {negative});
    ADD_FAILURE() << "no failure";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "EXTEND_BOTTOM #position must be non-negative");
  }
}

TEST_F(DcTest, ExtendedStatesShareTheNewTransitions) {
  write_dlg("FOO", {1, 1, 1});
  compile_d(
      "EXTEND_TOP FOO 0 1 IF ~~ THEN REPLY #9 EXIT END\n"
      "ADD_TRANS_TRIGGER FOO 0 ~Once()~\n"
      "ADD_TRANS_TRIGGER FOO 0 ~Both()~ 1\n");
  const dlg::Dialogue d = dialogue("FOO");
  // The transition added to states 0 and 1 got the trigger given for state
  // 0 only, and the one given for both states once for each of them.
  EXPECT_EQ(describe(d.states[1]), (std::vector<std::string>{"#9>exit", "#100>exit"}));
  // The shared transition #9 is reached through both states. Once() was added through state 0,
  // then Both() through state 0 and again through state 1, and the newest text stands in front.
  EXPECT_EQ(d.states[0].transitions[0].trigger, "Both()\r\nBoth()\r\nOnce()");
  EXPECT_EQ(d.states[1].transitions[0].trigger, "Both()\r\nBoth()\r\nOnce()");
  // #0 belongs to state 0 alone and got one trigger from each action; #100 belongs to state 1 and
  // got Both() once. State 2 was not named and has no trigger.
  EXPECT_EQ(d.states[0].transitions[1].trigger, "Both()\r\nOnce()");
  EXPECT_EQ(d.states[1].transitions[1].trigger, "Both()");
  EXPECT_FALSE(d.states[2].transitions[0].trigger);
}

TEST_F(DcTest, TextReplacementEditsASharedTransitionOnce) {
  // Both replacement texts contain the text they replace, so a second pass over the shared
  // transition would show: the action would become "Act() More() More()" and the trigger
  // "OldOldOldOld()".
  write_dlg("FOO", {1, 1});
  compile_d(
      "EXTEND_BOTTOM FOO 0 1 IF ~Old()~ THEN REPLY #9 DO ~Act()~ EXIT END\n"
      "REPLACE_ACTION_TEXT FOO ~Act()~ ~Act() More()~\n"
      "REPLACE_TRIGGER_TEXT FOO ~Old~ ~OldOld~\n");
  const dlg::Dialogue d = dialogue("FOO");
  for (int s : {0, 1}) {
    EXPECT_EQ(d.states[s].transitions[1].action, "Act() More()");
    EXPECT_EQ(d.states[s].transitions[1].trigger, "OldOld()");
  }
}

TEST_F(DcTest, TextReplacementUsesRegularExpressions) {
  write_dlg("FOO", {2});
  // In these patterns a bare parenthesis is an ordinary character and the escaped ones form a
  // group. The group catches a or b, and \1 puts it behind the x, so "a" becomes "xa".
  compile_d(
      "ADD_STATE_TRIGGER FOO 0 ~Global(\"a\",\"GLOBAL\",1)~\n"
      "ADD_TRANS_TRIGGER FOO 0 ~Global(\"b\",\"GLOBAL\",2)~\n"
      "REPLACE_TRIGGER_TEXT FOO ~Global(\"\\([ab]\\)\"~ ~Global(\"x\\1\"~\n");
  const dlg::Dialogue d = dialogue("FOO");
  // Only the matched part changes: the rest of the call and the line break added by
  // ADD_STATE_TRIGGER stay. One action edits the triggers of states and of transitions alike.
  EXPECT_EQ(d.states[0].trigger, "Global(\"xa\",\"GLOBAL\",1)\r\n");
  EXPECT_EQ(d.states[0].transitions[1].trigger, "Global(\"xb\",\"GLOBAL\",2)");
}

// ---------------------------------------------------------------------------
// Chains

TEST_F(DcTest, PlainChainOfThreeLines) {
  // The two cases differ only in the condition on BAR's line, which changes the ways out of the
  // line before it and nothing else.
  struct Case {
    const char* name;
    const char* bar_trigger;
    std::vector<std::string> first;
  };
  const Case cases[] = {
      {"untriggered middle line", "", {"->BAR:0"}},
      // The FOO state leads to the last line first, then to the BAR line.
      {"triggered middle line", "IF ~Here()~ THEN ", {"->FOO:2", "->BAR:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // FOO has one state and BAR none, so FOO's chain lines become states 1 and 2 and BAR's line
    // state 0.
    write_dlg("FOO", {1});
    write_dlg("BAR", {});
    compile_d(std::string("CHAIN IF ~Start()~ THEN FOO hdr ~uno~ DO ~A()~\n") + "== BAR " +
              c.bar_trigger + "~dos~\n== FOO ~tres~\nEXIT\n");
    const dlg::Dialogue foo = dialogue("FOO");
    const dlg::Dialogue bar = dialogue("BAR");
    ASSERT_EQ(foo.states.size(), 3u);
    ASSERT_EQ(bar.states.size(), 1u);
    EXPECT_EQ(foo.states[1].trigger, "Start()");
    EXPECT_EQ(describe(foo.states[1]), c.first);
    // The line's action is put on each of its ways out, so it runs whichever of them is taken.
    for (const dlg::Transition& t : foo.states[1].transitions) EXPECT_EQ(t.action, "A()");
    EXPECT_EQ(describe(bar.states[0]), std::vector<std::string>{"->FOO:2"});
    EXPECT_EQ(describe(foo.states[2]), std::vector<std::string>{"->exit"});
    // The condition of a later line sits on the transition that leads to it and not on its state,
    // so BAR's state has an empty trigger even in the second case.
    EXPECT_EQ(bar.states[0].trigger, "");
    // New texts become strrefs after the table, in table order.
    EXPECT_EQ(text_of(foo.states[1].say_text), "#3");
    EXPECT_EQ(text_of(foo.states[2].say_text), "#4");
    // FOO stands before BAR in the table, so ~uno~ and ~tres~ take #3 and #4, and ~dos~ gets #5
    // although it is spoken second.
    EXPECT_EQ(text_of(bar.states[0].say_text), "#5");
  }
}

TEST_F(DcTest, ChainOrderWithTriggeredLines) {
  // Lines A, B (triggered), C (triggered), D: A leads to D, C, B in that order.
  write_dlg("FOO", {});
  compile_d(
      "CHAIN FOO a ~A~ = IF ~B()~ THEN ~B~ = IF ~C()~ THEN ~C~ = ~D~ EXIT\n");
  const dlg::Dialogue foo = dialogue("FOO");
  ASSERT_EQ(foo.states.size(), 4u);
  // A line leads to the lines after it up to the first one without a condition, and that one is
  // placed first. D has none, so A lists D and then goes back through C to B.
  EXPECT_EQ(describe(foo.states[0]), (std::vector<std::string>{"->FOO:3", "->FOO:2", "->FOO:1"}));
  EXPECT_EQ(foo.states[0].transitions[1].trigger, "C()");
  EXPECT_EQ(foo.states[0].transitions[2].trigger, "B()");
  // B reaches past C to D; C leads to D.
  EXPECT_EQ(describe(foo.states[1]), (std::vector<std::string>{"->FOO:3", "->FOO:2"}));
  EXPECT_EQ(describe(foo.states[3]), std::vector<std::string>{"->exit"});
}

TEST_F(DcTest, InterjectCopyTransKeepsTheCopiedRepliesInOrder) {
  // State 1 of FOO has three replies #100, #101, #102.
  write_dlg("FOO", {1, 3});
  write_dlg("BAR", {1});
  // MyVar is the global variable that guards the interjection: the entry asks whether it is 0 and
  // its action sets it to 1, so the interjection is entered once.
  compile_d(
      "I_C_T FOO 1 MyVar\n"
      "== BAR IF ~InParty(\"Bar\")~ THEN ~Hey!~\n"
      "== FOO ~What?~\n"
      "END\n"
      "ADD_TRANS_TRIGGER FOO 1 ~Later()~\n");
  const dlg::Dialogue foo = dialogue("FOO");
  const dlg::Dialogue bar = dialogue("BAR");
  // FOO's own interjection line joins as state 2 and BAR's as state 1, each behind the loaded
  // states of its file.
  ASSERT_EQ(foo.states.size(), 3u);
  ASSERT_EQ(bar.states.size(), 2u);
  // The interrupted state keeps its replies and gets the guarded transition
  // at the end, leading to the first line of the interjection.
  const dlg::DialogueState& header = foo.states[1];
  EXPECT_EQ(describe(header),
            (std::vector<std::string>{"#100>exit", "#101>exit", "#102>exit", "->BAR:1"}));
  // The guard and the condition of BAR's line are joined by a blank into one trigger.
  // ADD_TRANS_TRIGGER comes later in the source and reaches the new entry as well, so Later()
  // stands in front.
  EXPECT_EQ(header.transitions[3].trigger,
            "Later()\r\nGlobal(\"MyVar\",\"GLOBAL\",0) InParty(\"Bar\")");
  EXPECT_EQ(header.transitions[3].action, "SetGlobal(\"MyVar\",\"GLOBAL\",1)");
  // The copies were taken as loaded, before ADD_TRANS_TRIGGER changed the
  // originals, and they keep their order.
  EXPECT_EQ(describe(bar.states[1]), std::vector<std::string>{"->FOO:2"});
  // The copies go to the last line spoken, here FOO's, so after the interjection the player gets
  // the replies that were interrupted.
  EXPECT_EQ(describe(foo.states[2]),
            (std::vector<std::string>{"#100>exit", "#101>exit", "#102>exit"}));
  for (const dlg::Transition& t : foo.states[2].transitions) EXPECT_FALSE(t.trigger);
}

TEST_F(DcTest, TheLastLineRunsItsActionOnTheWayOut) {
  // State 0 of FOO has one reply, which sets a variable of its own.
  dir.write("FOO.DLG", [] {
    DlgFile f;
    f.states.push_back(DlgStateRow{1000, 0, 1, -1});
    DlgTransitionRow t;
    // Built row by row because numbered_dlg makes no actions. The bit 4 belongs to the action text
    // pushed below.
    t.flags = reply_flag | 4 | exit_flag;
    t.reply = 7;
    f.transitions.push_back(t);
    f.actions.push_back("SetGlobal(\"own\",\"GLOBAL\",1)");
    return testing::dlg_file(f);
  }());
  write_dlg("BAR", {});
  // BAR has no states at first: the chain's line becomes state 0, and the interjection's two lines
  // states 1 and 2.
  compile_d(
      "CHAIN BAR fight ~Die!~ DO ~Enemy()~ EXIT\n"
      "I_C_T FOO 0 Seen == BAR ~Wait~ = ~Listen~ DO ~SetGlobal(\"bar\",\"GLOBAL\",1)~ END\n");
  const dlg::Dialogue bar = dialogue("BAR");
  ASSERT_EQ(bar.states.size(), 3u);
  EXPECT_EQ(describe(bar.states[0]), std::vector<std::string>{"->exit"});
  EXPECT_EQ(bar.states[0].transitions[0].action, "Enemy()");
  // The copied reply runs the line's action, then its own.
  EXPECT_EQ(describe(bar.states[2]), std::vector<std::string>{"#7>exit"});
  // The action of the last line and that of the copied reply are joined by CR LF, the line's
  // first.
  EXPECT_EQ(bar.states[2].transitions[0].action,
            "SetGlobal(\"bar\",\"GLOBAL\",1)\r\nSetGlobal(\"own\",\"GLOBAL\",1)");
  // The original reply is unchanged.
  EXPECT_EQ(dialogue("FOO").states[0].transitions[0].action, "SetGlobal(\"own\",\"GLOBAL\",1)");
}

TEST_F(DcTest, InterjectLeadsToItsExit) {
  write_dlg("FOO", {1});
  write_dlg("BAR", {});
  // INTERJECT names where to go afterwards, so its last line leads there and no replies are
  // copied, unlike I_C_T.
  compile_d("INTERJECT FOO 0 Seen\n== BAR ~Hi~\nEND FOO 0\n");
  const dlg::Dialogue bar = dialogue("BAR");
  ASSERT_EQ(bar.states.size(), 1u);
  EXPECT_EQ(describe(bar.states[0]), std::vector<std::string>{"->FOO:0"});
  EXPECT_EQ(describe(dialogue("FOO").states[0]),
            (std::vector<std::string>{"#0>exit", "->BAR:0"}));
  // BAR's line has no condition, so the guard on the variable is the whole trigger.
  EXPECT_EQ(dialogue("FOO").states[0].transitions[1].trigger, "Global(\"Seen\",\"GLOBAL\",0)");
}

TEST_F(DcTest, InterjectWithoutLinesFails) {
  write_dlg("FOO", {1});
  // Writing no line at all is an error. An interjection whose lines are all left out because their
  // speaker is missing is dropped quietly instead, as a later test shows.
  EXPECT_EQ(failure_of("INTERJECT FOO 0 Seen END FOO 0\n"),
            "chain into state [0] of DLG [FOO] has no lines");
}

// ---------------------------------------------------------------------------
// The later dialogue language

// A transition in one line: its target, then its trigger and action when it
// has them.
std::string brief(const dlg::Transition& t) {
  // The tests look at whether a script is present, not at its text, so an action that is present
  // but empty still leaves " do " in the result.
  std::string out = describe(t);
  if (t.trigger) out += " if " + *t.trigger;
  if (t.action) out += " do " + *t.action;
  return out;
}
std::vector<std::string> brief(const dlg::DialogueState& s) {
  std::vector<std::string> out;
  for (const dlg::Transition& t : s.transitions) out.push_back(brief(t));
  return out;
}

// Returns the optional values unchanged, so a missing trigger and an empty one stay different in a
// comparison.
std::vector<std::optional<std::string>> triggers_of(const dlg::DialogueState& s) {
  std::vector<std::optional<std::string>> out;
  for (const dlg::Transition& t : s.transitions) out.push_back(t.trigger);
  return out;
}
// The same for the actions. REPLACE_TRANS_ACTION can leave an empty action in place where
// ALTER_TRANS removes it, and the expected lists depend on telling the two apart.
std::vector<std::optional<std::string>> actions_of(const dlg::DialogueState& s) {
  std::vector<std::optional<std::string>> out;
  for (const dlg::Transition& t : s.transitions) out.push_back(t.action);
  return out;
}

// Stands for "no trigger" or "no action" in the expected lists, as opposed to an empty text.
const std::optional<std::string> none;

TEST_F(DcTest, TransitionListsAndFiltersOfAddTransTrigger) {
  // DO lists transitions by index and an index out of range is passed over while the rest are
  // used, so "DO 5 0" still changes transition 0. A transition without a trigger matches no
  // pattern: IF leaves it alone and UNLESS changes it. Without DO, all the transitions of the
  // state are candidates.
  struct Case {
    const char* name;
    std::string actions;
    std::vector<std::optional<std::string>> triggers;  // of state 3's transitions
    std::string warnings;
  };
  // State 3 has the transitions a, b, c, none with a trigger.
  const Case cases[] = {
      {"DO 1 changes b only", "A_T_T FOO 3 ~X()~ DO 1", {none, "X()", none}, ""},
      {"a number out of range is skipped", "A_T_T FOO 3 ~X()~ DO 5 0", {"X()", none, none},
       "WARNING: ADD_TRANS_TRIGGER transition #5 of state #3 out of range 0-3, SKIPPED\n"},
      {"a state out of range is skipped", "A_T_T FOO 9 ~X()~ 3", {"X()", "X()", "X()"},
       "WARNING: internal label [9] not found in processed DLG [FOO]\n"
       "WARNING: ADD_TRANS_TRIGGER state #9 out of range 0-4, SKIPPED\n"},
      {"IF passes over transitions without a trigger", "A_T_T FOO 3 ~Y()~ DO 0 2\nA_T_T FOO 3 ~X()~ IF ~Y~",
       {"X()\r\nY()", none, "X()\r\nY()"}, ""},
      {"UNLESS spares the transitions whose trigger matches",
       "A_T_T FOO 3 ~Y()~ DO 0\nA_T_T FOO 3 ~X()~ UNLESS ~Y~", {"Y()", "X()", "X()"}, ""},
      {"the patterns are case-sensitive regular expressions",
       "A_T_T FOO 3 ~Yes()~ DO 0 1\nA_T_T FOO 3 ~X()~ DO 0 IF ~^y~\nA_T_T FOO 3 ~Z()~ DO 1 IF ~^Y.s~",
       {"Yes()", "Z()\r\nYes()", none}, ""},
      {"the numbers count the list as the earlier actions left it",
       "EXTEND_TOP FOO 3 IF ~~ THEN REPLY #9 EXIT END\nA_T_T FOO 3 ~X()~ DO 0",
       {"X()", none, none, none}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    write_dlg("FOO", {1, 1, 1, 3});
    // The actions of a case are compiled together, so a filter sees the triggers that the earlier
    // actions of the same text have added.
    compile_d(c.actions);
    EXPECT_EQ(triggers_of(dialogue("FOO").states[3]), c.triggers);
    // All the warnings are compared, so a case with an empty `warnings` also checks that nothing
    // but the load message was printed.
    EXPECT_EQ(console.take(), "[FOO.DLG] loaded\n" + c.warnings);
  }
}

TEST_F(DcTest, ActionsOfChosenTransitions) {
  // The first BEGIN ... END lists states and the second transitions, and an empty transition list
  // means all of them. A state listed twice gets a transition action once, which differs from
  // ADD_STATE_TRIGGER, where it is added twice.
  struct Case {
    const char* name;
    std::string actions;
    std::vector<std::optional<std::string>> result;  // of D's state s
  };
  // The third transition's action is kept in a variable because it occurs in the source of each
  // case and in most of the expected lists.
  const std::string store = "StartStore(\"st\",LastTalkedToBy)";
  const Case cases[] = {
      {"ADD_TRANS_ACTION puts the new action first, or alone",
       "ADD_TRANS_ACTION D BEGIN s END BEGIN END ~New()~", {"New()\r\nOld()", "New()", "New()\r\n" + store}},
      {"UNLESS spares the actions that match", "ADD_TRANS_ACTION D BEGIN s END BEGIN END ~New()~ UNLESS ~StartStore~",
       {"New()\r\nOld()", "New()", store}},
      {"a transition list", "ADD_TRANS_ACTION D BEGIN s END BEGIN 1 END ~New()~", {"Old()", "New()", store}},
      {"a state listed twice gets the action once", "ADD_TRANS_ACTION D BEGIN s s END BEGIN 0 END ~New()~",
       {"New()\r\nOld()", none, store}},
      {"REPLACE_TRANS_ACTION leaves an emptied action present",
       "REPLACE_TRANS_ACTION D BEGIN s END BEGIN END ~Old()~ ~~", {"", none, store}},
      {"REPLACE_TRANS_ACTION with groups", "REPLACE_TRANS_ACTION D BEGIN s END BEGIN 2 END ~\\(St[a-z]*\\)(~ ~\\1Now(~",
       {"Old()", none, "StartStoreNow(\"st\",LastTalkedToBy)"}},
      {"ALTER_TRANS removes an action", "ALTER_TRANS D BEGIN s END BEGIN 0 END BEGIN ACTION ~~ END",
       {none, none, store}},
      {"ALTER_TRANS sets one", "ALTER_TRANS D BEGIN s END BEGIN 1 2 END BEGIN \"ACTION\" ~A()~ END",
       {"Old()", "A()", "A()"}},
      {"a transition out of range", "ADD_TRANS_ACTION D BEGIN s END BEGIN 3 END ~New()~", {"Old()", none, store}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // State s gets three transitions, with the action Old(), with no action, and with the store
    // action, so each expected list has three places.
    compile_d("BEGIN D\nIF ~~ s SAY #1\n  IF ~~ DO ~Old()~ EXIT\n  IF ~~ REPLY #2 EXIT\n  IF ~~ DO ~" + store +
              "~ EXIT\nEND\n" + c.actions);
    EXPECT_EQ(actions_of(dialogue("D").states[0]), c.result);
  }
  // fresh() throws away what the earlier cases printed, so this is the output of the last case
  // alone, and the case that warns has to stay last in the list.
  EXPECT_EQ(console.take(),
            "Adding D to internal list of available DLGs\n"
            "WARNING: ADD_TRANS_ACTION transition #3 of state #0 out of range 0-3, SKIPPED\n");

  // The emptied action is still saved as one (flag bit 2, an empty text).
  fresh();
  compile_d("BEGIN D IF ~~ s SAY #1 IF ~~ DO ~Old()~ EXIT END\n"
            "REPLACE_TRANS_ACTION D BEGIN s END BEGIN END ~Old()~ ~~");
  dlg::Dialogue d = dialogue("D");
  // Writes the dialogue as DLG bytes and loads them again, to see that the empty action does not
  // turn into a missing one on the way.
  const dlg::Dialogue saved = dlg::load_dlg("D", dlg::dlg_bytes(d));
  EXPECT_EQ(saved.states[0].transitions[0].action, std::optional<std::string>(""));
}

TEST_F(DcTest, AlterTransChanges) {
  struct Case {
    const char* name;
    std::string changes;
    std::string result;  // transition 0 of state 0
  };
  // The journal kinds are single bits on top of the 32 set by the source: solved adds 256 and
  // gives 288, unsolved adds 64 and gives 96. Naming both in turn leaves just the second, again
  // 288. FLAGS replaces the whole word, so 0x100 gives 256 and the 32 is gone. An empty text
  // removes a trigger, action, reply or journal entry, and a text like ~#7~ is taken as a strref.
  const Case cases[] = {
      {"unchanged", "", "#2>D:0 if T() do A() journal #3 flags 32"},
      {"TRIGGER", "TRIGGER ~U()~", "#2>D:0 if U() do A() journal #3 flags 32"},
      {"TRIGGER removed", "TRIGGER ~~", "#2>D:0 do A() journal #3 flags 32"},
      {"ACTION, then TRIGGER, in order", "ACTION ~B()~ TRIGGER ~~", "#2>D:0 do B() journal #3 flags 32"},
      {"REPLY", "REPLY ~#7~", "#7>D:0 if T() do A() journal #3 flags 32"},
      {"REPLY removed", "REPLY ~~", "->D:0 if T() do A() journal #3 flags 32"},
      {"JOURNAL", "JOURNAL ~#8~", "#2>D:0 if T() do A() journal #8 flags 32"},
      {"SOLVED_JOURNAL sets bit 8", "SOLVED_JOURNAL ~#8~", "#2>D:0 if T() do A() journal #8 flags 288"},
      {"UNSOLVED_JOURNAL, then SOLVED_JOURNAL: one kind bit", "UNSOLVED_JOURNAL ~#8~ SOLVED_JOURNAL ~#9~",
       "#2>D:0 if T() do A() journal #9 flags 288"},
      {"a kind without text still sets its bit", "UNSOLVED_JOURNAL ~~", "#2>D:0 if T() do A() flags 96"},
      {"FLAGS", "FLAGS 0x100", "#2>D:0 if T() do A() journal #3 flags 256"},
      {"EPILOGUE to a label the file appends later", "EPILOGUE ~GOTO later~",
       "#2>D:1 if T() do A() journal #3 flags 32"},
      {"EPILOGUE with +", "EPILOGUE ~+ later~", "#2>D:1 if T() do A() journal #3 flags 32"},
      {"EPILOGUE EXTERN", "EPILOGUE ~EXTERN other 5~", "#2>OTHER:5 if T() do A() journal #3 flags 32"},
      {"EPILOGUE EXIT", "EPILOGUE ~EXIT~", "#2>exit if T() do A() journal #3 flags 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // The state `later` is appended after ALTER_TRANS has run, so an EPILOGUE naming it works only
    // because labels are resolved once the actions are done. It becomes state 1.
    compile_d("BEGIN D\nIF ~~ s SAY #1 IF ~T()~ THEN REPLY #2 DO ~A()~ JOURNAL #3 FLAGS 32 GOTO s END\n"
              "ALTER_TRANS D BEGIN s END BEGIN 0 END BEGIN " + c.changes + " END\n"
              "APPEND D IF ~~ later SAY #4 END END\n");
    // at() throws when the transition is missing, so gtest reports it instead of the test reading
    // outside the list.
    const dlg::Transition t = dialogue("D").states[0].transitions.at(0);
    std::string r = brief(t);
    if (t.journal_text) r += " journal " + text_of(*t.journal_text);
    // A flag word of 0 leaves no " flags" part, so a lost word shows as a difference in the text.
    if (t.flags) r += " flags " + std::to_string(t.flags);
    EXPECT_EQ(r, c.result);
  }
}

TEST_F(DcTest, ChainsEndingInTransitionsAndWeights) {
  // A chain that ends in no transition leaves its last line without one.
  compile_d("BEGIN FOO\nCHAIN FOO c ~1~ == FOO ~2~ END\nAPPEND FOO IF ~~ x SAY ~3~ END END\n");
  dlg::Dialogue foo = dialogue("FOO");
  ASSERT_EQ(foo.states.size(), 3u);
  EXPECT_EQ(describe(foo.states[0]), std::vector<std::string>{"->FOO:1"});
  EXPECT_TRUE(foo.states[1].transitions.empty());

  // The ending's transitions, in their order, each line's own copies; the
  // last line's action runs first.
  fresh();
  compile_d("BEGIN FOO\nBEGIN BAR\n"
            "CHAIN FOO c ~1~ == BAR IF ~t()~ ~2~ DO ~L()~ END ++ #5 + c IF ~~ DO ~Own()~ EXIT\n");
  foo = dialogue("FOO");
  const dlg::Dialogue bar = dialogue("BAR");
  // BAR's line has a condition, so FOO's line needs the ending as well, for when t() is false.
  // FOO's copies lack L(), which belongs to BAR's line, and BAR's copies run L() before Own().
  EXPECT_EQ(brief(foo.states[0]),
            (std::vector<std::string>{"#5>FOO:0", "->exit do Own()", "->BAR:0 if t()"}));
  EXPECT_EQ(brief(bar.states[0]), (std::vector<std::string>{"#5>FOO:0 do L()", "->exit do L()\r\nOwn()"}));

  // CHAIN IF WEIGHT: the new state's trigger goes before the loaded ones,
  // whose weights are their places in the file's table.
  fresh();
  dir.write("W.DLG", [] {
    DlgFile f;
    // The last field, 0 instead of -1, refers to the one trigger in the file's list below.
    f.states.push_back(DlgStateRow{1000, 0, 0, 0});
    f.state_triggers.push_back("Old()");
    return testing::dlg_file(f);
  }());
  compile_d("CHAIN IF WEIGHT #-1 ~New()~ THEN W c ~x~ EXIT\n");
  dlg::Dialogue w = dialogue("W");
  ASSERT_EQ(w.states.size(), 2u);
  // In memory the weight is the number the source gave. The file format stores an order of
  // triggers instead, which the next lines check.
  EXPECT_EQ(w.states[1].weight, -1);
  // Saving orders the state triggers by weight, so New() with -1 comes before Old() with 0.
  // Loading numbers them by place, which makes their weights 0 and 1.
  const dlg::Dialogue saved = dlg::load_dlg("W", dlg::dlg_bytes(w));
  EXPECT_EQ(saved.states[1].trigger, "New()");
  EXPECT_EQ(saved.states[1].weight, 0);
  EXPECT_EQ(saved.states[0].weight, 1);
}

// The interjections copy the interrupted state's transitions to their last
// line. In FOO, state h is interrupted; BAR, BAZ speak.
TEST_F(DcTest, InterjectionKinds) {
  struct Case {
    const char* name;
    std::string header;      // transitions of state h
    std::string interjection;
    std::vector<std::string> entries;  // the transitions h gains
    std::string last_line;             // "DIALOGUE:state" of the copies
    std::vector<std::optional<std::string>> copies;  // their actions
    std::string warning;
  };
  // The entry's action and its guard. They occur in every expected entry, followed by the line's
  // own condition or by an action that was moved there.
  const std::string set = "SetGlobal(\"G\",\"GLOBAL\",1)";
  const std::string unset = "Global(\"G\",\"GLOBAL\",0)";
  // In the I_C_T3 case the four lines become BAR:0, FOO:1, BAZ:0 and FOO:2. The last has no
  // condition, so h gets links to all four, with FOO:2 first and BAR:0 last. In the next case the
  // first line has no condition and is the only one linked. An action common to all the copied
  // transitions moves behind the SetGlobal of the entries for I_C_T2 and I_C_T4, and the copies
  // lose it.
  const Case cases[] = {
      {"I_C_T: one entry; the copies run the last line's action first",
       "IF ~~ REPLY #5 DO ~X()~ EXIT IF ~~ REPLY #6 EXIT", "I_C_T FOO h G == BAR ~hey~ DO ~A()~ END",
       {"->BAR:0 if " + unset + " do " + set}, "BAR:0", {"A()\r\nX()", "A()"}, ""},
      {"SAFE changes nothing", "IF ~~ DO ~X()~ EXIT", "I_C_T SAFE FOO h G == BAR ~hey~ END",
       {"->BAR:0 if " + unset + " do " + set}, "BAR:0", {"X()"}, ""},
      {"I_C_T2 moves the shared action to the entry", "IF ~~ DO ~JoinParty()~ EXIT",
       "I_C_T2 FOO h G == BAR ~hey~ END", {"->BAR:0 if " + unset + " do " + set + "\r\nJoinParty()"}, "BAR:0",
       {none}, ""},
      {"I_C_T2 keeps the last line's own action on the copies", "IF ~~ REPLY #5 DO ~J()~ EXIT IF ~~ DO ~J()~ EXIT",
       "INTERJECT_COPY_TRANS2 FOO h G == BAR ~hey~ == BAZ ~ho~ DO ~A()~ END",
       {"->BAR:0 if " + unset + " do " + set + "\r\nJ()"}, "BAZ:0", {"A()", "A()"}, ""},
      {"I_C_T2 moves nothing when the actions differ", "IF ~~ REPLY #5 DO ~X()~ EXIT IF ~~ REPLY #6 EXIT",
       "I_C_T2 FOO h G == BAR ~hey~ END", {"->BAR:0 if " + unset + " do " + set}, "BAR:0", {"X()", none},
       "WARNING: I_C_T2 [FOO] h: its transitions carry different actions; they stay with the last speaker\n"},
      {"I_C_T3 links every line up to the first without a trigger, last first", "IF ~~ REPLY #5 EXIT",
       "I_C_T3 FOO h G == BAR IF ~TB()~ ~1~ == FOO IF ~TB()~ ~2~ == BAZ IF ~TC()~ ~3~ == FOO ~4~ END",
       {"->FOO:2 if " + unset + " do " + set, "->BAZ:0 if " + unset + " TC() do " + set,
        "->FOO:1 if " + unset + " TB() do " + set, "->BAR:0 if " + unset + " TB() do " + set},
       "FOO:2", {none}, ""},
      {"I_C_T3 whose first line has no trigger links it alone", "IF ~~ REPLY #5 EXIT",
       "I_C_T3 FOO h G == BAR ~1~ == BAZ IF ~TC()~ ~2~ END", {"->BAR:0 if " + unset + " do " + set}, "BAZ:0",
       {none}, ""},
      {"I_C_T4 links as I_C_T3 and moves the shared action onto every link", "IF ~~ DO ~J()~ EXIT",
       "I_C_T4 FOO h G == BAR IF ~TB()~ ~1~ == BAZ ~2~ END",
       {"->BAZ:0 if " + unset + " do " + set + "\r\nJ()", "->BAR:0 if " + unset + " TB() do " + set + "\r\nJ()"},
       "BAZ:0", {none}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // h is state 0 of FOO, so a line FOO speaks in the interjection becomes state 1 or later. BAR
    // and BAZ start empty and their first lines are state 0.
    compile_d("BEGIN FOO IF ~~ h SAY #1 " + c.header + " END\nBEGIN BAR\nBEGIN BAZ\n" + c.interjection);
    const std::vector<std::string> all = brief(dialogue("FOO").states[0]);
    // The entries are added behind the transitions h already had, so only the tail of the list is
    // compared.
    const std::size_t original = all.size() - c.entries.size();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(original), all.end()), c.entries);
    // Splits a value like "BAZ:0" into the speaker BAZ and the state 0.
    const std::string speaker = c.last_line.substr(0, c.last_line.find(':'));
    const std::size_t state = std::stoul(c.last_line.substr(c.last_line.find(':') + 1));
    EXPECT_EQ(actions_of(dialogue(speaker).states.at(state)), c.copies);
    std::string printed = console.take();
    // BAZ is created last, so what follows its notice was printed by the interjection. 39 is the
    // length of the text searched for, line break included, and has to change along with it.
    printed = printed.substr(printed.find("BAZ to internal list of available DLGs\n") + 39);
    EXPECT_EQ(printed, c.warning);
  }
}

TEST_F(DcTest, LinesOfMissingSpeakersAreLeftOut) {
  write_dlg("FOO", {1});
  write_dlg("BAR", {});
  // "=" continues with the same speaker, so ~3~ belongs to NOSUCH and is left out together with
  // ~2~. BAR exists, and its line is kept.
  compile_d("CHAIN FOO c ~1~ == IF_FILE_EXISTS NOSUCH ~2~ = ~3~ == IF_FILE_EXISTS BAR ~4~ == FOO ~5~ EXIT\n");
  const dlg::Dialogue foo = dialogue("FOO");
  ASSERT_EQ(foo.states.size(), 3u);
  // The chain closes over the gap: ~1~ leads straight to ~4~ in BAR, and that leads on to ~5~.
  EXPECT_EQ(describe(foo.states[1]), std::vector<std::string>{"->BAR:0"});
  EXPECT_EQ(describe(dialogue("BAR").states[0]), std::vector<std::string>{"->FOO:2"});
  // Asking for a missing speaker must not leave an empty dialogue of that name in the table.
  EXPECT_FALSE(has_dialogue("NOSUCH"));
  EXPECT_EQ(console.take(),
            "[FOO.DLG] loaded\n"
            "Skipping lines of missing [NOSUCH] (IF_FILE_EXISTS)\n"
            "[BAR.DLG] loaded\n");

  // An interjection left without lines is dropped: nothing joins FOO.
  fresh();
  // The lines are left out before the check for an interjection without lines, so this ends
  // without a failure and state 0 keeps its one reply.
  compile_d("INTERJECT FOO 0 G == IF_FILE_EXISTS NOSUCH ~x~ END FOO 0\n");
  EXPECT_EQ(describe(dialogue("FOO").states[0]), std::vector<std::string>{"#0>exit"});
  EXPECT_EQ(console.take(), "[FOO.DLG] loaded\nSkipping lines of missing [NOSUCH] (IF_FILE_EXISTS)\n");
}

TEST_F(DcTest, AppendEarlyStatesCanBeCopiedByInterjections) {
  write_dlg("FOO", {1});
  write_dlg("BAR", {});
  // The text starts behind the keyword, so the same source is compiled once with APPEND_EARLY and
  // once with plain APPEND.
  const std::string source =
      " FOO IF ~~ s SAY ~new~ IF ~~ REPLY #5 EXIT END END\n"
      "I_C_T FOO s G == BAR ~hi~ END\n";
  compile_d("APPEND_EARLY" + source);
  // The interjection copies the reply of s, which is possible because the early states are in FOO
  // before the copying starts.
  EXPECT_EQ(describe(dialogue("BAR").states[0]), std::vector<std::string>{"#5>exit"});
  EXPECT_EQ(describe(dialogue("FOO").states[1]), (std::vector<std::string>{"#5>exit", "->BAR:0"}));

  fresh();
  // With plain APPEND the new state is not in FOO yet when its transitions are to be copied. The
  // only label known then is the loaded 0.
  EXPECT_EQ(failure_of("APPEND" + source), "cannot resolve label");
  EXPECT_EQ(console.take(),
            "[FOO.DLG] loaded\n[BAR.DLG] loaded\n"
            "ERROR: Cannot resolve internal symbolic label [s] for DLG [FOO]\nKnown labels: 0\n"
            "ERROR: Cannot process COPY_TRANS\n");
}

TEST_F(DcTest, CopyTransLateCopiesTheStateAsTheActionsLeftIt) {
  write_dlg("FOO", {1});
  compile_d(
      "EXTEND_BOTTOM FOO 0 IF ~~ THEN REPLY #9 EXIT END\n"
      "APPEND FOO\n"
      "  IF ~~ late SAY ~l~ COPY_TRANS_LATE FOO 0 END\n"
      "  IF ~~ early SAY ~e~ COPY_TRANS FOO 0 END\n"
      "  IF ~~ later SAY ~m~ IF ~~ REPLY #7 EXIT COPY_TRANS_LATE FOO late END\n"
      "END\n");
  const dlg::Dialogue foo = dialogue("FOO");
  ASSERT_EQ(foo.states.size(), 4u);
  // The late copy is made after EXTEND_BOTTOM and so includes #9. The early copy below was taken
  // from the state as loaded and has #0 alone.
  EXPECT_EQ(describe(foo.states[1]), (std::vector<std::string>{"#0>exit", "#9>exit"}));
  EXPECT_EQ(describe(foo.states[2]), std::vector<std::string>{"#0>exit"});
  // A state copied from waits until its own copies are in.
  EXPECT_EQ(describe(foo.states[3]), (std::vector<std::string>{"#7>exit", "#0>exit", "#9>exit"}));

  // A chain ending in COPY_TRANS_LATE: its last line's action runs first.
  fresh();
  write_dlg("FOO", {1});
  compile_d(
      "CHAIN FOO c ~1~ DO ~A()~ COPY_TRANS_LATE FOO 0\n"
      "EXTEND_BOTTOM FOO 0 IF ~~ THEN REPLY #9 DO ~B()~ EXIT END\n");
  // A() of the chain's line goes in front of each copied action and stands alone where the copied
  // transition had none. The extension comes later in the source and is still copied.
  EXPECT_EQ(brief(dialogue("FOO").states[1]), (std::vector<std::string>{"#0>exit do A()", "#9>exit do A()\r\nB()"}));

  fresh();
  // States a and b each wait for the other's copies, so neither can come first. FOO has one loaded
  // state, which makes a state 1, the one the failure names.
  EXPECT_EQ(failure_of("APPEND FOO IF ~~ a SAY ~a~ COPY_TRANS_LATE FOO b END\n"
                       "IF ~~ b SAY ~b~ COPY_TRANS_LATE FOO a END END\n"),
            "COPY_TRANS_LATE loop at [FOO] state 1");
  EXPECT_EQ(console.take(), "[FOO.DLG] loaded\nERROR: Cannot process COPY_TRANS_LATE\n");
}

TEST_F(DcTest, ReplaceActionTextByNamePattern) {
  // Makes a dialogue with one state and one silent exit that runs the given action.
  const auto with_action = [](const std::string& action) {
    DlgFile f;
    f.states.push_back(DlgStateRow{1000, 0, 1, -1});
    DlgTransitionRow t;
    t.flags = 4 | exit_flag;
    f.transitions.push_back(t);
    f.actions.push_back(action);
    return testing::dlg_file(f);
  };
  struct Case {
    const char* pattern;
    std::vector<std::string> changed;
    std::string warning;
  };
  // An alternative is written \| and a group \( \), as in the other text replacements. A match has
  // to start at the first character of the name but may end before its last, so keld finds
  // KELDORJ2 too, while dorj finds nothing.
  const Case cases[] = {
      {"\\(^keldorj$\\)\\|\\(^udvith$\\)", {"KELDORJ", "UDVITH"}, ""},
      {"keld", {"KELDORJ", "KELDORJ2"}, ""},  // matched from the first character
      {"^KeLd.*2$", {"KELDORJ2"}, ""},        // without regard to case
      {"dorj", {}, "WARNING: REPLACE_ACTION_TEXT_REGEXP [dorj] matches no dialogue\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    fresh();
    // The dialogues are in a directory of their own and the source names none of them, so the
    // pattern has to find them through the search path.
    load::set_search_dirs({dir.path() + "/override"});
    // The file names mix upper and lower case on purpose, and other.dlg is there to show that a
    // dialogue the pattern does not match keeps its action.
    for (const char* n : {"keldorj.dlg", "KELDORJ2.DLG", "udvith.DLG", "other.dlg"})
      dir.write(std::string("override/") + n, with_action("SetGlobal(\"x\",\"GLOBAL\",1)"));
    compile_d(std::string("REPLACE_ACTION_TEXT_REGEXP ~") + c.pattern + "~ ~\"x\"~ ~\"y\"~\n");
    std::vector<std::string> changed;
    // A dialogue counts as changed when its action has the new text, so an unchanged one in the
    // table would not disturb the result.
    for (const TableEntry& e : dialogue_table())
      if (e.dialogue.states[0].transitions[0].action == "SetGlobal(\"y\",\"GLOBAL\",1)")
        changed.push_back(e.table_name);
    EXPECT_EQ(changed, c.changed);
    std::string printed = console.take();
    std::string warnings;
    // Keeps the warnings and drops the load messages. Stepping to the next line relies on each
    // printed line ending with a line break.
    for (std::size_t at = 0; at < printed.size();) {
      const std::size_t end = printed.find('\n', at) + 1;
      if (printed.compare(at, 8, "WARNING:") == 0) warnings += printed.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(warnings, c.warning);
  }
}

// Decompiling prints the quest-entry bits as the journal kind, and compiling
// that text gives back the same flag word.
TEST_F(DcTest, JournalFlagWordsSurviveDecompilingAndCompiling) {
  struct Case {
    int flags;  // bits 5 and up, as loaded
    bool has_journal;
    const char* printed;  // the end of the transition's line
  };
  // With a journal text the kind keyword stands for its bit and FLAGS carries the rest: 0x140 is
  // 256 + 64 and prints as SOLVED_JOURNAL with FLAGS 64. Without a journal text there is no
  // keyword to carry the bit, and the whole word is printed, 320.
  const Case cases[] = {
      {0x40, true, " UNSOLVED_JOURNAL #2 EXIT\n"},   // mazzy.dlg: 0x50 in the file
      {0x100, true, " SOLVED_JOURNAL #2 EXIT\n"},    // mazzy.dlg: 0x11C
      {0x140, true, " SOLVED_JOURNAL #2 FLAGS 64 EXIT\n"},
      {0x120, true, " SOLVED_JOURNAL #2 FLAGS 32 EXIT\n"},
      {0x20, true, " JOURNAL #2 FLAGS 32 EXIT\n"},
      {0x40, false, " FLAGS 64 EXIT\n"},
      {0x140, false, " FLAGS 320 EXIT\n"},
  };
  dlg::settings().emit_comments = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    fresh();
    dlg::Dialogue d;
    d.name = "D";
    // The smallest dialogue that can show the flags: one state and one transition without a reply,
    // printed with EXIT because its target is left at the default.
    dlg::DialogueState& st = d.states.emplace_back();
    st.say_text = dlg::Strref{1};
    dlg::Transition& t = st.transitions.emplace_back();
    t.flags = c.flags;
    if (c.has_journal) t.journal_text = dlg::Strref{2};
    std::string text;
    // No TRA text is asked for, so the strings stay in the D text as numbers, which is where the
    // "#2" of the expected lines comes from.
    dlg::emit_d_text(d, "D.D", game.tlk, nullptr, text, nullptr, std::nullopt);
    EXPECT_NE(text.find("  IF ~~ THEN" + std::string(c.printed)), std::string::npos) << text;
    compile_d(text);
    // The kind keyword and the rest of the flags have to add up again to the word that was
    // printed.
    EXPECT_EQ(dialogue("D").states[0].transitions[0].flags, c.flags);
  }
  dlg::settings() = dlg::Settings{};
}

TEST_F(DcTest, Chain2AlternatesSpeakers) {
  write_dlg("X", {1});
  write_dlg("FOO", {});
  // In CHAIN2 "==" hands over to the other speaker and "=" stays with the same one: foo says one,
  // x says two and three, foo says four. The other speaker is the dialogue named after END.
  compile_d(
      "APPEND X\n"
      "CHAIN2 foo start ~one~ == ~two~ = ~three~ == ~four~ END x 0\n"
      "END\n");
  const dlg::Dialogue foo = dialogue("FOO");
  const dlg::Dialogue x = dialogue("X");
  ASSERT_EQ(foo.states.size(), 2u);
  ASSERT_EQ(x.states.size(), 3u);
  // X has a loaded state 0, so its lines are 1 and 2, and the path runs FOO:0, X:1, X:2, FOO:1 and
  // back to X:0. The names are written in lower case in the source and in upper case in the
  // results.
  EXPECT_EQ(describe(foo.states[0]), std::vector<std::string>{"->X:1"});
  EXPECT_EQ(describe(x.states[1]), std::vector<std::string>{"->X:2"});
  EXPECT_EQ(describe(x.states[2]), std::vector<std::string>{"->FOO:1"});
  EXPECT_EQ(describe(foo.states[1]), std::vector<std::string>{"->X:0"});
  EXPECT_EQ(foo.states[0].trigger, "");
}

// ---------------------------------------------------------------------------
// The table, phases and COPY_TRANS

TEST_F(DcTest, TwoBeginsOfOneNameFailBeforeAnyChange) {
  write_dlg("FOO", {1});
  // The two BEGINs come from separate parses whose actions are joined, as they would be for two
  // source files. They differ in case, and the check treats them as the same name.
  std::vector<dparser::DAction> actions = parse("APPEND FOO IF ~~ THEN BEGIN x SAY #1 IF ~~ THEN EXIT END END\n"
                                                "BEGIN twice\n");
  std::vector<dparser::DAction> second = parse("BEGIN TWICE\n");
  actions.insert(actions.end(), second.begin(), second.end());
  try {
    compile(game, actions);
    ADD_FAILURE() << "no failure";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "invalid D file");
  }
  EXPECT_EQ(console.take(),
            "Adding TWICE to internal list of available DLGs\n"
            "BEGIN TWICE when TWICE is already loaded/created\n"
            "(you should say BEGIN TWICE exactly once and before APPEND TWICE, etc.)\n");
  // APPEND FOO stands first in the list, yet FOO was not even loaded: the new dialogues are
  // checked before the other actions begin.
  EXPECT_FALSE(has_dialogue("FOO"));
}

TEST_F(DcTest, QueuedFilesKeepTheirOrder) {
  queue_actions(parse("BEGIN second\n"));
  queue_actions(parse("BEGIN first\n"));
  // The file queued last stands first, so FIRST is compiled before SECOND and also precedes it in
  // the table.
  ASSERT_EQ(pending_actions().size(), 2u);
  EXPECT_EQ(std::get<dparser::Create>(pending_actions()[0]).dialogue.name, "FIRST");
  compile_pending(game);
  EXPECT_TRUE(pending_actions().empty());  // used up
  // A copy, so its entries can still be read whatever reset() does to the compiler's own table.
  const std::vector<TableEntry> table = dialogue_table();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].table_name, "FIRST");
  // Empties both the queue and the table.
  reset();
  EXPECT_TRUE(pending_actions().empty());
  EXPECT_TRUE(dialogue_table().empty());
}

TEST_F(DcTest, ADialogueFoundNowhereEndsTheCompilation) {
  EXPECT_EQ(failure_of("APPEND NOWHERE IF ~~ THEN BEGIN a SAY #1 IF ~~ THEN EXIT END END\n"),
            "resource NOWHERE.DLG not found");
  // Searches for the one message instead of comparing the whole output, so other lines around it
  // do not matter here.
  EXPECT_NE(console.take().find("Resource [NOWHERE] [DLG] not found in KEY file"),
            std::string::npos);
}

TEST_F(DcTest, CopyTransInNewDialogues) {
  // State 1 of FOO is copied into NEW; its two replies are #100 and #101.
  write_dlg("FOO", {1, 2});
  compile_d(
      "BEGIN NEW\n"
      "IF ~~ THEN BEGIN a SAY #1 COPY_TRANS NEW b IF ~~ THEN REPLY #2 EXIT END\n"
      "IF ~~ THEN BEGIN b SAY #1 COPY_TRANS FOO 1 END\n"
      "IF ~~ THEN BEGIN c SAY #1 COPY_TRANS NEW b END\n");
  const dlg::Dialogue d = dialogue("NEW");
  // State a copied b before b's own placeholder was expanded; c after.
  EXPECT_EQ(describe(d.states[0]), (std::vector<std::string>{"->copy", "#2>exit"}));
  EXPECT_EQ(describe(d.states[1]), (std::vector<std::string>{"#100>exit", "#101>exit"}));
  EXPECT_EQ(describe(d.states[2]), (std::vector<std::string>{"#100>exit", "#101>exit"}));
  // A dialogue that is only copied from is read but does not join the table, so it will not be
  // among those handed out afterwards.
  EXPECT_FALSE(has_dialogue("FOO"));
}

// Every COPY_TRANS is expanded before any action applies, and the actions
// apply in their order, those with and those without a placeholder alike.
TEST_F(DcTest, CopyTransAmongOtherActionsSeesTheDialogueBeforeThem) {
  write_dlg("FOO", {1, 2});
  compile_d(
      "APPEND FOO IF ~~ THEN BEGIN x SAY #1 IF ~~ THEN REPLY #5 EXIT END END\n"
      "EXTEND_BOTTOM FOO 0 COPY_TRANS FOO 1 END\n"
      "APPEND FOO IF ~~ THEN BEGIN y SAY #2 COPY_TRANS FOO 0 END END\n"
      "EXTEND_TOP FOO 1 IF ~~ THEN REPLY #6 EXIT END\n");
  const dlg::Dialogue d = dialogue("FOO");
  ASSERT_EQ(d.states.size(), 4u);
  // The copy of state 1 was taken before EXTEND_TOP put #6 into it, so state 0 gains #100 and #101
  // alone.
  EXPECT_EQ(describe(d.states[0]), (std::vector<std::string>{"#0>exit", "#100>exit", "#101>exit"}));
  EXPECT_EQ(describe(d.states[1]), (std::vector<std::string>{"#6>exit", "#100>exit", "#101>exit"}));
  EXPECT_EQ(describe(d.states[2]), (std::vector<std::string>{"#5>exit"}));
  // The state y copies state 0 as it was loaded, without the transitions that the earlier
  // EXTEND_BOTTOM adds to it.
  EXPECT_EQ(describe(d.states[3]), (std::vector<std::string>{"#0>exit"}));
}

// Compiling the pending actions uses them up; what they add or replace is
// the same as when they are compiled from a list that stays.
TEST_F(DcTest, PendingActionsGiveTheirStatesUp) {
  write_dlg("FOO", {1, 2});
  const std::string d_text =
      "BEGIN NEW IF ~~ THEN BEGIN n SAY #3 IF ~~ THEN REPLY #4 GOTO n END\n"
      "APPEND FOO IF ~~ THEN BEGIN x SAY #1 IF ~~ THEN REPLY #5 EXIT END END\n"
      "REPLACE FOO IF ~~ THEN BEGIN 0 SAY #7 IF ~~ THEN REPLY #8 EXIT END END\n";
  const std::vector<dparser::DAction> actions = parse(d_text);
  // The first run compiles a list that the test keeps, and the second queues a new parse of the
  // same text. The source uses strref numbers only, so the two runs cannot differ in new strings.
  compile(game, actions);
  const std::vector<TableEntry> kept = dialogue_table();
  reset();
  queue_actions(parse(d_text));
  compile_pending(game);
  const std::vector<TableEntry> used_up = dialogue_table();
  ASSERT_EQ(used_up.size(), 2u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(used_up[i].table_name, kept[i].table_name);
    // Compares the whole dialogue with the one from the first run, so any part lost while states
    // were moved out of the queue would show.
    EXPECT_EQ(used_up[i].dialogue, kept[i].dialogue) << kept[i].table_name;
  }
  // NEW was created and stands first; FOO was loaded after it.
  const dlg::Dialogue& foo = used_up[1].dialogue;
  ASSERT_EQ(foo.states.size(), 3u);
  // REPLACE changed state 0 and APPEND added state 2 behind the two loaded ones.
  EXPECT_EQ(describe(foo.states[0]), std::vector<std::string>{"#8>exit"});
  EXPECT_EQ(describe(foo.states[2]), std::vector<std::string>{"#5>exit"});
  EXPECT_EQ(describe(used_up[0].dialogue.states[0]), std::vector<std::string>{"#4>NEW:0"});
}

// Taking the table hands over the dialogues a copy of it shows (the same
// DLG bytes), also where states share transitions: within one dialogue
// (EXTEND_BOTTOM over two states) and across dialogues (the ending of a
// chain whose triggered lines all reach it, spoken by FOO and BAR). A
// dialogue handed over and gone must not take shared transitions with it.
TEST_F(DcTest, TakingTheTableHandsOverWhatItHolds) {
  write_dlg("FOO", {1, 1});
  write_dlg("BAR", {});
  compile_d(
      "EXTEND_BOTTOM FOO 0 1 IF ~Both()~ THEN REPLY #9 DO ~Act()~ EXIT END\n"
      "CHAIN FOO a ~A~ == BAR IF ~B()~ THEN ~B~ == FOO IF ~C()~ THEN ~C~ END FOO 1\n"
      "BEGIN NEW IF ~~ THEN BEGIN n SAY #3 IF ~~ THEN REPLY #4 GOTO n END\n");
  // Taken before the handover, since take_dialogue_table leaves the table empty.
  const std::vector<TableEntry> copy = dialogue_table();
  ASSERT_EQ(copy.size(), 3u);
  // What sharing there is to keep: the EXTEND's transition in both loaded
  // states, the chain's way out in its FOO and BAR lines.
  const dlg::Dialogue& foo = copy[1].dialogue;
  ASSERT_EQ(copy[1].table_name, "FOO");
  // FOO has two loaded states and the chain lines ~A~ and ~C~, numbers 2 and 3. ~B~ is state 0 of
  // BAR and leads to the ending or, if C() holds, to FOO:3.
  ASSERT_EQ(foo.states.size(), 4u);
  EXPECT_EQ(describe(foo.states[1]), (std::vector<std::string>{"#100>exit", "#9>exit"}));
  EXPECT_EQ(describe(foo.states[3]), std::vector<std::string>{"->FOO:1"});
  EXPECT_EQ(describe(copy[2].dialogue.states[0]), (std::vector<std::string>{"->FOO:1", "->FOO:3"}));

  std::vector<std::pair<std::string, std::string>> taken;
  take_dialogue_table([&](const std::string& name, dlg::DialogueSource& d) {
    // While the callback runs, the dialogue is already out of the table and belongs to the
    // handover.
    EXPECT_FALSE(has_dialogue(name));
    // Turned into bytes at once, while the dialogue still exists. The names and bytes are compared
    // after the whole table has been handed over.
    taken.emplace_back(name, dlg::dlg_bytes(d));
  });
  ASSERT_EQ(taken.size(), copy.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(taken[i].first, copy[i].table_name);
    // Copied out because the entries of `copy` are const and dlg_bytes is given an object it may
    // change.
    dlg::Dialogue plain = copy[i].dialogue;
    EXPECT_EQ(taken[i].second, dlg::dlg_bytes(plain)) << copy[i].table_name;
  }
  EXPECT_TRUE(dialogue_table().empty());

  // A failure while handing over leaves the dialogues not yet handed over,
  // and only those, in the table.
  fresh();
  // The three are handed over in the order they were created, so a failure at the second leaves
  // exactly the third behind.
  compile_d("BEGIN ONE\nBEGIN TWO\nBEGIN THREE\n");
  std::vector<std::string> names;
  EXPECT_THROW(take_dialogue_table([&](const std::string& name, dlg::DialogueSource&) {
                 names.push_back(name);
                 if (name == "TWO") throw util::Failure("disk full");
               }),
               util::Failure);
  EXPECT_EQ(names, (std::vector<std::string>{"ONE", "TWO"}));
  const std::vector<TableEntry> left = dialogue_table();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].table_name, "THREE");
  // The dialogue whose callback threw is gone as well: it had left the table before the callback
  // was called.
  EXPECT_FALSE(has_dialogue("ONE"));
  EXPECT_FALSE(has_dialogue("TWO"));
}

// Inline reply and journal texts stay with their transitions through
// COPY_TRANS, EXTEND (shared by two states) and a chain line's copies of
// its ending, and every copy becomes the one new string.
TEST_F(DcTest, InlineTransitionTextsSurviveCopiesAndSharing) {
  write_dlg("FOO", {1, 1});
  // The same inline reply is written in NEW and in FOO. Both have to end up as #3, the first
  // number behind the table, with the journal text as #4 and the chain's line as #5.
  compile_d(
      "BEGIN NEW\n"
      "IF ~~ THEN BEGIN a SAY #1 IF ~~ THEN REPLY ~inline~ JOURNAL ~jour~ EXIT END\n"
      "IF ~~ THEN BEGIN b SAY #1 COPY_TRANS NEW a END\n"
      "EXTEND_BOTTOM FOO 0 1 IF ~~ THEN REPLY ~inline~ EXIT END\n"
      "CHAIN NEW c ~line~ DO ~Act()~ COPY_TRANS NEW a\n");
  const dlg::Dialogue d = dialogue("NEW");
  ASSERT_EQ(d.states.size(), 3u);
  for (int s : {0, 1, 2}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(describe(d.states[s]), std::vector<std::string>{"#3>exit"});
    ASSERT_TRUE(d.states[s].transitions[0].journal_text);
    EXPECT_EQ(text_of(*d.states[s].transitions[0].journal_text), "#4");
  }
  // The chain's copy gets the line's action, while its reply and journal text are those of state
  // a.
  EXPECT_EQ(d.states[2].transitions[0].action, "Act()");
  const dlg::Dialogue foo = dialogue("FOO");
  EXPECT_EQ(describe(foo.states[0]), (std::vector<std::string>{"#0>exit", "#3>exit"}));
  EXPECT_EQ(describe(foo.states[1]), (std::vector<std::string>{"#100>exit", "#3>exit"}));
  // Five transitions carry the inline reply, yet three strings are queued in all, in the order in
  // which the states of NEW use them.
  ASSERT_EQ(new_strings().size(), 3u);
  EXPECT_EQ(new_strings()[0].first.male_text, "inline");
  EXPECT_EQ(new_strings()[1].first.male_text, "jour");
  EXPECT_EQ(new_strings()[2].first.male_text, "line");
}

TEST_F(DcTest, CopyTransFailures) {
  write_dlg("FOO", {1});
  // The range is that of the loaded file, one state: copying comes before APPEND, so the new state
  // does not count.
  EXPECT_EQ(failure_of("APPEND FOO IF ~~ THEN BEGIN a SAY #1 COPY_TRANS FOO 4 END END\n"),
            "COPY_TRANS state #4 out of range");
  EXPECT_EQ(console.take(),
            "[FOO.DLG] loaded\n"
            "WARNING: internal label [4] not found in processed DLG [FOO]\n"
            "ERROR: COPY_TRANS state #4 out of range 0-1 in DLG [FOO]\n"
            "ERROR: Cannot process COPY_TRANS\n");
}

TEST_F(DcTest, ExternalDialoguesAreNotLoaded) {
  // EXTERN with a number needs nothing from the other dialogue: the number is kept as it is and
  // OTHER, for which there is no file, is not looked for.
  compile_d(
      "BEGIN NEW\n"
      "IF ~~ THEN BEGIN a SAY #1 IF ~~ THEN EXTERN OTHER 5 END\n");
  EXPECT_EQ(describe(dialogue("NEW").states[0]), std::vector<std::string>{"->OTHER:5"});
  EXPECT_FALSE(has_dialogue("OTHER"));
  EXPECT_EQ(console.take(), "Adding NEW to internal list of available DLGs\n");
}

// ---------------------------------------------------------------------------
// Labels

TEST_F(DcTest, LabelMessages) {
  struct Case {
    const char* name;
    std::string target;
    std::string failure;
    std::string output;
  };
  // NEW has the states a, b and c, so 3 is neither a label nor an existing state. A label made of
  // digits is used as a state number with a warning; any other unknown label ends the compilation.
  // Labels are compared with regard to case, so A does not find a.
  const Case cases[] = {
      {"numeric label no state carries", "GOTO 3", "",
       "WARNING: internal label [3] not found in processed DLG [NEW]\n"},
      {"unknown label", "GOTO x", "cannot resolve label",
       "ERROR: Cannot resolve internal symbolic label [x] for DLG [NEW]\nKnown labels: a b c\n"
       "ERROR: Cannot postprocess NEW\n"},
      {"label of another case", "GOTO A", "cannot resolve label",
       "ERROR: Cannot resolve internal symbolic label [A] for DLG [NEW]\nKnown labels: a b c\n"
       "ERROR: Cannot postprocess NEW\n"},
      {"external non-numeric label", "EXTERN OTHER x", "cannot resolve label",
       "ERROR: Cannot resolve external symbolic label [x] for DLG [OTHER]\n"
       "ERROR: Cannot postprocess NEW\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    EXPECT_EQ(failure_of("BEGIN NEW\n"
                         "IF ~~ THEN BEGIN a SAY #1 IF ~~ THEN " +
                         c.target +
                         " END\n"
                         "IF ~~ THEN BEGIN b SAY #1 END\n"
                         "IF ~~ THEN BEGIN c SAY #1 END\n"),
              c.failure);
    EXPECT_EQ(console.take(), "Adding NEW to internal list of available DLGs\n" + c.output);
  }
  // Looks at what the last case left: the failed compilation keeps NEW in the table with the
  // external label unresolved.
  EXPECT_EQ(describe(dialogue("NEW").states[0]), std::vector<std::string>{"->OTHER:x?"});
}

TEST_F(DcTest, NumericLabelTargetsThatState) {
  compile_d("BEGIN NEW\nIF ~~ THEN BEGIN a SAY #1 IF ~~ THEN GOTO 3 END\n");
  EXPECT_EQ(describe(dialogue("NEW").states[0]), std::vector<std::string>{"->NEW:3"});
}

TEST_F(DcTest, LabelCarriedTwice) {
  write_dlg("FOO", {1});
  // The loaded state 0 and the appended one both carry the label "0". EXTEND_BOTTOM cannot choose
  // between them, so the count is reported and the compilation fails.
  EXPECT_EQ(failure_of("APPEND FOO IF ~~ THEN BEGIN 0 SAY #1 IF ~~ THEN EXIT END END\n"
                       "EXTEND_BOTTOM FOO 0 IF ~~ THEN EXIT END\n"),
            "cannot resolve label");
  EXPECT_EQ(console.take(),
            "[FOO.DLG] loaded\n"
            "ERROR: internal label [0] appears 2 times in processed DLG [FOO]\n");
}

// A label carried by several states, whose carriers REPLACE takes away one
// by one (a middle one, the first, then the last, which comes back).
TEST_F(DcTest, ReplacingTheCarriersOfALabel) {
  // The states are a, x, x, b and x, so the label x is on the numbers 1, 2 and 4.
  compile_d(
      "BEGIN NEW\n"
      "IF ~~ THEN BEGIN a SAY #1 END\nIF ~~ THEN BEGIN x SAY #1 END\n"
      "IF ~~ THEN BEGIN x SAY #1 END\nIF ~~ THEN BEGIN b SAY #1 END\n"
      "IF ~~ THEN BEGIN x SAY #1 END\n");
  // Checks that x is ambiguous and that the message gives the right number of carriers. The first
  // take() drops what the preceding compilation printed.
  const auto times = [&](int n) {
    console.take();
    EXPECT_THROW(resolve_label("NEW", "x"), util::Failure);
    EXPECT_EQ(console.take(), "ERROR: internal label [x] appears " + std::to_string(n) +
                                  " times in processed DLG [NEW]\n");
  };
  times(3);
  // No state is labelled 2, so the number picks the state itself. The new state carries the label
  // "2" in place of x.
  compile_d("REPLACE NEW IF ~~ THEN BEGIN 2 SAY #5 END END\n");
  times(2);
  compile_d("REPLACE NEW IF ~~ THEN BEGIN 1 SAY #5 END END\n");
  // With one carrier left, the label can be resolved again.
  EXPECT_EQ(resolve_label("NEW", "x"), 4);
  // The state found through x is replaced by one that is again labelled x, so the label keeps
  // leading to 4.
  compile_d("REPLACE NEW IF ~~ THEN BEGIN x SAY #6 END END\n");
  EXPECT_EQ(resolve_label("NEW", "x"), 4);
  EXPECT_EQ(resolve_label("NEW", "1"), 1);
  EXPECT_EQ(resolve_label("NEW", "2"), 2);
  EXPECT_EQ(text_of(dialogue("NEW").states[4].say_text), "#6");
}

TEST_F(DcTest, AReplacingStateBringsItsOwnLabel) {
  compile_d(
      "BEGIN NEW\n"
      "IF ~~ THEN BEGIN a SAY #1 IF ~~ THEN GOTO 1 END\n"
      "IF ~~ THEN BEGIN b SAY #1 END\n"
      "IF ~~ THEN BEGIN c SAY #1 END\n"
      "REPLACE NEW IF ~~ THEN BEGIN 1 SAY #5 IF ~~ THEN GOTO c END END\n");
  // One warning, although 1 is used twice: REPLACE finds no such label, but by the time a's GOTO 1
  // is resolved the new state carries it.
  EXPECT_EQ(console.take(),
            "Adding NEW to internal list of available DLGs\n"
            "WARNING: internal label [1] not found in processed DLG [NEW]\n");
  const dlg::Dialogue d = dialogue("NEW");
  EXPECT_EQ(text_of(d.states[1].say_text), "#5");
  EXPECT_EQ(describe(d.states[0]), std::vector<std::string>{"->NEW:1"});
  EXPECT_EQ(describe(d.states[1]), std::vector<std::string>{"->NEW:2"});
  // The replaced state's label went away with it, and the list of known labels shows the new one
  // in its place.
  EXPECT_THROW(resolve_label("NEW", "b"), util::Failure);
  EXPECT_EQ(console.take(),
            "ERROR: Cannot resolve internal symbolic label [b] for DLG [NEW]\n"
            "Known labels: a 1 c\n");
}

// ---------------------------------------------------------------------------
// Strings

TEST_F(DcTest, InlineTextsReuseEntriesOrGetNewNumbers) {
  // Two entries are equal on purpose. Entry 2 gets a sound below, so that its text alone no longer
  // identifies it.
  set_table({"zero", "same", "two", "same"});
  game.tlk[2].sound = "SND";
  // Male and female parts are the same here; the fields are male text, male sound, female text and
  // female sound.
  const auto local = [](std::string male, std::string sound) {
    return dlg::TlkString{dlg::LocalString{male, sound, male, sound}};
  };
  // The highest of two equal entries.
  EXPECT_EQ(resolve_strref(game, local("same", "")), 3);
  // Text and sound must both match.
  EXPECT_EQ(resolve_strref(game, local("two", "SND")), 2);
  // Entry 2 has a sound, so the text without one is a new string and takes the first number behind
  // the four entries.
  EXPECT_EQ(resolve_strref(game, local("two", "")), 4);
  EXPECT_EQ(resolve_strref(game, local("new", "")), 5);
  // A repeated request finds the string already queued and uses no further number.
  EXPECT_EQ(resolve_strref(game, local("new", "")), 5);
  EXPECT_EQ(resolve_strref(game, local("two", "")), 4);
  EXPECT_EQ(resolve_strref(game, local("new", "S")), 6);
  // A male/female pair differing in the female text only is another string.
  EXPECT_EQ(resolve_strref(game, dlg::LocalString{"new", "", "neu", ""}), 7);
  // Strrefs are not compared with the table.
  EXPECT_EQ(resolve_strref(game, dlg::Strref{1234}), 1234);
  // The numbers 4 to 7 were given out, one for each new string in the order of the first requests.
  ASSERT_EQ(new_strings().size(), 4u);
  EXPECT_EQ(new_strings()[0].first, (tlk::LocalString{"two", "", "two", ""}));
  EXPECT_EQ(new_strings()[0].second, 4);
  EXPECT_EQ(new_strings()[3].second, 7);
  EXPECT_EQ(next_strref(), 8);
  EXPECT_EQ(console.take(), "");
}

TEST_F(DcTest, DroppedNewStringsGiveTheirNumbersOutAgain) {
  set_table({"zero"});
  const auto local = [](std::string male) {
    return dlg::TlkString{dlg::LocalString{male, "", male, ""}};
  };
  EXPECT_EQ(resolve_strref(game, local("kept")), 1);
  EXPECT_EQ(resolve_strref(game, local("dropped")), 2);
  EXPECT_EQ(resolve_strref(game, local("also dropped")), 3);
  // The argument is the number of strings to keep: 1 leaves "kept" and frees the numbers 2 and 3.
  drop_new_strings(1);
  ASSERT_EQ(new_strings().size(), 1u);
  EXPECT_EQ(next_strref(), 2);
  // A dropped text is queued anew, and a kept one is still reused.
  EXPECT_EQ(resolve_strref(game, local("also dropped")), 2);
  EXPECT_EQ(resolve_strref(game, local("kept")), 1);
  // Asking to keep more strings than are queued changes nothing.
  drop_new_strings(5);
  EXPECT_EQ(new_strings().size(), 2u);
}

// Enough new strings for the queue's index to grow several times: each is
// queued once and found again, after the growth and after a drop.
TEST_F(DcTest, ManyNewStringsAreEachQueuedOnce) {
  set_table({"zero"});
  const auto local = [](int i) {
    const std::string t = "text " + std::to_string(i);
    return dlg::TlkString{dlg::LocalString{t, "", t, ""}};
  };
  constexpr int count = 1000;
  // Collects the failing indices, so that an error gives one short list instead of up to two
  // thousand separate messages.
  std::vector<int> wrong;
  for (int i = 0; i < count; ++i)
    if (resolve_strref(game, local(i)) != 1 + i) wrong.push_back(i);
  // The second pass asks for strings that all exist and goes backwards, so that it does not repeat
  // the order in which they were added.
  for (int i = count - 1; i >= 0; --i)
    if (resolve_strref(game, local(i)) != 1 + i) wrong.push_back(i);
  EXPECT_EQ(wrong, std::vector<int>{});
  EXPECT_EQ(new_strings().size(), static_cast<std::size_t>(count));

  // Keeps the texts 0 to 299, which have the numbers 1 to 300. The next two requests are for
  // dropped texts and take 301 and 302, in the order they are asked for.
  drop_new_strings(300);
  EXPECT_EQ(resolve_strref(game, local(299)), 300);
  EXPECT_EQ(resolve_strref(game, local(999)), 301);
  EXPECT_EQ(resolve_strref(game, local(300)), 302);
  EXPECT_EQ(resolve_strref(game, local(0)), 1);
  EXPECT_EQ(new_strings().size(), 302u);
}

// Texts are the same string only when all four fields are: the same bytes
// split differently between the fields make other strings.
TEST_F(DcTest, NewStringsCompareFieldByField) {
  set_table({"zero"});
  // The first two join to the same bytes and differ only in where the male text ends, so a
  // comparison of joined fields would take them for one string.
  const tlk::LocalString cases[] = {
      {"ab", "c", "ab", "c"},
      {"a", "bc", "a", "bc"},
      {"abc", "", "abc", ""},
      {"ab", "c", "abc", ""},
      {"ab", "c", "ab", ""},
      {"", "", "", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(resolve_strref(game, cases[i]), 1 + static_cast<int>(i)) << i;
  // The second round has to find each string under the number it got in the first, which shows
  // that none was taken for another.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(resolve_strref(game, cases[i]), 1 + static_cast<int>(i)) << i;
  EXPECT_EQ(new_strings().size(), std::size(cases));
}

TEST_F(DcTest, TheFemaleTableMustAgreeWhenLoaded) {
  set_table({"a", "b", "hello"});
  const dlg::TlkString pair = dlg::LocalString{"hello", "", "hallo", ""};
  // Without a female table, the male text alone decides, and the pair is entry 2 in spite of its
  // different female text.
  EXPECT_EQ(resolve_strref(game, pair), 2);
  game.ftlk = tlk::Table(3);
  (*game.ftlk)[2].text = "other";
  // The female table is loaded now and disagrees, so the pair becomes a new string with the number
  // behind the three entries.
  EXPECT_EQ(resolve_strref(game, pair), 3);
  (*game.ftlk)[2].text = "hallo";
  // The pair is queued as #3 by now, but a matching table entry is preferred to a queued string.
  EXPECT_EQ(resolve_strref(game, pair), 2);
}

TEST_F(DcTest, Translations) {
  add_translations({{5, dlg::LocalString{"first", "", "first", ""}}, {6, dlg::Strref{1234}}});
  // The second binding of 5 replaces the first. 7 leads to 6, which was bound by the earlier call,
  // and from there to 1234.
  add_translations({{5, dlg::LocalString{"second", "", "second", ""}}, {7, dlg::TraRef{6}}});
  EXPECT_EQ(display_string(game, dlg::TraRef{5}), "second");
  EXPECT_EQ(resolve_strref(game, dlg::TraRef{7}), 1234);
  // Showing a number outside the table gives a placeholder text instead of a failure.
  EXPECT_EQ(display_string(game, dlg::TraRef{7}), "<Invalid Strref 1234>");
  // A text from the table is shown between tildes, while the inline text above came back bare.
  EXPECT_EQ(display_string(game, dlg::Strref{1}), "~one~");
  // Showing a translation queues no string, in contrast to resolving it.
  EXPECT_TRUE(new_strings().empty());

  // A plain push starts an empty table that hides the bindings below it; the pop further down
  // brings them back.
  push_translations();
  EXPECT_THROW(resolve_string(game, dlg::TraRef{5}), util::Failure);
  EXPECT_EQ(console.take(), "ERROR: No translation provided for @5\n");
  add_translations({{5, dlg::Strref{2}}});
  EXPECT_EQ(resolve_strref(game, dlg::TraRef{5}), 2);
  pop_translations();
  EXPECT_EQ(display_string(game, dlg::TraRef{5}), "second");
  pop_translations();  // the bottom table: leaves an empty one
  EXPECT_THROW(display_string(game, dlg::TraRef{5}), util::Failure);
}

// A table pushed "over" reads the one below for the numbers it lacks; a
// plain table above it reads nothing below.
TEST_F(DcTest, TranslationsOverTheTableBelow) {
  add_translations({{1, dlg::Strref{10}}, {2, dlg::Strref{20}}});
  push_translations_over();
  add_translations({{2, dlg::Strref{21}}, {3, dlg::TraRef{1}}});
  EXPECT_EQ(resolve_strref(game, dlg::TraRef{1}), 10);
  // The upper table's own binding comes before the one below.
  EXPECT_EQ(resolve_strref(game, dlg::TraRef{2}), 21);
  EXPECT_EQ(resolve_strref(game, dlg::TraRef{3}), 10);  // its binding read below too
  push_translations();
  // The plain table on top hides both tables under it, so even 1 is unbound here.
  EXPECT_THROW(resolve_string(game, dlg::TraRef{1}), util::Failure);
  EXPECT_EQ(console.take(), "ERROR: No translation provided for @1\n");
  pop_translations();
  // 4 is in neither table, and reading through to the one below still ends in a failure.
  EXPECT_THROW(resolve_string(game, dlg::TraRef{4}), util::Failure);
  EXPECT_EQ(console.take(), "ERROR: No translation provided for @4\n");
  pop_translations();
  // The binding of 2 to #21 went with the upper table; the lower one was not changed.
  EXPECT_EQ(resolve_strref(game, dlg::TraRef{2}), 20);
}

// Bindings given in any order, repeated within one file and across files:
// the last binding of a number is the one that counts, and the others stay.
TEST_F(DcTest, TheLastBindingOfANumberCounts) {
  const auto text = [](const char* t) { return dlg::TlkString{dlg::LocalString{t, "", t, ""}}; };
  const std::vector<std::vector<std::pair<int, dlg::TlkString>>> files = {
      {{3, text("a")}, {1, text("b")}, {3, text("c")}},
      {{2, text("d")}, {1, text("e")}},
      {{10, text("f")}, {11, text("g")}},
      {{11, text("h")}, {4, text("i")}, {12, text("j")}},
      {{20, text("k")}, {20, text("l")}},
  };
  // The list is copied here, because the second half of the test needs the same files again.
  for (const auto& f : files) add_translations(f);
  const std::pair<int, const char*> expected[] = {{1, "e"},  {2, "d"},  {3, "c"},  {4, "i"},
                                                  {10, "f"}, {11, "h"}, {12, "j"}, {20, "l"}};
  for (const auto& [n, t] : expected) EXPECT_EQ(display_string(game, dlg::TraRef{n}), t) << n;
  // Numbers below, between and above the bound ones, so that a search ending at a neighbour would
  // be noticed.
  for (int unbound : {0, 5, 13, 21}) {
    EXPECT_THROW(display_string(game, dlg::TraRef{unbound}), util::Failure) << unbound;
  }
  // Taken over from a file's list, the same.
  fresh();
  // The loop variable is a copy, so moving from it leaves `files` as it was.
  for (auto f : files) add_translations(std::move(f));
  for (const auto& [n, t] : expected) EXPECT_EQ(display_string(game, dlg::TraRef{n}), t) << n;

  // A hidden binding is gone: the listing of every binding shows each
  // number once. A file in falling order that names numbers twice, too.
  fresh();
  add_translations({{2, dlg::Strref{1}}, {1, dlg::Strref{0}}});
  add_translations({{2, dlg::Strref{2}}});
  std::vector<std::pair<int, dlg::TlkString>> falling;
  // i / 2 gives each number twice in a row, from 100 down to 81: first with #0, then with #1. The
  // second binding has to win, so the list expects #1 throughout.
  for (int i = 0; i < 40; ++i) falling.emplace_back(100 - i / 2, dlg::Strref{i % 2 == 0 ? 0 : 1});
  add_translations(falling);
  std::FILE* out = std::tmpfile();
  // The list comes out by rising number, whatever the order of the bindings. It was emptied by
  // fresh(), so none of the earlier texts appear.
  translation_test(out, game);
  std::rewind(out);
  std::string listed(4096, '\0');
  // Shrinks the buffer to what was read; the twenty-two short lines are far below 4096 bytes.
  listed.resize(std::fread(listed.data(), 1, listed.size(), out));
  std::fclose(out);
  std::string want = "@1 is #0\n@2 is #2\n";
  for (int n = 81; n <= 100; ++n) want += "@" + std::to_string(n) + " is #1\n";
  EXPECT_EQ(listed, want);
}

TEST_F(DcTest, TranslationsReferringToEachOtherFail) {
  // The circle is found while resolving, and adding such bindings is accepted. The failure names
  // the number at which the search arrives a second time, here the starting one.
  add_translations({{1, dlg::TraRef{2}}, {2, dlg::TraRef{1}}});
  try {
    resolve_string(game, dlg::TraRef{1});
    ADD_FAILURE() << "no failure";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "translation @1 refers back to itself");
  }
}

// Bindings that lead on through many others: a long chain ends at its
// text, and a long circle fails at the number met again.
TEST_F(DcTest, LongChainsOfTranslations) {
  std::vector<std::pair<int, dlg::TlkString>> chain;
  // 1 leads to 2 and so on up to 12, which is bound to #2.
  for (int n = 1; n < 12; ++n) chain.emplace_back(n, dlg::TraRef{n + 1});
  chain.emplace_back(12, dlg::Strref{2});
  std::vector<std::pair<int, dlg::TlkString>> circle;
  for (int n = 21; n < 30; ++n) circle.emplace_back(n, dlg::TraRef{n + 1});
  // 21 leads on to 30 and from there back to 28, so the circle is 28, 29, 30. The starting number
  // 21 lies outside it, and the first one met again is 28.
  circle.emplace_back(30, dlg::TraRef{28});
  add_translations(chain);
  add_translations(circle);
  EXPECT_EQ(resolve_strref(game, dlg::TraRef{1}), 2);
  EXPECT_EQ(display_string(game, dlg::TraRef{1}), "~two~");
  try {
    resolve_string(game, dlg::TraRef{21});
    ADD_FAILURE() << "no failure";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "translation @28 refers back to itself");
  }
  // The message is printed as well as thrown, and it is the only output: the good chain was
  // followed in silence.
  EXPECT_EQ(console.take(), "ERROR: translation @28 refers back to itself\n");
}

TEST_F(DcTest, TranslationsInDialoguesAndTheStringErrors) {
  add_translations({{1, dlg::LocalString{"fresh", "", "fresh", ""}}, {2, dlg::Strref{2}}});
  // One of each kind: @1 is a text the table lacks and becomes #3, @2 is bound to an existing
  // number, and ~two~ is found in the table as entry 2.
  compile_d("BEGIN NEW\nIF ~~ THEN BEGIN a SAY @1 IF ~~ THEN REPLY @2 JOURNAL ~two~ EXIT END\n");
  const dlg::Dialogue d = dialogue("NEW");
  EXPECT_EQ(text_of(d.states[0].say_text), "#3");
  EXPECT_EQ(text_of(*d.states[0].transitions[0].reply_text), "#2");
  EXPECT_EQ(text_of(*d.states[0].transitions[0].journal_text), "#2");
  fresh();
  EXPECT_EQ(failure_of("BEGIN NEW\nIF ~~ THEN BEGIN a SAY @9 END\n"),
            "No translation provided for @9");
  // The messages run from the cause outwards: the missing number, the dialogue that uses it, then
  // the step that was given up.
  EXPECT_EQ(console.take(),
            "Adding NEW to internal list of available DLGs\n"
            "ERROR: No translation provided for @9\n"
            "ERROR: cannot resolve strings in NEW\n"
            "ERROR: Cannot postprocess NEW\n");
}

TEST_F(DcTest, ParsingWithABoundGame) {
  set_table({"zero", "one", "two", "three"});
  add_translations({{1, dlg::LocalString{"at parse time", "", "at parse time", ""}}});
  std::vector<dparser::DAction> actions;
  {
    // The game is bound while this object lives, and the closing brace of the block ends the
    // binding before compile() runs.
    BoundGame bound(game);
    EXPECT_EQ(current_game(), &game);
    // Strings marked with ! are written into the table during parsing: !2 gets a text and a sound,
    // and !3 becomes a copy of entry 1.
    actions = parse("BEGIN NEW\nIF ~~ THEN BEGIN a SAY ~inline~ IF ~~ THEN REPLY @1 EXIT END\n"
                    "IF ~~ THEN BEGIN b SAY !2 ~forced~ [SND] END\n"
                    "IF ~~ THEN BEGIN c SAY !3 #1 END\n");
  }
  EXPECT_EQ(current_game(), nullptr);
  // The translation got its number while parsing, before the inline text.
  EXPECT_EQ(new_strings().size(), 1u);
  EXPECT_EQ(game.tlk[2].text, "forced");
  EXPECT_EQ(game.tlk[2].sound, "SND");
  EXPECT_EQ(game.tlk[2].flags, 1);
  EXPECT_EQ(game.tlk[3], game.tlk[1]);
  EXPECT_TRUE(game.tlk_modified);
  // The mark for the female table is set too, although this test gives the game none.
  EXPECT_TRUE(game.ftlk_modified);
  compile(game, actions);
  const dlg::Dialogue d = dialogue("NEW");
  // The table has four entries. @1 was queued during parsing and took #4, and the inline text
  // waited for compile() and got #5.
  EXPECT_EQ(text_of(d.states[0].say_text), "#5");
  EXPECT_EQ(text_of(*d.states[0].transitions[0].reply_text), "#4");
  EXPECT_EQ(text_of(d.states[1].say_text), "#2");
  EXPECT_EQ(text_of(d.states[2].say_text), "#3");

  // Without a bound game, @n stays and !n fails.
  const std::vector<dparser::DAction> unbound = parse("BEGIN X\nIF ~~ THEN BEGIN a SAY @1 END\n");
  // Looks at the parsed action directly, since compiling it would resolve the reference.
  EXPECT_EQ(std::get<dparser::Create>(unbound[0]).dialogue.states[0].say_text,
            dlg::TlkString{dlg::TraRef{1}});
  try {
    parse("BEGIN X\nIF ~~ THEN BEGIN a SAY !2 ~x~ END\n");
    ADD_FAILURE() << "no failure";
  } catch (const util::Failure& f) {
    EXPECT_STREQ(f.what(), "cannot set strings at this point: no game loaded");
  }
}

TEST_F(DcTest, ForcedStrings) {
  set_table({"zero", "one"});
  game.ftlk = tlk::Table{tlk::TlkEntry{1, "", 0, 0, "f0"}, tlk::TlkEntry{1, "", 0, 0, "f1"}};
  bind_game(game);
  // With both tables loaded, the male text and sound go into one and the female pair into the
  // other.
  set_forced_string(0, dlg::LocalString{"m", "MS", "f", "FS"});
  EXPECT_EQ(game.tlk[0].text, "m");
  EXPECT_EQ(game.tlk[0].sound, "MS");
  EXPECT_EQ((*game.ftlk)[0].text, "f");
  EXPECT_EQ((*game.ftlk)[0].sound, "FS");
  // Setting an entry to a strref copies that entry, in the female table as well.
  set_forced_string(1, dlg::Strref{0});
  EXPECT_EQ((*game.ftlk)[1].text, "f");
  // The target 2 is one past the end. On the next line the source 5 is outside, and the message
  // names whichever number was wrong.
  EXPECT_THROW(set_forced_string(2, dlg::Strref{0}), util::Failure);
  EXPECT_THROW(set_forced_string(0, dlg::Strref{5}), util::Failure);
  EXPECT_EQ(console.take(),
            "ERROR: cannot set string #2: DIALOG.TLK has entries 0-1\n"
            "ERROR: cannot set string #5: DIALOG.TLK has entries 0-1\n");
  // A female table without entry n keeps its entries.
  game.ftlk->pop_back();
  // The male entry is still set when the female table is too short, and that table is not extended
  // to make room.
  set_forced_string(1, dlg::LocalString{"m1", "", "f1", ""});
  EXPECT_EQ(game.tlk[1].text, "m1");
  EXPECT_EQ(game.ftlk->size(), 1u);
  // Without a bound game there is no table to write to, so even a valid number fails.
  unbind_game();
  EXPECT_THROW(set_forced_string(0, dlg::Strref{1}), util::Failure);
}

TEST_F(DcTest, TranslationTestListsExistingStrings) {
  add_translations({{3, dlg::LocalString{"two", "", "two", ""}},
                    {1, dlg::Strref{0}},
                    {2, dlg::LocalString{"brand new", "", "brand new", ""}},
                    {4, dlg::Strref{99}},
                    {5, dlg::Strref{-1}}});
  std::FILE* out = std::tmpfile();
  translation_test(out, game);
  std::rewind(out);
  char buf[256] = {};
  // Reads one byte less than the buffer holds, and the count returned gives the length of the
  // text.
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  // Every number below the table's size, the "none" strref too.
  EXPECT_EQ(std::string(buf, n), "@1 is #0\n@3 is #2\n@5 is #-1\n");
  // Listing resolves the texts, so the one the table lacks is queued as a side effect.
  ASSERT_EQ(new_strings().size(), 1u);
  EXPECT_EQ(new_strings()[0].second, 3);
}

// ---------------------------------------------------------------------------
// Real data

TEST_F(DcTest, RiddlerSourceCompilesToTheShippedDialogue) {
  // The data is not part of every checkout. The test skips when the directory or one of the files
  // cannot be read, and does not fail.
  const std::string shared = testing::shared_dir();
  if (shared.empty()) GTEST_SKIP() << "shared game data not found beside the project";
  const std::string demo = shared + "/games/demo";
  const std::string source = testing::read_file(demo + "/source/riddler.d");
  const std::string shipped = testing::read_file(demo + "/override/riddler.dlg");
  if (source.empty() || shipped.empty()) GTEST_SKIP() << "demo game not found at " << demo;
  // The real table replaces the default one, so the index and the next free number have to be set
  // again before compiling.
  game.tlk = tlk::load_tlk("dialog.tlk", testing::read_file(demo + "/dialog.tlk"));
  load::rebuild_tlk_index(game);
  set_next_strref(static_cast<int>(game.tlk.size()));
  const dlg::Dialogue expected = dlg::load_dlg("RIDDLER", shipped);
  compile_d(source);
  dlg::Dialogue d = dialogue("RIDDLER");
  // Each text of the source has to be found in the shipped table; a new string would mean that a
  // lookup had missed.
  EXPECT_TRUE(new_strings().empty());
  EXPECT_EQ(d.flags, expected.flags);
  // Ends the test when the numbers differ, because the loop below uses one index for both
  // dialogues.
  ASSERT_EQ(d.states.size(), expected.states.size());
  // That file was written by another program, which pads script texts with
  // white space; everything else agrees.
  // Texts that differ only in blanks inside them, as "state.transition".
  const auto blankless = [](std::optional<std::string> s) {
    if (s) std::erase_if(*s, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
    return s;
  };
  std::vector<std::string> blank_differences;
  for (std::size_t s = 0; s < d.states.size(); ++s) {
    SCOPED_TRACE(s);
    const dlg::DialogueState& got = d.states[s];
    const dlg::DialogueState& want = expected.states[s];
    EXPECT_EQ(got.say_text, want.say_text);
    EXPECT_EQ(script_text(got.trigger), script_text(want.trigger));
    ASSERT_EQ(got.transitions.size(), want.transitions.size());
    for (std::size_t t = 0; t < got.transitions.size(); ++t) {
      SCOPED_TRACE(t);
      const dlg::Transition& a = got.transitions[t];
      const dlg::Transition& b = want.transitions[t];
      EXPECT_EQ(a.flags, b.flags);
      EXPECT_EQ(a.reply_text, b.reply_text);
      EXPECT_EQ(a.journal_text, b.journal_text);
      EXPECT_EQ(a.next, b.next);
      EXPECT_EQ(script_text(a.trigger), script_text(b.trigger));
      // A difference that remains after trimming may consist of blanks only. Its place is noted,
      // so the check below limits it to the one known transition.
      if (script_text(a.action) != script_text(b.action)) {
        EXPECT_EQ(blankless(a.action), blankless(b.action));
        blank_differences.push_back(std::to_string(s) + "." + std::to_string(t));
      }
    }
  }
  // The source writes SetGlobal("Riddles", "GLOBAL", 1) there, and the other
  // program dropped the blanks between the arguments.
  EXPECT_EQ(blank_differences, std::vector<std::string>{"4.0"});
}

// Decompiling a dialogue with its texts moved to a TRA file and compiling
// the result gives the dialogue back, without a single new string.
class RoundTrip : public DcTest {
 protected:
  void check(const dlg::Dialogue& original) {
    dlg::clear_tra_table();
    std::string d_text, tra_text;
    // Because a place for the TRA text is given, the strings go there and the D text refers to
    // them as @n.
    dlg::emit_d_text(original, "ROUND.D", game.tlk, game.ftlk_or_null(), d_text, &tra_text,
                     std::nullopt);
    std::vector<dparser::DAction> actions;
    {
      // A bound game makes the parser resolve @n at once, so the translations are added before
      // parse() is called. compile() then finds strrefs only.
      BoundGame bound(game);
      add_translations(dparser::parse_tra("ROUND.TRA", tra_text));
      actions = parse(d_text);
    }
    compile(game, actions);
    // Each text that went through the TRA file has to be found in the table again.
    EXPECT_TRUE(new_strings().empty());
    const dlg::Dialogue d = dialogue(original.name);
    EXPECT_EQ(d.flags, original.flags);
    // Sizes are asserted before indexing, here and for the transitions, so a missing state ends
    // the check instead of reading past the list.
    ASSERT_EQ(d.states.size(), original.states.size());
    for (std::size_t s = 0; s < d.states.size(); ++s) {
      SCOPED_TRACE(s);
      const dlg::DialogueState& got = d.states[s];
      const dlg::DialogueState& want = original.states[s];
      same_text(got.say_text, want.say_text);
      EXPECT_EQ(script_text(got.trigger), script_text(want.trigger));
      ASSERT_EQ(got.transitions.size(), want.transitions.size());
      for (std::size_t t = 0; t < got.transitions.size(); ++t) {
        SCOPED_TRACE(t);
        const dlg::Transition& a = got.transitions[t];
        const dlg::Transition& b = want.transitions[t];
        EXPECT_EQ(a.flags, b.flags);
        // Both sides must have the text or both lack it; only then can the two optionals be opened
        // together.
        ASSERT_EQ(a.reply_text.has_value(), b.reply_text.has_value());
        if (a.reply_text) same_text(*a.reply_text, *b.reply_text);
        ASSERT_EQ(a.journal_text.has_value(), b.journal_text.has_value());
        if (a.journal_text) same_text(*a.journal_text, *b.journal_text);
        EXPECT_EQ(script_text(a.trigger), script_text(b.trigger));
        EXPECT_EQ(script_text(a.action), script_text(b.action));
        EXPECT_EQ(a.next, b.next);
      }
    }
  }

  // The same strref, or one of two entries of the table that are equal.
  void same_text(const dlg::TlkString& got, const dlg::TlkString& want) {
    // Both sides are expected to be strrefs by now; std::get throws for any other kind, which
    // fails the test.
    const int a = std::get<dlg::Strref>(got).n;
    const int b = std::get<dlg::Strref>(want).n;
    // Equal numbers pass without a look at the table, so a strref outside it is accepted as long
    // as it came back unchanged.
    if (a == b) return;
    // Two different numbers are acceptable only if both are real entries. The larger one is
    // checked against the size before either is used as an index.
    ASSERT_TRUE(a >= 0 && b >= 0 && static_cast<std::size_t>(std::max(a, b)) < game.tlk.size())
        << a << " for " << b;
    EXPECT_EQ(game.tlk[a].text, game.tlk[b].text) << a << " for " << b;
    EXPECT_EQ(game.tlk[a].sound, game.tlk[b].sound) << a << " for " << b;
  }
};

TEST_F(RoundTrip, DemoDialogue) {
  const std::string demo = testing::shared_dir() + "/games/demo";
  const std::string shipped = testing::read_file(demo + "/override/riddler.dlg");
  // With no shared directory the path built above leads nowhere; the directory is tested as well,
  // so a file found by chance under that path is not used.
  if (testing::shared_dir().empty() || shipped.empty())
    GTEST_SKIP() << "demo game not found at " << demo;
  game.tlk = tlk::load_tlk("dialog.tlk", testing::read_file(demo + "/dialog.tlk"));
  load::rebuild_tlk_index(game);
  set_next_strref(static_cast<int>(game.tlk.size()));
  // The shipped file is loaded directly and not through the search path, and the compiled result
  // is compared with that object.
  check(dlg::load_dlg("RIDDLER", shipped));
}

TEST_F(RoundTrip, FullGameDialogue) {
  const std::string file = testing::shared_dir() + "/games/bg2ee-partial/override/mazzy.dlg";
  const std::string bytes = testing::read_file(file);
  if (testing::shared_dir().empty() || bytes.empty()) GTEST_SKIP() << file << " not found";
  // The game's own table is not there: one of distinct texts, some with a
  // sound, as large as the strrefs the dialogue uses.
  std::vector<std::string> texts;
  // The texts are all different, so a lookup can find just one entry and each strref has to come
  // back as itself.
  for (int i = 0; i < 134400; ++i) texts.push_back("Text " + std::to_string(i));
  set_table(texts);
  // Every seventh entry gets a sound, so texts with and without one pass through the TRA file. The
  // sounds repeat, but together with the distinct texts they still identify one entry.
  for (std::size_t i = 0; i < game.tlk.size(); i += 7) game.tlk[i].sound = "S" + std::to_string(i % 1000);
  check(dlg::load_dlg("MAZZY", bytes));
}

}  // namespace
}  // namespace tavik::dc
