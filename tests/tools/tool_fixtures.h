#pragma once
// Small helpers shared by the tool tests: capturing what a tool writes, and
// a loaded game built in memory.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "foundation/util.h"
#include "resources/load.h"
#include "resources/tlk.h"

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
  std::string text() const {
    std::fflush(f_);
    const long end = std::ftell(f_);
    std::string out(static_cast<std::size_t>(end), '\0');
    std::rewind(f_);
    const std::size_t n = std::fread(out.data(), 1, out.size(), f_);
    out.resize(n);
    std::fseek(f_, 0, SEEK_END);
    return out;
  }

 private:
  std::FILE* f_;
};

// Sends the console (util::console()) into a capture while it lives.
class ConsoleCapture : public Capture {
 public:
  ConsoleCapture() { util::set_console(file()); }
  ~ConsoleCapture() { util::set_console(stdout); }
};

inline tlk::TlkEntry entry(const std::string& text, const std::string& sound = "") {
  tlk::TlkEntry e;
  e.flags = 1;
  e.sound = sound;
  e.text = text;
  return e;
}

// A game with no archives whose DIALOG.TLK (and DIALOGF.TLK when given)
// hold these entries.
inline load::Game game_with(tlk::Table male, std::optional<tlk::Table> female = std::nullopt) {
  load::Game game;
  game.directory = " -- NO GAME -- ";
  game.tlk = std::move(male);
  game.ftlk = std::move(female);
  game.tlk_index = tlk::index_texts(game.tlk);
  return game;
}

// Plain texts, no sounds.
inline load::Game game_with_texts(const std::vector<std::string>& texts) {
  tlk::Table table;
  for (const std::string& t : texts) table.push_back(entry(t));
  return game_with(std::move(table));
}

}  // namespace tavik::testing
