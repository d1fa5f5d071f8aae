#include "tools/main.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler/bafc.h"
#include "compiler/dc.h"
#include "compiler/pictures.h"
#include "compiler/script_sources.h"
#include "dialogue/dlg.h"
#include "dialogue/dlg_graph.h"
#include "foundation/arch.h"
#include "foundation/arg.h"
#include "foundation/backup.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "foundation/var.h"
#include "installer/tp.h"
#include "installer/tp_list.h"
#include "resources/family.h"
#include "resources/key.h"
#include "resources/load.h"
#include "resources/tlk.h"
#include "script/dparser.h"
#include "script/parser_core.h"
#include "script/tp2parser.h"
#include "tools/automate.h"
#include "tools/compare.h"
#include "tools/convert.h"
#include "tools/eff_table.h"

namespace tavik::main {

namespace {

using util::Failure;

bool pause_flag = false;
// Set when a step failed without stopping the run (a setup program that
// finds no script of its own); the run then ends with the failure status.
bool failure_noted = false;
// The log setup mode opened by itself, when it could.
std::string auto_log;

// An integer option's value as the settings hold it.
int int_argument(long long n) {
  if (n < INT_MIN || n > INT_MAX) throw arg::Bad(util::format("integer %lld out of range", n));
  return static_cast<int>(n);
}

// A --game-family value.
family::Family family_argument(const std::string& name) {
  if (const std::optional<family::Family> f = family::named(name)) return *f;
  throw arg::Bad(util::format("unknown game family [%s]: one of %s", name.c_str(),
                              family::all_names().c_str()));
}

template <class T>
void push_front(std::vector<T>& list, T value) {
  list.insert(list.begin(), std::move(value));
}
template <class T>
void push_front(std::deque<T>& list, T value) {
  list.push_front(std::move(value));
}

// A file opened by --textout / --textapp. It stays open until the program
// exits (a later option replaces it as the text output, leaving it open).
std::FILE* open_text_output(const std::string& name, bool append) {
  const std::string path = append ? util::resolve_path(name) : name;
  std::FILE* f = nullptr;
  if (append) {
    f = util::open_for_appending(path);
  } else {
    f = std::fopen(path.c_str(), "w");
  }
  if (f == nullptr)
    throw arg::Bad(util::format("cannot open [%s]: %s", name.c_str(), std::strerror(errno)));
  return f;
}

// ---------------------------------------------------------------------------
// Setup mode

// The pieces of a base name split at hyphens: a leading hyphen is skipped,
// every further hyphen ends a piece, and nothing follows a final hyphen.
std::vector<std::string> hyphen_pieces(const std::string& name) {
  std::string_view s = name;
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '-') {
      pieces.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < s.size()) pieces.emplace_back(s.substr(start));
  return pieces;
}

// The program as a self-contained installer of one mod (its name contains
// SETUP), and --autotp.
void auto_setup(RunSettings& settings, const std::string& base) {
  set_pause_at_exit();
  settings.tlk_output = "dialog.tlk";
  settings.ftlk_output = "dialogf.tlk";
  load::set_tlk_in("dialog.tlk");
  load::set_ftlk_in("dialogf.tlk");
  util::set_log_file(base + ".DEBUG");
  if (util::log_is_open()) auto_log = util::log_file_name();
  const std::string main_tp2 = base + ".TP2";
  if (util::file_size(main_tp2) > 0) {
    push_front(settings.tp2_inputs, main_tp2);
    return;
  }
  const std::vector<std::string> pieces = hyphen_pieces(base);
  if (pieces.size() >= 2) {
    const std::string named_tp2 = pieces[1] + ".TP2";
    if (util::file_size(named_tp2) > 0) push_front(settings.tp2_inputs, named_tp2);
  }
  if (settings.tp2_inputs.empty()) {
    failure_noted = true;
    util::log_and_print(
        "\n\n** ERROR ** [%s] not found.\nMake sure that you have unpacked the archive "
        "correctly and\nthat you are not trying to run this file from inside an archive.",
        main_tp2.c_str());
  }
}

// ---------------------------------------------------------------------------
// The option table

std::string usage_header() {
  return util::format(
      "\t\tTavik (verison %s: \"%s\")\n\nusage: Tavik [options] D,DLG,TRA,TP,TP2,BAF,BCS-files\n\n"
      "General Input Options:\n",
      util::version.c_str(), util::version_name.c_str());
}

std::vector<arg::Option> option_table(RunSettings& s, const std::string& base) {
  using arg::ClearFlag;
  using arg::IntValue;
  using arg::RunAction;
  using arg::SetFlag;
  using arg::TextValue;
  using Text = const std::string&;
  dlg::Settings& emit = dlg::settings();
  return {
      {"--game", TextValue{[](Text x) { load::add_game_dir(x); }},
       "X\tset main game directory to X"},
      {"--nogame", SetFlag{&s.no_game}, "\tdo not load any default game files"},
      {"--search", TextValue{[](Text x) { load::add_search_dir(x); }},
       "X\tlook in X for input files (cumulative)"},
      {"--tlkin", TextValue{[](Text x) { load::set_tlk_in(x); }}, "X\tuse X as DIALOG.TLK"},
      {"--ftlkin", TextValue{[&s](Text x) {
         load::set_ftlk_in(x);
         s.ftlk_input = x;
       }},
       "X\tuse X as DIALOGF.TLK"},
      {"--tlkmerge", TextValue{[&s](Text x) { s.tlk_merges.push_back(x); }},
       "X\tmerge X into loaded DIALOG.TLK"},
      {"--autotp", RunAction{[&s, base] { auto_setup(s, base); }},
       "\tuse DIALOG[F].TLK, read all TP files and make a log"},
      {"--yes", RunAction{[] { tp::set_always_yes(true); }},
       "\tanswer all TP2 questions with 'Yes'"},
      {"--uninstall", RunAction{[] { tp::set_always_uninstall(true); }},
       "\tanswer all TP2 questions with 'Uninstall'"},
      {"--language", TextValue{[](Text x) { load::set_language(x); }},
       "X\tuse the string tables of lang/X/ (en_US, de_DE, ...)"},
      {"--game-family", TextValue{[](Text x) { load::set_game_family(family_argument(x)); }},
       "X\ttake the game for family X (bg1, bg2, bgee, bg2ee, ...)"},
      // The heading of the next group moved from --game-family's help to
      // the help of this group's last row.
      {"--list-components", TextValue{[&s](Text x) { s.component_lists.push_back(x); }},
       "X\tlist the components of TP2 file X (cumulative)\n\nGeneral Output Options:\n"},
      {"--out", TextValue{[&s](Text x) { s.out_dir = x; }},
       "X\temit all output files in directory X"},
      {"--backup", TextValue{[](Text x) { util::set_backup_dir_only(x); }},
       "X\tbackup files to directory X before overwriting"},
      {"--tlkout", TextValue{[&s](Text x) {
         s.tlk_output = x;
         s.tables_named = true;
       }},
       "X\temit X as new DIALOG.TLK"},
      {"--ftlkout", TextValue{[&s](Text x) {
         s.ftlk_output = x;
         s.tables_named = true;
       }},
       "X\temit X as new DIALOGF.TLK"},
      // The heading of the next group moved from --ftlkout's help to the
      // help of this group's last row.
      {"--graph", SetFlag{&s.draw_graphs},
       "\tdraw every dialogue decompiled or compiled as NAME.svg\n\nD Options:\n"},
      {"--transin", TextValue{[&s](Text x) { s.tra_inputs.push_back(x); }},
       "X\tuse translation file X (cumulative)"},
      {"--testtrans", SetFlag{&s.test_translations}, "\ttest all translations files"},
      {"--noheader", ClearFlag{&s.emit_header}, "\tdo not emit .D header comments"},
      {"--nofrom", ClearFlag{&emit.emit_from_comments},
       "\tdo not emit .D \"// from:\" comments"},
      {"--nocom", ClearFlag{&emit.emit_comments}, "\tdo not emit ANY .D comments"},
      {"--text", SetFlag{&emit.emit_text}, "\temit string text with refs in comments"},
      {"--dout", TextValue{[&s](Text x) { s.d_output_names.push_back(x); }},
       "X\tname of output .D file to emit (cumulative)"},
      {"--traify", TextValue{[&s](Text x) { s.traify_input = x; }},
       "X\tconvert .D file X to use TRAs (use with --dout)"},
      {"--traify#", IntValue{[&s](long long n) { s.traify_start = int_argument(n); }},
       "X\tstart --traify .TRA file at @X"},
      {"--forceify", TextValue{[&s](Text x) { s.forceify_input = x; }},
       "X\tconvert .D file X to use forced strrefs (use with --dout)"},
      {"--transref", SetFlag{&emit.emit_tra_strrefs},
       "\temit string reference numbers in TRA files"},
      {"--trans", SetFlag{&s.emit_tra}, "\temit coupled .D and .TRA files"},
      {"--define", TextValue{[](Text x) { var::define(x); }},
       "X=Y\tset variable X to Y for D files (cumulative)\n\nTLK String Options:\n"},
      {"--string", IntValue{[&s](long long n) { push_front(s.string_numbers, int_argument(n)); }},
       "X\tdisplay string reference #X (cumulative)"},
      {"--strfind", TextValue{[&s](Text x) { push_front(s.string_patterns, x); }},
       "X\tdisplay strings that contain X (cumulative, regexp allowed)"},
      {"--strapp", TextValue{[&s](Text x) { push_front(s.strings_to_append, x); }},
       "X\tappend string X to DIALOG.TLK (cumulative)\n\nBIFF Options:\n"},
      {"--textout", TextValue{[&s](Text x) { s.text_output = open_text_output(x, false); }},
       "X\tput text output in file X"},
      {"--textapp", TextValue{[&s](Text x) { s.text_output = open_text_output(x, true); }},
       "X\tappend text output to end of file X"},
      {"--list-biffs", SetFlag{&s.list_biffs}, "\tenumerate all BIFF files in CHITIN.KEY"},
      {"--list-files", SetFlag{&s.list_files}, "\tenumerate all resource files in CHITIN.KEY"},
      {"--biff", TextValue{[&s](Text x) { push_front(s.biff_names, util::upper(x)); }},
       "X\tenumerate contents of BIFF file X (cumulative)"},
      {"--biff-type", TextValue{[&s](Text x) { push_front(s.biff_types, x); }},
       "X\texamine all BIFF resources of extension X ... (cumulative)"},
      {"--biff-str", TextValue{[&s](Text x) { push_front(s.biff_patterns, x); }},
       "X\t... and list those containing X (cumulative, regexp allowed)"},
      {"--biff-name", IntValue{[](long long n) { load::set_value_offset(int_argument(n)); }},
       "X\tassume matching items have a strref name at offset X"},
      {"--biff-get", TextValue{[&s](Text x) { push_front(s.biff_get_patterns, x); }},
       "X\textract resource X from game BIFFs (cumulative, regexp allowed)"},
      {"", RunAction{[] {}}, "\nARE/ITM/SPL/CRE Options:\n"},
      {"--automate", TextValue{[&s](Text x) { push_front(s.automate_dirs, x); }},
       "X\tautomatically make a TP2 file for ARE/ITM/SPL/CRE files in X"},
      {"--automate-min", IntValue{[&s](long long n) { s.automate_min = int_argument(n); }},
       "X\tminimum strref # for --automate (default is SoA)"},
      {"--list-eff", TextValue{[&s](Text x) { push_front(s.effect_inputs, x); }},
       "X\tlist effects in resource X"},
      {"", RunAction{[] {}}, "\nComparison Options:\n"},
      {"--cmp-from", TextValue{[&s](Text x) { s.cmp_from = x; }},
       "X\temit WRITE_BYTEs to turn this file ..."},
      {"--cmp-to", TextValue{[&s](Text x) { s.cmp_to = x; }}, "X\t... into this one"},
      {"--dcmp-from", TextValue{[&s](Text x) { s.dcmp_from = x; }},
       "X\temit REPLACEs to turn this DLG file ..."},
      {"--dcmp-to", TextValue{[&s](Text x) { s.dcmp_to = x; }}, "X\t... into this one"},
      {"--tcmp-from", TextValue{[&s](Text x) { s.tcmp_from = x; }},
       "X\tcompare this TRA file (or directory of TRA files)..."},
      {"--tcmp-to", TextValue{[&s](Text x) { s.tcmp_to = x; }},
       "X\t... with this one (or this directory)"},
      {"--tlkcmp-from", TextValue{[&s](Text x) { s.tlkcmp_from = x; }},
       "X\temit STRING_SETs to convert this TLK file ..."},
      {"--tlkcmp-to", TextValue{[&s](Text x) { s.tlkcmp_to = x; }}, "X\t... into this one"},
      {"", RunAction{[] {}}, "\nLog Options:\n"},
      {"--log", TextValue{[](Text x) { util::set_log_file(x); }}, "X\tlog output and details to X"},
      {"--autolog", RunAction{[] { util::set_log_file("TSETUP.DEBUG"); }},
       "\tlog output and details to TSETUP.DEBUG\n\nHelp Options:\n"},
  };
}

// The listing on the error stream, then the end of the program. A listing
// cut short by the end of the input still ends with `status`.
[[noreturn]] void usage_and_exit(const std::vector<arg::Option>& table, int status) {
  try {
    arg::usage(table, usage_header());
  } catch (const Failure&) {
  }
  std::fflush(nullptr);
  std::exit(status);
}

// ---------------------------------------------------------------------------
// Steps of the run order that need more than one line

// The DLG arguments decompiled, then drawn with --graph.
void decompile_dialogues(RunSettings& s, load::Game& game, const std::string& program) {
  const std::vector<dlg::Dialogue> dialogues = dlg::decompile_dialogues(
      game, s.dlg_inputs, s.d_output_names, {s.out_dir, s.emit_tra, s.emit_header, program});
  if (pictures::current() && !dialogues.empty()) {
    dlg_graph::Surroundings around;
    for (const dlg::Dialogue& d : dialogues) around.add(d);
    pictures::Texts texts(game);
    for (const dlg::Dialogue& d : dialogues) pictures::draw(d, d.name, texts, around);
    pictures::write_index();
  }
}

// The archive search needs both its options; one alone only warns.
void search_archives(const RunSettings& s, load::Game& game) {
  if (!s.biff_types.empty() && !s.biff_patterns.empty())
    load::search_archives(game, s.text_output, s.biff_types, s.biff_patterns);
  else if (!s.biff_types.empty() || !s.biff_patterns.empty())
    util::log_and_print("WARNING: Please specify both --biff-type EXT and --biff-str STRING\n");
}

// ---------------------------------------------------------------------------
// The other steps of the run order

// Finds an unwritable output string table before any mod is installed.
void check_tlk_output(const std::string& t) {
  try {
    if (!util::is_writable(t))
      throw Failure(util::format("%s: %s", t.c_str(), std::strerror(errno)));
    util::log_or_print("[%s] claims to be writeable.\n", t.c_str());
    // The wording, slip included, is the one modders know from this check.
    if (!util::is_regular_file(t))
      throw Failure(t + " is a not a regular file");
    util::log_or_print("[%s] claims to be a regular file.\n", t.c_str());
  } catch (const Failure&) {
    util::log_and_print(
        "\nERROR: The file [%s] cannot be written to.\nPerhaps it is in use by another process "
        "(close ShadowKeeper, all Infinity\nEngine games and editors, etc.). It may also be "
        "naturally read-only: use\nWindows Explorer and right-click on the file to pull up its "
        "properties.\nMake sure that the \"read-only\" box is NOT checked. Please fix this\n"
        "problem and try again.\n",
        t.c_str());
    set_pause_at_exit();
    throw;
  }
}

void install_tp2_file(load::Game& game, const std::string& file) {
  if (!util::file_exists(file)) {
    // Nothing of it can be installed: the run did not do what it was asked.
    failure_noted = true;
    util::log_and_print("ERROR: TP2 file [%s] not found\n", file.c_str());
    return;
  }
  if (util::file_size(file) <= 0) return;
  // The trees are kept only while this script runs: the string tables are
  // written after it, when the run holds the most memory.
  struct ForgetTrees {
    ~ForgetTrees() { script_sources::forget_tp2_trees(); }
  } forget;
  try {
    const std::shared_ptr<const tp2parser::Tp2File> tree = script_sources::parse_tp2_file(file);
    tp::install_tp2(game, file, *tree);
  } catch (const Failure& f) {
    util::log_and_print("ERROR: problem parsing TP file [%s]: %s\n", file.c_str(), f.what());
    throw;
  }
}

// --list-components: what one TP2 file offers; nothing is installed.
void list_components(const RunSettings& s, load::Game& game, const std::string& file) {
  if (!util::file_exists(file)) {
    failure_noted = true;
    util::log_and_print("ERROR: TP2 file [%s] not found\n", file.c_str());
    return;
  }
  struct ForgetTrees {
    ~ForgetTrees() { script_sources::forget_tp2_trees(); }
  } forget;
  try {
    const std::shared_ptr<const tp2parser::Tp2File> tree = script_sources::parse_tp2_file(file);
    tp::list_components(game, file, *tree, s.text_output);
  } catch (const Failure& f) {
    util::log_and_print("ERROR: problem parsing TP file [%s]: %s\n", file.c_str(), f.what());
    throw;
  }
}

// Entries 0 to n-1 of the loaded DIALOG.TLK become those of `file`, n being
// the smaller entry count. DIALOGF.TLK is never touched.
void merge_tlk(load::Game& game, const std::string& file) {
  const auto [base, ext] = util::split_ext(util::upper(file));
  const load::Resource res = load::load_resource(game, true, base, ext, true);
  const tlk::Table merged = tlk::load_tlk(file, res.bytes);
  const std::size_t n = std::min(merged.size(), game.tlk.size());
  game.tlk_index.note_changed(game.tlk);
  for (std::size_t i = 0; i < n; ++i) game.tlk[i] = merged[i];
  game.tlk_modified = true;
}

// The strings the compiler queued as new go into the tables.
void add_new_strings(load::Game& game) {
  if (!dc::new_strings().empty()) load::append_strings(game, dc::new_strings());
}

// The tables written out when asked for and changed.
// Both tables, when both are written, as one step: a run stopped between
// them would leave them out of step for good.
void save_tables(const RunSettings& s, load::Game& game) {
  const bool male = s.tlk_output && game.tlk_modified;
  const bool female = s.ftlk_output && game.ftlk && game.ftlk_modified;
  if (male && female) {
    util::finish_commit(tlk::pair_marker_of(util::resolve_path(*s.tlk_output)));
    tlk::save_tlk_pair(*s.tlk_output, game.tlk, *s.ftlk_output, *game.ftlk);
    return;
  }
  if (male) tlk::save_tlk(*s.tlk_output, game.tlk);
  if (female) tlk::save_tlk(*s.ftlk_output, *game.ftlk);
}

// Set once the tables were written before an installer log was saved.
bool tables_written = false;

// Before Tavik.log is saved: the strings the components added go into the
// tables, and the tables asked for are written (outside any component's
// backups), so that the log never counts on strings that are not on disk.
void commit_tables_before_log(const RunSettings& s, load::Game& game) {
  if (!dc::new_strings().empty()) {
    load::append_strings(game, dc::new_strings());
    dc::drop_new_strings(0);
    dc::set_next_strref(static_cast<int>(load::first_new_strref(game)));
  }
  util::clear_backup_dir();
  if (!game.tlk_modified && !game.ftlk_modified) return;
  save_tables(s, game);
  if (s.tlk_output) game.tlk_modified = false;
  if (s.ftlk_output) game.ftlk_modified = false;
  tables_written = true;
}

// A table named on the command line that is not written says why (a setup
// program names both tables of every run; it says nothing).
void report_unwritten_tables(const RunSettings& s, const load::Game& game) {
  if (!s.tables_named || tables_written) return;
  if (s.tlk_output && !game.tlk_modified)
    util::log_and_print("[%s] not written: no string of DIALOG.TLK was added or changed\n",
                        s.tlk_output->c_str());
  if (s.ftlk_output && !game.ftlk)
    util::log_and_print("[%s] not written: no DIALOGF.TLK is loaded\n", s.ftlk_output->c_str());
  else if (s.ftlk_output && !game.ftlk_modified)
    util::log_and_print("[%s] not written: no string of DIALOGF.TLK was added or changed\n",
                        s.ftlk_output->c_str());
}

// The directory output files go to, made when it does not exist yet.

// Held from reading Tavik.log until the string tables are written, so that
// two installations in one game directory do not interleave.
std::optional<util::FileLock> installation_lock;

// How far a run got; a failure while installing needs to know.
enum class Stage { Preparing, Installing, Finishing };

// Everything a run does with the loaded game, in its fixed order.
void run_steps(RunSettings& s, load::Game& game, const std::string& program, Stage& stage) {
  run_automate(s, game);
  if (s.forceify_input && s.d_output_names.size() == 1) run_forceify(s, game);
  if (s.traify_input && s.d_output_names.size() == 1) run_traify(s, game);
  run_comparisons(s, game);
  run_string_tools(s, game);
  if (!s.biff_get_patterns.empty()) util::make_output_dir(s.out_dir);
  run_biff_tools(s, game);
  run_string_append(s, game);
  if (!s.dlg_inputs.empty()) util::make_output_dir(s.out_dir);
  decompile_dialogues(s, game, program);
  for (const BcsInput& in : s.bcs_inputs) bafc::decompile_to_file(game, in.base, in.extension, s.out_dir);
  {
    dc::BoundGame bound(game);
    for (const std::string& f : s.tra_inputs) {
      // Named on the command line, a TRA file that is not there is an error
      // (as a D file is), not a file to skip.
      if (!util::file_exists(f)) {
        util::log_and_print("ERROR: problem loading TRA file [%s]: %s: No such file or directory\n",
                            f.c_str(), f.c_str());
        throw Failure(f + ": No such file or directory");
      }
      script_sources::load_tra_file(f);
    }
    if (s.test_translations) dc::translation_test(s.text_output, game);
    for (const std::string& f : s.d_inputs) script_sources::parse_d_file(f);
    for (const std::string& f : s.baf_inputs) bafc::compile_to_file(game, f, s.out_dir);
  }
  script_sources::compile_and_save_dialogues(game, s.out_dir);
  if (s.tlk_output && util::file_size(*s.tlk_output) > 0) check_tlk_output(*s.tlk_output);
  for (const std::string& f : s.component_lists) list_components(s, game, f);
  stage = Stage::Installing;
  if (!s.tp2_inputs.empty()) {
    set_pause_at_exit();
    installation_lock = util::lock_file(tp::lock_file_name, tp::lock_wait_seconds);
    tp::read_installer_log();
    tp::finish_unfinished_installations(game);
    tp::set_tables_committer([&s, &game] { commit_tables_before_log(s, game); });
    for (const std::string& f : s.tp2_inputs) install_tp2_file(game, f);
  }
  run_effect_listing(s, game);
  stage = Stage::Finishing;
  add_new_strings(game);
  util::clear_backup_dir();
  for (const std::string& f : s.tlk_merges) merge_tlk(game, f);
  save_tables(s, game);
  report_unwritten_tables(s, game);
  if (tp::strings_put_back() && !s.tlk_output)
    util::log_and_print("WARNING: uninstalling put strings back, but no --tlkout (and --ftlkout) "
                        "names the string tables to write them to\n");
  for (const std::string& m : tp::end_of_run_messages()) util::log_and_print("%s", m.c_str());
}

// A run that fails after components were installed (a later TP2 file that
// does not parse, Tavik.log that cannot be written, a missing effect
// resource) would otherwise leave their files pointing at new strings that
// never reach the string table. Those strings are still added and the tables
// saved as asked; nothing else of the remaining steps runs.
void keep_installed_strings(const RunSettings& s, load::Game& game) {
  if (tp::end_of_run_messages().empty()) return;  // nothing was installed
  try {
    add_new_strings(game);
    util::clear_backup_dir();
    save_tables(s, game);
  } catch (const std::exception& e) {
    util::log_and_print("ERROR: problem saving the string tables: %s\n", e.what());
  }
}

// The timing report goes into the log only, never on the screen.
void write_timings_to_log() {
  if (!util::log_is_open()) return;
  const std::string text =
      util::text_printed([](std::FILE* f) { stats::print_timings(f, "\n\t\tTavik Timings\n"); });
  util::log_only("%s", text.c_str());
}

void wait_for_enter() {
  std::FILE* out = util::console();
  std::fputs("\nPress ENTER to exit.\n", out);
  std::fflush(out);
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
  }
}

void run_at_exit_commands() {
  for (const std::string& command : tp::at_exit_commands()) {
    util::log_or_print("Executing: [%s]\n", command.c_str());
    // run_command puts every separator right for this system itself.
    arch::run_command(command);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The steps of the run order

void run_automate(const RunSettings& s, load::Game& game) {
  if (s.automate_dirs.empty()) return;
  automate::automate(game, s.automate_dirs, s.automate_min, s.text_output);
  std::fflush(s.text_output);
}

void run_forceify(const RunSettings& s, load::Game& game) {
  if (s.forceify_input && s.d_output_names.size() == 1)
    convert::forceify_file(game, *s.forceify_input, s.d_output_names.front());
}

void run_traify(const RunSettings& s, load::Game&) {
  if (s.traify_input && s.d_output_names.size() == 1)
    convert::traify_file(*s.traify_input, s.d_output_names.front(), s.traify_start);
}

void run_comparisons(const RunSettings& s, load::Game& game) {
  std::FILE* out = s.text_output;
  if (s.cmp_from && s.cmp_to) compare::compare_bytes(*s.cmp_from, *s.cmp_to, out);
  if (s.dcmp_from && s.dcmp_to) compare::compare_dialogues(game, *s.dcmp_from, *s.dcmp_to, out);
  if (s.tlkcmp_from && s.tlkcmp_to)
    compare::compare_string_tables(*s.tlkcmp_from, *s.tlkcmp_to, out);
  if (s.tcmp_from && s.tcmp_to) compare::compare_translations(*s.tcmp_from, *s.tcmp_to, out);
  std::fflush(out);
}

void run_string_tools(const RunSettings& s, load::Game& game) {
  for (int n : s.string_numbers) tlk::display_string(game.tlk, game.ftlk_or_null(), n, util::console());
  if (!s.string_patterns.empty()) {
    // Folding the bytes of a UTF-8 character one by one would make pieces of
    // other characters: "\xC3\xA9" (e acute) would match "\xE3\xA9", the start
    // of a CJK character.
    const util::Case folding = load::tables_are_utf8(game) ? util::Case::ascii : util::Case::latin1;
    tlk::find_strings(game.tlk, s.string_patterns, folding, util::console());
  }
  std::fflush(util::console());
}

void run_biff_tools(const RunSettings& s, load::Game& game) {
  std::FILE* out = s.text_output;
  if (s.list_biffs) key::list_biffs(game.key, out);
  if (s.list_files) key::list_resources(game.key, out);
  if (!s.biff_names.empty()) key::list_biff_contents(game.key, s.biff_names, out);
  search_archives(s, game);
  std::fflush(out);
  for (const std::string& pattern : s.biff_get_patterns)
    load::extract_resources(game, pattern, s.out_dir);
}

void run_string_append(const RunSettings& s, load::Game& game) {
  // Each text as a new string of no sound, unless DIALOG.TLK holds it.
  for (const std::string& text : s.strings_to_append)
    dc::resolve_string(game, dlg::TlkString{dlg::LocalString{text, "", text, ""}});
}

void run_effect_listing(const RunSettings& s, load::Game& game) {
  for (const std::string& resource : s.effect_inputs)
    eff_table::list_effects(game, resource, s.text_output);
  std::fflush(s.text_output);
}

// ---------------------------------------------------------------------------
// The command line

ArgKind classify_argument(const std::string& word) {
  const std::string ext = util::split_ext(util::upper(word)).second;
  if (ext == "D") return ArgKind::D;
  if (ext == "DLG") return ArgKind::Dlg;
  if (ext == "EFF" || ext == "ITM" || ext == "SPL") return ArgKind::Effect;
  if (ext == "TLK") return ArgKind::Tlk;
  if (ext == "TP" || ext == "TP2") return ArgKind::Tp2;
  if (ext == "TRA") return ArgKind::Tra;
  if (ext == "BAF") return ArgKind::Baf;
  if (ext == "BCS" || ext == "BS") return ArgKind::Bcs;
  return ArgKind::Unknown;
}

bool add_argument(RunSettings& s, const std::string& word) {
  switch (classify_argument(word)) {
    case ArgKind::D: push_front(s.d_inputs, word); return true;
    case ArgKind::Dlg:
      push_front(s.dlg_inputs, DlgInput{util::split_ext(util::upper(word)).first, "DLG"});
      return true;
    case ArgKind::Effect: s.effect_inputs.push_back(word); return true;
    case ArgKind::Tlk: load::set_tlk_in(word); return true;
    case ArgKind::Tp2: s.tp2_inputs.push_back(word); return true;
    case ArgKind::Tra: s.tra_inputs.push_back(word); return true;
    case ArgKind::Baf: s.baf_inputs.push_back(word); return true;
    case ArgKind::Bcs: {
      auto [base, ext] = util::split_ext(util::upper(word));
      s.bcs_inputs.push_back(BcsInput{std::move(base), std::move(ext)});
      return true;
    }
    case ArgKind::Unknown: return false;
  }
  return false;
}

std::string base_name_of(const std::string& program) {
  return util::split_ext(util::upper(util::base_name(program))).first;
}

void set_pause_at_exit() { pause_flag = true; }
bool pause_at_exit() { return pause_flag; }

void parse_command_line(RunSettings& settings, const std::vector<std::string>& words) {
  const std::vector<arg::Option> table =
      option_table(settings, base_name_of(words.empty() ? "" : words[0]));
  arg::parse(words, table,
             [&](const std::string& word) {
               if (add_argument(settings, word)) return;
               util::log_and_print("Unknown argument: [%s]\n\n", word.c_str());
               usage_and_exit(table, usage_error);
             },
             usage_header());
}

namespace {

// The game of the current run. It is not freed when the run ends: freeing
// its string tables (hundreds of thousands of texts) would take a good part
// of a short run, and the process ends right after. A later run in the same
// process frees the one before.
std::optional<load::Game>& game_of_new_run() {
  // The owner itself is never destroyed, so the last game is still held,
  // not freed, when the process ends.
  static auto& kept = *new std::unique_ptr<std::optional<load::Game>>();
  kept = std::make_unique<std::optional<load::Game>>();
  return *kept;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  if (words.empty()) words.emplace_back("tavik");
  const std::string& program = words[0];
  util::set_command_line(words);
  // Output through a pipe closed early (`| head`) must not end the program
  // in the middle of a component: the run goes on without printing.
  util::set_broken_pipe_ignored(true);

  RunSettings settings;
  const std::string base = base_name_of(program);
  const std::vector<arg::Option> table = option_table(settings, base);

  util::log_and_print("[%s] Tavik version %s\n", program.c_str(), util::version.c_str());
  load::set_game_dirs(load::candidate_game_dirs());

  if (base.find("SETUP") != std::string::npos) {
    auto_setup(settings, base);
  } else if (words.size() == 1) {
    usage_and_exit(table, usage_error);
  }

  parse_command_line(settings, words);

  std::optional<load::Game>& game = game_of_new_run();
  Stage stage = Stage::Preparing;
  bool stopped = false;
  bool game_loaded = false;
  tp::clear_failures();
  // The pictures of a run go with it, however it ends.
  struct EndPictures {
    ~EndPictures() { pictures::stop(); }
  } end_pictures;
  try {
    if (settings.draw_graphs) pictures::start(settings.out_dir);
    game.emplace(settings.no_game ? load::load_null_game() : load::load_game());
    game_loaded = true;
    // A female table asked for by name is not skipped silently.
    if (settings.ftlk_input && !settings.no_game && !game->ftlk) {
      util::log_and_print("\nERROR: Unable to find DIALOGF.TLK in:\n\t%s\n",
                          settings.ftlk_input->c_str());
      util::log_and_print("[%s] is named by --ftlkin and does not exist.\n",
                          settings.ftlk_input->c_str());
      throw Failure("Unable to find DIALOGF.TLK");
    }
    // The game's own dialog.tlk stands for the tables as loaded: an
    // Enhanced Edition reads them from lang/CODE/ only.
    if (settings.tlk_output) settings.tlk_output = load::table_output(*game, *settings.tlk_output, false);
    if (settings.ftlk_output)
      settings.ftlk_output = load::table_output(*game, *settings.ftlk_output, true);
    dc::set_next_strref(static_cast<int>(load::first_new_strref(*game)));
    run_steps(settings, *game, program, stage);
  } catch (const std::exception& e) {
    stopped = true;
    if (stage == Stage::Installing) keep_installed_strings(settings, *game);
    util::log_and_print("\nERROR: %s\n", e.what());
  }
  util::sync_written_files();
  tp::set_tables_committer(nullptr);
  tables_written = false;
  installation_lock.reset();

  write_timings_to_log();
  if (pause_at_exit()) wait_for_enter();
  run_at_exit_commands();
  std::fflush(settings.text_output);
  // A setup program run outside any game leaves no debug log behind in the
  // directory it was started from, when it installed nothing there.
  const bool drop_log = !game_loaded && !auto_log.empty() && util::log_file_name() == auto_log &&
                        tp::end_of_run_messages().empty();
  util::close_log();
  if (drop_log) util::remove_file(util::resolve_path(auto_log));
  arch::run_exit_handlers();
  return stopped || failure_noted || tp::had_failures() ? run_failed : run_succeeded;
}

}  // namespace tavik::main
