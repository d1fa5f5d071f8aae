#include "foundation/files.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"

namespace tavik::util {

namespace {

std::vector<std::function<void()>>& command_steps() {
  static std::vector<std::function<void()>> steps;
  return steps;
}

}  // namespace

std::string temp_name_for(const std::string& path) { return path + ".tavik-new"; }

std::string read_whole_file(const std::string& file) {
  const std::string path = resolve_path(file);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) throw Failure(format("%s: %s", file.c_str(), std::strerror(errno)));
  // Read straight into a buffer of the file's size; the loop after it
  // still reads to the end, in case the file grew (or is not a plain file).
  std::string text;
  struct stat st;
  if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.resize(static_cast<std::size_t>(st.st_size));
    text.resize(std::fread(text.data(), 1, text.size(), f.get()));
  }
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) text.append(buffer, n);
  if (std::ferror(f.get()) != 0) throw Failure(format("%s: read error", file.c_str()));
  return text;
}

void make_output_dir(const std::string& dir) {
  if (is_directory(dir)) return;
  make_directories(dir);
  log_or_print("[%s] created\n", dir.c_str());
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

void read_exactly_at(std::size_t count, std::FILE* f, long long at, char* buffer,
                     const std::string& name) {
  if (at > std::numeric_limits<off_t>::max())
    throw Failure(format("[%s]: cannot seek to 0x%llx: %s", name.c_str(), at,
                         std::strerror(EINVAL)));
  const int fd = ::fileno(f);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, buffer + done, count - done,
                              static_cast<off_t>(at) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(format("read %zu of %zu bytes from [%s]", done, count, name.c_str()));
    done += static_cast<std::size_t>(n);
  }
}

std::string text_printed(const std::function<void(std::FILE*)>& print) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* mem = ::open_memstream(&text, &size);
  if (mem == nullptr) return "";
  print(mem);
  std::fclose(mem);
  std::string out(text, size);
  std::free(text);
  return out;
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
    // Another program may rewrite the file, string tables among them.
    static const bool detach_before_commands = [] {
      before_commands(detach_mapped_files);
      return true;
    }();
    (void)detach_before_commands;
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
    this->~OutFile();
    f_ = o.f_;
    durable_ = o.durable_;
    restore_mode_ = o.restore_mode_;
    o.f_ = nullptr;
  }
  return *this;
}

OutFile::~OutFile() {
  if (!f_) return;
  if (restore_mode_ >= 0) ::fchmod(::fileno(f_), static_cast<mode_t>(restore_mode_));
  std::fclose(f_);
}

void OutFile::write(std::string_view bytes) {
  if (!f_) throw Failure("write to a closed file");
  if (std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size())
    throw Failure(format("write failed: %s", std::strerror(errno)));
}

void OutFile::close() {
  if (!f_) return;
  bool ok = std::fflush(f_) == 0;
  if (ok && durable_) ok = ::fsync(::fileno(f_)) == 0;
  int err = errno;
  if (restore_mode_ >= 0) ::fchmod(::fileno(f_), static_cast<mode_t>(restore_mode_));
  if (std::fclose(f_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  f_ = nullptr;
  if (!ok) throw Failure(format("close failed: %s", std::strerror(err)));
}

namespace {

// The permission bits of an existing file at `path`, or -1.
int mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Makes `dir` (the directory of a file just renamed or removed) keep that
// change through a power loss.
void sync_directory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int file_mode(const std::string& name) {
  Resolved r = resolve(name);
  return r.exists ? mode_of(r.path) : -1;
}

void sync_directory_of(const std::string& path) {
  sync_directory(dir_and_base(resolve_path(path)).first);
}

bool sync_file(std::FILE* f) { return ::fsync(::fileno(f)) == 0; }

bool is_terminal(std::FILE* f) { return ::isatty(::fileno(f)) == 1; }

bool set_broken_pipe_ignored(bool ignored) {
  struct sigaction action {}, before {};
  action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, &before);
  return before.sa_handler == SIG_IGN;
}

void set_file_mode(const std::string& path, int mode) {
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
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
// never leaves a half-written file behind. The bytes reach the disk before
// the rename and the rename before this returns, so that a power loss leaves
// the old file or the new one, never an empty one.
namespace {

// Directories whose renames wait for sync_written_files, and whether files
// do too.
std::set<std::string> unsynced_directories;
bool unsynced_files = false;

}  // namespace

void sync_written_files() {
  if (!unsynced_files && unsynced_directories.empty()) return;
  bool all = false;
#ifdef __linux__
  if (unsynced_files) {
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    all = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0) ::close(fd);
  }
#endif
  if (!all) {
    if (unsynced_files) ::sync();
    for (const std::string& dir : unsynced_directories) sync_directory(dir);
  }
  unsynced_directories.clear();
  unsynced_files = false;
}

void replace_whole(const std::string& path, const std::string& name,
                   const std::function<void(OutFile&)>& write, bool binary, int mode,
                   bool later) {
  std::string tmp = temp_name_for(path);
  auto [dir, base] = dir_and_base(path);
  const std::string tmp_base = base + temp_name_for("");
  if (mode < 0) mode = mode_of(path);
  {
    OutFile out(open_for_writing(tmp, name, binary));
    if (!later) out.make_durable();
    try {
      if (mode >= 0 && ::fchmod(::fileno(out.get()), static_cast<mode_t>(mode) | S_IWUSR) != 0)
        throw Failure(format("chmod: %s", std::strerror(errno)));
      write(out);
      if (mode >= 0 && (mode & S_IWUSR) == 0) out.restore_mode_on_close(mode);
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
  if (later) {
    unsynced_files = true;
    unsynced_directories.insert(dir);
  } else {
    sync_directory(dir);
  }
}


void write_beside(const std::string& path, const std::string& name,
                  const std::function<void(OutFile&)>& write) {
  const std::string tmp = temp_name_for(path);
  const int mode = mode_of(path);
  OutFile out(open_for_writing(tmp, name, true));
  out.make_durable();
  try {
    if (mode >= 0 && ::fchmod(::fileno(out.get()), static_cast<mode_t>(mode) | S_IWUSR) != 0)
      throw Failure(format("chmod: %s", std::strerror(errno)));
    write(out);
    if (mode >= 0 && (mode & S_IWUSR) == 0) out.restore_mode_on_close(mode);
    out.close();
  } catch (const Failure& e) {
    out = OutFile();
    remove_file(tmp);
    throw Failure(format("[%s]: %s", name.c_str(), e.what()));
  }
}

namespace {

void rename_beside_over(const std::string& target) {
  const std::string tmp = temp_name_for(target);
  auto [dir, base] = dir_and_base(target);
  const std::string tmp_base = base + temp_name_for("");
  OwnChange change(dir);
  if (std::rename(tmp.c_str(), target.c_str()) != 0)
    throw Failure(format("unable to write [%s]: %s", target.c_str(), std::strerror(errno)));
  change.done({{&tmp_base, false}, {&base, true}});
  sync_directory(dir);
}

}  // namespace

void commit_together(const std::string& marker, const std::vector<std::string>& targets) {
  std::string list;
  for (const std::string& t : targets) list += t + "\n";
  write_file_raw(marker, list);
  for (const std::string& t : targets) rename_beside_over(t);
  remove_file(resolve_path(marker));
  sync_directory_of(marker);
}

bool finish_commit(const std::string& marker) {
  if (!file_exists(marker)) return false;
  const std::string list = read_whole_file(marker);
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string target = list.substr(start, end - start);
    start = end + 1;
    if (!target.empty() && file_exists(temp_name_for(target))) rename_beside_over(target);
  }
  remove_file(resolve_path(marker));
  sync_directory_of(marker);
  return true;
}

void write_file_raw(const std::string& name, std::string_view bytes, int mode, bool later) {
  replace_whole(resolve_path(name), name, [&](OutFile& out) { out.write(bytes); }, true, mode,
                later);
}


std::FILE* open_listed(const std::string& path, const char* mode) {
  auto [dir, base] = dir_and_base(path);
  OwnChange change(dir);
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (f) change.done({{&base, true}});
  return f;
}

std::FILE* create_unique_file(std::string& path, std::size_t suffix_length) {
  int fd = ::mkstemps(path.data(), static_cast<int>(suffix_length));
  if (fd < 0)
    throw Failure(format("unable to create a temporary file [%s]: %s", path.c_str(),
                         std::strerror(errno)));
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw Failure(format("unable to open temporary file [%s]: %s", path.c_str(),
                         std::strerror(err)));
  }
  return f;
}

void before_commands(std::function<void()> step) { command_steps().push_back(std::move(step)); }

int run_shell_command(const std::string& command) {
  std::fflush(nullptr);  // what was printed so far comes before the command's output
  for (const std::function<void()>& step : command_steps()) step();
  // The command gets the usual signals: one that ignores a closed pipe may
  // write to it for ever.
  const bool ignored = set_broken_pipe_ignored(false);
  int status = std::system(command.c_str());
  set_broken_pipe_ignored(ignored);
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::FILE* open_for_appending(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return f;
}

bool truncate_file(std::FILE* f, long size) { return ::ftruncate(::fileno(f), size) == 0; }

int make_owner_writable(const std::string& path, const std::string& name) {
  const int mode = mode_of(path);
  if (mode < 0 || (mode & S_IWUSR) != 0) return -1;
  if (::chmod(path.c_str(), static_cast<mode_t>(mode) | S_IWUSR) != 0) {
    log_or_print("WARNING: chmod %s : %s\n", name.c_str(), std::strerror(errno));
    return -1;
  }
  return mode;
}

FileLock::FileLock(FileLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
  }
  return *this;
}

void FileLock::release() {
  if (fd_ < 0) return;
  // Removed while still held: whoever opened it meanwhile finds, once it
  // has the lock, that the name no longer leads to its file, and opens it
  // again.
  remove_file(path_);
  ::close(fd_);
  fd_ = -1;
}

FileLock lock_file(const std::string& name, int wait_seconds) {
  const std::string path = resolve_path(name);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  for (;;) {
    auto [dir, base] = dir_and_base(path);
    OwnChange change(dir);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
      throw Failure(format("unable to create the lock [%s]: %s", name.c_str(), std::strerror(errno)));
    change.done({{&base, true}});
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat held, named;
      if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        FileLock lock;
        lock.fd_ = fd;
        lock.path_ = path;
        return lock;
      }
      ::close(fd);
      continue;
    }
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK && err != EINTR)
      throw Failure(format("unable to lock [%s]: %s", name.c_str(), std::strerror(err)));
    if (std::chrono::steady_clock::now() >= deadline)
      throw Failure(format("[%s] is locked: another installation is running in this game "
                           "directory (waited %d seconds). Run again when it has finished",
                           name.c_str(), wait_seconds));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tavik::util
