#pragma once
// Catching what the program writes: a temporary file standing in for an
// output channel, and the console sent into one while an object lives.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "foundation/log.h"

namespace tavik::testing {

// A temporary file standing in for an output channel; text() gives what was
// written to it so far.
class Capture {
 public:
  Capture() : f_(std::tmpfile()) {}
  ~Capture() {
    if (f_) std::fclose(f_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::FILE* file() const { return f_; }

  // Everything written so far (since the last clear()).
  std::string text() const {
    std::fflush(f_);
    std::string out;
    std::rewind(f_);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f_)) > 0;) out.append(buf, n);
    std::fseek(f_, 0, SEEK_END);
    return out;
  }

  // Forgets what was written; false when the file cannot be emptied.
  bool clear() {
    std::fflush(f_);
    const bool emptied = ::ftruncate(::fileno(f_), 0) == 0;
    std::rewind(f_);
    return emptied;
  }

 private:
  std::FILE* f_;
};

// Sends the console (util::console()) into a capture while it lives, then
// gives the console back to whatever it was before.
class ConsoleCapture : public Capture {
 public:
  ConsoleCapture() : previous_(util::console()) { util::set_console(file()); }
  ~ConsoleCapture() { util::set_console(previous_); }

 private:
  std::FILE* previous_;
};

}  // namespace tavik::testing
