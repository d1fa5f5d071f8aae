#pragma once
// The script files a run reads, for the run driver and the installer alike:
// D dialogue sources and TRA translations for the dialogue compiler, the
// compiled dialogues saved, and TP2 mod scripts with the cache of their
// trees.

#include <memory>
#include <string>

#include "script/tp2parser.h"

namespace tavik::load {
struct Game;
}

namespace tavik::script_sources {

// The TP2 tree of `file` ("parsing .TP files"). A file that cannot be read or
// parsed reaches the caller as util::Failure. The file is read at every call;
// until forget_tp2_trees, the tree is parsed again only when its text
// changed, so uninstalling and putting back, which read a script once per
// component, share one tree.
std::shared_ptr<const tp2parser::Tp2File> parse_tp2_file(const std::string& file);
// Drops the trees parse_tp2_file keeps (at the end of a script run: the
// string tables are written after it, when the run holds the most memory).
void forget_tp2_trees();

// Binds the translations of TRA `file` in the compiler's top table. An empty
// file is skipped silently, a missing one with a warning. Throws after "ERROR: problem loading /
// parsing TRA file [...]".
void load_tra_file(const std::string& file);
// The same for the text of `file`, already read (a file held in memory).
void load_tra_text(const std::string& file, const std::string& text);

// Queues the actions of D `file` in front of those already pending. Throws
// after "ERROR: problem loading / parsing D file [...]" (a missing file too).
void parse_d_file(const std::string& file);
// The same for the text of `file`, already read.
void parse_d_text(const std::string& file, std::string text);

// Compiles the pending actions and writes every dialogue of the compiler's
// table as out_dir/NAME.DLG (making out_dir when missing), drawing each
// when the run draws pictures; the compiler is reset in every case. Throws
// after "ERROR: problem processing D files: ...".
void compile_and_save_dialogues(load::Game& game, const std::string& out_dir);

}  // namespace tavik::script_sources
