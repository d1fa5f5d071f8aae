#pragma once
// Small helpers shared by the tool tests: capturing what a tool writes
// (support/console_capture.h), and a loaded game built in memory.

#include <optional>
#include <string>
#include <vector>

#include "resources/load.h"
#include "resources/tlk.h"
#include "support/console_capture.h"

namespace tavik::testing {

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
