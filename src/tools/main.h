#pragma once
// The run driver: the command line, the fixed order of a run, its end.
//
// The command line fills one RunSettings; the run order reads it and hands
// each step's inputs to the unit that does the work.

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dialogue/dlg.h"

namespace tavik::load {
struct Game;
}

namespace tavik::main {

// A DLG file argument: upper-cased base (directory part kept) and extension.
using DlgInput = dlg::DlgArgument;
// A BCS or BS file argument, in the same form.
using BcsInput = DlgInput;

// The values the command line sets for one run. Lists marked "newest first"
// get each new value at their front, so the value given last on the command
// line comes first; "in order" lists get values at their end. The lists a
// plain argument can go to in front are deques: a game's every dialogue may
// be named on one command line.
struct RunSettings {
  bool no_game = false;                        // --nogame
  std::deque<DlgInput> dlg_inputs;             // DLG arguments, newest first
  std::deque<std::string> d_inputs;            // D arguments, newest first
  std::vector<std::string> tra_inputs;         // TRA arguments, --transin; in order
  std::vector<std::string> tp2_inputs;         // TP/TP2 arguments, in order (setup adds at the front)
  std::vector<std::string> component_lists;    // --list-components, in order
  std::deque<std::string> effect_inputs;       // EFF/ITM/SPL arguments appended; --list-eff at the front
  std::vector<std::string> baf_inputs;         // BAF arguments, in order
  std::vector<BcsInput> bcs_inputs;            // BCS/BS arguments, in order
  std::vector<std::string> d_output_names;     // --dout, in order
  std::string out_dir = ".";                   // --out
  bool draw_graphs = false;                    // --graph
  std::FILE* text_output = stdout;             // --textout, --textapp (stays open until exit)
  bool emit_header = true;                     // --noheader clears it
  bool emit_tra = false;                       // --trans
  bool test_translations = false;              // --testtrans
  std::optional<std::string> tlk_output;       // --tlkout; setup: "dialog.tlk"
  std::optional<std::string> ftlk_output;      // --ftlkout; setup: "dialogf.tlk"
  bool tables_named = false;                   // --tlkout or --ftlkout given on the command line
  std::optional<std::string> ftlk_input;       // --ftlkin, to name it when it is missing
  std::vector<std::string> tlk_merges;         // --tlkmerge, in order
  std::optional<std::string> traify_input;     // --traify
  int traify_start = 0;                        // --traify#
  std::optional<std::string> forceify_input;   // --forceify
  std::vector<int> string_numbers;             // --string, newest first
  std::vector<std::string> string_patterns;    // --strfind, newest first
  std::vector<std::string> strings_to_append;  // --strapp, newest first
  bool list_biffs = false;                     // --list-biffs
  bool list_files = false;                     // --list-files
  std::vector<std::string> biff_names;         // --biff (upper-cased), newest first
  std::vector<std::string> biff_types;         // --biff-type, newest first
  std::vector<std::string> biff_patterns;      // --biff-str, newest first
  std::vector<std::string> biff_get_patterns;  // --biff-get, newest first
  std::vector<std::string> automate_dirs;      // --automate, newest first
  int automate_min = 62169;                    // --automate-min
  // The comparison options; the last one given wins.
  std::optional<std::string> cmp_from, cmp_to;
  std::optional<std::string> dcmp_from, dcmp_to;
  std::optional<std::string> tcmp_from, tcmp_to;
  std::optional<std::string> tlkcmp_from, tlkcmp_to;
};

// What a plain command-line argument is, by its extension.
enum class ArgKind { D, Dlg, Effect, Tlk, Tp2, Tra, Baf, Bcs, Unknown };

// The kind of a plain argument: the word is upper-cased and its last
// extension decides (D, DLG, EFF/ITM/SPL, TLK, TP/TP2, TRA; else Unknown).
ArgKind classify_argument(const std::string& word);

// Files a classified argument into the settings (a TLK argument goes to the
// game loader as DIALOG.TLK). Returns false, changing nothing, for Unknown.
bool add_argument(RunSettings& settings, const std::string& word);

// Walks the command line (program name first) with the option table: every
// option takes effect as it is met and every plain argument is filed by
// add_argument. A parsing error or an unknown plain argument prints its
// message and the usage listing and ends the program (statuses 2 and 1).
void parse_command_line(RunSettings& settings, const std::vector<std::string>& words);

// The program's base name: the last path component of the name it was run
// by, upper-cased, without its extension (C:\X\Setup-My.exe -> SETUP-MY).
std::string base_name_of(const std::string& program);

// Whether the run waits for Enter before it exits. It can only be switched on.
void set_pause_at_exit();
bool pause_at_exit();

// The exit statuses. A run that reaches its end gives 0, or run_failed
// when its run order stopped on an error or a component failed to install,
// to be uninstalled or to be put back; warnings alone do not change it. No
// arguments and an unknown plain argument give usage_error, the option
// parser's errors option_error.
constexpr int run_succeeded = 0;
constexpr int run_failed = 1;
constexpr int usage_error = 1;
constexpr int option_error = 2;

// ---- Steps of the run order ----------------------------------------------
// Each does nothing when its settings are empty; failures are thrown as
// util::Failure after the step has printed its own error line.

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
// --string displays, then the --strfind search, on the console.
void run_string_tools(const RunSettings& settings, load::Game& game);
// --list-biffs, --list-files, --biff, the --biff-type / --biff-str search
// (a warning when only one is given), then --biff-get extraction into the
// output directory.
void run_biff_tools(const RunSettings& settings, load::Game& game);
// Queues the --strapp texts as new strings (nothing is printed).
void run_string_append(const RunSettings& settings, load::Game& game);
// The effects of every --list-eff / EFF, ITM, SPL argument, written
// to the text output.
void run_effect_listing(const RunSettings& settings, load::Game& game);

// Runs the program for this command line; gives the exit status.
int run(int argc, char** argv);

}  // namespace tavik::main
