#include "foundation/backup.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"

namespace tavik::util {

namespace {

std::string backup_directory;
std::FILE* uninstall_record = nullptr;
std::set<std::string> recorded_files;            // normalised names
std::map<std::string, int> base_names_recorded;  // upper-cased base name -> count
std::vector<std::string> recorded_in_order;       // the names, as recorded

// The base name the k-th recorded file of that base name (from 0) is
// copied under: the base name itself for the first, then ".2", ".3", ...
std::string copy_name(const std::string& base, int k) {
  return k == 0 ? base : base + "." + std::to_string(k + 1);
}

void backup_if_needed(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = c == '/' ? '\\' : to_upper(c);
  if (recorded_files.count(key)) return;
  std::string base = base_name(name);
  int k = base_names_recorded[upper(base)]++;
  // The copy is made before the name goes into the record: a run stopped in
  // between then leaves an unlisted copy, never a listed file without one
  // (which uninstalling would delete).
  // An empty file is copied too: it must come back as it was, not be deleted
  // as if the component had created it.
  // One look at the file answers every question below.
  const FileStatus status = backup_directory.empty() ? FileStatus{} : file_status(name);
  const bool copied = status.exists && !status.directory;
  std::string copy;
  if (!backup_directory.empty()) copy = backup_directory + "/" + copy_name(base, k);
  if (copied) {
    std::string bytes = status.size > 0 ? load_file(name) : std::string();
    // The copy keeps the original's permission bits, so that putting it
    // back gives them back too.
    write_file_raw(copy, bytes, status.mode);
  } else if (!copy.empty()) {
    // A copy left by an earlier, interrupted run must not be taken for this
    // file's original.
    remove_file(resolve_path(copy));
  }
  if (uninstall_record) {
    // A file changed without its line in the record could never be put
    // back, so a line that cannot be written stops the write, and what was
    // written of it is taken back.
    const long end = std::ftell(uninstall_record);
    std::string line = name + "\n";
    // On disk before the file changes: after a power loss the record must
    // still list every file that may have changed.
    if (std::fwrite(line.data(), 1, line.size(), uninstall_record) != line.size() ||
        std::fflush(uninstall_record) != 0 || !sync_file(uninstall_record)) {
      const int err = errno;
      std::clearerr(uninstall_record);
      if (end >= 0 && truncate_file(uninstall_record, end))
        std::fseek(uninstall_record, end, SEEK_SET);
      if (copied) remove_file(resolve_path(copy));
      throw Failure(format("unable to record [%s] for uninstalling: %s", name.c_str(),
                           std::strerror(err)));
    }
  }
  recorded_files.insert(key);
  recorded_in_order.push_back(name);
  if (copied) log_or_print("[%s] backed up to [%s]\n", name.c_str(), copy.c_str());
}

}  // namespace

OutFile prepare_to_write(const std::string& name, bool binary) {
  backup_if_needed(name);
  const std::string path = resolve_path(name);
  // Written in place: a file the owner may not write is made writable for
  // the owner alone, and gets its bits back when it is closed.
  const int mode = make_owner_writable(path, name);
  OutFile out;
  try {
    out = OutFile(open_for_writing(path, name, binary));
  } catch (const Failure&) {
    if (mode >= 0) set_file_mode(path, mode);
    throw;
  }
  if (mode >= 0) out.restore_mode_on_close(mode);
  return out;
}

void write_whole_file(const std::string& name, std::string_view bytes, bool binary) {
  write_whole_file_with(name, [&](OutFile& out) { out.write(bytes); }, binary);
}

void write_whole_file_with(const std::string& name, const std::function<void(OutFile&)>& write,
                           bool binary) {
  backup_if_needed(name);
  // A component's own files reach the disk together at the next commit
  // (Tavik.log, or the removal of the record); their record line and the
  // copy of the original are on the disk before the file changes, so that
  // after a power loss the record can undo whatever did or did not arrive.
  replace_whole(resolve_path(name), name, write, binary, -1, uninstall_record != nullptr);
}

void write_whole_file_beside(const std::string& name, const std::function<void(OutFile&)>& write) {
  backup_if_needed(name);
  write_beside(resolve_path(name), name, write);
}

std::vector<std::string> backup_copy_names(const std::string& dir,
                                           const std::vector<std::string>& record) {
  std::map<std::string, int> seen;
  std::vector<std::string> out;
  out.reserve(record.size());
  for (const auto& name : record) {
    std::string base = base_name(name);
    out.push_back(dir + "/" + copy_name(base, seen[upper(base)]++));
  }
  return out;
}

void set_backup_dir(const std::string& dir, int n) {
  std::string path = dir + "/" + std::to_string(n);
  std::string resolved = resolve_path(path);
  make_directory(resolved);
  backup_directory = path;
  close_uninstall_record();
  recorded_files.clear();
  base_names_recorded.clear();
  recorded_in_order.clear();
  std::string record = format("%s/UNINSTALL.%d", path.c_str(), n);
  std::string record_path = resolve_path(record);
  uninstall_record = open_listed(record_path, "wb");
  if (uninstall_record) {
    sync_directory_of(record_path);
    sync_directory_of(resolved);
  }
  if (!uninstall_record) {
    log_and_print("WARNING: unable to open [%s]: %s\nWill be unable to UNINSTALL later.\n",
                  record.c_str(), std::strerror(errno));
  }
}

void set_backup_dir_only(const std::string& path) {
  backup_directory = path;
  recorded_files.clear();
  base_names_recorded.clear();
  recorded_in_order.clear();
}

void clear_backup_dir() {
  close_uninstall_record();
  backup_directory.clear();
}

void close_uninstall_record() {
  if (uninstall_record) std::fclose(uninstall_record);
  uninstall_record = nullptr;
}

bool has_uninstall_record() { return uninstall_record != nullptr; }

const std::string& backup_dir() { return backup_directory; }

const std::vector<std::string>& recorded_names() { return recorded_in_order; }

}  // namespace tavik::util
