/*
 * Tests that load dialogues from DLG bytes, save them back and compare the result with expected
 * fields, bytes or messages. Most cases start from an in-memory DlgFile that dlg_file turns into
 * bytes. load_dlg decodes those into a Dialogue, and dlg_bytes or save_dlg encodes one again,
 * renumbering the state labels as it goes. Loading also depends on two pieces of global state,
 * settings() and the table of incoming references, so the fixture resets both around each test.
 * The last tests do the same round trip on real game files and skip themselves when those are not
 * found.
 */
#include "dialogue/dlg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/fields.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "support/console_capture.h"
#include "support/dlg_writer.h"
#include "support/temp_dir.h"

namespace tavik::dlg {
namespace {

using testing::ConsoleCapture;
using testing::DlgFile;
using testing::DlgStateRow;
using testing::DlgTransitionRow;

// Both hooks reset the globals: SetUp so that a test does not depend on what ran before it,
// TearDown so that a changed setting does not leak out. Tests may therefore alter settings()
// without restoring it, as the one that turns off emit_from_comments does.
class DlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings() = Settings{};
    clear_from_table();
  }
  void TearDown() override {
    settings() = Settings{};
    clear_from_table();
  }
};

// Builds a transition that goes to state n of dialogue d, with the optional parts left for the
// caller to fill in.
Transition to_state(const std::string& d, int n) { return make_transition(State{d, n}); }

// Four states: state 3's trigger sits first in the table, state 1's second;
// transitions cover every flag bit, an empty trigger named by index -1, a
// lower-case target and a target in another dialogue.
DlgFile sample_file() {
  // The bytes come out as a 52-byte header, 4 states of 16 bytes up to 116, 4 transitions of 32
  // bytes up to 244, then 8-byte text entries: 2 state triggers up to 260, 1 transition trigger up
  // to 268, 2 actions up to 284. Texts start at 284. The damaged-file cases quote these offsets,
  // so changing the sample changes their messages.
  DlgFile f;
  f.flags = 7;
  // Each row holds the say text, the first transition, the transition count and the state trigger
  // index. State 0 owns transitions 0 and 1, state 1 owns 2, state 2 has none and state 3 owns 3.
  f.states = {{100, 0, 2, -1}, {101, 2, 1, 1}, {102, 3, 0, -1}, {103, 3, 1, 0}};
  f.transitions = {
      {1 | 4 | 8, 200, 0, 0, 0, "", 0},                 // reply, action, exit
      {2 | 16 | 64, 0, 300, 0, 0, "foo", 2},            // trigger, journal, bit 6, FOO
      {2 | 4, 0, 0, -1, 1, "TEST", 3},                  // empty trigger, second action
      {1 | 128 | 8, 201, 0, 0, 0, "", 0},               // reply, bit 7, exit
  };
  f.state_triggers = {"See(Player1)\r\n", "True()\r\n"};
  f.transition_triggers = {"Global(\"x\",\"LOCALS\",1)\r\n"};
  f.actions = {"EscapeArea()\r\n", "SetGlobal(\"x\",\"LOCALS\",2)\r\n"};
  return f;
}

TEST_F(DlgTest, LoadDecodesEveryField) {
  ConsoleCapture out;
  // The name is given in lower case: the log line keeps that spelling while d.name is upper-cased.
  const Dialogue d = load_dlg("test", dlg_file(sample_file()));
  EXPECT_EQ(out.text(), "[test.DLG] loaded\n");
  EXPECT_EQ(d.name, "TEST");
  EXPECT_EQ(d.flags, 7);
  ASSERT_EQ(d.states.size(), 4u);

  const DialogueState& s0 = d.states[0];
  EXPECT_EQ(s0.say_text, TlkString{Strref{100}});
  EXPECT_EQ(s0.trigger, "");
  // A state trigger index of -1 means no trigger: the text is empty and the weight is unset.
  // Otherwise the weight is the index into the trigger table, so states 1 and 3 get weights 1 and
  // 0.
  EXPECT_EQ(s0.weight, std::nullopt);
  EXPECT_EQ(s0.label, "0");
  ASSERT_EQ(s0.transitions.size(), 2u);
  const Transition& t0 = s0.transitions[0];
  // Bits that only say whether a reply, trigger, action, journal text or exit is present are
  // dropped from flags, since the optional fields and the target carry that. The file's 1 | 4 | 8
  // becomes 0, and 2 | 16 | 64 becomes 64.
  EXPECT_EQ(t0.flags, 0);
  EXPECT_EQ(t0.reply_text, TlkString{Strref{200}});
  EXPECT_EQ(t0.journal_text, std::nullopt);
  EXPECT_EQ(t0.trigger, std::nullopt);
  EXPECT_EQ(t0.action, "EscapeArea()\r\n");
  EXPECT_EQ(t0.next, TransitionTarget{Exit{}});
  const Transition& t1 = s0.transitions[1];
  EXPECT_EQ(t1.flags, 64);
  EXPECT_EQ(t1.reply_text, std::nullopt);
  EXPECT_EQ(t1.journal_text, TlkString{Strref{300}});
  EXPECT_EQ(t1.trigger, "Global(\"x\",\"LOCALS\",1)\r\n");
  EXPECT_EQ(t1.next, TransitionTarget{(State{"FOO", 2})});

  EXPECT_EQ(d.states[1].trigger, "True()\r\n");
  EXPECT_EQ(d.states[1].weight, 1);
  ASSERT_EQ(d.states[1].transitions.size(), 1u);
  // An empty but present trigger is different from std::nullopt: it keeps the trigger bit when the
  // dialogue is saved.
  EXPECT_EQ(d.states[1].transitions[0].trigger, "");  // bit set, index -1
  EXPECT_EQ(d.states[1].transitions[0].action, "SetGlobal(\"x\",\"LOCALS\",2)\r\n");
  EXPECT_TRUE(d.states[2].transitions.empty());
  EXPECT_EQ(d.states[3].trigger, "See(Player1)\r\n");
  EXPECT_EQ(d.states[3].weight, 0);
  EXPECT_EQ(d.states[3].transitions[0].flags, 128);
  EXPECT_EQ(d.states[3].label, "3");
}

TEST_F(DlgTest, LoadRecordsIncomingReferencesNewestFirst) {
  ConsoleCapture out;
  load_dlg("test", dlg_file(sample_file()));
  // A reference is filed under its target and names its source as dialogue, state, and transition
  // within that state. FOO state 2 is thus reached from transition 1 of TEST state 0.
  EXPECT_EQ(from_table("FOO", 2), (std::vector<FromRef>{{"TEST", 0, 1}}));
  EXPECT_EQ(from_table("TEST", 3), (std::vector<FromRef>{{"TEST", 1, 0}}));
  EXPECT_TRUE(from_table("TEST", 0).empty());
  // Loading again records again; the table is never cleared by loading.
  record_from("TEST", 3, {"OTHER", 5, 6});
  // The different spelling of the name gives the same upper-case key, so the new reference lands
  // in the list that already has two entries, at its front.
  load_dlg("Test", dlg_file(sample_file()));
  EXPECT_EQ(from_table("TEST", 3),
            (std::vector<FromRef>{{"TEST", 1, 0}, {"OTHER", 5, 6}, {"TEST", 1, 0}}));

  clear_from_table();
  // With the setting off, loading records nothing. The table is cleared first, or the earlier
  // entries would still be there.
  settings().emit_from_comments = false;
  load_dlg("test", dlg_file(sample_file()));
  EXPECT_TRUE(from_table("TEST", 3).empty());
}

TEST_F(DlgTest, SaveReproducesACanonicalFile) {
  DlgFile f = sample_file();
  f.texts_by_transition = true;
  // The writer lays texts out per transition; so does save_dlg, and the
  // empty trigger read through index -1 becomes a text of its own.
  f.transition_triggers.push_back("");
  // The sample's -1 has to become a real index here, because saving gives the empty trigger an
  // entry of its own and the bytes could not match otherwise.
  f.transitions[2].trigger = 1;
  f.transitions[1].next_dialogue = "FOO";  // names are read upper-cased
  const std::string bytes = dlg_file(f);
  ConsoleCapture out;
  Dialogue d = load_dlg("test", bytes);
  EXPECT_EQ(dlg_bytes(d), bytes);
}

// A dialogue read through DialogueSource, its transitions held apart from
// its states, is written as the Dialogue itself is, labels renumbered too.
TEST_F(DlgTest, SaveFromASourceGivesTheSameFile) {
  // Leaves the states it hands out with empty transition lists, so the writer can only get
  // transitions through transition_count and transition. If it read them from the state instead,
  // the bytes would differ from those of the plain Dialogue.
  class Apart final : public DialogueSource {
   public:
    explicit Apart(Dialogue d) : d_(std::move(d)) {
      for (DialogueState& s : d_.states) {
        transitions_.push_back(std::move(s.transitions));
        // A moved-from vector is valid but its contents are unspecified; clearing it makes sure
        // that nothing is left in the state.
        s.transitions.clear();
      }
    }
    const std::string& name() const override { return d_.name; }
    std::int32_t flags() const override { return d_.flags; }
    std::size_t state_count() const override { return d_.states.size(); }
    // Returns a mutable reference because saving writes the new label back into the state, which
    // the end of this test checks.
    DialogueState& state(std::size_t i) override { return d_.states[i]; }
    std::size_t transition_count(std::size_t i) const override { return transitions_[i].size(); }
    TransitionView transition(std::size_t i, std::size_t j) const override {
      const Transition& t = transitions_[i][j];
      return {t.flags, t.reply_text, t.journal_text, t.trigger, t.action, t.next};
    }
    const Dialogue& states() const { return d_; }

   private:
    Dialogue d_;
    std::vector<std::vector<Transition>> transitions_;
  };
  ConsoleCapture out;
  Dialogue d = load_dlg("test", dlg_file(sample_file()));
  // Labels such as "x0" differ from the state numbers, so the check below can only pass if saving
  // really renumbered them.
  for (DialogueState& s : d.states) s.label = "x" + s.label;
  Apart apart(d);
  EXPECT_EQ(dlg_bytes(apart), dlg_bytes(d));
  for (std::size_t i = 0; i < apart.states().states.size(); ++i)
    EXPECT_EQ(apart.states().states[i].label, std::to_string(i));
}

TEST_F(DlgTest, SaveLayoutByHand) {
  // One state with a trigger that needs normalising, one transition with
  // flags 1 but no reply, a trigger and an action, to state 0 of "AB".
  Dialogue d;
  d.name = "AB";
  d.flags = 3;
  Transition t = to_state("AB", 0);
  // The reply bit is set by hand with no reply text. Saving keeps the bit and writes 0 as the
  // reply, then adds 2 for the trigger and 4 for the action.
  t.flags = 1;
  t.trigger = "A()";
  t.action = "B()  \n  C()";
  d.states.push_back(make_state(Strref{9}, "start", {t}));
  d.states[0].trigger = "X()\t";

  std::string e = "DLG V1.0";
  // In order: state count and offset, transition count and offset, then offset and count for state
  // triggers, transition triggers and actions, and last the flags. The state ends at 52 + 16 = 68
  // and the transition at 68 + 32 = 100; each one-entry text table then adds 8, so texts start at
  // 124.
  for (int v : {1, 52, 1, 68, 100, 1, 108, 1, 116, 1, 3}) e += util::int_to_bytes(v);
  for (int v : {9, 0, 1, 0}) e += util::int_to_bytes(v);
  for (int v : {1 | 2 | 4, 0, 0, 0, 0}) e += util::int_to_bytes(v);
  e += std::string("AB\0\0\0\0\0\0", 8) + util::int_to_bytes(0);
  // Offset and length of each text after normalising: "X()\r\n" is 5 bytes at 124, "A()" 3 bytes
  // at 129 and "B()\r\nC()" 8 bytes at 132.
  for (int v : {124, 5, 129, 3, 132, 8}) e += util::int_to_bytes(v);
  e += "X()\r\nA()B()\r\nC()";
  EXPECT_EQ(dlg_bytes(d), e);
  EXPECT_EQ(d.states[0].label, "0");
}

// A target's name takes eight bytes, cut when longer, padded with zeros
// when shorter.
TEST_F(DlgTest, SaveFitsTargetNamesToEightBytes) {
  const struct {
    std::string name;
    std::string field;
  } cases[] = {
      {"AB", std::string("AB\0\0\0\0\0\0", 8)},
      {"EXACTLY8", "EXACTLY8"},
      {"MUCHLONGERNAME", "MUCHLONG"},
      {"", std::string(8, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialogue d;
    d.name = "T";
    d.states.push_back(make_state(Strref{1}, "a", {to_state(c.name, 7)}));
    const std::string bytes = dlg_bytes(d);
    // With no triggers or actions the output is only the header, one state and one transition,
    // which lets the target field be found by fixed offsets.
    ASSERT_EQ(bytes.size(), header_size + state_entry_size + transition_entry_size);
    // Five 4-byte values, the flags, reply, journal, trigger index and action index, come before
    // the name in a transition, hence 20. The target state number follows the eight name bytes.
    const std::size_t target = header_size + state_entry_size + 20;
    EXPECT_EQ(bytes.substr(target, 8), c.field);
    EXPECT_EQ(bytes.substr(target + 8), util::int_to_bytes(7));
  }
}

TEST_F(DlgTest, SaveOrdersStateTriggersByWeight) {
  // Weighted states by weight, then unweighted triggered states by number
  // (consistent inputs), untriggered states last.
  Dialogue d;
  d.name = "W";
  for (int i = 0; i < 7; ++i) d.states.push_back(make_state(Strref{i}, "L" + std::to_string(i), {}));
  // States 1 and 3 share weight 2 to test the tie, and states 2 and 5 stay without a trigger.
  const struct {
    int state;
    const char* trigger;
    std::optional<int> weight;
  } rows[] = {{0, "T0", 5}, {1, "T1", 2}, {3, "T3", 2}, {4, "T4", 0}, {6, "T6", 9}};
  for (const auto& r : rows) {
    d.states[r.state].trigger = r.trigger;
    d.states[r.state].weight = r.weight;
  }
  ConsoleCapture out;
  const Dialogue back = load_dlg("w", dlg_bytes(d));
  // Sorted by weight the states run 4, 1, 3, 0, 6, with the tie between 1 and 3 settled by state
  // number. State 4 gets index 0 and state 0 index 3; -1 marks the untriggered states. Loading
  // returns these indices as weights.
  const int expected_index[] = {3, 1, -1, 2, 0, -1, 4};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    if (expected_index[i] < 0) {
      EXPECT_EQ(back.states[i].weight, std::nullopt);
    } else {
      EXPECT_EQ(back.states[i].weight, expected_index[i]);
    }
    EXPECT_EQ(back.states[i].trigger, d.states[i].trigger);
    EXPECT_EQ(d.states[i].label, std::to_string(i));  // labels renumbered
  }
  // Unweighted triggered states keep state order.
  for (auto& s : d.states) s.weight.reset();
  const Dialogue plain = load_dlg("w", dlg_bytes(d));
  const int plain_index[] = {0, 1, -1, 2, 3, -1, 4};
  for (int i = 0; i < 7; ++i)
    if (plain_index[i] >= 0) {
      EXPECT_EQ(plain.states[i].weight, plain_index[i]) << i;
    }
}

TEST_F(DlgTest, SaveEmptyDialogue) {
  Dialogue d;
  d.name = "NONE";
  std::string e = "DLG V1.0";
  // Every table is empty, so each offset is the end of the 52-byte header.
  for (int v : {0, 52, 0, 52, 52, 0, 52, 0, 52, 0, 0}) e += util::int_to_bytes(v);
  EXPECT_EQ(dlg_bytes(d), e);
}

TEST_F(DlgTest, SaveRefusesUnresolvedFormsAndWritesNothing) {
  // Each case spoils the second state and leaves the first one valid, so the failure must be found
  // before any output is made, even when earlier states could be written. The lambdas capture
  // nothing, which lets them convert to plain function pointers.
  const struct {
    const char* name;
    void (*spoil)(Dialogue&);
    const char* message;
  } cases[] = {
      {"symbolic target", [](Dialogue& d) { d.states[1].transitions[0].next = Symbolic{"X", "a"}; },
       "emit_dlg symbolic transition"},
      {"copy trans", [](Dialogue& d) { d.states[1].transitions[0].next = CopyTrans{"X", "a"}; },
       "unresolved COPY_TRANS"},
      {"local say", [](Dialogue& d) { d.states[1].say_text = LocalString{"hi", "", "", ""}; }, "tlk_ify: ls"},
      {"tra reply", [](Dialogue& d) { d.states[1].transitions[0].reply_text = TraRef{4}; }, "tlk_ify: ts"},
      {"tra journal", [](Dialogue& d) { d.states[1].transitions[0].journal_text = TraRef{4}; }, "tlk_ify: ts"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dialogue d;
    d.name = "BAD";
    d.states = {make_state(Strref{1}, "a", {make_transition(Exit{})}),
                make_state(Strref{2}, "b", {make_transition(Exit{})})};
    c.spoil(d);
    ConsoleCapture out;
    // All cases use the same path, so a file left by one would also fail the ones after it.
    const std::string file = dir.file("BAD.DLG");
    try {
      save_dlg(d, file);
      ADD_FAILURE() << "no failure";
    } catch (const util::Failure& f) {
      EXPECT_STREQ(f.what(), c.message);
    }
    EXPECT_FALSE(util::file_exists(file));
    EXPECT_EQ(out.text(), "");
  }
}

TEST_F(DlgTest, SaveToFileLogsCounts) {
  ConsoleCapture out;
  Dialogue d = load_dlg("test", dlg_file(sample_file()));
  testing::TempDir dir;
  const std::string file = dir.file("TEST.DLG");
  // A second capture, started after loading, keeps the load message out of the text compared
  // below.
  ConsoleCapture saved;
  save_dlg(d, file);
  // Two transition triggers are counted although the sample's table has one: the empty trigger
  // read through index -1 is written as an entry too.
  EXPECT_EQ(saved.text(), "[TEST.DLG] saved\t4 states, 4 trans, 2 strig, 2 ttrig, 2 actions\n");
  EXPECT_EQ(testing::read_file(file), dlg_bytes(d));
}

TEST_F(DlgTest, DamagedFilesGiveTheEmptyDialogue) {
  const std::string good = dlg_file(sample_file());
  // Overwrites one 4-byte value in a copy of the good file, so that each case damages a single
  // field.
  const auto patched = [&](std::size_t off, std::int32_t v) {
    std::string b = good;
    b.replace(off, 4, util::int_to_bytes(v));
    return b;
  };
  // Byte offsets of state 1 (68) and transition 2 (180), the only transition of state 1. Within a
  // state, +4 is the first transition, +8 the count and +12 the trigger index; within a
  // transition, +16 is the action index.
  const std::size_t state1 = 52 + 16, trans2 = 52 + 16 * 4 + 32 * 2;
  DlgFile one;
  one.states = {{5, 0, 0, -1}};
  std::string one_state_claiming_three = dlg_file(one);
  one_state_claiming_three.replace(8, 4, util::int_to_bytes(3));
  // The offsets in the messages follow from table start plus index times entry size. A trigger
  // index of -40 gives 244 - 40 * 8 = -76, and an action index of 0x7fffffff gives 268 +
  // 2147483647 * 8 = 17179869444, which does not fit in 32 bits, so the range check must compute
  // in a wider type.
  const struct {
    const char* name;
    std::string bytes;
    std::string output;  // after which "[bad.DLG] loaded\n" follows
  } cases[] = {
      {"nothing", "", ""},
      {"short signature", "DLG V1", ""},
      {"wrong signature", "DLG V2.0" + good.substr(8), ""},
      {"too small", good.substr(0, 51), "WARNING: BAD is not a valid DLG file (too small)"},
      {"state count past the end", one_state_claiming_three,
       "ERROR: problem loading state 1: state entry (4 bytes at offset 68) lies outside the data (68 "
       "bytes)\n"},
      {"state table offset negative", patched(12, -100),
       "ERROR: problem loading state 0: state entry (4 bytes at offset -100) lies outside the data (" +
           std::to_string(good.size()) + " bytes)\n"},
      {"transitions past the end", patched(state1 + 8, 1000000),
       "ERROR: problem loading state 1: transition table (32000000 bytes at offset 180) lies outside the "
       "data (" + std::to_string(good.size()) + " bytes)\n"},
      {"first transition negative", patched(state1 + 4, -7),
       "ERROR: problem loading state 1: transition table (32 bytes at offset -108) lies outside the data (" +
           std::to_string(good.size()) + " bytes)\n"},
      {"trigger index before the file", patched(state1 + 12, -40),
       "ERROR: problem loading state 1: state trigger (4 bytes at offset -76) lies outside the data (" +
           std::to_string(good.size()) + " bytes)\n"},
      {"action index huge", patched(trans2 + 16, 0x7fffffff),
       "ERROR: problem loading state 1: action (4 bytes at offset 17179869444) lies outside the data (" +
           std::to_string(good.size()) + " bytes)\n"},
      {"text length past the end", patched(52 + 16 * 4 + 32 * 4 + 4, 5000),
       "ERROR: problem loading state 3: state trigger (5000 bytes at offset 284) lies outside the data (" +
           std::to_string(good.size()) + " bytes)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_from_table();
    ConsoleCapture out;
    const Dialogue d = load_dlg("bad", c.bytes);
    // Nothing of the states read before the damage is kept; only the upper-cased name remains,
    // with no states and flags 0.
    EXPECT_EQ(d, (Dialogue{"BAD", {}, 0}));
    EXPECT_EQ(out.text(), c.output + "[bad.DLG] loaded\n");
    // A damaged file leaves no references behind.
    EXPECT_TRUE(from_table("FOO", 2).empty());
  }
}

TEST_F(DlgTest, SharedTransitionsCannotExhaustMemory) {
  // Every state claims the same 10000 transitions: each read is in range,
  // but together they would be hundreds of millions of records.
  DlgFile f;
  f.transitions.assign(10000, DlgTransitionRow{8, 0, 0, 0, 0, "", 0});
  // The limit is on the running total over all states. States 0 to 25 bring it to 260000, within
  // 262144, and state 26 would make it 270000, hence the state named in the message.
  f.states.assign(40000, DlgStateRow{0, 0, 10000, -1});
  ConsoleCapture out;
  const Dialogue d = load_dlg("big", dlg_file(f));
  EXPECT_TRUE(d.states.empty());
  EXPECT_EQ(out.text(),
            "ERROR: problem loading state 26: states refer to more than 262144 transitions\n"
            "[big.DLG] loaded\n");

  // The same with one long trigger text that every state names.
  DlgFile g;
  // The text is 4194304 bytes long, so states 0 to 15 reach exactly 67108864, which is still
  // allowed, and state 16 goes over.
  g.state_triggers = {std::string(4 << 20, 'x')};
  g.states.assign(20, DlgStateRow{0, 0, 0, 0});
  ConsoleCapture out2;
  EXPECT_TRUE(load_dlg("big", dlg_file(g)).states.empty());
  EXPECT_EQ(out2.text(),
            "ERROR: problem loading state 16: script texts add up to more than 67108864 bytes\n"
            "[big.DLG] loaded\n");
}

TEST_F(DlgTest, EveryPrefixLoadsOrGivesTheEmptyDialogue) {
  const std::string good = dlg_file(sample_file());
  ConsoleCapture out;
  const Dialogue full = load_dlg("test", good);
  // Cuts the file at each length short of the whole. A result with states must equal the full
  // dialogue; a partly loaded one is not acceptable.
  for (std::size_t n = 0; n < good.size(); ++n) {
    const Dialogue d = load_dlg("test", good.substr(0, n));
    if (!d.states.empty()) {
      EXPECT_EQ(d, full) << n;
    }
  }
}

TEST_F(DlgTest, Normalising) {
  // A run of whitespace directly after a closing parenthesis becomes one line break, CRLF for
  // normalise_for_dlg and LF for normalise_for_d. Other whitespace stays, as in "  A( )", and no
  // break is added where there was none. Quotes are not considered, so the space in "x) y" is
  // replaced as well.
  const struct {
    std::string in, dlg, d;
  } cases[] = {
      {"A()  \n  B()", "A()\r\nB()", "A()\nB()"},
      {"A()", "A()", "A()"},
      {"A()\r\n", "A()\r\n", "A()\n"},
      {"A() \t\r\n\n B()\n", "A()\r\nB()\r\n", "A()\nB()\n"},
      {"Say(\"x) y\")", "Say(\"x)\r\ny\")", "Say(\"x)\ny\")"},
      {"A()) \n B())", "A())\r\nB())", "A())\nB())"},
      {") ) )", ")\r\n)\r\n)", ")\n)\n)"},
      {"  A( ) B", "  A( )\r\nB", "  A( )\nB"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalise_for_dlg(c.in), c.dlg);
    EXPECT_EQ(normalise_for_d(c.in), c.d);
  }
}

TEST_F(DlgTest, BuildingBlocks) {
  const DialogueState s = make_linked_state(TraRef{3}, "a", "X", "b");
  EXPECT_EQ(s.trigger, "");
  EXPECT_EQ(s.weight, std::nullopt);
  ASSERT_EQ(s.transitions.size(), 1u);
  // The linked state has one bare transition to label "b" of dialogue "X", still symbolic. Saving
  // refuses such a target, so it has to be resolved first.
  EXPECT_EQ(s.transitions[0], make_transition(Symbolic{"X", "b"}));
  EXPECT_EQ(s.transitions[0].flags, 0);
  EXPECT_FALSE(s.transitions[0].reply_text || s.transitions[0].journal_text || s.transitions[0].trigger ||
               s.transitions[0].action);
  EXPECT_EQ(strref_of(Strref{-1}), -1);
  // Only a text that is already a string reference has a number to return; an inline text, even an
  // empty one, is a Failure.
  EXPECT_THROW(strref_of(LocalString{}), util::Failure);
}

// An inline text behaves as the four strings it holds: copies stand on their
// own, equality looks at the texts, and a text moved or taken from reads
// as empty rather than failing.
TEST_F(DlgTest, InlineTextsAreValues) {
  const LocalString hello{"Hello", "HI", "Hallo", "HA"};
  TlkString a{hello};
  ASSERT_NE(local_text(a), nullptr);
  EXPECT_EQ(*local_text(a), hello);
  // Null tells that the value is not an inline text at all, which differs from an inline text
  // whose strings are empty.
  EXPECT_EQ(local_text(TlkString{Strref{1}}), nullptr);
  EXPECT_EQ(local_text(TlkString{TraRef{1}}), nullptr);

  // Built apart from the same strings: equal; one string differs: not.
  EXPECT_EQ(a, (TlkString{LocalString{"Hello", "HI", "Hallo", "HA"}}));
  EXPECT_NE(a, (TlkString{LocalString{"Hello", "HI", "Hallo", ""}}));

  TlkString copy = a;
  // std::move here only casts; it is take() that removes the strings. The variable copy still
  // holds an InlineText afterwards, so it can be read again two lines below.
  EXPECT_EQ(std::get<InlineText>(std::move(copy)).take(), hello);
  EXPECT_EQ(*local_text(a), hello) << "taking from a copy changed the original";
  EXPECT_EQ(*local_text(copy), LocalString{});

  TlkString assigned{Strref{0}};
  // The target held a Strref before, so this assignment also has to change which alternative the
  // variant holds.
  assigned = a;
  TlkString moved = std::move(a);
  EXPECT_EQ(*local_text(assigned), hello);
  EXPECT_EQ(*local_text(moved), hello);
  EXPECT_EQ(*local_text(a), LocalString{});  // NOLINT(bugprone-use-after-move)
  // Assigning to a moved-from text makes it a full value again, equal to its source.
  a = moved;
  EXPECT_EQ(a, moved);
}

// Real game data ------------------------------------------------------------

std::string shared_file(const std::string& rel) {
  const std::string dir = testing::shared_dir();
  // Returns an empty string when no shared directory is set; callers take empty content as a
  // reason to skip.
  if (dir.empty()) return "";
  return testing::read_file(dir + "/" + rel);
}

// A real file survives load, save, load unchanged. The saved bytes differ
// from the game's own in two known ways only: the game files store -1 as the
// reply of a transition without one (we write 0), and they group the script
// texts by table (we lay them out transition by transition).
void expect_same_dialogue(const std::string& name, const std::string& original) {
  ConsoleCapture out;
  Dialogue d = load_dlg(name, original);
  // Copied before saving, because dlg_bytes takes d by mutable reference and may change it, for
  // instance by renumbering labels.
  const Dialogue loaded = d;
  const std::string saved = dlg_bytes(d);
  EXPECT_TRUE(load_dlg(name, saved) == loaded);
  // The comparisons below cut both strings at the same offsets, so a different size ends the
  // helper here. This leaves only the helper, not the test that called it.
  ASSERT_EQ(saved.size(), original.size());
  // Assumes the state table directly follows the 52-byte header and the transitions directly
  // follow the states, as in the files save_dlg writes.
  const std::size_t states_end = 52 + 16 * d.states.size();
  EXPECT_TRUE(saved.substr(0, states_end) == original.substr(0, states_end)) << "header or state table";
  const auto transitions = static_cast<std::size_t>(util::int_at(original, 16));
  for (std::size_t i = 0; i < transitions; ++i) {
    std::string ours = saved.substr(states_end + 32 * i, 32);
    std::string theirs = original.substr(states_end + 32 * i, 32);
    // Bytes 4 to 7 of a transition are its reply. Where bit 1 of the flags is clear they carry no
    // meaning, so they are set to the 0 that saving writes before comparing.
    if (!(util::int_at(theirs, 0) & 1)) theirs.replace(4, 4, util::int_to_bytes(0));
    EXPECT_TRUE(ours == theirs) << "transition " << i;
  }
}

TEST_F(DlgTest, RiddlerRoundTrip) {
  const std::string bytes = shared_file("games/demo/override/riddler.dlg");
  if (bytes.empty()) GTEST_SKIP() << "demo game not found under " << testing::shared_dir();
  ConsoleCapture out;
  const Dialogue d = load_dlg("riddler", bytes);
  EXPECT_EQ(d.states.size(), 16u);
  EXPECT_EQ(d.flags, 7);
  expect_same_dialogue("riddler", bytes);
}

// Values of one field, in file order, from the reference JSON: every number
// after "key":.
std::vector<long long> json_numbers(const std::string& json, const std::string& key) {
  std::vector<long long> v;
  const std::string k = "\"" + key + "\":";
  for (std::size_t p = json.find(k); p != std::string::npos; p = json.find(k, p + 1))
    v.push_back(std::stoll(json.substr(p + k.size(), 24)));
  return v;
}
std::vector<std::string> json_strings(const std::string& json, const std::string& key) {
  std::vector<std::string> v;
  const std::string k = "\"" + key + "\": \"";
  for (std::size_t p = json.find(k); p != std::string::npos; p = json.find(k, p + 1)) {
    const std::size_t start = p + k.size();
    std::string s = json.substr(start, json.find('"', start) - start);
    const std::size_t esc = s.find("\\u0000");
    v.push_back(esc == std::string::npos ? s : s.substr(0, esc));
  }
  return v;
}

TEST_F(DlgTest, MazzyAgreesWithTheReferenceReading) {
  const std::string bytes = shared_file("games/bg2ee-partial/override/mazzy.dlg");
  const std::string json = shared_file("games/bg2ee-partial/reference/mazzy.dlg.json");
  if (bytes.empty() || json.empty()) GTEST_SKIP() << "bg2ee-partial not found under " << testing::shared_dir();
  ConsoleCapture out;
  const Dialogue d = load_dlg("mazzy", bytes);
  ASSERT_EQ(d.states.size(), 58u);

  const auto says = json_numbers(json, "actor_response_text");
  const auto counts = json_numbers(json, "count_of_transitions");  // header first
  const auto strig = json_numbers(json, "index_of_state_trigger");
  ASSERT_EQ(says.size(), 58u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < 58; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.states[i].say_text, TlkString{Strref{static_cast<std::int32_t>(says[i])}});
    // The header's own total comes first in counts, so state i is found at i + 1.
    EXPECT_EQ(d.states[i].transitions.size(), static_cast<std::size_t>(counts[i + 1]));
    total += d.states[i].transitions.size();
    // The reference prints the index as unsigned, so a missing trigger reads as 0xffffffff rather
    // than -1.
    if (strig[i] == 0xffffffffLL) {
      EXPECT_EQ(d.states[i].weight, std::nullopt);
    } else {
      EXPECT_EQ(d.states[i].weight, strig[i]);
    }
  }
  EXPECT_EQ(total, 103u);

  const auto replies = json_numbers(json, "player_character_text");
  const auto journals = json_numbers(json, "journal_text");
  const auto targets = json_strings(json, "resource_name");
  const auto next = json_numbers(json, "index_of_the_next_state");
  ASSERT_EQ(replies.size(), 103u);
  // Counts transitions across all states. It matches the position in the reference lists only if
  // the states own consecutive runs of the transition table in order.
  std::size_t k = 0;
  for (const DialogueState& s : d.states)
    for (const Transition& t : s.transitions) {
      SCOPED_TRACE(k);
      // Absent texts are skipped, since the number the file stores for them is not kept by
      // loading.
      if (t.reply_text) {
        EXPECT_EQ(*t.reply_text, TlkString{Strref{static_cast<std::int32_t>(replies[k])}});
      }
      if (t.journal_text) {
        EXPECT_EQ(*t.journal_text, TlkString{Strref{static_cast<std::int32_t>(journals[k])}});
      }
      // Exits have no target to compare. For the others the reference name is upper-cased first,
      // as loading does with target names.
      if (const State* st = std::get_if<State>(&t.next)) {
        EXPECT_EQ(st->dialogue, util::upper(targets[k]));
        EXPECT_EQ(st->state, next[k]);
      }
      ++k;
    }
  expect_same_dialogue("mazzy", bytes);
}

}  // namespace
}  // namespace tavik::dlg
