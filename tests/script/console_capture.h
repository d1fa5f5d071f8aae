#pragma once
// Catches what the program prints on its console while the object lives.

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
    std::string r;
    std::rewind(f_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) r.append(buf, n);
    std::fseek(f_, 0, SEEK_END);
    return r;
  }

 private:
  std::FILE* f_;
};

}  // namespace tavik::testing
