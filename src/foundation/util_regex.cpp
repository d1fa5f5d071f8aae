#include "foundation/util_regex.h"

#include <regex.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/text.h"

namespace tavik::util {

namespace {

// A case folding on bytes: what each byte folds to, and the byte other than
// k that folds to k (its capital), or k itself.
struct Folding {
  unsigned char to[256];
  unsigned char capital[256];
};

Folding make_folding(bool ascii_only) {
  Folding f{};
  for (int c = 0; c < 256; ++c) {
    const auto u = static_cast<unsigned char>(c);
    f.to[c] = ascii_only && u >= 0x80 ? u : static_cast<unsigned char>(to_lower(static_cast<char>(u)));
    f.capital[c] = u;
  }
  for (int c = 0; c < 256; ++c)
    if (f.to[c] != c) f.capital[f.to[c]] = static_cast<unsigned char>(c);
  return f;
}

// util::to_lower, or its A-Z part only. Made at first use: a pattern may be
// compiled while other units' statics are set up.
const Folding* folding_of(Case c) {
  static const Folding latin1 = make_folding(false);
  static const Folding ascii = make_folding(true);
  switch (c) {
    case Case::exact: return nullptr;
    case Case::latin1: return &latin1;
    case Case::ascii: return &ascii;
  }
  return nullptr;
}

// The folding as the regex library's translate table; the library frees it
// with the pattern.
unsigned char* folding_table(const Folding& f) {
  auto* t = static_cast<unsigned char*>(std::malloc(256));
  if (!t) throw Failure("out of memory compiling a regular expression");
  std::memcpy(t, f.to, 256);
  return t;
}

// The index of the "]" closing the bracket expression opened at p[i] (or
// p.size() when there is none).
std::size_t bracket_end(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size() && p[j] != ']') ++j;
  return j;
}

// The library counts in regoff_t (int): longer texts cannot be searched.
regoff_t checked_length(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX / 2))
    throw Failure(format("text of %zu bytes is too long for a regular expression",
                         text.size()));
  return static_cast<regoff_t>(text.size());
}

// Registers the library allocates; freed on every exit.
struct Registers {
  re_registers regs{};
  ~Registers() {
    std::free(regs.start);
    std::free(regs.end);
  }
};

void fill(Match* m, const re_registers& regs, std::size_t groups) {
  m->start = static_cast<std::size_t>(regs.start[0]);
  m->end = static_cast<std::size_t>(regs.end[0]);
  m->groups.assign(groups, {-1, -1});
  for (std::size_t i = 0; i < groups && i < regs.num_regs; ++i)
    m->groups[i] = {static_cast<long>(regs.start[i]), static_cast<long>(regs.end[i])};
}

// The regex library compiles "x+" as "x" followed by a copy of it under
// "*", so every "+" doubles what it repeats: a pattern of 40 chained or
// nested "+" would need terabytes, and with a "*" among them the time taken
// grows with the square of the copies (a+*++++++++++ takes a second and
// 80 MB). expanded_size is the number of tree nodes the library builds,
// estimated from the syntax (in floating point, so it cannot overflow); a
// pattern whose copies add more than max_copied_nodes is refused before
// compiling.
constexpr double max_copied_nodes = 1 << 11;
constexpr int max_stacked_repetitions = 3;

double expanded_size(std::string_view p) {
  struct Frame {
    double done = 0;    // finished alternatives
    double branch = 0;  // the alternative being read
    double last = 0;    // the element an operator would repeat
  };
  std::vector<Frame> frames(1);
  bool at_start = true;  // "*", "+" and "?" are ordinary here
  int stacked = 0;       // repetition operators in a row on one element
  for (std::size_t i = 0; i < p.size(); ++i) {
    Frame& f = frames.back();
    double atom = 1;
    const char c = p[i];
    const char next = i + 1 < p.size() ? p[i + 1] : '\0';
    if (c == '\\' && (next == '(' || next == '|' || next == ')')) {
      const char what = p[++i];
      if (what == '(') {
        frames.emplace_back();
        at_start = true;
        continue;
      }
      if (what == '|') {
        f.done += f.branch + 1;
        f.branch = f.last = 0;
        at_start = true;
        continue;
      }
      if (frames.size() > 1) {
        atom = f.done + f.branch + 1;
        frames.pop_back();
      }
    } else if (c == '\\') {
      ++i;  // an escaped character, a back reference, a word operator
    } else if (c == '[') {
      i = bracket_end(p, i);
    } else if ((c == '*' || c == '+' || c == '?') && !at_start) {
      // More than three in a row say nothing that one or two would not, and
      // on an element that matches the empty text (a$*++?*+++) the library's
      // compile time explodes with each one: such a run counts as too big.
      if (++stacked > max_stacked_repetitions) return std::numeric_limits<double>::infinity();
      const double grown = c == '+' ? 2 * frames.back().last + 1 : frames.back().last + 1;
      frames.back().branch += grown - frames.back().last;
      frames.back().last = grown;
      continue;
    }
    stacked = 0;
    Frame& g = frames.back();
    g.branch += atom;
    g.last = atom;
    at_start = false;
  }
  double total = 0;
  for (const Frame& f : frames) total += f.done + f.branch;
  return total;
}


// The positions in `run` of its two least common bytes (the same one twice
// for a run of one), by English letter frequency (bytes that are not letters
// count as rare): the bytes that a scan for the run looks for first.
std::pair<std::size_t, std::size_t> rarest_bytes(std::string_view run) {
  static constexpr std::string_view common = " etaoinshrdlcumwfgypbvkjxqz";
  const auto rank = [&](std::size_t j) {
    const std::size_t at = common.find(run[j]);
    return at == std::string_view::npos ? common.size() : at;
  };
  std::size_t best = 0;
  for (std::size_t j = 1; j < run.size(); ++j)
    if (rank(j) > rank(best)) best = j;
  std::size_t second = best;
  for (std::size_t j = 0; j < run.size(); ++j)
    if (j != best && (second == best || rank(j) > rank(second))) second = j;
  return {best, second};
}

using Bytes = unsigned char __attribute__((vector_size(16)));

// Where the sixteen bytes at `p` fold to `k`: 0xFF there, 0 elsewhere
// (`capital` is the folding's capital of k).
inline Bytes folds_to(const unsigned char* p, unsigned char k, unsigned char capital) {
  Bytes v;
  std::memcpy(&v, p, 16);
  return reinterpret_cast<Bytes>(v == k) | reinterpret_cast<Bytes>(v == capital);
}

// Where `run` (folded already) first occurs in `text` read folded, or npos.
// For sixteen
// starts at a time the bytes that would meet the run's two rarest (at `j1`
// and `j2`) are compared with them, either case; only where both match is
// the whole run compared.
std::size_t find_folded(const Folding& f, std::string_view text, std::string_view run,
                        std::size_t j1, std::size_t j2) {
  const unsigned char* folded = f.to;
  constexpr std::size_t none = std::string_view::npos;
  static_assert(std::endian::native == std::endian::little, "hit bytes are read in memory order");
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* r = reinterpret_cast<const unsigned char*>(run.data());
  const std::size_t n = text.size();
  const std::size_t m = run.size();
  if (m == 0) return 0;
  if (m > n) return none;
  const unsigned char k1 = r[j1];
  const unsigned char k2 = r[j2];
  const std::size_t starts = n - m + 1;  // the run can start at 0 .. n - m
  const auto run_at = [&](std::size_t s) {
    for (std::size_t k = 0; k < m; ++k)
      if (folded[t[s + k]] != r[k]) return false;
    return true;
  };
  if (starts < 16) {
    for (std::size_t s = 0; s < starts; ++s)
      if (folded[t[s + j1]] == k1 && folded[t[s + j2]] == k2 && run_at(s)) return s;
    return none;
  }
  const unsigned char c1 = f.capital[k1];
  const unsigned char c2 = f.capital[k2];
  static constexpr Bytes index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // The last sixteen starts are moved back to end with the last start, the
  // starts already looked at skipped.
  for (std::size_t s = 0; s < starts; s += 16) {
    std::size_t skip = 0;
    std::size_t at = s;
    if (at + 16 > starts) {
      at = starts - 16;
      skip = s - at;
    }
    const Bytes hit = folds_to(t + at + j1, k1, c1) & folds_to(t + at + j2, k2, c2) &
                      reinterpret_cast<Bytes>(index >= static_cast<unsigned char>(skip));
    std::uint64_t halves[2];
    std::memcpy(halves, &hit, 16);
    // Each byte of `hit` is 0 or 0xFF.
    for (std::size_t h = 0; h < 2; ++h)
      for (std::uint64_t bits = halves[h]; bits != 0;) {
        const int b = __builtin_ctzll(bits);
        const std::size_t start = at + 8 * h + static_cast<std::size_t>(b) / 8;
        if (run_at(start)) return start;
        bits &= ~(std::uint64_t(0xFF) << b);
      }
  }
  return none;
}


// Runs of ordinary characters that every match of `p` contains, read off the
// top level of a pattern without alternatives. Whatever this is not sure of
// (escapes, groups, brackets, anchors, ".", an operator where it would be an
// ordinary character) ends a run, so a text lacking one of the runs cannot
// match; a pattern with "\|" anywhere gives none.
struct RequiredRuns {
  std::vector<std::string> runs;
  bool leading = false;  // the first run starts the pattern: every match starts with it
};

RequiredRuns required_runs(std::string_view p) {
  for (std::size_t i = 0; i + 1 < p.size(); ++i)
    if (p[i] == '\\' && p[++i] == '|') return {};
  RequiredRuns out;
  std::vector<std::string>& runs = out.runs;
  std::string run;
  std::size_t run_start = 0;  // where `run` starts in the pattern
  bool last_in_run = false;   // the element read last is the last character of `run`
  bool split = false;         // it is repeated ("+"): what follows starts a new run
  const auto end_run = [&] {
    if (!run.empty()) {
      if (runs.empty()) out.leading = run_start == 0;
      runs.push_back(run);
    }
    run.clear();
    last_in_run = split = false;
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '*' || c == '?') {
      if (last_in_run) run.pop_back();  // that character may be absent
      end_run();
    } else if (c == '+') {
      if (last_in_run) split = true;
    } else if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == '(') {
        int depth = 0;
        for (; i < p.size(); ++i) {
          if (p[i] == '[') {
            i = bracket_end(p, i);
          } else if (p[i] == '\\' && i + 1 < p.size()) {
            ++i;
            if (p[i] == '(') ++depth;
            if (p[i] == ')' && --depth == 0) break;
          }
        }
      } else {
        ++i;
      }
      end_run();
    } else if (c == '[') {
      i = bracket_end(p, i);
      end_run();
    } else if (c == '.' || c == '^' || c == '$') {
      end_run();
    } else {
      if (split) end_run();
      if (run.empty()) run_start = i;
      run += c;
      last_in_run = true;
    }
  }
  end_run();
  return out;
}

}  // namespace

void Regex::Deleter::operator()(re_pattern_buffer* p) const {
  regfree(p);  // frees the fastmap and the translate table too
  delete p;
}

Regex::Regex(std::string_view pattern, Case folding)
    : pattern_(pattern), folding_(folding), buf_(new re_pattern_buffer{}) {
  const Folding* fold = folding_of(folding);
  re_syntax_options = 0;
  buf_->fastmap = static_cast<char*>(std::malloc(256));
  if (!buf_->fastmap) throw Failure("out of memory compiling a regular expression");
  if (fold) buf_->translate = folding_table(*fold);
  if (expanded_size(pattern_) > static_cast<double>(pattern_.size()) + max_copied_nodes)
    throw Failure(format("bad regular expression [%s]: Regular expression too big",
                         pattern_.c_str()));
  const char* err = re_compile_pattern(pattern_.data(), pattern_.size(), buf_.get());
  if (err) throw Failure(format("bad regular expression [%s]: %s", pattern_.c_str(), err));
  RequiredRuns required = required_runs(pattern_);
  std::vector<std::string>& runs = required.runs;
  // A pattern of ordinary characters only is its one run: it matches where
  // the run is found.
  literal_ = runs.size() == 1 && runs[0] == pattern_;
  leading_ = required.leading;
  for (std::string& run : runs) {
    if (fold)
      for (char& c : run) c = static_cast<char>(fold->to[static_cast<unsigned char>(c)]);
    const auto [j1, j2] = rarest_bytes(run);
    required_.push_back({std::move(run), j1, j2});
  }
}

std::size_t Regex::first_run_at(std::string_view text) const {
  std::size_t first = 0;
  for (const auto& [run, j1, j2] : required_) {
    std::size_t at = std::string_view::npos;
    if (const Folding* fold = folding_of(folding_)) {
      at = find_folded(*fold, text, run, j1, j2);
    } else if (const void* p = ::memmem(text.data(), text.size(), run.data(), run.size())) {
      at = static_cast<std::size_t>(static_cast<const char*>(p) - text.data());
    }
    if (at == std::string_view::npos) return at;
    if (&run == &required_.front().bytes) first = at;
  }
  return first;
}

Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::size_t Regex::group_count() const { return buf_->re_nsub; }

bool Regex::match_at(std::string_view text, std::size_t pos, Match* m) const {
  regoff_t len = checked_length(text);
  if (pos > text.size()) return false;
  Registers r;
  buf_->regs_allocated = REGS_UNALLOCATED;
  regoff_t n = re_match(buf_.get(), text.data(), len, static_cast<regoff_t>(pos),
                        m ? &r.regs : nullptr);
  if (n == -2) throw Failure(format("regular expression [%s] failed", pattern_.c_str()));
  if (n < 0) return false;
  if (m) fill(m, r.regs, buf_->re_nsub + 1);
  return true;
}

bool Regex::search(std::string_view text, std::size_t start, Match* m) const {
  regoff_t len = checked_length(text);
  if (start > text.size()) return false;
  // Most texts searched whole lack some literal part of the pattern, which
  // is much quicker to see than running the matcher. Only whole texts: a
  // caller going from match to match would fold the rest again every time.
  if (start == 0) {
    const std::size_t first = first_run_at(text);
    if (first == std::string_view::npos) return false;
    if (literal_ && !m) return true;
    if (leading_) start = first;
  }
  // The library's search can report a position where no match starts (it
  // misjudges "\B" there: "a*\B" in "x+*aa+" from 4 gives 5). Each
  // position it reports is confirmed by matching there, and the search goes
  // on after one that is not confirmed.
  for (regoff_t from = static_cast<regoff_t>(start); from <= len;) {
    regoff_t at = re_search(buf_.get(), text.data(), len, from, len - from, nullptr);
    if (at == -2) throw Failure(format("regular expression [%s] failed", pattern_.c_str()));
    if (at < 0) return false;
    if (match_at(text, static_cast<std::size_t>(at), m)) return true;
    from = at + 1;
  }
  return false;
}

bool Regex::matches_whole(std::string_view text) const {
  // The library reports the longest match at a position, so a whole-text
  // match exists exactly when the longest one ends at the end.
  Match m;
  return match_at(text, 0, &m) && m.end == text.size();
}

std::vector<std::string> regex_split(const Regex& delim, std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;   // start of the piece being collected
  std::size_t from = 0;  // where the next delimiter search starts
  Match m;
  while (from <= text.size() && delim.search(text, from, &m)) {
    if (m.end == m.start && m.start == pos) {
      // An empty delimiter where a piece starts separates nothing.
      from = m.start + 1;
      continue;
    }
    if (m.start > pos) pieces.emplace_back(text.substr(pos, m.start - pos));
    pos = from = m.end;
  }
  if (pos < text.size()) pieces.emplace_back(text.substr(pos));
  return pieces;
}

namespace {

void expand(std::string& out, std::string_view templ, std::string_view text, const Match& m) {
  for (std::size_t i = 0; i < templ.size(); ++i) {
    char c = templ[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 == templ.size())
      throw Failure(format("replacement text [%.*s] ends in a single backslash",
                           static_cast<int>(templ.size()), templ.data()));
    char d = templ[++i];
    if (d >= '0' && d <= '9') {
      std::size_t g = static_cast<std::size_t>(d - '0');
      if (g < m.groups.size() && m.groups[g].first >= 0)
        out.append(text.substr(static_cast<std::size_t>(m.groups[g].first),
                               static_cast<std::size_t>(m.groups[g].second - m.groups[g].first)));
    } else if (d == '\\') {
      out += '\\';
    } else {
      out += '\\';
      out += d;
    }
  }
}

}  // namespace

std::string regex_replace(const Regex& re, std::string_view templ, std::string_view text,
                          bool all) {
  std::string out;
  std::size_t pos = 0;  // first byte not yet copied
  Match m;
  while (pos <= text.size() && re.search(text, pos, &m)) {
    out.append(text.substr(pos, m.start - pos));
    expand(out, templ, text, m);
    if (m.end == m.start) {
      // An empty match: keep the next byte and search after it, so the
      // same place is not matched forever.
      if (m.end < text.size()) out += text[m.end];
      pos = m.end + 1;
    } else {
      pos = m.end;
    }
    if (!all) break;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string regex_quote(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    if (std::strchr("\\.*+?[]^$", c) && c != '\0') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tavik::util
