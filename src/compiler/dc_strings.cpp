// Strings and translations of the dialogue compiler: the translation stack,
// the queue of strings new to the game's table, forced strings, and the game
// bound while TRA and D files are parsed.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <unordered_map>
#include <optional>
#include <string_view>

#include "compiler/dc.h"
#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "script/parser_core.h"

namespace tavik::dc {

namespace {

using Binding = std::pair<int, dlg::TlkString>;

// One table of bindings: the texts in the order their numbers were first
// bound, and an index from number to position. A later binding of a number
// replaces the text in place.
class Translations {
 public:
  // Whether a number this table lacks is looked up in the one below.
  bool reads_below = false;

  // The binding of n, or null.
  const dlg::TlkString* find(int n) const {
    const auto it = position_.find(n);
    return it == position_.end() ? nullptr : &bindings_[it->second].second;
  }

  // Binds each (number, text) of `entries` in order. `Entries` is a vector
  // of Binding, taken over when given as an rvalue.
  template <class Entries>
  void add(Entries&& entries) {
    constexpr bool take = !std::is_lvalue_reference_v<Entries>;
    // Room for a batch as large as what is held already; smaller ones fit
    // the index's own growth (reserving for each would rehash every time).
    if (entries.size() > position_.size()) position_.reserve(position_.size() + entries.size());
    for (auto& [n, text] : entries) {
      const auto [it, added] = position_.try_emplace(n, static_cast<std::uint32_t>(bindings_.size()));
      dlg::TlkString& slot =
          added ? bindings_.emplace_back(n, dlg::TlkString{}).second : bindings_[it->second].second;
      if constexpr (take)
        slot = std::move(text);
      else
        slot = text;
    }
  }

  // Every binding, in number order.
  std::vector<Binding> in_order() const {
    std::vector<Binding> out = bindings_;
    std::sort(out.begin(), out.end(),
              [](const Binding& a, const Binding& b) { return a.first < b.first; });
    return out;
  }

 private:
  std::vector<Binding> bindings_;
  std::unordered_map<int, std::uint32_t> position_;
};

// A hash of all four fields of an inline text.
std::size_t text_hash(const tlk::LocalString& l) {
  std::size_t h = 0;
  for (const std::string* f : {&l.male_text, &l.male_sound, &l.female_text, &l.female_sound})
    h = (h ^ std::hash<std::string_view>{}(*f)) * 0x100000001b3ULL + f->size();
  return h;
}

// The queued new strings by all four fields: open addressing over their
// positions in the queue, with each one's hash kept beside it. Strings are
// queued only when no equal one is, so every text is in it once.
class QueueIndex {
 public:
  using Queue = std::vector<std::pair<tlk::LocalString, int>>;

  // The position in `queue` of the string equal to `l` (whose hash is `h`).
  std::optional<std::size_t> find(const Queue& queue, const tlk::LocalString& l,
                                  std::size_t h) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) return std::nullopt;
      const std::size_t at = slot - 1;
      if (hashes_[at] == h && queue[at].first == l) return at;
    }
  }
  // Records that the string of hash `h` was queued after all the others.
  void add(std::size_t h) {
    hashes_.push_back(h);
    if (hashes_.size() * 2 > slots_.size()) {
      rehash(std::max<std::size_t>(64, slots_.size() * 2));
    } else {
      place(hashes_.size() - 1);
    }
  }
  // Forgets every string queued after the first `count`.
  void truncate(std::size_t count) {
    if (count >= hashes_.size()) return;
    hashes_.resize(count);
    rehash(slots_.size());
  }

 private:
  std::size_t mask() const { return slots_.size() - 1; }
  void place(std::size_t at) {
    std::size_t i = hashes_[at] & mask();
    while (slots_[i] != 0) i = (i + 1) & mask();
    slots_[i] = static_cast<std::uint32_t>(at + 1);
  }
  void rehash(std::size_t size) {
    slots_.assign(size, 0);
    for (std::size_t at = 0; at < hashes_.size(); ++at) place(at);
  }

  std::vector<std::uint32_t> slots_;  // position + 1; 0 for a free slot
  std::vector<std::size_t> hashes_;   // the hash of every queued string
};

struct Strings {
  // Never empty: the bottom table lives for the whole run.
  std::vector<Translations> translations{1};
  std::vector<std::pair<tlk::LocalString, int>> queued;
  QueueIndex queued_index;
  int next_strref = 0;
  load::Game* game = nullptr;
};

Strings& strings() {
  // Never destroyed: its tens of thousands of texts would only be freed
  // as the process ends.
  static Strings& s = *new Strings;
  return s;
}

// The @ numbers already followed from one text. Bindings rarely lead on
// more than once or twice, so the first few numbers need no allocation.
class Seen {
 public:
  // False when `n` was followed already.
  bool insert(int n) {
    const int* const begin = first_;
    const int* const end = begin + std::min(count_, std::size(first_));
    if (std::find(begin, end, n) != end ||
        std::find(more_.begin(), more_.end(), n) != more_.end())
      return false;
    if (count_ < std::size(first_))
      first_[count_] = n;
    else
      more_.push_back(n);
    ++count_;
    return true;
  }

 private:
  int first_[6] = {};
  std::size_t count_ = 0;
  std::vector<int> more_;
};

// The binding of @n in the top table. A binding may itself be an @ form;
// `seen` holds the numbers already followed, so that a TRA file binding @1
// to @2 and @2 to @1 fails instead of looping for ever.
const dlg::TlkString& translation_of(int n, Seen& seen) {
  const std::vector<Translations>& stack = strings().translations;
  const dlg::TlkString* text = nullptr;
  for (auto t = stack.rbegin(); t != stack.rend() && !text; ++t) {
    text = t->find(n);
    if (!t->reads_below) break;
  }
  if (!text) {
    util::log_and_print("ERROR: No translation provided for @%d\n", n);
    throw util::Failure(util::format("No translation provided for @%d", n));
  }
  if (!seen.insert(n)) {
    util::log_and_print("ERROR: translation @%d refers back to itself\n", n);
    throw util::Failure(util::format("translation @%d refers back to itself", n));
  }
  return *text;
}

// Follows @ forms until a Strref or Local is reached.
const dlg::TlkString& final_text(const dlg::TlkString& s, Seen& seen) {
  const dlg::TlkString* at = &s;
  while (const auto* tra = std::get_if<dlg::TraRef>(at)) at = &translation_of(tra->n, seen);
  return *at;
}

int resolve_local(load::Game& game, const tlk::LocalString& l) {
  const std::optional<int> found = stats::time("find local string", [&] {
    return tlk::find_string(l, game.tlk, game.ftlk_or_null(), game.tlk_index);
  });
  if (found) return *found;
  return stats::time("strings to add", [&] {
    Strings& s = strings();
    const std::size_t h = text_hash(l);
    if (const auto at = s.queued_index.find(s.queued, l, h)) return s.queued[*at].second;
    s.queued.emplace_back(l, s.next_strref);
    s.queued_index.add(h);
    return s.next_strref++;
  });
}

void check_entry(const tlk::Table& table, const char* table_name, int n) {
  if (n < 0 || static_cast<std::size_t>(n) >= table.size()) {
    util::log_and_print("ERROR: cannot set string #%d: %s has entries 0-%d\n", n, table_name,
                        static_cast<int>(table.size()) - 1);
    throw util::Failure(util::format("forced string #%d out of range", n));
  }
}

}  // namespace

void set_next_strref(int n) { strings().next_strref = n; }
int next_strref() { return strings().next_strref; }

void add_translations(const std::vector<std::pair<int, dlg::TlkString>>& entries) {
  strings().translations.back().add(entries);
}

void add_translations(std::vector<std::pair<int, dlg::TlkString>>&& entries) {
  strings().translations.back().add(std::move(entries));
  std::vector<std::pair<int, dlg::TlkString>>().swap(entries);
}

void push_translations() { strings().translations.emplace_back(); }

void push_translations_over() { strings().translations.emplace_back().reads_below = true; }

void pop_translations() {
  auto& stack = strings().translations;
  stack.pop_back();
  // The bottom table is the one the program starts with; popping it (a
  // caller's mistake) must not leave lookups without a table.
  if (stack.empty()) stack.emplace_back();
}

dlg::TlkString resolve_string(load::Game& game, const dlg::TlkString& s) {
  Seen seen;
  const dlg::TlkString& text = final_text(s, seen);
  if (const auto* local = dlg::local_text(text))
    return dlg::Strref{resolve_local(game, *local)};
  return text;  // a Strref, unchanged whatever the table's size
}

std::int32_t resolve_strref(load::Game& game, const dlg::TlkString& s) {
  return std::get<dlg::Strref>(resolve_string(game, s)).n;
}

dlg::TlkString final_translation(const dlg::TlkString& s) {
  Seen seen;
  return final_text(s, seen);
}

std::string display_string(const load::Game& game, const dlg::TlkString& s) {
  Seen seen;
  const dlg::TlkString& text = final_text(s, seen);
  if (const auto* local = dlg::local_text(text)) return local->male_text;
  return tlk::render_entry(game.tlk, std::get<dlg::Strref>(text).n);
}

void set_forced_string(int n, const dlg::TlkString& s) {
  load::Game* game = strings().game;
  if (!game) throw util::Failure("cannot set strings at this point: no game loaded");
  Seen seen;
  const dlg::TlkString& text = final_text(s, seen);
  const auto* strref = std::get_if<dlg::Strref>(&text);
  // Entry n must exist, and so must the entry a strref form copies; both are
  // checked before anything changes.
  check_entry(game->tlk, "DIALOG.TLK", n);
  if (strref) check_entry(game->tlk, "DIALOG.TLK", strref->n);
  load::note_entry_change(*game, static_cast<std::size_t>(n));
  game->tlk_modified = true;
  game->ftlk_modified = true;
  // A female table shorter than the male one lacks some entries; as with
  // STRING_SET, those are left alone rather than refused.
  tlk::Table* female = game->ftlk ? &*game->ftlk : nullptr;
  const auto has = [&](int i) { return static_cast<std::size_t>(i) < female->size(); };
  if (strref) {
    game->tlk[n] = game->tlk[strref->n];
    if (female && has(n) && has(strref->n)) (*female)[n] = (*female)[strref->n];
    return;
  }
  const auto& local = std::get<dlg::InlineText>(text).get();
  game->tlk[n].text = local.male_text;
  game->tlk[n].sound = local.male_sound;
  if (female && has(n)) {
    (*female)[n].text = local.female_text;
    (*female)[n].sound = local.female_sound;
  }
}

void translation_test(std::FILE* out, load::Game& game) {
  // A copy: resolving cannot change the table, but the loop must not depend
  // on that.
  const std::vector<Binding> top = strings().translations.back().in_order();
  for (const auto& [n, text] : top) {
    const dlg::TlkString result = resolve_string(game, text);
    // Any number below the table's size is listed, -1 included.
    const long long m = std::get<dlg::Strref>(result).n;
    if (m < static_cast<long long>(game.tlk.size()))
      std::fprintf(out, "@%d is #%lld\n", n, m);
  }
}

const std::vector<std::pair<tlk::LocalString, int>>& new_strings() { return strings().queued; }

void drop_new_strings(std::size_t count) {
  Strings& s = strings();
  if (count >= s.queued.size()) return;
  s.next_strref = s.queued[count].second;
  s.queued.resize(count);
  s.queued_index.truncate(count);
}

void bind_game(load::Game& game) {
  strings().game = &game;
  parser_core::TextHooks hooks;
  hooks.resolve_translation = [](int n) {
    return resolve_string(*strings().game, dlg::TlkString{dlg::TraRef{n}});
  };
  hooks.set_forced_string = [](int n, const dlg::TlkString& s) { set_forced_string(n, s); };
  parser_core::set_text_hooks(std::move(hooks));
}

void unbind_game() {
  strings().game = nullptr;
  parser_core::set_text_hooks({});
}

load::Game* current_game() { return strings().game; }

void restart_strings() {
  unbind_game();
  strings() = Strings{};
}

}  // namespace tavik::dc
