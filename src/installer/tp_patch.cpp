// Patches over the file being patched.

#include "installer/tp_patch.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"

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
  std::size_t start = 0, end = 0;  // the line's bytes without its line end
  std::vector<std::pair<std::size_t, std::size_t>> fields;  // (start, end) in the buffer
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The lines of the buffer; a line end at the very end starts no line.
std::vector<Line> lines_of(std::string_view buffer) {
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

long long rows_with(const std::vector<Line>& lines, long long required) {
  return std::count_if(lines.begin(), lines.end(), [&](const Line& l) {
    return static_cast<long long>(l.fields.size()) >= required;
  });
}

// The line of field `column` of row `row` among the lines with at least
// `required` fields; fails, after its ERROR line, when there is none.
const Line& cell_line(const Pair& pair, std::string_view keyword, const std::vector<Line>& lines,
                      long long row, long long column, long long required) {
  long long seen = 0;
  for (const Line& line : lines) {
    if (static_cast<long long>(line.fields.size()) < required) continue;
    if (seen++ != row) continue;
    if (column >= 0 && static_cast<unsigned long long>(column) < line.fields.size()) return line;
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
static_assert(std::size(location_table) == 91);

util::Regex compile(std::string_view pattern, const Search& how) {
  const std::string p = how.regexp ? std::string(pattern) : util::regex_quote(pattern);
  return util::Regex(p, how.case_insensitive);
}

}  // namespace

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
  if (off >= 0 && n >= 0 && off <= len && n <= len - off) return;
  fail(format("[%s] -> [%s] %.*s at offset 0x%x (%d bytes) is outside the file (%d bytes)",
              pair.source.c_str(), pair.target.c_str(), static_cast<int>(keyword.size()),
              keyword.data(), static_cast<unsigned>(off), static_cast<int>(n),
              static_cast<int>(length)));
}

long long read_int(const Pair& pair, std::string_view keyword, std::string_view buffer,
                   long long off, int size) {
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
  const std::string kw(keyword);
  std::string bytes;
  switch (size) {
    case 1:
      if (value < 0 || value > 255)
        fail(format("%s: value %lld is not between 0 and 255", kw.c_str(), value));
      bytes.assign(1, static_cast<char>(value));
      break;
    case 2:
      bytes = util::short_to_bytes(static_cast<int>(value & 0xFFFF));
      break;
    default:
      // A signed 32-bit number; written in hexadecimal, octal or binary it
      // may use all 32 bits instead, up to 0xFFFFFFFF.
      if (value < -2147483648LL || value > (based ? 0xFFFFFFFFLL : 0x7FFFFFFFLL))
        fail(format("%s: value %lld does not fit in 32 bits", kw.c_str(), value));
      bytes = util::int32_to_bytes(static_cast<std::uint32_t>(value & 0xFFFFFFFFLL));
      break;
  }
  check_range(pair, keyword, off, static_cast<long long>(bytes.size()), buffer.size());
  buffer.replace(static_cast<std::size_t>(off), bytes.size(), bytes);
}

void write_ascii(const Pair& pair, std::string_view keyword, std::string& buffer, long long off,
                 std::string_view text, std::optional<long long> length) {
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
  if (count < 0) fail(format("INSERT_BYTES: bad count %lld", count));
  if (count > util::max_file_size)
    fail(format("INSERT_BYTES: %lld bytes would make the file too big", count));
  check_range(pair, "INSERT_BYTES", off, 0, buffer.size());
  buffer.insert(static_cast<std::size_t>(off), static_cast<std::size_t>(count), '\0');
}

void delete_bytes(const Pair& pair, std::string& buffer, long long off, long long count) {
  if (count < 0) fail(format("DELETE_BYTES: bad count %lld", count));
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
  while (pos <= buffer.size() && re.search(buffer, pos, &m)) {
    ++n;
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
  std::size_t most = 0;
  for (const Line& line : lines_of(buffer)) most = std::max(most, line.fields.size());
  return static_cast<long long>(most);
}

std::string read_2da(const Pair& pair, std::string_view keyword, std::string_view buffer,
                     long long row, long long column, long long required) {
  const auto lines = lines_of(buffer);
  const Line& line = cell_line(pair, keyword, lines, row, column, required);
  const auto [a, b] = line.fields[static_cast<std::size_t>(column)];
  return std::string(buffer.substr(a, b - a));
}

void set_2da(const Pair& pair, std::string_view keyword, std::string& buffer, long long row,
             long long column, long long required, std::string_view text) {
  const auto lines = lines_of(buffer);
  const Line& line = cell_line(pair, keyword, lines, row, column, required);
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
    if (static_cast<long long>(lines[i].fields.size()) < required) continue;
    std::vector<std::string> row;
    for (const auto& [a, b] : lines[i].fields) row.emplace_back(buffer.substr(a, b - a));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string pretty_print_2da(std::string_view buffer) {
  const auto lines = lines_of(buffer);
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
      if (i + 1 < line.fields.size()) out.append(widths[i] + 1 - (b - a), ' ');
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace tavik::tp_patch
