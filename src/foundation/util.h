#pragma once
// Messages, the log file, whole-file reading, writing with backup records,
// little-endian fields, and the process-wide state other units share.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::util {

inline const std::string version = "89";
inline const std::string version_name = "forceify";

// The one failure type: an operation that cannot go on throws it with a text.
struct Failure : std::runtime_error {
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

// printf-style formatting into a text. "%b" is not a C conversion: pass
// util::b(x) with "%s" for "true"/"false".
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap);
inline const char* b(bool v) { return v ? "true" : "false"; }

// Standard output always, and the log when one is open.
void log_and_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The log when one is open, otherwise standard output.
void log_or_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The log when one is open, otherwise nothing.
void log_only(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Where standard-output messages go (tests redirect it); default stdout.
void set_console(std::FILE* f);
std::FILE* console();

// The command line, as written into the log header.
void set_command_line(std::vector<std::string> args);
// Opens (truncates) the log and writes its header; warns and goes on without
// a log when the file cannot be opened.
void set_log_file(const std::string& name);
// Name of the log file last opened ("" when none).
const std::string& log_file_name();
// Writes raw text into the log when one is open (the timing report).
bool log_is_open();
// The open log (nullptr when none).
std::FILE* log_file();
void close_log();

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
// Reads exactly `count` bytes into `buffer`; throws on a short file.
void read_exactly(std::size_t count, std::FILE* f, char* buffer, const std::string& name);
// The same from offset `at` of the open file `fd`, in as few calls as the
// system allows and without moving any stream's position.
void read_exactly_at(std::size_t count, int fd, long long at, char* buffer,
                     const std::string& name);
// Size in bytes; 0 when missing or not examinable.
long long file_size(const std::string& name);
bool is_directory(const std::string& path);
bool file_exists(const std::string& path);
// The path as it exists on disk. When `path` itself does not exist, a backslash is
// read as a separator and every component is matched case-insensitively
// (Latin-1 letters included; the exact name first, else the smallest
// spelling that folds alike). A file missing from an existing directory
// gives that directory's spelling plus the name as given (where it would be
// created); a missing directory gives `path` unchanged. Listings are cached
// and read again when their directory changes.
std::string resolve_path(const std::string& path);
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
// Splits at the last ".": (text before, text after); no dot gives (name, "").
std::pair<std::string, std::string> split_ext(const std::string& name);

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
  // Flushes and closes; throws Failure when the data did not reach the file.
  void close();

 private:
  std::FILE* f_ = nullptr;
};

// Records and backs up `name` for the current component, makes an existing
// file writable, and opens it for writing (binary or text). Throws Failure
// when the file cannot be opened.
OutFile prepare_to_write(const std::string& name, bool binary);
// prepare_to_write, then writes `bytes` completely and closes. Throws on any
// failure.
void write_whole_file(const std::string& name, std::string_view bytes, bool binary = true);
// The same with the bytes given in pieces: `write` writes them to the file,
// which stays beside the target until it is complete.
void write_whole_file_with(const std::string& name, const std::function<void(OutFile&)>& write,
                           bool binary = true);
// Writes a file that is never recorded or backed up (backups, records,
// restored files): to a temporary name beside it, then renamed over it.
void write_file_raw(const std::string& name, std::string_view bytes);
// The file a whole-file write of `path` goes to before it is renamed over
// it; a run stopped in between leaves it behind.
std::string temp_name_for(const std::string& path);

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

// The number written in `text`: an optional "-", an optional base prefix
// 0x/0X, 0o/0O or 0b/0B, at least one digit of that base, then digits and
// "_" (ignored). Nothing else, no "+", no spaces; nullopt otherwise or when
// the value does not fit.
std::optional<long long> int_of_text(std::string_view text);

// Case folding of names: A-Z and the Latin-1 capitals/small letters.
char to_upper(char c);
inline char to_lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
    return static_cast<char>(u + 0x20);
  return c;
}
std::string upper(std::string_view s);
std::string lower(std::string_view s);

// Throws unless bytes[off, off+n) lies within the data.
[[noreturn]] void fail_range(std::size_t size, std::size_t off, std::size_t n);
inline void need(std::string_view bytes, std::size_t off, std::size_t n) {
  if (off > bytes.size() || bytes.size() - off < n) [[unlikely]]
    fail_range(bytes.size(), off, n);
}

// Little-endian fields. Every reader checks the range and throws Failure.
inline std::uint8_t byte_at(std::string_view bytes, std::size_t off = 0) {
  need(bytes, off, 1);
  return static_cast<std::uint8_t>(bytes[off]);
}
inline std::uint16_t short_at(std::string_view bytes, std::size_t off = 0) {
  need(bytes, off, 2);
  return static_cast<std::uint16_t>(std::uint8_t(bytes[off]) | std::uint8_t(bytes[off + 1]) << 8);
}
inline std::uint32_t int32_at(std::string_view bytes, std::size_t off = 0) {
  need(bytes, off, 4);
  return std::uint32_t(std::uint8_t(bytes[off])) | std::uint32_t(std::uint8_t(bytes[off + 1])) << 8 |
         std::uint32_t(std::uint8_t(bytes[off + 2])) << 16 |
         std::uint32_t(std::uint8_t(bytes[off + 3])) << 24;
}
inline std::int32_t int_at(std::string_view bytes, std::size_t off = 0) {
  return static_cast<std::int32_t>(int32_at(bytes, off));
}
std::string int_to_bytes(std::int32_t v);
std::string int32_to_bytes(std::uint32_t v);
std::string short_to_bytes(int v);
// Writers of the same fields in place, into data already sized; a field
// beyond the data throws Failure.
inline void put_short_at(std::string& bytes, std::size_t off, std::uint16_t v) {
  need(bytes, off, 2);
  bytes[off] = static_cast<char>(v & 0xFF);
  bytes[off + 1] = static_cast<char>(v >> 8);
}
inline void put_int_at(std::string& bytes, std::size_t off, std::int32_t v) {
  need(bytes, off, 4);
  const auto u = static_cast<std::uint32_t>(v);
  bytes[off] = static_cast<char>(u & 0xFF);
  bytes[off + 1] = static_cast<char>((u >> 8) & 0xFF);
  bytes[off + 2] = static_cast<char>((u >> 16) & 0xFF);
  bytes[off + 3] = static_cast<char>(u >> 24);
}
// Exactly n bytes: the first n of `text`, padded with NUL.
std::string fixed_size_text(std::string_view text, std::size_t n);
// The field's bytes up to the first NUL.
std::string text_at(std::string_view bytes, std::size_t off, std::size_t len);

// The lexing context, updated by the lexer and read by parse-error reports.
struct LexContext {
  std::string file;
  int line = 1;
  int col = 1;
  int delta = 0;  // length of the last token
};
LexContext& lex_context();

// Commands to run at exit, newest first.
std::list<std::string>& at_exit_commands();

}  // namespace tavik::util
