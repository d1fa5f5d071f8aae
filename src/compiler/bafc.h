#pragma once
// The AI-script compiler: BAF source trees to compiled scripts (BCS), and
// compiled scripts back to BAF text, against the game's IDS tables.
//
// Compiling looks each call up in TRIGGER.IDS or ACTION.IDS by name and
// number of arguments, and fills the fields of the compiled record from the
// signature's parameters in order. Decompiling picks, among the lines of a
// number, the first whose parameters account for every field that is set,
// and prints it in one fixed layout, so that compiling the text gives the
// same bytes back.

#include <string>
#include <string_view>

#include "resources/bcs.h"
#include "script/baf.h"

namespace tavik::load {
struct Game;
}
namespace tavik::ids {
class Tables;
}

namespace tavik::bafc {

// The compiled form of `script`. A call, argument or symbol that does not
// fit prints the "[file] SCRIPT ERROR ..." report pointing at it and throws
// util::Failure with the message. @n arguments are resolved through the
// dialogue compiler's translations (new texts are queued as new strings).
bcs::Script compile(ids::Tables& tables, const baf::Script& script);

// The BAF text of `script` (`file` names it in warnings). Throws
// util::Failure for a trigger, action or object identifier that its table
// lacks, and when TRIGGER.IDS, ACTION.IDS or (for an object with an
// identifier) OBJECT.IDS is missing.
std::string decompile(ids::Tables& tables, const bcs::Script& script, const std::string& file);

// Throws util::Failure "this game's scripts use objects of N numbers; only
// the 12-number layout is supported" unless `numbers` is 12, after a line
// naming the game's family.
void require_layout(const load::Game& game, int numbers);

// One job each, with tables read afresh from the game:
// the bytes of BAF source `source` compiled (parse, then the check that the
// game's scripts have the 12-number object layout, then compile);
std::string compile_baf(load::Game& game, const std::string& file, std::string_view source);
// the BAF text of compiled script `bytes`.
std::string decompile_bcs(load::Game& game, const std::string& file, std::string_view bytes);

// The files of a run: compiled script NAME.EXT (`base` upper-cased, its
// directory kept), found through the game, files first, decompiled to
// out_dir/NAME.BAF; and BAF file `file` compiled to out_dir/NAME.BCS. A
// failure prints "ERROR: problem decompiling [...]" (compiling) and is passed on.
void decompile_to_file(load::Game& game, const std::string& base, const std::string& ext,
                       const std::string& out_dir);
void compile_to_file(load::Game& game, const std::string& file, const std::string& out_dir);

}  // namespace tavik::bafc
