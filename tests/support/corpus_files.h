#pragma once
// The D files of the shared corpus of real mods, read as the program reads
// them.

#include <map>
#include <string>
#include <vector>

namespace tavik::testing {

// The variables a D file writes outside its texts and comments, each with a
// value that lets the file be read: a number after "#" ("#%strref%"), else
// the name itself (a word, or the keyword it spells). The installer gives
// the real values; a parse only needs a word where the file has one.
std::map<std::string, std::string> variables_outside_texts(const std::string& text);

// The text of a D file with those variables put in.
std::string with_variables_given(const std::string& text);

// Every .d file under `root` (any letter case of the extension), by its path
// relative to `root`, in path order.
std::map<std::string, std::string> corpus_d_files(const std::string& root);

}  // namespace tavik::testing
