#pragma once
// Pictures of dialogues: every state a node, every transition an edge, laid
// out by Graphviz and written as SVG, with the problems found on the way
// (states that can never be shown, targets that do not exist, states that
// cannot be left) drawn in red and reported.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dialogue/dlg.h"

namespace tavik::dlg_graph {

// The text a state or reply shows (a string table's entry, a new string,
// a translation); "" when there is none to show.
using TextOf = std::function<std::string(const dlg::TlkString&)>;

enum class ProblemKind {
  Unreachable,  // nothing leads to the state and it has no trigger
  BadTarget,    // a transition leads to a state that does not exist
  Trap,         // every transition has no reply and leads back to the state
};

struct Problem {
  ProblemKind kind = ProblemKind::Unreachable;
  int state = 0;
  int transition = -1;  // BadTarget only
  std::string message;  // the WARNING line, without "WARNING: " and line break
};

// What a run knows beyond the dialogue being drawn: the dialogues drawn in
// the same run, with their sizes and the transitions that lead from one
// into another. A state reached only from a dialogue outside the run counts
// as reached by nothing.
class Surroundings {
 public:
  void add(const dlg::Dialogue& d);
  void add(dlg::DialogueSource& d);
  // Whether a transition of another dialogue of the run leads to
  // (`dialogue`, `state`); names in upper case.
  bool reached_from_elsewhere(const std::string& dialogue, int state) const;
  // The number of states of `dialogue`, when it is drawn in this run.
  std::optional<std::size_t> state_count(const std::string& dialogue) const;

 private:
  void add_target(const std::string& from, const dlg::TransitionTarget& next);
  std::map<std::string, std::size_t> sizes_;
  std::set<std::pair<std::string, int>> reached_;
};

// The numbers a picture shows in the index.
struct Summary {
  std::string name;  // the dialogue's name
  std::string file;  // the picture's file name, without directory
  int states = 0;
  int transitions = 0;
  int entry_states = 0;  // states with a trigger
  std::vector<Problem> problems;
};

// The problems of `d` (every kind, in state order), with the run's other
// dialogues as `around` knows them.
std::vector<Problem> find_problems(const dlg::Dialogue& d, const Surroundings& around);

// Draws dialogues, in the one Graphviz context of the process (made at the
// first Painter, freed at exit); while a Painter lives, Graphviz's messages
// are collected instead of printed.
class Painter {
 public:
  Painter();
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // The SVG text of `d` and its numbers. Throws util::Failure when Graphviz
  // cannot lay the graph out.
  std::pair<std::string, Summary> draw(const dlg::Dialogue& d, const TextOf& text,
                                       const Surroundings& around);
  std::pair<std::string, Summary> draw(dlg::DialogueSource& d, const TextOf& text,
                                       const Surroundings& around);

  // Draws `d` into `dir`/NAME.svg, printing a WARNING line for each problem
  // found. Throws util::Failure, naming the file, when it cannot be drawn or
  // written.
  Summary draw_file(dlg::DialogueSource& d, const TextOf& text, const Surroundings& around,
                    const std::string& dir, const std::string& name);
  Summary draw_file(const dlg::Dialogue& d, const TextOf& text, const Surroundings& around,
                    const std::string& dir, const std::string& name);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The index page: one link per picture with its numbers, in the order given.
std::string index_html(const std::vector<Summary>& pictures);

}  // namespace tavik::dlg_graph
