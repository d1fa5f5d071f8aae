// The grammar of the installed-components log over any text: its entries or
// a parse failure, never a crash or a hang.

#include "grammar.h"
#include "script/tp2parser.h"

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::parse_input(data, size,
                    [](const std::string& text) { tp2parser::parse_log("fuzz.log", text); });
  return 0;
}
