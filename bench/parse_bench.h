#pragma once
// What the parsing benchmarks share: their command line
// ([--passes N] [--read-only] DIR) and their clock.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace tavik::bench {

struct ParseArgs {
  int passes = 0;
  bool read_only = false;
  std::string dir;
};

// The arguments, or nullopt after the usage line when DIR is missing or N
// is below 1.
inline std::optional<ParseArgs> parse_args(int argc, char** argv, int default_passes) {
  ParseArgs a;
  a.passes = default_passes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) a.passes = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--read-only") == 0) a.read_only = true;
    else a.dir = argv[i];
  }
  if (a.dir.empty() || a.passes < 1) {
    std::fprintf(stderr, "usage: %s [--passes N] [--read-only] DIR\n", argv[0]);
    return std::nullopt;
  }
  return a;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tavik::bench
