#pragma once
// The console of the foundation's messages sent into a temporary file, read
// piece by piece.

#include <cstdio>
#include <string>

#include "foundation/log.h"

namespace tavik::testing {

// Console output of the messages, collected in a temporary file.
class Console {
 public:
  Console() : f_(std::tmpfile()) { util::set_console(f_); }
  ~Console() {
    util::set_console(nullptr);
    std::fclose(f_);
  }
  // What was printed since the last call.
  std::string take() {
    std::fflush(f_);
    long end = std::ftell(f_);
    std::string out(static_cast<std::size_t>(end - taken_), '\0');
    std::fseek(f_, taken_, SEEK_SET);
    out.resize(std::fread(out.data(), 1, out.size(), f_));
    std::fseek(f_, 0, SEEK_END);
    taken_ = end;
    return out;
  }

 private:
  std::FILE* f_;
  long taken_ = 0;
};

}  // namespace tavik::testing
