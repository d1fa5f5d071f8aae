// tavik-bench-measure OUT COMMAND: runs COMMAND through bash once and appends
// "wall_seconds peak_kb cpu_seconds" to the file OUT. Peak memory is the
// largest resident size of the command's processes; CPU time is user plus
// system time of all of them. Exits with the command's status.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT COMMAND\n", argc > 0 ? argv[0] : "tavik-bench-measure");
    return 2;
  }
  const double start = now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    ::execlp("bash", "bash", "-c", argv[2], static_cast<char*>(nullptr));
    std::perror("bash");
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 2;
  }
  const double wall = now() - start;
  std::FILE* out = std::fopen(argv[1], "a");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::fprintf(out, "%.4f %ld %.4f\n", wall, usage.ru_maxrss,
               seconds(usage.ru_utime) + seconds(usage.ru_stime));
  std::fclose(out);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
