// Compiled scripts over any bytes: the reader gives a script or a failure
// with a message, never a crash; what it reads, written and read again, is
// the same script.

#include <cstdlib>

#include "common.h"
#include "foundation/text.h"
#include "resources/bcs.h"

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  const std::string_view bytes = fuzz::bytes_of(data, size);
  bcs::first_object_numbers(bytes);
  bcs::Script script;
  try {
    script = bcs::read_bcs(bytes, "fuzz.bcs");
  } catch (const util::Failure&) {
    return 0;
  }
  if (bcs::read_bcs(bcs::write_bcs(script), "again.bcs") != script) std::abort();
  return 0;
}
