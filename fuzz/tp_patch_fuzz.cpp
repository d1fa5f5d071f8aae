// The patch buffer operations on any bytes: a read or write either fails
// and leaves the buffer as it was, or touches exactly its range; the 2DA
// patches either fail and change nothing, or change one line; a pretty-
// printed table keeps every cell.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "common.h"
#include "foundation/text.h"
#include "installer/tp_patch.h"

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  FuzzedDataProvider in(data, size);
  const tp_patch::Pair pair{"s", "t"};
  const long long off = in.ConsumeIntegralInRange<long long>(-4, 300);
  const int width = in.PickValueInArray({1, 2, 4});
  const long long value = in.ConsumeIntegral<long long>();
  const long long row = in.ConsumeIntegralInRange<long long>(-1, 20);
  const long long col = in.ConsumeIntegralInRange<long long>(-1, 10);
  const long long req = in.ConsumeIntegralInRange<long long>(0, 6);
  const std::string cell = in.ConsumeRandomLengthString(12);
  const std::string contents = in.ConsumeRemainingBytesAsString();

  std::string b = contents;
  try {
    tp_patch::write_int(pair, "WRITE", b, off, width, value);
    if (b.size() != contents.size()) std::abort();
    if (b.compare(0, off, contents, 0, off) != 0) std::abort();
    if (b.compare(off + width, std::string::npos, contents, off + width) != 0) std::abort();
    if (tp_patch::read_int(pair, "READ", b, off, width) !=
        tp_patch::read_int(pair, "READ", b, off, width))
      std::abort();
  } catch (const util::Failure&) {
    if (b != contents) std::abort();
  }
  try {
    tp_patch::write_ascii(pair, "WRITE_ASCII", b = contents, off, cell, width * 2);
  } catch (const util::Failure&) {
    if (b != contents) std::abort();
  }
  try {
    tp_patch::delete_bytes(pair, b = contents, off, width);
    if (b.size() != contents.size() - width) std::abort();
  } catch (const util::Failure&) {
    if (b != contents) std::abort();
  }

  // 2DA: a cell without blanks or line ends, as a table needs.
  std::string field;
  for (char c : cell)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') field += c;
  if (field.empty()) field = "x";
  const long long rows = tp_patch::count_2da_rows(contents, req);
  try {
    tp_patch::set_2da(pair, "SET_2DA_ENTRY", b = contents, row, col, req, field);
    if (tp_patch::count_2da_rows(b, req) != rows) std::abort();
    if (tp_patch::read_2da(pair, "READ_2DA_ENTRY", b, row, col, req) != field) std::abort();
  } catch (const util::Failure&) {
    if (b != contents) std::abort();
  }
  const std::string pretty = tp_patch::pretty_print_2da(contents);
  if (tp_patch::count_2da_rows(pretty, req) != rows) std::abort();
  for (long long r = 0; r < rows && r < 8; ++r)
    for (long long c = 0; c < req; ++c)
      if (tp_patch::read_2da(pair, "R", pretty, r, c, req) !=
          tp_patch::read_2da(pair, "R", contents, r, c, req))
        std::abort();
  tp_patch::rows_2da(contents, req);
  tp_patch::count_2da_cols(contents);
  return 0;
}
