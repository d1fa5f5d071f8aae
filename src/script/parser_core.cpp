/*
 * Turns the text forms shared by the script grammars into dialogue strings, and reports bad
 * numbers or tokens by throwing. Parser::text consults two pieces of state held for the whole
 * program, not per parser: the hooks and the optional inline-string record. Whatever is installed
 * therefore affects every later parse until it is replaced or removed.
 */
#include "script/parser_core.h"

#include <optional>
#include <set>
#include <tuple>

#include "foundation/text.h"

namespace tavik::parser_core {

using dlexer::Kind;

namespace {

TextHooks hooks;

// The inline-string record: the values in order of first appearance, and a
// set to find repeats without a scan per string.
struct InlineRecord {
  std::vector<dlg::LocalString> values;
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
};
std::optional<InlineRecord> inline_strings;

void offer_inline(const dlg::LocalString& s) {
  if (!inline_strings) return;
  if (inline_strings->seen.emplace(s.male_text, s.male_sound, s.female_text, s.female_sound).second)
    inline_strings->values.push_back(s);
}

}  // namespace

void Parser::error(const char* message) { dlexer::fail(dlexer::Reporter::Parser, message); }

long long Parser::integer(std::string_view text) {
  const auto v = util::int_of_text(text);
  if (!v) error("Not An Integer");
  return *v;
}

dlg::TlkString Parser::text() {
  switch (peek().kind) {
    case Kind::String: {
      dlg::LocalString s;
      s.male_text = take().text;
      if (at(Kind::Sound)) s.male_sound = take().text;
      // A second string brings its own sound or none: with ~A~ [S] ~B~ the female sound stays
      // empty, not S.
      if (at(Kind::String)) {
        s.female_text = take().text;
        if (at(Kind::Sound)) s.female_sound = take().text;
      } else {
        s.female_text = s.male_text;
        s.female_sound = s.male_sound;
      }
      offer_inline(s);
      return s;
    }
    case Kind::StringRef:
      return dlg::Strref{take().number};
    case Kind::TransRef: {
      const int n = take().number;
      if (hooks.resolve_translation) return hooks.resolve_translation(n);
      return dlg::TraRef{n};
    }
    case Kind::ForcedStringRef: {
      const int n = take().number;
      const Nested nested(*this);
      // The inner text is read first, so !1 !2 ~x~ sets string 2 to x, then string 1 to Strref 2.
      const dlg::TlkString inner = text();
      if (!hooks.set_forced_string)
        throw util::Failure("cannot set strings at this point: no game loaded");
      hooks.set_forced_string(n, inner);
      return dlg::Strref{n};
    }
    default:
      error("syntax error");
  }
}

void set_text_hooks(TextHooks h) { hooks = std::move(h); }

void install_inline_record() { inline_strings.emplace(); }
// The pointer dangles once the record is removed or replaced, and further parsing can move the
// elements.
const std::vector<dlg::LocalString>* inline_record() {
  return inline_strings ? &inline_strings->values : nullptr;
}
std::vector<dlg::LocalString> remove_inline_record() {
  std::vector<dlg::LocalString> r;
  if (inline_strings) r = std::move(inline_strings->values);
  // Resetting also stops recording, since offer_inline ignores texts while no record exists.
  inline_strings.reset();
  return r;
}

}  // namespace tavik::parser_core
