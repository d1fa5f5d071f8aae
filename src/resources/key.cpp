/*
 * Turns the bytes of a KEY file into a KeyIndex and answers questions about it. load_key checks
 * both tables against the data size, copies them out and builds a hash table, through which single
 * lookups by name and type then go. Listings walk the vectors in file order, while pattern
 * searches use three name arrays made on the first such search. These caches are mutable members
 * of a const index, filled without a lock, so a first use must not run beside another one. They
 * hold positions in `resources`, which must therefore keep its order once they exist.
 */
#include "resources/key.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/fields.h"
#include "foundation/log.h"
#include "foundation/stats.h"
#include "foundation/text.h"

namespace tavik::key {

namespace {

constexpr std::string_view signature = "KEY V1  ";
// The name field fills bytes 0-7 of a resource entry; the type follows at 8 and the locator at 10,
// which makes up the 14 bytes of resource_entry_size.
constexpr std::size_t name_size = 8;

struct TypeName {
  std::string_view ext;
  int type;
};

// The extensions are in upper case because type_of_ext compares its upper-cased argument with them
// exactly. The array length has to equal the number of rows: a larger one would add rows with an
// empty extension and type 0, which an empty extension would then match.
constexpr std::array<TypeName, 31> type_table = {{
    {"BMP", 0x001}, {"MVE", 0x002}, {"WAV", 0x004}, {"WFX", 0x005}, {"PLT", 0x006},
    {"BAM", 0x3E8}, {"WED", 0x3E9}, {"CHU", 0x3EA}, {"TIS", 0x3EB}, {"MOS", 0x3EC},
    {"ITM", 0x3ED}, {"SPL", 0x3EE}, {"BCS", 0x3EF}, {"IDS", 0x3F0}, {"CRE", 0x3F1},
    {"ARE", 0x3F2}, {"DLG", 0x3F3}, {"2DA", 0x3F4}, {"GAM", 0x3F5}, {"STO", 0x3F6},
    {"WMP", 0x3F7}, {"EFF", 0x3F8}, {"BS", 0x3F9},  {"CHR", 0x3FA}, {"VVC", 0x3FB},
    {"VEF", 0x3FC}, {"PRO", 0x3FD}, {"BIO", 0x3FE}, {"BAH", 0x44C}, {"INI", 0x802},
    {"SRC", 0x803},
}};

// The hash of a (type, stored name) pair.
std::size_t lookup_hash(std::uint16_t type, std::string_view name) {
  // The type is mixed into the starting value, so equal names of different types start their
  // probes at unrelated slots.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ type;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  // Shift binds tighter than XOR, so this is h ^ (h >> 29). It brings high bits down, since the
  // callers' mask keeps just the low ones.
  return static_cast<std::size_t>(h ^ h >> 29);
}

// Built once per index: a scan per lookup is far too slow on a full game.
// Only the first entry of each (type, name) goes in, so the answer is the one
// a first-to-last scan would give.
void ensure_lookup(const KeyIndex& index) {
  const std::size_t count = index.resources.size();
  // A changed resource count is the sign of a stale table. The test for emptiness matters for an
  // index without resources: both counts are 0 there, yet lookup_entry still needs slots to derive
  // its mask from.
  if (index.lookup_count == count && !index.lookup.empty()) return;
  // At least twice as many slots as resources leaves half of them empty, so a probe for an absent
  // name comes to an end. With 20 resources the size goes 16, 32, 64.
  std::size_t slots = 16;
  while (slots < count * 2) slots *= 2;
  index.lookup.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const KeyResource& r = index.resources[i];
    std::size_t at = lookup_hash(r.type, r.name) & mask;
    while (true) {
      const std::uint32_t held = index.lookup[at];
      if (held == 0) {
        index.lookup[at] = static_cast<std::uint32_t>(i + 1);
        break;
      }
      const KeyResource& other = index.resources[held - 1];
      if (other.type == r.type && other.name == r.name) break;  // the first one stays
      // Linear probing, wrapped by the mask: with 16 slots, slot 15 is followed by slot 0.
      // lookup_entry has to step in the same way.
      at = (at + 1) & mask;
    }
  }
  index.lookup_count = count;
}

// The first resource of the index with `type` and the stored name `name`.
const KeyResource* lookup_entry(const KeyIndex& index, std::uint16_t type,
                                std::string_view name) {
  ensure_lookup(index);
  const std::size_t mask = index.lookup.size() - 1;
  for (std::size_t at = lookup_hash(type, name) & mask;; at = (at + 1) & mask) {
    const std::uint32_t held = index.lookup[at];
    // Insertion fills the first empty slot on this same path and entries are not removed one by
    // one, so an empty slot proves that the pair is absent.
    if (held == 0) return nullptr;
    const KeyResource& r = index.resources[held - 1];
    if (r.type == type && r.name == name) return &r;
  }
}

KeyIndex parse(const std::string& path, std::string_view bytes) {
  // The signature is tested before the header length, so a short file with other contents is
  // reported as a wrong signature, and one that breaks off after "KEY V1  " as a header cut short.
  if (bytes.size() < signature.size() || bytes.substr(0, signature.size()) != signature)
    throw util::Failure("not a valid KEY file (wrong sig)");
  if (bytes.size() < header_size)
    throw util::Failure(util::format("[%s]: header cut short (%zu bytes)", path.c_str(),
                                     bytes.size()));
  const std::int32_t biff_count = util::int_at(bytes, 8);
  const std::int32_t resource_count = util::int_at(bytes, 12);
  const std::int32_t biff_table = util::int_at(bytes, 16);
  const std::int32_t resource_table = util::int_at(bytes, 20);
  // These checks come before the vectors are sized: the casts to size_t and the offsets computed
  // in the loops rely on counts and positions that fit the data.
  util::check_table(path, "BIFF table", biff_count, biff_table, biff_entry_size, bytes.size());
  util::check_table(path, "resource table", resource_count, resource_table, resource_entry_size,
              bytes.size());

  KeyIndex index;
  index.resources.resize(static_cast<std::size_t>(resource_count));
  for (std::size_t i = 0; i < index.resources.size(); ++i) {
    const std::size_t at = static_cast<std::size_t>(resource_table) + resource_entry_size * i;
    KeyResource& r = index.resources[i];
    r.name = util::text_at(bytes, at, name_size);
    r.type = util::short_at(bytes, at + 8);
    // One 32-bit value packs three indices. For 0x00204005 the low 14 bits give file_index 5, the
    // next six give tileset_index 1 and the top twelve give biff_index 2. The BIFF index is not
    // compared with the archive table here; its users do that.
    const std::uint32_t locator = util::int32_at(bytes, at + 10);
    r.file_index = locator & 0x3FFF;
    r.tileset_index = locator >> 14 & 0x3F;
    r.biff_index = locator >> 20;
  }
  index.biffs.resize(static_cast<std::size_t>(biff_count));
  for (std::size_t i = 0; i < index.biffs.size(); ++i) {
    const std::size_t at = static_cast<std::size_t>(biff_table) + biff_entry_size * i;
    KeyBiff& b = index.biffs[i];
    b.length = util::int_at(bytes, at);
    // Archive names lie outside the fixed-size entries, at an offset taken from the file, so each
    // needs its own bounds check before it is read.
    const std::uint32_t name_at = util::int32_at(bytes, at + 4);
    const std::uint16_t name_length = util::short_at(bytes, at + 8);
    b.locations = util::short_at(bytes, at + 10);
    if (!util::table_fits(static_cast<long long>(bytes.size()), name_at, name_length, 1))
      throw util::Failure(util::format(
          "[%s]: name of BIFF entry %zu (%u bytes at 0x%x) runs past the end of the file "
          "(%zu bytes)",
          path.c_str(), i, static_cast<unsigned>(name_length), name_at, bytes.size()));
    b.file_name = util::text_at(bytes, name_at, name_length);
  }
  // The table stores positions and not pointers, so it stays valid when the index is copied or
  // moved out to the caller.
  ensure_lookup(index);
  return index;
}

}  // namespace

KeyIndex load_key(const std::string& path, std::string_view bytes) {
  return stats::time("unmarshal KEY", [&] {
    KeyIndex index = parse(path, bytes);
    util::log_or_print("[%s] %d BIFFs, %d resources\n", path.c_str(),
                       static_cast<int>(index.biffs.size()),
                       static_cast<int>(index.resources.size()));
    return index;
  });
}

// The extension comes without its dot: "bam" gives 0x3E8, while ".bam" gives nullopt.
std::optional<int> type_of_ext(std::string_view ext) {
  const std::string wanted = util::upper(ext);
  for (const TypeName& t : type_table)
    if (t.ext == wanted) return t.type;
  return std::nullopt;
}

int ext_to_type(std::string_view ext) {
  if (const std::optional<int> type = type_of_ext(ext)) return *type;
  util::log_and_print("ERROR: unknown resource extension [%s]\n", util::upper(ext).c_str());
  throw NotFound();
}

// The hexadecimal text for an unknown type does not lead back to it: type_of_ext has no row for
// such text, so a resource listed that way cannot be looked up by it.
std::string type_to_ext(int type) {
  for (const TypeName& t : type_table)
    if (t.type == type) return std::string(t.ext);
  return util::format("0x%X", static_cast<unsigned>(type));
}

// The result points into index.resources and is valid as long as that vector is neither destroyed
// nor changed. The upper-cased name is compared byte for byte with the stored one.
const KeyResource* find_entry(const KeyIndex& index, std::string_view name,
                              std::string_view ext) {
  const std::optional<int> type = type_of_ext(ext);
  if (!type) return nullptr;
  return lookup_entry(index, static_cast<std::uint16_t>(*type), util::upper(name));
}

Location find_resource(const KeyIndex& index, std::string_view name, std::string_view ext) {
  ext_to_type(ext);  // the message and the failure for an unknown extension
  const KeyResource* r = find_entry(index, name, ext);
  // An entry whose archive number lies outside the table is treated like a missing one, which also
  // guards the indexing of `biffs` below.
  if (!r || r->biff_index >= index.biffs.size()) throw NotFound();
  Location where;
  where.biff = index.biffs[r->biff_index].file_name;
  std::replace(where.biff.begin(), where.biff.end(), ':', '/');
  where.file_index = static_cast<int>(r->file_index);
  where.tileset_index = static_cast<int>(r->tileset_index);
  return where;
}

void list_biffs(const KeyIndex& index, std::FILE* out) {
  for (const KeyBiff& b : index.biffs)
    std::fprintf(out, "[%s]\t%9d bytes, %3d locations\n", b.file_name.c_str(), b.length,
                 static_cast<int>(b.locations));
}

void list_biff_contents(const KeyIndex& index, const std::vector<std::string>& names,
                        std::FILE* out) {
  // Archive names are compared without regard to case, and with "/" and "\"
  // alike: keys of one game store data\x.bif, of another data/x.bif, and
  // either spelling names the same archive.
  const auto fold = [](std::string name) {
    for (char& c : name) c = c == '/' ? '\\' : util::to_upper(c);
    return name;
  };
  std::vector<std::string> wanted;
  for (const std::string& n : names) wanted.push_back(fold(n));
  // One flag per archive, worked out once, spares the resource loop from folding and comparing
  // names again.
  std::vector<char> listed(index.biffs.size(), 0);
  for (std::size_t b = 0; b < index.biffs.size(); ++b)
    listed[b] = std::find(wanted.begin(), wanted.end(), fold(index.biffs[b].file_name)) != wanted.end();
  for (const KeyResource& r : index.resources) {
    // The range test has to stand first, because `listed` has one element per archive.
    if (r.biff_index >= index.biffs.size() || !listed[r.biff_index]) continue;
    const std::string& file_name = index.biffs[r.biff_index].file_name;
    const std::string ext = type_to_ext(r.type);
    const std::uint32_t at = ext == "TIS" ? r.tileset_index : r.file_index;
    std::fprintf(out, "[%s] contains %8s.%3s at index %d\n", file_name.c_str(), r.name.c_str(),
                 ext.c_str(), static_cast<int>(at));
  }
}

void list_resources(const KeyIndex& index, std::FILE* out) {
  for (const KeyResource& r : index.resources)
    std::fprintf(out, "%s.%s\n", r.name.c_str(), type_to_ext(r.type).c_str());
}

namespace {

// -1, 0 or 1 as the folded name `folded_name`, cut to the length of
// `start`, sorts before, equal to or after `start`.
int compare_start(std::string_view folded_name, std::string_view start) {
  // With start "sw1", "sw1h01.itm" gives 0 and the shorter "sw" gives -1. This agrees with the
  // order of the full names, as the two binary searches in names_matching require.
  const int order = folded_name.substr(0, start.size()).compare(start);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void ensure_names(const KeyIndex& index) {
  const std::size_t count = index.resources.size();
  if (index.names.size() == count && index.names_by_folded.size() == count &&
      index.folded_names.size() == count)
    return;
  index.names.clear();
  index.names.reserve(count);
  for (const KeyResource& r : index.resources) {
    std::string& n = index.names.emplace_back(r.name);
    n += '.';
    n += type_to_ext(r.type);
  }
  index.folded_names.clear();
  index.folded_names.reserve(count);
  for (const std::string& n : index.names) index.folded_names.push_back(util::lower(n));
  // Positions are sorted instead of the strings, so `names` keeps table order. Equal folded names
  // may end up in either order among themselves.
  index.names_by_folded.resize(count);
  for (std::size_t i = 0; i < count; ++i) index.names_by_folded[i] = static_cast<std::uint32_t>(i);
  const std::vector<std::string>& folded = index.folded_names;
  std::sort(index.names_by_folded.begin(), index.names_by_folded.end(),
            [&](std::uint32_t a, std::uint32_t b) { return folded[a] < folded[b]; });
}

}  // namespace

const std::vector<std::string>& resource_names(const KeyIndex& index) {
  ensure_names(index);
  return index.names;
}

std::vector<std::size_t> names_matching(const KeyIndex& index, const util::Regex& re) {
  ensure_names(index);
  const std::vector<std::string>& names = index.names;
  std::vector<std::size_t> found;
  // Every match starts with the pattern's leading characters, so only the
  // names starting with them, folded, can match: one range of the sorted
  // order. Folding with util::to_lower keeps every name the pattern can
  // match, whichever folding the pattern itself uses.
  std::string start(re.leading_run());
  // Without a literal beginning there is no range to narrow down to, so the names are tried in
  // table order and the result needs no sorting.
  if (start.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (re.match_at(names[i], 0)) found.push_back(i);
    return found;
  }
  for (char& c : start) c = util::to_lower(c);
  const auto& order = index.names_by_folded;
  const std::vector<std::string>& folded = index.folded_names;
  const auto first = std::partition_point(order.begin(), order.end(), [&](std::uint32_t i) {
    return compare_start(folded[i], start) < 0;
  });
  // From `first` on, names beginning with `start` come before the greater ones, so a second binary
  // search finds where they end.
  const auto last = std::partition_point(first, order.end(), [&](std::uint32_t i) {
    return compare_start(folded[i], start) == 0;
  });
  for (auto it = first; it != last; ++it)
    if (re.match_at(names[*it], 0)) found.push_back(*it);
  // The hits were gathered in alphabetical order; sorting the positions brings back the table
  // order that callers are promised.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tavik::key
