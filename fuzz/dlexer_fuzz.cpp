// The lexer over any text: every token is reached without a crash or a
// hang, and each token consumes input.

#include <cstdlib>

#include "common.h"
#include "foundation/text.h"
#include "script/dlexer.h"

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  const std::string text(fuzz::bytes_of(data, size));
  dlexer::Lexer lx = dlexer::start_file("fuzz.d", text);
  try {
    for (std::size_t count = 0;; ++count) {
      if (count > text.size()) std::abort();  // a token that consumed nothing
      if (dlexer::next_token(lx).kind == dlexer::Kind::Eof) break;
    }
  } catch (const util::Failure&) {
  }
  dlexer::near_text();
  return 0;
}
