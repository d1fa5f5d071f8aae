// The TP2 grammar over any text, read as a mod script, as a library of
// actions and as a library of patches: a tree or a parse failure, never a
// crash or a hang; with the text hooks bound and the conversion tools'
// record of inline texts installed.

#include "grammar.h"
#include "script/parser_core.h"
#include "script/tp2parser.h"

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::bind_text_hooks();
  parser_core::install_inline_record();
  fuzz::parse_input(data, size,
                    [](const std::string& text) { tp2parser::parse_tp2("fuzz.tp2", text); });
  fuzz::parse_input(data, size,
                    [](const std::string& text) { tp2parser::parse_tp2_actions("fuzz.tpa", text); });
  fuzz::parse_input(data, size,
                    [](const std::string& text) { tp2parser::parse_tp2_patches("fuzz.tpp", text); });
  parser_core::remove_inline_record();
  return 0;
}
