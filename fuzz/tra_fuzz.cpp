// The TRA grammar over any text: a list of translations or a parse
// failure, never a crash or a hang.

#include "grammar.h"
#include "script/dparser.h"

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::parse_input(data, size,
                    [](const std::string& text) { dparser::parse_tra("fuzz.tra", text); });
  return 0;
}
