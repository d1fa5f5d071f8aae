// tavik-bench-parse-tp2 [--passes N] [--read-only] DIR: reads every TP2
// script and library under DIR (the real mods: .tp2, .tpa, .tph, .tpp) N
// times over (default 55, about 100 MB of the mods' 1.5 MB), each time
// lexing and parsing it as the program does (a script as a TP2 file, a
// library as the list of actions INCLUDE reads), and prints the bytes, the
// seconds and MB/s of the reading with the parsing. With --read-only it
// only reads, as the baseline of bench/run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "parse_bench.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "script/tp2parser.h"

using namespace tavik;
using bench::seconds_since;

int main(int argc, char** argv) {
  const std::optional<bench::ParseArgs> args = bench::parse_args(argc, argv, 55);
  if (!args) return 2;
  const int passes = args->passes;
  const bool read_only = args->read_only;
  const std::string& dir = args->dir;
  // The files' "loaded" lines and any parse report would only slow the run.
  std::FILE* null = std::fopen("/dev/null", "w");
  util::set_console(null);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string ext = util::lower(e.path().extension().string());
    if (e.is_regular_file() && (ext == ".tp2" || ext == ".tpa" || ext == ".tph" || ext == ".tpp"))
      files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());

  long long bytes = 0;
  int failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; ++p) {
    for (const std::string& f : files) {
      const std::string text = util::load_file(f);
      bytes += static_cast<long long>(text.size());
      if (read_only) continue;
      try {
        if (util::lower(f.substr(f.size() - 4)) == ".tp2")
          tp2parser::parse_tp2(f, text);
        else
          tp2parser::parse_tp2_actions(f, text);
      } catch (const util::Failure&) {
        ++failed;
      }
    }
  }
  const double s = seconds_since(start);
  util::set_console(stdout);
  std::printf("%s %d files, %d passes: %.1f MB in %.3f s, %.1f MB/s%s\n",
              read_only ? "read" : "read, lex and parse", static_cast<int>(files.size()), passes,
              static_cast<double>(bytes) / 1e6, s, static_cast<double>(bytes) / 1e6 / s,
              read_only ? "" : (", " + std::to_string(failed / passes) + " file(s) failing").c_str());
  std::fclose(null);
  return 0;
}
