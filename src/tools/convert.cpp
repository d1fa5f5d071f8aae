#include "tools/convert.h"

// Both conversions learn the inline texts by parsing the file, then rewrite
// its text with plain literal replacements, so layout and comments survive.

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "foundation/backup.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "resources/tlk.h"
#include "script/dparser.h"
#include "script/parser_core.h"
#include "script/tp2parser.h"

namespace tavik::convert {

namespace {

// Removes the record however the conversion ends.
struct RecordGuard {
  RecordGuard() { parser_core::install_inline_record(); }
  ~RecordGuard() { parser_core::remove_inline_record(); }
  RecordGuard(const RecordGuard&) = delete;
  RecordGuard& operator=(const RecordGuard&) = delete;
};

// Parses `input` to fill the installed record, then gives the whole file
// text. `tool` names the option in the refusal message.
std::string parse_and_load(const std::string& input, const char* tool) {
  const std::string ext = util::split_ext(util::upper(input)).second;
  const std::string text = util::read_whole_file(input);
  if (ext == "D") {
    stats::time("parsing .D files", [&] { dparser::parse_d(input, text); });
  } else if (ext == "TP2") {
    stats::time("parsing .TP2 files", [&] { tp2parser::parse_tp2(input, text); });
  } else {
    util::log_and_print("ERROR: don't know how to --%s files with extension [%s]\n", tool,
                        ext.c_str());
    // The line above says it all; the failure only carries the extension
    // to the "problem ...-ifying file" line of the caller.
    throw util::Failure(ext);
  }
  util::log_or_print("[%s] parsed\n", input.c_str());
  return util::load_file(input);
}

// Every occurrence of `what` in `text` (left to right, not overlapping)
// replaced by `with`, all literal.
void replace_all(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  std::size_t pos = text.find(what);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (pos != std::string::npos) {
    out.append(text, from, pos - from);
    out += with;
    from = pos + what.size();
    pos = text.find(what, from);
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first position from `p` on that is neither a blank nor inside a
// comment (// to the end of the line, or /* ... */).
std::size_t skip_blanks_and_comments(const std::string& text, std::size_t p) {
  while (p < text.size()) {
    if (is_blank(text[p])) {
      ++p;
    } else if (text.compare(p, 2, "//") == 0) {
      p = text.find('\n', p);
      if (p == std::string::npos) return text.size();
    } else if (text.compare(p, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", p + 2);
      if (end == std::string::npos) return text.size();
      p = end + 2;
    } else {
      break;
    }
  }
  return p;
}

// Removes the female literal `female` (either delimiter form) wherever it
// directly follows the reference `ref` (blanks and comments between allowed): the place
// where the male text of the same string was just replaced.
void remove_female_after(std::string& text, const std::string& ref, const std::string& female) {
  const std::string forms[] = {"~" + female + "~", "\"" + female + "\""};
  std::size_t pos = text.find(ref);
  while (pos != std::string::npos) {
    std::size_t after = pos + ref.size();
    // @1 must not match the start of @12.
    if (after < text.size() && text[after] >= '0' && text[after] <= '9') {
      pos = text.find(ref, after);
      continue;
    }
    const std::size_t p = skip_blanks_and_comments(text, after);
    for (const std::string& form : forms) {
      if (text.compare(p, form.size(), form) == 0) {
        text.erase(p, form.size());
        break;
      }
    }
    pos = text.find(ref, after);
  }
}

}  // namespace

void forceify_file(load::Game& game, const std::string& input, const std::string& output) {
  try {
    RecordGuard guard;
    std::string text = parse_and_load(input, "forceify");
    const std::vector<dlg::LocalString>* record = parser_core::inline_record();
    // The guard has just installed the record: a missing one is a fault of
    // this program, named by the step that found it.
    if (!record) throw util::Failure("forceify2");
    for (const dlg::LocalString& s : *record) {
      if (s.male_text.empty()) continue;
      const std::optional<int> found = tlk::find_string(s, game.tlk, game.ftlk, game.tlk_index);
      for (const std::string& q : {"~" + s.male_text + "~", "\"" + s.male_text + "\""}) {
        if (!found) {
          util::log_and_print(
              "WARNING: cannot find [%s] in dialog.tlk: not --forceifying that string\n",
              s.male_text.c_str());
          continue;
        }
        // Plain text replacement: a backslash in the string stays as it is.
        replace_all(text, q, util::format("!%d ", *found) + q);
      }
    }
    util::write_whole_file(output, text, true);
  } catch (const util::Failure& f) {
    util::log_and_print("ERROR: problem force-ifying file [%s]: %s\n", input.c_str(), f.what());
    throw;
  }
}

void traify_file(const std::string& input, const std::string& output, int first_number) {
  try {
    RecordGuard guard;
    std::string text = parse_and_load(input, "traify");
    const std::string tra_name = util::tra_name_of(output);
    const std::vector<dlg::LocalString>* record = parser_core::inline_record();
    if (!record) throw util::Failure("traify2");  // as in forceify_file
    std::string tra;
    int n = first_number;
    for (const dlg::LocalString& s : *record) {
      const std::string ref = util::format("@%d", n);
      if (!s.male_text.empty()) {
        tra += util::format("@%-4d = ~%s~", n, s.male_text.c_str());
        replace_all(text, "~" + s.male_text + "~", ref);
        replace_all(text, "\"" + s.male_text + "\"", ref);
        if (!s.male_sound.empty()) {
          tra += util::format(" [%s]", s.male_sound.c_str());
          replace_all(text, "[" + s.male_sound + "]", "");
        }
      }
      if (!s.female_text.empty() && s.female_text != s.male_text) {
        tra += util::format(" ~%s~", s.female_text.c_str());
        // Only the female literal that follows this string's reference goes:
        // the same text elsewhere in the file may be another string, or
        // script text, and must stay.
        remove_female_after(text, ref, s.female_text);
        if (!s.female_sound.empty()) {
          tra += util::format(" [%s]", s.female_sound.c_str());
          replace_all(text, "[" + s.female_sound + "]", "");
        }
      }
      tra += "\n";
      ++n;
    }
    util::write_whole_file(output, text, true);
    util::write_whole_file(tra_name, tra, true);
  } catch (const util::Failure& f) {
    util::log_and_print("ERROR: problem tra-ifying file [%s]: %s\n", input.c_str(), f.what());
    throw;
  }
}

}  // namespace tavik::convert
