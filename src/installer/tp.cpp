// The installer driver: language and component questions, installing with
// backups and rollback, uninstalling in a consistent order, the installer
// log, the action dispatcher and the actions that steer an installation.

#include "installer/tp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "compiler/dc.h"
#include "compiler/script_sources.h"
#include "foundation/arch.h"
#include "foundation/backup.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"
#include "installer/tp_actions.h"
#include "installer/tp_eval.h"
#include "installer/tp_run.h"
#include "resources/load.h"
#include "resources/tlk.h"
#include "script/dlexer.h"
#include "script/tp2parser.h"

namespace tavik::tp {

namespace {

using util::format;

std::vector<LogRecord> records;
std::list<std::string> exit_commands;  // newest first
bool answer_yes = false;
bool answer_uninstall = false;
std::list<std::string> end_messages;
std::istream* input = nullptr;
bool failed = false;
bool strings_restored = false;
std::function<void()> tables_committer;
// Set when a rollback could not put every file back: nothing more is
// installed in this run, so that no other component changes those files
// before the next run finishes the rollback from the record it kept.
bool rollback_unfinished = false;

// The entries that the component being installed replaced, and the file in
// its backup directory that keeps them; no file outside a component.
std::string strings_file;
std::vector<tlk::SavedString> kept_strings;

// Beside the uninstall record of `component` in `dir` (the component's own
// backup directory).
std::string strings_file_of(const std::string& dir, int component) {
  return format("%s/UNINSTALL.%d.STRINGS", dir.c_str(), component);
}

// ---------------------------------------------------------------------------
// The uninstall records this program wrote in this game directory, kept in
// Tavik.log.records beside the log: one line per record, "component TAB
// TP2 file TAB record". Only a listed record is ever replayed for a
// component the log does not list (an installation stopped part-way, a
// rollback that could not finish); any other record is foreign: a mod may
// ship one from its author's machine.

struct OwnRecord {
  int component = 0;
  std::string tp2_file;
  std::string record;  // as the backup directory names it
  std::string key;     // place_key(record)
};

const char* const records_header =
    "// Uninstall records Tavik wrote in this game directory; do not edit\n";

std::string same_place(const std::string& path) {
  std::string d = path;
  for (char& c : d)
    if (c == '\\') c = '/';
  return util::resolve_path(d);
}

// What two spellings of a path have in common when they resolve to the same
// place: resolving only matches letter case, reads backslashes as slashes
// and drops doubled and trailing slashes. Spellings whose keys differ need
// no look at the disk.
std::string place_key(const std::string& path) {
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    if (c == '\\') c = '/';
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key += util::to_lower(c);
  }
  if (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

bool same_record(const OwnRecord& r, const std::string& record, const std::string& key) {
  return r.record == record ||
         (r.key == key && same_place(r.record) == same_place(record));
}

// The list as this run last read or wrote it. Changes are appended to the
// file (a forgotten record as a line "-", an empty field and the record), so
// that a change costs one line however many records there are; the file is
// written whole again when the lines left behind outnumber the records, and
// when the log is saved.
struct KeptRecords {
  bool known = false;
  util::FileStatus stamp;  // the file as last read or written by this run
  std::vector<OwnRecord> list;
  std::size_t lines = 0;    // lines of records in the file, replaced ones included
  bool appendable = false;  // the file ends with a whole line
};
KeptRecords kept_records;

bool same_stamp(const util::FileStatus& a, const util::FileStatus& b) {
  return a.exists == b.exists && a.size == b.size && a.inode == b.inode &&
         a.changed_ns == b.changed_ns;
}

// A record written (again) moves to the end; nullptr `tp2_file`: forgotten.
void apply_record(std::vector<OwnRecord>& list, int component, const std::string* tp2_file,
                  const std::string& record) {
  const std::string key = place_key(record);
  std::erase_if(list, [&](const OwnRecord& r) { return same_record(r, record, key); });
  if (tp2_file) list.push_back({component, *tp2_file, record, key});
}

const std::vector<OwnRecord>& own_records() {
  const util::FileStatus now = util::file_status(records_file_name);
  if (kept_records.known && same_stamp(now, kept_records.stamp)) return kept_records.list;
  kept_records = {};
  kept_records.stamp = now;
  if (now.exists) {
    const std::string text = util::read_whole_file(records_file_name);
    kept_records.appendable = text.empty() || text.back() == '\n';
    std::size_t start = 0;
    while (start < text.size()) {
      // A line without its end was being written when the run stopped: a
      // record is noted before it is opened, and forgotten after it is gone.
      const std::size_t end = text.find('\n', start);
      if (end == std::string::npos) break;
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      const auto t1 = line.find('\t');
      const auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
      if (line.rfind("//", 0) == 0 || t2 == std::string::npos) continue;
      const std::string record = line.substr(t2 + 1);
      if (line.compare(0, t1, "-") == 0 && t2 == t1 + 1) {
        apply_record(kept_records.list, 0, nullptr, record);
      } else {
        const auto n = util::int_of_text(line.substr(0, t1));
        if (!n) continue;
        const std::string tp2_file = line.substr(t1 + 1, t2 - t1 - 1);
        apply_record(kept_records.list, static_cast<int>(*n), &tp2_file, record);
      }
      ++kept_records.lines;
    }
  }
  kept_records.known = true;
  return kept_records.list;
}

void write_own_records() {
  const std::vector<OwnRecord>& list = kept_records.list;
  kept_records.known = false;
  if (list.empty()) {
    util::remove_file(util::resolve_path(records_file_name));
    util::sync_directory_of(records_file_name);
  } else {
    std::string text = records_header;
    for (const OwnRecord& r : list) {
      text += std::to_string(r.component);
      text += '\t';
      text += r.tp2_file;
      text += '\t';
      text += r.record;
      text += '\n';
    }
    util::write_file_raw(records_file_name, text);
  }
  kept_records.stamp = util::file_status(records_file_name);
  kept_records.lines = list.size();
  kept_records.appendable = true;
  kept_records.known = true;
}

// Puts the change just made to the list on the disk: one line at the end of
// the file, flushed, or the whole file when that is due.
void save_record_change(const std::string& line) {
  KeptRecords& k = kept_records;
  if (k.list.empty() || !k.appendable || !k.stamp.exists || k.lines >= 2 * k.list.size() + 16)
    return write_own_records();
  std::FILE* f = util::open_for_appending(util::resolve_path(records_file_name));
  bool ok = f != nullptr;
  if (f) {
    ok = std::fwrite(line.data(), 1, line.size(), f) == line.size() && std::fflush(f) == 0 &&
         util::sync_file(f);
    ok = std::fclose(f) == 0 && ok;
  }
  // A line that did not reach the disk whole is replaced with the file.
  if (!ok) return write_own_records();
  k.stamp = util::file_status(records_file_name);
  ++k.lines;
}

// The file holds the list once, oldest first, as when every change
// rewrote it.
void tidy_own_records() {
  const util::FileStatus now = util::file_status(records_file_name);
  if (kept_records.known && same_stamp(now, kept_records.stamp) &&
      kept_records.lines != kept_records.list.size())
    write_own_records();
}

bool is_own_record(const std::string& record) {
  const std::string key = place_key(record);
  for (const OwnRecord& r : own_records())
    if (same_record(r, record, key)) return true;
  return false;
}

// Noted before the record is opened, so that no record of ours is ever
// without its line.
// The list is kept oldest first: a record written again moves to the end.
void note_own_record(const std::string& tp2_file, int component, const std::string& record) {
  const std::vector<OwnRecord>& list = own_records();
  if (!list.empty() && same_record(list.back(), record, place_key(record)) &&
      list.back().tp2_file == tp2_file && list.back().component == component)
    return;
  apply_record(kept_records.list, component, &tp2_file, record);
  save_record_change(format("%d\t%s\t%s\n", component, tp2_file.c_str(), record.c_str()));
}

void forget_own_record(const std::string& record) {
  const auto n = own_records().size();
  apply_record(kept_records.list, 0, nullptr, record);
  if (kept_records.list.size() != n) save_record_change(format("-\t\t%s\n", record.c_str()));
}

// A record this program did not write is moved aside with the copies beside
// it (its directory becomes DIR.foreign, or DIR.foreign.2, ...), so that the
// component installs as if it were absent and nothing of it is lost.
void set_aside_foreign(const std::string& dir, const std::string& record) {
  std::string aside = dir + ".foreign";
  for (int k = 2; util::file_exists(aside); ++k) aside = format("%s.foreign.%d", dir.c_str(), k);
  util::log_and_print("WARNING: [%s] was not written by this program for this game: it is kept "
                      "aside in [%s], and the component installs as if it were not there\n",
                      record.c_str(), aside.c_str());
  util::rename_file(util::resolve_path(dir), util::resolve_path(aside));
}

enum class ComponentChoice { InstallIt, UninstallIt, SkipIt, AskUser };

// One line of the answers, without its line ending; nullopt at end of input.
std::optional<std::string> read_line() {
  std::istream& in = input ? *input : std::cin;
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // Answers typed on Windows, or piped from a file written there.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool same_component(const LogRecord& r, const std::string& tp2_file, int component) {
  return r.tp2_file == tp2_file && r.component == component;
}

bool is_temporarily_uninstalled(const std::string& tp2_file, int component) {
  for (const LogRecord& r : records)
    if (same_component(r, tp2_file, component) && r.state == RecordState::Temporarily_Uninstalled)
      return true;
  return false;
}

void run_command(const std::string& command) {
  arch::run_command(arch::slash_to_backslash(arch::view_command(command)));
  // It may have changed any directory, within the time stamps' resolution.
  util::forget_directory_listings();
}

// Deletes a file the component created; reports when it cannot. False when
// the file is still there (a file already gone is what was wanted).
bool delete_file(const std::string& name) {
  std::string path = util::resolve_path(name);
  if (util::remove_file(path) == 0) return true;
  util::log_or_print("Unable to Unlink [%s]: %s", name.c_str(), std::strerror(errno));
  return !util::file_exists(name);
}

// Where component number `number` stands in `tp2`'s list; nullopt when no
// component has that number.
std::optional<std::size_t> component_index(const tp2parser::Tp2File& tp2, int number) {
  const std::vector<long long> numbers = tp2parser::component_numbers(tp2.components);
  for (std::size_t k = 0; k < numbers.size(); ++k)
    if (numbers[k] == number) return k;
  return std::nullopt;
}

// remove_component_files. `leftover` is set for the remains of an
// installation that was stopped part-way: its uninstall commands never had a
// matching install, so they are not run. Its files are put back as any
// component's: a copy is made before a name goes into the record, so a listed
// file without a copy did not exist before the component wrote it.
// A run stopped in the middle of a write leaves the half-written temporary
// file beside its target; those are removed too.
// `written`, when given, lists the files that a component failing in this
// run wrote; they stand in for its record when that could not be opened, so
// that the files it created do not stay.
// False, after "Error Uninstalling", when the record cannot be read or a file
// cannot be put back; the record then stays for a later attempt.
bool remove_files(load::Game* game, const tp2parser::Tp2File& tp2, const std::string& tp2_file,
                  int component, bool interactive, bool leftover,
                  const std::vector<std::string>* written = nullptr) {
  try {
    const std::optional<std::size_t> index = component_index(tp2, component);
    if (!leftover && !index)
      throw util::Failure(format("[%s] has no component %d", tp2_file.c_str(), component));
    std::string dir = tp2.backup_dir + "/" + std::to_string(component);
    std::string record = format("%s/UNINSTALL.%d", dir.c_str(), component);
    std::vector<std::string> names;
    bool taken_off = false;  // by an earlier run, stopped before it could say so
    if (written && !util::file_exists(record)) {
      names = *written;
    } else if (!written && !leftover && !util::file_exists(record) && util::is_directory(dir)) {
      // The record is deleted only once every file it lists is back, so a
      // run stopped right after that leaves the directory without it: there
      // is nothing left to put back, and the uninstall commands that follow
      // may have run already. (A component installed without any record has
      // no directory of its own.)
      taken_off = true;
      util::log_and_print("[%s] is gone: the files of [%s] component %d were already put back\n",
                          record.c_str(), tp2_file.c_str(), component);
    } else {
      // An empty record is a component that wrote no file (STRING_SET
      // only, say): nothing to warn about.
      const bool empty = util::file_exists(record) && !util::is_directory(record) &&
                         util::file_size(record) == 0;
      std::string bytes = empty ? std::string() : util::load_file(record);
      std::size_t start = 0;
      while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        if (end > start) names.push_back(bytes.substr(start, end - start));
        start = end + 1;
      }
    }
    util::log_and_print("Will uninstall %d files for [%s] component %d.\n",
                        static_cast<int>(names.size()), tp2_file.c_str(), component);
    // Each entry's own copy, also when two entries share a base name.
    std::vector<std::string> copies = util::backup_copy_names(dir, names);
    std::vector<std::string> used;
    int left = 0;  // files the component created that could not be deleted
    int unrestored = 0;  // originals that could not be put back
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      const std::string& backup = copies[i];
      util::remove_file(util::temp_name_for(util::resolve_path(name)));
      util::remove_file(util::temp_name_for(util::resolve_path(backup)));
      if (util::file_exists(backup) && !util::is_directory(backup)) {
        util::log_or_print("  Restoring backed-up [%s]\n", backup.c_str());
        // One file that cannot be put back (a full disk) does not stop the
        // others; the record and every copy stay for a later attempt.
        // On the disk with the others before the record goes.
        try {
          util::write_file_raw(name, util::load_file(backup), util::file_mode(backup), true);
        } catch (const util::Failure& f) {
          util::log_and_print("ERROR: [%s] could not be put back from [%s]: %s\n", name.c_str(),
                              backup.c_str(), f.what());
          ++unrestored;
        }
        used.push_back(backup);
      } else {
        util::log_or_print("  Deleting [%s] (to restore original game condition)\n",
                           name.c_str());
        if (!delete_file(name)) ++left;
      }
    }
    if (unrestored > 0)
      throw util::Failure(format("%d file(s) of [%s] could not be put back; it is kept with its "
                                 "copies for another attempt",
                                 unrestored, record.c_str()));
    if (left > 0)
      throw util::Failure(format("%d file(s) of [%s] could not be deleted; it is kept for another "
                                 "attempt",
                                 left, record.c_str()));
    // The entries a STRING_SET replaced go back into both tables.
    const std::string strings = strings_file_of(dir, component);
    const bool has_strings = util::file_exists(strings);
    if (has_strings) {
      if (!game) throw util::Failure(format("no string table to put back [%s] into", strings.c_str()));
      for (const tlk::SavedString& saved :
           tlk::load_saved_strings(util::load_file(strings), strings)) {
        util::log_or_print("  Restoring string #%d\n", saved.strref);
        load::put_back_string(*game, saved.strref, saved.male, saved.female);
      }
      // A rollback only undoes what this run did to the tables.
      if (!written && !leftover) strings_restored = true;
    }
    // The record goes before the copies: if the program is stopped in
    // between, no record is left that would take a restored original for a
    // file the component created.
    util::sync_written_files();
    util::remove_file(util::resolve_path(record));
    util::sync_directory_of(record);
    forget_own_record(record);
    for (const std::string& backup : used) util::remove_file(util::resolve_path(backup));
    if (has_strings) util::remove_file(util::resolve_path(strings));
    if (!leftover && !taken_off) {
      for (const tp2parser::Tp2Action& a : tp2.components[*index].actions) {
        if (const auto* u = std::get_if<tp2parser::AtUninstall>(&a))
          run_command(u->command);
        else if (const auto* iu = std::get_if<tp2parser::AtInteractiveUninstall>(&a);
                 iu && interactive)
          run_command(iu->command);
      }
    }
    util::log_and_print("Uninstalled    %d files for [%s] component %d.\n",
                        static_cast<int>(names.size()), tp2_file.c_str(), component);
    return true;
  } catch (const std::exception& e) {
    util::log_and_print("Error Uninstalling [%s] component %d:\n%s\n", tp2_file.c_str(),
                        component, e.what());
    return false;
  }
}

// What a failed component did to the string tables in memory, so a rollback
// can give back the texts it changed (STRING_SET, forced strings) and drop
// the strings it added. Kept from construction to destruction.
class StringTables {
 public:
  explicit StringTables(load::Game& g) : game_(g) { load::start_table_undo(g, undo_); }
  ~StringTables() { load::end_table_undo(game_, undo_); }
  StringTables(const StringTables&) = delete;
  StringTables& operator=(const StringTables&) = delete;
  void restore() { load::undo_table_changes(game_, undo_); }

 private:
  load::Game& game_;
  load::TableUndo undo_;
};

// Whether the uninstall record of `component` in the backup directory of
// `tp2` may belong to an installed component of another mod that uses the
// same directory. A mod that cannot be read counts as an owner.
bool record_has_other_owner(const tp2parser::Tp2File& tp2,
                            const std::string& tp2_file, int component) {
  for (const LogRecord& r : records) {
    if (r.component != component || r.tp2_file == tp2_file ||
        r.state == RecordState::Permanently_Uninstalled)
      continue;
    try {
      if (same_place(script_sources::parse_tp2_file(r.tp2_file)->backup_dir) == same_place(tp2.backup_dir))
        return true;
    } catch (const util::Failure&) {
      return true;
    }
  }
  return false;
}

// The COPY actions among `actions`, those under ACTION_IF included.
int copy_actions(const std::vector<tp2parser::Tp2Action>& actions) {
  int n = 0;
  for (const tp2parser::Tp2Action& a : actions) {
    if (std::holds_alternative<tp2parser::Copy>(a)) ++n;
    if (const auto* i = std::get_if<tp2parser::ActionIf>(&a))
      n += copy_actions(i->then_actions) + copy_actions(i->else_actions);
  }
  return n;
}

// One installation of a component, from the opening of its uninstall record
// to its end: everything written meanwhile is recorded, and what it did is
// rolled back unless it succeeded. The ALWAYS actions of a component that is
// not installed yet run inside it before the component is asked for, so
// that what they write belongs to the component, or goes when it is not
// installed after all.
class Installation {
 public:
  // Deals with what earlier installations of the component left and opens
  // its record. Throws, having changed nothing, when it cannot be installed
  // with a record.
  Installation(InstallContext& ctx, const tp2parser::Tp2File& tp2, const std::string& tp2_file,
               int component, const std::string& name)
      : ctx_(ctx), tp2_(tp2), tp2_file_(tp2_file), component_(component) {
    open_record(name);
    tables_.emplace(*ctx.game);
    strings_before_ = dc::new_strings().size();
  }
  ~Installation() {
    try {
      if (open_) drop();
    } catch (const util::Failure& f) {
      // Not thrown out of a destructor: what could not be put back is
      // reported, and its record is kept for the next run.
      util::log_and_print("ERROR: %s\n", f.what());
      failed = true;
    }
    strings_file.clear();
    kept_strings.clear();
    // What the component wrote into the log is on disk once it is over,
    // installed or rolled back.
    util::flush_log();
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  bool open() const { return open_; }

  // Runs `actions` as this component's.
  void run(const std::vector<tp2parser::Tp2Action>& actions) {
    struct Outer {
      InstallContext& ctx;
      const tp2parser::Tp2File* tp2 = ctx.tp2;
      bool names = ctx.name_copied_files;
      std::string file = ctx.tp2_file;
      ~Outer() {
        ctx.tp2 = tp2;
        ctx.name_copied_files = names;
        ctx.tp2_file = std::move(file);
      }
    } outer{ctx_};
    ctx_.name_copied_files = copy_actions(actions) > 1;
    ctx_.tp2_file = tp2_file_;
    ctx_.tp2 = &tp2_;
    for (const tp2parser::Tp2Action& a : actions) perform_action(ctx_, a);
  }

  // After a failure: the message, and everything put back.
  void fail(const std::string& name) {
    util::log_and_print("\nERROR Installing [%s], rolling back to previous state\n",
                        name.c_str());
    roll_back(false);
  }

  // The component is not installed after all (skipped, not chosen): what
  // its ALWAYS actions wrote is put back; nothing is said when they wrote
  // nothing.
  void drop() { roll_back(true); }

  void succeed(const std::string& name) {
    open_ = false;
    util::log_and_print("\n\n");
    // In the order the components were installed (put back ones last), as
    // the run went.
    end_messages.push_back(format("\nSUCCESSFULLY INSTALLED [%s]\n", name.c_str()));
  }

 private:
  void open_record(const std::string& name) {
    // A record left by an installation that was stopped part-way (the log
    // never heard of it) still lists the files changed so far and holds
    // their original copies. Backing them up again would take the changed
    // files for originals, so the remains are rolled back first.
    const std::string leftover =
        format("%s/%d/UNINSTALL.%d", tp2_.backup_dir.c_str(), component_, component_);
    // Only a record this program wrote here is replayed for a component the
    // log does not list.
    if (util::file_size(leftover) > 0 && !is_installed(tp2_file_, component_) &&
        !is_own_record(leftover) && !record_has_other_owner(tp2_, tp2_file_, component_))
      set_aside_foreign(format("%s/%d", tp2_.backup_dir.c_str(), component_), leftover);
    const bool own_record = util::file_size(leftover) > 0 &&
                            !record_has_other_owner(tp2_, tp2_file_, component_);
    if (own_record && !is_installed(tp2_file_, component_)) {
      util::log_and_print("\nRestoring the files of an unfinished installation of [%s] first ...\n",
                          name.c_str());
      remove_files(ctx_.game, tp2_, tp2_file_, component_, false, true);
    }
    // A record still there means that an earlier installation could not be
    // taken off (its files could not all be put back, or the walk stopped
    // before it and the component is still installed). Its copies are then
    // the only originals left: installing would empty the record and copy
    // the changed files over them.
    if (util::file_size(leftover) > 0 && (own_record || is_installed(tp2_file_, component_)))
      throw util::Failure(format("the files of an earlier installation could not all be put "
                                 "back; its backups in [%s/%d] are kept",
                                 tp2_.backup_dir.c_str(), component_));

    // A component is installed only with a record to uninstall it by: a
    // missing backup directory is created, and one that cannot be, or a
    // record that cannot be opened, stops the component before it changes
    // anything.
    util::make_directories(tp2_.backup_dir);
    note_own_record(tp2_file_, component_, leftover);
    util::set_backup_dir(tp2_.backup_dir, component_);
    record_ = leftover;
    open_ = true;
    if (!util::has_uninstall_record()) {
      forget_own_record(record_);
      open_ = false;
      throw util::Failure(format("[%s] %d cannot be installed without its uninstall record",
                                 tp2_file_.c_str(), component_));
    }
    // A file of an earlier installation was put back or taken off above.
    strings_file = strings_file_of(util::backup_dir(), component_);
    kept_strings.clear();
    util::remove_file(util::resolve_path(strings_file));
  }

  void roll_back(bool quiet_when_unchanged) {
    if (!open_) return;
    open_ = false;
    dc::reset();
    util::close_uninstall_record();
    const std::vector<std::string> written = util::recorded_names();
    if (quiet_when_unchanged && written.empty() && kept_strings.empty()) {
      util::clear_backup_dir();
      util::remove_file(util::resolve_path(record_));
      forget_own_record(record_);
    } else if (!remove_files(ctx_.game, tp2_, tp2_file_, component_, false, false, &written)) {
      rollback_unfinished = true;
    }
    tables_->restore();
    dc::drop_new_strings(strings_before_);
  }

  InstallContext& ctx_;
  const tp2parser::Tp2File& tp2_;
  std::string tp2_file_;
  int component_;
  std::string record_;
  bool open_ = false;
  std::optional<StringTables> tables_;
  std::size_t strings_before_ = 0;
};

// Installing component number `component` of `tp2`: backups, actions,
// rollback on failure, the success message; the caller records the
// component. `opened` is the installation opened for it before it was asked
// for (its ALWAYS actions ran there); without one, the installation opens
// here and runs the file's ALWAYS actions first.
void install_actions(InstallContext& ctx, const tp2parser::Tp2File& tp2, const std::string& tp2_file,
                     int component, const std::string& name, Installation* opened = nullptr) {
  const std::optional<std::size_t> index = component_index(tp2, component);
  if (!index) throw util::Failure(format("[%s] has no component %d", tp2_file.c_str(), component));
  std::optional<Installation> own;
  Installation& installation = opened ? *opened : own.emplace(ctx, tp2, tp2_file, component, name);
  try {
    if (!opened) installation.run(tp2.always);
    util::log_and_print("\nInstalling [%s]\n", name.c_str());
    installation.run(tp2.components[*index].actions);
  } catch (const util::Failure&) {
    installation.fail(name);
    throw;
  }
  installation.succeed(name);
}

// Installing component `component` of the script being run.
void install_component(InstallContext& ctx, const tp2parser::Tp2File& tp2,
                       const std::string& tp2_file, int component, const std::string& name,
                       bool installed, Installation* opened) {
  if (installed) {
    try {
      util::log_and_print("\nRemoving old installation of [%s] first ...\n", name.c_str());
      if (!uninstall_component(ctx, tp2_file, component, ctx.interactive))
        throw util::Failure("uninstallation error");
      util::log_and_print("\nSUCCESSFULLY REMOVED OLD [%s]\n\n", name.c_str());
    } catch (const util::Failure& f) {
      // The old installation stays in part: the new one goes on, but the
      // run did not do all it was asked.
      failed = true;
      util::log_and_print("WARNING: unable to uninstall: %s\n", f.what());
    }
  }
  install_actions(ctx, tp2, tp2_file, component, name, opened);
  // An old installation that could not be taken off is replaced by this one.
  std::erase_if(records, [&](const LogRecord& r) {
    return same_component(r, tp2_file, component) && r.state == RecordState::Installed;
  });
  records.push_back({tp2_file, ctx.language_index, component, RecordState::Installed});
}

// Loads the chosen language's TRA files, once the language is chosen and
// again after a component fails.
void use_language(InstallContext& ctx) {
  if (!ctx.language) return;
  util::log_and_print("Using Language [%s]\n", ctx.language->name.c_str());
  util::log_or_print("[%s] has %d top-level TRA files\n", ctx.language->name.c_str(),
                     static_cast<int>(ctx.language->tra_files.size()));
  for (const std::string& tra : ctx.language->tra_files) script_sources::load_tra_file(tra);
}

void choose_language(InstallContext& ctx, const tp2parser::Tp2File& tp2) {
  const auto& langs = tp2.languages;
  if (langs.empty()) return;
  if (langs.size() == 1) {
    ctx.language = langs[0];
    ctx.language_index = 0;
    return;
  }
  for (;;) {
    util::log_and_print("\nChoose your language:\n");
    for (std::size_t i = 0; i < langs.size(); ++i)
      util::log_and_print("%2d [%s]\n", static_cast<int>(i), langs[i].name.c_str());
    auto line = read_line();
    if (!line) {
      util::log_and_print("\nNo language chosen: the input ended.\n");
      throw util::Failure("no language chosen (end of input)");
    }
    auto n = util::int_of_text(*line);
    if (n && *n >= 0 && *n < static_cast<long long>(langs.size())) {
      ctx.language = langs[static_cast<std::size_t>(*n)];
      ctx.language_index = static_cast<int>(*n);
      return;
    }
  }
}

// The text of a mod's file name or command with its variables put in.
std::string substituted(InstallContext& ctx, const std::string& text) {
  return substitute(Env(ctx), text);
}

// Offers the mod's readme before the first question of an interactive run,
// and shows the first of its files that exists.
void offer_readme(InstallContext& ctx, const tp2parser::Tp2File& tp2) {
  if (tp2.readme.empty() || answer_yes || answer_uninstall) return;
  for (;;) {
    util::log_and_print("\nWould you like to display the readme? [Y]es [N]o\n");
    const auto line = read_line();
    if (!line) return;
    const std::string answer = util::upper(*line);
    if (answer == "N") return;
    if (answer != "Y") continue;
    for (const std::string& written : tp2.readme) {
      const std::string file = substituted(ctx, written);
      if (!util::file_exists(file)) continue;
      run_command("VIEW " + file);
      return;
    }
    std::string names;
    for (const std::string& written : tp2.readme) names += (names.empty() ? "[" : " [") + written + "]";
    util::log_and_print("None of the readme files %s is there.\n", names.c_str());
    return;
  }
}

// The high-level question for one group of components. nullopt: the input
// ended.
std::optional<std::string> ask_group(const char* question, const char* choices,
                                     const std::string& valid) {
  for (;;) {
    util::log_and_print("%s", question);
    util::log_and_print("%s", choices);
    auto line = read_line();
    if (!line) return std::nullopt;
    std::string answer = util::upper(*line);
    if (answer.size() == 1 && valid.find(answer[0]) != std::string::npos) return answer;
  }
}

void input_ended(std::vector<ComponentChoice>& plan) {
  util::log_and_print("\nThe input ended: skipping the remaining components.\n");
  for (ComponentChoice& c : plan) c = ComponentChoice::SkipIt;
}

void high_level_questions(const std::vector<bool>& installed, std::vector<ComponentChoice>& plan) {
  std::size_t n = plan.size();
  bool some_installed = false, some_not = false;
  for (bool b : installed) (b ? some_installed : some_not) = true;
  util::log_and_print("\nThis mod has %d distinct optional components.\nTo save time, you can "
                      "choose what to do with them at a high level rather\nthan being asked "
                      "about each one.\n",
                      static_cast<int>(n));
  if (some_not) {
    auto a = ask_group("\nWhat should be done with all components that are NOT YET installed?\n",
                       "[I]nstall them, [S]kip them, [A]sk about each one? ", "IRSA");
    if (!a) return input_ended(plan);
    for (std::size_t i = 0; i < n; ++i) {
      if (installed[i]) continue;
      if (*a == "I" || *a == "R") plan[i] = ComponentChoice::InstallIt;
      if (*a == "S") plan[i] = ComponentChoice::SkipIt;
    }
  }
  if (some_installed) {
    auto a = ask_group("\nWhat should be done with all components that are ALREADY installed?\n",
                       "[R]e-install them, [U]ninstall them, [S]kip them, [A]sk about each one? ",
                       "IRSUA");
    if (!a) return input_ended(plan);
    for (std::size_t i = 0; i < n; ++i) {
      if (!installed[i]) continue;
      if (*a == "I" || *a == "R") plan[i] = ComponentChoice::InstallIt;
      if (*a == "S") plan[i] = ComponentChoice::SkipIt;
      if (*a == "U") plan[i] = ComponentChoice::UninstallIt;
    }
  }
}

enum class Handled { No, Yes, Quit };

// One answer for component number i. Throws on failure (the caller reports
// it). `opened`: the installation opened for it before the question.
Handled handle_answer(InstallContext& ctx, const tp2parser::Tp2File& tp2, const std::string& tp2_file,
                      int i, const std::string& answer, const std::string& name, bool installed,
                      Installation* opened = nullptr) {
  if (answer == "N") {
    util::log_and_print("\nSkipping [%s]\n", name.c_str());
    return Handled::Yes;
  }
  if (answer == "Q") return Handled::Quit;
  if (answer == "U") {
    util::log_and_print("\nRemoving [%s]\n", name.c_str());
    if (!uninstall_component(ctx, tp2_file, i, ctx.interactive))
      throw util::Failure("uninstallation error");
    util::log_and_print("\n\nSUCCESSFULLY REMOVED [%s]\n\n", name.c_str());
    return Handled::Yes;
  }
  if (answer == "Y" || answer == "R") {
    install_component(ctx, tp2, tp2_file, i, name, installed,
                      opened && opened->open() ? opened : nullptr);
    return Handled::Yes;
  }
  return Handled::No;
}

void component_failed(InstallContext& ctx, const tp2parser::Tp2File& tp2, const std::string& name,
                      const util::Failure& f) {
  failed = true;
  util::log_and_print("ERROR: %s\n", f.what());
  dc::reset();
  util::log_and_print("PLEASE email the file %s to %s\n", util::log_file_name().c_str(),
                      tp2.author.c_str());
  if (answer_yes) util::log_and_print("Automatically Skipping [%s] because of error.\n", name.c_str());
  use_language(ctx);
}

// After a rollback that could not put every file back, the rest of the
// script is skipped.
bool stop_after_unfinished_rollback(std::vector<ComponentChoice>& plan) {
  if (!rollback_unfinished) return false;
  util::log_and_print("\nThe rollback could not put every file back: the remaining components "
                      "are skipped. Make room on the disk and run again to finish it.\n");
  for (ComponentChoice& c : plan) c = ComponentChoice::SkipIt;
  return true;
}

// Whether a TP2 file name of the log and one a mod names are the same mod's:
// the base names, after a leading "setup-", the same but for letter case.
bool names_same_mod(const std::string& logged, const std::string& wanted) {
  const auto key = [](const std::string& file) {
    std::string base = file.substr(file.find_last_of("/\\") + 1);
    base = util::upper(base);
    if (base.rfind("SETUP-", 0) == 0) base.erase(0, 6);
    return base;
  };
  return key(logged) == key(wanted);
}

// The component number a REQUIRE_COMPONENT or FORBID_COMPONENT names: as
// MOD_IS_INSTALLED reads its number.
long long required_number(InstallContext& ctx, const std::string& text) {
  Env env(ctx);
  return eval_int(env, tp2parser::Value(tp2parser::Str{text}));
}

// Whether a REQUIRE_PREDICATE holds.
bool predicate_holds(InstallContext& ctx, const tp2parser::RequirePredicate& p) {
  Env env(ctx);
  return is_true(env, p.condition);
}

// Checks the requirements of component `c` (named `name`) in order; the
// first that does not hold prints the mod's message for it and the result
// is false. Throws when one cannot be evaluated.
bool requirements_hold(InstallContext& ctx, const tp2parser::Tp2Component& c,
                       const std::string& name) {
  for (const tp2parser::Requirement& r : c.requirements) {
    bool holds = true;
    const dlg::TlkString* message = nullptr;
    if (const auto* p = std::get_if<tp2parser::RequirePredicate>(&r)) {
      holds = predicate_holds(ctx, *p);
      message = &p->message;
    } else if (const auto* rc = std::get_if<tp2parser::RequireComponent>(&r)) {
      holds = mod_is_installed(substituted(ctx, rc->tp2_file), required_number(ctx, rc->component));
      message = &rc->message;
    } else if (const auto* f = std::get_if<tp2parser::ForbidComponent>(&r)) {
      holds = !mod_is_installed(substituted(ctx, f->tp2_file), required_number(ctx, f->component));
      message = &f->message;
    }
    if (!holds) {
      util::log_and_print("\nSkipping [%s] because:\n%s\n", name.c_str(),
                          dc::display_string(*ctx.game, *message).c_str());
      return false;
    }
  }
  return true;
}

// What the run decides one component by.
struct Member {
  std::size_t index = 0;  // in the file's list
  int number = 0;
  std::string name;
  bool installed = false;
};

Member member_of(InstallContext& ctx, const tp2parser::Tp2File& tp2, const std::string& tp2_file,
                 const std::vector<long long>& numbers, std::size_t k) {
  Member m;
  m.index = k;
  m.number = static_cast<int>(numbers[k]);
  m.name = dc::display_string(*ctx.game, tp2.components[k].name);
  m.installed = is_installed(tp2_file, m.number);
  return m;
}

void report_records() {
  for (const LogRecord& r : records)
    util::log_or_print("%s %d %d %s\n", r.tp2_file.c_str(), r.language, r.component,
                       state_word(r.state));
}

// One component that is not in a subcomponent group.
void decide_component(InstallContext& ctx, const tp2parser::Tp2File& tp2,
                      const std::string& tp2_file, std::vector<ComponentChoice>& plan,
                      const Member& m) {
  const tp2parser::Tp2Component& c = tp2.components[m.index];
  ComponentChoice& choice = plan[m.index];
  if (choice == ComponentChoice::SkipIt) return;
  if (choice == ComponentChoice::UninstallIt) {
    try {
      handle_answer(ctx, tp2, tp2_file, m.number, "U", m.name, m.installed);
    } catch (const util::Failure& f) {
      component_failed(ctx, tp2, m.name, f);
    }
    return;
  }
  // The ALWAYS actions, then the requirements, before the component is
  // asked for. A component that is installed already keeps its record
  // until it is taken off, so its ALWAYS actions run when it is installed
  // again.
  std::optional<Installation> early;
  try {
    if (!tp2.always.empty() && !m.installed) {
      early.emplace(ctx, tp2, tp2_file, m.number, m.name);
      early->run(tp2.always);
    }
    if (!requirements_hold(ctx, c, m.name)) return;
  } catch (const util::Failure& f) {
    if (early) early->drop();
    component_failed(ctx, tp2, m.name, f);
    return;
  }
  Installation* opened = early ? &*early : nullptr;
  if (choice == ComponentChoice::InstallIt || (c.install_by_default && !m.installed)) {
    if (choice == ComponentChoice::AskUser)
      util::log_and_print("\nInstalling [%s] (installed by default)\n", m.name.c_str());
    try {
      handle_answer(ctx, tp2, tp2_file, m.number, "Y", m.name, m.installed, opened);
    } catch (const util::Failure& f) {
      component_failed(ctx, tp2, m.name, f);
    }
    return;
  }
  for (;;) {
    if (m.installed)
      util::log_and_print("\nInstall Component [%s]\n[R]e-Install, [N]o Change or "
                          "[U]ninstall or [Q]uit? ",
                          m.name.c_str());
    else
      util::log_and_print("\nInstall Component [%s]\n[Y]es or [N]o or [Q]uit? ", m.name.c_str());
    auto line = read_line();
    if (!line) {
      input_ended(plan);
      break;
    }
    Handled h = Handled::No;
    try {
      h = handle_answer(ctx, tp2, tp2_file, m.number, util::upper(*line), m.name, m.installed,
                        opened);
    } catch (const util::Failure& f) {
      component_failed(ctx, tp2, m.name, f);
    }
    dc::reset();
    if (h == Handled::Quit)
      for (ComponentChoice& x : plan) x = ComponentChoice::SkipIt;
    if (h != Handled::No) break;
  }
}

// The subcomponent group a component belongs to: its SUBCOMPONENT or
// FORCED_SUBCOMPONENT text; none for a component on its own.
const dlg::TlkString* group_text(const tp2parser::Tp2Component& c) {
  if (c.subcomponent) return &*c.subcomponent;
  if (c.forced_subcomponent) return &*c.forced_subcomponent;
  return nullptr;
}

// The end of the group that starts at `k`: consecutive components with the
// same group text of the same kind.
std::size_t group_end(const tp2parser::Tp2File& tp2, std::size_t k) {
  const tp2parser::Tp2Component& first = tp2.components[k];
  const dlg::TlkString* text = group_text(first);
  std::size_t end = k + 1;
  if (!text) return end;
  while (end < tp2.components.size()) {
    const tp2parser::Tp2Component& c = tp2.components[end];
    const dlg::TlkString* t = group_text(c);
    if (!t || *t != *text || c.forced_subcomponent.has_value() != first.forced_subcomponent.has_value())
      break;
    ++end;
  }
  return end;
}

// Installs `chosen` of a group, first taking off the other members that are
// installed: the members are alternatives.
void install_member(InstallContext& ctx, const tp2parser::Tp2File& tp2, const std::string& tp2_file,
                    const std::vector<Member>& members, const Member& chosen) {
  for (const Member& other : members)
    if (other.number != chosen.number && is_installed(tp2_file, other.number))
      handle_answer(ctx, tp2, tp2_file, other.number, "U", other.name, true);
  handle_answer(ctx, tp2, tp2_file, chosen.number, "Y", chosen.name,
                is_installed(tp2_file, chosen.number));
}

// A subcomponent group, asked for once: its members whose requirements
// hold are offered, numbered from 1; with --yes (or "install" for all) the
// first of them is installed.
void decide_group(InstallContext& ctx, const tp2parser::Tp2File& tp2, const std::string& tp2_file,
                  std::vector<ComponentChoice>& plan, const std::vector<Member>& members) {
  const tp2parser::Tp2Component& first = tp2.components[members.front().index];
  const std::string group = dc::display_string(*ctx.game, *group_text(first));
  const bool forced = first.forced_subcomponent.has_value();
  // Members to take off, as single components.
  bool ask = false, install = false, keep = false;
  for (const Member& m : members) {
    const ComponentChoice c = plan[m.index];
    if (c == ComponentChoice::UninstallIt) {
      try {
        handle_answer(ctx, tp2, tp2_file, m.number, "U", m.name, true);
      } catch (const util::Failure& f) {
        component_failed(ctx, tp2, m.name, f);
      }
    }
    ask = ask || c == ComponentChoice::AskUser;
    install = install || c == ComponentChoice::InstallIt;
    // An installed member to be left alone keeps the group's choice.
    keep = keep || (c == ComponentChoice::SkipIt && m.installed);
  }
  if (!ask && (!install || keep)) return;
  std::vector<const Member*> offered;
  for (const Member& m : members) {
    if (plan[m.index] == ComponentChoice::UninstallIt) continue;
    try {
      if (requirements_hold(ctx, tp2.components[m.index], m.name)) offered.push_back(&m);
    } catch (const util::Failure& f) {
      component_failed(ctx, tp2, m.name, f);
    }
  }
  if (offered.empty()) return;
  if (!ask) {
    const Member* chosen = nullptr;
    for (const Member* m : offered)
      if (plan[m->index] == ComponentChoice::InstallIt) {
        chosen = m;
        break;
      }
    if (!chosen) return;
    try {
      install_member(ctx, tp2, tp2_file, members, *chosen);
    } catch (const util::Failure& f) {
      component_failed(ctx, tp2, chosen->name, f);
    }
    return;
  }
  for (;;) {
    util::log_and_print("\nInstall Component [%s]?\n", group.c_str());
    for (std::size_t j = 0; j < offered.size(); ++j)
      util::log_and_print("%2d] %s\n", static_cast<int>(j + 1), offered[j]->name.c_str());
    util::log_and_print(forced ? "[Q]uit or choose one: " : "[N]o, [Q]uit or choose one: ");
    const auto line = read_line();
    if (!line) return input_ended(plan);
    const std::string answer = util::upper(*line);
    if (answer == "N" && !forced) {
      util::log_and_print("\nSkipping [%s]\n", group.c_str());
      return;
    }
    if (answer == "Q") {
      for (ComponentChoice& x : plan) x = ComponentChoice::SkipIt;
      return;
    }
    const auto n = util::int_of_text(answer);
    if (!n || *n < 1 || *n > static_cast<long long>(offered.size())) continue;
    const Member& chosen = *offered[static_cast<std::size_t>(*n - 1)];
    bool done = true;
    try {
      install_member(ctx, tp2, tp2_file, members, chosen);
    } catch (const util::Failure& f) {
      component_failed(ctx, tp2, chosen.name, f);
      done = false;
    }
    dc::reset();
    if (done) return;
  }
}

void decide_components(InstallContext& ctx, const tp2parser::Tp2File& tp2,
                       const std::string& tp2_file, std::vector<ComponentChoice>& plan) {
  const std::vector<long long> numbers = tp2parser::component_numbers(tp2.components);
  for (std::size_t k = 0; k < plan.size();) {
    if (stop_after_unfinished_rollback(plan)) break;
    const std::size_t end = group_end(tp2, k);
    std::vector<Member> members;
    for (std::size_t j = k; j < end; ++j) members.push_back(member_of(ctx, tp2, tp2_file, numbers, j));
    report_records();
    dc::reset();
    if (group_text(tp2.components[k]))
      decide_group(ctx, tp2, tp2_file, plan, members);
    else
      decide_component(ctx, tp2, tp2_file, plan, members.front());
    k = end;
  }
}

// At the end of a script run: re-installs every temporarily uninstalled
// component and moves it to the end of the log; drops the records of
// components uninstalled for good. The ALWAYS actions of the component's
// file run before it; its requirements are not checked again.
void put_back(InstallContext& ctx) {
  std::vector<LogRecord> kept, reinstalled;
  std::vector<LogRecord> old = records;
  for (const LogRecord& r : old) {
    if (r.state == RecordState::Installed) {
      kept.push_back(r);
      continue;
    }
    if (r.state == RecordState::Permanently_Uninstalled) continue;
    bool pushed = false;
    try {
      util::log_and_print("\nRe-Installing [%s] component %d\n", r.tp2_file.c_str(), r.component);
      const std::shared_ptr<const tp2parser::Tp2File> held =
          script_sources::parse_tp2_file(r.tp2_file);
      const tp2parser::Tp2File& tree = *held;
      dc::reset();
      dc::push_translations();
      pushed = true;
      if (r.language >= 0 && static_cast<std::size_t>(r.language) < tree.languages.size()) {
        ctx.language = tree.languages[r.language];
        ctx.language_index = r.language;
        util::log_and_print("Re-Installing Using Language [%s]\n", ctx.language->name.c_str());
        for (const std::string& tra : ctx.language->tra_files) script_sources::load_tra_file(tra);
      } else {
        ctx.language.reset();
        ctx.language_index = 0;
      }
      const std::optional<std::size_t> index = component_index(tree, r.component);
      if (!index)
        throw util::Failure(format("[%s] has no component %d", r.tp2_file.c_str(), r.component));
      std::string name = dc::display_string(*ctx.game, tree.components[*index].name);
      // A script's variables do not reach the components of another.
      {
        InstallContext other = ctx;
        other.tp2_file = r.tp2_file;
        other.tp2 = &tree;
        ctx.run = start_run(other);
      }
      install_actions(ctx, tree, r.tp2_file, r.component, name);
      dc::reset();
      dc::pop_translations();
      reinstalled.push_back({r.tp2_file, r.language, r.component, RecordState::Installed});
    } catch (const util::Failure& f) {
      failed = true;
      if (pushed) {
        dc::reset();
        dc::pop_translations();
      }
      util::log_and_print("ERROR Re-Installing [%s] component %d\nTry to re-install it "
                          "manually.\n%s\n",
                          r.tp2_file.c_str(), r.component, f.what());
      LogRecord gone = r;
      gone.state = RecordState::Permanently_Uninstalled;
      kept.push_back(gone);
    }
  }
  records = std::move(kept);
  records.insert(records.end(), reinstalled.begin(), reinstalled.end());
}

// Empties the tolerated-missing list when a script run ends, also when it
// fails.
struct ToleratedMissing {
  explicit ToleratedMissing(const std::vector<std::string>& names) {
    load::tolerated_missing() = names;
  }
  ~ToleratedMissing() { load::tolerated_missing().clear(); }
};

}  // namespace

// ---------------------------------------------------------------------------

const char* state_word(RecordState s) {
  switch (s) {
    case RecordState::Installed:
      return "Installed";
    case RecordState::Temporarily_Uninstalled:
      return "Temporarily_Uninstalled";
    case RecordState::Permanently_Uninstalled:
      return "Permanently_Uninstalled";
  }
  return "?";
}

std::vector<LogRecord>& installer_log() { return records; }

std::list<std::string>& at_exit_commands() { return exit_commands; }

void read_installer_log() {
  const std::string& name = log_file_name;
  if (!util::file_exists(name)) {
    util::log_or_print("[%s] %s: %s\n", name.c_str(), name.c_str(), std::strerror(ENOENT));
    set_installer_log({});
    return;
  }
  try {
    const std::string text = util::read_whole_file(name);
    std::vector<tp2parser::LogEntry> entries =
        stats::time("parsing .log files", [&] { return tp2parser::parse_log(name, text); });
    util::log_or_print("[%s] parsed\n", name.c_str());
    set_installer_log(entries);
  } catch (const util::Failure& f) {
    const bool parsed = dynamic_cast<const dlexer::ParseFailure*>(&f) != nullptr;
    if (parsed)
      util::log_and_print("\nERROR: [%s] is damaged at line %d: nothing was installed or "
                          "uninstalled.\n",
                          name.c_str(), dlexer::lex_context().line);
    else
      util::log_and_print("\nERROR: [%s] cannot be read (%s): nothing was installed or "
                          "uninstalled.\n",
                          name.c_str(), f.what());
    util::log_and_print("Its other lines are intact: remove or mend that line by hand (or the "
                        "line before it, when a tilde was left open there), or put back the copy "
                        "of the log as it was before it was last rewritten, [%s], then run "
                        "again.\n",
                        log_copy_name.c_str());
    throw util::Failure(util::format("[%s] could not be read", name.c_str()));
  }
}

void set_installer_log(const std::vector<tp2parser::LogEntry>& entries) {
  records.clear();
  kept_records = {};
  for (const tp2parser::LogEntry& e : entries)
    records.push_back({e.tp2_file, e.language, e.component, RecordState::Installed});
}

void save_installer_log() {
  tidy_own_records();
  std::string text =
      "// Log of Currently Installed Tavik Mods\n"
      "// The top of the file is the 'oldest' mod\n"
      "// ~TP2_File~ #language_number #component_number\n";
  for (const LogRecord& r : records) {
    switch (r.state) {
      case RecordState::Installed:
        // A name holding a tilde is put between double quotes, so that the
        // log stays readable and keeps the other mods' records.
        if (r.tp2_file.find('~') == std::string::npos)
          text += format("~%s~ #%d #%d\n", r.tp2_file.c_str(), r.language, r.component);
        else if (r.tp2_file.find('"') == std::string::npos)
          text += format("\"%s\" #%d #%d\n", r.tp2_file.c_str(), r.language, r.component);
        else
          util::log_and_print("WARNING: [%s] cannot be written into %s: component %d will be "
                              "forgotten\n",
                              r.tp2_file.c_str(), log_file_name.c_str(), r.component);
        break;
      case RecordState::Permanently_Uninstalled:
        text += format("// Recently Uninstalled: ~%s~ #%d #%d\n", r.tp2_file.c_str(), r.language,
                       r.component);
        break;
      case RecordState::Temporarily_Uninstalled:
        util::log_and_print("Internal Error: saving a log with temporarily uninstalled module "
                            "[%s] %d %d\n",
                            r.tp2_file.c_str(), r.language, r.component);
        break;
    }
  }
  // Every file the log counts on is on the disk before it.
  util::sync_written_files();
  // The log it replaces is kept first, so that a log damaged later by hand
  // or by another program can be put back.
  if (util::file_exists(log_file_name)) {
    const std::string old = util::read_whole_file(log_file_name);
    if (old == text) return;
    util::write_file_raw(log_copy_name, old);
  }
  // Written beside and renamed over the old log, so a failed write keeps it.
  util::write_file_raw(log_file_name, text);
}

void finish_unfinished_installations(load::Game& game) {
  // Newest first: a later component's copy of a file may be what an earlier
  // one left there, so the earlier one's original goes back last.
  const std::vector<OwnRecord> own = own_records();
  for (auto it = own.rbegin(); it != own.rend(); ++it) {
    const OwnRecord& r = *it;
    if (is_installed(r.tp2_file, r.component)) continue;
    if (!util::file_exists(r.record)) {
      forget_own_record(r.record);
      continue;
    }
    const std::string tail = format("/%d/UNINSTALL.%d", r.component, r.component);
    if (r.record.size() <= tail.size() ||
        r.record.compare(r.record.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    tp2parser::Tp2File tree;
    tree.backup_dir = r.record.substr(0, r.record.size() - tail.size());
    util::log_and_print("\nRestoring the files of an unfinished installation of [%s] component "
                        "%d first ...\n",
                        r.tp2_file.c_str(), r.component);
    if (!remove_files(&game, tree, r.tp2_file, r.component, false, true)) {
      failed = true;
      throw util::Failure(format("the unfinished installation of [%s] component %d could not be "
                                 "rolled back; [%s] is kept for the next run (make room on the "
                                 "disk first); nothing was installed",
                                 r.tp2_file.c_str(), r.component, r.record.c_str()));
    }
  }
}

bool is_installed(const std::string& tp2_file, int component) {
  for (const LogRecord& r : records)
    if (same_component(r, tp2_file, component) && r.state != RecordState::Permanently_Uninstalled)
      return true;
  return false;
}

bool mod_is_installed(const std::string& tp2_file, long long component) {
  for (const LogRecord& r : records)
    if (r.component == component && r.state != RecordState::Permanently_Uninstalled &&
        names_same_mod(r.tp2_file, tp2_file))
      return true;
  return false;
}

void set_always_yes(bool on) { answer_yes = on; }
void set_always_uninstall(bool on) { answer_uninstall = on; }
bool always_yes() { return answer_yes; }
bool always_uninstall() { return answer_uninstall; }
void set_input(std::istream* in) { input = in; }
std::optional<std::string> read_input_line() { return read_line(); }
std::list<std::string>& end_of_run_messages() { return end_messages; }
bool had_failures() { return failed; }
void clear_failures() {
  failed = false;
  rollback_unfinished = false;
  strings_restored = false;
}

void install_tp2(load::Game& game, const std::string& tp2_file, const tp2parser::Tp2File& tp2) {
  ToleratedMissing tolerated(tp2.allow_missing);
  InstallContext ctx;
  ctx.game = &game;
  ctx.tp2 = &tp2;
  ctx.tp2_file = tp2_file;
  ctx.interactive = true;
  const std::vector<long long> numbers = tp2parser::component_numbers(tp2.components);
  for (const long long number : numbers)
    if (number != static_cast<int>(number))
      throw util::Failure(format("component number %lld is out of range", number));
  if (tp2.version)
    util::log_and_print("[%s] version %s\n", tp2_file.c_str(), tp2.version->c_str());

  choose_language(ctx, tp2);
  use_language(ctx);
  // One store of variables and functions for the whole run of the script.
  ctx.run = start_run(ctx);
  offer_readme(ctx, tp2);

  std::size_t n = tp2.components.size();
  std::vector<bool> installed(n);
  for (std::size_t i = 0; i < n; ++i) installed[i] = is_installed(tp2_file, static_cast<int>(numbers[i]));

  std::vector<ComponentChoice> plan(n, ComponentChoice::AskUser);
  for (std::size_t i = 0; i < n; ++i) {
    if (answer_yes)
      plan[i] = ComponentChoice::InstallIt;
    else if (answer_uninstall)
      plan[i] = installed[i] ? ComponentChoice::UninstallIt : ComponentChoice::SkipIt;
  }
  if (n >= 5 && !answer_yes && !answer_uninstall && !tp2.ask_every_component)
    high_level_questions(installed, plan);

  // Whatever happens among the components, what was taken off goes back and
  // the log is saved, so that it describes the files on disk.
  // The string tables are written before the log: the log never lists a
  // component whose strings are not on disk. When they cannot be written,
  // the log stays as it was, and the next run rolls back the components
  // this run installed (their records are listed as unfinished).
  try {
    decide_components(ctx, tp2, tp2_file, plan);
  } catch (...) {
    ctx.interactive = false;
    put_back(ctx);
    if (tables_committer) tables_committer();
    save_installer_log();
    throw;
  }
  ctx.interactive = false;
  put_back(ctx);
  if (tables_committer) tables_committer();
  save_installer_log();
}

void set_tables_committer(std::function<void()> commit) { tables_committer = std::move(commit); }

bool uninstall_component(InstallContext& ctx, const std::string& tp2_file, int component,
                         bool interactive) {
  util::log_or_print("uninstall: %s %d\n", tp2_file.c_str(), component);
  if (!is_installed(tp2_file, component)) {
    util::log_and_print("Internal Error: trying to uninstall non-installed mod component [%s] %d\n",
                        tp2_file.c_str(), component);
    return false;
  }
  if (is_temporarily_uninstalled(tp2_file, component)) {
    util::log_or_print("uninstall: %s %d already temporarily uninstalled\n", tp2_file.c_str(),
                       component);
    for (LogRecord& r : records) {
      if (same_component(r, tp2_file, component) &&
          r.state == RecordState::Temporarily_Uninstalled) {
        r.state = RecordState::Permanently_Uninstalled;
        break;
      }
    }
    return true;
  }

  auto parse = [](const std::string& file) { return script_sources::parse_tp2_file(file); };
  bool ok = true;
  // Records from the newest down to where the walk ended; the older ones
  // (records[0, older_end)) stay as they are.
  std::vector<LogRecord> newer;
  std::size_t older_end = 0;
  bool took_off_others = false;
  for (std::size_t k = records.size(); k-- > 0;) {
    LogRecord r = records[k];
    if (!same_component(r, tp2_file, component)) {
      if (r.state == RecordState::Installed) {
        // On the screen too, also with a log open: it heads the messages of
        // the component taken off, which would otherwise stand under the
        // heading of the one being removed.
        util::log_and_print("We must temporarily uninstall [%s] component %d\n",
                            r.tp2_file.c_str(), r.component);
        took_off_others = true;
        std::shared_ptr<const tp2parser::Tp2File> tree;
        try {
          tree = parse(r.tp2_file);
        } catch (const util::Failure& f) {
          util::log_and_print("ERROR: This Mod is too old (or too new) to uninstall that "
                              "component for you.\nUpgrade to the newest versions of this mod "
                              "and that one and try again.\n[%s]\n",
                              f.what());
          ok = false;
          older_end = k + 1;
          break;
        }
        if (!remove_component_files(*tree, r.tp2_file, r.component, false, ctx.game)) {
          // Its files may be in the game still: it stays installed, and
          // nothing older can come off under it.
          util::log_and_print("[%s] component %d stays in %s.\n", r.tp2_file.c_str(),
                              r.component, log_file_name.c_str());
          ok = false;
          older_end = k + 1;
          break;
        }
        r.state = RecordState::Temporarily_Uninstalled;
      }
      newer.push_back(r);
      continue;
    }
    if (r.state == RecordState::Installed) {
      if (took_off_others)
        util::log_and_print("Uninstalling [%s] component %d itself\n", tp2_file.c_str(), component);
      std::shared_ptr<const tp2parser::Tp2File> tree;
      try {
        tree = parse(tp2_file);
      } catch (const util::Failure&) {
        util::log_and_print("ERROR: This Mod is too old (or too new) to uninstall that component "
                            "for you.\nUpgrade to the newest versions of this mod and that one "
                            "and try again.\n");
        ok = false;
        older_end = k + 1;
        break;
      }
      if (!remove_component_files(*tree, tp2_file, component, interactive, ctx.game)) {
        util::log_and_print("[%s] component %d stays in %s.\n", tp2_file.c_str(), component,
                            log_file_name.c_str());
        ok = false;
        older_end = k + 1;
        break;
      }
      r.state = RecordState::Permanently_Uninstalled;
    } else if (r.state == RecordState::Temporarily_Uninstalled) {
      r.state = RecordState::Permanently_Uninstalled;
    } else {
      util::log_and_print("Internal Error: mod component [%s] %d already uninstalled\n",
                          tp2_file.c_str(), component);
    }
    newer.push_back(r);
    older_end = k;
    break;
  }
  std::vector<LogRecord> rebuilt(records.begin(),
                                 records.begin() + static_cast<std::ptrdiff_t>(older_end));
  rebuilt.insert(rebuilt.end(), newer.rbegin(), newer.rend());
  records = std::move(rebuilt);
  return ok;
}

bool remove_component_files(const tp2parser::Tp2File& tp2, const std::string& tp2_file,
                            int component, bool interactive, load::Game* game) {
  const bool removed = remove_files(game, tp2, tp2_file, component, interactive, false);
  util::flush_log();
  return removed;
}

void keep_string_for_uninstall(load::Game& game, int strref) {
  if (strings_file.empty() || strref < 0 || static_cast<std::size_t>(strref) >= game.tlk.size())
    return;
  for (const tlk::SavedString& s : kept_strings)
    if (s.strref == strref) return;
  tlk::SavedString saved{strref, game.tlk[static_cast<std::size_t>(strref)], std::nullopt};
  if (game.ftlk && static_cast<std::size_t>(strref) < game.ftlk->size())
    saved.female = (*game.ftlk)[static_cast<std::size_t>(strref)];
  kept_strings.push_back(std::move(saved));
  try {
    util::write_file_raw(strings_file, tlk::saved_strings_bytes(kept_strings));
  } catch (const util::Failure&) {
    kept_strings.pop_back();
    throw;
  }
}

bool strings_put_back() { return strings_restored; }

std::string not_supported_reason(dlexer::Kind keyword) {
  using dlexer::Kind;
  switch (keyword) {
    case Kind::AddStoreItem: return "it needs the STO store format";
    case Kind::AddCreItem: case Kind::ReplaceCreItem: case Kind::RemoveCreItem:
      return "it needs the item tables of the CRE format";
    case Kind::AppendOuter: return "the meaning of its - operand is not known";
    case Kind::AddSectype: return "it needs the table of spell secondary types";
    case Kind::Create: return "it needs the blank layouts of new EFF and SPL files";
    case Kind::AddKnownSpell: case Kind::AddMemorizedSpell:
      return "it needs the spell tables of the CRE format";
    case Kind::DecompressIntoVar: case Kind::CompressReplaceFile:
      return "it needs the compressed data streams of the BAM format";
    default: return "this installer parses it but does not run it yet";
  }
}

void not_supported(const InstallContext& ctx, int line, dlexer::Kind keyword) {
  not_supported(ctx, line, keyword, not_supported_reason(keyword));
}

void not_supported(const InstallContext& ctx, int line, dlexer::Kind keyword,
                   const std::string& why) {
  const char* const what = keyword == dlexer::Kind::String ? "an assignment" : dlexer::kind_name(keyword);
  const std::string text = util::format("[%s] line %d: %s is not supported yet (%s)",
                                        ctx.tp2_file.c_str(), line, what, why.c_str());
  util::log_and_print("ERROR: %s\n", text.c_str());
  throw util::Failure(text);
}

}  // namespace tavik::tp
