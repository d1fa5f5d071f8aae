#pragma once
// Catches what the program prints on its console while an object lives.

#include <cstdio>
#include <string>

#include "foundation/util.h"

namespace tavik::testing {

class ConsoleCapture {
 public:
  ConsoleCapture() : f_(std::tmpfile()) { util::set_console(f_); }
  ~ConsoleCapture() {
    util::set_console(stdout);
    std::fclose(f_);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Everything printed so far.
  std::string text() const {
    std::fflush(f_);
    const long end = std::ftell(f_);
    std::string out(static_cast<std::size_t>(end), '\0');
    std::rewind(f_);
    const std::size_t got = std::fread(out.data(), 1, out.size(), f_);
    out.resize(got);
    std::fseek(f_, 0, SEEK_END);
    return out;
  }

 private:
  std::FILE* f_;
};

}  // namespace tavik::testing
