#pragma once
// Whole files in and out: loading (read or mapped, with the handler that
// reports a mapped file cut short), exact reads, and writes that go to a
// temporary name beside the target and are renamed over it.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::util {

// The whole file. Throws Failure (after printing "ERROR: error loading [name]")
// when it is missing, unreadable or too big.
std::string load_file(const std::string& name);
// Largest file load_file accepts.
constexpr long long max_file_size = 16777211;
// load_file without the size limit (string tables of merged games grow past
// it); the same messages otherwise.
std::string load_file_any_size(const std::string& name);
// load_file_any_size into the buffer that `buffer_for(size)` gives (for
// callers that keep a file's bytes in memory of their own), except that a
// regular file of at least `map_from` bytes is mapped read-only where the
// system allows, and `mapped(bytes, size)` is called instead of
// `buffer_for`: the file's pages are then read straight from the system's
// cache, neither copied nor cleared first. Hand a mapping back with
// unmap_file. The same messages.
void load_file_mapped(const std::string& name, std::size_t map_from,
                      const std::function<char*(std::size_t)>& buffer_for,
                      const std::function<void(const char*, std::size_t)>& mapped);
void unmap_file(const char* bytes, std::size_t size);
// A mapped file shows what another program writes into it, and its pages go
// when that program cuts it short. Before another program runs, every
// mapping is given a private copy of its bytes at the same address, so what
// was read stays as it was read.
void detach_mapped_files();
// Memory of at least `size` bytes mapped on its own, backed by huge pages
// where the system offers them (a large table then costs a few page faults
// instead of thousands; elsewhere plain heap memory); null when the system
// has none to give. Hand it back with unmap_memory and the same size.
char* map_memory(std::size_t size);
void unmap_memory(char* p, std::size_t size);
// The whole of a text file a run reads (scripts, translations, the
// installer log), whatever its size. Unlike load_file this prints nothing:
// the callers word their own messages. The failure text is "NAME: system
// error", or "NAME: read error".
std::string read_whole_file(const std::string& file);
// Creates the output directory `dir` with its parents when missing, saying
// "[dir] created". Throws Failure as make_directories does.
void make_output_dir(const std::string& dir);
// Reads exactly `count` bytes into `buffer`; throws on a short file.
void read_exactly(std::size_t count, std::FILE* f, char* buffer, const std::string& name);
// The same from offset `at` of the open file `f`, in as few calls as the
// system allows and without moving the stream's position. Throws Failure
// "[name]: cannot seek to 0x..." for an offset the system cannot reach.
void read_exactly_at(std::size_t count, std::FILE* f, long long at, char* buffer,
                     const std::string& name);
// What `print` writes to the stream it is given, as text; "" when no such
// stream can be made.
std::string text_printed(const std::function<void(std::FILE*)>& print);
// An output file opened by prepare_to_write. Closing is the caller's job
// (close(), or the destructor). Writes go to the FILE directly.
class OutFile {
 public:
  OutFile() = default;
  explicit OutFile(std::FILE* f) : f_(f) {}
  OutFile(OutFile&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
  OutFile& operator=(OutFile&& o) noexcept;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();
  std::FILE* get() const { return f_; }
  // Writes all bytes; throws Failure naming `what` on a write error.
  void write(std::string_view bytes);
  // Flushes and closes; throws Failure when the data did not reach the file
  // (with make_durable: the disk).
  void close();
  // close() waits until the bytes are on the disk.
  void make_durable() { durable_ = true; }
  // Closing (also by the destructor) sets the file's permission bits to
  // `mode`.
  void restore_mode_on_close(int mode) { restore_mode_ = mode; }

 private:
  std::FILE* f_ = nullptr;
  bool durable_ = false;
  int restore_mode_ = -1;
};

// Writes a file that is never recorded or backed up (backups, records,
// restored files): to a temporary name beside it, then renamed over it. The
// file gets the permission bits `mode`, or (-1) keeps those of the file it
// replaces.
//
// Every whole-file write (this, replace_whole and the backup layer's
// write_whole_file) is on the disk, under its name, when it returns: the
// bytes are flushed before the rename and the directory after it.
// With `later`, as replace_whole's `later`: on the disk at the next
// sync_written_files.
void write_file_raw(const std::string& name, std::string_view bytes, int mode = -1,
                    bool later = false);
// Writes the temporary file beside the resolved `path` through `write`,
// flushed to disk; the target stays as it is until commit_together renames
// it into place. Failure names `name`.
void write_beside(const std::string& path, const std::string& name,
                  const std::function<void(OutFile&)>& write);
// Renames the temporary files written beside each of the resolved `targets`
// over them, as one step: the list is put on disk in the file `marker`
// first and removed once every rename is done, so that a run stopped in
// between is completed by finish_commit.
void commit_together(const std::string& marker, const std::vector<std::string>& targets);
// Completes the renames that `marker` lists, when a stopped run left it;
// true when there was one to complete.
bool finish_commit(const std::string& marker);
// The permission bits of the file, or -1 when it does not exist.
int file_mode(const std::string& name);
// Waits until the names in the directory holding `path` (files removed or
// renamed there) are on the disk.
void sync_directory_of(const std::string& path);
// Flushes the open file to the disk; false when that fails (errno set).
bool sync_file(std::FILE* f);
// Whether `f` is open on a terminal.
bool is_terminal(std::FILE* f);
// Whether a write to a pipe nobody reads any more (output through `| head`)
// fails with EPIPE instead of ending the program; gives the setting before.
// Programs started meanwhile inherit it.
bool set_broken_pipe_ignored(bool ignored);

// An exclusive lock on a file, held until release() or destruction (which
// remove the file) or the end of the process (the system drops it then, so
// a killed holder leaves no lock behind, only the file).
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }
  void release();

 private:
  friend FileLock lock_file(const std::string& name, int wait_seconds);
  int fd_ = -1;
  std::string path_;
};
// Locks the file `name` (created when missing) for this process, waiting up
// to `wait_seconds` for another holder. Throws Failure naming the file when
// it stays locked.
FileLock lock_file(const std::string& name, int wait_seconds);
// The file a whole-file write of `path` goes to before it is renamed over
// it; a run stopped in between leaves it behind.
std::string temp_name_for(const std::string& path);

// Opens the resolved `path` for writing (binary or text), keeping the
// listing of its directory up to date; throws Failure naming `name`.
std::FILE* open_for_writing(const std::string& path, const std::string& name, bool binary);
// Creates and opens for binary writing a new file named `path` with its
// "XXXXXX" before the last `suffix_length` characters replaced to make the
// name unique; `path` then holds the name. Throws Failure when it cannot.
std::FILE* create_unique_file(std::string& path, std::size_t suffix_length);

// Steps that must run before any other program does (mapped files take
// private copies of their bytes, since the program may rewrite them).
// Each runs before every command, in the order they were added.
void before_commands(std::function<void()> step);
// Runs `command` through the system's command interpreter and waits, after
// flushing every output stream and running the before_commands steps; gives
// its exit status (128 + the signal for one killed by a signal, -1 when it
// could not be run).
int run_shell_command(const std::string& command);

// Opens the resolved `path` for appending, creating it readable and writable
// for everyone less the umask (a text report has no use for the execute
// bits); null, with errno set, when it cannot.
std::FILE* open_for_appending(const std::string& path);
// Opens the resolved `path` as std::fopen does, keeping the listing of its
// directory up to date; null (errno set) when it cannot.
std::FILE* open_listed(const std::string& path, const char* mode);
// Cuts the open file to `size` bytes; false when that fails.
bool truncate_file(std::FILE* f, long size);
// Makes the file at the resolved `path` writable for its owner when it is
// not (a warning when it cannot be). Gives its former permission bits when
// it changed them, else -1.
int make_owner_writable(const std::string& path, const std::string& name);
// Sets the permission bits of the resolved `path`.
void set_file_mode(const std::string& path, int mode);
// Writes the resolved `path` through `write` to its temporary name, then
// renames that over it; on failure the temporary file goes and Failure names
// `name`. The new file gets the permission bits `mode`, or (-1) those of the
// file it replaces: the target itself is never made writable, renaming
// needs only its directory. With `later`, the bytes and the rename reach the
// disk at the next sync_written_files instead of before this returns (for
// the files of a component, which its uninstall record can always undo).
void replace_whole(const std::string& path, const std::string& name,
                   const std::function<void(OutFile&)>& write, bool binary, int mode = -1,
                   bool later = false);
// Puts on the disk every file and rename that replace_whole left for later:
// before a log or record counts on them, and at the end of a run.
void sync_written_files();

}  // namespace tavik::util
