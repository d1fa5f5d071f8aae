#include "dialogue/dlg_graph.h"

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>
#include <graphviz/gvplugin.h>

#include <cstdint>
#include <string_view>

#include "foundation/backup.h"
#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/text.h"

namespace tavik::dlg_graph {

namespace {

using util::Failure;

// ---------------------------------------------------------------------------
// What is drawn: the dialogue with its texts looked up, read once from
// whichever form the dialogue has.

struct Edge {
  std::string reply;  // "" when the transition has no reply
  bool has_reply = false, has_trigger = false, has_action = false, has_journal = false;
  std::string trigger, action;
  dlg::TransitionTarget next;
};

struct Node {
  std::string text;
  std::string trigger;
  int trigger_position = -1;
  std::vector<Edge> edges;
};

struct Model {
  std::string name;
  std::vector<Node> nodes;
};

Edge edge_of(const std::optional<dlg::TlkString>& reply,
             const std::optional<dlg::TlkString>& journal,
             const std::optional<std::string>& trigger, const std::optional<std::string>& action,
             const dlg::TransitionTarget& next, const TextOf& text) {
  Edge e;
  e.has_reply = reply.has_value();
  if (reply && text) e.reply = text(*reply);
  e.has_journal = journal.has_value();
  e.has_trigger = trigger.has_value();
  if (trigger) e.trigger = *trigger;
  e.has_action = action.has_value();
  if (action) e.action = *action;
  e.next = next;
  return e;
}

Node node_of(const dlg::DialogueState& s, int trigger_position, const TextOf& text) {
  Node n;
  if (text) n.text = text(s.say_text);
  n.trigger = s.trigger;
  n.trigger_position = trigger_position;
  return n;
}

Model model_of(const dlg::Dialogue& d, const TextOf& text) {
  Model m;
  m.name = d.name;
  const std::vector<int> positions = dlg::trigger_positions(d);
  m.nodes.reserve(d.states.size());
  for (std::size_t i = 0; i < d.states.size(); ++i) {
    const dlg::DialogueState& s = d.states[i];
    Node n = node_of(s, positions[i], text);
    for (const dlg::Transition& t : s.transitions)
      n.edges.push_back(edge_of(t.reply_text, t.journal_text, t.trigger, t.action, t.next, text));
    m.nodes.push_back(std::move(n));
  }
  return m;
}

Model model_of(dlg::DialogueSource& d, const TextOf& text) {
  Model m;
  m.name = d.name();
  const std::vector<int> positions = dlg::trigger_positions(d);
  m.nodes.reserve(d.state_count());
  for (std::size_t i = 0; i < d.state_count(); ++i) {
    Node n = node_of(d.state(i), positions[i], text);
    for (std::size_t j = 0, count = d.transition_count(i); j < count; ++j) {
      const dlg::TransitionView t = d.transition(i, j);
      n.edges.push_back(edge_of(t.reply_text, t.journal_text, t.trigger, t.action, t.next, text));
    }
    m.nodes.push_back(std::move(n));
  }
  return m;
}

const dlg::State* state_target(const dlg::TransitionTarget& next) {
  return std::get_if<dlg::State>(&next);
}

// ---------------------------------------------------------------------------
// Problems

// Whether `next` names a state that the run knows does not exist.
bool is_bad_target(const Model& m, const dlg::State& next, const Surroundings& around) {
  if (next.dialogue == m.name)
    return next.state < 0 || static_cast<std::size_t>(next.state) >= m.nodes.size();
  const std::optional<std::size_t> size = around.state_count(next.dialogue);
  return size && (next.state < 0 || static_cast<std::size_t>(next.state) >= *size);
}

std::string bad_target_message(const Model& m, int state, int transition, const dlg::State& next,
                               const Surroundings& around) {
  if (next.dialogue == m.name)
    return util::format("[%s.DLG] state %d, transition %d leads to state %d, which does not "
                        "exist (the dialogue has %zu states)",
                        m.name.c_str(), state, transition, next.state, m.nodes.size());
  return util::format("[%s.DLG] state %d, transition %d leads to state %d of [%s.DLG], which "
                      "does not exist (that dialogue has %zu states)",
                      m.name.c_str(), state, transition, next.state, next.dialogue.c_str(),
                      *around.state_count(next.dialogue));
}

std::vector<Problem> problems_of(const Model& m, const Surroundings& around) {
  const std::size_t n = m.nodes.size();
  // Reached: the target of a transition of another state of this dialogue,
  // or of a transition of another dialogue of the run.
  std::vector<bool> reached(n, false);
  for (std::size_t i = 0; i < n; ++i)
    for (const Edge& e : m.nodes[i].edges)
      if (const dlg::State* s = state_target(e.next);
          s && s->dialogue == m.name && s->state >= 0 && static_cast<std::size_t>(s->state) < n &&
          static_cast<std::size_t>(s->state) != i)
        reached[static_cast<std::size_t>(s->state)] = true;

  std::vector<Problem> out;
  for (std::size_t i = 0; i < n; ++i) {
    const int state = static_cast<int>(i);
    const Node& node = m.nodes[i];
    if (!reached[i] && node.trigger.empty() && !around.reached_from_elsewhere(m.name, state))
      out.push_back({ProblemKind::Unreachable, state, -1,
                     util::format("[%s.DLG] state %d can never be shown: nothing leads to it "
                                  "and it has no trigger",
                                  m.name.c_str(), state)});
    bool trap = !node.edges.empty();
    for (std::size_t j = 0; j < node.edges.size(); ++j) {
      const Edge& e = node.edges[j];
      const dlg::State* s = state_target(e.next);
      if (e.has_reply || !s || s->dialogue != m.name || s->state != state) trap = false;
      if (s && is_bad_target(m, *s, around))
        out.push_back({ProblemKind::BadTarget, state, static_cast<int>(j),
                       bad_target_message(m, state, static_cast<int>(j), *s, around)});
    }
    if (trap)
      out.push_back({ProblemKind::Trap, state, -1,
                     util::format("[%s.DLG] state %d cannot be left: none of its transitions "
                                  "has a reply or leads anywhere but back to it",
                                  m.name.c_str(), state)});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Texts for Graphviz, which reads UTF-8

// Windows-1252's characters at 0x80-0x9F (0 where it has none); the
// English, French and German games store their texts in this code page.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the UTF-8 sequence starting at text[i], or 0 when none
// starts there.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || text.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// `text` as one line of UTF-8 characters: texts that are not UTF-8 already
// (the Enhanced Editions store UTF-8) are read as Windows-1252; line breaks,
// tabs and other control characters become spaces, and runs of spaces one.
// Cut to `limit` characters, with an ellipsis when something was cut.
std::string display_line(std::string_view text, std::size_t limit) {
  const bool utf8 = is_utf8(text);
  std::string out;
  std::size_t count = 0;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string piece;
    if (c < 0x20 || c == 0x7F) {
      piece = " ";
      ++i;
    } else if (c < 0x80) {
      piece = std::string(1, static_cast<char>(c));
      ++i;
    } else if (utf8) {
      const std::size_t n = utf8_length(text, i);
      piece = std::string(text.substr(i, n));
      i += n;
    } else {
      const char32_t u = c < 0xA0 ? cp1252_high[c - 0x80] : c;
      put_utf8(piece, u == 0 ? U'?' : u);
      ++i;
    }
    if (piece == " ") {
      if (space || count == 0) continue;
      space = true;
    } else {
      space = false;
    }
    if (count == limit) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += "\u2026";
      return out;
    }
    out += piece;
    ++count;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Text inside an HTML-like label: Graphviz reads backslashes there as
// escapes too.
std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : xml_escape(text)) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Graphviz reads backslashes in ordinary labels and tooltips as escapes
// (\N is the node's name, \n a line break).
std::string label_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// `line` broken at spaces into lines of about `width` characters, escaped
// for an HTML-like label.
std::string wrapped_html(const std::string& line, std::size_t width) {
  std::string out;
  std::size_t column = 0;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(start, end - start);
    std::size_t chars = 0;
    for (const char c : word)
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    if (column > 0 && column + 1 + chars > width) {
      out += "<BR/>";
      column = 0;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += html_escape(word);
    column += chars;
    start = end + 1;
  }
  return out;
}

// A dialogue's name as the picture shows it and Graphviz names things: the
// bytes of a name read from a file may be anything.
std::string name_line(const std::string& name) { return display_line(name, 200); }

constexpr std::size_t say_limit = 80;
constexpr std::size_t trigger_limit = 80;
constexpr std::size_t reply_limit = 40;
constexpr std::size_t wrap_width = 32;

// Dialogues of more states than this are laid out with Graphviz's quicker
// settings: with its full search for few crossings and curved edges routed
// around labels, a tangled dialogue of 300 states takes a minute and one of
// 1,000 states many minutes; with them, 1,000 states take a few seconds.
constexpr std::size_t quick_layout_from = 120;

// ---------------------------------------------------------------------------
// Graphviz

// Graphviz's messages are collected rather than printed: an error becomes
// the failure's text, warnings are dropped.
std::string& graphviz_errors() {
  static std::string text;
  return text;
}

int collect_error(char* message) {
  graphviz_errors() += message;
  return 0;
}

// Graphviz's interface predates const.
char* c(const char* s) { return const_cast<char*>(s); }

void set(void* object, const char* name, const std::string& value) {
  agsafeset(object, c(name), c(value.c_str()), c(""));
}

void set_html(Agraph_t* g, void* object, const char* name, const std::string& value) {
  char* html = agstrdup_html(g, c(value.c_str()));
  agsafeset(object, c(name), html, c(""));
  agstrfree(g, html);
}

std::string marks_of(const Edge& e) {
  std::string marks;
  if (e.has_trigger) marks += "[if]";
  if (e.has_action) marks += "[do]";
  if (e.has_journal) marks += "[journal]";
  return marks;
}

std::string edge_label(const Edge& e) {
  std::string label;
  if (e.has_reply) label = "\u201C" + display_line(e.reply, reply_limit) + "\u201D";
  const std::string marks = marks_of(e);
  if (!marks.empty()) label += (label.empty() ? "" : " ") + marks;
  return label;
}

std::string edge_tooltip(const Edge& e) {
  std::string tip;
  if (e.has_reply) tip += "REPLY " + display_line(e.reply, 1000) + "\n";
  if (e.has_trigger) tip += "IF " + display_line(e.trigger, 1000) + "\n";
  if (e.has_action) tip += "DO " + display_line(e.action, 1000) + "\n";
  if (e.has_journal) tip += "JOURNAL\n";
  return tip;
}

// The graph of one dialogue, closed (with its layout) on the way out.
class Graph {
 public:
  Graph(GVC_t* gvc, const std::string& name)
      : gvc_(gvc), g_(agopen(c(name.c_str()), Agdirected, nullptr)) {}
  ~Graph() {
    if (laid_out_) gvFreeLayout(gvc_, g_);
    agclose(g_);
  }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  Agraph_t* get() const { return g_; }

  void lay_out() {
    graphviz_errors().clear();
    if (gvLayout(gvc_, g_, "dot") != 0) throw Failure("Graphviz cannot lay it out: " + errors());
    laid_out_ = true;
  }

  std::string svg() {
    char* data = nullptr;
    unsigned int size = 0;
    graphviz_errors().clear();
    if (gvRenderData(gvc_, g_, "svg", &data, &size) != 0 || data == nullptr) {
      if (data) gvFreeRenderData(data);
      throw Failure("Graphviz cannot write it as SVG: " + errors());
    }
    std::string out(data, size);
    gvFreeRenderData(data);
    return out;
  }

 private:
  static std::string errors() {
    std::string e = graphviz_errors();
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    return e.empty() ? "no reason given" : e;
  }
  GVC_t* gvc_;
  Agraph_t* g_;
  bool laid_out_ = false;
};

struct Drawing {
  Agraph_t* g;
  const Model& m;
  std::vector<Agnode_t*> states;
  std::map<int, Agnode_t*> missing;                      // this dialogue's missing states
  std::map<std::string, Agraph_t*> clusters;             // other dialogues
  std::map<std::pair<std::string, int>, Agnode_t*> far;  // their states
};

Agnode_t* state_node(Drawing& d, std::size_t i, bool problem) {
  const Node& n = d.m.nodes[i];
  Agnode_t* v = agnode(d.g, c(std::to_string(i).c_str()), 1);
  std::string label = "<B>" + std::to_string(i) + "</B>";
  if (n.trigger_position >= 0) label += " <I>weight " + std::to_string(n.trigger_position) + "</I>";
  const std::string text = display_line(n.text, say_limit);
  if (!text.empty()) label += "<BR/>" + wrapped_html(text, wrap_width);
  if (!n.trigger.empty())
    label += "<BR/><FONT POINT-SIZE=\"8\">" +
             wrapped_html(display_line(n.trigger, trigger_limit), wrap_width + 12) + "</FONT>";
  set_html(d.g, v, "label", label);
  set(v, "tooltip", label_escape(display_line(n.text, 2000)));
  if (n.trigger_position >= 0) set(v, "peripheries", "2");
  if (problem) {
    set(v, "color", "red");
    set(v, "fontcolor", "red");
    set(v, "penwidth", "2");
  }
  return v;
}

Agnode_t* exit_node(Drawing& d, std::size_t from) {
  const std::string name = "exit " + std::to_string(from);
  Agnode_t* v = agnode(d.g, c(name.c_str()), 0);
  if (v) return v;
  v = agnode(d.g, c(name.c_str()), 1);
  set(v, "label", "EXIT");
  set(v, "shape", "oval");
  set(v, "style", "filled");
  set(v, "fillcolor", "lightgrey");
  set(v, "fontsize", "7");
  set(v, "width", "0.3");
  set(v, "height", "0.2");
  set(v, "margin", "0.02");
  return v;
}

Agnode_t* missing_node(Drawing& d, int state) {
  if (auto it = d.missing.find(state); it != d.missing.end()) return it->second;
  const std::string name = "missing " + std::to_string(state);
  Agnode_t* v = agnode(d.g, c(name.c_str()), 1);
  set(v, "label", std::to_string(state) + "\\nno such state");
  set(v, "style", "dashed");
  set(v, "color", "red");
  set(v, "fontcolor", "red");
  d.missing[state] = v;
  return v;
}

Agnode_t* far_node(Drawing& d, const dlg::State& target, bool bad) {
  const auto key = std::make_pair(target.dialogue, target.state);
  if (auto it = d.far.find(key); it != d.far.end()) return it->second;
  const std::string shown = name_line(target.dialogue);
  Agraph_t*& box = d.clusters[target.dialogue];
  if (!box) {
    box = agsubg(d.g, c(("cluster " + shown).c_str()), 1);
    set(box, "label", label_escape(shown));
    set(box, "style", "dashed");
  }
  const std::string name = shown + " " + std::to_string(target.state);
  Agnode_t* v = agnode(box, c(name.c_str()), 1);
  set(v, "label", label_escape(name) + (bad ? "\\nno such state" : ""));
  if (bad) {
    set(v, "color", "red");
    set(v, "fontcolor", "red");
  }
  d.far[key] = v;
  return v;
}

void build_graph(Agraph_t* g, const Model& m, const std::vector<Problem>& problems,
                 int transitions, int entries) {
  const bool quick = m.nodes.size() >= quick_layout_from;
  set(g, "label",
      label_escape(util::format("%s: %zu states, %d transitions, %d entry states, %zu problems",
                                name_line(m.name).c_str(), m.nodes.size(), transitions, entries,
                                problems.size())));
  set(g, "labelloc", "t");
  set(g, "fontname", "Helvetica");
  set(g, "fontsize", "16");
  if (quick) {
    // Few rounds of crossing reduction and ranking, straight edges with
    // their labels placed beside them afterwards.
    set(g, "mclimit", "0.01");
    set(g, "nslimit", "0.1");
    set(g, "nslimit1", "0.1");
    set(g, "searchsize", "5");
    set(g, "splines", "line");
  }
  agattr(g, AGNODE, c("shape"), c("box"));
  agattr(g, AGNODE, c("style"), c("rounded"));
  agattr(g, AGNODE, c("fontname"), c("Helvetica"));
  agattr(g, AGNODE, c("fontsize"), c("10"));
  agattr(g, AGEDGE, c("fontname"), c("Helvetica"));
  agattr(g, AGEDGE, c("fontsize"), c("8"));

  std::vector<bool> red(m.nodes.size(), false);
  std::set<std::pair<int, int>> bad_edges;
  for (const Problem& p : problems) {
    if (p.kind == ProblemKind::BadTarget)
      bad_edges.insert({p.state, p.transition});
    else
      red[static_cast<std::size_t>(p.state)] = true;
  }

  Drawing d{g, m, {}, {}, {}, {}};
  d.states.reserve(m.nodes.size());
  for (std::size_t i = 0; i < m.nodes.size(); ++i) d.states.push_back(state_node(d, i, red[i]));
  const char* label_attribute = quick ? "xlabel" : "label";
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    for (std::size_t j = 0; j < m.nodes[i].edges.size(); ++j) {
      const Edge& e = m.nodes[i].edges[j];
      const bool bad = bad_edges.count({static_cast<int>(i), static_cast<int>(j)}) > 0;
      Agnode_t* to = nullptr;
      if (const dlg::State* s = state_target(e.next)) {
        if (s->dialogue != m.name)
          to = far_node(d, *s, bad);
        else if (bad)
          to = missing_node(d, s->state);
        else
          to = d.states[static_cast<std::size_t>(s->state)];
      } else {
        to = exit_node(d, i);
      }
      Agedge_t* edge = agedge(g, d.states[i], to, nullptr, 1);
      const std::string label = edge_label(e);
      if (!label.empty()) set(edge, label_attribute, label_escape(label));
      const std::string tip = edge_tooltip(e);
      if (!tip.empty()) set(edge, "tooltip", label_escape(tip));
      if (bad) {
        set(edge, "color", "red");
        set(edge, "fontcolor", "red");
      }
      if (std::holds_alternative<dlg::Exit>(e.next)) set(edge, "arrowsize", "0.6");
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void Surroundings::add_target(const std::string& from, const dlg::TransitionTarget& next) {
  if (const dlg::State* s = state_target(next); s && s->dialogue != from)
    reached_.insert({s->dialogue, s->state});
}

void Surroundings::add(const dlg::Dialogue& d) {
  sizes_[d.name] = d.states.size();
  for (const dlg::DialogueState& s : d.states)
    for (const dlg::Transition& t : s.transitions) add_target(d.name, t.next);
}

void Surroundings::add(dlg::DialogueSource& d) {
  sizes_[d.name()] = d.state_count();
  for (std::size_t i = 0; i < d.state_count(); ++i)
    for (std::size_t j = 0, n = d.transition_count(i); j < n; ++j)
      add_target(d.name(), d.transition(i, j).next);
}

bool Surroundings::reached_from_elsewhere(const std::string& dialogue, int state) const {
  return reached_.count({dialogue, state}) > 0;
}

std::optional<std::size_t> Surroundings::state_count(const std::string& dialogue) const {
  const auto it = sizes_.find(dialogue);
  if (it == sizes_.end()) return std::nullopt;
  return it->second;
}

std::vector<Problem> find_problems(const dlg::Dialogue& d, const Surroundings& around) {
  return problems_of(model_of(d, nullptr), around);
}

// The two Graphviz plugins the pictures need, linked in: the dot layout and
// the SVG writer.
extern "C" {
extern gvplugin_library_t gvplugin_dot_layout_LTX_library;
extern gvplugin_library_t gvplugin_core_LTX_library;
}

namespace {

// Only the linked plugins, none loaded from Graphviz's configuration: so
// the texts are measured with Graphviz's own font metrics, the same on
// every machine, rather than through pango and fontconfig, which keep
// caches they never free and are slower.
const lt_symlist_t builtin_plugins[] = {
    {"gvplugin_dot_layout_LTX_library", &gvplugin_dot_layout_LTX_library},
    {"gvplugin_core_LTX_library", &gvplugin_core_LTX_library},
    {nullptr, nullptr}};

// One Graphviz context for the whole process, freed at its exit: Graphviz
// keeps pointers into a context's tables in static variables, so a second
// context made after the first was freed would read freed memory.
GVC_t* process_context() {
  struct Holder {
    GVC_t* gvc = gvContextPlugins(builtin_plugins, 0);
    ~Holder() {
      if (gvc) gvFreeContext(gvc);
    }
  };
  static Holder holder;
  if (holder.gvc == nullptr) throw Failure("Graphviz cannot start");
  return holder.gvc;
}

}  // namespace

struct Painter::Context {
  GVC_t* gvc = nullptr;
  agusererrf previous_handler = nullptr;
};

Painter::Painter() : context_(std::make_unique<Context>()) {
  context_->previous_handler = agseterrf(collect_error);
  agseterr(AGERR);
  context_->gvc = process_context();
}

Painter::~Painter() { agseterrf(context_->previous_handler); }

namespace {

std::pair<std::string, Summary> draw_model(GVC_t* gvc, const Model& m, const Surroundings& around) {
  Summary sum;
  sum.name = m.name;
  sum.file = m.name + ".svg";
  sum.states = static_cast<int>(m.nodes.size());
  for (const Node& n : m.nodes) {
    sum.transitions += static_cast<int>(n.edges.size());
    if (!n.trigger.empty()) ++sum.entry_states;
  }
  sum.problems = problems_of(m, around);
  return stats::time("draw dialogues", [&] {
    Graph graph(gvc, name_line(m.name));
    build_graph(graph.get(), m, sum.problems, sum.transitions, sum.entry_states);
    graph.lay_out();
    return std::make_pair(graph.svg(), std::move(sum));
  });
}

Summary write_picture(std::pair<std::string, Summary> drawn, const std::string& dir,
                      const std::string& name) {
  Summary& sum = drawn.second;
  sum.file = name + ".svg";
  // Written as the D files are, without waiting for the disk: a picture
  // can be drawn again, and a run may draw thousands.
  util::OutFile out = util::prepare_to_write(dir + "/" + sum.file, true);
  out.write(drawn.first);
  out.close();
  for (const Problem& p : sum.problems) util::log_and_print("WARNING: %s\n", p.message.c_str());
  return std::move(sum);
}

}  // namespace

std::pair<std::string, Summary> Painter::draw(const dlg::Dialogue& d, const TextOf& text,
                                              const Surroundings& around) {
  return draw_model(context_->gvc, model_of(d, text), around);
}

std::pair<std::string, Summary> Painter::draw(dlg::DialogueSource& d, const TextOf& text,
                                              const Surroundings& around) {
  return draw_model(context_->gvc, model_of(d, text), around);
}

Summary Painter::draw_file(dlg::DialogueSource& d, const TextOf& text, const Surroundings& around,
                           const std::string& dir, const std::string& name) {
  const std::string file = dir + "/" + name + ".svg";
  try {
    return write_picture(draw(d, text, around), dir, name);
  } catch (const Failure& f) {
    throw Failure(util::format("[%s]: %s", file.c_str(), f.what()));
  }
}

Summary Painter::draw_file(const dlg::Dialogue& d, const TextOf& text, const Surroundings& around,
                           const std::string& dir, const std::string& name) {
  const std::string file = dir + "/" + name + ".svg";
  try {
    return write_picture(draw(d, text, around), dir, name);
  } catch (const Failure& f) {
    throw Failure(util::format("[%s]: %s", file.c_str(), f.what()));
  }
}

namespace {

// A file name as a relative link: every byte but letters, digits and
// "-_.~" percent-encoded (resource names may start with "#").
std::string link_to(const std::string& file) {
  std::string out;
  for (const char ch : file) {
    const unsigned char b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
        b == '-' || b == '_' || b == '.' || b == '~')
      out += ch;
    else
      out += util::format("%%%02X", b);
  }
  return out;
}

}  // namespace

std::string index_html(const std::vector<Summary>& pictures) {
  std::string out =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\"/>\n<title>Dialogues</title>\n"
      "<style>body{font-family:sans-serif} td,th{padding:2px 10px;text-align:right} "
      "td:first-child,th:first-child{text-align:left} .problems{color:red}</style>\n"
      "</head>\n<body>\n<h1>Dialogues</h1>\n<table>\n"
      "<tr><th>dialogue</th><th>states</th><th>transitions</th><th>entry states</th>"
      "<th>problems</th></tr>\n";
  for (const Summary& s : pictures) {
    const std::size_t problems = s.problems.size();
    out += util::format(
        "<tr><td><a href=\"%s\">%s</a></td><td>%d</td><td>%d</td><td>%d</td><td%s>%zu</td></tr>\n",
        link_to(s.file).c_str(), xml_escape(display_line(s.name, 100)).c_str(), s.states, s.transitions,
        s.entry_states, problems ? " class=\"problems\"" : "", problems);
  }
  out += "</table>\n</body>\n</html>\n";
  return out;
}

}  // namespace tavik::dlg_graph

// Graphviz 2.42 loses memory inside itself, whatever its caller frees (the
// graph, its layout and the context are all released above): 72 bytes per
// line of an HTML-like label in its label parser (htmlparse), and some of
// the virtual and auxiliary edges of the dot layout (new_virtual_edge,
// make_aux_edge). With full stacks (ASAN_OPTIONS=fast_unwind_on_malloc=0)
// those are the only places LeakSanitizer reports. With the usual fast
// unwinding the stacks stop at Graphviz's allocator, so builds under the
// sanitizer are told to pass over what Graphviz's own libraries allocate
// (memory its graph library allocates for the graphs is still checked).
#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_LEAK_CHECKED 1
#endif
#endif
#ifdef TAVIK_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() {
  return "leak:htmlparse\nleak:new_virtual_edge\nleak:make_aux_edge\n"
         "leak:libgvc.so\nleak:libgvplugin_dot_layout.so\n";
}
#endif
