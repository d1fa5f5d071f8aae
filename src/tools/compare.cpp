#include "tools/compare.h"

// Each comparison reads both sides whole, then writes what turns the first
// into the second as text a modder pastes into a TP2 or TRA file.

#include <algorithm>
#include <unordered_set>

#include "dialogue/dlg.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "resources/tlk.h"
#include "script/dparser.h"

namespace tavik::compare {

namespace {

// The dialogue named by a file name (not upper-cased), found as files first
// and then in the archives.
dlg::Dialogue load_named_dialogue(load::Game& game, const std::string& file) {
  const auto [base, ext] = util::split_ext(file);
  const load::Resource res = load::load_resource(game, true, base, ext);
  return dlg::load_dlg(util::base_name(base), res.bytes);
}

std::vector<dparser::Translation> read_tra(const std::string& file) {
  const std::string text = util::load_file(file);
  auto entries = stats::time("parsing .TRA files", [&] { return dparser::parse_tra(file, text); });
  util::log_or_print("[%s] parsed (%d translation strings)\n", file.c_str(),
                     static_cast<int>(entries.size()));
  return entries;
}

void compare_tra_pair(const std::string& from, const std::string& to, std::FILE* out) {
  const auto from_entries = read_tra(from);
  const auto to_entries = read_tra(to);
  std::unordered_set<int> present;
  for (const auto& e : to_entries) present.insert(e.first);
  std::vector<int> missing;
  for (const auto& e : from_entries)
    if (!present.count(e.first)) missing.push_back(e.first);
  std::sort(missing.begin(), missing.end());
  if (missing.empty()) {
    util::print_to(out, "\nAll Strings in [%s] are also in [%s]\n", from.c_str(), to.c_str());
    return;
  }
  util::print_to(out, "\nStrings in [%s] that are not in [%s]:\n", from.c_str(), to.c_str());
  for (int n : missing) util::print_to(out, " %7d", n);
  util::print_to(out, "\n\n");
}

}  // namespace

void compare_bytes(const std::string& from, const std::string& to, std::FILE* out) {
  const std::string a = util::load_file(from);
  const std::string b = util::load_file(to);
  if (a.size() != b.size()) {
    util::log_and_print("[%s] is %d bytes while [%s] is %d bytes\n", from.c_str(),
                        static_cast<int>(a.size()), to.c_str(), static_cast<int>(b.size()));
    return;
  }
  util::print_to(out, "\t// patches to turn [%s] into [%s]\n", from.c_str(), to.c_str());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    const unsigned byte = static_cast<unsigned char>(b[i]);
    // The byte goes into the comment raw, whatever it is (a NUL included).
    util::print_to(out, "\tWRITE_BYTE %d %u // 0x%x == '%c'\n", static_cast<int>(i), byte, byte,
             static_cast<int>(byte));
  }
}

void compare_dialogues(load::Game& game, const std::string& from, const std::string& to,
                       std::FILE* out) {
  const dlg::Dialogue a = load_named_dialogue(game, from);
  const dlg::Dialogue b = load_named_dialogue(game, to);
  dlg::emit_replace(out, a, b, game.tlk, game.ftlk_or_null());
}

void compare_string_tables(const std::string& from, const std::string& to, std::FILE* out) {
  const tlk::Table a = tlk::load_tlk(from, util::load_file(from));
  const tlk::Table b = tlk::load_tlk(to, util::load_file(to));
  if (a.size() != b.size())
    util::print_to(util::console(), "WARNING: %s has %d entries, %s has %d entries\n", from.c_str(),
             static_cast<int>(a.size()), to.c_str(), static_cast<int>(b.size()));
  // Entries of `from` past the end of `to` have nothing to be turned into,
  // so they are not reported (the warning above tells of them).
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i].text != b[i].text) changed.push_back(i);
  // The TRA numbers start far above any a mod's own file would use, so the
  // lines can be pasted into one.
  util::print_to(out, "// TP2 File\n");
  for (std::size_t i : changed)
    util::print_to(out, "\tSTRING_SET %d @%d\n", static_cast<int>(i), static_cast<int>(i) + 1000000);
  util::print_to(out, "\n// TRA File\n");
  for (std::size_t i : changed)
    util::print_to(out, "@%d = ~%s~ [%s]\n", static_cast<int>(i) + 1000000, b[i].text.str().c_str(),
             b[i].sound.str().c_str());
}

void compare_translations(const std::string& from, const std::string& to, std::FILE* out) {
  if (util::is_regular_file(from)) {
    compare_tra_pair(from, to, out);
    return;
  }
  for (const std::string& entry : util::entries_of_directory(from)) {
    const std::string a = from + "/" + entry;
    if (!util::is_regular_file(a)) continue;
    const std::string b = to + "/" + entry;
    // One file that cannot be compared does not hide the results of the
    // others: it is named, and the walk goes on.
    if (!util::is_regular_file(b)) {
      util::log_and_print("WARNING: cannot compare [%s] with [%s]: %s\n", a.c_str(), b.c_str(),
                          "no such file");
      continue;
    }
    try {
      compare_tra_pair(a, b, out);
    } catch (const util::Failure& f) {
      util::log_and_print("WARNING: cannot compare [%s] with [%s]: %s\n", a.c_str(), b.c_str(),
                          f.what());
    }
  }
}

}  // namespace tavik::compare
