#pragma once
// The source-to-source conversions of D and TP2 files: --forceify (inline
// texts that DIALOG.TLK holds get their !N) and --traify (inline texts move
// to a TRA file as @N).

#include <string>

namespace tavik::load {
struct Game;
}

namespace tavik::convert {

// Rewrites D or TP2 file `input` into `output`, prefixing every inline text
// that DIALOG.TLK already holds with its !N. Throws after printing
// "ERROR: problem force-ifying file [...]".
void forceify_file(load::Game& game, const std::string& input, const std::string& output);

// Rewrites D or TP2 file `input` into `output` with every inline text turned
// into @N (from `first_number` on), and writes the texts into the TRA file
// beside `output`. Throws after printing "ERROR: problem tra-ifying file [...]".
void traify_file(const std::string& input, const std::string& output, int first_number);

}  // namespace tavik::convert
