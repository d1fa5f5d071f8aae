#pragma once
// The KEY V1 resource index (chitin.key): which archive and entry holds each
// game resource, and the table of resource types and their extensions.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/text.h"
#include "foundation/util_regex.h"

namespace tavik::key {

constexpr std::size_t header_size = 24;
constexpr std::size_t biff_entry_size = 12;
constexpr std::size_t resource_entry_size = 14;

// One archive named by the index.
struct KeyBiff {
  std::int32_t length = 0;    // archive size in bytes as recorded
  std::string file_name;      // as recorded (directory part, backslashes)
  std::uint16_t locations = 0;
};

// One indexed resource.
struct KeyResource {
  std::string name;  // up to 8 characters, case as stored
  std::uint16_t type = 0;
  std::uint32_t file_index = 0;     // locator bits 0-13
  std::uint32_t tileset_index = 0;  // locator bits 14-19 (counts from 1)
  std::uint32_t biff_index = 0;     // locator bits 20-31
};

// The parsed index. Default-constructed, it is the empty index that stands in
// when no game is loaded.
struct KeyIndex {
  std::vector<KeyBiff> biffs;
  std::vector<KeyResource> resources;

  // (type, stored name) -> first resource of the table with them; built on
  // the first lookup, so a full game's 60,000 entries are not scanned per
  // lookup. An open-addressing table: each slot holds a resource's position
  // plus one, 0 for an empty slot; its size is a power of two.
  mutable std::vector<std::uint32_t> lookup;
  mutable std::size_t lookup_count = 0;

  // Every resource's "NAME.EXT" in table order, and their positions ordered
  // by the names folded (util::to_lower): made once, at the first search by
  // pattern, so a pattern costs one pass over the names that can match.
  mutable std::vector<std::string> names;
  mutable std::vector<std::string> folded_names;  // util::to_lower of each
  mutable std::vector<std::uint32_t> names_by_folded;
};

// The condition "not found": a lookup of an unknown extension or resource.
struct NotFound : util::Failure {
  NotFound() : util::Failure("not found") {}
};

// Where find_resource found a resource.
struct Location {
  std::string biff;  // archive file name, every ":" turned into "/"
  int file_index = 0;
  int tileset_index = 0;
};

// Parses a KEY V1 file; `path` is used in messages. Logs "[path] N BIFFs, M
// resources". Throws util::Failure "not a valid KEY file (wrong sig)" on a bad
// signature, and a failure naming the table when a table or name lies outside
// the data.
KeyIndex load_key(const std::string& path, std::string_view bytes);

// The type number of an extension (upper-cased first). Unknown: prints
// "ERROR: unknown resource extension [EXT]" and throws NotFound.
int ext_to_type(std::string_view ext);
// The same without any message: nullopt for an unknown extension.
std::optional<int> type_of_ext(std::string_view ext);
// The extension of a type number; "0x%X" of the number when unknown.
std::string type_to_ext(int type);

// The first resource of the table with this type and the upper-cased name.
// Throws NotFound when there is none or its BIFF index is outside the table
// (and after ext_to_type's message for an unknown extension).
Location find_resource(const KeyIndex& index, std::string_view name, std::string_view ext);
// The same lookup giving the table entry, or null; no message, no throw
// (an unknown extension gives null).
const KeyResource* find_entry(const KeyIndex& index, std::string_view name, std::string_view ext);

// "[name]\t%9d bytes, %3d locations" for every archive, in table order.
void list_biffs(const KeyIndex& index, std::FILE* out);
// "[archive] contains %8s.%3s at index N" for every resource whose archive's
// upper-cased file name is one of `names` (given upper-cased); N is the
// tileset index for TIS, else the file index.
void list_biff_contents(const KeyIndex& index, const std::vector<std::string>& names,
                        std::FILE* out);
// "name.ext" for every resource, one a line, in table order.
void list_resources(const KeyIndex& index, std::FILE* out);
// "name.ext" for every resource, in table order (made once per index).
const std::vector<std::string>& resource_names(const KeyIndex& index);
// The positions, in table order, of the resources whose "name.ext" `re`
// matches from its first character. Only the names that start with the
// pattern's leading ordinary characters are tried.
std::vector<std::size_t> names_matching(const KeyIndex& index, const util::Regex& re);

}  // namespace tavik::key
