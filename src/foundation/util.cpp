#include "foundation/util.h"

#include "foundation/stats.h"

#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace tavik::util {

namespace {

std::FILE* console_stream = stdout;
std::FILE* log_channel = nullptr;
std::string log_name;
std::vector<std::string> command_line;

std::string backup_directory;
std::FILE* uninstall_record = nullptr;
std::set<std::string> recorded_files;            // normalised names
std::map<std::string, int> base_names_recorded;  // upper-cased base name -> count
std::vector<std::string> recorded_in_order;       // the names, as recorded

LexContext lexing;
std::list<std::string> exit_commands;

void emit(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

std::string base_name(const std::string& name) {
  auto pos = name.find_last_of("/\\:");
  return pos == std::string::npos ? name : name.substr(pos + 1);
}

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
  const bool copied = !backup_directory.empty() && file_exists(name) && !is_directory(name);
  std::string copy;
  if (!backup_directory.empty()) copy = backup_directory + "/" + copy_name(base, k);
  if (copied) {
    std::string bytes = file_size(name) > 0 ? load_file(name) : std::string();
    write_file_raw(copy, bytes);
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
    if (std::fwrite(line.data(), 1, line.size(), uninstall_record) != line.size() ||
        std::fflush(uninstall_record) != 0) {
      const int err = errno;
      std::clearerr(uninstall_record);
      if (end >= 0 && ::ftruncate(::fileno(uninstall_record), end) == 0)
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

std::string temp_name_for(const std::string& path) { return path + ".tavik-new"; }

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return fmt;
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

void set_console(std::FILE* f) { console_stream = f ? f : stdout; }
std::FILE* console() { return console_stream; }

void log_and_print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  emit(console_stream, s);
  if (log_channel) emit(log_channel, s);
}

void log_or_print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  emit(log_channel ? log_channel : console_stream, s);
}

void log_only(const char* fmt, ...) {
  if (!log_channel) return;
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  emit(log_channel, s);
}

void set_command_line(std::vector<std::string> args) { command_line = std::move(args); }

void set_log_file(const std::string& name) {
  std::FILE* f = std::fopen(resolve_path(name).c_str(), "w");
  if (!f) {
    emit(console_stream, format("WARNING: unable to open log file [%s]: %s", name.c_str(),
                                std::strerror(errno)));
    return;
  }
  if (log_channel) std::fclose(log_channel);
  log_channel = f;
  log_name = name;
  log_only("Tavik v %s Log\n\n", version.c_str());
  for (const auto& a : command_line) log_only(" %s", a.c_str());
  log_only("\n");
}

const std::string& log_file_name() { return log_name; }
bool log_is_open() { return log_channel != nullptr; }
std::FILE* log_file() { return log_channel; }

void close_log() {
  if (log_channel) std::fclose(log_channel);
  log_channel = nullptr;
}

namespace {

// One directory's entries by folded name. The smallest spelling wins when
// several fold alike, so the answer does not depend on the listing order.
struct Listing {
  timespec mtime{};
  bool unsettled = false;  // read too soon after a change to trust a miss
  bool own_stamp = false;  // `mtime` is the stamp of this program's own last change
  std::unordered_map<std::string, std::string> by_folded;
  std::unordered_set<std::string> shared;  // folded names several spellings have
};

// Listings read so far, by directory (device and inode, so that every path
// naming a directory shares its listing). A listing is read again when its
// directory's modification time changes from outside; the program's own
// creates, renames and removals update it in place (see OwnChange).
struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};
struct DirIdHash {
  std::size_t operator()(const DirId& d) const {
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(d.ino) * 31 +
                                           static_cast<unsigned long long>(d.dev));
  }
};
std::unordered_map<DirId, Listing, DirIdHash> listings;

DirId id_of(const struct stat& st) { return DirId{st.st_dev, st.st_ino}; }

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void add_entry(Listing& l, const std::string& name) {
  auto [it, fresh] = l.by_folded.try_emplace(lower(name), name);
  if (fresh || name == it->second) return;
  l.shared.insert(it->first);
  if (name < it->second) it->second = name;
}

// File systems stamp modification times coarsely: a name added just after a
// listing was read can leave the stamp unchanged when the listing was read
// within this long of the last change. Such a listing is read again when a
// name is missing from it. A stamp that the program's own change left is
// not waited for: the listing already holds that change.
constexpr long long settle_ns = 100'000'000;

long long ns_between(const timespec& from, const timespec& to) {
  return (to.tv_sec - from.tv_sec) * 1'000'000'000LL + (to.tv_nsec - from.tv_nsec);
}

// The listing of `dir`, read again when the directory changed since, or when
// `reread_if_unsettled` and the listing may miss a late change. nullptr when
// `dir` is no directory. `fresh` tells whether it was just read.
const Listing* listing_of(const std::string& dir, bool reread_if_unsettled, bool* fresh) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  const DirId id = id_of(st);
  auto it = listings.find(id);
  if (it != listings.end() && same_time(it->second.mtime, st.st_mtim) &&
      !(reread_if_unsettled && it->second.unsettled)) {
    *fresh = false;
    return &it->second;
  }
  *fresh = true;
  Listing l;
  l.mtime = st.st_mtim;
  l.own_stamp = it != listings.end() && it->second.own_stamp &&
                same_time(it->second.mtime, st.st_mtim);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  l.unsettled = !l.own_stamp && ns_between(st.st_mtim, now) < settle_ns;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") add_entry(l, name);
    }
    ::closedir(d);
  }
  return &(listings[id] = std::move(l));
}

// The spelling on disk of `name` in `dir`, or nullptr.
// `dir_exists` (when given) tells whether `dir` is a directory at all.
const std::string* spelling_in(const std::string& dir, const std::string& name,
                               bool* dir_exists = nullptr) {
  const std::string folded = lower(name);
  bool fresh = false;
  if (dir_exists) *dir_exists = true;
  for (bool reread : {false, true}) {
    const Listing* l = listing_of(dir, reread, &fresh);
    if (!l) {
      if (dir_exists) *dir_exists = false;
      return nullptr;
    }
    auto hit = l->by_folded.find(folded);
    if (hit != l->by_folded.end()) return &hit->second;
    if (fresh || !l->unsettled) return nullptr;
  }
  return nullptr;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// (directory, base name) of a resolved path, as listings are keyed.
std::pair<std::string, std::string> dir_and_base(const std::string& resolved) {
  auto slash = resolved.rfind('/');
  if (slash == std::string::npos) return {".", resolved};
  return {slash == 0 ? "/" : resolved.substr(0, slash), resolved.substr(slash + 1)};
}

// A change the program makes itself to the names of one directory. Made
// before the change, it notes whether the remembered listing was up to date;
// then `done` applies the change to the listing and keeps the directory's
// new stamp, so that the change does not cost a new reading. When something
// else had changed the directory, the listing is dropped and read again at
// the next lookup.
class OwnChange {
 public:
  explicit OwnChange(std::string dir) : dir_(std::move(dir)) {
    struct stat st;
    if (::stat(dir_.c_str(), &st) != 0) return;
    id_ = id_of(st);
    auto it = listings.find(id_);
    if (it == listings.end()) return;
    current_ = same_time(it->second.mtime, st.st_mtim);
    if (!current_) listings.erase(it);
  }
  // `names`: each base name with whether it exists after the change.
  void done(std::initializer_list<std::pair<const std::string*, bool>> names) {
    if (!current_) return;
    auto it = listings.find(id_);
    if (it == listings.end()) return;
    struct stat st;
    if (::stat(dir_.c_str(), &st) != 0 || !(id_of(st) == id_)) {
      listings.erase(it);
      return;
    }
    Listing& l = it->second;
    for (const auto& [name, present] : names) {
      if (present) {
        add_entry(l, *name);
        continue;
      }
      std::string folded = lower(*name);
      if (l.shared.count(folded)) {
        // Another spelling may remain: read the directory again.
        listings.erase(it);
        return;
      }
      auto hit = l.by_folded.find(folded);
      if (hit != l.by_folded.end() && hit->second == *name) l.by_folded.erase(hit);
    }
    l.own_stamp = !same_time(l.mtime, st.st_mtim) || l.own_stamp;
    l.mtime = st.st_mtim;
  }

 private:
  std::string dir_;
  DirId id_{};
  bool current_ = false;
};

}  // namespace

namespace {

// Directories already resolved: as asked ("/" separators) -> as on disk.
std::unordered_map<std::string, std::string> resolved_dirs;
// Directories found missing: as asked -> (their parent as asked, their name).
// Such a directory is looked for again in its parent's listing, which follows
// every change, instead of asking the system for each of its paths.
std::unordered_map<std::string, std::pair<std::string, std::string>> missing_dirs;

std::pair<std::string, std::string> split_last(const std::string& p) {
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return {"", p};
  return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

// The spelling on disk of the directory `dir` ("" for the current one), or
// nullopt when some component does not exist.
std::optional<std::string> resolve_dir(const std::string& dir) {
  if (dir.empty()) return std::string();
  auto memo = resolved_dirs.find(dir);
  if (memo != resolved_dirs.end()) return memo->second;
  if (auto miss = missing_dirs.find(dir); miss != missing_dirs.end()) {
    const auto [parent, name] = miss->second;
    std::optional<std::string> up = resolve_dir(parent);
    if (!up || !spelling_in(up->empty() ? "." : *up, name)) return std::nullopt;
    missing_dirs.erase(dir);  // it is there now
  }
  std::string found;
  if (exists(dir)) {
    found = dir;
  } else {
    auto [parent, name] = split_last(dir);
    if (name.empty() || name == "." || name == "..") {
      std::optional<std::string> up = resolve_dir(parent);
      if (!up) return std::nullopt;
      found = name.empty() ? *up : join_path(*up, name);
    } else {
      std::optional<std::string> up = resolve_dir(parent);
      const std::string* spelled =
          up ? spelling_in(up->empty() ? "." : *up, name) : nullptr;
      if (!spelled) {
        missing_dirs[dir] = {parent, name};
        return std::nullopt;
      }
      found = join_path(*up, *spelled);
    }
  }
  return resolved_dirs[dir] = found;
}

// The path to use for `path`, and whether that exists (so that callers need
// not ask the file system again about a missing file).
struct Resolved {
  std::string path;
  bool exists = false;
};

Resolved resolve(const std::string& path) {
  if (path.empty()) return {path, false};
  if (exists(path)) return {path, true};
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  auto [dir, base] = split_last(p);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<std::string> rdir = resolve_dir(dir);
    if (!rdir) return {path, false};
    if (base.empty() || base == "." || base == "..") {
      std::string out = base.empty() ? *rdir : join_path(*rdir, base);
      return {out, exists(out)};
    }
    bool dir_exists = true;
    const std::string* spelled = spelling_in(rdir->empty() ? "." : *rdir, base, &dir_exists);
    if (!dir_exists) {
      // The directory went away since it was resolved: resolve it again.
      resolved_dirs.erase(dir);
      continue;
    }
    if (spelled) return {join_path(*rdir, *spelled), true};
    // Not there: where it would be created.
    return {dir.empty() ? path : join_path(*rdir, base), false};
  }
  return {path, false};
}

}  // namespace

std::string resolve_path(const std::string& path) { return resolve(path).path; }

int remove_file(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // Nothing there to remove: removing would fail with the same error.
    if (errno == ENOENT) return -1;
    return std::remove(path.c_str());
  }
  auto [dir, base] = dir_and_base(path);
  OwnChange change(dir);
  int rc = std::remove(path.c_str());
  int err = errno;
  if (rc == 0 && S_ISDIR(st.st_mode)) {
    // Paths below it were remembered too.
    forget_directory_listings();
  } else {
    change.done({{&base, rc != 0 && exists(path)}});
  }
  errno = err;
  return rc;
}


void forget_directory_listings() {
  listings.clear();
  resolved_dirs.clear();
  missing_dirs.clear();
}


long long file_size(const std::string& name) {
  Resolved r = resolve(name);
  struct stat st;
  if (!r.exists || ::stat(r.path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

bool is_directory(const std::string& path) {
  Resolved r = resolve(path);
  struct stat st;
  return r.exists && ::stat(r.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(const std::string& path) { return resolve(path).exists; }

void make_directories(const std::string& path) {
  for (std::size_t end = 0; end != std::string::npos;) {
    end = path.find_first_of("/\\", end + 1);
    const std::string part = path.substr(0, end);
    if (part.empty() || is_directory(part)) continue;
    const std::string resolved = resolve_path(part);
    auto [parent, base] = dir_and_base(resolved);
    OwnChange change(parent);
    if (::mkdir(resolved.c_str(), 0777) != 0)
      throw Failure(format("cannot create the directory [%s]: %s", part.c_str(),
                           std::strerror(errno)));
    change.done({{&base, true}});
  }
}

std::pair<std::string, std::string> split_ext(const std::string& name) {
  auto pos = name.rfind('.');
  if (pos == std::string::npos) return {name, ""};
  return {name.substr(0, pos), name.substr(pos + 1)};
}

void read_exactly(std::size_t count, std::FILE* f, char* buffer, const std::string& name) {
  std::size_t done = 0;
  while (done < count) {
    std::size_t n = std::fread(buffer + done, 1, count - done, f);
    if (n == 0)
      throw Failure(format("read %zu of %zu bytes from [%s]", done, count, name.c_str()));
    done += n;
  }
}

void read_exactly_at(std::size_t count, int fd, long long at, char* buffer,
                     const std::string& name) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, buffer + done, count - done,
                              static_cast<off_t>(at) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(format("read %zu of %zu bytes from [%s]", done, count, name.c_str()));
    done += static_cast<std::size_t>(n);
  }
}

namespace {

// A game's files are read whole and then cut into many small strings: with
// the allocator's defaults every large buffer is mapped afresh and handed
// back at once, so each file and each string table costs a new page fault
// per page. Large buffers are kept in the heap instead, and freed memory is
// kept for the next file.
void keep_large_buffers_in_heap() {
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    return true;
  }();
  (void)done;
}

// The files mapped now, for detach_mapped_files and for the message when a
// mapped page can no longer be read. A handler of signals reads this, so
// it is a fixed table.
struct MappedFile {
  std::atomic<const char*> start{nullptr};
  std::size_t size = 0;
  std::size_t length = 0;  // of the mapping: whole pages
  char name[256] = {};
};
MappedFile mapped_files[16];
struct sigaction earlier_bus_action;

std::size_t mapping_length(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

// A mapped file cut short by another program, or unreadable on its device,
// makes its pages fail when read. Nothing sensible can go on from there:
// say which file it was and stop.
void on_bus_error(int sig, siginfo_t* info, void* context) {
  const char* at = static_cast<const char*>(info->si_addr);
  for (const MappedFile& m : mapped_files) {
    const char* start = m.start.load();
    if (start != nullptr && at >= start && at < start + m.length) {
      const auto say = [](const char* s) {
        if (::write(STDOUT_FILENO, s, std::strlen(s)) < 0) return;
      };
      say("\nERROR: [");
      say(m.name);
      say("] changed or could not be read while in use\n");
      ::_exit(1);
    }
  }
  // Not a mapped file: as if this handler were not there.
  ::sigaction(sig, &earlier_bus_action, nullptr);
  if (!(earlier_bus_action.sa_flags & SA_SIGINFO) && earlier_bus_action.sa_handler != SIG_DFL &&
      earlier_bus_action.sa_handler != SIG_IGN)
    earlier_bus_action.sa_handler(sig);
  else if (earlier_bus_action.sa_flags & SA_SIGINFO)
    earlier_bus_action.sa_sigaction(sig, info, context);
}

void watch_bus_errors() {
  static const bool done = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &earlier_bus_action);
    return true;
  }();
  (void)done;
}

// Maps `size` bytes of the open file `fd` read-only and notes it; null when
// the system will not, or the table of mappings is full.
const char* map_open_file(int fd, std::size_t size, const std::string& name) {
#ifdef __linux__
  for (MappedFile& m : mapped_files) {
    if (m.start.load() != nullptr) continue;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    watch_bus_errors();
    m.size = size;
    m.length = mapping_length(size);
    const std::size_t n = std::min(name.size(), sizeof m.name - 1);
    std::memcpy(m.name, name.data(), n);
    m.name[n] = '\0';
    m.start.store(static_cast<const char*>(p));
    return static_cast<const char*>(p);
  }
#else
  (void)fd;
  (void)size;
  (void)name;
#endif
  return nullptr;
}

// The whole file `name` into the buffer that `buffer_for(size)` gives, with
// the messages of load_file; `capped` applies its size limit. A file of
// `map_from` bytes or more (0: none) is mapped and handed to `mapped`
// instead, where the system allows.
template <class BufferFor, class Mapped = std::nullptr_t>
void load_whole_file(const std::string& name, bool capped, BufferFor buffer_for,
                     std::size_t map_from = 0, Mapped mapped = nullptr) {
  keep_large_buffers_in_heap();
  stats::time("loading files", [&] {
    try {
      Resolved r = resolve(name);
      const std::string& path = r.path;
      struct stat st;
      if (!r.exists) throw Failure(format("[%s]: %s", name.c_str(), std::strerror(ENOENT)));
      if (::stat(path.c_str(), &st) != 0)
        throw Failure(format("[%s]: %s", name.c_str(), std::strerror(errno)));
      if (S_ISDIR(st.st_mode)) throw Failure(format("[%s] is a directory", name.c_str()));
      long long size = st.st_size;
      if (size == 0) log_and_print("WARNING: [%s] is a 0 byte file\n", name.c_str());
      if (size < 0) {
        log_and_print("ERROR: [%s] has reported size %lld\n", name.c_str(), size);
        throw Failure("error loading " + name);
      }
      if (capped && size > max_file_size) {
        log_and_print("ERROR: [%s] has size %lld: TOO BIG FOR TAVIK (max %lld)\n", name.c_str(),
                      size, max_file_size);
        throw Failure("error loading " + name);
      }
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
      if (!f) throw Failure(format("[%s]: %s", name.c_str(), std::strerror(errno)));
      const auto n = static_cast<std::size_t>(size);
      bool done = false;
      if constexpr (!std::is_same_v<Mapped, std::nullptr_t>) {
        if (map_from != 0 && n >= map_from && S_ISREG(st.st_mode)) {
          if (const char* view = map_open_file(::fileno(f.get()), n, name)) {
            mapped(view, n);
            done = true;
          }
        }
      }
      if (!done) read_exactly(n, f.get(), buffer_for(n), name);
      log_or_print("[%s] loaded, %lld bytes\n", name.c_str(), size);
      return 0;
    } catch (const Failure&) {
      log_and_print("ERROR: error loading [%s]\n", name.c_str());
      throw;
    }
  });
}

std::string load_whole_file(const std::string& name, bool capped) {
  std::string buffer;
  load_whole_file(name, capped, [&](std::size_t n) {
    buffer.resize(n);
    return buffer.data();
  });
  return buffer;
}

}  // namespace

std::string load_file(const std::string& name) { return load_whole_file(name, true); }

std::string load_file_any_size(const std::string& name) { return load_whole_file(name, false); }

void load_file_mapped(const std::string& name, std::size_t map_from,
                      const std::function<char*(std::size_t)>& buffer_for,
                      const std::function<void(const char*, std::size_t)>& mapped) {
  load_whole_file(name, false, buffer_for, map_from, mapped);
}

void unmap_file(const char* bytes, std::size_t size) {
  for (MappedFile& m : mapped_files)
    if (m.start.load() == bytes) m.start.store(nullptr);
#ifdef __linux__
  ::munmap(const_cast<char*>(bytes), size);
#else
  (void)size;
#endif
}

void detach_mapped_files() {
#ifdef __linux__
  for (MappedFile& m : mapped_files) {
    const char* start = m.start.load();
    if (start == nullptr) continue;
    const std::size_t length = m.length;
    void* copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED)
      throw Failure(format("no memory for a copy of [%s]: %s", m.name, std::strerror(errno)));
    std::memcpy(copy, start, m.size);
    ::mprotect(copy, length, PROT_READ);
    // Put over the file's mapping in one step: the bytes never move.
    if (::mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED,
                 const_cast<char*>(start)) == MAP_FAILED) {
      const int err = errno;
      ::munmap(copy, length);
      throw Failure(format("unable to copy [%s]: %s", m.name, std::strerror(err)));
    }
    // Plain memory now: unmap_file still hands it back.
    m.start.store(nullptr);
  }
#endif
}

char* map_memory(std::size_t size) {
#ifdef __linux__
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, size, MADV_HUGEPAGE);
  return static_cast<char*>(p);
#else
  return static_cast<char*>(::operator new(size, std::nothrow));
#endif
}

void unmap_memory(char* p, std::size_t size) {
#ifdef __linux__
  ::munmap(p, size);
#else
  (void)size;
  ::operator delete(p);
#endif
}

OutFile& OutFile::operator=(OutFile&& o) noexcept {
  if (this != &o) {
    if (f_) std::fclose(f_);
    f_ = o.f_;
    o.f_ = nullptr;
  }
  return *this;
}

OutFile::~OutFile() {
  if (f_) std::fclose(f_);
}

void OutFile::write(std::string_view bytes) {
  if (!f_) throw Failure("write to a closed file");
  if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size())
    throw Failure(format("write failed: %s", std::strerror(errno)));
}

void OutFile::close() {
  if (!f_) return;
  bool ok = std::fflush(f_) == 0;
  ok = std::fclose(f_) == 0 && ok;
  f_ = nullptr;
  if (!ok) throw Failure(format("close failed: %s", std::strerror(errno)));
}

namespace {

// Steps 1 and 2 of every prepared write: record and back up, then make an
// existing file writable. Gives the path to open.
std::string prepare(const std::string& name) {
  backup_if_needed(name);
  Resolved r = resolve(name);
  struct stat st;
  if (r.exists && ::stat(r.path.c_str(), &st) == 0 && st.st_size > 0 &&
      ::chmod(r.path.c_str(), 0777) != 0)
    log_or_print("WARNING: chmod %s : %s\n", name.c_str(), std::strerror(errno));
  return r.path;
}

std::FILE* open_for_writing(const std::string& path, const std::string& name, bool binary) {
  auto [dir, base] = dir_and_base(path);
  OwnChange change(dir);
  std::FILE* f = std::fopen(path.c_str(), binary ? "wb" : "w");
  if (!f) {
    throw Failure(format("unable to open [%s] for writing: %s", name.c_str(),
                         std::strerror(errno)));
  }
  change.done({{&base, true}});
  return f;
}

// Written beside the target first and renamed over it, so a failed write
// never leaves a half-written file behind.
void replace_whole(const std::string& path, const std::string& name,
                   const std::function<void(OutFile&)>& write, bool binary) {
  std::string tmp = temp_name_for(path);
  auto [dir, base] = dir_and_base(path);
  const std::string tmp_base = base + temp_name_for("");
  {
    OutFile out(open_for_writing(tmp, name, binary));
    try {
      write(out);
      out.close();
    } catch (const Failure& e) {
      remove_file(tmp);
      throw Failure(format("[%s]: %s", name.c_str(), e.what()));
    }
  }
  OwnChange change(dir);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    remove_file(tmp);
    throw Failure(format("unable to write [%s]: %s", name.c_str(), std::strerror(err)));
  }
  change.done({{&tmp_base, false}, {&base, true}});
}

}  // namespace

OutFile prepare_to_write(const std::string& name, bool binary) {
  std::string path = prepare(name);
  return OutFile(open_for_writing(path, name, binary));
}

void write_whole_file(const std::string& name, std::string_view bytes, bool binary) {
  write_whole_file_with(name, [&](OutFile& out) { out.write(bytes); }, binary);
}

void write_whole_file_with(const std::string& name, const std::function<void(OutFile&)>& write,
                           bool binary) {
  std::string path = prepare(name);
  replace_whole(path, name, write, binary);
}

void write_file_raw(const std::string& name, std::string_view bytes) {
  replace_whole(resolve_path(name), name, [&](OutFile& out) { out.write(bytes); }, true);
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
  {
    auto [parent, base] = dir_and_base(resolved);
    OwnChange change(parent);
    if (::mkdir(resolved.c_str(), 0777) == 0) change.done({{&base, true}});
  }
  backup_directory = path;
  close_uninstall_record();
  recorded_files.clear();
  base_names_recorded.clear();
  recorded_in_order.clear();
  std::string record = format("%s/UNINSTALL.%d", path.c_str(), n);
  std::string record_path = resolve_path(record);
  {
    auto [parent, base] = dir_and_base(record_path);
    OwnChange change(parent);
    uninstall_record = std::fopen(record_path.c_str(), "wb");
    if (uninstall_record) change.done({{&base, true}});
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

std::optional<long long> int_of_text(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  unsigned base = 10;
  if (text.size() - i >= 2 && text[i] == '0') {
    switch (text[i + 1]) {
      case 'x': case 'X': base = 16; break;
      case 'o': case 'O': base = 8; break;
      case 'b': case 'B': base = 2; break;
      default: break;
    }
    if (base != 10) i += 2;
  }
  auto digit = [base](char c) -> int {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'z' ? c - 'a' + 10
            : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                   : 99;
    return d < static_cast<int>(base) ? d : -1;
  };
  if (i == text.size() || digit(text[i]) < 0) return std::nullopt;
  // Accumulated as a magnitude: the most negative value has no positive twin.
  const unsigned long long limit =
      negative ? 1ULL + static_cast<unsigned long long>(LLONG_MAX) : LLONG_MAX;
  unsigned long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '_') continue;
    int d = digit(text[i]);
    if (d < 0) return std::nullopt;
    if (v > (limit - static_cast<unsigned>(d)) / base) return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
  }
  if (!negative) return static_cast<long long>(v);
  return v == limit ? LLONG_MIN : -static_cast<long long>(v);
}

char to_upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
    return static_cast<char>(u - 0x20);
  return c;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_upper(c);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

void fail_range(std::size_t size, std::size_t off, std::size_t n) {
  throw Failure(format("read of %zu bytes at offset 0x%zx runs past the end of the data "
                       "(%zu bytes)", n, off, size));
}

std::string int32_to_bytes(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string int_to_bytes(std::int32_t v) { return int32_to_bytes(static_cast<std::uint32_t>(v)); }

std::string short_to_bytes(int v) {
  std::string out(2, '\0');
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>((v >> 8) & 0xFF);
  return out;
}

std::string fixed_size_text(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, n));
  out.resize(n, '\0');
  return out;
}

std::string text_at(std::string_view bytes, std::size_t off, std::size_t len) {
  need(bytes, off, len);
  std::string_view field = bytes.substr(off, len);
  auto nul = field.find('\0');
  return std::string(nul == std::string_view::npos ? field : field.substr(0, nul));
}

LexContext& lex_context() { return lexing; }
std::list<std::string>& at_exit_commands() { return exit_commands; }

}  // namespace tavik::util
