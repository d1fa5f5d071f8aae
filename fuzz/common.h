#pragma once
// What every fuzz target shares: a quiet console, one scratch directory per
// process, and the clean-up of the process-wide state the readers keep, so
// one input cannot change what the next one does.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "support/temp_dir.h"

namespace tavik::fuzz {

// /dev/null, opened once; messages and reports go there.
inline std::FILE* sink() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

// Sends the program's console messages to the sink (to standard error when
// TAVIK_FUZZ_VERBOSE is set, to see what an input does). Call at the start of
// every input (cheap).
inline void quiet() {
  static const bool verbose = std::getenv("TAVIK_FUZZ_VERBOSE") != nullptr;
  util::set_console(verbose ? stderr : sink());
}

// The scratch directory of this process, removed at exit.
inline const testing::TempDir& scratch() {
  static const testing::TempDir dir;
  return dir;
}

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes the input to scratch()/name and gives the path.
inline std::string write_input(std::string_view name, std::string_view bytes) {
  util::forget_directory_listings();
  return scratch().write(name, bytes);
}

}  // namespace tavik::fuzz
