// The KEY index reader, its listings, and its lookup index checked against a
// scan of the resource table (the same first match).

#include <cstdlib>

#include "common.h"
#include "foundation/text.h"
#include "resources/key.h"

using namespace tavik;

namespace {

// Scans in table order, so with duplicates the earliest entry wins. The comparison is exact, so
// the caller upper-cases the name first. The result points into `index` and is null when nothing
// matches.
const key::KeyResource* first_in_table(const key::KeyIndex& index, int type,
                                       const std::string& name) {
  for (const key::KeyResource& r : index.resources)
    if (r.type == type && r.name == name) return &r;
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  key::KeyIndex index;
  try {
    index = key::load_key("fuzz.key", fuzz::bytes_of(data, size));
  } catch (const util::Failure&) {
    return 0;
  }
  std::vector<std::string> archives;
  for (const key::KeyBiff& b : index.biffs) archives.push_back(util::upper(b.file_name));
  key::list_biffs(index, fuzz::sink());
  key::list_biff_contents(index, archives, fuzz::sink());
  key::list_resources(index, fuzz::sink());
  if (key::resource_names(index).size() != index.resources.size()) std::abort();

  std::size_t checked = 0;
  for (const key::KeyResource& r : index.resources) {
    // Each entry costs up to two scans of the whole table, so only the first 256 are checked.
    if (++checked > 256) break;
    const std::string ext = key::type_to_ext(r.type);
    // Lookups go by extension, so a type that does not survive the round trip through its
    // extension cannot be compared with the scan.
    if (key::type_of_ext(ext) != r.type) continue;
    for (const std::string& asked : {r.name, util::lower(r.name)}) {
      const key::KeyResource* found = key::find_entry(index, asked, ext);
      // Compares addresses, not contents: among duplicates both must pick the same entry, and two
      // nulls agree.
      if (found != first_in_table(index, r.type, util::upper(asked))) std::abort();
      try {
        const key::Location where = key::find_resource(index, asked, ext);
        // With three archives, a `biff_index` of 3 must end in `NotFound`, not in a location.
        if (!found || found->biff_index >= index.biffs.size()) std::abort();
        if (where.file_index != static_cast<int>(found->file_index)) std::abort();
      } catch (const key::NotFound&) {
        if (found && found->biff_index < index.biffs.size()) std::abort();
      }
    }
  }
  return 0;
}
