/*
 * Splits the text of a game table into lines and fields, and builds the new text when rows or a
 * column are added or a column is overwritten. The text builders and the searches for a row or
 * column number work on strings alone, so they neither load nor store a resource. The two lookups
 * at the end load the table on each call, pass its text to those searches, and turn an empty
 * result into a logged util::Failure.
 */
#include "installer/tptable.h"

#include <limits>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/load.h"

namespace tavik::tptable {

namespace {

bool is_line_break(char c) { return c == '\r' || c == '\n'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The pieces of `text` between runs of the bytes `is_delim` accepts: a
// delimiter at the start is skipped and no empty pieces result (the same
// pieces the split patterns "[\r\n]+" and "[ \t]+" give).
template <class Delim>
std::vector<std::string> split(std::string_view text, Delim is_delim) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_delim(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_delim(text[i])) ++i;
    // Trailing delimiters leave start at the end of the text, and this test keeps them from adding
    // an empty last piece.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::string table_contents(load::Game& game, const std::string& table) {
  auto [name, ext] = util::split_ext(table);
  return load::load_resource(game, true, name, ext).bytes;
}

}  // namespace

std::vector<std::string> table_lines(std::string_view contents) {
  return split(contents, is_line_break);
}

std::vector<std::string> line_fields(std::string_view line) { return split(line, is_blank); }

// Blank lines inside the old contents vanish too, since a whole run of CR and LF bytes becomes one
// CR LF. `text` is added as given, with its own breaks untouched. Empty contents give a result
// that starts with CR LF.
std::string appended_text(std::string_view contents, std::string_view text) {
  std::string out;
  out.reserve(contents.size() + text.size() + 8);
  // The break added after the old contents joins a break they end with, so
  // the old lines always end with exactly one CR LF.
  std::string old = std::string(contents) + "\r\n";
  for (std::size_t i = 0; i < old.size();) {
    if (is_line_break(old[i])) {
      while (i < old.size() && is_line_break(old[i])) ++i;
      out += "\r\n";
    } else {
      out += old[i++];
    }
  }
  out += text;
  out += "\r\n";
  return out;
}

std::string appended_column(const std::vector<std::string>& lines,
                            const std::vector<std::string>& cells) {
  std::string out;
  // Stops at the shorter list, so lines without a matching cell are left out of the result.
  for (std::size_t i = 0; i < lines.size() && i < cells.size(); ++i) {
    out += lines[i];
    out += ' ';
    out += cells[i];
    out += "\r\n";
  }
  return out;
}

// Rebuilds each line from its fields, so the original spacing is lost and every field is padded to
// at least 20 characters.
std::string set_column_text(const std::vector<std::string>& lines,
                            const std::vector<std::string>& cells, long long column) {
  const auto padded = [](const std::string& field) {
    // "%-20s" alone would glue a long field to the next one and merge two
    // columns; one space keeps them apart.
    return field.size() >= 20 ? field + " " : field + std::string(20 - field.size(), ' ');
  };
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < cells.size(); ++i) {
    const std::vector<std::string> fields = line_fields(lines[i]);
    bool replaced = false;
    for (std::size_t f = 0; f < fields.size(); ++f) {
      // The sign test must come first: cast to unsigned, -1 would become a huge index.
      if (column >= 0 && static_cast<unsigned long long>(column) == f) {
        out += padded(cells[i]);
        replaced = true;
      } else {
        out += padded(fields[f]);
      }
    }
    // A negative column, or one past the last field, appends the cell. With three fields and
    // column 7 it lands at index 3, as no filler fields are added.
    if (!replaced) out += padded(cells[i]);
    out += "\r\n";
  }
  return out;
}

// Finds the last line that starts with a digit and adds one to its first field: rows "0 A" and "1
// B" give 2.
std::optional<long long> row_number_after(std::string_view contents) {
  std::size_t digit = std::string_view::npos;
  // Index 0 is never tested because a match needs a line break before it, so the first line cannot
  // count as a row.
  for (std::size_t i = contents.size(); i-- > 1;) {
    const unsigned char c = static_cast<unsigned char>(contents[i]);
    if (c >= '0' && c <= '9' && is_line_break(contents[i - 1])) {
      digit = i;
      break;
    }
  }
  if (digit == std::string_view::npos) return std::nullopt;
  std::string_view rest = contents.substr(digit);
  std::size_t end = 0;
  while (end < rest.size() && !is_blank(rest[end])) ++end;
  const std::optional<long long> n = util::int_of_text(rest.substr(0, end));
  // The largest long long is refused because adding one would overflow.
  if (!n || *n == std::numeric_limits<long long>::max()) return std::nullopt;
  return *n + 1;
}

// Counts the fields of the third non-empty line, so "A B C" there gives 2. A third line holding
// only blanks gives -1, not an empty result.
std::optional<long long> column_index_of(std::string_view contents) {
  const std::vector<std::string> lines = table_lines(contents);
  if (lines.size() < 3) return std::nullopt;
  return static_cast<long long>(line_fields(lines[2]).size()) - 1;
}

long long next_row_number(load::Game& game, const std::string& table) {
  const std::optional<long long> n = row_number_after(table_contents(game, table));
  if (!n) {
    util::log_and_print("ERROR: cannot find line numbers in %s\n", table.c_str());
    throw util::Failure(util::format("cannot find line numbers in %s", table.c_str()));
  }
  return *n;
}

long long last_column_index(load::Game& game, const std::string& table) {
  const std::optional<long long> n = column_index_of(table_contents(game, table));
  if (!n) {
    util::log_and_print("ERROR: cannot find col numbers in %s\n", table.c_str());
    throw util::Failure(util::format("cannot find col numbers in %s", table.c_str()));
  }
  return *n;
}

}  // namespace tavik::tptable
