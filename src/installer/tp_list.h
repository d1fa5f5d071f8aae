#pragma once
// What a mod offers, without installing it: its components, listed from
// its TP2 file.

#include <cstdio>
#include <string>

#include "installer/tp.h"
#include "script/tp2parser.h"

namespace tavik::load {
struct Game;
}

namespace tavik::tp {

// Writes one line per component of `tp2` (read from `tp2_file`) to `out`:
// "N: name" with the component's number and its name in the first
// language (read from that language's TRA files; @n or #n as written when
// they do not have it), then its flags: [SUBCOMPONENT group], [FORCED_SUBCOMPONENT
// group], [INSTALL_BY_DEFAULT], [LABEL label], and its requirements in
// written order, [REQUIRE_COMPONENT tp2 n], [FORBID_COMPONENT tp2 n],
// [REQUIRE_PREDICATE value as written]. The libraries the script includes
// are parsed first, where their names do not depend on what is known only
// while installing; a library that does not parse fails with its parse
// error. Nothing is written into the game.
void list_components(const load::Game& game, const std::string& tp2_file,
                     const tp2parser::Tp2File& tp2, std::FILE* out);

}  // namespace tavik::tp
