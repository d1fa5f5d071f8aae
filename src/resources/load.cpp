/*
 * Locates a game directory, loads its key and string tables into a Game, and then serves resources
 * and string changes from it. Process-wide settings steer this and have to be in place before
 * load_game, which itself appends the override directory to the search list. A resource request
 * tries the search directories, then the key, then the archive, which is opened once and cached.
 * Changes to strings pass through functions that keep the male and female tables, the text index,
 * the modified flags and the open undo records in step; writing to a table directly would bypass
 * them.
 */
#include "resources/load.h"

#include <algorithm>
#include <array>
#include <set>

#include "foundation/arch.h"
#include "foundation/backup.h"
#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"

namespace tavik::load {

namespace {

// An empty optional means that nothing was asked for, which load_game answers with its default
// path, its own choice of language or the family it identifies.
struct Settings {
  std::vector<std::string> game_dirs;
  std::vector<std::string> search_dirs;
  std::optional<std::string> tlk_in;
  std::optional<std::string> ftlk_in;
  std::optional<std::string> language;
  std::optional<family::Family> family;
  std::vector<std::string> tolerated_missing;
  std::optional<int> value_offset;
};

Settings& settings() {
  // A function-local static is built on first use, so a setter works even when called while other
  // static objects are still being initialised.
  static Settings s;
  return s;
}

// The directory part of a platform entry: the entry without its last
// component, or without its final separator when it ends in one.
std::string directory_part(const std::string& entry) {
  // "/games/bg/chitin.key" gives "/games/bg", "bg/" gives "bg", "bg" gives "." and "/bg" gives
  // "/", where cutting before the separator would leave an empty path.
  if (entry == ".") return entry;
  if (!entry.empty() && (entry.back() == '/' || entry.back() == '\\'))
    return entry.substr(0, entry.size() - 1);
  const std::size_t sep = entry.find_last_of("/\\");
  if (sep == std::string::npos) return ".";
  if (sep == 0) return entry.substr(0, 1);
  return entry.substr(0, sep);
}

// String tables of merged games outgrow the limit of ordinary files.
tlk::Table read_tlk(const std::string& path) {
  return tlk::read_tlk_file(path);
}

// Whether `path` names the file `base` (any case) of the game directory.
bool names_game_file(const std::string& path, const std::string& game_dir, std::string_view base) {
  const std::size_t sep = path.find_last_of("/\\");
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  // The path's name is folded but `base` is not, so `base` has to be passed in lower case. The
  // cheap comparison of names comes before the comparison of directories.
  if (util::lower(name) != base) return false;
  // A bare file name belongs to the current directory. A separator at position 0 means the root,
  // for which the substring would be empty.
  const std::string dir = sep == std::string::npos ? "." : sep == 0 ? "/" : path.substr(0, sep);
  return util::same_directory(dir, game_dir);
}

// A language directory of an Enhanced Edition: lang/CODE holding a table.
struct LanguageDir {
  std::string code;  // as spelled on disk
  std::string path;  // the directory, as spelled on disk
};

// Every lang/CODE directory of the game directory that holds a non-empty
// dialog.tlk, by code; names in any case.
std::vector<LanguageDir> language_dirs(const std::string& game_dir) {
  std::vector<LanguageDir> out;
  const std::string lang = util::resolve_path(game_dir + "/lang");
  if (!util::is_directory(lang)) return out;
  for (const std::string& code : util::directory_names(lang)) {
    const std::string dir = lang + "/" + code;
    // A size above 0 is this code's test for a usable file, so an empty dialog.tlk counts the same
    // as a missing one.
    if (util::is_directory(dir) && util::file_size(dir + "/dialog.tlk") > 0)
      out.push_back({code, dir});
  }
  return out;
}

// The language whose tables are loaded: the one asked for, else the only
// one, else en_US, else the first. With a choice, says which and what else
// there is.
const LanguageDir& choose_language(const std::vector<LanguageDir>& found,
                                   const std::optional<std::string>& wanted,
                                   const std::string& game_dir) {
  // Codes are compared without regard to case, so "en_us" finds a directory spelled en_US.
  const auto named = [&](std::string_view code) {
    return std::find_if(found.begin(), found.end(), [&](const LanguageDir& l) {
      return util::lower(l.code) == util::lower(code);
    });
  };
  // `found` must not be empty, since `chosen` is dereferenced at the end. The result refers to an
  // element of `found`, which the caller has to keep alive while using it.
  auto chosen = found.begin();
  if (wanted) {
    chosen = named(*wanted);
    if (chosen == found.end()) {
      std::string codes;
      for (const LanguageDir& l : found) codes += " " + l.code;
      util::log_and_print("\nERROR: no string table for language [%s] in [%s/lang]; there are:%s\n",
                          wanted->c_str(), game_dir.c_str(), codes.c_str());
      throw util::Failure("Unable to find DIALOG.TLK for language " + *wanted);
    }
  } else if (const auto english = named("en_US"); english != found.end()) {
    chosen = english;
  }
  // A single directory is taken silently. With de_DE, en_US and fr_FR and no language asked for,
  // en_US is chosen and the other two are listed.
  if (found.size() > 1) {
    std::string others;
    for (const LanguageDir& l : found)
      if (&l != &*chosen) others += " " + l.code;
    util::log_and_print("Language [%s] chosen from [%s/lang]; also there:%s\n", chosen->code.c_str(),
                        game_dir.c_str(), others.c_str());
  }
  return *chosen;
}

// The archive named B in the key, opened once and kept for the run. Games
// installed from several discs keep some archives in CD1 to CD6 folders of
// the game directory, so those are tried first.
const biff::Biff& archive(Game& game, const std::string& name) {
  // The cache key is the name exactly as find_resource gives it, before a directory is put in
  // front, so a repeated request skips the disk search.
  if (const auto it = game.biff_cache.find(name); it != game.biff_cache.end()) return it->second;
  static const std::array<const char*, 6> cds = {"/CD1", "/CD2", "/CD3", "/CD4", "/CD5", "/CD6"};
  std::string path;
  for (const char* cd : cds) {
    const std::string candidate = game.directory + cd + "/" + name;
    util::log_only("BIFF may be in hard-drive CD-path [%s]\n", candidate.c_str());
    if (util::file_size(candidate) > 0) {
      path = candidate;
      break;
    }
  }
  // The game directory is the fallback and is not tested first, so a missing archive is left to
  // load_biff. When that throws, nothing has entered the cache and the next request tries again.
  if (path.empty()) path = game.directory + "/" + name;
  return game.biff_cache.emplace(name, biff::load_biff(path)).first->second;
}

// Writes the archived copy of `name` (NAME.EXT) to out_dir/name. A failure
// is reported on the console and does not stop the other extractions.
void extract_one(Game& game, const std::string& name, const std::string& out_dir) {
  try {
    const auto [base, ext] = util::split_ext(util::upper(name));
    // Passing false leaves out the search directories, so a file in override does not take the
    // place of the archived one. The lookup uses upper case while the output file keeps the
    // spelling of `name`.
    const Resource res = load_resource(game, false, base, ext);
    const std::string dest = out_dir + "/" + name;
    stats::time("saving files", [&] { util::write_whole_file(dest, res.bytes, true); });
    util::log_and_print("[%s] %d bytes, created from [%s]\n", dest.c_str(),
                        static_cast<int>(res.bytes.size()), res.source.c_str());
  } catch (const util::Failure& f) {
    util::print_to(util::console(), "[%s] %s\n", name.c_str(), f.what());
    std::fflush(util::console());
  }
}

// The text printed for strref k in an archive search match.
std::string strref_text(const Game& game, std::int32_t k) {
  // The sign is tested before the cast to an unsigned type, and a reference such as -1 is printed
  // as "<Invalid Strref -1>".
  if (k < 0 || static_cast<std::size_t>(k) >= game.tlk.size())
    return util::format("<Invalid Strref %d>", k);
  return game.tlk[static_cast<std::size_t>(k)].text.str();
}

}  // namespace

std::vector<std::string> candidate_game_dirs(const std::vector<std::string>& platform_dirs) {
  // The current directory stands first, and load_game takes the first directory with a key, so it
  // wins over the platform's default places.
  std::vector<std::string> dirs = {"."};
  for (const std::string& entry : platform_dirs) dirs.push_back(directory_part(entry));
  return dirs;
}

std::vector<std::string> candidate_game_dirs() {
  return candidate_game_dirs(arch::default_game_dirs());
}

void set_game_dirs(std::vector<std::string> dirs) { settings().game_dirs = std::move(dirs); }

void add_game_dir(const std::string& dir) {
  std::vector<std::string>& dirs = settings().game_dirs;
  // Insertion at the front means that the directory added last is tried first: adding A and then B
  // gives B, A.
  dirs.insert(dirs.begin(), dir);
}

const std::vector<std::string>& game_dirs() { return settings().game_dirs; }

// Here the order is the opposite of add_game_dir: the directory added first is searched first and
// hides files of the same name in later ones.
void add_search_dir(const std::string& dir) { settings().search_dirs.push_back(dir); }

const std::vector<std::string>& search_dirs() { return settings().search_dirs; }

void set_search_dirs(std::vector<std::string> dirs) { settings().search_dirs = std::move(dirs); }

// Like the female table, language and family settings, this is read while a game is being loaded;
// a Game that already exists keeps the tables it has.
void set_tlk_in(const std::string& path) { settings().tlk_in = path; }

void set_ftlk_in(const std::string& path) { settings().ftlk_in = path; }

void set_language(const std::string& code) { settings().language = code; }

void set_game_family(family::Family family) { settings().family = family; }

// Callers edit the list in place. load_resource compares its entries exactly with "name.ext" as
// spelled in the request, so letter case matters.
std::vector<std::string>& tolerated_missing() { return settings().tolerated_missing; }

void set_value_offset(std::optional<int> offset) { settings().value_offset = offset; }

std::optional<int> value_offset() { return settings().value_offset; }

// The search list goes too, including the override directory that load_game appended, so a later
// game starts without an earlier one's files.
void reset_settings() { settings() = Settings(); }

// The steps depend on each other: the key comes first, then the string tables, then the override
// directory and the text index, and last the family, which is worked out from the key and the
// directory. A missing key or main table throws before the search list is changed.
Game load_game() {
  const Settings& s = settings();
  const auto found = std::find_if(s.game_dirs.begin(), s.game_dirs.end(), [](const std::string& d) {
    return util::file_size(d + "/chitin.key") > 0;
  });
  if (found == s.game_dirs.end()) {
    util::log_and_print("\nERROR: Unable to find CHITIN.KEY in:\n");
    std::vector<std::string> listed;
    for (const std::string& d : s.game_dirs) {
      // Each place once; and a Windows default ("C:\...") names no directory
      // on a system without drive letters.
      if (std::find(listed.begin(), listed.end(), d) != listed.end() ||
          (!arch::has_drive_letters() && arch::is_drive_path(d)))
        continue;
      listed.push_back(d);
      util::log_and_print("\t%s\n", d.c_str());
    }
    util::log_and_print("Run this program in the game directory, or name that directory with "
                        "--game DIR.\n");
    throw util::Failure("Unable to find CHITIN.KEY: run me in your main BGII directory");
  }
  Game game;
  game.directory = *found;
  const std::string key_path = game.directory + "/chitin.key";
  game.key = key::load_key(key_path, util::load_file(key_path));

  game.tlk_path = s.tlk_in ? *s.tlk_in : game.directory + "/dialog.tlk";
  // An Enhanced Edition keeps no table in the game directory, but one per
  // language below lang/.
  const bool own_table = names_game_file(game.tlk_path, game.directory, "dialog.tlk");
  // Stays null unless a table below lang/ is used. It points into `languages`, which therefore has
  // to live until the female table has been found.
  const LanguageDir* language = nullptr;
  // The lang/ directory is consulted just for the default table; a path set elsewhere with
  // set_tlk_in is taken as it stands.
  const std::vector<LanguageDir> languages =
      own_table ? language_dirs(game.directory) : std::vector<LanguageDir>{};
  // A non-empty dialog.tlk in the game directory wins over the language directories, and the
  // language setting then has no effect beyond the warning below.
  if (util::file_size(game.tlk_path) <= 0 && !languages.empty()) {
    language = &choose_language(languages, s.language, game.directory);
    game.tlk_path = util::resolve_path(language->path + "/dialog.tlk");
    // A non-empty language tells table_output later that the tables were taken from lang/.
    game.language = language->code;
  } else if (s.language && util::file_size(game.tlk_path) > 0) {
    util::log_and_print("WARNING: --language %s is not used: the string table is [%s]\n",
                        s.language->c_str(), game.tlk_path.c_str());
  }
  // Tested after both places have been tried, so the path in the message is the last one
  // considered.
  if (util::file_size(game.tlk_path) <= 0) {
    util::log_and_print("\nERROR: Unable to find DIALOG.TLK in:\n\t%s\n", game.tlk_path.c_str());
    util::log_and_print("\nPlease run this program in your main BGII directory.\n");
    if (s.tlk_in)
      util::log_and_print("[%s] is named by --tlkin (or as a TLK argument) and does not exist.\n",
                          s.tlk_in->c_str());
    const std::string lang = util::resolve_path(game.directory + "/lang");
    if (own_table && util::is_directory(lang))
      util::log_and_print("No language directory of [%s] holds a dialog.tlk either.\n", lang.c_str());
    throw util::Failure("Unable to find DIALOG.TLK");
  }
  // Both tables are written as one step; a run stopped between the two
  // renames left a marker, and the step is completed before either is read.
  if (util::finish_commit(tlk::pair_marker_of(util::resolve_path(game.tlk_path))))
    util::log_and_print("[%s] and its female table: the write a stopped run left half done is "
                        "finished\n",
                        game.tlk_path.c_str());
  game.tlk = read_tlk(game.tlk_path);

  std::string female = s.ftlk_in ? *s.ftlk_in : game.directory + "/dialogf.tlk";
  // The female table follows the chosen language when its path is the default one. With de_DE,
  // dialogf.tlk of the game directory becomes lang/de_DE/dialogf.tlk, while a path set elsewhere
  // is kept.
  if (language && names_game_file(female, game.directory, "dialogf.tlk"))
    female = util::resolve_path(language->path + "/dialogf.tlk");
  // A missing female table is no error: `ftlk` then stays unset, and the functions below test it
  // before touching that table.
  if (util::file_size(female) > 0) {
    game.ftlk = read_tlk(female);
    game.ftlk_path = female;
    // Entry n of one table is the other form of entry n of the other: new
    // strings must get the same number in both (append_strings pads).
    if (game.ftlk->size() != game.tlk.size())
      util::log_and_print("WARNING: [%s] has %d entries and [%s] has %d: the shorter is padded "
                          "with empty entries before strings are added\n",
                          game.tlk_path.c_str(), static_cast<int>(game.tlk.size()), female.c_str(),
                          static_cast<int>(game.ftlk->size()));
  } else {
    // Text for display and not a path; table_output checks `ftlk` before it uses this member.
    game.ftlk_path = "(none)";
  }
  // After the --search directories, which therefore take precedence.
  add_search_dir(game.directory + "/override");
  rebuild_tlk_index(game);

  family::Identification seen = identify(game);
  if (s.family) {
    // The identity stays only when it is one of the family asked for.
    if (seen.family != *s.family) seen.identity.clear();
    // The comparison above has to come first, since after this assignment it would compare the
    // family with itself.
    seen.family = *s.family;
    seen.evidence = "set by --game-family";
  } else if (seen.evidence.empty()) {
    seen.evidence = "no marker found";
  }
  game.family = seen.family;
  game.identity = seen.identity;
  util::log_or_print("[%s] game family: %s (%s)\n", game.directory.c_str(),
                     std::string(family::name_of(game.family)).c_str(), seen.evidence.c_str());
  return game;
}

// Gives a Game with an empty key, so lookups in archives find nothing, while explicit paths and
// the configured search directories still work. The names in the path members are placeholders for
// messages. No override directory is added, because there is no game directory to take it from.
Game load_null_game() {
  const Settings& s = settings();
  Game game;
  game.directory = " -- NO GAME -- ";
  if (s.tlk_in) {
    game.tlk = read_tlk(*s.tlk_in);
    game.tlk_path = *s.tlk_in;
  } else {
    game.tlk_path = " -- NO DIALOG.TLK -- ";
  }
  game.ftlk_path = " -- NO DIALOGF.TLK -- ";
  if (s.family) game.family = *s.family;
  rebuild_tlk_index(game);
  return game;
}

bool has_resource(const Game& game, bool use_search_dirs, const std::string& name,
                  const std::string& ext) {
  const std::string file = name + "." + ext;
  // An explicit path is tested as it stands, without the search list or the key. The order of
  // places matches load_resource, and the two have to change together.
  if (!util::is_implicit_path(name)) return util::file_size(file) > 0;
  if (use_search_dirs)
    for (const std::string& dir : settings().search_dirs)
      if (util::file_size(dir + "/" + file) > 0) return true;
  // A hit here means that the key has an entry; the archive itself is not opened, so extraction
  // may still fail.
  return key::find_entry(game.key, name, ext) != nullptr;
}

// Names from the key come first, then those in override. A dialogue present in both appears twice,
// and the spelling stays as stored, so callers that need distinct names have to fold and compare
// them.
std::vector<std::string> dialogue_names(const Game& game) {
  std::vector<std::string> names;
  for (const std::string& r : key::resource_names(game.key)) {
    const auto [base, ext] = util::split_ext(r);
    if (util::upper(ext) == "DLG") names.push_back(base);
  }
  for (const std::string& f : util::list_directory(game.directory + "/override")) {
    const auto [base, ext] = util::split_ext(f);
    if (util::upper(ext) == "DLG") names.push_back(base);
  }
  return names;
}

Resource load_resource(Game& game, bool use_search_dirs, const std::string& name,
                       const std::string& ext, bool any_size) {
  // The choice of loader concerns files on disk; data taken from an archive does not pass through
  // it.
  const auto load_file = any_size ? util::load_file_any_size : util::load_file;
  const std::string file = name + "." + ext;
  // For an explicit path the search list, the key and the tolerated list are all bypassed, and a
  // failure of the loader goes straight to the caller.
  if (!util::is_implicit_path(name)) return Resource{load_file(file), file};
  const Settings& s = settings();
  if (use_search_dirs) {
    for (const std::string& dir : s.search_dirs) {
      const std::string path = dir + "/" + file;
      // The first directory with a non-empty copy wins. An empty file does not hide a later copy
      // or the archived one.
      if (util::file_size(path) > 0) return Resource{load_file(path), path};
    }
  }
  // NotFound is turned into an empty optional, so that a tolerated name can be let through before
  // an error is printed.
  std::optional<key::Location> where;
  try {
    where = key::find_resource(game.key, name, ext);
  } catch (const key::NotFound&) {
  }
  if (!where) {
    const auto& tolerated = s.tolerated_missing;
    // A tolerated absence gives empty bytes and a source text that is no path, so callers that
    // allow it have to cope with a resource of size 0.
    if (std::find(tolerated.begin(), tolerated.end(), file) != tolerated.end())
      return Resource{"", "(resource not found)"};
    util::log_and_print("\nERROR locating resource:\n");
    if (use_search_dirs)
      for (const std::string& dir : s.search_dirs)
        util::log_and_print("Cannot read [%s]\n", (dir + "/" + file).c_str());
    util::log_and_print("Resource [%s] [%s] not found in KEY file:\n\t[%s]\n", name.c_str(),
                        ext.c_str(), (game.directory + "/chitin.key").c_str());
    throw Missing("resource " + file + " not found");
  }
  const biff::Biff& biff = archive(game, where->biff);
  // Tilesets are numbered from 1 in the key but from 0 in the call, so tileset 1 is requested as
  // 0. File indices are passed on unchanged.
  std::string bytes = util::upper(ext) == "TIS"
                          ? biff::extract_tileset(biff, where->tileset_index - 1)
                          : biff::extract_file(biff, where->file_index);
  return Resource{std::move(bytes), game.directory + "/" + where->biff};
}

void set_string(Game& game, int i, const tlk::TlkEntry& male, const tlk::TlkEntry& female) {
  if (i < 0 || static_cast<std::size_t>(i) >= game.tlk.size()) {
    util::log_and_print("SET_STRING %d out of range 0 -- %d\n", i,
                        static_cast<int>(game.tlk.size()));
    throw util::Failure("SET_STRING out of range");
  }
  // This has to precede the assignments: the undo records copy the entry as it is now, and
  // afterwards the old text would be lost.
  note_entry_change(game, static_cast<std::size_t>(i));
  game.tlk[static_cast<std::size_t>(i)] = male;
  game.tlk_modified = true;
  if (game.ftlk) {
    if (static_cast<std::size_t>(i) < game.ftlk->size())
      (*game.ftlk)[static_cast<std::size_t>(i)] = female;
    game.ftlk_modified = true;
  }
}

void put_back_string(Game& game, int i, const tlk::TlkEntry& male,
                     const std::optional<tlk::TlkEntry>& female) {
  if (i < 0 || static_cast<std::size_t>(i) >= game.tlk.size())
    throw util::Failure(util::format("string #%d cannot be put back: the string table has "
                                     "entries 0-%d",
                                     i, static_cast<int>(game.tlk.size()) - 1));
  // As in set_string, the present entry is recorded before it is replaced, so putting a string
  // back can itself be undone.
  note_entry_change(game, static_cast<std::size_t>(i));
  game.tlk[static_cast<std::size_t>(i)] = male;
  game.tlk_modified = true;
  // Without a `female` value the female table and its modified flag are left alone, unlike in
  // set_string, which is handed both forms.
  if (female && game.ftlk && static_cast<std::size_t>(i) < game.ftlk->size()) {
    (*game.ftlk)[static_cast<std::size_t>(i)] = *female;
    game.ftlk_modified = true;
  }
}

std::size_t first_new_strref(const Game& game) {
  // The longer table decides, because append_strings pads the shorter one. With 100 and 98 entries
  // the next string gets number 100.
  return game.ftlk ? std::max(game.tlk.size(), game.ftlk->size()) : game.tlk.size();
}

// Strings are numbered by their position in the vector, starting at first_new_strref. With tables
// of 100 and 98 entries and two strings, the shorter is padded to 100 and the strings become 100
// and 101. No undo record is written per string, since undo_table_changes cuts the tables back to
// their old sizes.
void append_strings(Game& game, const std::vector<std::pair<tlk::LocalString, int>>& strings) {
  stats::time("add strings to TLK", [&] {
    // Tables out of step (a run stopped between writing them, by an older
    // program) are brought level first, so that the new strings get their
    // numbers in both.
    if (game.ftlk && game.ftlk->size() != game.tlk.size() && !strings.empty()) {
      tlk::Table& shorter = game.ftlk->size() < game.tlk.size() ? *game.ftlk : game.tlk;
      shorter.resize(first_new_strref(game));
      // The main table may be the one that was padded, so the index is brought up to its new
      // length here.
      game.tlk_index.extend(game.tlk);
    }
    long long characters = 0;
    // The female forms are collected apart because one conversion yields both forms, while a
    // female table may not exist to take them.
    tlk::Table females;
    game.tlk.reserve(game.tlk.size() + strings.size());
    females.reserve(strings.size());
    for (const auto& [local, strref] : strings) {
      auto [male, female] = tlk::entries_of_local(local);
      // The length has to be read before the entry is moved into the table two lines down.
      characters += static_cast<long long>(male.text.size());
      game.tlk.push_back(std::move(male));
      females.push_back(std::move(female));
    }
    util::log_or_print("%lld characters added to DIALOG.TLK\n", characters);
    // One call after the last push_back covers the whole batch; searches through the index depend
    // on it knowing the new entries.
    game.tlk_index.extend(game.tlk);
    if (game.ftlk) {
      game.ftlk->reserve(game.ftlk->size() + females.size());
      game.ftlk->insert(game.ftlk->end(), std::make_move_iterator(females.begin()),
                        std::make_move_iterator(females.end()));
      game.ftlk_modified = true;
    }
    game.tlk_modified = true;
    return 0;
  });
}

void rebuild_tlk_index(Game& game) { game.tlk_index.rebuild(game.tlk); }

std::string table_output(const Game& game, const std::string& requested, bool female) {
  // Without a language directory the requested path stands. Otherwise a request for the default
  // dialog.tlk of the game directory is redirected to the table that was loaded, while a request
  // such as "out.tlk" in another directory is kept.
  if (game.language.empty()) return requested;
  if (!names_game_file(requested, game.directory, female ? "dialogf.tlk" : "dialog.tlk"))
    return requested;
  if (!female) return game.tlk_path;
  if (game.ftlk) return game.ftlk_path;
  // No female table was loaded, so a new one is placed beside the main table: the part of tlk_path
  // before its last slash is the language directory.
  const std::size_t sep = game.tlk_path.find_last_of('/');
  return util::resolve_path(game.tlk_path.substr(0, sep) + "/dialogf.tlk");
}

bool tables_are_utf8(const Game& game) {
  // An enhanced family settles the answer; for the others the contents of the main table decide.
  return family::is_enhanced(game.family) || tlk::looks_utf8(game.tlk);
}

family::Identification identify(const Game& game) {
  // The marker resources, found in one walk through the key: its names are
  // compared without regard to case, as the markers are. The type goes
  // first, so that most entries cost a few comparisons of numbers.
  struct Wanted {
    int type;
    std::string name;  // upper case
    std::string resource;
  };
  std::vector<Wanted> wanted;
  for (const std::string& r : family::marker_resources()) {
    const auto [name, ext] = util::split_ext(r);
    // ext_to_type throws for an extension without a row in the type table, so a new marker
    // resource needs a known extension.
    wanted.push_back({key::ext_to_type(ext), util::upper(name), util::upper(r)});
  }
  // Just the stored name is folded; `upper` has to be in upper case already. Comparing in place
  // avoids building a string for each entry examined.
  const auto same_name = [](const std::string& stored, const std::string& upper) {
    if (stored.size() != upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i)
      if (util::to_upper(stored[i]) != upper[i]) return false;
    return true;
  };
  std::vector<int> types;
  for (const Wanted& w : wanted)
    if (std::find(types.begin(), types.end(), w.type) == types.end()) types.push_back(w.type);
  std::set<std::string> present;
  for (const key::KeyResource& r : game.key.resources) {
    if (std::find(types.begin(), types.end(), r.type) == types.end()) continue;
    for (const Wanted& w : wanted)
      if (r.type == w.type && same_name(r.name, w.name)) present.insert(w.resource);
  }
  // The callbacks hold references to `present` and `game`, so `holdings` must not be kept beyond
  // this call.
  family::Holdings holdings;
  holdings.has_resource = [&](std::string_view resource) {
    const std::string r(resource);
    // A marker counts when the key has it or when override holds a non-empty copy. The set stores
    // upper-case "NAME.EXT", hence the folding of the query.
    return present.count(util::upper(r)) > 0 ||
           util::file_size(game.directory + "/override/" + r) > 0;
  };
  holdings.has_file = [&](std::string_view file) {
    const std::string path = util::resolve_path(game.directory + "/" + std::string(file));
    // A directory that happens to bear the marker's name does not count as the file.
    return util::file_exists(path) && !util::is_directory(path);
  };
  holdings.has_lang_tables = !language_dirs(game.directory).empty();
  return family::identify(holdings);
}

// Has to be called before entry i is overwritten, since it saves the current contents.
void note_entry_change(Game& game, std::size_t i) {
  game.tlk_index.note_changed(game.tlk);
  // Undo records may be nested, and each open one gets its own copy, so an inner one can be rolled
  // back without taking anything from an outer one.
  for (TableUndo* undo : game.table_undos) {
    if (i >= game.tlk.size()) continue;
    TableUndo::Change& c = undo->changes.emplace_back();
    c.strref = i;
    c.male = game.tlk[i];
    // `female` stays empty when the female table is absent or too short, which tells
    // undo_table_changes to leave that table alone for this change.
    if (game.ftlk && i < game.ftlk->size()) c.female = (*game.ftlk)[i];
  }
}

void start_table_undo(Game& game, TableUndo& undo) {
  // The sizes are what later removes appended strings. Clearing the old changes lets one TableUndo
  // object be used again.
  undo.tlk_size = game.tlk.size();
  undo.ftlk_size.reset();
  if (game.ftlk) undo.ftlk_size = game.ftlk->size();
  undo.tlk_modified = game.tlk_modified;
  undo.ftlk_modified = game.ftlk_modified;
  undo.changes.clear();
  // The address is stored, so `undo` has to stay alive and unmoved until end_table_undo takes it
  // off the list.
  game.table_undos.push_back(&undo);
}

// This stops the recording but reverts nothing; the changes stay in `undo` and can still be passed
// to undo_table_changes. Ending one that is not in the list has no effect.
void end_table_undo(Game& game, TableUndo& undo) {
  auto& undos = game.table_undos;
  undos.erase(std::remove(undos.begin(), undos.end(), &undo), undos.end());
}

void undo_table_changes(Game& game, const TableUndo& undo) {
  game.tlk_index.note_changed(game.tlk);
  // Going backwards matters when an entry was changed twice. For A to B to C the records hold A,
  // then B; writing B and then A ends at the original A.
  for (auto c = undo.changes.rbegin(); c != undo.changes.rend(); ++c) {
    if (c->strref < game.tlk.size()) game.tlk[c->strref] = c->male;
    if (c->female && game.ftlk && c->strref < game.ftlk->size())
      (*game.ftlk)[c->strref] = *c->female;
  }
  // Cutting comes after the restoring, so an appended string that was also changed is simply
  // dropped with the rest.
  if (game.tlk.size() > undo.tlk_size) game.tlk.resize(undo.tlk_size);
  // An empty size means that there was no female table at the start, so one created since is
  // discarded as a whole.
  if (!undo.ftlk_size)
    game.ftlk.reset();
  else if (game.ftlk && game.ftlk->size() > *undo.ftlk_size)
    game.ftlk->resize(*undo.ftlk_size);
  // The flags return to their starting values instead of to false, because changes made before the
  // undo began may still be unsaved.
  game.tlk_modified = undo.tlk_modified;
  game.ftlk_modified = undo.ftlk_modified;
}

void search_archives(Game& game, std::FILE* out, const std::vector<std::string>& extensions,
                     const std::vector<std::string>& patterns) {
  std::vector<int> types;
  // An unknown extension throws here, before the first resource is read or a line is written.
  for (const std::string& ext : extensions) types.push_back(key::ext_to_type(ext));
  std::vector<util::Regex> regexes;
  for (const std::string& p : patterns) regexes.emplace_back(p, true);
  const std::optional<int> offset = value_offset();

  for (const key::KeyResource& r : game.key.resources) {
    if (std::find(types.begin(), types.end(), r.type) == types.end()) continue;
    const std::string ext = key::type_to_ext(r.type);
    try {
      // Passing true includes the search directories, so a copy in override is searched in place
      // of the archived data, although the archive's name is what gets printed.
      const Resource res = load_resource(game, true, r.name, ext);
      // One matching pattern is enough. With no patterns any_of yields false and nothing is
      // reported.
      const bool hit = std::any_of(regexes.begin(), regexes.end(), [&](const util::Regex& re) {
        return re.search(res.bytes, 0);
      });
      if (!hit) continue;
      const std::string biff =
          r.biff_index < game.key.biffs.size() ? game.key.biffs[r.biff_index].file_name : "";
      // The offset or the strref may not fit this resource: then the match is
      // reported without a text rather than reading outside the data.
      if (offset && *offset >= 0 && static_cast<std::size_t>(*offset) <= res.bytes.size() &&
          res.bytes.size() - static_cast<std::size_t>(*offset) >= 4) {
        // Reached just when four whole bytes lie at the offset: a 10-byte resource accepts offset
        // 6, as 10 - 6 = 4, but not 7. Testing the offset against the size first keeps the
        // unsigned subtraction from wrapping.
        const std::int32_t k = util::int_at(res.bytes, static_cast<std::size_t>(*offset));
        std::fprintf(out, "%8s.%3s in [%s] matches [%s]\n", r.name.c_str(), ext.c_str(),
                     biff.c_str(), strref_text(game, k).c_str());
      } else {
        std::fprintf(out, "%8s.%3s in [%s] matches\n", r.name.c_str(), ext.c_str(), biff.c_str());
      }
    } catch (const util::Failure&) {
      // Skipped: load_resource has said what was wrong.
    }
  }
}

void extract_resources(Game& game, const std::string& pattern, const std::string& out_dir) {
  const util::Regex re(pattern, true);
  const std::vector<std::string>& names = key::resource_names(game.key);
  const std::vector<std::size_t> found = key::names_matching(game.key, re);
  for (const std::size_t i : found) extract_one(game, names[i], out_dir);
  // When no name matches, the pattern is taken as a literal resource name, and load_resource's
  // report then tells the user what could not be found.
  if (found.empty()) extract_one(game, pattern, out_dir);
}

}  // namespace tavik::load
