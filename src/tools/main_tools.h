#pragma once
// The inspection, conversion, comparison and listing tools that the run
// driver calls in its fixed order. Each run_* entry point is one step of a
// run; a step whose settings are empty does nothing. Failures are thrown as
// util::Failure after the step has printed its own error line.
//
// The plain operations below the entry points take their inputs explicitly,
// so that other units and the tests can use them without a RunSettings.

#include <cstdio>
#include <string>
#include <vector>

namespace tavik::load {
struct Game;
}

namespace tavik::main {

struct RunSettings;

// printf-style text written to a report channel.
void print_to(std::FILE* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- Entry points, in run order ------------------------------------------

// A TP2 script for every ARE/CRE/ITM/SPL file of the --automate
// directories, written to the text output.
void run_automate(const RunSettings& settings, load::Game& game);

// --forceify X with exactly one --dout name.
void run_forceify(const RunSettings& settings, load::Game& game);

// --traify X with exactly one --dout name (and --traify#).
void run_traify(const RunSettings& settings, load::Game& game);

// --cmp, --dcmp, --tlkcmp and --tcmp pairs, in that order,
// each when both of its names are set.
void run_comparisons(const RunSettings& settings, load::Game& game);

// --string displays, then the --strfind search.
void run_string_tools(const RunSettings& settings, load::Game& game);

// --list-biffs, --list-files, --biff, the --biff-type /
// --biff-str search, then --biff-get extraction into the output directory.
void run_biff_tools(const RunSettings& settings, load::Game& game);

// Queues the --strapp texts as new strings (nothing is printed).
void run_string_append(const RunSettings& settings, load::Game& game);

// The effects of every --list-eff / EFF, ITM, SPL argument, written
// to the text output.
void run_effect_listing(const RunSettings& settings, load::Game& game);

// ---- Conversions ----------------------------------------------------------

// Rewrites D or TP2 file `input` into `output`, prefixing every inline text
// that DIALOG.TLK already holds with its !N. Throws after printing
// "ERROR: problem force-ifying file [...]".
void forceify_file(load::Game& game, const std::string& input, const std::string& output);

// Rewrites D or TP2 file `input` into `output` with every inline text turned
// into @N (from `first_number` on), and writes the texts into the TRA file
// beside `output`. Throws after printing "ERROR: problem tra-ifying file [...]".
void traify_file(const std::string& input, const std::string& output, int first_number);

// ---- Comparisons ----------------------------------------------------------

// WRITE_BYTE patches turning file `from` into file `to`.
void compare_bytes(const std::string& from, const std::string& to, std::FILE* out);
// The REPLACE block turning dialogue `from` into dialogue `to` (both loaded
// through the game, files first).
void compare_dialogues(load::Game& game, const std::string& from, const std::string& to,
                       std::FILE* out);
// STRING_SET lines and their TRA entries turning TLK `from` into TLK `to`.
void compare_string_tables(const std::string& from, const std::string& to, std::FILE* out);
// The translation numbers of `from` (a TRA file, or a directory of them)
// missing from `to`.
void compare_translations(const std::string& from, const std::string& to, std::FILE* out);

// ---- String table tools ---------------------------------------------------

// "String #N is ..." (with the female form when it differs) on `out`.
void display_string(const load::Game& game, int number, std::FILE* out);
// Every DIALOG.TLK entry matching any of the case-insensitive patterns.
// Throws on an invalid pattern.
void find_strings(const load::Game& game, const std::vector<std::string>& patterns,
                  std::FILE* out);
// Queues `text` (no sound) as a new string unless DIALOG.TLK holds it.
void append_string(load::Game& game, const std::string& text);

// ---- Archive tools --------------------------------------------------------

void list_biffs(const load::Game& game, std::FILE* out);
void list_files(const load::Game& game, std::FILE* out);
// `names` upper-cased, compared with the archive names as stored.
void list_biff_contents(const load::Game& game, const std::vector<std::string>& names,
                        std::FILE* out);
// Resources of the given extensions whose bytes match any pattern; with the
// --biff-name offset set (load::set_value_offset), also the DIALOG.TLK text
// whose number is stored there. Throws for an unknown extension or a bad
// pattern.
void search_biffs(load::Game& game, const std::vector<std::string>& extensions,
                  const std::vector<std::string>& patterns, std::FILE* out);
// Extracts every resource whose "NAME.EXT" starts with a match of `pattern`
// (or `pattern` itself as a name when none does) into `out_dir`.
void extract_resources(load::Game& game, const std::string& pattern, const std::string& out_dir);

}  // namespace tavik::main
