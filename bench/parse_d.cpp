// tavik-bench-parse-d [--passes N] [--read-only] DIR: reads every .d file
// under DIR (the corpus of real mods) N times over (default 11, about 100 MB
// of the corpus's 9 MB), each time lexing and parsing it as the program does
// (variables first, then the D grammar), and prints the bytes, the seconds
// and MB/s of the reading alone and of the reading with the parsing. With
// --read-only it only reads, as the baseline of bench/run. The variables a
// file writes outside its texts get values first, as the corpus test gives
// them, so that every file but one parses.

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "parse_bench.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/var.h"
#include "script/dparser.h"
#include "script/parser_core.h"
#include "support/corpus_files.h"

using namespace tavik;
using bench::seconds_since;

int main(int argc, char** argv) {
  const std::optional<bench::ParseArgs> args = bench::parse_args(argc, argv, 11);
  if (!args) return 2;
  const int passes = args->passes;
  const bool read_only = args->read_only;
  const std::string& dir = args->dir;
  // The console and the log are the program's; the files' "loaded" lines
  // and the parse reports would only slow the run down.
  std::FILE* null = std::fopen("/dev/null", "w");
  util::set_console(null);
  parser_core::set_text_hooks({{}, [](int, const dlg::TlkString&) {}});
  const std::map<std::string, std::string> files = testing::corpus_d_files(dir);
  // The values of each file's variables, found once.
  std::vector<std::map<std::string, std::string>> values;
  for (const auto& [name, path] : files)
    values.push_back(testing::variables_outside_texts(util::load_file(path)));

  long long bytes = 0;
  int failed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; ++p) {
    std::size_t k = 0;
    for (const auto& [name, path] : files) {
      std::string text = util::load_file(path);
      bytes += static_cast<long long>(text.size());
      const auto& vars = values[k++];
      if (read_only) continue;
      if (!vars.empty()) {
        for (const auto& [n, v] : vars) var::set_var(n, v);
        text = var::substitute_vars(text);
        var::reset();
      }
      dparser::clear_current_dialogue();
      try {
        dparser::parse_d(name, text);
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
