// The dialogue model and the DLG V1.0 reader and writer.

#include "dialogue/dlg.h"

#include <map>
#include <utility>

#include "dialogue/dlg_detail.h"
#include "foundation/backup.h"
#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/text.h"

namespace tavik::dlg {

namespace {

using util::format;

constexpr std::string_view signature = "DLG V1.0";

// Transition flag bits derived from the other fields.
constexpr int has_reply = 1;
constexpr int has_trigger = 2;
constexpr int has_action = 4;
constexpr int is_exit = 8;
constexpr int has_journal = 16;
constexpr int derived_bits = 31;

// Entry sizes for offset arithmetic on signed 64-bit values from the file.
constexpr long long state_size = state_entry_size;
constexpr long long transition_size = transition_entry_size;
constexpr long long script_size = script_entry_size;

// Header fields. The reader ignores the four counts after the state count:
// each state and transition names its own entries; the writer fills them.
constexpr std::size_t state_count_at = 8;
constexpr std::size_t state_table_at = 12;
constexpr std::size_t transition_count_at = 16;
constexpr std::size_t transition_table_at = 20;
constexpr std::size_t state_trigger_table_at = 24;
constexpr std::size_t state_trigger_count_at = 28;
constexpr std::size_t transition_trigger_table_at = 32;
constexpr std::size_t transition_trigger_count_at = 36;
constexpr std::size_t action_table_at = 40;
constexpr std::size_t action_count_at = 44;
constexpr std::size_t flags_at = 48;

// Fields of the entries, from the start of the entry. (int, so that they add
// alike to the reader's signed 64-bit places and the writer's sizes.)
constexpr int state_text_at = 0;
constexpr int state_first_transition_at = 4;
constexpr int state_transition_count_at = 8;
constexpr int state_trigger_at = 12;
constexpr int transition_flags_at = 0;
constexpr int transition_reply_at = 4;
constexpr int transition_journal_at = 8;
constexpr int transition_trigger_at = 12;
constexpr int transition_action_at = 16;
constexpr int transition_target_at = 20;  // the dialogue's name, 8 bytes
constexpr int transition_target_state_at = 28;
constexpr int script_text_offset_at = 0;
constexpr int script_text_length_at = 4;

// Limits on what one file may make us decode. States may share transitions
// and texts, so a damaged file of a few megabytes could otherwise ask for
// billions of copies; real dialogues stay far below these.
constexpr long long max_decoded_transitions = 1 << 18;
constexpr long long max_decoded_text_bytes = 1 << 26;

Settings the_settings;

// (dialogue, state) -> sources, oldest first.
std::map<std::pair<std::string, int>, std::vector<FromRef>> the_from_table;

// Reads the fields of one file, checking every range first.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  // The dword at `off`, where `off` may be any 64-bit value from the file.
  std::int32_t word(long long off, const char* what) const {
    check(off, 4, what);
    return util::int_at(bytes_, static_cast<std::size_t>(off));
  }

  // Entry `index` of the script-text table at `table`; index -1 is "".
  std::string script_text(std::int32_t table, std::int32_t index, const char* what) {
    if (index == -1) return "";
    const long long entry = table + static_cast<long long>(index) * script_size;
    const std::int32_t off = word(entry + script_text_offset_at, what);
    const std::int32_t len = word(entry + script_text_length_at, what);
    check(off, len, what);
    decoded_text_ += len;
    if (decoded_text_ > max_decoded_text_bytes)
      throw util::Failure(format("script texts add up to more than %lld bytes", max_decoded_text_bytes));
    return std::string(bytes_.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(len)));
  }

  std::string resref(long long off, const char* what) const {
    check(off, 8, what);
    return util::text_at(bytes_, static_cast<std::size_t>(off), 8);
  }

  void check(long long off, long long len, const char* what) const {
    const long long size = static_cast<long long>(bytes_.size());
    if (!util::table_fits(size, off, len, 1))
      throw util::Failure(format("%s (%lld bytes at offset %lld) lies outside the data (%lld bytes)",
                                 what, len, off, size));
  }

 private:
  std::string_view bytes_;
  long long decoded_text_ = 0;
};

struct Header {
  std::int32_t state_count, state_table, transition_table;
  std::int32_t state_triggers, transition_triggers, actions;
};

// One state, with the references it makes appended to `from`.
DialogueState read_state(Reader& r, const Header& h, int s, const std::string& name,
                         long long& decoded_transitions,
                         std::vector<std::pair<State, FromRef>>& from) {
  const long long entry = h.state_table + static_cast<long long>(s) * state_size;
  DialogueState st;
  st.say_text = Strref{r.word(entry + state_text_at, "state entry")};
  const std::int32_t first = r.word(entry + state_first_transition_at, "state entry");
  const std::int32_t count = r.word(entry + state_transition_count_at, "state entry");
  const std::int32_t trigger_index = r.word(entry + state_trigger_at, "state entry");
  st.trigger = r.script_text(h.state_triggers, trigger_index, "state trigger");
  if (!st.trigger.empty()) st.weight = trigger_index;
  st.label = std::to_string(s);
  if (count > 0) {
    // Every entry must lie in the data before we make room for any.
    r.check(h.transition_table + static_cast<long long>(first) * transition_size,
            static_cast<long long>(count) * transition_size, "transition table");
    decoded_transitions += count;
    if (decoded_transitions > max_decoded_transitions)
      throw util::Failure(format("states refer to more than %lld transitions", max_decoded_transitions));
    st.transitions.reserve(static_cast<std::size_t>(count));
  }
  for (int j = 0; j < count; ++j) {
    const long long at = h.transition_table + (static_cast<long long>(first) + j) * transition_size;
    const std::int32_t word = r.word(at + transition_flags_at, "transition entry");
    Transition t;
    t.flags = word & ~derived_bits;
    if (word & has_reply) t.reply_text = Strref{r.word(at + transition_reply_at, "transition entry")};
    if (word & has_journal)
      t.journal_text = Strref{r.word(at + transition_journal_at, "transition entry")};
    if (word & has_trigger)
      t.trigger = r.script_text(h.transition_triggers,
                                r.word(at + transition_trigger_at, "transition entry"),
                                "transition trigger");
    if (word & has_action)
      t.action = r.script_text(h.actions, r.word(at + transition_action_at, "transition entry"),
                               "action");
    if (word & is_exit) {
      t.next = Exit{};
    } else {
      State target{util::upper(r.resref(at + transition_target_at, "transition entry")),
                   r.word(at + transition_target_state_at, "transition entry")};
      from.emplace_back(target, FromRef{name, s, j});
      t.next = std::move(target);
    }
    st.transitions.push_back(std::move(t));
  }
  return st;
}

// The order of Array-style stable merge sort: insertion sort up to five
// elements, otherwise both halves sorted and merged, the first half winning
// ties. The trigger comparison is not transitive when weighted and
// unweighted states mix; this fixes which order such files get.
template <class Less3>
std::vector<int> stable_merge_sort(std::vector<int> v, const Less3& cmp) {
  if (v.size() <= 5) {
    for (std::size_t i = 1; i < v.size(); ++i) {
      const int e = v[i];
      std::size_t j = i;
      while (j > 0 && cmp(v[j - 1], e) > 0) {
        v[j] = v[j - 1];
        --j;
      }
      v[j] = e;
    }
    return v;
  }
  const std::size_t half = v.size() / 2;
  const std::vector<int> a =
      stable_merge_sort(std::vector<int>(v.begin(), v.begin() + static_cast<long>(half)), cmp);
  const std::vector<int> b =
      stable_merge_sort(std::vector<int>(v.begin() + static_cast<long>(half), v.end()), cmp);
  std::vector<int> out;
  out.reserve(v.size());
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (cmp(a[i], b[j]) <= 0) out.push_back(a[i++]);
    else out.push_back(b[j++]);
  }
  out.insert(out.end(), a.begin() + static_cast<long>(i), a.end());
  out.insert(out.end(), b.begin() + static_cast<long>(j), b.end());
  return out;
}

// What the writer reads of a dialogue: a Dialogue as it is, or a
// DialogueSource through its accessors.
class PlainSource {
 public:
  explicit PlainSource(Dialogue& d) : d_(d) {}
  const std::string& name() const { return d_.name; }
  std::int32_t flags() const { return d_.flags; }
  std::size_t size() const { return d_.states.size(); }
  DialogueState& state(std::size_t i) const { return d_.states[i]; }
  std::size_t transition_count(std::size_t i) const { return d_.states[i].transitions.size(); }
  template <class F>
  void each_transition(std::size_t i, F&& f) const {
    for (const Transition& t : d_.states[i].transitions) f(t);
  }

 private:
  Dialogue& d_;
};

class ViewSource {
 public:
  explicit ViewSource(DialogueSource& d) : d_(d) {}
  const std::string& name() const { return d_.name(); }
  std::int32_t flags() const { return d_.flags(); }
  std::size_t size() const { return d_.state_count(); }
  DialogueState& state(std::size_t i) const { return d_.state(i); }
  std::size_t transition_count(std::size_t i) const { return d_.transition_count(i); }
  template <class F>
  void each_transition(std::size_t i, F&& f) const {
    for (std::size_t j = 0, n = d_.transition_count(i); j < n; ++j) f(d_.transition(i, j));
  }

 private:
  DialogueSource& d_;
};

// Position of each state's trigger in the state-trigger table (-1: none),
// and the states in table order.
template <class Source>
std::pair<std::vector<int>, std::vector<int>> order_state_triggers(const Source& d) {
  const auto cmp = [&](int a, int b) {
    const DialogueState& x = d.state(static_cast<std::size_t>(a));
    const DialogueState& y = d.state(static_cast<std::size_t>(b));
    const bool tx = !x.trigger.empty(), ty = !y.trigger.empty();
    if (!tx && !ty) return 0;
    if (!tx) return 1;
    if (!ty) return -1;
    if (x.weight && y.weight) return *x.weight < *y.weight ? -1 : *x.weight > *y.weight ? 1 : 0;
    return a < b ? -1 : a > b ? 1 : 0;
  };
  std::vector<int> all(d.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  std::vector<int> index(d.size(), -1);
  std::vector<int> order;
  for (const int s : stable_merge_sort(std::move(all), cmp)) {
    if (d.state(static_cast<std::size_t>(s)).trigger.empty()) continue;
    index[static_cast<std::size_t>(s)] = static_cast<int>(order.size());
    order.push_back(s);
  }
  return {std::move(index), std::move(order)};
}

struct Counts {
  int states = 0, transitions = 0, state_triggers = 0, transition_triggers = 0, actions = 0;
};

template <class Source>
Counts count(const Source& d) {
  Counts c;
  c.states = static_cast<int>(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (!d.state(i).trigger.empty()) ++c.state_triggers;
    d.each_transition(i, [&](const auto& t) {
      ++c.transitions;
      if (t.trigger) ++c.transition_triggers;
      if (t.action) ++c.actions;
    });
  }
  return c;
}

// Appends `text` to `out` with every run of CR, LF, TAB or space that
// directly follows a ")" made `line_end`.
void append_normalised(std::string& out, std::string_view text, std::string_view line_end) {
  const auto is_blank = [](char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t paren = text.find(')', i);
    if (paren == std::string_view::npos) break;
    std::size_t after = paren + 1;
    out.append(text.data() + i, after - i);
    if (after < text.size() && is_blank(text[after])) {
      while (after < text.size() && is_blank(text[after])) ++after;
      out.append(line_end);
    }
    i = after;
  }
  out.append(text.data() + i, text.size() - i);
}

template <class Source>
std::string build(const Source& d, Counts& c) {
  // Sizes in 64 bits first: every offset must fit a dword.
  long long total_text = 0, entries = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    total_text += static_cast<long long>(d.state(i).trigger.size()) * 2;
    entries += 1 + static_cast<long long>(d.transition_count(i));
    d.each_transition(i, [&](const auto& t) {
      total_text += static_cast<long long>((t.trigger ? t.trigger->size() : 0) + (t.action ? t.action->size() : 0)) * 2;
    });
  }
  if (entries > 0x7fffffffLL / 64 || total_text > 0x7fffffffLL / 2)
    throw util::Failure(format("dialogue %s is too big for a DLG file", d.name().c_str()));
  c = count(d);

  const std::size_t state_table = header_size;
  const std::size_t transition_table = state_table + state_entry_size * std::size_t(c.states);
  const std::size_t state_trigger_table = transition_table + transition_entry_size * std::size_t(c.transitions);
  const std::size_t transition_trigger_table = state_trigger_table + script_entry_size * std::size_t(c.state_triggers);
  const std::size_t action_table = transition_trigger_table + script_entry_size * std::size_t(c.transition_triggers);
  const std::size_t texts_start = action_table + script_entry_size * std::size_t(c.actions);

  for (std::size_t i = 0; i < d.size(); ++i) d.state(i).label = std::to_string(i);

  // The header and the tables are filled in place; the texts follow them
  // in the order they are met: the state triggers, then the trigger and
  // action of each transition in turn.
  std::string out;
  out.reserve(texts_start + static_cast<std::size_t>(total_text / 2) + 64);
  out.resize(texts_start, '\0');
  std::size_t strig_at = state_trigger_table, ttrig_at = transition_trigger_table, action_at = action_table;
  // An entry past the end of its table would mean the counts above are
  // wrong: fail rather than write over the next table.
  const auto add_text = [&](std::size_t& entry, std::size_t table_end, const char* mismatch,
                            std::string_view text) {
    if (entry + script_entry_size > table_end) throw util::Failure(mismatch);
    const std::size_t before = out.size();
    append_normalised(out, text, "\r\n");
    util::put_int_at(out, entry + script_text_offset_at, static_cast<std::int32_t>(before));
    util::put_int_at(out, entry + script_text_length_at,
                     static_cast<std::int32_t>(out.size() - before));
    entry += script_entry_size;
  };

  const auto [trigger_index, trigger_order] = order_state_triggers(d);
  for (const int s : trigger_order)
    add_text(strig_at, transition_trigger_table, "strig count mismatch", d.state(static_cast<std::size_t>(s)).trigger);
  int n_trans = 0, n_ttrig = 0, n_action = 0;
  std::size_t at = state_table;
  std::size_t tat = transition_table;
  for (std::size_t i = 0; i < d.size(); ++i) {
    const DialogueState& s = d.state(i);
    util::put_int_at(out, at + state_text_at, strref_of(s.say_text));
    util::put_int_at(out, at + state_first_transition_at, n_trans);
    util::put_int_at(out, at + state_transition_count_at,
                     static_cast<std::int32_t>(d.transition_count(i)));
    util::put_int_at(out, at + state_trigger_at, trigger_index[i]);
    at += state_entry_size;
    d.each_transition(i, [&](const auto& t) {
      if (tat + transition_entry_size > state_trigger_table) throw util::Failure("trans count mismatch");
      int word = t.flags;
      if (t.reply_text) word |= has_reply;
      if (t.trigger) word |= has_trigger;
      if (t.action) word |= has_action;
      if (std::holds_alternative<Exit>(t.next)) word |= is_exit;
      if (t.journal_text) word |= has_journal;
      util::put_int_at(out, tat + transition_flags_at, word);
      util::put_int_at(out, tat + transition_reply_at,
                       t.reply_text ? strref_of(*t.reply_text) : 0);
      util::put_int_at(out, tat + transition_journal_at,
                       t.journal_text ? strref_of(*t.journal_text) : 0);
      if (t.trigger) {
        util::put_int_at(out, tat + transition_trigger_at, n_ttrig++);
        add_text(ttrig_at, action_table, "ttrig count mismatch", *t.trigger);
      }
      if (t.action) {
        util::put_int_at(out, tat + transition_action_at, n_action++);
        add_text(action_at, texts_start, "action count mismatch", *t.action);
      }
      if (std::holds_alternative<Exit>(t.next)) {
        // The target fields stay zero.
      } else if (const State* target = std::get_if<State>(&t.next)) {
        // The name in 8 bytes, cut or padded with zeros.
        target->dialogue.copy(out.data() + tat + transition_target_at, 8);
        util::put_int_at(out, tat + transition_target_state_at, target->state);
      } else if (std::holds_alternative<Symbolic>(t.next)) {
        throw util::Failure("emit_dlg symbolic transition");
      } else if (std::holds_alternative<CopyTrans>(t.next)) {
        throw util::Failure("unresolved COPY_TRANS");
      } else {
        throw util::Failure("unresolved COPY_TRANS_LATE");
      }
      tat += transition_entry_size;
      ++n_trans;
    });
  }

  if (n_trans != c.transitions) throw util::Failure("trans count mismatch");
  if (static_cast<int>(trigger_order.size()) != c.state_triggers) throw util::Failure("strig count mismatch");
  if (n_ttrig != c.transition_triggers) throw util::Failure("ttrig count mismatch");
  if (n_action != c.actions) throw util::Failure("action count mismatch");

  out.replace(0, signature.size(), signature);
  const auto header = [&](std::size_t at, std::size_t v) {
    util::put_int_at(out, at, static_cast<std::int32_t>(v));
  };
  header(state_count_at, std::size_t(c.states));
  header(state_table_at, state_table);
  header(transition_count_at, std::size_t(c.transitions));
  header(transition_table_at, transition_table);
  header(state_trigger_table_at, state_trigger_table);
  header(state_trigger_count_at, std::size_t(c.state_triggers));
  header(transition_trigger_table_at, transition_trigger_table);
  header(transition_trigger_count_at, std::size_t(c.transition_triggers));
  header(action_table_at, action_table);
  header(action_count_at, std::size_t(c.actions));
  util::put_int_at(out, flags_at, d.flags());
  return out;
}

template <class Source>
void log_saved(const Source& d, const Counts& c) {
  util::log_or_print("[%s.DLG] saved\t%d states, %d trans, %d strig, %d ttrig, %d actions\n", d.name().c_str(),
                     c.states, c.transitions, c.state_triggers, c.transition_triggers, c.actions);
}

}  // namespace

namespace detail {

std::string normalise_after_paren(std::string_view text, std::string_view line_end) {
  std::string out;
  out.reserve(text.size());
  append_normalised(out, text, line_end);
  return out;
}

}  // namespace detail

Settings& settings() { return the_settings; }

void record_from(const std::string& dialogue, int state, const FromRef& from) {
  the_from_table[{dialogue, state}].push_back(from);
}

std::vector<FromRef> from_table(const std::string& dialogue, int state) {
  const auto it = the_from_table.find({dialogue, state});
  if (it == the_from_table.end()) return {};
  return std::vector<FromRef>(it->second.rbegin(), it->second.rend());
}

void clear_from_table() { the_from_table.clear(); }

DialogueState make_state(const TlkString& say_text, const std::string& label,
                         std::vector<Transition> transitions) {
  DialogueState s;
  s.say_text = say_text;
  s.label = label;
  s.transitions = std::move(transitions);
  return s;
}

DialogueState make_linked_state(const TlkString& say_text, const std::string& label,
                                const std::string& dialogue_name, const std::string& target_label) {
  return make_state(say_text, label, {make_transition(Symbolic{dialogue_name, target_label})});
}

Transition make_transition(const TransitionTarget& next) {
  Transition t;
  t.next = next;
  return t;
}

Transition copy_transition(const Transition& t) { return t; }

std::int32_t strref_of(const TlkString& s) {
  if (const Strref* r = std::get_if<Strref>(&s)) return r->n;
  if (is_local(s)) throw util::Failure("tlk_ify: ls");
  throw util::Failure("tlk_ify: ts");
}

std::string normalise_for_dlg(std::string_view text) { return detail::normalise_after_paren(text, "\r\n"); }

namespace {

// The dialogue of a whole file, or the empty one after printing what is due.
Dialogue unmarshal(const std::string& name, std::string_view bytes) {
  Dialogue d;
  d.name = util::upper(name);
  if (bytes.size() < signature.size() || bytes.substr(0, signature.size()) != signature) return d;
  if (bytes.size() < header_size) {
    std::fprintf(util::console(), "WARNING: %s is not a valid DLG file (too small)", d.name.c_str());
    return d;
  }
  Reader r(bytes);
  Header h{};
  h.state_count = r.word(state_count_at, "header");
  h.state_table = r.word(state_table_at, "header");
  h.transition_table = r.word(transition_table_at, "header");
  h.state_triggers = r.word(state_trigger_table_at, "header");
  h.transition_triggers = r.word(transition_trigger_table_at, "header");
  h.actions = r.word(action_table_at, "header");
  const std::int32_t flags = r.word(flags_at, "header");

  // References are recorded only once the whole file has been read, so a
  // damaged file leaves no trace in the table.
  std::vector<std::pair<State, FromRef>> from;
  long long decoded_transitions = 0;
  std::vector<DialogueState> states;
  // Room for every state up front when the state table fits in the file
  // (a damaged count must not make us allocate what the file cannot hold).
  if (h.state_count > 0 &&
      util::table_fits(static_cast<long long>(bytes.size()), h.state_table, h.state_count, state_size))
    states.reserve(static_cast<std::size_t>(h.state_count));
  for (int s = 0; s < h.state_count; ++s) {
    try {
      states.push_back(read_state(r, h, s, d.name, decoded_transitions, from));
    } catch (const util::Failure& f) {
      util::log_and_print("ERROR: problem loading state %d: %s\n", s, f.what());
      return d;
    }
  }
  if (settings().emit_from_comments)
    for (const auto& [target, source] : from) record_from(target.dialogue, target.state, source);
  d.states = std::move(states);
  d.flags = flags;
  return d;
}

}  // namespace

Dialogue load_dlg(const std::string& name, std::string_view bytes) {
  Dialogue d = stats::time("unmarshal DLG", [&] { return unmarshal(name, bytes); });
  util::log_or_print("[%s.DLG] loaded\n", name.c_str());
  return d;
}

namespace {

template <class Source>
void save_to_file(const Source& d, const std::string& file) {
  Counts c;
  const std::string bytes = stats::time("marshal DLG", [&] { return build(d, c); });
  stats::time("saving files", [&] { util::write_whole_file(file, bytes, true); });
  log_saved(d, c);
}

}  // namespace

std::string dlg_bytes(Dialogue& d) {
  Counts c;
  return build(PlainSource(d), c);
}

std::string dlg_bytes(DialogueSource& d) {
  Counts c;
  return build(ViewSource(d), c);
}

std::vector<int> trigger_positions(const Dialogue& d) {
  // PlainSource hands out states for writing; ordering only reads them.
  return order_state_triggers(PlainSource(const_cast<Dialogue&>(d))).first;
}

std::vector<int> trigger_positions(DialogueSource& d) {
  return order_state_triggers(ViewSource(d)).first;
}

void save_dlg(Dialogue& d, const std::string& file) { save_to_file(PlainSource(d), file); }

void save_dlg(DialogueSource& d, const std::string& file) { save_to_file(ViewSource(d), file); }

void save_dlg(Dialogue& d, util::OutFile& out) {
  Counts c;
  const PlainSource source(d);
  const std::string bytes = stats::time("marshal DLG", [&] { return build(source, c); });
  stats::time("saving files", [&] {
    out.write(bytes);
    out.close();
  });
  log_saved(source, c);
}

}  // namespace tavik::dlg
