#pragma once
// What the grammar fuzz targets share: the compiler's text hooks, and one
// parse of the input that may fail but never crash or hang.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common.h"
#include "foundation/text.h"
#include "script/dparser.h"
#include "script/parser_core.h"

namespace tavik::fuzz {

// Binds the text hooks the compiler binds while it has a game: @n becomes
// the strref n, !n sets nothing. Once per process.
inline void bind_text_hooks() {
  static const bool bound = [] {
    parser_core::set_text_hooks({[](int n) { return dlg::TlkString{dlg::Strref{n}}; },
                             [](int, const dlg::TlkString&) {}});
    return true;
  }();
  (void)bound;
}

// Gives the input as text to `parse`, with a quiet console and no dialogue
// left current from the input before; a parse failure is an answer too.
template <class Parse>
void parse_input(const std::uint8_t* data, std::size_t size, Parse parse) {
  quiet();
  dparser::clear_current_dialogue();
  const std::string text(bytes_of(data, size));
  try {
    parse(text);
  } catch (const util::Failure&) {
  }
}

}  // namespace tavik::fuzz
