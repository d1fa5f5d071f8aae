#pragma once
// The comparison tools: what turns one file into another, written as TP2
// and TRA text (--cmp, --dcmp, --tlkcmp) or as a list of what is missing
// (--tcmp).

#include <cstdio>
#include <string>

namespace tavik::load {
struct Game;
}

namespace tavik::compare {

// WRITE_BYTE patches turning file `from` into file `to`; files of different
// sizes are only reported.
void compare_bytes(const std::string& from, const std::string& to, std::FILE* out);
// The REPLACE block turning dialogue `from` into dialogue `to` (both loaded
// through the game, files first).
void compare_dialogues(load::Game& game, const std::string& from, const std::string& to,
                       std::FILE* out);
// STRING_SET lines and their TRA entries turning TLK `from` into TLK `to`.
void compare_string_tables(const std::string& from, const std::string& to, std::FILE* out);
// The translation numbers of `from` (a TRA file, or a directory of them)
// missing from `to`.
void compare_translations(const std::string& from, const std::string& to, std::FILE* out);

}  // namespace tavik::compare
