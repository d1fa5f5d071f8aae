/*
 * Walks the given directories and prints a script: one COPY line per area, creature, item or spell
 * file, then SAY lines for texts whose strrefs lie above the threshold. The outer loop picks files
 * by extension and hands each to the Writer, which loads the bytes, finds strrefs at fixed offsets
 * or through the section and effect tables, and filters them all in say. A file that raises a
 * Failure is logged and the walk goes on.
 */
#include "tools/automate.h"

#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/load.h"
#include "resources/sections.h"
#include "resources/tlk.h"
#include "tools/eff_table.h"

namespace tavik::automate {

namespace {


// Writes by length and not as a format string, so a percent sign in a game text comes out
// unchanged.
void write(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

struct Writer {
  const load::Game& game;
  int threshold;
  std::FILE* out;

  // A SAY line for the strref at `off`, when it is one of the author's own
  // strings: above the threshold and inside the loaded table.
  void say(std::string_view bytes, std::size_t off, const std::string& label) const {
    const std::int32_t v = util::int_at(bytes, off);
    // With a threshold of 62169, strref 62169 is skipped and 62170 is the first that can pass. The
    // test against 0 keeps 0 and -1 out even under a negative threshold.
    if (v <= threshold || v <= 0 || static_cast<std::size_t>(v) >= game.tlk.size()) return;
    write(out, util::format("  SAY %s %s %s\n", label.c_str(),
                            tlk::render_entry(game.tlk, v).c_str(),
                            tlk::render_entry_opt(game.ftlk, v).c_str()));
  }

  void say_at(std::string_view bytes, std::size_t off) const {
    say(bytes, off, util::format("0x%x", static_cast<unsigned>(off)));
  }

  void item_or_spell(std::string_view bytes, const std::string& ext) const {
    say(bytes, 0x08, "NAME1");
    say(bytes, 0x0C, "NAME2");
    if (ext == "CRE") return;
    say(bytes, 0x50, "UNIDENTIFIED_DESC");
    if (ext == "ITM") say(bytes, 0x54, "DESC");
    // The strref of a displayed string sits four bytes into its effect, and position is counted
    // from the start of the file, so the sum is the offset SAY needs.
    for (const eff_table::Effect& e : eff_table::effects_of_itm_spl(bytes))
      if (e.opcode == 139) say_at(bytes, static_cast<std::size_t>(e.position) + 4);
  }

  void area(std::string_view bytes) const {
    // substr alone would accept a shorter file and give a shorter signature.
    util::need(bytes, 0, 8);
    const std::string signature(bytes.substr(0, 8));
    // The regions of a V1.0 area as the area edits know them; an IWD2 area
    // (V9.1) has 16 more header bytes before the same two fields.
    const sections::Section& regions = sections::section_of(sections::are_v1(), "regions");
    std::size_t count_at = regions.count_at, offset_at = regions.offset_at;
    if (signature == "AREAV9.1") {
      count_at += 0x10;
      offset_at += 0x10;
    } else if (signature != "AREAV1.0") {
      write(out, util::format("  // %s files not supported\n", signature.c_str()));
      return;
    }
    const std::size_t count = util::short_at(bytes, count_at);
    const std::int32_t list = util::int_at(bytes, offset_at);
    // Cast to size_t below, a negative offset would wrap round to a huge one.
    if (list < 0)
      throw util::Failure(util::format("region list offset %d is negative", list));
    for (std::size_t i = 0; i < count; ++i)
      say_at(bytes, static_cast<std::size_t>(list) + i * regions.entry_size + sections::region_strref);
  }

  void file(const std::string& path, const std::string& entry, const std::string& ext) const {
    // Written before the file is loaded, so a file that fails still leaves its COPY line. The
    // widths pad but do not cut: "~override/foo.itm~" has 18 characters and gets 12 blanks.
    write(out, util::format("\nCOPY %-30s %-30s\n", ("~" + path + "~").c_str(),
                            ("~override/" + entry + "~").c_str()));
    try {
      const std::string bytes = util::load_file(path);
      if (ext == "ARE")
        area(bytes);
      else
        item_or_spell(bytes, ext);
    } catch (const util::Failure& f) {
      // Pushes out the buffered script text first, so the message follows it when both reach one
      // terminal.
      std::fflush(out);
      util::log_and_print("Error automating [%s] : %s\n", path.c_str(), f.what());
    }
  }
};

}  // namespace

void automate(const load::Game& game, const std::vector<std::string>& dirs, int threshold,
              std::FILE* out) {
  const Writer writer{game, threshold, out};
  for (const std::string& dir : dirs) {
    if (util::is_regular_file(dir)) continue;
    for (const std::string& entry : util::entries_of_directory(dir)) {
      const std::string path = dir + "/" + entry;
      // Directories have a size here too; only files are candidates.
      if (util::file_size(path) <= 0 || util::is_directory(path)) continue;
      // Upper-cased for the comparison alone; the COPY line keeps the file name as the directory
      // gives it.
      const std::string ext = util::upper(util::split_ext(path).second);
      if (ext == "ARE" || ext == "CRE" || ext == "ITM" || ext == "SPL") {
        writer.file(path, entry, ext);
      } else {
        std::fflush(out);
        util::log_and_print("Not automating [%s]\n", path.c_str());
      }
    }
  }
}

}  // namespace tavik::automate
