#pragma once
// Generates the text of a TP2 script that copies a directory of edited
// areas, creatures, items and spells into override and re-creates their
// texts with SAY patches.

#include <cstdio>
#include <string>
#include <vector>

namespace tavik::load {
struct Game;
}

namespace tavik::automate {

// The SoA string count: strrefs at or below it are the game's own.
constexpr int default_threshold = 62169;

// Writes COPY and SAY lines for every ARE/CRE/ITM/SPL file of each directory
// to `out`; other files are reported as not automated. Throws when a
// directory can be neither examined nor listed.
void automate(const load::Game& game, const std::vector<std::string>& dirs, int threshold,
              std::FILE* out);

}  // namespace tavik::automate
