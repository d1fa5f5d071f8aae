// File copying (COPY, COPY_EXISTING, COPY_EXISTING_REGEXP), the patches that
// copies and script extensions apply, and the body of a compiled script.


#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compiler/dc.h"
#include "foundation/backup.h"
#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"
#include "foundation/var.h"
#include "installer/tp.h"
#include "installer/tp_patch.h"
#include "resources/key.h"
#include "resources/load.h"
#include "script/tp2parser.h"

namespace tavik::tp {

namespace {

using util::format;


// The part of a path after its last slash, backslash or colon.
std::string base_name(const std::string& path) {
  auto pos = path.find_last_of("/\\:");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Throws unless [off, off + n) lies within `size` bytes.
void check_range(const char* what, long long off, std::size_t n, std::size_t size) {
  if (off < 0 || static_cast<unsigned long long>(off) > size || size - off < n)
    throw util::Failure(format("%s at offset %lld (%zu bytes) lies outside the %zu bytes of "
                               "the file",
                               what, off, n, size));
}

void write_at(const char* what, std::string& contents, long long off, std::string_view bytes) {
  check_range(what, off, bytes.size(), contents.size());
  contents.replace(static_cast<std::size_t>(off), bytes.size(), bytes);
}

// `text` with its variables substituted, read as integer text. `based`, when
// given, tells whether the number carries a base prefix (0x, 0o, 0b).
long long value_of(const char* what, const std::string& text, bool* based = nullptr) {
  std::string value = var::substitute_vars(text);
  auto v = util::int_of_text(value);
  if (!v) throw util::Failure(format("%s: value [%s] is not a number", what, value.c_str()));
  if (based) {
    const std::size_t i = value[0] == '-' ? 1 : 0;
    *based = value.size() > i + 1 && value[i] == '0' &&
             std::string_view("xXoObB").find(value[i + 1]) != std::string_view::npos;
  }
  return *v;
}

// Every occurrence of `literal` (left to right, no overlaps) replaced by the
// template `templ`.
std::string replace_literal(std::string_view contents, std::string_view literal,
                            std::string_view templ) {
  util::Regex re(util::regex_quote(literal));
  return util::regex_replace(re, templ, contents, true);
}

struct PatchApplier {
  load::Game& game;
  std::string& contents;
  dlexer::Kind keyword;
  int line;

  [[noreturn]] void not_run(const std::string& why) const {
    const char* const what =
        keyword == dlexer::Kind::String ? "an assignment" : dlexer::kind_name(keyword);
    throw util::Failure(format("line %d: %s is not supported yet (%s)", line, what, why.c_str()));
  }
  // The later patches, which are parsed and kept but not run yet.
  template <class Later>
  void operator()(const Later&) const {
    not_run(not_supported_reason(keyword));
  }
  // An operand the base language wrote as one word: that word.
  std::string word(const tp2parser::Value& v) const {
    auto w = tp2parser::single_word(v);
    if (!w) not_run("its operands are values, which the installer does not evaluate yet");
    return *w;
  }
  long long integer(const tp2parser::Value& v) const {
    const std::string w = word(v);
    const auto n = util::int_of_text(w);
    if (!n) not_run("its operands are values, which the installer does not evaluate yet");
    return *n;
  }

  void operator()(const tp2parser::Say& p) {
    long long off = resolve_location(word(p.offset));
    // The text is queued even when the write then fails.
    std::int32_t n = dc::resolve_strref(game, p.text);
    write_at("SAY", contents, off, util::int_to_bytes(n));
  }
  void operator()(const tp2parser::ReplaceWithStrref& p) {
    std::int32_t n = dc::resolve_strref(game, p.text);
    contents = replace_literal(contents, p.pattern, std::to_string(n));
  }
  void operator()(const tp2parser::ReplaceTextually& p) {
    if (p.case_insensitive || p.exact_match) not_run("its options are not run yet");
    contents = replace_literal(contents, p.pattern, var::substitute_vars(p.replacement));
  }
  void operator()(const tp2parser::ReplaceBcsBlock& p) {
    std::string old_body = bcs_body(util::load_file(p.old_file));
    std::string new_body = bcs_body(util::load_file(p.new_file));
    // An empty old block would "match" between every two bytes.
    if (old_body.empty() || contents.find(old_body) == std::string::npos) {
      util::log_and_print("WARNING: cannot find block matching [%s]\n", p.old_file.c_str());
      return;
    }
    contents = replace_literal(contents, old_body, new_body);
  }
  void operator()(const tp2parser::WriteByte& p) {
    long long off = resolve_location(word(p.offset));
    long long v = value_of("WRITE_BYTE", word(p.value));
    if (v < 0 || v > 255)
      throw util::Failure(format("WRITE_BYTE: value %lld is not between 0 and 255", v));
    write_at("WRITE_BYTE", contents, off, std::string(1, static_cast<char>(v)));
  }
  void operator()(const tp2parser::WriteShort& p) {
    long long off = resolve_location(word(p.offset));
    long long v = value_of("WRITE_SHORT", word(p.value));
    write_at("WRITE_SHORT", contents, off, util::short_to_bytes(static_cast<int>(v & 0xFFFF)));
  }
  void operator()(const tp2parser::WriteLong& p) {
    long long off = resolve_location(word(p.offset));
    bool based = false;
    long long v = value_of("WRITE_LONG", word(p.value), &based);
    // A signed 32-bit number; written in hexadecimal, octal or binary it may
    // use all 32 bits instead, up to 0xFFFFFFFF.
    if (v < -2147483648LL || v > (based ? 0xFFFFFFFFLL : 0x7FFFFFFFLL))
      throw util::Failure(format("WRITE_LONG: value %lld does not fit in 32 bits", v));
    write_at("WRITE_LONG", contents, off,
             util::int32_to_bytes(static_cast<std::uint32_t>(v & 0xFFFFFFFFLL)));
  }
  void operator()(const tp2parser::WriteAscii& p) {
    if (p.evaluate || p.length) not_run("its length and evaluation are not run yet");
    long long off = resolve_location(word(p.offset));
    write_at("WRITE_ASCII", contents, off, p.text);
  }
  void operator()(const tp2parser::InsertBytes& p) {
    const long long offset = integer(p.offset), count = integer(p.count);
    if (count < 0 || count > util::max_file_size)
      throw util::Failure(format("INSERT_BYTES: bad count %lld", count));
    check_range("INSERT_BYTES", offset, 0, contents.size());
    contents.insert(static_cast<std::size_t>(offset), static_cast<std::size_t>(count), '\0');
  }
  void operator()(const tp2parser::DeleteBytes& p) {
    const long long offset = integer(p.offset), count = integer(p.count);
    if (count < 0) throw util::Failure(format("DELETE_BYTES: bad count %lld", count));
    check_range("DELETE_BYTES", offset, static_cast<std::size_t>(count), contents.size());
    contents.erase(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
  }
};

// The pairs a COPY_EXISTING_REGEXP pair stands for: every key resource
// "name.ext" the pattern matches from its first character, in the reverse of
// key order; the pair itself when none matches.
std::vector<std::pair<std::string, std::string>> expand_pattern(
    const load::Game& game, const std::pair<std::string, std::string>& pair) {
  const util::Regex re(pair.first, true);
  const std::vector<std::string>& names = key::resource_names(game.key);
  const std::vector<std::size_t> found = key::names_matching(game.key, re);
  if (found.empty()) return {pair};
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(found.size());
  for (auto it = found.rbegin(); it != found.rend(); ++it)
    out.emplace_back(names[*it], pair.second + "/" + names[*it]);
  return out;
}

// The entries of a directory that are not directories, as the file system
// lists them.
std::vector<std::string> files_of_directory(const std::string& dir) {
  std::vector<std::string> out;
  const auto names = util::directory_entries(dir);
  if (!names) throw util::Failure(format("cannot list the directory [%s]", dir.c_str()));
  for (const std::string& name : *names)
    if (!util::is_directory(dir + "/" + name)) out.push_back(name);
  return out;
}

// The directory part of the TP2 file's name as given ("mymod" for
// mymod/setup.tp2); its name without the extension when it has none.
std::string mod_folder_of(const std::string& tp2_file) {
  const std::size_t slash = tp2_file.find_last_of("/\\");
  if (slash != std::string::npos) return tp2_file.substr(0, slash);
  return util::split_ext(tp2_file).first;
}

// Whether `path` lies inside the directory `folder` (both relative to the
// game directory, compared ignoring case, slashes and backslashes alike).
bool inside_folder(const std::string& path, const std::string& folder) {
  auto norm = [](std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    while (s.rfind("./", 0) == 0) s.erase(0, 2);
    return util::lower(s);
  };
  const std::string p = norm(path), f = norm(folder);
  return !f.empty() && p.size() > f.size() && p.compare(0, f.size(), f) == 0 &&
         p[f.size()] == '/';
}

// Refuses a path of the mod that leads out of the game directory.
void refuse_outside(const std::string& path) {
  if (!util::leads_outside(path)) return;
  util::log_and_print("ERROR: [%s] leads outside the game directory; it is refused\n",
                      path.c_str());
  throw util::Failure(format("[%s] leads outside the game directory", path.c_str()));
}

void copy_one(InstallContext& ctx, const tp2parser::Copy& copy, const std::string& source,
              const std::string& destination) {
  if (!copy.existing) refuse_outside(source);
  refuse_outside(destination);
  std::string contents;
  if (copy.existing) {
    auto [name, ext] = util::split_ext(source);
    // A resource the game may lack (IF_EXISTS) skips its pair silently.
    if (copy.if_exists && !load::has_resource(*ctx.game, true, name, ext)) return;
    contents = load::load_resource(*ctx.game, true, name, ext).bytes;
  } else {
    if (copy.if_exists && !util::is_regular_file(source)) return;
    contents = util::load_file(source);
  }
  if (!check_copy_conditions(source, destination, contents, copy.conditions)) return;
  const std::string loaded = copy.only_if_changed ? contents : std::string();
  for (const tp2parser::Patch& patch : copy.patches) {
    try {
      contents = apply_patch(*ctx.game, std::move(contents), patch);
    } catch (const util::Failure& f) {
      util::log_and_print("ERROR: [%s] -> [%s] Patching Failed (COPY) (%s)\n", source.c_str(),
                          destination.c_str(), f.what());
      throw;
    }
  }
  std::string target =
      util::is_directory(destination) ? destination + "/" + base_name(source) : destination;
  if (copy.only_if_changed && contents == loaded) {
    util::log_only("Not copying [%s] to [%s]: unchanged\n", source.c_str(),
                   destination.c_str());
    return;
  }
  if (copy.no_backup) {
    // COPY - never changes a game file: the mod may rewrite its own files,
    // unrecorded; a write anywhere else could not be uninstalled.
    if (!inside_folder(target, mod_folder_of(ctx.tp2_file))) {
      util::log_only("COPY -: [%s] not written\n", target.c_str());
      return;
    }
    stats::time("saving files", [&] {
      util::write_file_raw(target, contents);
      util::log_only("Copied [%s] to [%s]\n", source.c_str(), target.c_str());
    });
    return;
  }
  stats::time("saving files", [&] {
    util::write_whole_file(target, contents, true);
    util::log_only("Copied [%s] to [%s]\n", source.c_str(), target.c_str());
  });
}

}  // namespace

long long resolve_location(const std::string& location) {
  if (auto off = tp_patch::location_offset(location)) return *off;
  if (auto v = util::int_of_text(location)) return *v;
  util::log_and_print("ERROR: unknown symbolic patch location [%s]\n", location.c_str());
  tp_patch::list_locations();
  throw util::Failure(format("unknown symbolic patch location [%s]", location.c_str()));
}

std::string apply_patch(load::Game& game, std::string contents, const tp2parser::Patch& patch) {
  std::visit(PatchApplier{game, contents, patch.keyword, patch.line},
             static_cast<const tp2parser::PatchVariant&>(patch));
  return contents;
}

std::string bcs_body(std::string_view contents) {
  if (contents.empty()) return "";
  std::size_t a = contents.find('\n');
  std::size_t b = contents.rfind('S');
  if (a == std::string_view::npos || b == std::string_view::npos || b < a) {
    util::log_and_print("ERROR: not a BCS script\n");
    throw util::Failure("not a BCS script");
  }
  if (b <= a + 1) return "";
  return std::string(contents.substr(a + 1, b - a - 2));
}

bool check_copy_conditions(const std::string& source, const std::string& destination,
                           std::string_view contents,
                           const std::vector<tp2parser::CopyCondition>& conditions) {
  for (const tp2parser::CopyCondition& c : conditions) {
    if (const auto* m = std::get_if<tp2parser::IfMatches>(&c)) {
      if (contents.find(m->pattern) == std::string_view::npos) {
        util::log_only("Not copying [%s] to [%s] because it does NOT contain [%s]\n",
                       source.c_str(), destination.c_str(), m->pattern.c_str());
        return false;
      }
    } else if (const auto* u = std::get_if<tp2parser::Unless>(&c)) {
      if (contents.find(u->pattern) != std::string_view::npos) {
        util::log_only("Not copying [%s] to [%s] because it DOES contain [%s]\n",
                       source.c_str(), destination.c_str(), u->pattern.c_str());
        return false;
      }
    } else if (const auto* s = std::get_if<tp2parser::IfSizeIs>(&c)) {
      if (static_cast<long long>(contents.size()) != s->size) {
        util::log_only("Not copying [%s] to [%s] because size is %d, NOT %d\n", source.c_str(),
                       destination.c_str(), static_cast<int>(contents.size()),
                       static_cast<int>(s->size));
        return false;
      }
    }
  }
  return true;
}

void perform_copy(InstallContext& ctx, const tp2parser::Copy& copy) {
  util::log_and_print("Copying %d file(s) ...\n", static_cast<int>(copy.files.size()));
  // Which ones, in a component of several COPY actions: it would otherwise
  // say the same line again and again.
  if (ctx.name_copied_files)
    for (const auto& [source, destination] : copy.files)
      util::log_and_print("  [%s] -> [%s]\n", source.c_str(), destination.c_str());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& pair : copy.files) {
    if (copy.existing && copy.use_regexp) {
      auto expanded = expand_pattern(*ctx.game, pair);
      pairs.insert(pairs.end(), expanded.begin(), expanded.end());
    } else {
      pairs.push_back(pair);
    }
  }
  for (const auto& [source, destination] : pairs) {
    if (util::is_directory(source)) {
      for (const std::string& entry : files_of_directory(source))
        copy_one(ctx, copy, source + "/" + entry, destination);
    } else {
      copy_one(ctx, copy, source, destination);
    }
  }
}

}  // namespace tavik::tp
