#pragma once
// The mod installer: runs one TP2 script against the loaded game. It asks for
// the language and the components, installs each component with backups and
// rolls it back when an action fails, uninstalls components in an order that
// keeps the game consistent (later components come off first and go back
// afterwards), and keeps the installed-components log "Tavik.log".
//
// It also holds the action dispatcher, the actions that steer an
// installation (conditions, messages, required and forbidden files, at-exit
// commands, uninstalling other components), and file copying with its
// patches. The other actions are in tp_actions.h.
//
// Process-wide state owned here: the installer log (list of records), the
// --yes / --uninstall answers, the end-of-run messages and the stream the
// questions are read from.

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue/dlg.h"
#include "script/tp2parser.h"

namespace tavik::load {
struct Game;
}

namespace tavik::tp {

struct RunState;

// ---------------------------------------------------------------------------
// The installer log

// In this order; state_word gives the words the log and messages print.
enum class RecordState { Installed, Temporarily_Uninstalled, Permanently_Uninstalled };
// "Installed", "Temporarily_Uninstalled" or "Permanently_Uninstalled".
const char* state_word(RecordState s);

// One installed (or formerly installed) component.
struct LogRecord {
  std::string tp2_file;  // as the driver was given it; compared case-sensitively
  int language = 0;      // index into the mod's language list (0: no choice)
  int component = 0;     // the component's number: DESIGNATED, else its place
  RecordState state = RecordState::Installed;
  bool operator==(const LogRecord&) const = default;
};

// The installer log file, in the current directory.
inline const std::string log_file_name = "Tavik.log";
// Beside it, the log as it was before it was last rewritten.
inline const std::string log_copy_name = "Tavik.log.bak";
// Beside it too, the list of the uninstall records this program wrote in
// this game directory (only those are ever replayed for a component the log
// does not list).
inline const std::string records_file_name = "Tavik.log.records";
// And the lock every installation and uninstallation holds from
// reading the log to writing the string tables, and how long a second run
// waits for it.
inline const std::string lock_file_name = "Tavik.log.lock";
constexpr int lock_wait_seconds = 3;

// The installer's records, oldest first.
std::vector<LogRecord>& installer_log();
// Commands the mods queued to run at exit, newest first.
std::list<std::string>& at_exit_commands();
// Reads the records from Tavik.log ("parsing .log files"), each Installed;
// none when there is no such file. A log that is there but cannot be read
// whole stops the run before anything is installed (util::Failure, after the
// message saying how to mend it): saving a log rebuilt from part of it would
// erase the records of every other installed mod.
void read_installer_log();
// Replaces the records by `entries` (from the parsed log file), each
// Installed.
void set_installer_log(const std::vector<tp2parser::LogEntry>& entries);

// Writes Tavik.log whole (not through the backup layer: it is never backed
// up or recorded), after keeping the log it replaces, when that differs, as
// Tavik.log.bak. Throws util::Failure when it cannot be written.
void save_installer_log();

// Rolls back every installation of this game directory that a run stopped
// part-way (or whose rollback could not finish): the records this program
// wrote for components the log does not list. Run before anything else is
// installed; throws util::Failure, and nothing may be installed, when one
// cannot be rolled back all the way (its record is kept for the next run).
void finish_unfinished_installations(load::Game& game);

// Whether component `component` of `tp2_file` has a record that is not
// Permanently_Uninstalled (Temporarily_Uninstalled counts as installed).
bool is_installed(const std::string& tp2_file, int component);
// What a mod asks of the log (REQUIRE_COMPONENT, FORBID_COMPONENT,
// MOD_IS_INSTALLED): whether a record of component `component` that is
// installed or temporarily uninstalled names a file that matches
// `tp2_file`. The base names (after the last / or \) are compared
// ignoring case, a leading "setup-" (any case) removed from both.
bool mod_is_installed(const std::string& tp2_file, long long component);

// ---------------------------------------------------------------------------
// Answers and questions

void set_always_yes(bool on);       // --yes
void set_always_uninstall(bool on); // --uninstall
bool always_yes();
bool always_uninstall();

// One line of the answers (without its line end); nullopt at the end of
// the input.
std::optional<std::string> read_input_line();

// The stream questions read their answers from (standard input by default;
// null restores it). Tests hand in a std::istringstream.
void set_input(std::istream* in);

// Texts the run driver prints again at the end of the run, in the order the
// components they speak of were installed.
std::list<std::string>& end_of_run_messages();

// Whether, since the last clear_failures, a component failed to install, to
// be uninstalled or to be put back (each such failure has been reported).
// The run driver then ends the run with its failure status.
bool had_failures();
void clear_failures();

// ---------------------------------------------------------------------------
// Installing

// What every action receives.
struct InstallContext {
  load::Game* game = nullptr;
  const tp2parser::Tp2File* tp2 = nullptr;  // the script whose component runs
  std::string tp2_file;                      // ... and its file name
  // True while components are decided and installed; false while
  // temporarily uninstalled components are put back.
  bool interactive = true;
  std::optional<tp2parser::Tp2Language> language;  // the chosen language, if any
  int language_index = 0;                        // 0 when none was chosen
  // The component being installed has more than one COPY action: each
  // names the files it copies.
  bool name_copied_files = false;
  // The variables, functions and mod files in memory of the script's run
  // (tp_eval.h); made when first needed.
  std::shared_ptr<RunState> run;
};

// The whole run of one script `tp2` read from `tp2_file`: language, plan,
// questions, installs and uninstalls, putting back what was taken off, and
// saving Tavik.log. Failures of a component are reported and handled here.
// Other failures (no language chosen when the input ends, a TRA file that
// cannot be read, saving the log) are thrown as util::Failure; once the
// components have started, what was taken off is put back and the log saved
// before the failure is passed on. The end of the input at a component or
// high-level question skips the remaining components.
void install_tp2(load::Game& game, const std::string& tp2_file, const tp2parser::Tp2File& tp2);

// What install_tp2 calls right before it saves Tavik.log: the run driver's
// writing of the string tables (with the strings the components added), so
// that the tables are on disk before the log that counts on them. None by
// default; a failure it throws leaves the log unsaved.
void set_tables_committer(std::function<void()> commit);

// Uninstalls component `component` of `tp2_file`, first taking off (as
// Temporarily_Uninstalled) every component installed after it. False, after
// the message, when it could not; never throws for a component that cannot be
// removed.
bool uninstall_component(InstallContext& ctx, const std::string& tp2_file, int component,
                         bool interactive);

// Restores or deletes every file listed in the uninstall record of component
// `component` of `tp2` (read from `tp2_file`), deletes the record, and runs
// the component's at-uninstall commands. Never throws: problems are printed.
// False when the record cannot be read or a file cannot be put back; the
// record then stays.
// The strings the component replaced are put back into `game`'s tables
// when it is given (a component that replaced some cannot be removed
// without it).
bool remove_component_files(const tp2parser::Tp2File& tp2, const std::string& tp2_file,
                            int component, bool interactive, load::Game* game = nullptr);

// Before a STRING_SET replaces entry `strref` of the string tables: keeps
// the entry as it is now (male and female) in the backup of the component
// being installed, unless the component kept it already, so that
// uninstalling puts it back. Nothing happens outside a component or for an
// entry the table does not have. Throws util::Failure when the backup cannot
// be written.
void keep_string_for_uninstall(load::Game& game, int strref);
// Whether uninstalling (or a rollback) put strings back into the loaded
// tables since the last clear_failures.
bool strings_put_back();

// Performs one action. A failing action throws util::Failure with a message.
void perform_action(InstallContext& ctx, const tp2parser::Tp2Action& action);

// For a construct the parser keeps but the installer does not run yet:
// prints "ERROR: [file] line n: KEYWORD is not supported yet (why)" and
// throws util::Failure with that text after the "ERROR: ".
[[noreturn]] void not_supported(const InstallContext& ctx, int line, dlexer::Kind keyword);
// The same with the reason given.
[[noreturn]] void not_supported(const InstallContext& ctx, int line, dlexer::Kind keyword,
                                const std::string& why);
// Why `keyword` is not run yet: what it still needs, or that it is later
// work of the installer.
std::string not_supported_reason(dlexer::Kind keyword);

// ---------------------------------------------------------------------------
// Copying and patches

// The COPY, COPY_EXISTING and COPY_EXISTING_REGEXP action.
void perform_copy(InstallContext& ctx, const tp2parser::Copy& copy);

// `contents` with `patch` applied. Throws util::Failure when the patch cannot
// be applied (a write outside the contents, a bad value, ...).
std::string apply_patch(load::Game& game, std::string contents, const tp2parser::Patch& patch);

// The offset a patch location names: a symbolic name of the location table,
// else integer text. Otherwise prints the table and throws util::Failure.
long long resolve_location(const std::string& location);

// The body of a compiled script: between the first line break and the line
// break before the closing "SC". "" for empty contents. Throws util::Failure
// "not a BCS script" after the ERROR line when there is no such body.
std::string bcs_body(std::string_view contents);

// Whether every condition holds of `contents` (checked in order, the first
// failing one stops the check and is logged).
bool check_copy_conditions(const std::string& source, const std::string& destination,
                           std::string_view contents,
                           const std::vector<tp2parser::CopyCondition>& conditions);

}  // namespace tavik::tp
