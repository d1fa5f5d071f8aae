// The 2DA helpers of the installer on any table text: lines and fields are
// never empty and hold no separators, the appended forms end each line with
// CR LF, and the row and column lookups never fail on damaged tables.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "common.h"
#include "installer/tptable.h"

using namespace tavik;

namespace {

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

bool has_any(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  FuzzedDataProvider in(data, size);
  const long long column = in.ConsumeIntegralInRange<long long>(-2, 40);
  std::string cell = in.ConsumeRandomLengthString(24);
  const std::string contents = in.ConsumeRemainingBytesAsString();

  const std::vector<std::string> lines = tptable::table_lines(contents);
  std::vector<std::string> cells;
  for (const std::string& line : lines) {
    if (line.empty() || has_any(line, "\r\n")) std::abort();
    for (const std::string& field : tptable::line_fields(line))
      if (field.empty() || has_any(field, " \t")) std::abort();
    cells.push_back(cell);
  }

  // Cells and appended texts as the installer gives them: single lines.
  std::string line_cell;
  for (char c : cell)
    if (c != '\r' && c != '\n') line_cell += c;
  const std::string appended = tptable::appended_text(contents, line_cell);
  if (appended.size() < line_cell.size() + 2 ||
      appended.compare(appended.size() - line_cell.size() - 2, std::string::npos,
                       line_cell + "\r\n") != 0)
    std::abort();
  for (std::string& c : cells) c = line_cell;
  if (count_of(tptable::appended_column(lines, cells), "\r\n") != lines.size()) std::abort();
  if (count_of(tptable::set_column_text(lines, cells, column), "\r\n") != lines.size())
    std::abort();

  tptable::row_number_after(contents);
  tptable::column_index_of(contents);
  return 0;
}
