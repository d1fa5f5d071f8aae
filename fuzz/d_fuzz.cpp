// The D grammar over any text: a list of actions or a parse failure, never
// a crash or a hang; with the text hooks bound.

#include "common.h"
#include "script/dparser.h"

using namespace tavik;

namespace {

// The text hooks the compiler binds while it has a game: @n becomes the
// strref n, !n sets nothing.
void bind_hooks() {
  static const bool bound = [] {
    dparser::set_text_hooks({[](int n) { return dlg::TlkString{dlg::Strref{n}}; },
                             [](int, const dlg::TlkString&) {}});
    return true;
  }();
  (void)bound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  dparser::clear_current_dialogue();
  bind_hooks();
  const std::string text(fuzz::bytes_of(data, size));
  try {
    dparser::parse_d("fuzz.d", text);
  } catch (const util::Failure&) {
  }
  return 0;
}
