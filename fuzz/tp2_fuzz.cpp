// The TP2 grammar over any text: a mod script tree or a parse failure, never
// a crash or a hang; with the text hooks bound and the conversion tools'
// record of inline texts installed.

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
  dparser::install_inline_record();
  const std::string text(fuzz::bytes_of(data, size));
  try {
    dparser::parse_tp2("fuzz.tp2", text);
  } catch (const util::Failure&) {
  }
  dparser::remove_inline_record();
  return 0;
}
