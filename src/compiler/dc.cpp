// The dialogue compiler: the dialogue table, the pending actions, the five
// phases of a compilation, the effect of every D action, and labels.

#include "compiler/dc.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <unordered_map>
#include <set>
#include <unordered_set>
#include <deque>

#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"
#include "script/dparser.h"

namespace tavik::dc {

void restart_strings();  // dc_strings.cpp

namespace {

// A reply or journal text while compiling. Most are strrefs by now (the
// parser resolves @n as it reads), so an inline text is held apart, and a
// transition of the table takes less than half the room of a dlg::Transition.
class WorkText {
 public:
  WorkText() = default;
  explicit WorkText(std::optional<dlg::TlkString>&& text) {
    if (!text) return;
    if (const auto* r = std::get_if<dlg::Strref>(&*text)) {
      kind_ = Kind::strref;
      n_ = r->n;
    } else if (const auto* t = std::get_if<dlg::TraRef>(&*text)) {
      kind_ = Kind::tra;
      n_ = t->n;
    } else {
      kind_ = Kind::local;
      local_ = std::make_unique<dlg::LocalString>(
          std::get<dlg::InlineText>(std::move(*text)).take());
    }
  }
  WorkText(const WorkText& o)
      : local_(o.local_ ? std::make_unique<dlg::LocalString>(*o.local_) : nullptr),
        n_(o.n_),
        kind_(o.kind_) {}
  WorkText(WorkText&&) noexcept = default;
  WorkText& operator=(WorkText o) noexcept {
    local_ = std::move(o.local_);
    n_ = o.n_;
    kind_ = o.kind_;
    return *this;
  }

  explicit operator bool() const { return kind_ != Kind::none; }

  std::optional<dlg::TlkString> plain() const& {
    if (kind_ == Kind::local) return dlg::TlkString{*local_};
    return plain_number();
  }
  std::optional<dlg::TlkString> plain() && {
    if (kind_ == Kind::local) return dlg::TlkString{std::move(*local_)};
    return plain_number();
  }

  // Turns a translation or inline text into its strref (a strref stays).
  void resolve(load::Game& game) {
    if (kind_ == Kind::none || kind_ == Kind::strref) return;
    const dlg::TlkString text = *std::move(*this).plain();
    n_ = std::get<dlg::Strref>(resolve_string(game, text)).n;
    kind_ = Kind::strref;
    local_.reset();
  }

 private:
  enum class Kind : std::uint8_t { none, strref, tra, local };

  std::optional<dlg::TlkString> plain_number() const {
    if (kind_ == Kind::strref) return dlg::TlkString{dlg::Strref{n_}};
    if (kind_ == Kind::tra) return dlg::TlkString{dlg::TraRef{n_}};
    return std::nullopt;
  }

  std::unique_ptr<dlg::LocalString> local_;
  std::int32_t n_ = 0;
  Kind kind_ = Kind::none;
};

// dlg::Transition with its texts held as WorkText.
struct WorkTransition {
  int flags = 0;
  WorkText reply_text;
  WorkText journal_text;
  std::optional<std::string> trigger;
  std::optional<std::string> action;
  dlg::TransitionTarget next = dlg::Exit{};
};

WorkTransition work_transition(dlg::Transition&& t) {
  return WorkTransition{t.flags,
                        WorkText(std::move(t.reply_text)),
                        WorkText(std::move(t.journal_text)),
                        std::move(t.trigger),
                        std::move(t.action),
                        std::move(t.next)};
}
WorkTransition work_transition(const dlg::Transition& t) {
  return work_transition(dlg::copy_transition(t));
}

dlg::Transition plain_transition(const WorkTransition& w) {
  dlg::Transition t;
  t.flags = w.flags;
  t.reply_text = w.reply_text.plain();
  t.journal_text = w.journal_text.plain();
  t.trigger = w.trigger;
  t.action = w.action;
  t.next = w.next;
  return t;
}

// Transitions are held through shared pointers while a compilation runs:
// EXTEND_TOP and EXTEND_BOTTOM put the same new transitions into every state
// they list, and a later in-place edit of one of them (ADD_TRANS_TRIGGER,
// REPLACE_ACTION_TEXT, REPLACE_TRIGGER_TEXT) shows in all those states.
using TransPtr = std::shared_ptr<WorkTransition>;

template <class T>
TransPtr share(T&& t) {
  return std::make_shared<WorkTransition>(work_transition(std::forward<T>(t)));
}

struct WorkState {
  dlg::DialogueState head;  // everything but the transitions (kept empty)
  std::vector<TransPtr> transitions;
};

// The numbers of the states carrying one label, ascending. A label is
// nearly always carried by one state, which needs no allocation.
class Carriers {
 public:
  std::size_t size() const { return first_ < 0 ? 0 : 1 + more_.size(); }
  bool empty() const { return first_ < 0; }
  int front() const { return first_; }
  // `i` is above every number held.
  void add_last(int i) {
    if (first_ < 0)
      first_ = i;
    else
      more_.push_back(i);
  }
  void insert(int i) {
    if (first_ < 0) {
      first_ = i;
    } else if (i < first_) {
      more_.insert(more_.begin(), first_);
      first_ = i;
    } else {
      more_.insert(std::lower_bound(more_.begin(), more_.end(), i), i);
    }
  }
  // `i` is held.
  void erase(int i) {
    if (i != first_) {
      more_.erase(std::find(more_.begin(), more_.end(), i));
    } else if (more_.empty()) {
      first_ = -1;
    } else {
      first_ = more_.front();
      more_.erase(more_.begin());
    }
  }

 private:
  int first_ = -1;
  std::vector<int> more_;
};

struct WorkDialogue {
  std::string name;
  std::int32_t flags = 0;
  std::vector<WorkState> states;
  // Label -> the numbers of the states carrying it, ascending. Kept up to
  // date by add_state and replace_state, the only ways states change.
  std::unordered_map<std::string, Carriers> by_label;
};

struct Entry {
  std::string table_name;
  WorkDialogue dialogue;
};

struct Unit {
  // In the order the dialogues were added; unique_ptr keeps references to a
  // dialogue valid while others are added.
  std::vector<std::unique_ptr<Entry>> table;
  std::unordered_map<std::string, Entry*> by_name;
  std::vector<dparser::DAction> pending;
};

Unit& unit() {
  // Never destroyed, as the process ends anyway when the last run is over.
  static Unit& u = *new Unit;
  return u;
}

WorkDialogue* find_dialogue(const std::string& name) {
  const auto it = unit().by_name.find(name);
  return it == unit().by_name.end() ? nullptr : &it->second->dialogue;
}

WorkDialogue& table_dialogue(const std::string& name) {
  WorkDialogue* d = find_dialogue(name);
  if (!d) throw util::Failure(util::format("DLG [%s] is not loaded", name.c_str()));
  return *d;
}

WorkState work_state(dlg::DialogueState s) {
  WorkState w;
  w.transitions.reserve(s.transitions.size());
  for (dlg::Transition& t : s.transitions)
    w.transitions.push_back(share(std::move(t)));
  // The head keeps no transitions, nor the room they took.
  std::vector<dlg::Transition>().swap(s.transitions);
  w.head = std::move(s);
  return w;
}

dlg::DialogueState plain_state(const WorkState& w) {
  dlg::DialogueState s = w.head;
  s.transitions.reserve(w.transitions.size());
  for (const TransPtr& t : w.transitions) s.transitions.push_back(plain_transition(*t));
  return s;
}

// A table dialogue as the DLG writer reads it, without a plain copy.
class WorkSource final : public dlg::DialogueSource {
 public:
  explicit WorkSource(WorkDialogue& d) : d_(d) {}
  const std::string& name() const override { return d_.name; }
  std::int32_t flags() const override { return d_.flags; }
  std::size_t state_count() const override { return d_.states.size(); }
  dlg::DialogueState& state(std::size_t i) override { return d_.states[i].head; }
  std::size_t transition_count(std::size_t i) const override {
    return d_.states[i].transitions.size();
  }
  dlg::TransitionView transition(std::size_t i, std::size_t j) const override {
    const WorkTransition& t = *d_.states[i].transitions[j];
    return {t.flags, t.reply_text.plain(), t.journal_text.plain(), t.trigger, t.action, t.next};
  }

 private:
  WorkDialogue& d_;
};

dlg::Dialogue plain_dialogue(const WorkDialogue& w) {
  dlg::Dialogue d;
  d.name = w.name;
  d.flags = w.flags;
  d.states.reserve(w.states.size());
  for (const WorkState& s : w.states) d.states.push_back(plain_state(s));
  return d;
}

void add_state(WorkDialogue& d, WorkState s) {
  d.by_label[s.head.label].add_last(static_cast<int>(d.states.size()));
  d.states.push_back(std::move(s));
}

void replace_state(WorkDialogue& d, int i, WorkState s) {
  Carriers& old = d.by_label[d.states[i].head.label];
  old.erase(i);
  if (old.empty()) d.by_label.erase(d.states[i].head.label);
  d.by_label[s.head.label].insert(i);
  d.states[i] = std::move(s);
}

WorkDialogue work_dialogue(dlg::Dialogue d) {
  WorkDialogue w;
  w.name = std::move(d.name);
  w.flags = d.flags;
  w.states.reserve(d.states.size());
  w.by_label.reserve(d.states.size());
  for (dlg::DialogueState& s : d.states) add_state(w, work_state(std::move(s)));
  return w;
}

void add_dialogue(const std::string& table_name, WorkDialogue d) {
  auto entry = std::make_unique<Entry>(Entry{table_name, std::move(d)});
  unit().by_name[table_name] = entry.get();
  unit().table.push_back(std::move(entry));
}

dlg::Dialogue load_from_game(load::Game& game, const std::string& name) {
  const load::Resource r = load::load_resource(game, true, name, "DLG");
  return dlg::load_dlg(name, r.bytes);
}

// The label as a state number, when it is integer text that fits a state
// number field.
std::optional<int> label_number(const std::string& label) {
  const std::optional<long long> v = util::int_of_text(label);
  if (!v || *v < INT_MIN || *v > INT_MAX) return std::nullopt;
  return static_cast<int>(*v);
}

[[noreturn]] void label_failure() { throw util::Failure("cannot resolve label"); }

bool in_range(int i, const WorkDialogue& d) {
  return i >= 0 && static_cast<std::size_t>(i) < d.states.size();
}

int state_count(const WorkDialogue& d) { return static_cast<int>(d.states.size()); }

// State i of `name` for an action that has no warning of its own for a
// state that does not exist: the compilation fails with a clear message.
WorkState& state_for(const char* action, const std::string& name, const std::string& label) {
  const int i = resolve_label(name, label);
  WorkDialogue& d = table_dialogue(name);
  if (!in_range(i, d)) {
    util::log_and_print("ERROR: %s state #%d out of range 0-%d in DLG [%s]\n", action, i,
                        state_count(d), name.c_str());
    throw util::Failure(util::format("%s state #%d out of range", action, i));
  }
  return d.states[i];
}

// ---------------------------------------------------------------------------
// Phase 3: COPY_TRANS

// Copies of the transitions of the state that (d, l) names, as it is now.
std::vector<dlg::Transition> transitions_to_copy(load::Game& game, const std::string& d,
                                                 const std::string& l) {
  const int i = resolve_label(d, l);
  std::vector<dlg::Transition> out;
  auto out_of_range = [&](int count) {
    util::log_and_print("ERROR: COPY_TRANS state #%d out of range 0-%d in DLG [%s]\n", i, count,
                        d.c_str());
    throw util::Failure(util::format("COPY_TRANS state #%d out of range", i));
  };
  if (const WorkDialogue* w = find_dialogue(d)) {
    if (!in_range(i, *w)) out_of_range(state_count(*w));
    for (const TransPtr& t : w->states[i].transitions) out.push_back(plain_transition(*t));
    return out;
  }
  const dlg::Dialogue loaded = load_from_game(game, d);
  if (i < 0 || static_cast<std::size_t>(i) >= loaded.states.size())
    out_of_range(static_cast<int>(loaded.states.size()));
  for (const dlg::Transition& t : loaded.states[i].transitions)
    out.push_back(dlg::copy_transition(t));
  return out;
}

bool is_copy_trans(const dlg::TransitionTarget& next) {
  return std::holds_alternative<dlg::CopyTrans>(next);
}

void expand(load::Game& game, std::vector<dlg::Transition>& list) {
  if (std::none_of(list.begin(), list.end(), [](const dlg::Transition& t) { return is_copy_trans(t.next); }))
    return;
  std::vector<dlg::Transition> out;
  out.reserve(list.size());
  for (dlg::Transition& t : list) {
    if (const auto* ct = std::get_if<dlg::CopyTrans>(&t.next)) {
      for (dlg::Transition& c : transitions_to_copy(game, ct->dialogue, ct->label))
        out.push_back(std::move(c));
    } else {
      out.push_back(std::move(t));
    }
  }
  list = std::move(out);
}

void expand(load::Game& game, std::vector<TransPtr>& list) {
  if (std::none_of(list.begin(), list.end(), [](const TransPtr& t) { return is_copy_trans(t->next); }))
    return;
  std::vector<TransPtr> out;
  out.reserve(list.size());
  for (TransPtr& t : list) {
    if (const auto* ct = std::get_if<dlg::CopyTrans>(&t->next)) {
      for (dlg::Transition& c : transitions_to_copy(game, ct->dialogue, ct->label))
        out.push_back(share(std::move(c)));
    } else {
      out.push_back(std::move(t));
    }
  }
  list = std::move(out);
}

void expand(load::Game& game, std::vector<dlg::DialogueState>& states) {
  for (dlg::DialogueState& s : states) expand(game, s.transitions);
}

bool has_copy_trans(const dlg::Transition& t) {
  return std::holds_alternative<dlg::CopyTrans>(t.next);
}

bool has_copy_trans(const std::vector<dlg::Transition>& list) {
  return std::any_of(list.begin(), list.end(),
                     [](const dlg::Transition& t) { return has_copy_trans(t); });
}

bool has_copy_trans(const std::vector<dlg::DialogueState>& states) {
  return std::any_of(states.begin(), states.end(),
                     [](const dlg::DialogueState& s) { return has_copy_trans(s.transitions); });
}

// Whether expand_action would change a copy of `a` other than a BEGIN
// (whose states are expanded in the table).
bool needs_expansion(const dparser::DAction& a) {
  if (const auto* x = std::get_if<dparser::AppendStates>(&a)) return has_copy_trans(x->states);
  if (const auto* x = std::get_if<dparser::ReplaceStates>(&a)) return has_copy_trans(x->states);
  if (const auto* x = std::get_if<dparser::ExtendTop>(&a)) return has_copy_trans(x->transitions);
  if (const auto* x = std::get_if<dparser::ExtendBottom>(&a))
    return has_copy_trans(x->transitions);
  if (const auto* x = std::get_if<dparser::Chain>(&a)) return has_copy_trans(x->form.ending);
  return false;
}

// The action with its COPY_TRANS placeholders expanded. The states of a
// BEGIN are those of the table's new dialogue, so they are expanded there,
// in place, and later copies see the result.
void expand_action_in_table(load::Game& game, const dparser::Create& c) {
  for (WorkState& s : table_dialogue(c.dialogue.name).states) expand(game, s.transitions);
}

dparser::DAction expand_action(load::Game& game, dparser::DAction a) {
  if (auto* c = std::get_if<dparser::Create>(&a)) {
    expand_action_in_table(game, *c);
  } else if (auto* x = std::get_if<dparser::AppendStates>(&a)) {
    expand(game, x->states);
  } else if (auto* x = std::get_if<dparser::ReplaceStates>(&a)) {
    expand(game, x->states);
  } else if (auto* x = std::get_if<dparser::ExtendTop>(&a)) {
    expand(game, x->transitions);
  } else if (auto* x = std::get_if<dparser::ExtendBottom>(&a)) {
    expand(game, x->transitions);
  } else if (auto* x = std::get_if<dparser::Chain>(&a)) {
    expand(game, x->form.ending);
  }
  return a;
}

// The states an APPEND_EARLY put into its dialogue: numbers first..end-1.
struct EarlyStates {
  std::string dialogue;
  std::size_t first = 0, end = 0;
};

EarlyStates append_early(dparser::AppendStates& a, bool owned) {
  WorkDialogue& d = table_dialogue(a.dialogue);
  EarlyStates added{a.dialogue, d.states.size(), d.states.size() + a.states.size()};
  for (dlg::DialogueState& s : a.states) add_state(d, owned ? work_state(std::move(s)) : work_state(s));
  if (owned) std::vector<dlg::DialogueState>().swap(a.states);
  return added;
}
EarlyStates append_early(const dparser::AppendStates& a, bool) {
  WorkDialogue& d = table_dialogue(a.dialogue);
  EarlyStates added{a.dialogue, d.states.size(), d.states.size() + a.states.size()};
  for (const dlg::DialogueState& s : a.states) add_state(d, work_state(s));
  return added;
}

void expand_in_table(load::Game& game, const EarlyStates& e) {
  WorkDialogue& d = table_dialogue(e.dialogue);
  for (std::size_t i = e.first; i < e.end; ++i) expand(game, d.states[i].transitions);
}

// ---------------------------------------------------------------------------
// After the actions: COPY_TRANS_LATE

bool is_late_copy(const TransPtr& t) { return std::holds_alternative<dlg::CopyTransLate>(t->next); }

bool holds_late_copy(const WorkState& s) {
  return std::any_of(s.transitions.begin(), s.transitions.end(), is_late_copy);
}

// Every COPY_TRANS_LATE placeholder of the table is replaced, in its list, by
// copies of the transitions of the state it names, as the actions left that
// state. A state whose sources still hold placeholders waits for them, so
// copies never carry one; states that only wait for each other are a loop.
void expand_late_copies(load::Game& game) {
  struct Waiting {
    WorkDialogue* dialogue;
    std::size_t state;
  };
  std::vector<Waiting> waiting;
  for (const std::unique_ptr<Entry>& e : unit().table)
    for (std::size_t i = 0; i < e->dialogue.states.size(); ++i)
      if (holds_late_copy(e->dialogue.states[i])) waiting.push_back({&e->dialogue, i});
  // Whether the state a placeholder names still holds one itself.
  const auto source_waits = [](const dlg::CopyTransLate& c) {
    const WorkDialogue* d = find_dialogue(c.dialogue);
    if (!d) return false;  // a dialogue of the game holds none
    const int i = resolve_label(c.dialogue, c.label);
    return in_range(i, *d) && holds_late_copy(d->states[static_cast<std::size_t>(i)]);
  };
  while (!waiting.empty()) {
    bool expanded_one = false;
    for (auto it = waiting.begin(); it != waiting.end();) {
      std::vector<TransPtr>& list = it->dialogue->states[it->state].transitions;
      const bool ready = std::none_of(list.begin(), list.end(), [&](const TransPtr& t) {
        const auto* c = std::get_if<dlg::CopyTransLate>(&t->next);
        return c && source_waits(*c);
      });
      if (!ready) {
        ++it;
        continue;
      }
      std::vector<TransPtr> out;
      for (TransPtr& t : list) {
        if (const auto* c = std::get_if<dlg::CopyTransLate>(&t->next)) {
          // A chain's last line ending in COPY_TRANS_LATE gave the
          // placeholder its action: the copies run it first.
          const std::optional<std::string>& first = t->action;
          for (dlg::Transition& copy : transitions_to_copy(game, c->dialogue, c->label)) {
            if (first) copy.action = copy.action ? *first + "\r\n" + *copy.action : *first;
            out.push_back(share(std::move(copy)));
          }
        } else {
          out.push_back(std::move(t));
        }
      }
      list = std::move(out);
      it = waiting.erase(it);
      expanded_one = true;
    }
    if (!expanded_one)
      throw util::Failure(util::format("COPY_TRANS_LATE loop at [%s] state %d",
                                       waiting.front().dialogue->name.c_str(),
                                       static_cast<int>(waiting.front().state)));
  }
}

// ---------------------------------------------------------------------------
// Phase 4: the actions

void extend(const std::string& name, const std::vector<std::string>& labels, int position,
            const std::vector<dlg::Transition>& transitions, bool top) {
  const char* keyword = top ? "EXTEND_TOP" : "EXTEND_BOTTOM";
  std::vector<TransPtr> added;
  added.reserve(transitions.size());
  for (const dlg::Transition& t : transitions) added.push_back(share(t));
  for (const std::string& label : labels) {
    const int i = resolve_label(name, label);
    WorkDialogue& d = table_dialogue(name);
    if (!in_range(i, d)) {
      util::log_or_print("WARNING: %s state #%d out of range 0-%d, SKIPPED\n", keyword, i,
                         state_count(d));
      continue;
    }
    std::vector<TransPtr>& list = d.states[i].transitions;
    const int k = static_cast<int>(list.size());
    int at = top ? 0 : k;
    if (position != 0) {
      if (position < 0)
        throw util::Failure(util::format("%s #position must be non-negative", keyword));
      int p = position;
      if (p >= k) {
        util::log_or_print("WARNING: %s #position %d out of range 0-%d\n", keyword, p, k);
        p = k - 1;
      }
      if (p < 0)
        throw util::Failure(util::format("%s #position %d: state #%d of DLG [%s] has no transitions",
                                         keyword, position, i, name.c_str()));
      at = top ? p : k - p;
    }
    list.insert(list.begin() + at, added.begin(), added.end());
  }
}

// Runs `edit` once on every distinct transition of `states`: a transition
// shared by several states is one transition, and a text replacement run on
// it once per state would replace again inside its own replacements.
template <class States, class F>
void edit_transitions(States&& states, F edit) {
  std::unordered_set<const WorkTransition*> done;
  for (WorkState* s : states)
    for (const TransPtr& t : s->transitions)
      if (done.insert(t.get()).second) edit(*t);
}

std::vector<WorkState*> all_states(WorkDialogue& d) {
  std::vector<WorkState*> out;
  for (WorkState& s : d.states) out.push_back(&s);
  return out;
}

void append_work_state(const std::string& name, WorkState s) { add_state(table_dialogue(name), std::move(s)); }

void chain2(const dparser::Chain2Spec& form) {
  std::string label = form.label;
  for (std::size_t k = 0; k < form.texts.size(); ++k) {
    const auto& [speaker, text] = form.texts[k];
    if (k + 1 < form.texts.size()) {
      const std::string next = fresh_label();
      append_state(speaker, dlg::make_linked_state(text, label, form.texts[k + 1].first, next));
      label = next;
    } else {
      append_state(speaker,
                   dlg::make_linked_state(text, label, form.exit_dialogue, form.exit_label));
    }
  }
}

// Copies of the ending transitions as line `action` leaves them. Every way
// out of a chain line runs the line's DO action, the way into the ending
// included: "== BAR ~Bye~ DO ~SetGlobal(...)~ EXIT" must set the variable. A
// copied transition that has an action of its own runs the line's action
// first.
std::vector<TransPtr> ending_of(const std::vector<TransPtr>& ending,
                                const std::optional<std::string>& action) {
  std::vector<TransPtr> out;
  for (const TransPtr& t : ending) {
    auto copy = std::make_shared<WorkTransition>(*t);
    if (action) copy->action = copy->action ? *action + "\r\n" + *copy->action : *action;
    out.push_back(std::move(copy));
  }
  return out;
}

// The numbered interjections 2 and 4 leave the interrupted speaker's action
// with that speaker: the entry transition is the one place of the DLG where
// the original speaker still acts, so the action the copied replies share
// moves there and the copies lose it. When the replies do not all carry
// the same action, moving it would run every reply's action, so nothing
// moves. Gives the action moved, if any.
std::optional<std::string> take_shared_action(const dparser::ChainSpec& form,
                                              std::vector<TransPtr>& ending) {
  if (ending.empty() || std::none_of(ending.begin(), ending.end(),
                                     [](const TransPtr& t) { return t->action.has_value(); }))
    return std::nullopt;
  const std::optional<std::string>& first = ending.front()->action;
  const bool shared = std::all_of(ending.begin(), ending.end(),
                                  [&](const TransPtr& t) { return t->action && t->action == first; });
  if (!shared) {
    util::log_and_print(
        "WARNING: I_C_T2 [%s] %s: its transitions carry different actions; they stay with the "
        "last speaker\n",
        form.dialogue.c_str(), form.label.c_str());
    return std::nullopt;
  }
  std::optional<std::string> moved = first;
  // The chain's own copies of the state's transitions: changed in place.
  for (const TransPtr& t : ending) t->action.reset();
  return moved;
}

// The transition by which the interrupted state enters line `line` of an
// interjection: offered while the variable is unset, and setting it.
dlg::Transition interjection_entry(const std::string& global, const dparser::ChainText& line,
                                   const std::string& label,
                                   const std::optional<std::string>& moved) {
  dlg::Transition t = dlg::make_transition(dlg::Symbolic{line.speaker, label});
  t.trigger = util::format("Global(\"%s\",\"GLOBAL\",0)%s", global.c_str(),
                           line.trigger ? (" " + *line.trigger).c_str() : "");
  t.action = util::format("SetGlobal(\"%s\",\"GLOBAL\",1)", global.c_str());
  if (moved) *t.action += "\r\n" + *moved;
  return t;
}

void chain(const dparser::ChainSpec& form) {
  const std::vector<dparser::ChainText>& lines = form.texts;
  const std::size_t m = lines.size();
  if (m == 0)
    throw util::Failure(util::format("chain into state [%s] of DLG [%s] has no lines",
                                     form.label.c_str(), form.dialogue.c_str()));
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < m; ++i) labels.push_back(fresh_label());
  if (!form.interject_global) labels[0] = form.label;

  // Every line whose walk passes the last line gets its own copies of the
  // ending transitions.
  std::vector<TransPtr> ending;
  for (const dlg::Transition& t : form.ending) ending.push_back(share(t));
  const bool moves_action = form.interject_global && (form.kind == 2 || form.kind == 4);
  const std::optional<std::string> moved =
      moves_action ? take_shared_action(form, ending) : std::nullopt;

  for (std::size_t i = 0; i < m; ++i) {
    std::vector<TransPtr> own;
    bool reaches_end = false;
    for (std::size_t j = i + 1;; ++j) {
      if (j >= m) {
        reaches_end = true;
        break;
      }
      auto t = share(dlg::make_transition(dlg::Symbolic{lines[j].speaker, labels[j]}));
      t->trigger = lines[j].trigger;
      t->action = lines[i].action;
      own.push_back(std::move(t));
      if (!lines[j].trigger) break;
    }
    // The chain's own transitions are offered last-line-first. The ending
    // stays one block in its own order: for an interjection it holds the
    // interrupted state's replies, which must keep the order they had.
    WorkState s = work_state(dlg::make_state(lines[i].text, labels[i], {}));
    if (reaches_end) s.transitions = ending_of(ending, lines[i].action);
    s.transitions.insert(s.transitions.end(), own.rbegin(), own.rend());
    if (i == 0) {
      if (form.entry_trigger) s.head.trigger = *form.entry_trigger;
      if (form.weight) s.head.weight = form.weight;
    }
    append_work_state(lines[i].speaker, std::move(s));
  }

  if (!form.interject_global) return;
  const std::string& g = *form.interject_global;
  std::vector<dlg::Transition> entries;
  if (form.kind == 3 || form.kind == 4) {
    // Any line with its own condition may start the interjection, walked as
    // a chain line walks its successors: up to and including the first line
    // without a trigger, offered last-line-first. The one variable is then
    // spent for all of them.
    for (std::size_t j = 0; j < m; ++j) {
      entries.push_back(interjection_entry(g, lines[j], labels[j], moved));
      if (!lines[j].trigger) break;
    }
    std::reverse(entries.begin(), entries.end());
  } else {
    entries.push_back(interjection_entry(g, lines[0], labels[0], moved));
  }
  extend(form.dialogue, {form.label}, 0, entries, false);
}

std::string prepend_trigger(const std::string& added, const std::string& old) {
  return added + "\r\n" + old;
}

// The transitions of the state that `label` names which an action on
// chosen transitions takes: those whose place in the state's list (now) is
// in `numbers`, in list order, or all of them when `numbers` is empty. A
// state or a number out of range is warned about and skipped.
std::vector<TransPtr> chosen_transitions(const char* keyword, const std::string& dialogue,
                                         const std::string& label,
                                         const std::vector<int>& numbers) {
  const int i = resolve_label(dialogue, label);
  WorkDialogue& d = table_dialogue(dialogue);
  if (!in_range(i, d)) {
    util::log_or_print("WARNING: %s state #%d out of range 0-%d, SKIPPED\n", keyword, i,
                       state_count(d));
    return {};
  }
  const std::vector<TransPtr>& list = d.states[i].transitions;
  if (numbers.empty()) return list;
  const int count = static_cast<int>(list.size());
  std::vector<bool> taken(list.size());
  for (const int k : numbers) {
    if (k < 0 || k >= count)
      util::log_or_print("WARNING: %s transition #%d of state #%d out of range 0-%d, SKIPPED\n",
                         keyword, k, i, count);
    else
      taken[static_cast<std::size_t>(k)] = true;
  }
  std::vector<TransPtr> out;
  for (std::size_t k = 0; k < list.size(); ++k)
    if (taken[k]) out.push_back(list[k]);
  return out;
}

// Runs `edit` once on every distinct transition that the labels and numbers
// choose: a transition that an EXTEND shares among several of the states is
// one transition.
template <class F>
void for_each_chosen(const char* keyword, const std::string& dialogue,
                     const std::vector<std::string>& labels, const std::vector<int>& numbers,
                     F edit) {
  std::unordered_set<const WorkTransition*> done;
  for (const std::string& label : labels)
    for (const TransPtr& t : chosen_transitions(keyword, dialogue, label, numbers))
      if (done.insert(t.get()).second) edit(*t);
}

int journal_bit(dparser::JournalKind kind) {
  switch (kind) {
    case dparser::JournalKind::solved: return dlg::solved_journal_bit;
    case dparser::JournalKind::unsolved: return dlg::unsolved_journal_bit;
    case dparser::JournalKind::plain: break;
  }
  return 0;
}

// One ALTER_TRANS change.
void alter(WorkTransition& t, const dparser::Change& c) {
  std::visit(
      [&t](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, dparser::ChangeTrigger>) {
          t.trigger = x.text;
        } else if constexpr (std::is_same_v<X, dparser::ChangeAction>) {
          t.action = x.text;
        } else if constexpr (std::is_same_v<X, dparser::ChangeReply>) {
          t.reply_text = WorkText(std::optional<dlg::TlkString>(x.text));
        } else if constexpr (std::is_same_v<X, dparser::ChangeJournal>) {
          t.journal_text = WorkText(std::optional<dlg::TlkString>(x.text));
          t.flags &= ~(dlg::solved_journal_bit | dlg::unsolved_journal_bit);
          t.flags |= journal_bit(x.kind);
        } else if constexpr (std::is_same_v<X, dparser::ChangeFlags>) {
          t.flags = x.flags;
        } else {
          t.next = x.next;
        }
      },
      c);
}

struct Apply {
  void operator()(const dparser::Create&) const {}

  void operator()(const dparser::AppendStates& a) const {
    if (a.early) return;  // appended before COPY_TRANS was expanded
    WorkDialogue& d = table_dialogue(a.dialogue);
    for (const dlg::DialogueState& s : a.states) add_state(d, work_state(s));
  }
  // An action the compilation owns gives its states up.
  void operator()(dparser::AppendStates& a) const {
    if (a.early) return;
    WorkDialogue& d = table_dialogue(a.dialogue);
    for (dlg::DialogueState& s : a.states) add_state(d, work_state(std::move(s)));
    std::vector<dlg::DialogueState>().swap(a.states);
  }

  void operator()(const dparser::ReplaceSay& a) const {
    state_for("REPLACE_SAY", a.dialogue, a.label).head.say_text = a.text;
  }

  void operator()(const dparser::SetWeight& a) const {
    state_for("SET_WEIGHT", a.dialogue, a.label).head.weight = a.weight;
  }

  void operator()(const dparser::AddStateTrigger& a) const {
    for (const std::string& label : a.labels) {
      WorkState& s = state_for("ADD_STATE_TRIGGER", a.dialogue, label);
      s.head.trigger = prepend_trigger(a.trigger, s.head.trigger);
    }
  }

  void operator()(const dparser::ReplaceStateTrigger& a) const {
    for (const std::string& label : a.labels)
      state_for("REPLACE_STATE_TRIGGER", a.dialogue, label).head.trigger = a.trigger;
  }

  // Label by label, the chosen transitions of the state: a transition that
  // an EXTEND shares among several listed states gets the trigger once for
  // each of them, as a label listed twice does.
  void operator()(const dparser::AddTransTrigger& a) const {
    const std::optional<util::Regex> if_re =
        a.if_pattern ? std::optional<util::Regex>(std::in_place, *a.if_pattern) : std::nullopt;
    const std::optional<util::Regex> unless_re =
        a.unless_pattern ? std::optional<util::Regex>(std::in_place, *a.unless_pattern)
                         : std::nullopt;
    for (const std::string& label : a.labels) {
      for (const TransPtr& t : chosen_transitions("ADD_TRANS_TRIGGER", a.dialogue, label, a.only)) {
        if (if_re && !(t->trigger && if_re->search(*t->trigger, 0))) continue;
        if (unless_re && t->trigger && unless_re->search(*t->trigger, 0)) continue;
        t->trigger = t->trigger ? prepend_trigger(a.trigger, *t->trigger) : a.trigger;
      }
    }
  }

  // The new action runs first: it then still runs when the old one ends the
  // dialogue's speaker (DestroySelf(), StartCutScene(...)).
  void operator()(const dparser::AddTransAction& a) const {
    const std::optional<util::Regex> unless_re =
        a.unless_pattern ? std::optional<util::Regex>(std::in_place, *a.unless_pattern)
                         : std::nullopt;
    for_each_chosen("ADD_TRANS_ACTION", a.dialogue, a.labels, a.transitions, [&](WorkTransition& t) {
      if (unless_re && t.action && unless_re->search(*t.action, 0)) return;
      t.action = t.action ? a.action + "\r\n" + *t.action : a.action;
    });
  }

  // An action stays present even when the replacement leaves it empty.
  void operator()(const dparser::ReplaceTransAction& a) const {
    const util::Regex re(a.pattern);
    for_each_chosen("REPLACE_TRANS_ACTION", a.dialogue, a.labels, a.transitions,
                    [&](WorkTransition& t) {
                      if (t.action) t.action = util::regex_replace(re, a.replacement, *t.action, true);
                    });
  }

  void operator()(const dparser::AlterTrans& a) const {
    for_each_chosen("ALTER_TRANS", a.dialogue, a.labels, a.transitions, [&](WorkTransition& t) {
      for (const dparser::Change& c : a.changes) alter(t, c);
    });
  }

  // Expanded into ReplaceActionText actions before any action takes effect.
  void operator()(const dparser::ReplaceActionTextRegexp&) const {}

  template <class States>
  static void replace_states(const std::string& dialogue, States& states) {
    for (auto& s : states) {
      const int i = resolve_label(dialogue, s.label);
      WorkDialogue& d = table_dialogue(dialogue);
      if (!in_range(i, d)) {
        util::log_or_print("WARNING: REPLACE %d out of range 0-%d\n", i, state_count(d));
      } else if constexpr (std::is_const_v<std::remove_reference_t<decltype(s)>>) {
        replace_state(d, i, work_state(s));
      } else {
        replace_state(d, i, work_state(std::move(s)));
      }
    }
  }
  void operator()(const dparser::ReplaceStates& a) const { replace_states(a.dialogue, a.states); }
  void operator()(dparser::ReplaceStates& a) const { replace_states(a.dialogue, a.states); }

  void operator()(const dparser::ExtendTop& a) const {
    extend(a.dialogue, a.labels, a.position, a.transitions, true);
  }

  void operator()(const dparser::ExtendBottom& a) const {
    extend(a.dialogue, a.labels, a.position, a.transitions, false);
  }

  void operator()(const dparser::ReplaceActionText& a) const {
    const util::Regex re(a.pattern);
    edit_transitions(all_states(table_dialogue(a.dialogue)), [&](WorkTransition& t) {
      if (t.action) t.action = util::regex_replace(re, a.replacement, *t.action, true);
    });
  }

  void operator()(const dparser::ReplaceTriggerText& a) const {
    const util::Regex re(a.pattern);
    WorkDialogue& d = table_dialogue(a.dialogue);
    for (WorkState& s : d.states)
      s.head.trigger = util::regex_replace(re, a.replacement, s.head.trigger, true);
    edit_transitions(all_states(d), [&](WorkTransition& t) {
      if (t.trigger) t.trigger = util::regex_replace(re, a.replacement, *t.trigger, true);
    });
  }

  void operator()(const dparser::Chain2& a) const { chain2(a.form); }
  void operator()(const dparser::Chain& a) const { chain(a.form); }
};

// ---------------------------------------------------------------------------
// Phases 1, 2 and 5

// `owned`: the actions are used up, so the new dialogues' states are moved
// out of them rather than copied (their names stay).
template <class Actions>
void create_dialogues(Actions& actions, bool owned) {
  for (auto& a : actions) {
    auto* c = std::get_if<dparser::Create>(&a);
    if (!c) continue;
    const char* name = c->dialogue.name.c_str();
    if (find_dialogue(c->dialogue.name)) {
      util::log_and_print("BEGIN %s when %s is already loaded/created\n", name, name);
      util::log_and_print("(you should say BEGIN %s exactly once and before APPEND %s, etc.)\n",
                          name, name);
      throw util::Failure("invalid D file");
    }
    util::log_or_print("Adding %s to internal list of available DLGs\n", name);
    if constexpr (!std::is_const_v<std::remove_reference_t<decltype(*c)>>) {
      if (owned) {
        dlg::Dialogue d;
        d.name = c->dialogue.name;
        d.flags = c->dialogue.flags;
        d.states = std::move(c->dialogue.states);
        c->dialogue.states.clear();
        add_dialogue(c->dialogue.name, work_dialogue(std::move(d)));
        continue;
      }
    }
    add_dialogue(c->dialogue.name, work_dialogue(c->dialogue));
  }
}

struct NamedDialogues {
  load::Game& game;
  void operator()(const dparser::Create&) const {}
  void operator()(const dparser::Chain2& a) const {
    ensure_loaded(game, a.form.dialogue);
    for (const auto& [speaker, text] : a.form.texts) ensure_loaded(game, speaker);
  }
  void operator()(const dparser::Chain& a) const {
    ensure_loaded(game, a.form.dialogue);
    for (const dparser::ChainText& line : a.form.texts) ensure_loaded(game, line.speaker);
  }
  void operator()(const dparser::ReplaceActionTextRegexp&) const {}
  template <class A>
  void operator()(const A& a) const {
    ensure_loaded(game, a.dialogue);
  }
};

// Whether an IF_FILE_EXISTS speaker is there: in the table, or a dialogue
// the game has (then it is loaded). A missing one is no error, so nothing
// is reported about where it was looked for.
bool speaker_exists(load::Game& game, const std::string& speaker) {
  if (find_dialogue(speaker)) return true;
  if (!load::has_resource(game, true, speaker, "DLG")) return false;
  ensure_loaded(game, speaker);
  return true;
}

// The chain without the IF_FILE_EXISTS lines whose speaker is missing, or
// nullopt when it keeps every line.
std::optional<dparser::Chain> without_missing_speakers(load::Game& game,
                                                      const dparser::Chain& a) {
  std::vector<std::string> missing;
  std::vector<std::string> present;
  for (const dparser::ChainText& line : a.form.texts) {
    if (!line.if_exists) continue;
    const auto known = [&line](const std::vector<std::string>& v) {
      return std::find(v.begin(), v.end(), line.speaker) != v.end();
    };
    if (known(missing) || known(present)) continue;
    if (speaker_exists(game, line.speaker)) {
      present.push_back(line.speaker);
    } else {
      util::log_or_print("Skipping lines of missing [%s] (IF_FILE_EXISTS)\n", line.speaker.c_str());
      missing.push_back(line.speaker);
    }
  }
  if (missing.empty()) return std::nullopt;
  dparser::Chain kept{a.form};
  kept.form.texts.clear();
  for (const dparser::ChainText& line : a.form.texts)
    if (!line.if_exists || std::find(missing.begin(), missing.end(), line.speaker) == missing.end())
      kept.form.texts.push_back(line);
  return kept;
}

// The names a REPLACE_ACTION_TEXT_REGEXP pattern is matched against: every
// dialogue of the table, of the key and of the override directory, upper
// case, each once, in ascending order.
std::vector<std::string> known_dialogue_names(const load::Game& game) {
  std::set<std::string> names;
  for (const std::unique_ptr<Entry>& e : unit().table) names.insert(util::upper(e->table_name));
  for (const std::string& n : load::dialogue_names(game)) names.insert(util::upper(n));
  return {names.begin(), names.end()};
}

// One ReplaceActionText for every dialogue whose whole name the pattern
// matches from its first character, each loaded.
std::vector<dparser::DAction> expand_name_pattern(load::Game& game,
                                                  const dparser::ReplaceActionTextRegexp& a) {
  const util::Regex names(a.name_pattern, true);
  std::vector<dparser::DAction> out;
  for (const std::string& name : known_dialogue_names(game)) {
    if (!names.match_at(name, 0)) continue;
    ensure_loaded(game, name);
    out.push_back(dparser::ReplaceActionText{name, a.pattern, a.replacement});
  }
  if (out.empty())
    util::log_or_print("WARNING: REPLACE_ACTION_TEXT_REGEXP [%s] matches no dialogue\n",
                       a.name_pattern.c_str());
  return out;
}

// A Strref resolves to itself; only the other forms need the work.
void resolve_in_place(load::Game& game, dlg::TlkString& text) {
  if (!std::holds_alternative<dlg::Strref>(text)) text = resolve_string(game, text);
}

void resolve_strings(load::Game& game, WorkDialogue& d) {
  try {
    for (WorkState& s : d.states) {
      resolve_in_place(game, s.head.say_text);
      for (const TransPtr& t : s.transitions) {
        t->reply_text.resolve(game);
        t->journal_text.resolve(game);
      }
    }
  } catch (const util::Failure&) {
    util::log_and_print("ERROR: cannot resolve strings in %s\n", d.name.c_str());
    throw;
  }
}

void resolve_labels(WorkDialogue& d) {
  for (WorkState& s : d.states)
    for (const TransPtr& t : s.transitions)
      if (const auto* sym = std::get_if<dlg::Symbolic>(&t->next))
        t->next = dlg::State{sym->dialogue, resolve_label(sym->dialogue, sym->label)};
}

}  // namespace

// ---------------------------------------------------------------------------

void queue_actions(std::vector<dparser::DAction> actions) {
  std::vector<dparser::DAction>& pending = unit().pending;
  actions.insert(actions.end(), std::make_move_iterator(pending.begin()),
                 std::make_move_iterator(pending.end()));
  pending = std::move(actions);
}

const std::vector<dparser::DAction>& pending_actions() { return unit().pending; }

namespace {

template <class Actions>
void compile_actions(load::Game& game, Actions& actions, bool owned) {
  using ActionPtr = std::conditional_t<std::is_const_v<Actions>, const dparser::DAction*,
                                       dparser::DAction*>;
  stats::time("preprocess", [&] { create_dialogues(actions, owned); });
  // The actions from here on: those given, except where loading changes one
  // (a chain loses the lines of a missing speaker, a name pattern becomes
  // one action per dialogue); the changed ones are held here.
  std::deque<dparser::DAction> changed;
  std::vector<ActionPtr> list;
  list.reserve(actions.size());
  stats::time("preprocess", [&] {
    for (auto& a : actions) {
      if (const auto* x = std::get_if<dparser::ReplaceActionTextRegexp>(&a)) {
        for (dparser::DAction& r : expand_name_pattern(game, *x)) {
          changed.push_back(std::move(r));
          list.push_back(&changed.back());
        }
        continue;
      }
      if (const auto* x = std::get_if<dparser::Chain>(&a)) {
        ensure_loaded(game, x->form.dialogue);
        for (const dparser::ChainText& line : x->form.texts)
          if (!line.if_exists) ensure_loaded(game, line.speaker);
        if (std::optional<dparser::Chain> kept = without_missing_speakers(game, *x)) {
          // An interjection whose every line is gone has nothing to say.
          if (kept->form.texts.empty() && kept->form.interject_global) continue;
          changed.push_back(std::move(*kept));
          list.push_back(&changed.back());
          continue;
        }
      } else {
        std::visit(NamedDialogues{game}, a);
      }
      list.push_back(&a);
    }
  });
  // APPEND_EARLY takes effect now, so that the interjections below can name
  // and copy its states.
  std::vector<EarlyStates> early;
  stats::time("process early appends", [&] {
    for (ActionPtr a : list)
      if (auto* x = std::get_if<dparser::AppendStates>(a); x && x->early)
        early.push_back(append_early(*x, owned));
  });
  // Only the actions that hold a COPY_TRANS are copied to be expanded; the
  // others are applied as they are.
  std::vector<dparser::DAction> copies;
  const std::vector<ActionPtr> expanded = stats::time("process copy_trans", [&] {
    try {
      std::vector<ActionPtr> out;
      out.reserve(list.size());
      std::vector<std::size_t> copied;
      std::size_t next_early = 0;
      for (ActionPtr a : list) {
        if (std::holds_alternative<dparser::Create>(*a)) {
          expand_action_in_table(game, std::get<dparser::Create>(*a));
          out.push_back(a);
        } else if (const auto* x = std::get_if<dparser::AppendStates>(a); x && x->early) {
          // Its states are in their dialogue already; later copies see them
          // expanded.
          expand_in_table(game, early[next_early++]);
          out.push_back(a);
        } else if (needs_expansion(*a)) {
          copied.push_back(out.size());
          out.push_back(nullptr);
          copies.push_back(expand_action(game, *a));
        } else {
          out.push_back(a);
        }
      }
      for (std::size_t k = 0; k < copied.size(); ++k) out[copied[k]] = &copies[k];
      return out;
    } catch (const util::Failure&) {
      util::log_and_print("ERROR: Cannot process COPY_TRANS\n");
      throw;
    }
  });
  stats::time("process actions", [&] {
    for (ActionPtr a : expanded) std::visit(Apply{}, *a);
  });
  stats::time("process copy_trans_late", [&] {
    try {
      expand_late_copies(game);
    } catch (const util::Failure&) {
      util::log_and_print("ERROR: Cannot process COPY_TRANS_LATE\n");
      throw;
    }
  });
  // Table order: it decides the numbers that new inline texts receive.
  for (const std::unique_ptr<Entry>& e : unit().table) {
    try {
      stats::time("resolve strings", [&] { resolve_strings(game, e->dialogue); });
      stats::time("resolve labels", [&] { resolve_labels(e->dialogue); });
    } catch (const util::Failure&) {
      util::log_and_print("ERROR: Cannot postprocess %s\n", e->table_name.c_str());
      throw;
    }
  }
}

}  // namespace

void compile(load::Game& game, const std::vector<dparser::DAction>& actions) {
  compile_actions(game, actions, false);
}

void compile_pending(load::Game& game) {
  std::vector<dparser::DAction> actions = std::move(unit().pending);
  unit().pending.clear();
  compile_actions(game, actions, true);
}

void reset() {
  unit().pending.clear();
  unit().table.clear();
  unit().by_name.clear();
}

std::vector<TableEntry> dialogue_table() {
  std::vector<TableEntry> out;
  out.reserve(unit().table.size());
  for (const std::unique_ptr<Entry>& e : unit().table)
    out.push_back(TableEntry{e->table_name, plain_dialogue(e->dialogue)});
  return out;
}

void take_dialogue_table(
    const std::function<void(const std::string& table_name, dlg::DialogueSource& dialogue)>& take) {
  Unit& u = unit();
  // The entries already taken leave the table also when `take` fails.
  std::size_t taken = 0;
  struct DropTaken {
    Unit& u;
    const std::size_t& taken;
    ~DropTaken() { u.table.erase(u.table.begin(), u.table.begin() + static_cast<long>(taken)); }
  } drop{u, taken};
  while (taken < u.table.size()) {
    const std::unique_ptr<Entry> e = std::move(u.table[taken]);
    ++taken;
    u.by_name.erase(e->table_name);
    WorkSource source(e->dialogue);
    take(e->table_name, source);
  }
}

void visit_dialogue_table(
    const std::function<void(const std::string& table_name, dlg::DialogueSource& dialogue)>& visit) {
  for (const std::unique_ptr<Entry>& e : unit().table) {
    WorkSource source(e->dialogue);
    visit(e->table_name, source);
  }
}

bool has_dialogue(const std::string& name) { return find_dialogue(name) != nullptr; }

std::string fresh_label() { return dparser::fresh_label(); }

void append_state(const std::string& name, const dlg::DialogueState& state) {
  append_work_state(name, work_state(state));
}

void ensure_loaded(load::Game& game, const std::string& name) {
  if (find_dialogue(name)) return;
  add_dialogue(name, work_dialogue(load_from_game(game, name)));
}

dlg::Dialogue get_dialogue(load::Game& game, const std::string& name) {
  if (const WorkDialogue* d = find_dialogue(name)) return plain_dialogue(*d);
  return load_from_game(game, name);
}

int resolve_label(const std::string& dialogue, const std::string& label) {
  const char* l = label.c_str();
  const char* d = dialogue.c_str();
  const WorkDialogue* w = find_dialogue(dialogue);
  if (!w) {
    if (const auto n = label_number(label)) return *n;
    util::log_and_print("ERROR: Cannot resolve external symbolic label [%s] for DLG [%s]\n", l, d);
    label_failure();
  }
  const auto it = w->by_label.find(label);
  if (it != w->by_label.end()) {
    if (it->second.size() > 1) {
      util::log_and_print("ERROR: internal label [%s] appears %d times in processed DLG [%s]\n", l,
                          static_cast<int>(it->second.size()), d);
      label_failure();
    }
    return it->second.front();
  }
  if (const auto n = label_number(label)) {
    util::log_and_print("WARNING: internal label [%s] not found in processed DLG [%s]\n", l, d);
    return *n;
  }
  std::string known;
  for (const WorkState& s : w->states) known += " " + s.head.label;
  util::log_and_print(
      "ERROR: Cannot resolve internal symbolic label [%s] for DLG [%s]\nKnown labels:%s\n", l, d,
      known.c_str());
  label_failure();
}

void restart() {
  reset();
  restart_strings();
}

}  // namespace tavik::dc
