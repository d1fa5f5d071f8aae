// The dialogue compiler: the dialogue table, the pending actions, the five
// phases of a compilation, the effect of every D action, and labels.

#include "compiler/dc.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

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

// The ending transitions as line `action` leaves them. Every way out of a
// chain line runs the line's DO action, the way into the ending included:
// "== BAR ~Bye~ DO ~SetGlobal(...)~ EXIT" must set the variable. A copied
// transition that has an action of its own runs the line's action first.
std::vector<TransPtr> ending_of(const std::vector<TransPtr>& ending,
                                const std::optional<std::string>& action) {
  if (!action) return ending;
  std::vector<TransPtr> out;
  for (const TransPtr& t : ending) {
    auto copy = std::make_shared<WorkTransition>(*t);
    copy->action = copy->action ? *action + "\r\n" + *copy->action : *action;
    out.push_back(std::move(copy));
  }
  return out;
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

  // Every line whose walk passes the last line gets the same ending
  // transitions (copies, when the line has an action to add to them).
  std::vector<TransPtr> ending;
  for (const dlg::Transition& t : form.ending) ending.push_back(share(t));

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
    if (i == 0 && form.entry_trigger) s.head.trigger = *form.entry_trigger;
    append_work_state(lines[i].speaker, std::move(s));
  }

  if (form.interject_global) {
    const std::string& g = *form.interject_global;
    dlg::Transition t = dlg::make_transition(dlg::Symbolic{lines[0].speaker, labels[0]});
    t.trigger = util::format("Global(\"%s\",\"GLOBAL\",0)%s", g.c_str(),
                             lines[0].trigger ? (" " + *lines[0].trigger).c_str() : "");
    t.action = util::format("SetGlobal(\"%s\",\"GLOBAL\",1)", g.c_str());
    extend(form.dialogue, {form.label}, 0, {t}, false);
  }
}

std::string prepend_trigger(const std::string& added, const std::string& old) {
  return added + "\r\n" + old;
}

struct Apply {
  void operator()(const dparser::Create&) const {}

  void operator()(const dparser::AppendStates& a) const {
    WorkDialogue& d = table_dialogue(a.dialogue);
    for (const dlg::DialogueState& s : a.states) add_state(d, work_state(s));
  }
  // An action the compilation owns gives its states up.
  void operator()(dparser::AppendStates& a) const {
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

  // Label by label, every transition of the state: a transition that an
  // EXTEND shares among several listed states gets the trigger once for
  // each of them, as a label listed twice does.
  void operator()(const dparser::AddTransTrigger& a) const {
    for (const std::string& label : a.labels)
      for (const TransPtr& t : state_for("ADD_TRANS_TRIGGER", a.dialogue, label).transitions)
        t->trigger = t->trigger ? prepend_trigger(a.trigger, *t->trigger) : a.trigger;
  }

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
  template <class A>
  void operator()(const A& a) const {
    ensure_loaded(game, a.dialogue);
  }
};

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
  stats::time("preprocess", [&] { create_dialogues(actions, owned); });
  stats::time("preprocess", [&] {
    for (const dparser::DAction& a : actions) std::visit(NamedDialogues{game}, a);
  });
  // Only the actions that hold a COPY_TRANS are copied to be expanded; the
  // others are applied as they are.
  std::vector<dparser::DAction> copies;
  using ActionPtr = std::conditional_t<std::is_const_v<Actions>, const dparser::DAction*,
                                       dparser::DAction*>;
  const std::vector<ActionPtr> expanded = stats::time("process copy_trans", [&] {
    try {
      std::vector<ActionPtr> out;
      out.reserve(actions.size());
      std::vector<std::size_t> copied;
      for (auto& a : actions) {
        if (std::holds_alternative<dparser::Create>(a)) {
          expand_action_in_table(game, std::get<dparser::Create>(a));
          out.push_back(&a);
        } else if (needs_expansion(a)) {
          copied.push_back(out.size());
          out.push_back(nullptr);
          copies.push_back(expand_action(game, a));
        } else {
          out.push_back(&a);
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
