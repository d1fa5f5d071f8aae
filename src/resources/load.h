#pragma once
// The one game a run works on: finding the game directory, its KEY index and
// string tables, and fetching any resource from the search directories
// (override among them) or the archives. Also the archive text search and the
// reading of effect records.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/text.h"
#include "resources/biff.h"
#include "resources/family.h"
#include "resources/key.h"
#include "resources/tlk.h"

namespace tavik::load {

// What a component changed in the string tables, so that a failed one can
// be rolled back: the table sizes and modified flags when it started, and
// each entry it changed in place as it was before (oldest first).
struct TableUndo {
  struct Change {
    std::size_t strref = 0;
    tlk::TlkEntry male;
    std::optional<tlk::TlkEntry> female;  // when the female table has that entry
  };
  std::size_t tlk_size = 0;
  std::optional<std::size_t> ftlk_size;  // none when no female table was loaded
  bool tlk_modified = false;
  bool ftlk_modified = false;
  std::vector<Change> changes;
};

// The loaded game of a run.
struct Game {
  key::KeyIndex key;                       // empty for the null game
  std::string directory;                   // " -- NO GAME -- " for the null game
  std::map<std::string, biff::Biff> biff_cache;  // KEY archive name -> opened archive
  tlk::Table tlk;                          // male string table
  tlk::TextIndex tlk_index;                // built from tlk by rebuild_tlk_index
  std::optional<tlk::Table> ftlk;          // female string table, when found
  std::string tlk_path;                    // " -- NO DIALOG.TLK -- " when none
  std::string ftlk_path;                   // "(none)"; " -- NO DIALOGF.TLK -- " for the null game
  bool tlk_modified = false;
  bool ftlk_modified = false;
  // The language whose tables were loaded from lang/<code>/ ("en_US");
  // "" when they came from anywhere else.
  std::string language;
  family::Family family = family::Family::unknown;
  std::string identity;                    // the game itself ("bg2ee", "tob"); "" when unknown
  std::vector<TableUndo*> table_undos;     // rollback records being kept, see start_table_undo

  // The female table or null, as the dialogue and string code take it.
  const tlk::Table* ftlk_or_null() const { return ftlk ? &*ftlk : nullptr; }
};

// A resource that exists nowhere (not tolerated): "resource NAME.EXT not found".
struct Missing : util::Failure {
  using util::Failure::Failure;
};

// What load_resource gives: the bytes and the text naming where they came
// from ("(resource not found)" for a tolerated missing one).
struct Resource {
  std::string bytes;
  std::string source;
};

// ---------------------------------------------------------------------------
// Settings, set while the command line is read (or by the installer)

// "." followed by the directory part of each platform entry (an entry "."
// stays "."; an entry ending in a separator loses it).
std::vector<std::string> candidate_game_dirs(const std::vector<std::string>& platform_dirs);
// The same from the platform's default game directories.
std::vector<std::string> candidate_game_dirs();
// Replaces the list of candidate game directories.
void set_game_dirs(std::vector<std::string> dirs);
// Puts `dir` in front of the candidates (--game).
void add_game_dir(const std::string& dir);
const std::vector<std::string>& game_dirs();
// Appends `dir` to the search directories (--search).
void add_search_dir(const std::string& dir);
const std::vector<std::string>& search_dirs();
void set_search_dirs(std::vector<std::string> dirs);
// The DIALOG.TLK / DIALOGF.TLK file to load instead of the game's (--tlkin,
// --ftlkin).
void set_tlk_in(const std::string& path);
void set_ftlk_in(const std::string& path);
// The language directory lang/CODE to take the string tables from when the
// game keeps several (--language).
void set_language(const std::string& code);
// The family to take the game for, whatever its files say (--game-family).
void set_game_family(family::Family family);
// File names (NAME.EXT) whose absence load_resource tolerates; the installer
// sets and edits it.
std::vector<std::string>& tolerated_missing();
// The offset of a strref in each resource the archive search matches
// (--biff-name); nullopt for none.
void set_value_offset(std::optional<int> offset);
std::optional<int> value_offset();
// Back to the initial settings (empty lists, no table paths, no offset).
void reset_settings();

// ---------------------------------------------------------------------------
// The game

// Loads chitin.key from the first candidate directory holding a non-empty
// one, then DIALOG.TLK (required) and DIALOGF.TLK (when present), and
// appends the game's override directory to the search directories. A game
// without dialog.tlk of its own has its tables read from lang/CODE/ (the
// language chosen as set_language says, else en_US, else the first), and
// DIALOGF.TLK from beside them. The game's family is found (or taken from
// set_game_family) and printed. Throws util::Failure "Unable to find
// CHITIN.KEY: run me in your main BGII directory" or "Unable to find
// DIALOG.TLK" (the latter also for a language without tables) after
// printing where it looked.
Game load_game();
// The empty game of --nogame: no key, the --tlkin table when one is set.
Game load_null_game();

// The bytes of NAME.EXT: read directly for a name that is not implicitly
// relative; else from the first search directory holding a non-empty copy
// (when use_search_dirs), else from its archive through the key. A resource
// found nowhere gives empty bytes and "(resource not found)" when NAME.EXT
// is tolerated, else prints where it looked and throws Missing. Failures of
// reading a file or an archive are passed on. `any_size` lifts the size
// limit of loose files (string tables).
Resource load_resource(Game& game, bool use_search_dirs, const std::string& name,
                       const std::string& ext, bool any_size = false);

// Whether load_resource would find NAME.EXT (a tolerated missing one
// does not count), without reading it and without a message.
bool has_resource(const Game& game, bool use_search_dirs, const std::string& name,
                  const std::string& ext);
// The names (without extension, as stored) of every dialogue of the key and
// of every .DLG file in the override directory, key first.
std::vector<std::string> dialogue_names(const Game& game);
// STRING_SET: replaces entry i of tlk (and of ftlk when loaded). Throws
// util::Failure "SET_STRING out of range" after printing the range.
void set_string(Game& game, int i, const tlk::TlkEntry& male, const tlk::TlkEntry& female);

// Puts back entry i of tlk, and of ftlk when `female` is given and ftlk has
// that entry (uninstalling a STRING_SET). Throws util::Failure when tlk has
// no entry i.
void put_back_string(Game& game, int i, const tlk::TlkEntry& male,
                     const std::optional<tlk::TlkEntry>& female);

// The number the first string added to the game gets: the entry count of
// the longer of its tables (append_strings pads the shorter to it).
std::size_t first_new_strref(const Game& game);

// Appends the new strings, in list order, to tlk (and ftlk when loaded) and
// rebuilds the text index; the i-th string becomes strref old size + i.
void append_strings(Game& game, const std::vector<std::pair<tlk::LocalString, int>>& strings);

// Rebuilds tlk_index from tlk.
void rebuild_tlk_index(Game& game);

// Where a string table asked to be written to `requested` goes: when the
// game's tables came from lang/CODE/ and `requested` names the dialog.tlk
// (dialogf.tlk when `female`) of the game directory itself, which the game
// never reads, the file loaded (or its place beside the male table);
// otherwise `requested`.
std::string table_output(const Game& game, const std::string& requested, bool female);

// Whether the texts of the string tables are UTF-8: those of an Enhanced
// Edition are, others when the male table reads as UTF-8 (tlk::looks_utf8).
bool tables_are_utf8(const Game& game);

// The family and identity of the game as its files show them (the rows of
// family::rows()), probing the key, the override directory and the game
// directory.
family::Identification identify(const Game& game);

// To be called before entry i of tlk (and of ftlk) is changed in place:
// records the entry in every rollback record being kept and tells the text
// index that its texts may be stale.
void note_entry_change(Game& game, std::size_t i);
// Starts keeping `undo` (which must outlive the keeping) for what follows:
// records the table sizes and modified flags now; end_table_undo stops it.
// Records nest.
void start_table_undo(Game& game, TableUndo& undo);
void end_table_undo(Game& game, TableUndo& undo);
// Puts the tables back as they were when `undo` started: the changed
// entries as they were, the appended ones dropped, the flags as they were.
void undo_table_changes(Game& game, const TableUndo& undo);

// For every KEY resource of one of `extensions`, in KEY order: writes
// "%8s.%3s in [archive] matches\n" to `out` when one of `patterns` (case-
// insensitive regular expressions) occurs in its bytes; with a value offset
// set, the text of the strref stored there is added in brackets. Resources
// that cannot be loaded are skipped. Throws for an unknown extension (key::
// NotFound) or a bad pattern (util::Failure).
void search_archives(Game& game, std::FILE* out, const std::vector<std::string>& extensions,
                     const std::vector<std::string>& patterns);

// Extracts every resource whose "NAME.EXT" starts with a match of `pattern`
// (a case-insensitive regular expression), or `pattern` itself as a name
// when none does, to out_dir/NAME.EXT (the name as the key stores it). A
// resource that cannot be extracted is reported on the console and does not
// stop the others. Throws util::Failure for a bad pattern.
void extract_resources(Game& game, const std::string& pattern, const std::string& out_dir);

}  // namespace tavik::load
