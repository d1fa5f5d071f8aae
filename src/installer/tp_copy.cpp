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
#include "installer/tp_eval.h"
#include "installer/tp_patch.h"
#include "installer/tp_run.h"
#include "resources/key.h"
#include "resources/load.h"
#include "script/tp2parser.h"

namespace tavik::tp {

namespace {

using util::format;


using util::base_name;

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

// The name of a file of the pair as the copy uses it: substituted in a
// later file, and refused when it leads out of the game directory.
std::string file_name(Env& env, const std::string& written) {
  const bool later = !env.ctx.tp2 || env.ctx.tp2->later;
  const std::string name = later ? substitute(env, written) : written;
  check_mod_path(env, name);
  return name;
}

// The base name of a path without its last extension.
std::string resource_name(const std::string& path) {
  return util::split_ext(base_name(path)).first;
}

void copy_one(Env& env, const tp2parser::Copy& copy, const std::string& source,
              const std::string& destination) {
  InstallContext& ctx = env.ctx;
  std::string contents;
  if (copy.existing) {
    auto [name, ext] = util::split_ext(source);
    // A resource the game may lack (IF_EXISTS) skips its pair silently.
    if (copy.if_exists && !load::has_resource(*ctx.game, true, name, ext)) return;
    contents = load::load_resource(*ctx.game, true, name, ext).bytes;
  } else if (const std::string* held = overlay_file(env, source)) {
    contents = *held;
  } else {
    if (copy.if_exists && !util::is_regular_file(source)) return;
    contents = util::load_file(source);
  }
  if (!check_copy_conditions(source, destination, contents, copy.conditions)) return;
  std::string target = !writes_to_overlay(env, destination) && util::is_directory(destination)
                           ? destination + "/" + base_name(source)
                           : destination;
  // The pair's names while its patches run.
  env.source_file = source;
  env.dest_file = target;
  env.source_size = static_cast<long long>(contents.size());
  env.vars().set("SOURCE_FILESPEC", source);
  env.vars().set("SOURCE_RES", resource_name(source));
  env.vars().set("DEST_RES", resource_name(target));
  const std::string loaded = copy.only_if_changed ? contents : std::string();
  try {
    tp_patch::run_patches(env, contents, copy.patches);
  } catch (const util::Failure& f) {
    util::log_and_print("ERROR: [%s] -> [%s] Patching Failed (COPY) (%s)\n", source.c_str(),
                        destination.c_str(), f.what());
    throw;
  }
  if (copy.only_if_changed && contents == loaded) {
    util::log_only("Not copying [%s] to [%s]: unchanged\n", source.c_str(),
                   destination.c_str());
    return;
  }
  // A mod file held in memory (an inlined file, a ".../" name) is written
  // there, never to the disk.
  if (writes_to_overlay(env, target)) {
    set_overlay_file(env, target, std::move(contents));
    util::log_only("Copied [%s] to [%s]\n", source.c_str(), target.c_str());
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
  // A later file's target may lie in a directory the game does not have
  // yet (music/ of a fresh installation): it is made.
  if (!ctx.tp2 || ctx.tp2->later) {
    const std::size_t slash = target.find_last_of("/\\");
    if (slash != std::string::npos && slash > 0 && !util::is_directory(target.substr(0, slash))) {
      util::make_directories(target.substr(0, slash));
      util::forget_directory_listings();
    }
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
  // A patch on its own has the meaning of the base language.
  static const tp2parser::Tp2File base_file;
  InstallContext ctx;
  ctx.game = &game;
  ctx.tp2 = &base_file;
  Env env(ctx);
  tp_patch::run_patch(env, contents, patch);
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
  Env env(ctx);
  util::log_and_print("Copying %d file(s) ...\n", static_cast<int>(copy.files.size()));
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& [source, destination] : copy.files) {
    // A resource name is no path of the mod; the game's lookup takes it.
    const bool later = !ctx.tp2 || ctx.tp2->later;
    named.emplace_back(copy.existing ? (later ? substitute(env, source) : source)
                                     : file_name(env, source),
                       file_name(env, destination));
  }
  // Which ones, in a component of several COPY actions: it would otherwise
  // say the same line again and again.
  if (ctx.name_copied_files)
    for (const auto& [source, destination] : named)
      util::log_and_print("  [%s] -> [%s]\n", source.c_str(), destination.c_str());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& pair : named) {
    if (copy.existing && copy.use_regexp) {
      auto expanded = expand_pattern(*ctx.game, pair);
      pairs.insert(pairs.end(), expanded.begin(), expanded.end());
    } else {
      pairs.push_back(pair);
    }
  }
  for (const auto& [source, destination] : pairs) {
    if (!copy.existing && !overlay_file(env, source) && util::is_directory(source)) {
      const std::vector<std::string> entries = files_of_directory(source);
      // The files of a directory go into a directory: one that is not there
      // yet is made, instead of writing every file over one target file.
      if (!entries.empty() && !util::is_directory(destination)) {
        util::make_directories(destination);
        util::forget_directory_listings();
      }
      for (const std::string& entry : entries)
        copy_one(env, copy, source + "/" + entry, destination);
    } else {
      copy_one(env, copy, source, destination);
    }
  }
}

}  // namespace tavik::tp
