#pragma once
// Paths as they exist on disk: case-insensitive resolution of game file
// names, the directory listings behind it, and the tests and removals that
// keep those listings true.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>
#include <vector>
#include <vector>

namespace tavik::util {

// Size in bytes; 0 when missing or not examinable.
long long file_size(const std::string& name);
bool is_directory(const std::string& path);
// Whether `path` (resolved) is a regular file, following symbolic links.
bool is_regular_file(const std::string& path);
// Whether this program may write `path` (resolved); false with errno set.
bool is_writable(const std::string& path);
// The names in the directory `dir` (resolved), "." and ".." left out, in the
// order the system lists them; nullopt, with errno set, when it cannot be
// listed.
std::optional<std::vector<std::string>> directory_entries(const std::string& dir);
// The same, for a directory that must be listed: throws Failure "cannot list
// directory [DIR]: REASON" when it cannot.
std::vector<std::string> entries_of_directory(const std::string& dir);
bool file_exists(const std::string& path);
// What one look at `name` (resolved as resolve_path does) tells.
struct FileStatus {
  bool exists = false;
  bool directory = false;
  long long size = 0;
  int mode = -1;  // permission bits
  // Which file it is and when it last changed: equal stamps mean, as far as
  // the system tells, the same bytes.
  unsigned long long inode = 0;
  long long changed_ns = 0;  // last change of the contents or the status
};
FileStatus file_status(const std::string& name);
// The path as it exists on disk. When `path` itself does not exist, a backslash is
// read as a separator and every component is matched case-insensitively
// (Latin-1 letters included; the exact name first, else the smallest
// spelling that folds alike). A file missing from an existing directory
// gives that directory's spelling plus the name as given (where it would be
// created); a missing directory gives `path` unchanged. Listings are cached
// and read again when their directory changes.
std::string resolve_path(const std::string& path);
// The names of the entries of directory `path` (resolved as resolve_path
// does), in ascending byte order, "." and ".." left out; none when it is no
// directory.
std::vector<std::string> list_directory(const std::string& path);
// Forgets the directory listings resolve_path remembers (after creating or
// removing files that a later lookup must see).
void forget_directory_listings();
// Creates every directory of `path` that does not exist yet (names matched
// as resolve_path does). Throws Failure naming the directory that cannot be
// created, or a part of the path that is a file.
void make_directories(const std::string& path);
// Removes the file (or empty directory) at `path` as std::remove does, and
// keeps the remembered listing of its directory up to date. Gives 0, or -1
// with errno set.
int remove_file(const std::string& path);
// Renames the file or directory `from` to `to` (both resolved paths) as
// std::rename does, and forgets the remembered listings. Gives 0, or -1 with
// errno set.
int rename_file(const std::string& from, const std::string& to);
// The names in directory `dir` (resolved as resolve_path does), sorted,
// without "." and ".."; none when it is no directory.
std::vector<std::string> directory_names(const std::string& dir);
// Whether the two paths name one directory (the same one on disk, however
// written); false when either is none.
bool same_directory(const std::string& a, const std::string& b);
// Splits at the last ".": (text before, text after); no dot gives (name, "").
std::pair<std::string, std::string> split_ext(const std::string& name);
// The part of `path` after its last slash, backslash or colon; all of it
// when it has none (C:\GAMES\Setup-My.exe and C:Setup-My.exe give
// Setup-My.exe).
std::string base_name(std::string_view path);
// Whether `name` is absolute: it starts with a slash, a backslash, or a
// drive letter and a colon.
bool is_absolute_path(std::string_view name);
// Whether `name` is implicitly relative, to be looked for in some directory
// (the search directories, the output directory): neither absolute nor
// starting with ./ or ../ (or .\ or ..\).
bool is_implicit_path(std::string_view name);
// The TRA file beside D file `d_name`: its last extension replaced by
// ".TRA". The extension is looked for in the last path component only, so
// that a dot in a directory name ("./x") does not put the file somewhere
// else. Throws Failure "[NAME] has no extension to replace with .TRA".
std::string tra_name_of(const std::string& d_name);
// Whether `path`, read relative to the current directory, may lead out of
// it: an absolute path ("/x", "\x", a drive letter "C:"), or one whose ".."
// steps climb above its start ("a/../../b"). Slashes and backslashes both
// separate; only the written text is looked at.
bool leads_outside(std::string_view path);


// Creates the directory at the resolved `path`, keeping the listing of its
// parent up to date; false (errno set) when it cannot.
bool make_directory(const std::string& path);

// The path to use for `path`, and whether that exists (so that callers need
// not ask the file system again about a missing file).
struct Resolved {
  std::string path;
  bool exists = false;
};
Resolved resolve(const std::string& path);

// (directory, base name) of a resolved path, as listings are keyed.
std::pair<std::string, std::string> dir_and_base(const std::string& resolved);

// A change the program makes itself to the names of one directory. Made
// before the change, it notes whether the remembered listing was up to date;
// then `done` applies the change to the listing and keeps the directory's
// new stamp, so that the change does not cost a new reading. When something
// else had changed the directory, the listing is dropped and read again at
// the next lookup.
class OwnChange {
 public:
  explicit OwnChange(std::string dir);
  // `names`: each base name with whether it exists after the change.
  void done(std::initializer_list<std::pair<const std::string*, bool>> names);

 private:
  std::string dir_;
  unsigned long long dev_ = 0, ino_ = 0;
  bool current_ = false;
};

}  // namespace tavik::util
