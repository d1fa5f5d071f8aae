// The D grammar over any text: a list of actions or a parse failure, never
// a crash or a hang; with the text hooks bound.

#include "grammar.h"
#include "script/dparser.h"

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::bind_text_hooks();
  fuzz::parse_input(data, size, [](const std::string& text) { dparser::parse_d("fuzz.d", text); });
  return 0;
}
