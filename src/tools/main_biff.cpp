// The archive tools: --list-biffs, --list-files, --biff, the --biff-type /
// --biff-str search and --biff-get.

#include "foundation/backup.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"
#include "resources/key.h"
#include "resources/load.h"
#include "tools/main.h"
#include "tools/main_tools.h"

namespace tavik::main {

namespace {

// Writes the archived copy of `name` (NAME.EXT) to out_dir/name. A failure
// is reported on the console and does not stop the other extractions.
void extract_one(load::Game& game, const std::string& name, const std::string& out_dir) {
  // The try covers both the lookup and the write, so a resource that can't be loaded and a file
  // that can't be saved both end as one console line. Only util::Failure is caught; another
  // exception type would leave the loop in extract_resources.
  try {
    const auto [base, ext] = util::split_ext(util::upper(name));
    const load::Resource res = load::load_resource(game, false, base, ext);
    // The lookup uses the upper-cased name, but the file keeps the spelling passed in: foo.itm is
    // looked up as FOO and ITM and written to out_dir/foo.itm.
    const std::string dest = out_dir + "/" + name;
    stats::time("saving files", [&] { util::write_whole_file(dest, res.bytes, true); });
    util::log_and_print("[%s] %d bytes, created from [%s]\n", dest.c_str(),
                        static_cast<int>(res.bytes.size()), res.source.c_str());
  } catch (const util::Failure& f) {
    print_to(util::console(), "[%s] %s\n", name.c_str(), f.what());
    std::fflush(util::console());
  }
}

}  // namespace

void list_biffs(const load::Game& game, std::FILE* out) { key::list_biffs(game.key, out); }

void list_files(const load::Game& game, std::FILE* out) { key::list_resources(game.key, out); }

void list_biff_contents(const load::Game& game, const std::vector<std::string>& names,
                        std::FILE* out) {
  std::vector<std::string> upper_names;
  for (const std::string& n : names) upper_names.push_back(util::upper(n));
  key::list_biff_contents(game.key, upper_names, out);
}

void search_biffs(load::Game& game, const std::vector<std::string>& extensions,
                  const std::vector<std::string>& patterns, std::FILE* out) {
  load::search_archives(game, out, extensions, patterns);
}

void extract_resources(load::Game& game, const std::string& pattern, const std::string& out_dir) {
  // Built outside the try in extract_one, so a failure here ends the whole call before a file is
  // written.
  const util::Regex re(pattern, true);
  const std::vector<std::string>& names = key::resource_names(game.key);
  // The results are positions in names, so both must come from the same unchanged key.
  const std::vector<std::size_t> found = key::names_matching(game.key, re);
  for (const std::size_t i : found) extract_one(game, names[i], out_dir);
  // With no match the pattern itself is tried as a literal file name, which yields either the file
  // or an error line, so the request never passes silently.
  if (found.empty()) extract_one(game, pattern, out_dir);
}

void run_biff_tools(const RunSettings& settings, load::Game& game) {
  std::FILE* out = settings.text_output;
  if (settings.list_biffs) list_biffs(game, out);
  if (settings.list_files) list_files(game, out);
  if (!settings.biff_names.empty()) list_biff_contents(game, settings.biff_names, out);
  // The search needs both lists: --biff-type ITM alone gives the warning, and neither option gives
  // no output.
  if (!settings.biff_types.empty() && !settings.biff_patterns.empty())
    search_biffs(game, settings.biff_types, settings.biff_patterns, out);
  else if (!settings.biff_types.empty() || !settings.biff_patterns.empty())
    util::log_and_print("WARNING: Please specify both --biff-type EXT and --biff-str STRING\n");
  // Pushes the listings out before the extractions start to report their own progress.
  std::fflush(out);
  for (const std::string& pattern : settings.biff_get_patterns)
    extract_resources(game, pattern, settings.out_dir);
}

}  // namespace tavik::main
