// Preloaded into the program by a fault test: notes, in order, every flush
// to disk (fsync, fdatasync) with the path of the file or directory flushed
// ("sync\tall" for syncfs and sync),
// and every rename with both paths made absolute, one line each
// ("fsync\tPATH", "rename\tFROM\tTO"), into the file TAVIK_SYNC_TRACE names.
// When TAVIK_KILL_AFTER_RENAME is set, the program is killed (SIGKILL) right
// after the first rename whose target ends with that text.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void note(const std::string& line) {
  const char* file = ::getenv("TAVIK_SYNC_TRACE");
  if (file == nullptr) return;
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (::write(fd, text.data(), text.size()) < 0) {
  }
  ::close(fd);
}

std::string path_of_fd(int fd) {
  char link[64], path[PATH_MAX];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n < 0 ? std::string("?") : std::string(path, static_cast<std::size_t>(n));
}

// The absolute path of `p`, whose directory exists.
std::string absolute(const char* p) {
  std::string s = p;
  const auto slash = s.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : s.substr(0, slash);
  const std::string base = slash == std::string::npos ? s : s.substr(slash + 1);
  char resolved[PATH_MAX];
  if (::realpath(dir.c_str(), resolved) == nullptr) return s;
  return std::string(resolved) + "/" + base;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  note("fsync\t" + path_of_fd(fd));
  return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  note("fsync\t" + path_of_fd(fd));
  return real<int (*)(int)>("fdatasync")(fd);
}

int syncfs(int fd) {
  note("sync\tall");
  return real<int (*)(int)>("syncfs")(fd);
}

void sync() {
  note("sync\tall");
  real<void (*)()>("sync")();
}

int rename(const char* from, const char* to) {
  const std::string a = absolute(from);
  const int rc = real<int (*)(const char*, const char*)>("rename")(from, to);
  if (rc != 0) return rc;
  const std::string b = absolute(to);
  note("rename\t" + a + "\t" + b);
  const char* kill_after = ::getenv("TAVIK_KILL_AFTER_RENAME");
  if (kill_after != nullptr && b.size() >= ::strlen(kill_after) &&
      b.compare(b.size() - ::strlen(kill_after), std::string::npos, kill_after) == 0)
    ::kill(::getpid(), SIGKILL);
  return rc;
}

}  // extern "C"
