// Variables, substitution, values and predicates of running TP2 scripts, and
// the game identity they ask about.

#include "installer/tp_eval.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "compiler/dc.h"
#include "compiler/script_sources.h"
#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"
#include "installer/tp_builtins.h"
#include "installer/tp_run.h"
#include "resources/family.h"
#include "resources/ids.h"
#include "resources/load.h"

namespace tavik::tp {

namespace {

using dlexer::Kind;
using util::format;

// A variable followed through the names it holds stops after this many.
constexpr int max_variable_steps = 32;

// A name with any other character, such as a dot or a space, is left alone by substitute: "%a.b%"
// passes through unchanged.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '#' || c == '-';
}

// The value of a text that should be a number: integer text, else the
// variable it names, followed through at most max_variable_steps names.
std::optional<long long> number_of_text(const Variables& vars, std::string text,
                                        std::string* last = nullptr) {
  // The number test comes before the lookup, so with x = "y" and y = "7" the text "x" leads to
  // "y", then "7", and gives 7. The step limit is what ends a circle such as a = "b", b = "a";
  // without it the loop would never return.
  for (int step = 0;; ++step) {
    if (const auto n = util::int_of_text(text)) return n;
    const std::string* v = step < max_variable_steps ? vars.get(text) : nullptr;
    if (!v) {
      // The text at which the chain broke, not the one it started from, goes to the caller, so
      // that the message of number_or_fail names the link that is missing.
      if (last) *last = text;
      return std::nullopt;
    }
    text = *v;
  }
}

[[noreturn]] void not_a_number(const std::string& text) {
  throw util::Failure(format("[%s] is not a number or a defined variable", text.c_str()));
}

long long number_or_fail(const Variables& vars, const std::string& text) {
  std::string last;
  if (const auto n = number_of_text(vars, text, &last)) return *n;
  not_a_number(last);
}

// Keys are evaluated as texts, one part for each dimension. A computed key such as 1 + 1 becomes
// "2", while a bare variable name stays that name, because eval_text does not look up its value.
Array::Key element_key(Env& env, const std::vector<tp2parser::Value>& keys) {
  Array::Key k;
  for (const tp2parser::Value& v : keys) k.push_back(eval_text(env, v));
  return k;
}

std::string joined(const Array::Key& key) {
  std::string s;
  for (const std::string& part : key) {
    if (!s.empty()) s += ' ';
    s += part;
  }
  return s;
}

// The result refers to the entry inside the array, so copy it before changing the array. A missing
// array and a missing element end in the same failure, and reading creates neither.
const std::string& element_value(Env& env, const tp2parser::Elem& e) {
  const Array::Key key = element_key(env, e.keys);
  const Array* a = env.vars().find_array(e.array);
  const std::string* v = a ? a->find(key) : nullptr;
  if (!v)
    throw util::Failure(format("array %s has no element (%s)", e.array.c_str(), joined(key).c_str()));
  return *v;
}

// The operand what is the keyword shown in the message when a script asks for the patched file
// outside a patch.
std::string& buffer_or_fail(Env& env, const char* what) {
  if (!env.buffer) throw util::Failure(format("%s is only known while a file is patched", what));
  return *env.buffer;
}

// The predicates' file operand: a text substituted.
std::string file_operand(Env& env, const tp2parser::Value& v) { return eval_text(env, v); }

bool resource_exists(Env& env, const std::string& file) {
  const auto [name, ext] = util::split_ext(file);
  return load::has_resource(env.game(), true, name, ext);
}

// The check for existence comes first so that a missing resource is an empty optional, which the
// caller can answer with false, rather than a failed load.
std::optional<std::string> resource_bytes(Env& env, const std::string& file) {
  const auto [name, ext] = util::split_ext(file);
  if (!load::has_resource(env.game(), true, name, ext)) return std::nullopt;
  return load::load_resource(env.game(), true, name, ext).bytes;
}

// ---- MD5 (RFC 1321)

std::string md5_hex(std::string_view data) {
  static constexpr std::array<std::uint32_t, 64> k = [] {
    std::array<std::uint32_t, 64> t{};
    // floor(abs(sin(i + 1)) * 2^32), written out.
    const std::uint32_t v[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    for (int i = 0; i < 64; ++i) t[i] = v[i];
    return t;
  }();
  // Left rotation of each step: four amounts repeated within each round of 16 steps, one row to a
  // round.
  static constexpr int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  std::string msg(data);
  // The length must be taken from the unpadded data, because the last eight bytes of the padded
  // message record the original size.
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // One 0x80 byte, zeros up to 56 modulo 64, then the eight length bytes make whole blocks. Three
  // bytes of data get 52 zeros and fill 64 bytes; 56 bytes of data no longer leave room for the
  // length and grow to 128.
  msg += static_cast<char>(0x80);
  while (msg.size() % 64 != 56) msg += '\0';
  // The length is stored lowest byte first.
  for (int i = 0; i < 8; ++i) msg += static_cast<char>((bits >> (8 * i)) & 0xff);
  for (std::size_t off = 0; off < msg.size(); off += 64) {
    // Each block is read as sixteen little-endian words: b runs from 3 down to 0 so that the first
    // byte ends up lowest. The cast to an unsigned byte keeps a char above 0x7f from spreading its
    // sign over the word.
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int b = 3; b >= 0; --b)
        w[i] = w[i] << 8 | static_cast<std::uint8_t>(msg[off + static_cast<std::size_t>(i * 4 + b)]);
    }
    // Working copies: h must keep the state from before this block, since the results are added to
    // it after the 64 steps.
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // The four registers move on by one place. The order matters: d is saved before it is
      // overwritten, and x still reads the old a, which is replaced last. f was formed above from
      // the old b, c and d.
      const std::uint32_t tmp = d;
      d = c;
      c = b;
      const std::uint32_t x = a + f + k[static_cast<std::size_t>(i)] + w[g];
      // The two shifts form a rotation. The amounts lie between 4 and 23, so neither shift reaches
      // the width of the word, which would be undefined.
      b = b + (x << r[i] | x >> (32 - r[i]));
      a = tmp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  // Each word is written lowest byte first, so 0x67452301 would read "01234567". The digits are
  // lower case, and FileMd5 lowers its operand to match.
  std::string out;
  for (std::uint32_t v : h)
    for (int i = 0; i < 4; ++i) out += format("%02x", (v >> (8 * i)) & 0xff);
  return out;
}

// ---- STATE_WHICH_SAYS

long long state_which_says(Env& env, const tp2parser::Call& c) {
  // (n IN tra FROM dlg) or (text FROM dlg)
  const bool with_file = c.args.size() == 3;
  const std::string dialogue = util::upper(eval_text(env, c.args.back()));
  std::string wanted;
  // In the form without a translation file these keep -1 and the empty text, and the failure
  // message shows them so.
  long long n = -1;
  std::string tra;
  if (with_file) {
    n = eval_int(env, c.args[0]);
    tra = eval_text(env, c.args[1]);
    // Each "%s" in the path becomes the language's directory, or nothing when no language is
    // chosen. The search goes on behind the inserted text, so a directory that itself held "%s"
    // could not keep the loop running.
    std::string dir = env.ctx.language ? env.ctx.language->directory : std::string();
    for (std::size_t p = tra.find("%s"); p != std::string::npos; p = tra.find("%s", p + dir.size()))
      tra.replace(p, 2, dir);
  }
  // The lambda always throws; its return type only lets the callers write "return fail()".
  const auto fail = [&]() -> long long {
    throw util::Failure(format("STATE_WHICH_SAYS: no state of [%s] says @%lld of [%s]",
                               dialogue.c_str(), n, tra.c_str()));
  };
  if (with_file) {
    // The pushed translations are popped when this branch ends, also by an exception. The wanted
    // text is therefore read inside the branch, while the texts of the states further down are
    // read after the pop.
    dc::push_translations();
    struct Pop {
      ~Pop() { dc::pop_translations(); }
    } pop;
    // A fail() thrown inside this try is caught just below as well: its message goes to the log,
    // and the second fail() then leaves the function. The caller sees the same message whether the
    // file is missing or cannot be loaded.
    try {
      if (!util::file_exists(tra)) return fail();
      script_sources::load_tra_file(tra);
      wanted = tlk_text(env, dlg::TlkString{dlg::TraRef{static_cast<int>(n)}});
    } catch (const util::Failure& e) {
      util::log_only("STATE_WHICH_SAYS: %s\n", e.what());
      return fail();
    }
  } else {
    wanted = eval_text(env, c.args[0]);
  }
  dlg::Dialogue d;
  // The reason a dialogue cannot be loaded is kept in the log only; the script gets the general
  // failure.
  try {
    d = dc::get_dialogue(env.game(), dialogue);
  } catch (const util::Failure& e) {
    util::log_only("STATE_WHICH_SAYS: %s\n", e.what());
    return fail();
  }
  // States are compared in order and the match is exact, so of several states with the same text
  // the lowest index, counted from 0, is returned.
  for (std::size_t i = 0; i < d.states.size(); ++i)
    if (tlk_text(env, d.states[i].say_text) == wanted) return static_cast<long long>(i);
  return fail();
}

bool regex_matches_whole(const std::string& text, const std::string& pattern) {
  return util::Regex(pattern, true).matches_whole(text);
}

// Questions answer 1 or 0, so they can stand in arithmetic as well as in conditions. Operands are
// evaluated only in the case that needs them, and at() throws if the parser left one out.
long long call_value(Env& env, const tp2parser::Call& c) {
  const auto arg = [&](std::size_t i) -> const tp2parser::Value& { return c.args.at(i); };
  switch (c.name) {
    case Kind::FileExists: {
      const std::string f = file_operand(env, arg(0));
      // An empty file on disk counts as missing, unless overlay_file already answered for the
      // name.
      return overlay_file(env, f) || util::file_size(f) > 0;
    }
    case Kind::FileExistsInGame: return resource_exists(env, file_operand(env, arg(0)));
    case Kind::FileSize: return util::file_size(file_operand(env, arg(0))) == eval_int(env, arg(1));
    case Kind::FileContains: {
      // (one return below; a failure to read the file passes on)
      const std::string f = file_operand(env, arg(0));
      // A file that cannot be read is a failure here, unlike FileContainsEvaluated below, which
      // asks the game's resources and answers 0 for a missing one.
      const std::string bytes = util::load_file(f);
      return util::Regex(eval_text(env, arg(1)), true).search(bytes, 0);
    }
    case Kind::FileContainsEvaluated: {
      const auto bytes = resource_bytes(env, file_operand(env, arg(0)));
      if (!bytes) return 0;
      return util::Regex(eval_text(env, arg(1)), true).search(*bytes, 0);
    }
    case Kind::FileMd5: {
      const std::string f = file_operand(env, arg(0));
      // Missing files and directories compare as unequal, so load_file is never asked to read
      // them.
      if (!util::file_exists(f) || util::is_directory(f)) return 0;
      return md5_hex(util::load_file(f)) == util::lower(eval_text(env, arg(1)));
    }
    case Kind::GameIs: return game_is(env, eval_text(env, arg(0)));
    case Kind::GameIncludes: return game_includes(env, eval_text(env, arg(0)));
    case Kind::EngineIs: return engine_is(env, eval_text(env, arg(0)));
    case Kind::ModIsInstalled:
      return mod_is_installed(eval_text(env, arg(0)), eval_int(env, arg(1)));
    case Kind::VariableIsSet: {
      // An element is looked up by its keys without creating the array, and the keys are evaluated
      // only if the array exists.
      if (const auto* e = std::get_if<tp2parser::Elem>(&arg(0))) {
        const Array* a = env.vars().find_array(e->array);
        return a && a->find(element_key(env, e->keys));
      }
      // For a variable operand eval_text gives the substituted name, not the value, and it is the
      // name that must be asked about here.
      return env.vars().has(eval_text(env, arg(0)));
    }
    case Kind::IsAnInt: return number_of_text(env.vars(), eval_text(env, arg(0))).has_value();
    case Kind::IdsOfSymbol: {
      // The table found points into this local object, which therefore has to outlive the lookup
      // of the symbol. An unknown table and an unknown symbol both give -1.
      ids::Tables tables(env.game());
      const ids::Table* t = tables.find(eval_text(env, arg(0)));
      if (!t) return -1;
      const auto v = t->value_of(eval_text(env, arg(1)));
      return v ? *v : -1;
    }
    case Kind::ResolveStrRef: {
      // References and plain integers are already string numbers and pass through unchanged.
      // Translation references are resolved, and whatever else is given is read as text and
      // resolved as an inline string with only its male text filled in.
      const tp2parser::Value& v = arg(0);
      if (const auto* t = std::get_if<tp2parser::Tra>(&v))
        return dc::resolve_strref(env.game(), dlg::TlkString{dlg::TraRef{t->n}});
      if (const auto* s = std::get_if<tp2parser::Strref>(&v)) return s->n;
      if (const auto* i = std::get_if<tp2parser::Int>(&v)) return i->n;
      if (const auto* a = std::get_if<tp2parser::TraAt>(&v))
        return dc::resolve_strref(env.game(),
                                  dlg::TlkString{dlg::TraRef{static_cast<int>(eval_int(env, *a->index))}});
      dlg::LocalString local;
      local.male_text = eval_text(env, v);
      return dc::resolve_strref(env.game(), dlg::TlkString{dlg::InlineText{local}});
    }
    case Kind::StateWhichSays: return state_which_says(env, c);
    case Kind::ShortAt: {
      const std::string& b = buffer_or_fail(env, "SHORT_AT");
      const long long o = eval_int(env, arg(0));
      // The sign is tested before the cast, since a negative offset would turn into a huge
      // unsigned one. Both bytes must lie inside: in a file of 10 bytes the last valid offset is
      // 8.
      if (o < 0 || static_cast<unsigned long long>(o) + 2 > b.size())
        throw util::Failure(format("SHORT_AT at offset 0x%llx (2 bytes) is outside the file (%zu "
                                   "bytes)",
                                   o, b.size()));
      return util::short_at(b, static_cast<std::size_t>(o));
    }
    case Kind::StringLength: return static_cast<long long>(eval_text(env, arg(0)).size());
    case Kind::Index: {
      const util::Regex re(eval_text(env, arg(0)));
      util::Match m;
      const std::string t = eval_text(env, arg(1));
      return re.search(t, 0, &m) ? static_cast<long long>(m.start) : -1;
    }
    case Kind::IndexBuffer:
    case Kind::RindexBuffer: {
      const std::string& b = buffer_or_fail(env, dlexer::kind_name(c.name));
      const util::Regex re(eval_text(env, arg(0)));
      const long long o = eval_int(env, arg(1));
      util::Match m;
      if (c.name == Kind::IndexBuffer) {
        // An offset equal to the length is allowed, because a pattern that matches the empty text
        // can still match at the very end.
        if (o < 0 || static_cast<unsigned long long>(o) > b.size()) return -1;
        return re.search(b, static_cast<std::size_t>(o), &m) ? static_cast<long long>(m.start) : -1;
      }
      // Walks backwards from the offset, trying a match that starts exactly at each place. An
      // offset past the end is cut to the length, and a negative one skips the loop and gives -1.
      // In "abcabc" the pattern "abc" from 4 fails at 4 and is found at 3; the match itself may
      // run past the offset.
      long long from = std::min<long long>(o, static_cast<long long>(b.size()));
      for (long long p = from; p >= 0; --p)
        if (re.match_at(b, static_cast<std::size_t>(p))) return p;
      return -1;
    }
    case Kind::BufferLength:
      return static_cast<long long>(buffer_or_fail(env, "BUFFER_LENGTH").size());
    case Kind::This:
      if (!env.this_value) throw util::Failure("THIS is only known inside a WRITE_ value");
      return *env.this_value;
    // The operand is first made into text and that text is then read as a number or a variable's
    // name, so a name put together by substitution can be looked up.
    case Kind::Eval: return number_or_fail(env.vars(), eval_text(env, arg(0)));
    default:
      throw util::Failure(format("%s is not a value", dlexer::kind_name(c.name)));
  }
}

// binary_value asks this before it evaluates operands, because these operators need texts and
// eval_int would fail on words that name no variable.
bool is_string_comparison(Kind op) {
  switch (op) {
    case Kind::StringEqual: case Kind::StringEqualCase: case Kind::StringCompare:
    case Kind::StringCompareCase: case Kind::StringMatchesRegexp: case Kind::StringCompareRegexp:
    case Kind::StringContainsRegexp:
      return true;
    default:
      return false;
  }
}

// Two conventions meet here. The StringEqual kinds give 1 for equal texts, whereas the compare and
// regexp kinds give 0 for a match: StringCompare of "a" and "a" is 0 and so counts as false in a
// condition.
long long string_comparison(Env& env, const tp2parser::Binary& b) {
  const std::string a = eval_text(env, *b.a);
  const std::string c = eval_text(env, *b.b);
  switch (b.op) {
    case Kind::StringEqual: return a == c;
    case Kind::StringEqualCase: return util::upper(a) == util::upper(c);
    case Kind::StringCompare: return a == c ? 0 : 1;
    case Kind::StringCompareCase: return util::upper(a) == util::upper(c) ? 0 : 1;
    // Both kinds want the pattern to cover the whole text; StringContainsRegexp is content with a
    // match anywhere in it.
    case Kind::StringMatchesRegexp:
    case Kind::StringCompareRegexp: return regex_matches_whole(a, c) ? 0 : 1;
    case Kind::StringContainsRegexp: return util::Regex(c, true).search(a, 0) ? 0 : 1;
    default: return 0;
  }
}

long long power(long long base, long long exp) {
  // A negative exponent gives the fraction cut to an integer: 2 to the -1 is 0, while 1 stays 1
  // and -1 changes sign with odd exponents. A base of 0 gives 0 as well.
  if (exp < 0) return base == 1 ? 1 : base == -1 ? (exp % 2 ? -1 : 1) : 0;
  // Squares the base for each bit of the exponent and multiplies in those that are set. For 3 to
  // the 5, r becomes 3, b goes to 9 and 81, and r ends as 243. Unsigned arithmetic lets large
  // results wrap, and an exponent of 0 gives 1.
  unsigned long long r = 1, b = static_cast<unsigned long long>(base);
  for (; exp > 0; exp >>= 1) {
    if (exp & 1) r *= b;
    b *= b;
  }
  return static_cast<long long>(r);
}

// Arithmetic wraps at 64 bits instead of overflowing.
long long wrap(unsigned long long v) { return static_cast<long long>(v); }

long long binary_value(Env& env, const tp2parser::Binary& b) {
  // These come before the operands are evaluated, so that the right side is skipped when the left
  // decides. A script can thus guard a value that would fail, such as an unset variable.
  if (b.op == Kind::And) return is_true(env, *b.a) && is_true(env, *b.b);
  if (b.op == Kind::Or) return is_true(env, *b.a) || is_true(env, *b.b);
  if (is_string_comparison(b.op)) return string_comparison(env, b);
  const long long x = eval_int(env, *b.a);
  const long long y = eval_int(env, *b.b);
  const auto ux = static_cast<unsigned long long>(x), uy = static_cast<unsigned long long>(y);
  switch (b.op) {
    case Kind::Plus: return wrap(ux + uy);
    case Kind::Minus: return wrap(ux - uy);
    case Kind::Star: return wrap(ux * uy);
    case Kind::Slash:
    case Kind::Modulo:
      if (y == 0) throw util::Failure("division by zero");
      // The smallest 64-bit number divided by -1 does not fit and would be undefined, so the
      // wrapped quotient, x itself, and the remainder 0 are given directly. Other divisions cut
      // towards zero: -7 / 2 is -3 and the remainder is -1.
      if (x == LLONG_MIN && y == -1) return b.op == Kind::Slash ? x : 0;
      return b.op == Kind::Slash ? x / y : x % y;
    case Kind::Power: return power(x, y);
    // Shifting by a negative count or by 64 and more is undefined in C++, so those cases are
    // answered apart.
    case Kind::Shl: return y < 0 || y >= 64 ? 0 : wrap(ux << y);
    // Too large a shift leaves only the sign: -5 gives -1 and 5 gives 0.
    case Kind::Shr: return y < 0 || y >= 64 ? (x < 0 ? -1 : 0) : x >> y;
    case Kind::Lt: return x < y;
    case Kind::Le: return x <= y;
    case Kind::Gt: return x > y;
    case Kind::Ge: return x >= y;
    case Kind::Equals: case Kind::EqualsEquals: return x == y;
    case Kind::Ne: return x != y;
    case Kind::Bar: case Kind::Bor: return x | y;
    case Kind::Amp: case Kind::Band: return x & y;
    case Kind::Caret: case Kind::Bxor: return x ^ y;
    default:
      throw util::Failure(format("%s is not an operator of values", dlexer::kind_name(b.op)));
  }
}

// The identities a name of GAME_IS stands for.
bool identity_named(std::string_view asked, const std::string& identity) {
  // Only the asked name is lowered, so the identity has to be in lower case already to match.
  const std::string a = util::lower(asked);
  if (a == identity) return true;
  if (a == "tutu") return identity == "tutu_totsc";
  if (a == "bg2") return identity == "soa" || identity == "tob";
  if (a == "bg1") return identity == "totsc";
  return false;
}

std::vector<std::string> words_of(std::string_view list) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\r' || list[i] == '\n'))
      ++i;
    std::size_t j = i;
    while (j < list.size() && !(list[j] == ' ' || list[j] == '\t' || list[j] == '\r' || list[j] == '\n'))
      ++j;
    // Blanks at the end of the list leave an empty stretch, which this test drops: "soa  tob "
    // gives two words.
    if (j > i) out.emplace_back(list.substr(i, j - i));
    i = j;
  }
  return out;
}

// The identity of env's game, after the warning when it has none.
const GameIdentity& identity_of(Env& env) {
  static const load::Game* cached_game = nullptr;
  static std::string cached_key;
  static GameIdentity cached;
  // The address alone is not enough as a key: another game may come to lie at the same place, or
  // the same object may be changed. While the key stays the same, so do the answers, including
  // those that depended on resources being present.
  if (cached_game != &env.game() || cached_key != env.game().identity + "|" + env.game().directory) {
    cached = game_identity(env.game());
    cached_game = &env.game();
    cached_key = env.game().identity + "|" + env.game().directory;
  }
  // The flag belongs to the run, so the warning appears once in a run however many environments
  // ask.
  if (cached.identity.empty() && !env.run().identity_warned) {
    env.run().identity_warned = true;
    util::log_and_print("WARNING: the game could not be identified; GAME_IS, GAME_INCLUDES and "
                        "ENGINE_IS are false\n");
  }
  return cached;
}

}  // namespace

// ---------------------------------------------------------------------------

const std::string* Array::find(const Key& key) const {
  // The index maps a key to its position in entries_, which holds the keys and values in the order
  // they were first set.
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void Array::set(const Key& key, std::string value) {
  const auto it = index_.find(key);
  // Setting an existing key replaces the value in place, so the element keeps its position in the
  // order.
  if (it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  // The size is taken before the entry is appended, and so is the position the new entry will get.
  // The two lines must stay in this order.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(key, std::move(value));
}

// Both containers have to be emptied together; a position left in the index would point at an
// entry that is gone.
void Array::clear() {
  entries_.clear();
  index_.clear();
}

const std::string* Variables::get(const std::string& name) const {
  const auto it = vars.find(name);
  return it == vars.end() ? nullptr : &it->second;
}

void Variables::set(const std::string& name, std::string value) { vars[name] = std::move(value); }

void Variables::erase(const std::string& name) { vars.erase(name); }

// A missing array is created empty by this access. Code that only reads should use find_array,
// which returns null instead.
Array& Variables::array(const std::string& name) { return arrays[name]; }

const Array* Variables::find_array(const std::string& name) const {
  const auto it = arrays.find(name);
  return it == arrays.end() ? nullptr : &it->second;
}

std::shared_ptr<RunState> start_run(const InstallContext& ctx) {
  // The functions must be registered before the table is taken on the third line, or this run
  // would start without them.
  tp_builtins::register_installer_functions();
  auto run = std::make_shared<RunState>();
  run->functions = builtin_functions();
  Variables& v = run->vars;
  std::string folder = ctx.tp2_file;
  for (char& c : folder)
    if (c == '\\') c = '/';
  // The folder is the path up to the last slash: "mymod\setup.tp2" gives "mymod". A file without a
  // folder gives its name without the extension, so "mymod.tp2" also gives "mymod".
  const std::size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos) {
    folder.resize(slash);
  } else {
    const std::size_t dot = folder.find_last_of('.');
    if (dot != std::string::npos) folder.resize(dot);
  }
  v.set("MOD_FOLDER", folder);
  v.set("TAB", "\t");
  v.set("LNL", "\n");
  v.set("MNL", "\r");
  v.set("WNL", "\r\n");
  // The 64-bit 1 matters for BIT31, which is to be 2147483648 and would not fit a 32-bit int.
  for (int i = 0; i < 32; ++i) v.set_int(format("BIT%d", i), 1LL << i);
  if (ctx.language) v.set("LANGUAGE", ctx.language->directory);
  return run;
}

void set_language_variable(InstallContext& ctx) {
  // A run started here already has LANGUAGE; the next line serves a run that began before the
  // language was chosen or changed.
  if (!ctx.run) ctx.run = start_run(ctx);
  if (ctx.language) ctx.run->vars.set("LANGUAGE", ctx.language->directory);
}

// Makes spellings of the same path comparable: "MyMod\Setup.TP2" becomes "mymod/setup.tp2".
std::string fold_mod_name(std::string_view name) {
  std::string s = util::lower(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The run belongs to the context, so later environments on the same context see the variables
// earlier ones have set.
Env::Env(InstallContext& c) : ctx(c) {
  if (!ctx.run) ctx.run = start_run(ctx);
}

// Goes through the text once and does not look into inserted values: if a is "%b%", then "%a%"
// gives "%b%" even when b is set. Unknown names stay as written, percent signs included.
std::string substitute(const Variables& vars, std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t p = text.find('%', i);
    if (p == std::string_view::npos) break;
    std::size_t j = p + 1;
    while (j < text.size() && name_char(text[j])) ++j;
    // The last condition refuses an empty name, so "%%" stays as it is.
    if (j < text.size() && text[j] == '%' && j > p + 1) {
      if (const std::string* v = vars.get(std::string(text.substr(p + 1, j - p - 1)))) {
        out.append(text, i, p - i);
        out += *v;
        i = j + 1;
        continue;
      }
      // "%a%b%": the closing % of an unknown name may open the next one.
      out.append(text, i, j - i);
      // Continues on the closing percent sign rather than behind it. With only b set, to 7,
      // "%a%b%" first yields "%a", then "%b%" is found and the result is "%a7".
      i = j;
      continue;
    }
    out.append(text, i, j - i);
    i = j;
  }
  out.append(text, i, std::string_view::npos);
  return out;
}

std::string substitute(const Env& env, std::string_view text) { return substitute(env.vars(), text); }

long long eval_int(Env& env, const tp2parser::Value& v) {
  using namespace tp2parser;
  if (const auto* i = std::get_if<Int>(&v)) return i->n;
  if (const auto* s = std::get_if<Str>(&v)) return number_or_fail(env.vars(), substitute(env, s->text));
  if (const auto* w = std::get_if<Var>(&v)) {
    const std::string t = substitute(env, w->name);
    // The size of the source file stands in only where the script has no variable of this name;
    // its own one wins.
    if (t == "SOURCE_SIZE" && env.source_size && !env.vars().has(t)) return *env.source_size;
    return number_or_fail(env.vars(), t);
  }
  if (const auto* t = std::get_if<Tra>(&v))
    return dc::resolve_strref(env.game(), dlg::TlkString{dlg::TraRef{t->n}});
  if (const auto* r = std::get_if<Strref>(&v)) return r->n;
  if (const auto* a = std::get_if<TraAt>(&v))
    return dc::resolve_strref(env.game(),
                              dlg::TlkString{dlg::TraRef{static_cast<int>(eval_int(env, *a->index))}});
  if (const auto* u = std::get_if<Unary>(&v)) {
    const long long x = eval_int(env, *u->a);
    switch (u->op) {
      case Kind::Not: case Kind::Bang: return x == 0;
      // Works on the low 32 bits and extends the sign: the complement of 0 is -1, and that of
      // 0xffffffff is 0. Higher bits of the operand are lost.
      case Kind::Bnot: return static_cast<std::int32_t>(~static_cast<std::uint32_t>(x));
      // Subtracting as unsigned lets the smallest 64-bit number wrap to itself, where a plain
      // minus would overflow.
      case Kind::Minus: return wrap(0ULL - static_cast<unsigned long long>(x));
      default: throw util::Failure(format("%s is not an operator of values", dlexer::kind_name(u->op)));
    }
  }
  if (const auto* b = std::get_if<Binary>(&v)) return binary_value(env, *b);
  // Only the chosen branch is evaluated, so the other may hold a value that would fail.
  if (const auto* c = std::get_if<Cond>(&v)) return is_true(env, *c->c) ? eval_int(env, *c->a) : eval_int(env, *c->b);
  if (const auto* c = std::get_if<Call>(&v)) return call_value(env, *c);
  if (const auto* e = std::get_if<Elem>(&v)) return number_or_fail(env.vars(), element_value(env, *e));
  throw util::Failure("a value of an unknown form");
}

std::string eval_text(Env& env, const tp2parser::Value& v) {
  using namespace tp2parser;
  // A literal keeps its spelling from the script where one is recorded, which computed numbers do
  // not have.
  if (const auto* i = std::get_if<Int>(&v)) return i->text.empty() ? std::to_string(i->n) : i->text;
  if (const auto* s = std::get_if<Str>(&v)) return substitute(env, s->text);
  // A bare variable reads as its own name here, whereas eval_int looks up its value. In a text the
  // value has to be asked for with percent signs.
  if (const auto* w = std::get_if<Var>(&v)) return substitute(env, w->name);
  if (const auto* t = std::get_if<Tra>(&v)) return tlk_text(env, dlg::TlkString{dlg::TraRef{t->n}});
  if (const auto* r = std::get_if<Strref>(&v))
    return tlk_text(env, dlg::TlkString{dlg::Strref{r->n}});
  if (const auto* a = std::get_if<TraAt>(&v))
    return tlk_text(env, dlg::TlkString{dlg::TraRef{static_cast<int>(eval_int(env, *a->index))}});
  if (const auto* e = std::get_if<Elem>(&v)) return element_value(env, *e);
  // EVAL of a text is its substitution, which reading it as a text does.
  if (const auto* c = std::get_if<Call>(&v); c && c->name == Kind::Eval)
    return eval_text(env, c->args.at(0));
  // What remains is computed as a number and written in decimal: 1 + 2 becomes "3", and a true
  // condition "1".
  return std::to_string(eval_int(env, v));
}

Result eval(Env& env, const tp2parser::Value& v) {
  using namespace tp2parser;
  Result r;
  // These forms keep their text, and count as integers only if that text itself is one. With x =
  // 5, "%x%" gives 5, but the bare name x gives the text "x" with is_int false.
  if (std::holds_alternative<Str>(v) || std::holds_alternative<Var>(v) ||
      std::holds_alternative<Elem>(v)) {
    r.text = eval_text(env, v);
    if (const auto n = util::int_of_text(r.text)) {
      r.n = *n;
    } else {
      r.is_int = false;
    }
    return r;
  }
  r.n = eval_int(env, v);
  r.text = std::to_string(r.n);
  return r;
}

// A text that is neither a number nor a variable leading to one is a failure here, not false.
bool is_true(Env& env, const tp2parser::Value& v) { return eval_int(env, v) != 0; }

std::string tlk_text(Env& env, const dlg::TlkString& s) {
  // Translation comes first, because a reference may turn out to be either local text or a string
  // number, and the two are read differently below.
  const dlg::TlkString meant = dc::final_translation(s);
  if (const dlg::LocalString* l = dlg::local_text(meant)) return l->male_text;
  if (const auto* r = std::get_if<dlg::Strref>(&meant)) {
    const auto& table = env.game().tlk;
    // A number outside the game's string table gives an empty text instead of a failure. The
    // negative case is tested before the cast to unsigned.
    if (r->n >= 0 && static_cast<std::size_t>(r->n) < table.size())
      return std::string(table[static_cast<std::size_t>(r->n)].text.view());
    return "";
  }
  return dc::display_string(env.game(), meant);
}

std::string target_name(Env& env, const tp2parser::Target& target) {
  return target.eval ? substitute(env, target.name) : target.name;
}

// Assigning an element creates the array if need be, and its keys are evaluated here, after the
// caller has already worked out the value.
void assign(Env& env, const tp2parser::Target& target, std::string value) {
  if (target.is_element) {
    env.vars().array(target_name(env, target)).set(element_key(env, target.keys), std::move(value));
    return;
  }
  env.vars().set(target_name(env, target), std::move(value));
}

// Null means not set. Unlike assign, this creates no array.
const std::string* read_target(Env& env, const tp2parser::Target& target) {
  if (target.is_element) {
    const Array* a = env.vars().find_array(target_name(env, target));
    return a ? a->find(element_key(env, target.keys)) : nullptr;
  }
  return env.vars().get(target_name(env, target));
}

std::optional<long long> integer_text(std::string_view text) { return util::int_of_text(text); }

GameIdentity game_identity(const load::Game& game) {
  GameIdentity out;
  out.identity = game.identity;
  for (const family::Row& row : family::rows()) {
    // The first row with the game's identity is used. If no row fits, the identity is kept but the
    // includes and the engine stay empty, so game_includes and engine_is answer false.
    if (row.identity != game.identity) continue;
    for (const char* part : row.includes) out.includes.emplace_back(part);
    // These parts count only if the game has the resource that goes with them.
    for (const auto& [part, resource] : row.includes_when) {
      const auto [name, ext] = util::split_ext(resource);
      if (load::has_resource(game, true, name, ext)) out.includes.emplace_back(part);
    }
    // A row may have a null engine, from which a std::string must not be built.
    out.engine = row.engine ? row.engine : "";
    break;
  }
  return out;
}

// The operand is a list of names, and one that fits is enough: "bg2 tutu" is true for soa, tob or
// tutu_totsc.
bool game_is(Env& env, std::string_view names) {
  const GameIdentity& id = identity_of(env);
  if (id.identity.empty()) return false;
  for (const std::string& n : words_of(names))
    if (identity_named(n, id.identity)) return true;
  return false;
}

bool game_includes(Env& env, std::string_view names) {
  const GameIdentity& id = identity_of(env);
  for (const std::string& n : words_of(names))
    for (const std::string& part : id.includes)
      if (util::lower(n) == part) return true;
  return false;
}

bool engine_is(Env& env, std::string_view names) {
  const GameIdentity& id = identity_of(env);
  if (id.engine.empty()) return false;
  for (const std::string& n : words_of(names))
    if (util::lower(n) == id.engine) return true;
  return false;
}

}  // namespace tavik::tp
