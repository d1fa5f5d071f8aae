/*
 * Turns the text of a compiled script into a Script tree and back, and finds which object layout a
 * game's scripts use. read_bcs drives one Reader, a cursor over the caller's bytes, through nested
 * pairs of tags, and the first token out of place throws; write_bcs walks the tree in the same
 * order. A tag opens and closes its record with the same two letters, so position alone tells
 * which it is. game_object_numbers reads one script through first_object_numbers and keeps the
 * answer in known_layout, the state shared between calls.
 */
#include "resources/bcs.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/text.h"
#include "resources/key.h"
#include "resources/load.h"

namespace tavik::bcs {

namespace {

constexpr std::uint16_t bcs_type = 0x3EF;
// How much of the text found is quoted in a message.
constexpr std::size_t quoted_bytes = 20;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

// Reads the tokens of a compiled script: two-capital tags, decimal numbers
// with an optional "-", and strings between double quotes. Blanks between
// them may be absent ("100AC").
class Reader {
 public:
  // The bytes and the file name are both borrowed, so they must outlive the Reader; the name is
  // used when a message is built.
  Reader(std::string_view bytes, const std::string& file) : s_(bytes), file_(file) {}

  // A tag has exactly two characters, hence the fixed step. On a mismatch the cursor has passed
  // blanks only, so the message points at the offending token.
  void tag(const char* t) {
    if (!at_tag(t)) fail(t);
    pos_ += 2;
  }
  // Looks without consuming the tag. At the end of the bytes it answers false, which is how a
  // script cut short leaves the loops of read_bcs: the next check fails and throws.
  bool at_tag(const char* t) {
    skip();
    return s_.size() - pos_ >= 2 && s_[pos_] == t[0] && s_[pos_ + 1] == t[1];
  }
  // A lone "-" is no number; a digit must follow it directly.
  bool at_number() {
    skip();
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    return is_digit(c) || (c == '-' && pos_ + 1 < s_.size() && is_digit(s_[pos_ + 1]));
  }
  std::int32_t number() {
    if (!at_number()) fail("a number");
    const std::size_t start = pos_;
    const bool negative = s_[pos_] == '-';
    if (negative) ++pos_;
    long long v = 0;
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      // The test after each digit keeps v within 32 bits before it is multiplied again, so the
      // 64-bit sum cannot overflow however many digits follow.
      v = v * 10 + (s_[pos_] - '0');
      // Beyond what 32 bits hold either way: the largest unsigned value is
      // kept as its signed form, as the writer writes it.
      if (v > 0xFFFFFFFFLL) {
        pos_ = start;
        fail("a 32-bit number");
      }
      ++pos_;
    }
    if (negative) {
      if (v > 0x80000000LL) {
        pos_ = start;
        fail("a 32-bit number");
      }
      v = -v;
    }
    // Values from 2^31 up become their negative twin: 4294967295 gives -1, and 2147483648 gives
    // the same result as -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  std::string string() {
    skip();
    if (pos_ >= s_.size() || s_[pos_] != '"') fail("a string");
    // There is no escape: the next double quote ends the string, and line breaks before it are
    // kept. put_string refuses a quote for the same reason.
    const std::size_t close = s_.find('"', pos_ + 1);
    if (close == std::string_view::npos) fail("a string");
    std::string out(s_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return out;
  }
  void end() {
    skip();
    if (pos_ != s_.size()) fail("the end of the file");
  }
  std::size_t offset() {
    skip();
    return pos_;
  }
  [[noreturn]] void fail(const std::string& expected) {
    skip();
    const std::string found(s_.substr(pos_, quoted_bytes));
    throw util::Failure(util::format("[%s]: not a compiled script: expected %s at byte %d, found [%s]",
                                     file_.c_str(), expected.c_str(), static_cast<int>(pos_),
                                     found.c_str()));
  }

 private:
  void skip() {
    while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
  }
  std::string_view s_;
  const std::string& file_;
  std::size_t pos_ = 0;
};

ScriptObject read_object(Reader& r, const std::string& file) {
  const std::size_t at = r.offset();
  r.tag("OB");
  ScriptObject o;
  int count = 0;
  // Numbers past the twelfth are counted but not stored, so the message can give the real count:
  // an object of 15 numbers is reported as such and not as a syntax error.
  while (r.at_number()) {
    const std::int32_t v = r.number();
    if (count < object_numbers) o.numbers[static_cast<std::size_t>(count)] = v;
    ++count;
  }
  if (count != object_numbers)
    throw util::Failure(util::format(
        "[%s]: objects of %d numbers at byte %d; only the 12-number layout is supported",
        file.c_str(), count, static_cast<int>(at)));
  o.name = r.string();
  r.tag("OB");
  return o;
}

Trigger read_trigger(Reader& r, const std::string& file) {
  Trigger t;
  r.tag("TR");
  // The fields come in the order of the file, with the flags between n1 and n2 and the object
  // last; write_bcs has to list them alike.
  t.id = r.number();
  t.n1 = r.number();
  t.flags = r.number();
  t.n2 = r.number();
  t.n3 = r.number();
  t.str1 = r.string();
  t.str2 = r.string();
  t.object = read_object(r, file);
  r.tag("TR");
  return t;
}

Action read_action(Reader& r, const std::string& file) {
  Action a;
  r.tag("AC");
  a.id = r.number();
  // Three complete objects, each with its own pair of OB tags, stand between the id and the five
  // numbers.
  a.actor = read_object(r, file);
  a.object2 = read_object(r, file);
  a.object3 = read_object(r, file);
  a.n1 = r.number();
  a.x = r.number();
  a.y = r.number();
  a.n2 = r.number();
  a.n3 = r.number();
  a.str1 = r.string();
  a.str2 = r.string();
  r.tag("AC");
  return a;
}

void put_number(std::string& out, std::int32_t v) { out += std::to_string(v); }

void put_string(std::string& out, const std::string& s) {
  if (s.find('"') != std::string::npos)
    throw util::Failure("a string of a compiled script cannot contain a double quote");
  out += '"';
  out += s;
  out += '"';
}

void put_object(std::string& out, const ScriptObject& o) {
  out += "OB\n";
  // The twelfth number gets a space too, and the closing tag follows the quote of the name
  // directly.
  for (std::int32_t v : o.numbers) {
    put_number(out, v);
    out += ' ';
  }
  put_string(out, o.name);
  out += "OB\n";
}

// What game_object_numbers found, for the game at that address and directory.
struct KnownLayout {
  // The address alone would not do, since another Game may later sit at the same one; the
  // directory is compared as well.
  const load::Game* game = nullptr;
  std::string directory;
  int numbers = object_numbers;
};
std::optional<KnownLayout> known_layout;

}  // namespace

bool ScriptObject::empty() const {
  return name.empty() && std::all_of(numbers.begin(), numbers.end(), [](std::int32_t v) { return v == 0; });
}

Script read_bcs(std::string_view bytes, const std::string& file) {
  Reader r(bytes, file);
  Script script;
  r.tag("SC");
  // The opening SC is already consumed, so the next SC in this place closes the script; "SC SC" is
  // a script without blocks.
  while (!r.at_tag("SC")) {
    if (!r.at_tag("CR")) r.fail("CR or SC");
    r.tag("CR");
    Block b;
    r.tag("CO");
    while (!r.at_tag("CO")) {
      if (!r.at_tag("TR")) r.fail("TR or CO");
      b.triggers.push_back(read_trigger(r, file));
    }
    r.tag("CO");
    r.tag("RS");
    while (!r.at_tag("RS")) {
      if (!r.at_tag("RE")) r.fail("RE or RS");
      r.tag("RE");
      Response resp;
      resp.weight = r.number();
      while (!r.at_tag("RE")) {
        if (!r.at_tag("AC")) r.fail("AC or RE");
        resp.actions.push_back(read_action(r, file));
      }
      r.tag("RE");
      b.responses.push_back(std::move(resp));
    }
    r.tag("RS");
    r.tag("CR");
    script.blocks.push_back(std::move(b));
  }
  r.tag("SC");
  r.end();
  return script;
}

std::string write_bcs(const Script& script) {
  std::string out = "SC\n";
  for (const Block& b : script.blocks) {
    out += "CR\nCO\n";
    for (const Trigger& t : b.triggers) {
      out += "TR\n";
      for (std::int32_t v : {t.id, t.n1, t.flags, t.n2, t.n3}) {
        put_number(out, v);
        out += ' ';
      }
      put_string(out, t.str1);
      out += ' ';
      put_string(out, t.str2);
      out += ' ';
      put_object(out, t.object);
      out += "TR\n";
    }
    out += "CO\nRS\n";
    for (const Response& resp : b.responses) {
      out += "RE\n";
      // No blank follows the weight: AC or RE comes straight after it, as in 100AC, and the number
      // ends at the first character that is no digit.
      put_number(out, resp.weight);
      for (const Action& a : resp.actions) {
        out += "AC\n";
        put_number(out, a.id);
        put_object(out, a.actor);
        put_object(out, a.object2);
        put_object(out, a.object3);
        put_number(out, a.n1);
        out += ' ';
        put_number(out, a.x);
        out += ' ';
        put_number(out, a.y);
        out += ' ';
        put_number(out, a.n2);
        out += ' ';
        put_number(out, a.n3);
        put_string(out, a.str1);
        out += ' ';
        put_string(out, a.str2);
        out += " AC\n";
      }
      out += "RE\n";
    }
    out += "RS\nCR\n";
  }
  out += "SC\n";
  return out;
}

std::optional<int> first_object_numbers(std::string_view bytes) {
  // A named string, because the Reader keeps a reference to it; a temporary would be gone once the
  // constructor returned.
  const std::string file;
  Reader r(bytes, file);
  try {
    r.tag("SC");
    // The first object is the first OB tag; every tag before it is two
    // capitals, every other token a number or a string.
    while (!r.at_tag("OB")) {
      // Strings are consumed whole, so the letters OB inside one are not taken for the tag. Each
      // branch consumes a token, and the end of the bytes fits none of them.
      if (r.at_number())
        r.number();
      else if (r.offset() < bytes.size() && bytes[r.offset()] == '"')
        r.string();
      else if (r.offset() + 1 < bytes.size() && is_capital(bytes[r.offset()]) &&
               is_capital(bytes[r.offset() + 1]))
        r.tag(std::string(bytes.substr(r.offset(), 2)).c_str());
      else
        return std::nullopt;
    }
    r.tag("OB");
    int count = 0;
    while (r.at_number()) {
      r.number();
      ++count;
    }
    return count;
  } catch (const util::Failure&) {
    // A number out of range or a string left open throws in the Reader; to the caller that is the
    // same as finding no object.
    return std::nullopt;
  }
}

int game_object_numbers(load::Game& game) {
  if (known_layout && known_layout->game == &game && known_layout->directory == game.directory)
    return known_layout->numbers;
  int numbers = object_numbers;
  // Only the first BCS entry of the key is tried. Without one, 12 stands and nothing is logged.
  const auto first = std::find_if(game.key.resources.begin(), game.key.resources.end(),
                                  [](const key::KeyResource& r) { return r.type == bcs_type; });
  if (first != game.key.resources.end()) {
    std::optional<int> found;
    try {
      found = first_object_numbers(load::load_resource(game, true, first->name, "BCS").bytes);
    } catch (const util::Failure&) {
    }
    if (found)
      numbers = *found;
    else
      util::log_only("script layout: [%s] unreadable, BG assumed\n", (first->name + ".BCS").c_str());
  }
  // The fallback is remembered as well, so a script that could not be read is not loaded again on
  // the next call.
  known_layout = KnownLayout{&game, game.directory, numbers};
  return numbers;
}

void forget_game_layout() { known_layout.reset(); }

std::optional<std::string> layout_problem(int numbers) {
  if (numbers == object_numbers) return std::nullopt;
  return util::format("this game's scripts use objects of %d numbers; only the 12-number layout "
                      "is supported",
                      numbers);
}

}  // namespace tavik::bcs
