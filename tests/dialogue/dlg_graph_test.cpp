#include "dialogue/dlg_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dialogue/dlg.h"
#include "resources/tlk.h"
#include "support/console_capture.h"
#include "support/temp_dir.h"
#include "support/xml_reader.h"

namespace tavik::dlg_graph {
namespace {

using dlg::Dialogue;
using dlg::DialogueState;
using dlg::Exit;
using dlg::State;
using dlg::Strref;
using dlg::Transition;
using testing::read_xml;
using testing::XmlElement;

// ---------------------------------------------------------------------------
// Reading a picture back: Graphviz writes every node, edge and dashed box
// as a group of class "node", "edge" or "cluster", named by its <title>.

struct Item {
  std::string title;
  std::string text;     // the texts drawn in it, one per line
  std::string tooltip;  // the first link title inside
  int outlines = 0;     // shapes drawn (two for a double border)
  bool red = false;
};

struct Picture {
  std::string heading;  // the graph's own label
  std::vector<Item> nodes, edges, clusters;

  const Item* node(const std::string& title) const { return find(nodes, title); }
  const Item* edge(const std::string& title) const { return find(edges, title); }
  std::vector<std::string> red_titles() const {
    std::vector<std::string> out;
    for (const auto* list : {&nodes, &edges, &clusters})
      for (const Item& i : *list)
        if (i.red) out.push_back(i.title);
    return out;
  }

 private:
  static const Item* find(const std::vector<Item>& list, const std::string& title) {
    for (const Item& i : list)
      if (i.title == title) return &i;
    return nullptr;
  }
};

Item item_of(const XmlElement& g) {
  Item item;
  std::vector<std::string> texts;
  for (const XmlElement* e : g.descendants()) {
    if (e->name == "title" && item.title.empty()) item.title = e->text;
    if (e->name == "text" && e->text.find_first_not_of(' ') != std::string::npos)
      texts.push_back(e->text);
    if (e->name == "a" && item.tooltip.empty()) item.tooltip = e->attribute("xlink:title");
    if (e->name == "path" || e->name == "polygon" || e->name == "ellipse") {
      // An edge's arrowhead is a polygon of its own; count outlines of
      // nodes and boxes only.
      if (g.attribute("class") != "edge") ++item.outlines;
    }
    if (e->attribute("stroke") == "red" || e->attribute("fill") == "red") item.red = true;
  }
  for (const std::string& t : texts) item.text += (item.text.empty() ? "" : "\n") + t;
  return item;
}

Picture picture_of(const std::string& svg) {
  const std::unique_ptr<XmlElement> root = read_xml(svg);
  EXPECT_EQ(root->name, "svg");
  Picture p;
  for (const XmlElement* e : root->descendants()) {
    if (e->name != "g") continue;
    const std::string kind = e->attribute("class");
    if (kind == "graph") {
      for (const auto& c : e->children)
        if (c->name == "text") p.heading += c->text;
    } else if (kind == "node") {
      p.nodes.push_back(item_of(*e));
    } else if (kind == "edge") {
      p.edges.push_back(item_of(*e));
    } else if (kind == "cluster") {
      p.clusters.push_back(item_of(*e));
    }
  }
  return p;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Small dialogues built in code

Transition to(dlg::TransitionTarget next, std::optional<int> reply = std::nullopt) {
  Transition t = dlg::make_transition(std::move(next));
  if (reply) t.reply_text = Strref{*reply};
  return t;
}

DialogueState state(int text, std::vector<Transition> transitions, std::string trigger = "") {
  DialogueState s = dlg::make_state(Strref{text}, "", std::move(transitions));
  s.trigger = std::move(trigger);
  return s;
}

Dialogue dialogue(const std::string& name, std::vector<DialogueState> states) {
  Dialogue d;
  d.name = name;
  d.states = std::move(states);
  return d;
}

// Texts as "text N" for string N.
std::string numbered_text(const dlg::TlkString& s) {
  const Strref* r = std::get_if<Strref>(&s);
  return r ? "text " + std::to_string(r->n) : "";
}

// One of every problem: state 2 is reached by nothing and has no trigger,
// state 0's second transition leads to state 7 of four, state 1 only leads
// back to itself without a reply; state 3 is reached from nowhere either,
// but its trigger lets the game start there.
Dialogue faulty() {
  return dialogue("FAULTY",
                  {state(10, {to(State{"FAULTY", 1}, 20), to(State{"FAULTY", 7}, 21),
                              to(State{"OTHER", 2}, 22)},
                         "True()"),
                   state(11, {to(State{"FAULTY", 1}), to(State{"FAULTY", 1})}),
                   state(12, {to(Exit{}, 23)}), state(13, {to(Exit{})}, "False()")});
}

// ---------------------------------------------------------------------------

TEST(Problems, EachKindWhereItIsAndNowhereElse) {
  const std::vector<Problem> found = find_problems(faulty(), Surroundings{});
  std::vector<std::tuple<ProblemKind, int, int>> got;
  for (const Problem& p : found) got.emplace_back(p.kind, p.state, p.transition);
  const std::vector<std::tuple<ProblemKind, int, int>> expected = {
      {ProblemKind::BadTarget, 0, 1}, {ProblemKind::Trap, 1, -1}, {ProblemKind::Unreachable, 2, -1}};
  EXPECT_EQ(got, expected);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].message,
            "[FAULTY.DLG] state 0, transition 1 leads to state 7, which does not exist (the "
            "dialogue has 4 states)");
  EXPECT_EQ(found[1].message,
            "[FAULTY.DLG] state 1 cannot be left: none of its transitions has a reply or leads "
            "anywhere but back to it");
  EXPECT_EQ(found[2].message,
            "[FAULTY.DLG] state 2 can never be shown: nothing leads to it and it has no trigger");
}

TEST(Problems, WhatCountsAsReachedAsMissingAndAsATrap) {
  // A second dialogue of the run, of three states, that leads into state 1
  // of the one under test.
  const Dialogue other = dialogue("OTHER", {state(1, {to(State{"TESTED", 1})}, "True()"),
                                            state(2, {to(State{"OTHER", 0}, 3)}),
                                            state(3, {to(State{"OTHER", 0}, 3)})});
  Surroundings run;
  run.add(other);
  struct Case {
    const char* name;
    std::vector<DialogueState> states;
    bool with_run;
    std::vector<std::pair<ProblemKind, int>> problems;
  };
  const Case cases[] = {
      {"a state reached only from itself is reached by nothing",
       {state(0, {to(Exit{})}, "True()"), state(1, {to(State{"TESTED", 1}, 5), to(Exit{})})},
       false,
       {{ProblemKind::Unreachable, 1}}},
      {"a state another dialogue of the run leads to is reached",
       {state(0, {to(Exit{})}, "True()"), state(1, {to(Exit{})})},
       true,
       {}},
      {"without that dialogue in the run it is not",
       {state(0, {to(Exit{})}, "True()"), state(1, {to(Exit{})})},
       false,
       {{ProblemKind::Unreachable, 1}}},
      {"a state of a dialogue of the run beyond its size is missing; one of a dialogue outside "
       "the run is taken as it is",
       {state(0, {to(State{"OTHER", 3}, 1), to(State{"OTHER", 2}, 1), to(State{"ELSEWHERE", 99}, 1)},
              "True()")},
       true,
       {{ProblemKind::BadTarget, 0}}},
      {"a negative state number is missing",
       {state(0, {to(State{"TESTED", -1}, 1)}, "True()")},
       false,
       {{ProblemKind::BadTarget, 0}}},
      {"a reply is a way out of a loop to itself",
       {state(0, {to(State{"TESTED", 0}), to(State{"TESTED", 0}, 4)}, "True()")},
       false,
       {}},
      {"so is a transition without a reply to another state, or the end",
       {state(0, {to(State{"TESTED", 0}), to(State{"TESTED", 1})}, "True()"),
        state(1, {to(State{"TESTED", 1}), to(Exit{})})},
       false,
       {}},
      {"a state without transitions is not a trap",
       {state(0, {}, "True()")},
       false,
       {}},
      {"a trap with a trigger is still a trap",
       {state(0, {to(State{"TESTED", 0})}, "True()")},
       false,
       {{ProblemKind::Trap, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<ProblemKind, int>> got;
    for (const Problem& p : find_problems(dialogue("TESTED", c.states),
                                          c.with_run ? run : Surroundings{}))
      got.emplace_back(p.kind, p.state);
    EXPECT_EQ(got, c.problems);
  }
}

TEST(Picture, ProblemsAreDrawnRedAndOtherDialoguesInABox) {
  Painter painter;
  const auto [svg, sum] = painter.draw(faulty(), numbered_text, Surroundings{});
  const Picture p = picture_of(svg);

  // Four states, the missing state 7, OTHER's state 2 and one end node for
  // each of the two states that end the dialogue.
  std::vector<std::string> titles;
  for (const Item& n : p.nodes) titles.push_back(n.title);
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"0", "1", "2", "3", "OTHER 2", "exit 2", "exit 3",
                                              "missing 7"}));
  EXPECT_EQ(p.edges.size(), 7u);
  ASSERT_EQ(p.clusters.size(), 1u);
  EXPECT_EQ(p.clusters[0].title, "cluster OTHER");
  EXPECT_EQ(p.clusters[0].text, "OTHER");

  std::vector<std::string> red = p.red_titles();
  std::sort(red.begin(), red.end());
  EXPECT_EQ(red, (std::vector<std::string>{"0->missing 7", "1", "2", "missing 7"}));

  // The entry states have a double border and their place among the
  // triggers; the others one border.
  ASSERT_NE(p.node("0"), nullptr);
  EXPECT_EQ(p.node("0")->outlines, 2);
  EXPECT_EQ(p.node("0")->text, "0\nweight 0\ntext 10\nTrue()");
  EXPECT_EQ(p.node("3")->text, "3\nweight 1\ntext 13\nFalse()");
  EXPECT_EQ(p.node("1")->outlines, 1);
  EXPECT_EQ(p.node("exit 2")->text, "EXIT");
  EXPECT_EQ(p.node("missing 7")->text, "7\nno such state");

  EXPECT_EQ(p.heading, "FAULTY: 4 states, 7 transitions, 2 entry states, 3 problems");
  EXPECT_EQ(sum.states, 4);
  EXPECT_EQ(sum.transitions, 7);
  EXPECT_EQ(sum.entry_states, 2);
  EXPECT_EQ(sum.problems.size(), 3u);
}

TEST(Picture, EdgesCarryTheReplyAndMarks) {
  Transition full = to(State{"MARKS", 0}, 1);
  full.trigger = "Global(\"x\",\"GLOBAL\",1)";
  full.action = "SetGlobal(\"x\",\"GLOBAL\",2)";
  full.journal_text = Strref{2};
  Transition silent = to(Exit{});
  silent.action = "EscapeArea()";
  const Dialogue d = dialogue("MARKS", {state(0, {full, silent}, "True()")});
  Painter painter;
  const Picture p = picture_of(painter.draw(d, numbered_text, Surroundings{}).first);
  const Item* loop = p.edge("0->0");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->text, "\u201Ctext 1\u201D [if][do][journal]");
  EXPECT_EQ(loop->tooltip,
            "REPLY text 1\nIF Global(\"x\",\"GLOBAL\",1)\nDO SetGlobal(\"x\",\"GLOBAL\",2)\n"
            "JOURNAL\n");
  const Item* out = p.edge("0->exit 0");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->text, "[do]");
}

TEST(Picture, TextsOfAnyCodePageBecomeWellFormedSvg) {
  // Texts are bytes in the game's code page: Windows-1252 in the classic
  // games, UTF-8 in the Enhanced Editions. Graphviz and XML need UTF-8, and
  // backslashes would be Graphviz escapes (\N is the node's name).
  const std::vector<std::string> texts = {
      "Caf\xE9 \x93quoted\x94 \x80",                // Windows-1252
      "Caf\xC3\xA9 already UTF-8",                  // kept as it is
      "<b>&amp;</b> \"in quotes\" \\N back\\slash",  // markup and escapes shown literally
      "line\r\nbreak\ttab\x01",                      // control characters become spaces
      std::string(100, 'x'),                        // cut after 80 characters
  };
  std::vector<DialogueState> states;
  for (std::size_t i = 0; i < texts.size(); ++i)
    states.push_back(state(static_cast<int>(i), {to(Exit{})}, "True()"));
  // Names of other dialogues come from the file as well.
  states[0].transitions.push_back(to(State{"\xC9T\\N", 3}));
  const Dialogue d = dialogue("TEXTS", states);
  const TextOf text = [&](const dlg::TlkString& s) {
    return texts[static_cast<std::size_t>(std::get<Strref>(s).n)];
  };
  Painter painter;
  const Picture p = picture_of(painter.draw(d, text, Surroundings{}).first);
  const auto shown = [&](const char* title) {
    const Item* n = p.node(title);
    if (!n) return std::string("(no node)");
    std::string t = n->text;
    // Drop the number, the weight and the trigger lines.
    t = t.substr(t.find('\n', t.find('\n') + 1) + 1);
    t = t.substr(0, t.rfind('\n'));
    std::replace(t.begin(), t.end(), '\n', ' ');
    return t;
  };
  ASSERT_EQ(p.clusters.size(), 1u);
  EXPECT_EQ(p.clusters[0].title, "cluster \u00C9T\\N");
  EXPECT_EQ(p.clusters[0].text, "\u00C9T\\N");
  ASSERT_NE(p.node("\u00C9T\\N 3"), nullptr);
  EXPECT_EQ(p.node("\u00C9T\\N 3")->text, "\u00C9T\\N 3");
  EXPECT_EQ(shown("0"), "Caf\u00E9 \u201Cquoted\u201D \u20AC");
  EXPECT_EQ(shown("1"), "Caf\u00E9 already UTF-8");
  EXPECT_EQ(shown("2"), "<b>&amp;</b> \"in quotes\" \\N back\\slash");
  EXPECT_EQ(shown("3"), "line break tab");
  std::string cut = shown("4");
  cut.erase(std::remove(cut.begin(), cut.end(), ' '), cut.end());
  EXPECT_EQ(cut, std::string(80, 'x') + "\u2026");
}

TEST(Picture, RiddlerOfTheDemoGame) {
  const std::string demo = testing::shared_dir() + "/games/demo";
  const std::string bytes = testing::read_file(demo + "/override/riddler.dlg");
  if (testing::shared_dir().empty() || bytes.empty())
    GTEST_SKIP() << "demo game not found at " << demo;
  tlk::Table table;
  Dialogue d;
  {
    testing::ConsoleCapture quiet;
    table = tlk::load_tlk("dialog.tlk", testing::read_file(demo + "/dialog.tlk"));
    d = dlg::load_dlg("RIDDLER", bytes);
  }
  const TextOf text = [&](const dlg::TlkString& s) {
    return table[static_cast<std::size_t>(std::get<Strref>(s).n)].text.str();
  };
  Painter painter;
  const auto [svg, sum] = painter.draw(d, text, Surroundings{});
  const Picture p = picture_of(svg);

  // 16 states and an end node for each of the 8 that end the talk; 49
  // transitions; nothing red.
  EXPECT_EQ(p.nodes.size(), 24u);
  EXPECT_EQ(p.edges.size(), 49u);
  EXPECT_TRUE(p.clusters.empty());
  EXPECT_TRUE(p.red_titles().empty());
  EXPECT_EQ(p.heading, "RIDDLER: 16 states, 49 transitions, 2 entry states, 0 problems");
  EXPECT_EQ(sum.problems.size(), 0u);

  // The two entry states, in the order the game tries them.
  ASSERT_NE(p.node("0"), nullptr);
  EXPECT_EQ(p.node("0")->outlines, 2);
  EXPECT_TRUE(contains(p.node("0")->text, "weight 0")) << p.node("0")->text;
  EXPECT_TRUE(contains(p.node("0")->text, "Greetings, <CHARNAME>.")) << p.node("0")->text;
  EXPECT_TRUE(contains(p.node("0")->text, "GlobalLT(\"Riddles\",\"GLOBAL\",7)"));
  EXPECT_EQ(p.node("15")->outlines, 2);
  EXPECT_TRUE(contains(p.node("15")->text, "weight 1"));
  EXPECT_EQ(p.node("13")->outlines, 1);
  // A reply with its trigger mark; the right answer with its action.
  ASSERT_NE(p.edge("0->2"), nullptr);
  EXPECT_TRUE(contains(p.edge("0->2")->text, "\u201CWho are you?\u201D [if]"));
  ASSERT_NE(p.edge("6->13"), nullptr);
  EXPECT_EQ(p.edge("6->13")->text, "\u201CTime.\u201D [do]");
  // 13 goes back to the riddles without a reply.
  ASSERT_NE(p.edge("13->5"), nullptr);
  EXPECT_EQ(p.edge("13->5")->text, "");
}

TEST(Picture, LargeDialogueIsLaidOutWhole) {
  // Beyond a hundred-odd states Graphviz runs with its quicker settings
  // (labels placed beside straight edges): nothing may go missing there.
  std::vector<DialogueState> states;
  const int n = 400;
  int transitions = 0;
  for (int i = 0; i < n; ++i) {
    std::vector<Transition> ts;
    ts.push_back(to(State{"LARGE", (i * 7 + 1) % n}, i));
    ts.push_back(to(State{"LARGE", (i * 13 + 5) % n}, i + 1));
    if (i % 5 == 0) ts.push_back(to(Exit{}, i + 2));
    transitions += static_cast<int>(ts.size());
    states.push_back(state(i, ts, i % 10 == 0 ? "True()" : ""));
  }
  Painter painter;
  const auto [svg, sum] = painter.draw(dialogue("LARGE", states), numbered_text, Surroundings{});
  const Picture p = picture_of(svg);
  EXPECT_EQ(p.nodes.size(), static_cast<std::size_t>(n + n / 5));
  EXPECT_EQ(p.edges.size(), static_cast<std::size_t>(transitions));
  EXPECT_EQ(sum.transitions, transitions);
  EXPECT_EQ(sum.entry_states, n / 10);
  ASSERT_NE(p.edge("0->exit 0"), nullptr);
  EXPECT_EQ(p.edge("0->exit 0")->text, "\u201Ctext 2\u201D");
}

TEST(Picture, DrawnIntoAFileWithWarnings) {
  testing::TempDir dir;
  Painter painter;
  testing::ConsoleCapture console;
  const Summary sum = painter.draw_file(faulty(), numbered_text, Surroundings{}, dir.path(), "FAULTY");
  EXPECT_EQ(console.text(),
            "WARNING: [FAULTY.DLG] state 0, transition 1 leads to state 7, which does not exist "
            "(the dialogue has 4 states)\n"
            "WARNING: [FAULTY.DLG] state 1 cannot be left: none of its transitions has a reply or "
            "leads anywhere but back to it\n"
            "WARNING: [FAULTY.DLG] state 2 can never be shown: nothing leads to it and it has no "
            "trigger\n");
  EXPECT_EQ(sum.file, "FAULTY.svg");
  EXPECT_EQ(picture_of(dir.read("FAULTY.svg")).nodes.size(), 8u);
}

TEST(Index, OneLinkPerPictureWithItsNumbers) {
  Summary a;
  a.name = "RIDDLER";
  a.file = "RIDDLER.svg";
  a.states = 16;
  a.transitions = 49;
  a.entry_states = 2;
  Summary b;
  b.name = "#TROLL";  // names may start with "#", which a link would take as a fragment
  b.file = "#TROLL.svg";
  b.states = 4;
  b.transitions = 7;
  b.entry_states = 1;
  b.problems.resize(3);
  const std::unique_ptr<XmlElement> page = read_xml(index_html({a, b}));
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> links;
  for (const XmlElement* e : page->descendants()) {
    if (e->name == "a") links.push_back(e->attribute("href"));
    if (e->name != "tr") continue;
    std::vector<std::string> cells;
    for (const auto& c : e->children) cells.push_back(c->all_text(""));
    rows.push_back(cells);
  }
  EXPECT_EQ(links, (std::vector<std::string>{"RIDDLER.svg", "%23TROLL.svg"}));
  const std::vector<std::vector<std::string>> expected = {
      {"dialogue", "states", "transitions", "entry states", "problems"},
      {"RIDDLER", "16", "49", "2", "0"},
      {"#TROLL", "4", "7", "1", "3"}};
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace tavik::dlg_graph
