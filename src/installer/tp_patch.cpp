// Patches over the file being patched.

#include "installer/tp_patch.h"

#include <algorithm>
#include <map>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compiler/bafc.h"
#include "compiler/dc.h"
#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/paths.h"
#include "foundation/util_regex.h"
#include "foundation/var.h"
#include "installer/tp.h"
#include "installer/tp_eval.h"
#include "installer/tp_run.h"
#include "resources/ids.h"
#include "script/dparser.h"
#include "dialogue/dlg.h"

namespace tavik::tp_patch {

namespace {

using util::format;

// Prints the ERROR line of `text` and throws it.
[[noreturn]] void fail(const std::string& text) {
  util::log_and_print("ERROR: %s\n", text.c_str());
  throw util::Failure(text);
}

// ---------------------------------------------------------------------------
// 2DA lines

struct Line {
  // These are offsets, not copies, so a Line describes the buffer only as long as the buffer keeps
  // its length. set_2da makes a single replacement with them and then drops them.
  std::size_t start = 0, end = 0;  // the line's bytes without its line end
  std::vector<std::pair<std::size_t, std::size_t>> fields;  // (start, end) in the buffer
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The lines of the buffer; a line end at the very end starts no line.
std::vector<Line> lines_of(std::string_view buffer) {
  // A line without any field still gets an entry with an empty field list, and an empty buffer
  // gives no lines. For "a b" followed by CR LF, the line spans 0 to 3 with fields (0,1) and
  // (2,3), and the scan goes on at 5.
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < buffer.size()) {
    Line line;
    line.start = pos;
    std::size_t end = pos;
    while (end < buffer.size() && buffer[end] != '\r' && buffer[end] != '\n') ++end;
    line.end = end;
    for (std::size_t i = pos; i < end;) {
      while (i < end && is_blank(buffer[i])) ++i;
      if (i == end) break;
      std::size_t j = i;
      while (j < end && !is_blank(buffer[j])) ++j;
      line.fields.emplace_back(i, j);
      i = j;
    }
    lines.push_back(std::move(line));
    // One line end: CR LF, or a single CR or LF.
    if (end < buffer.size() && buffer[end] == '\r') ++end;
    if (end < buffer.size() && buffer[end] == '\n') ++end;
    pos = end;
  }
  return lines;
}

// Lines with fewer fields than `required` are not rows, which is how callers step over the
// signature and default lines of a table. A `required` of 0 or less counts every line, blank ones
// included.
long long rows_with(const std::vector<Line>& lines, long long required) {
  return std::count_if(lines.begin(), lines.end(), [&](const Line& l) {
    return static_cast<long long>(l.fields.size()) >= required;
  });
}

// The line of field `column` of row `row` among the lines with at least
// `required` fields; fails, after its ERROR line, when there is none.
const Line& cell_line(const Pair& pair, std::string_view keyword, const std::vector<Line>& lines,
                      long long row, long long column, long long required) {
  // Rows are numbered from 0 among the qualifying lines. With lines of 1, 1, 3 and 4 fields and
  // `required` 3, row 0 is the third line and row 1 the fourth. The result refers into `lines`, so
  // the caller must keep that vector alive while it uses the line.
  long long seen = 0;
  for (const Line& line : lines) {
    if (static_cast<long long>(line.fields.size()) < required) continue;
    // A negative row matches no value of `seen`, so it runs through the loop and ends in the
    // failure below, as a row past the end does.
    if (seen++ != row) continue;
    if (column >= 0 && static_cast<unsigned long long>(column) < line.fields.size()) return line;
    // The row exists but is too short for the column; later rows cannot answer the request, so the
    // search stops and fails.
    break;
  }
  fail(format("[%s] -> [%s] %.*s: row %lld column %lld is not in the table (%lld rows of at "
              "least %lld fields)",
              pair.source.c_str(), pair.target.c_str(), static_cast<int>(keyword.size()),
              keyword.data(), row, column, rows_with(lines, required), required));
}

// The string-reference fields of creature files (names and sound slots),
// item files (names and descriptions) and store files (name), by the names
// patches use for them. Listed in this order when a location is unknown.
struct Location {
  const char* name;
  int offset;
};
// The lookup goes by name alone and does not look at the kind of file. Several names therefore
// share an offset, such as NAME2 and STORE_NAME at 0x0C, or EXISTANCE1 and HIDDEN_IN_SHADOWS at
// 0x1BC. A name itself must occur once, since the first match wins.
constexpr Location location_table[] = {
    {"NAME1", 0x08},
    {"NAME2", 0x0C},
    {"STORE_NAME", 0x0C},
    {"UNIDENTIFIED_DESC", 0x50},
    {"DESC", 0x54},
    {"INITIAL_MEETING", 0xA4},
    {"MORALE", 0xA8},
    {"HAPPY", 0xAC},
    {"UNHAPPY_ANNOYED", 0xB0},
    {"UNHAPPY_SERIOUS", 0xB4},
    {"UNHAPPY_BREAKING", 0xB8},
    {"LEADER", 0xBC},
    {"TIRED", 0xC0},
    {"BORED", 0xC4},
    {"BATTLE_CRY1", 0xC8},
    {"BATTLE_CRY2", 0xCC},
    {"BATTLE_CRY3", 0xD0},
    {"BATTLE_CRY4", 0xD4},
    {"BATTLE_CRY5", 0xD8},
    {"ATTACK1", 0xDC},
    {"ATTACK2", 0xE0},
    {"ATTACK3", 0xE4},
    {"ATTACK4", 0xE8},
    {"DAMAGE", 0xEC},
    {"DYING", 0xF0},
    {"HURT", 0xF4},
    {"AREA_FOREST", 0xF8},
    {"AREA_CITY", 0xFC},
    {"AREA_DUNGEON", 0x100},
    {"AREA_DAY", 0x104},
    {"AREA_NIGHT", 0x108},
    {"SELECT_COMMON1", 0x10C},
    {"SELECT_COMMON2", 0x110},
    {"SELECT_COMMON3", 0x114},
    {"SELECT_COMMON4", 0x118},
    {"SELECT_COMMON5", 0x11C},
    {"SELECT_COMMON6", 0x120},
    {"SELECT_ACTION1", 0x124},
    {"SELECT_ACTION2", 0x128},
    {"SELECT_ACTION3", 0x12C},
    {"SELECT_ACTION4", 0x130},
    {"SELECT_ACTION5", 0x134},
    {"SELECT_ACTION6", 0x138},
    {"SELECT_ACTION7", 0x13C},
    {"INTERACTION1", 0x140},
    {"INTERACTION2", 0x144},
    {"INTERACTION3", 0x148},
    {"INTERACTION4", 0x14C},
    {"INTERACTION5", 0x150},
    {"INSULT", 0x154},
    {"COMPLIMENT1", 0x160},
    {"COMPLIMENT2", 0x164},
    {"COMPLIMENT3", 0x168},
    {"SPECIAL1", 0x16C},
    {"SPECIAL2", 0x170},
    {"SPECIAL3", 0x174},
    {"REACT_TO_DIE_GENERAL", 0x178},
    {"REACT_TO_DIE_SPECIFIC", 0x17C},
    {"MISCELLANEOUS", 0x180},
    {"RESPONSE_TO_COMPLIMENT2", 0x184},
    {"RESPONSE_TO_COMPLIMENT3", 0x188},
    {"RESPONSE_TO_INSULT1", 0x18C},
    {"RESPONSE_TO_INSULT2", 0x190},
    {"RESPONSE_TO_INSULT3", 0x194},
    {"DIALOGUE_HOSTILE", 0x198},
    {"DIALOGUE_DEFAULT", 0x19C},
    {"SELECT_RARE1", 0x1A0},
    {"SELECT_RARE2", 0x1A4},
    {"CRITICAL_HIT", 0x1A8},
    {"CRITICAL_MISS", 0x1AC},
    {"TARGET_IMMUNE", 0x1B0},
    {"INVENTORY_FULL", 0x1B4},
    {"PICKED_POCKET", 0x1B8},
    {"EXISTANCE1", 0x1BC},
    {"EXISTANCE2", 0x1C0},
    {"EXISTANCE3", 0x1C4},
    {"EXISTANCE4", 0x1C8},
    {"EXISTANCE5", 0x1CC},
    {"HIDDEN_IN_SHADOWS", 0x1BC},
    {"SPELL_DISRUPTED", 0x1C0},
    {"SET_A_TRAP", 0x1C4},
    {"BIO", 0x1CC},
    // Creature fields the mods' patches name: dialogue, death variable and
    // scripts.
    {"DIALOG", 0x2CC},
    {"DEATHVAR", 0x280},
    {"SCRIPT_OVERRIDE", 0x248},
    {"SCRIPT_CLASS", 0x250},
    {"SCRIPT_RACE", 0x258},
    {"SCRIPT_GENERAL", 0x260},
    {"SCRIPT_DEFAULT", 0x268},
    {"IDENTIFIED_DESC", 0x54},
    {"UNHAPPY_BREAKING_POINT", 0xB8},
};
// Adding or removing a row stops the build here until the number is changed too.
static_assert(std::size(location_table) == 91);

// `pattern` with every run of more than two repetition stars cut to two.
// The regex library refuses four stars in a row ("Regular expression too
// big"), which mods write for the "****" of a 2DA table; x*** and x** match
// what x* matches, and a run at the start (a literal star, then stars) keeps
// its meaning too.
std::string tame_stars(std::string_view pattern) {
  std::string out;
  int run = 0;
  bool escaped = false;
  for (char c : pattern) {
    // An escaped character is a literal, so an escaped star does not count as a repetition: a
    // backslash followed by three stars keeps all three, one literal and two repeating. Resetting
    // `run` also separates the stars on either side of the escape.
    if (escaped) {
      escaped = false;
      run = 0;
    } else if (c == '\\') {
      escaped = true;
      run = 0;
    } else if (c == '*') {
      // The third and later stars in a row skip the append below, so x**** becomes x**.
      if (++run > 2) continue;
    } else {
      run = 0;
    }
    out += c;
  }
  return out;
}

// This is the one place where Search decides how a pattern is read: without `regexp` the pattern
// is quoted, so characters such as "." or "*" match themselves. The replacing, counting and
// REPLACE_EVALUATE code all come through here.
util::Regex compile(std::string_view pattern, const Search& how) {
  const std::string p = how.regexp ? tame_stars(pattern) : util::regex_quote(pattern);
  return util::Regex(p, how.case_insensitive);
}

}  // namespace

// The comparison is exact, so "name1" is not found. An empty result means the word is no location,
// and the caller goes on to read it as a value.
std::optional<long long> location_offset(std::string_view name) {
  for (const Location& l : location_table)
    if (name == l.name) return l.offset;
  return std::nullopt;
}

void list_locations() {
  for (const Location& l : location_table)
    util::log_and_print("\tKnown symbolic location [%s] means 0x%x\n", l.name, l.offset);
}

// ---------------------------------------------------------------------------
// Reads and writes at an offset

void check_range(const Pair& pair, std::string_view keyword, long long off, long long n,
                 std::size_t length) {
  const auto len = static_cast<long long>(length);
  // The comparison subtracts instead of adding off + n, which could overflow for huge operands.
  // With 100 bytes, offset 98 and n 4, the test 4 <= 2 fails. An n of 0 passes at offset 100, the
  // very end, and insert_bytes relies on that to append.
  if (off >= 0 && n >= 0 && off <= len && n <= len - off) return;
  fail(format("[%s] -> [%s] %.*s at offset 0x%x (%d bytes) is outside the file (%d bytes)",
              pair.source.c_str(), pair.target.c_str(), static_cast<int>(keyword.size()),
              keyword.data(), static_cast<unsigned>(off), static_cast<int>(n),
              static_cast<int>(length)));
}

long long read_int(const Pair& pair, std::string_view keyword, std::string_view buffer,
                   long long off, int size) {
  // The range is checked with `size` before the cast to an unsigned offset, so a negative offset
  // ends in the error and does not turn into a huge index. Sizes other than 1 and 2 are read as a
  // 32-bit number, so the callers must pass 4 for those.
  check_range(pair, keyword, off, size, buffer.size());
  const auto o = static_cast<std::size_t>(off);
  switch (size) {
    case 1: return util::byte_at(buffer, o);
    case 2: return util::short_at(buffer, o);
    default: return util::int_at(buffer, o);
  }
}

std::string read_ascii(const Pair& pair, std::string_view keyword, std::string_view buffer,
                       long long off, long long n) {
  check_range(pair, keyword, off, n, buffer.size());
  return util::text_at(buffer, static_cast<std::size_t>(off), static_cast<std::size_t>(n));
}

void write_int(const Pair& pair, std::string_view keyword, std::string& buffer, long long off,
               int size, long long value, bool based) {
  // The value is turned into bytes first and the offset is checked afterwards, so when both are
  // bad the message is about the value. Either way the buffer is unchanged on failure.
  const std::string kw(keyword);
  std::string bytes;
  switch (size) {
    case 1:
      if (value < 0 || value > 255)
        fail(format("%s: value %lld is not between 0 and 255", kw.c_str(), value));
      bytes.assign(1, static_cast<char>(value));
      break;
    case 2:
      // Only the low 16 bits are kept, so -1 is passed on as 0xFFFF and 70000 (0x11170) as 0x1170.
      // There is no range error for this size, unlike the other two.
      bytes = util::short_to_bytes(static_cast<int>(value & 0xFFFF));
      break;
    default:
      // A signed 32-bit number; written in hexadecimal, octal or binary it
      // may use all 32 bits instead, up to 0xFFFFFFFF.
      if (value < -2147483648LL || value > (based ? 0xFFFFFFFFLL : 0x7FFFFFFFLL))
        fail(format("%s: value %lld does not fit in 32 bits", kw.c_str(), value));
      // The mask gives negative numbers their two's complement form: -1 becomes 0xFFFFFFFF, the
      // same bits that a value written as 0xFFFFFFFF gives.
      bytes = util::int32_to_bytes(static_cast<std::uint32_t>(value & 0xFFFFFFFFLL));
      break;
  }
  check_range(pair, keyword, off, static_cast<long long>(bytes.size()), buffer.size());
  // The replacement has the same length as what it replaces, so the file keeps its size and later
  // offsets stay valid.
  buffer.replace(static_cast<std::size_t>(off), bytes.size(), bytes);
}

void write_ascii(const Pair& pair, std::string_view keyword, std::string& buffer, long long off,
                 std::string_view text, std::optional<long long> length) {
  // Without a length the text's own bytes are written and no terminator follows. With one, the
  // text is filled up with zero bytes: "AB" with length 8 writes two letters and six zeros. A text
  // longer than its length is an error and is not cut.
  std::string bytes(text);
  if (length) {
    if (*length < 0 || static_cast<long long>(text.size()) > *length)
      fail(format("text [%s] is longer than %lld bytes", bytes.c_str(), *length));
    bytes.resize(static_cast<std::size_t>(*length), '\0');
  }
  check_range(pair, keyword, off, static_cast<long long>(bytes.size()), buffer.size());
  buffer.replace(static_cast<std::size_t>(off), bytes.size(), bytes);
}

void insert_bytes(const Pair& pair, std::string& buffer, long long off, long long count) {
  // The count is limited before it is cast to an unsigned size, so a negative or enormous number
  // becomes an error message and not a giant allocation. The new bytes are zeros, and an offset
  // equal to the file's length appends them.
  if (count < 0) fail(format("INSERT_BYTES: bad count %lld", count));
  if (count > util::max_file_size)
    fail(format("INSERT_BYTES: %lld bytes would make the file too big", count));
  check_range(pair, "INSERT_BYTES", off, 0, buffer.size());
  buffer.insert(static_cast<std::size_t>(off), static_cast<std::size_t>(count), '\0');
}

void delete_bytes(const Pair& pair, std::string& buffer, long long off, long long count) {
  if (count < 0) fail(format("DELETE_BYTES: bad count %lld", count));
  // The whole deleted range must lie inside the file. Without this check, erase would quietly stop
  // at the end of the buffer and remove fewer bytes than asked.
  check_range(pair, "DELETE_BYTES", off, count, buffer.size());
  buffer.erase(static_cast<std::size_t>(off), static_cast<std::size_t>(count));
}

// ---------------------------------------------------------------------------
// Texts

std::string replace_all(std::string_view buffer, std::string_view pattern,
                        std::string_view replacement, const Search& how) {
  return util::regex_replace(compile(pattern, how), replacement, buffer, true);
}

long long count_matches(std::string_view buffer, std::string_view pattern, const Search& how) {
  const util::Regex re = compile(pattern, how);
  long long n = 0;
  std::size_t pos = 0;
  util::Match m;
  // Matches do not overlap: "aa" is found twice in "aaaa". The position may equal the buffer's
  // size so that an empty match at the very end counts too.
  while (pos <= buffer.size() && re.search(buffer, pos, &m)) {
    ++n;
    // An empty match must push the position on by one, or the same spot would match forever. With
    // the pattern x*, the text "ab" gives 3 matches: before "a", before "b" and at the end.
    pos = m.end == m.start ? m.end + 1 : m.end;
  }
  return n;
}

// ---------------------------------------------------------------------------
// 2DA tables

long long count_2da_rows(std::string_view buffer, long long required) {
  return rows_with(lines_of(buffer), required);
}

long long count_2da_cols(std::string_view buffer) {
  // The widest line decides, whichever line that is; a buffer without fields gives 0.
  std::size_t most = 0;
  for (const Line& line : lines_of(buffer)) most = std::max(most, line.fields.size());
  return static_cast<long long>(most);
}

std::string read_2da(const Pair& pair, std::string_view keyword, std::string_view buffer,
                     long long row, long long column, long long required) {
  const auto lines = lines_of(buffer);
  const Line& line = cell_line(pair, keyword, lines, row, column, required);
  // cell_line has compared the column with the number of fields of this very line, so the index
  // needs no further check.
  const auto [a, b] = line.fields[static_cast<std::size_t>(column)];
  return std::string(buffer.substr(a, b - a));
}

void set_2da(const Pair& pair, std::string_view keyword, std::string& buffer, long long row,
             long long column, long long required, std::string_view text) {
  const auto lines = lines_of(buffer);
  const Line& line = cell_line(pair, keyword, lines, row, column, required);
  // The line is put together again with one blank between fields, so tabs, runs of blanks and
  // leading blanks on it are lost: "A  B  C" with column 1 set to "X" becomes "A X C". Other lines
  // and this line's own line end stay as they were.
  std::string rebuilt;
  for (std::size_t i = 0; i < line.fields.size(); ++i) {
    if (i) rebuilt += ' ';
    if (i == static_cast<std::size_t>(column)) {
      rebuilt += text;
    } else {
      const auto [a, b] = line.fields[i];
      rebuilt.append(buffer, a, b - a);
    }
  }
  buffer.replace(line.start, line.end - line.start, rebuilt);
}

std::vector<std::vector<std::string>> rows_2da(std::string_view buffer, long long required) {
  std::vector<std::vector<std::string>> rows;
  const auto lines = lines_of(buffer);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Short lines are left out, so a position in the result is not a line number of the buffer.
    if (static_cast<long long>(lines[i].fields.size()) < required) continue;
    std::vector<std::string> row;
    for (const auto& [a, b] : lines[i].fields) row.emplace_back(buffer.substr(a, b - a));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string pretty_print_2da(std::string_view buffer) {
  const auto lines = lines_of(buffer);
  // A first pass finds the widest field of each column over all lines, and the second pass pads to
  // it. Lines may differ in their number of fields, so the vector grows as longer ones turn up.
  std::vector<std::size_t> widths;
  for (const Line& line : lines)
    for (std::size_t i = 0; i < line.fields.size(); ++i) {
      if (widths.size() <= i) widths.resize(i + 1, 0);
      widths[i] = std::max(widths[i], line.fields[i].second - line.fields[i].first);
    }
  std::string out;
  for (const Line& line : lines) {
    for (std::size_t i = 0; i < line.fields.size(); ++i) {
      const auto [a, b] = line.fields[i];
      out.append(buffer, a, b - a);
      // In a column 4 wide, a field of 2 characters is followed by 4 + 1 - 2 = 3 blanks, so the
      // widest field still gets one. The last field of a line gets none, which avoids trailing
      // blanks.
      if (i + 1 < line.fields.size()) out.append(widths[i] + 1 - (b - a), ' ');
    }
    // Every line ends in CR LF here, whatever line end it had before, and a blank line stays as an
    // empty one.
    out += "\r\n";
  }
  return out;
}

// ===========================================================================
// Running patches

namespace {

using tp2parser::Patch;
using tp2parser::Value;
using Kind = dlexer::Kind;

std::map<Kind, Handler>& handlers() {
  // The table is a static inside the function so that it exists on first use, even when
  // register_handler is called while other files' globals are still being set up.
  static std::map<Kind, Handler> table;
  return table;
}

// The queues of SET_2DA_ENTRY_LATER, by the buffer they are for and then by
// name, in the order they were queued.
struct Queued {
  // Row, column and text are worked out when the entry is queued, so variables that change before
  // SET_2DA_ENTRIES_NOW do not affect them. Which line the row means is settled at the write,
  // because `required` comes from that patch.
  long long row, column;
  std::string text;
};
std::map<const std::string*, std::map<std::string, std::vector<Queued>>>& queues() {
  static std::map<const std::string*, std::map<std::string, std::vector<Queued>>> table;
  return table;
}

// The buffer that REPLACE_EVALUATE's patches may read but not change.
const std::string* locked_buffer = nullptr;

// This switch decides how operands are read throughout Runner. A later file has expressions,
// "%name%" substitution and regular expressions; a base file has one-word operands and literal
// patterns. A context without a script counts as later.
bool later_file(const tp::Env& env) { return !env.ctx.tp2 || env.ctx.tp2->later; }

std::string keyword_of(const Patch& p) {
  // An assignment has no keyword of its own and carries the kind of its leading string, so
  // messages need a wording for it.
  return p.keyword == Kind::String ? "an assignment" : dlexer::kind_name(p.keyword);
}

// The dialogue the pair's source names (NAME of NAME.DLG).
std::string dialogue_name(const tp::Env& env) {
  // Both kinds of slash end the folder part: a source of "mymod/dlg/foo.dlg" gives "FOO".
  std::string base = env.source_file;
  const std::size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base.erase(0, slash + 1);
  return util::upper(util::split_ext(base).first);
}

// The D text of the compiled dialogue `bytes`, string references as
// numbers, as the decompiler writes it.
std::string dlg_to_d(tp::Env& env, std::string_view bytes) {
  const std::string name = dialogue_name(env);
  const dlg::Dialogue d = dlg::load_dlg(name, bytes);
  std::string out;
  dlg::emit_d_text(d, name + ".D", env.game().tlk, env.game().ftlk_or_null(), out, nullptr,
                   std::nullopt);
  return out;
}

// The compiled form of the one dialogue D text `text` creates or changes.
// The dialogue compiler's table is emptied before and after: no COMPILE is
// half-way while a copy's patches run.
std::string d_to_dlg(tp::Env& env, std::string_view text) {
  const std::string name = dialogue_name(env);
  // The destructor empties the table on the way out even when parsing or compiling throws, so a
  // failed patch leaves no half-made dialogue for the next compile.
  struct Reset {
    Reset() { dc::reset(); }
    ~Reset() { dc::reset(); }
  } reset;
  const auto actions = dparser::parse_d(name + ".D", text);
  dc::compile(env.game(), actions);
  // The one dialogue the text makes, else the one of the source's name.
  const std::size_t made = dc::dialogue_table().size();
  std::optional<std::string> bytes;
  dc::take_dialogue_table([&](const std::string& table_name, dlg::DialogueSource& d) {
    // With a single dialogue in the table its name does not matter, so a D text may rename it.
    // With several, the name must equal the source's, ignoring case. The `!bytes` test keeps the
    // first hit. `made` is counted beforehand, since the table is being taken here.
    if (!bytes && (made == 1 || util::upper(table_name) == name)) bytes = dlg::dlg_bytes(d);
  });
  if (!bytes)
    throw util::Failure(
        util::format("COMPILE_D_TO_DLG: the D text does not make the dialogue %s", name.c_str()));
  return *bytes;
}

// Carries out one patch. run_patch builds a Runner for it and std::visit picks the overload for
// its type, so a new kind of patch needs an operator() here. Overloads that change the bytes call
// changes_buffer() before they evaluate operands, so a forbidden patch has no side effects. It
// holds references and must not outlive the call.
class Runner {
 public:
  Runner(tp::Env& env, std::string& buffer, const Patch& patch)
      : env_(env), buffer_(buffer), patch_(patch), kw_(keyword_of(patch)) {}

  Pair pair() const { return {env_.source_file, env_.dest_file}; }

  // A patch that changes the bytes, where REPLACE_EVALUATE forbids it.
  void changes_buffer() const {
    // The test is on the address of the string, so patches over a buffer of their own, such as the
    // text of a PatchSave inside a REPLACE_EVALUATE, may still change that one.
    if (locked_buffer == &buffer_)
      throw util::Failure(
          util::format("REPLACE_EVALUATE: patch %s cannot change the buffer here", kw_.c_str()));
  }

  // The offset a location names: a bare word of the location table, else
  // the value (a base file: integer text, else the table's listing).
  long long location(const Value& v) const {
    // A bare word found in the table wins over a variable of the same name; the log line is there
    // because a script may have meant the variable. Only a lone word is looked up, so a name
    // inside a longer expression is evaluated as usual.
    if (const auto* w = std::get_if<tp2parser::Var>(&v)) {
      if (const auto off = location_offset(w->name)) {
        if (env_.vars().has(w->name))
          util::log_only("location %s is a variable too; the table's 0x%llx is used\n",
                         w->name.c_str(), *off);
        return *off;
      }
    }
    // In a base file a one-word offset goes to resolve_location. A value that is not a single word
    // falls through to the expression code.
    if (!later_file(env_)) {
      if (auto word = tp2parser::single_word(v)) return tp::resolve_location(*word);
    }
    return tp::eval_int(env_, v);
  }
  // A number operand. A base file wrote one word there, read as integer
  // text after its kit and music numbers are put in.
  long long number(const Value& v) const {
    if (later_file(env_)) return tp::eval_int(env_, v);
    const std::string t = base_text(v);
    const auto n = util::int_of_text(t);
    if (!n) throw util::Failure(util::format("%s: value [%s] is not a number", kw_.c_str(), t.c_str()));
    return *n;
  }
  std::string base_text(const Value& v) const {
    const auto w = tp2parser::single_word(v);
    if (!w) throw util::Failure(util::format("%s: its operand is not one word", kw_.c_str()));
    return var::substitute_vars(*w);
  }

  // The value of a WRITE_*: THIS is the field as it is.
  long long write_value(const Value& v, long long off, int size) const {
    // When the field does not lie inside the buffer, THIS stays unset and nothing fails yet. A
    // value that does not use THIS then still gets evaluated, and write_int reports the bad
    // offset.
    std::optional<long long> here;
    if (off >= 0 && off <= static_cast<long long>(buffer_.size()) &&
        static_cast<long long>(buffer_.size()) - off >= size)
      here = read_int(pair(), kw_, buffer_, off, size);
    // The previous value is put back on every way out, including a throw, so THIS has no meaning
    // left over once the write's value is known.
    const auto outer = std::exchange(env_.this_value, here);
    struct Restore {
      tp::Env& e;
      std::optional<long long> v;
      ~Restore() { e.this_value = v; }
    } restore{env_, outer};
    return number(v);
  }
  // Whether a base file's value was written with a base prefix: WRITE_LONG
  // may then use all 32 bits. Every later value may.
  bool based(const Value& v) const {
    if (later_file(env_)) return true;
    const std::string t = base_text(v);
    // A leading minus is stepped over, so "-0x10" is tested at index 1 and counts as based. "0" is
    // too short to have a prefix, and "010" has no letter after its zero, so both are decimal.
    const std::size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
    return t.size() > i + 1 && t[i] == '0' &&
           std::string_view("xXoObB").find(t[i + 1]) != std::string_view::npos;
  }
  void write(const Value& offset, const Value& value, int size) {
    changes_buffer();
    // The offset has to be known before the value, because write_value reads the field at that
    // offset for THIS.
    const long long off = location(offset);
    const long long v = write_value(value, off, size);
    write_int(pair(), kw_, buffer_, off, size, v, based(value));
  }
  void say(long long off, const dlg::TlkString& text) {
    changes_buffer();
    // The text is queued even when the write then fails.
    const std::int32_t n = dc::resolve_strref(env_.game(), text);
    write_int(pair(), kw_, buffer_, off, 4, n);
  }
  Search search(bool case_insensitive, bool exact) const {
    // Base files match literally whatever the patch says; in a later file a pattern is a regular
    // expression unless the patch asks for an exact match.
    return Search{later_file(env_) && !exact, case_insensitive};
  }
  // A text operand: substituted in a later file, as written in a base file.
  std::string text(const std::string& t) const {
    return later_file(env_) ? tp::substitute(env_, t) : t;
  }
  // A replacement: a base file puts in its kit and music numbers.
  std::string replacement(const std::string& t) const {
    return later_file(env_) ? tp::substitute(env_, t) : var::substitute_vars(t);
  }
  // The patches of an inner construct over `inner` (a buffer of its own).
  void run_over(std::string& inner, const std::vector<Patch>& patches) const {
    // run_patches, not run_here, is needed for a different string: it points env.buffer at `inner`
    // and gives it 2DA queues of its own, then puts the outer buffer back.
    run_patches(env_, inner, patches);
  }

  // ---- base patches
  void operator()(const tp2parser::Say& p) { say(location(p.offset), p.text); }
  void operator()(const tp2parser::SayEvaluated& p) {
    dlg::LocalString text;
    // One substituted text serves both the male and the female form, so there is no separate
    // female wording here.
    text.male_text = text.female_text = tp::substitute(env_, p.text);
    say(location(p.offset), dlg::TlkString{text});
  }
  void operator()(const tp2parser::ReplaceWithStrref& p) {
    changes_buffer();
    // The string is resolved before the pattern is looked for, so this happens even when nothing
    // matches. The pattern is literal and case-sensitive in later files too, and is not
    // substituted, unlike in ReplaceTextually.
    const std::int32_t n = dc::resolve_strref(env_.game(), p.text);
    buffer_ = replace_all(buffer_, p.pattern, std::to_string(n), Search{false, false});
  }
  void operator()(const tp2parser::ReplaceTextually& p) {
    changes_buffer();
    buffer_ = replace_all(buffer_, text(p.pattern), replacement(p.replacement),
                          search(p.case_insensitive, p.exact_match));
  }
  void operator()(const tp2parser::ReplaceBcsBlock& p) {
    changes_buffer();
    const std::string old_file = text(p.old_file), new_file = text(p.new_file);
    const std::string old_body = tp::bcs_body(tp::load_mod_file(env_, old_file));
    const std::string new_body = tp::bcs_body(tp::load_mod_file(env_, new_file));
    // An empty old block would "match" between every two bytes.
    if (old_body.empty() || buffer_.find(old_body) == std::string::npos) {
      // A block that is not there is a warning and not a failure: the buffer stays as it is and
      // the remaining patches go on.
      util::log_and_print("WARNING: cannot find block matching [%s]\n", old_file.c_str());
      return;
    }
    buffer_ = replace_all(buffer_, old_body, new_body, Search{false, false});
  }
  void operator()(const tp2parser::WriteByte& p) { write(p.offset, p.value, 1); }
  void operator()(const tp2parser::WriteShort& p) { write(p.offset, p.value, 2); }
  void operator()(const tp2parser::WriteLong& p) { write(p.offset, p.value, 4); }
  void operator()(const tp2parser::WriteAscii& p) {
    changes_buffer();
    const long long off = location(p.offset);
    std::optional<long long> length;
    if (p.length) length = number(*p.length);
    const std::string t = p.evaluate ? tp::substitute(env_, p.text) : p.text;
    write_ascii(pair(), kw_, buffer_, off, t, length);
  }
  void operator()(const tp2parser::InsertBytes& p) {
    changes_buffer();
    // Offsets of INSERT_BYTES and DELETE_BYTES are plain numbers: the location table is not
    // consulted, as it is for the WRITE_* patches.
    insert_bytes(pair(), buffer_, number(p.offset), number(p.count));
  }
  void operator()(const tp2parser::DeleteBytes& p) {
    changes_buffer();
    delete_bytes(pair(), buffer_, number(p.offset), number(p.count));
  }

  // ---- reads
  void operator()(const tp2parser::ReadInt& p) {
    tp::assign(env_, p.target,
               std::to_string(read_int(pair(), kw_, buffer_, location(p.offset), p.size)));
  }
  void operator()(const tp2parser::ReadAscii& p) {
    const long long off = location(p.offset);
    // Without a length 8 bytes are read, the size of a resource name field in these files.
    const long long n = p.length ? number(*p.length) : 8;
    tp::assign(env_, p.target, read_ascii(pair(), kw_, buffer_, off, n));
  }
  void operator()(const tp2parser::CountRegexp& p) {
    tp::assign(env_, p.target,
               std::to_string(count_matches(buffer_, text(p.pattern),
                                            search(p.case_insensitive, p.exact_match))));
  }

  // ---- variables: as the actions of the same form do
  void operator()(const tp2parser::SetVar& p) { tp::run_set(env_, p); }
  void operator()(const tp2parser::SprintVar& p) {
    tp::assign(env_, p.target, tp::sprint_value(env_, p));
  }
  void operator()(const tp2parser::DefineAssoc& p) { tp::define_assoc(env_, p); }
  void operator()(const tp2parser::ToCase& p) { tp::to_case(env_, p); }
  void operator()(const tp2parser::IdsLookup& p) {
    const long long n = number(p.value);
    ids::Tables tables(env_.game());
    const ids::Table* t = tables.find(text(p.table));
    // An unknown table and a number without a name end the same way: the target gets the number in
    // decimal, and nothing fails. `name` points into a table reached through `tables`, which must
    // therefore live until the assignment below.
    const std::string* name = t ? t->name_of(static_cast<std::int32_t>(n)) : nullptr;
    tp::assign(env_, p.target, name ? *name : std::to_string(n));
  }

  // ---- control flow
  void operator()(const tp2parser::PatchIf& p) {
    run_here(tp::is_true(env_, p.condition) ? p.then_patches : p.else_patches);
  }
  void operator()(const tp2parser::ForLoop<Patch>& p) {
    for (const tp2parser::SetVar& s : p.init) tp::run_set(env_, s);
    tp::LoopCount count;
    while (tp::is_true(env_, p.condition)) {
      count.next();
      run_here(p.body);
      for (const tp2parser::SetVar& s : p.step) tp::run_set(env_, s);
    }
  }
  void operator()(const tp2parser::WhileLoop<Patch>& p) {
    tp::LoopCount count;
    while (tp::is_true(env_, p.condition)) {
      count.next();
      run_here(p.body);
    }
  }
  void operator()(const tp2parser::ForEach<Patch>& p) {
    for (const Value& v : p.values) {
      // Each value is evaluated just before its turn, so the body can change what later values
      // give. The variable keeps the last value after the loop.
      env_.vars().set(p.var, tp::eval_text(env_, v));
      run_here(p.body);
    }
  }
  void operator()(const tp2parser::CallFunction& p) { tp::call_function(env_, p); }
  void operator()(const tp2parser::CallMacro& p) { tp::call_macro(env_, p); }
  void operator()(const tp2parser::InnerAction& p) {
    // The actions may copy files of their own: the pair being patched keeps
    // its buffer, names and built-in variables.
    std::string* const buffer = std::exchange(env_.buffer, nullptr);
    const std::string source = env_.source_file, dest = env_.dest_file;
    const auto size = env_.source_size;
    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
    for (const char* name : {"SOURCE_FILESPEC", "SOURCE_RES", "DEST_RES"}) {
      const std::string* v = env_.vars().get(name);
      // An unset variable is remembered as nullopt and not as an empty text, so that Restore can
      // erase it again and it does not come back as set.
      kept.emplace_back(name, v ? std::optional<std::string>(*v) : std::nullopt);
    }
    struct Restore {
      tp::Env& e;
      std::string* buffer;
      std::string source, dest;
      std::optional<long long> size;
      // `kept` is held by reference, which works because it is declared before `restore` and so is
      // destroyed after it.
      std::vector<std::pair<std::string, std::optional<std::string>>>& kept;
      ~Restore() {
        e.buffer = buffer;
        e.source_file = source;
        e.dest_file = dest;
        e.source_size = size;
        for (const auto& [name, value] : kept) {
          if (value)
            e.vars().set(name, *value);
          else
            e.vars().erase(name);
        }
      }
    } restore{env_, buffer, source, dest, size, kept};
    tp::run_actions(env_, p.actions);
  }

  // ---- the buffer as a whole
  void operator()(const tp2parser::EvaluateBuffer&) {
    changes_buffer();
    buffer_ = tp::substitute(env_, buffer_);
  }
  void operator()(const tp2parser::PatchSave& p) {
    // The patches work on a separate text, and the result goes to the target. The buffer being
    // patched is not changed by this, so it needs no changes_buffer().
    std::string inner = tp::substitute(env_, p.text);
    run_over(inner, p.patches);
    tp::assign(env_, p.target, std::move(inner));
  }
  void operator()(const tp2parser::ReplaceEvaluate& p) {
    changes_buffer();
    const util::Regex re = compile(text(p.pattern), search(p.case_insensitive, p.exact_match));
    // Searching runs over this copy while the result grows in `out`, so replaced text is not
    // searched again. The buffer is assigned at the very end, which leaves it untouched when a
    // patch or a substitution throws.
    const std::string before = buffer_;
    std::string out;
    std::size_t pos = 0;
    util::Match m;
    tp::LoopCount count;
    // The former lock is saved because one REPLACE_EVALUATE may run inside another over a
    // different buffer; Unlock puts it back also on a throw.
    const std::string* const outer_lock = std::exchange(locked_buffer, &buffer_);
    struct Unlock {
      const std::string* outer;
      ~Unlock() { locked_buffer = outer; }
    } unlock{outer_lock};
    while (pos <= before.size() && re.search(before, pos, &m)) {
      count.next();
      for (int g = 0; g <= 9; ++g) {
        // All ten variables are set for each match. A group that took no part gets an empty text,
        // so no value from an earlier match shows through.
        std::string v;
        if (static_cast<std::size_t>(g) < m.groups.size() && m.groups[g].first >= 0)
          v = before.substr(m.groups[g].first, m.groups[g].second - m.groups[g].first);
        env_.vars().set("MATCH" + std::to_string(g), v);
      }
      // The patches run before the replacement is substituted, so they can compute variables from
      // MATCH0 to MATCH9 for it to use.
      run_here(p.patches);
      out.append(before, pos, m.start - pos);
      out += tp::substitute(env_, p.replacement);
      // After an empty match one character is copied over and skipped, or the loop would not move
      // on. Pattern x* with replacement "-" turns "ab" into "-a-b-".
      if (m.end == m.start) {
        if (m.end < before.size()) out += before[m.end];
        pos = m.end + 1;
      } else {
        pos = m.end;
      }
    }
    // After an empty match at the end, `pos` is one past the size, and append would throw for it;
    // the test prevents that.
    if (pos < before.size()) out.append(before, pos);
    buffer_ = std::move(out);
  }
  // The pair's target names the kind of file the buffer holds.
  std::string kind_of_target() const {
    return util::upper(util::split_ext(env_.dest_file).second);
  }
  void operator()(const tp2parser::DecompileAndPatch& p) {
    changes_buffer();
    const std::string kind = kind_of_target();
    if (kind == "BCS") {
      std::string baf = bafc::decompile_bcs(env_.game(), env_.dest_file, buffer_);
      run_over(baf, p.patches);
      buffer_ = bafc::compile_baf(env_.game(), env_.dest_file, baf);
    } else if (kind == "DLG") {
      std::string d = dlg_to_d(env_, buffer_);
      run_over(d, p.patches);
      buffer_ = d_to_dlg(env_, d);
    } else {
      throw util::Failure(util::format("DECOMPILE_AND_PATCH: cannot decompile [%s]",
                                       env_.dest_file.c_str()));
    }
  }
  void operator()(const tp2parser::Convert& p) {
    changes_buffer();
    switch (p.kind) {
      case Kind::DecompileBcsToBaf:
        buffer_ = bafc::decompile_bcs(env_.game(), env_.dest_file, buffer_);
        return;
      case Kind::CompileBafToBcs:
        buffer_ = bafc::compile_baf(env_.game(), env_.dest_file, buffer_);
        return;
      case Kind::DecompileDlgToD:
        buffer_ = dlg_to_d(env_, buffer_);
        return;
      default:
        // The default stands for compiling D text to a dialogue, so a new conversion kind needs a
        // case of its own above.
        buffer_ = d_to_dlg(env_, buffer_);
        return;
    }
  }

  // ---- messages
  void operator()(const tp2parser::PatchPrint& p) {
    // The translation is looked up first and substituted afterwards, so "%name%" inside a
    // translated text is filled in as well.
    util::log_and_print("%s\n", tp::substitute(env_, tp::tlk_text(env_, p.text)).c_str());
  }
  void operator()(const tp2parser::PatchFail& p) {
    const std::string t = tp::substitute(env_, tp::tlk_text(env_, p.text));
    util::log_and_print("ERROR: %s\n", t.c_str());
    throw util::Failure(t);
  }

  // ---- 2DA tables
  long long required(const Value& v) const { return number(v); }
  std::string cell_text(const Value& v) const {
    // Strings and bare words stay text, because a cell may hold a word that number() would refuse.
    // Other values are computed and written in decimal.
    if (std::holds_alternative<tp2parser::Str>(v) || std::holds_alternative<tp2parser::Var>(v))
      return tp::eval_text(env_, v);
    return std::to_string(number(v));
  }
  void operator()(const tp2parser::Set2da& p) {
    changes_buffer();
    const long long row = number(p.row), col = number(p.column), req = required(p.required);
    set_2da(pair(), kw_, buffer_, row, col, req, cell_text(p.value));
  }
  void operator()(const tp2parser::Read2da& p) {
    const long long row = number(p.row), col = number(p.column), req = required(p.required);
    tp::assign(env_, p.target, read_2da(pair(), kw_, buffer_, row, col, req));
  }
  void operator()(const tp2parser::Count2daRows& p) {
    tp::assign(env_, p.target, std::to_string(count_2da_rows(buffer_, required(p.required))));
  }
  void operator()(const tp2parser::Count2daCols& p) {
    tp::assign(env_, p.target, std::to_string(count_2da_cols(buffer_)));
  }
  void operator()(const tp2parser::Read2daNow& p) {
    const auto rows = rows_2da(buffer_, required(p.required));
    tp::Array& a = env_.vars().array(p.array);
    // Clearing first matters when the array was filled before: a smaller table would otherwise
    // leave old cells behind.
    a.clear();
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t c = 0; c < rows[r].size(); ++c)
        a.set({std::to_string(r), std::to_string(c)}, rows[r][c]);
    // The number of rows goes into a variable with the array's name; the two do not clash, since
    // arrays and variables are kept apart. With 2 rows, the keys start with "0" and "1" and the
    // variable holds 2.
    env_.vars().set_int(p.array, static_cast<long long>(rows.size()));
  }
  void operator()(const tp2parser::Read2daFormer& p) {
    const long long row = number(p.row), col = number(p.column);
    const tp::Array* a = env_.vars().find_array(p.array);
    // Keys are compared as text. Turning the numbers into plain decimal gives the same form that
    // Read2daNow stored, so an index written as 0x1 finds row "1".
    const std::string* v = a ? a->find({std::to_string(row), std::to_string(col)}) : nullptr;
    if (!v)
      throw util::Failure(util::format("READ_2DA_ENTRY_FORMER: %s has no row %lld column %lld",
                                       p.array.c_str(), row, col));
    tp::assign(env_, p.target, *v);
  }
  void operator()(const tp2parser::Set2daLater& p) {
    // Queuing leaves the bytes alone, so there is no changes_buffer() here. The entries belong to
    // this buffer's address and wait for a Set2daNow that names the same array.
    queues()[&buffer_][p.array].push_back({number(p.row), number(p.column), cell_text(p.value)});
  }
  void operator()(const tp2parser::Set2daNow& p) {
    changes_buffer();
    const long long req = required(p.required);
    auto& mine = queues()[&buffer_];
    // The queue is taken out before the first write, so when an entry fails the rest are dropped
    // and cannot be written a second time. An unknown name gives an empty queue and no writes.
    const std::vector<Queued> queued = std::move(mine[p.array]);
    mine.erase(p.array);
    // Entries are written in the order they were queued, so a later one for the same cell wins.
    // The lines are split anew for each entry, because the one before may have moved the offsets.
    for (const Queued& q : queued) set_2da(pair(), kw_, buffer_, q.row, q.column, req, q.text);
  }
  void operator()(const tp2parser::PrettyPrint2da&) {
    changes_buffer();
    buffer_ = pretty_print_2da(buffer_);
  }

  // ---- not run yet
  void operator()(const tp2parser::Unsupported& p) {
    // Keywords the tree does not model can be served from outside through register_handler;
    // not_supported is reached when none is registered. The handler gets the whole patch, since
    // `p` carries just the keyword's part.
    const auto h = handlers().find(p.keyword);
    if (h != handlers().end()) {
      h->second(env_, buffer_, patch_);
      return;
    }
    tp::not_supported(env_.ctx, patch_.line, p.keyword);
  }

 private:
  // Patches of a block (PATCH_IF, loops) over the same buffer.
  void run_here(const std::vector<Patch>& patches) const {
    // Inner blocks go straight to run_patch: env.buffer and the 2DA queues already belong to this
    // buffer, so entries queued in a loop can be written after it.
    for (const Patch& p : patches) run_patch(env_, buffer_, p);
  }

  tp::Env& env_;
  std::string& buffer_;
  const Patch& patch_;
  std::string kw_;
};

}  // namespace

void register_handler(dlexer::Kind keyword, Handler handler) {
  // A second registration for the same keyword replaces the first.
  handlers()[keyword] = std::move(handler);
}

void run_patch(tp::Env& env, std::string& buffer, const tp2parser::Patch& patch) {
  // The line is put back when the patch ends, so once an inner patch is done, messages of the
  // enclosing construct name its own line again.
  const int outer = std::exchange(env.line, patch.line);
  struct Restore {
    tp::Env& e;
    int line;
    ~Restore() { e.line = line; }
  } restore{env, outer};
  // Patch adds its line and keyword to the variant it derives from; the cast hands std::visit that
  // variant.
  std::visit(Runner{env, buffer, patch}, static_cast<const tp2parser::PatchVariant&>(patch));
}

void run_patches(tp::Env& env, std::string& buffer, const std::vector<tp2parser::Patch>& patches) {
  std::string* const outer = std::exchange(env.buffer, &buffer);
  // The first run over a buffer owns its 2DA queues: what is left in them
  // when it ends was never written.
  const bool owner = queues().find(&buffer) == queues().end();
  if (owner) queues()[&buffer];
  struct Restore {
    tp::Env& e;
    std::string* outer;
    const std::string* buffer;
    bool owner;
    ~Restore() {
      e.buffer = outer;
      if (!owner) return;
      const auto it = queues().find(buffer);
      if (it == queues().end()) return;
      for (const auto& [name, queued] : it->second)
        if (!queued.empty())
          util::log_only("queued 2DA entries of %s were never written\n", name.c_str());
      // The entry has to go, because the table is keyed by address: a later string at the same
      // place would take over the old queues and would not count as their owner.
      queues().erase(it);
    }
  } restore{env, outer, &buffer, owner};
  for (const tp2parser::Patch& p : patches) run_patch(env, buffer, p);
}

}  // namespace tavik::tp_patch
