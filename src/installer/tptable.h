#pragma once
// 2DA tables as the installer edits them: text whose lines are separated by
// CR, LF or both; the first three lines are a signature, a default value and
// the column names, and every later line starts with its row number. The
// text forms here build what the table actions write; the two game lookups
// find the next row number and the last column index of a game table.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::load {
struct Game;
}

namespace tavik::tptable {

// The lines of `contents`, split at runs of CR and LF bytes (empty lines
// vanish, and so do line breaks at the start and the end).
std::vector<std::string> table_lines(std::string_view contents);

// The fields of `line`, split at runs of spaces and tabs (no empty fields).
std::vector<std::string> line_fields(std::string_view line);

// What APPEND writes: `contents` plus one line break, with every run of CR
// and LF bytes turned into one CR LF, then `text` and CR LF.
std::string appended_text(std::string_view contents, std::string_view text);

// What APPEND_COL writes: each line, one space, its cell and CR LF. The
// caller checks that there are as many cells as lines.
std::string appended_column(const std::vector<std::string>& lines,
                            const std::vector<std::string>& cells);

// What SET_COLUMN writes: each line's fields padded to 20 characters with
// field `column` replaced by the line's cell (or the cell added after the
// last field when the line has no such field), then CR LF. A field of 20
// characters or more is followed by one space, so it never runs into the
// next one. The caller checks that there are as many cells as lines.
std::string set_column_text(const std::vector<std::string>& lines,
                            const std::vector<std::string>& cells, long long column);

// The row number after the last row of `contents`: the first word after the
// last CR or LF that is directly followed by a digit, read as integer text,
// plus 1. nullopt when there is no such line break or the word is not a
// number.
std::optional<long long> row_number_after(std::string_view contents);

// The number of column names on the third line of `contents`, minus 1;
// nullopt when there are fewer than three lines.
std::optional<long long> column_index_of(std::string_view contents);

// row_number_after of the game table `table` (for example "KITLIST.2DA"),
// loaded with search directories first. Prints "ERROR: cannot find line
// numbers in %s" and throws util::Failure when there is none; a failure of
// the resource lookup is passed on.
long long next_row_number(load::Game& game, const std::string& table);

// column_index_of of the game table `table`, loaded the same way. Prints
// "ERROR: cannot find col numbers in %s" and throws util::Failure when there
// is none.
long long last_column_index(load::Game& game, const std::string& table);

}  // namespace tavik::tptable
