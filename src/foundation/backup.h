#pragma once
// Writes that a component's uninstall depends on: each file is recorded in
// the uninstall record and its original copied into the backup directory
// before it is first written.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.h"

namespace tavik::util {

// Records and backs up `name` for the current component, makes an existing
// file that its owner may not write writable for the owner until it is
// closed, and opens it for writing (binary or text). Throws Failure when the
// file cannot be opened.
OutFile prepare_to_write(const std::string& name, bool binary);
// prepare_to_write, then writes `bytes` completely and closes. Throws on any
// failure.
void write_whole_file(const std::string& name, std::string_view bytes, bool binary = true);
// The same with the bytes given in pieces: `write` writes them to the file,
// which stays beside the target until it is complete.
void write_whole_file_with(const std::string& name, const std::function<void(OutFile&)>& write,
                           bool binary = true);
// Records and backs up `name` as prepare_to_write does, then writes its
// temporary file beside it (util::write_beside): the target changes only at
// util::commit_together.
void write_whole_file_beside(const std::string& name, const std::function<void(OutFile&)>& write);
// Where the backup copies of the files of an uninstall record lie, one per
// entry: dir + "/" + the entry's base name; a later entry with the base name
// (in any letter case) of an earlier one gets ".2", ".3", ... appended, so
// each file keeps its own copy.
std::vector<std::string> backup_copy_names(const std::string& dir,
                                           const std::vector<std::string>& record);
// Sets up dir/n as the backup directory with its record UNINSTALL.n.
void set_backup_dir(const std::string& dir, int n);
// Sets the backup directory without an uninstall record (--backup).
void set_backup_dir_only(const std::string& path);
// Closes the uninstall record and forgets the backup directory.
void clear_backup_dir();
// Closes the uninstall record only (a failed component).
void close_uninstall_record();
// Whether an uninstall record is open (set_backup_dir could open it).
bool has_uninstall_record();
// The names recorded for uninstalling since the backup directory was last
// set, in record order; kept also when the record itself could not be opened.
const std::vector<std::string>& recorded_names();
const std::string& backup_dir();

}  // namespace tavik::util
