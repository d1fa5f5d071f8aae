// The string table tools: --string, --strfind and --strapp.

#include <cstdarg>

#include "compiler/dc.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"
#include "resources/load.h"
#include "resources/tlk.h"
#include "tools/main.h"
#include "tools/main_tools.h"

namespace tavik::main {

void print_to(std::FILE* out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = util::vformat(fmt, ap);
  va_end(ap);
  // The finished text goes out by length and is not read as a format again, so a percent sign
  // inside a string entry is printed as it stands.
  std::fwrite(text.data(), 1, text.size(), out);
}

void display_string(const load::Game& game, int number, std::FILE* out) {
  const std::string male = tlk::render_entry(game.tlk, number);
  const std::string female = tlk::render_entry_opt(game.ftlk, number);
  // The two-line form appears only when the female text is non-empty and differs; otherwise one
  // line stands for both.
  if (!female.empty() && female != male)
    print_to(out, "String #%d is %s (MALE)\nString #%d is %s (FEMALE)\n", number, male.c_str(),
             number, female.c_str());
  else
    print_to(out, "String #%d is %s\n", number, male.c_str());
}

void find_strings(const load::Game& game, const std::vector<std::string>& patterns,
                  std::FILE* out) {
  // Folding the bytes of a UTF-8 character one by one would make pieces of
  // other characters: "\xC3\xA9" (e acute) would match "\xE3\xA9", the start
  // of a CJK character.
  const util::Case folding = load::tables_are_utf8(game) ? util::Case::ascii : util::Case::latin1;
  // All patterns are compiled before the scan, so an invalid one throws before any match is
  // printed.
  std::vector<util::Regex> regexes;
  for (const std::string& p : patterns) regexes.emplace_back(p, folding);
  for (std::size_t i = 0; i < game.tlk.size(); ++i) {
    const std::string_view text = game.tlk[i].text;
    for (const util::Regex& re : regexes) {
      // The match runs on the stored text, while the line printed below shows the rendered entry.
      if (re.search(text, 0)) {
        const int n = static_cast<int>(i);
        print_to(out, "String #%d is %s\n", n, tlk::render_entry(game.tlk, n).c_str());
        // One matching pattern is enough; without the break, an entry matching two patterns would
        // be listed twice.
        break;
      }
    }
  }
}

void append_string(load::Game& game, const std::string& text) {
  // The same text fills both text fields and both sound fields stay empty; the resolved result is
  // not used here.
  dc::resolve_string(game, dlg::TlkString{dlg::LocalString{text, "", text, ""}});
}

void run_string_tools(const RunSettings& settings, load::Game& game) {
  // The list is newest first, so --string 5 --string 9 shows 9 before 5.
  for (int n : settings.string_numbers) display_string(game, n, util::console());
  if (!settings.string_patterns.empty())
    find_strings(game, settings.string_patterns, util::console());
  std::fflush(util::console());
}

void run_string_append(const RunSettings& settings, load::Game& game) {
  for (const std::string& text : settings.strings_to_append) append_string(game, text);
}

}  // namespace tavik::main
