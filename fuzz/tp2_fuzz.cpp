// The TP2 grammar over any text: a mod script tree or a parse failure, never
// a crash or a hang.

#include "common.h"
#include "script/dparser.h"

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  dparser::clear_current_dialogue();
  const std::string text(fuzz::bytes_of(data, size));
  try {
    dparser::parse_tp2("fuzz.tp2", text);
  } catch (const util::Failure&) {
  }
  return 0;
}
