/*
 * Turns IDS resources, lists of a number and a name per line, into lookup tables, and reads the
 * names that are script function signatures into typed parameters. A request goes through Tables,
 * which loads a resource at its first use, has parse_ids decrypt and split it, and keeps the
 * result under the upper-case name. Functions is built on top of a Table, passing each entry
 * through signature_of. Lookups by name ignore case, and pointers handed out lead into storage
 * owned by the object asked.
 */
#include "resources/ids.h"

#include <algorithm>
#include <array>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "resources/key.h"
#include "resources/load.h"

namespace tavik::ids {

namespace {

// The engine's key for its encrypted text files (IDS, 2DA): the bytes after
// the 0xFF 0xFF mark are XOR-ed with it, starting again every 64 bytes.
constexpr std::array<std::uint8_t, 64> text_key = {
    0x88, 0xa8, 0x8f, 0xba, 0x8a, 0xd3, 0xb9, 0xf5, 0xed, 0xb1, 0xcf, 0xea, 0xaa,
    0xe4, 0xb5, 0xfb, 0xeb, 0x82, 0xf9, 0x90, 0xca, 0xc9, 0xb5, 0xe7, 0xdc, 0x8e,
    0xb7, 0xac, 0xee, 0xf7, 0xe0, 0xca, 0x8e, 0xea, 0xca, 0x80, 0xce, 0xc5, 0xad,
    0xb7, 0xc4, 0xd0, 0x84, 0x93, 0xd5, 0xf0, 0xeb, 0xc8, 0xb4, 0x9d, 0xcc, 0xaf,
    0xa5, 0x95, 0xba, 0x99, 0x87, 0xd2, 0x9d, 0x96, 0xf4, 0xe0, 0x8a, 0xcc};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The result is a view into `s`, so it is valid only as long as the text behind it; callers copy
// what they keep.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\f')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\f')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string decrypted(std::string_view bytes) {
  // The casts matter: where char is signed, a raw 0xFF byte is -1 and would never equal 0xFF. Text
  // without the mark comes back unchanged.
  if (bytes.size() < 2 || std::uint8_t(bytes[0]) != 0xFF || std::uint8_t(bytes[1]) != 0xFF)
    return std::string(bytes);
  std::string out(bytes.substr(2));
  // The key position counts from after the mark: file byte 2 meets key byte 0, and so does file
  // byte 66.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(std::uint8_t(out[i]) ^ text_key[i % text_key.size()]);
  return out;
}

Table::Table(std::vector<Entry> entries) : entries_(std::move(entries)) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // try_emplace leaves an existing key alone, so the first line with a given value or name
    // decides the lookup; later duplicates remain only in entries_.
    by_value_.try_emplace(entries_[i].value, i);
    by_name_.try_emplace(util::upper(entries_[i].name), i);
  }
}

const std::string* Table::name_of(std::int32_t value) const {
  const auto it = by_value_.find(value);
  return it == by_value_.end() ? nullptr : &entries_[it->second].name;
}

std::optional<std::int32_t> Table::value_of(std::string_view name) const {
  const auto it = by_name_.find(util::upper(name));
  if (it == by_name_.end()) return std::nullopt;
  return entries_[it->second].value;
}

Table parse_ids(std::string_view raw) {
  const std::string bytes = decrypted(raw);
  std::vector<Entry> entries;
  int line = 1;
  std::size_t pos = 0;
  // `<=` gives an empty text one pass, which adds nothing and ends at the break below.
  while (pos <= bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view text = trimmed(std::string_view(bytes).substr(pos, end - pos));
    std::size_t gap = 0;
    while (gap < text.size() && !is_blank(text[gap])) ++gap;
    // A line of a single word, such as a bare count, has no gap after trimming and is skipped,
    // though it still counts in the line number.
    if (gap < text.size()) {
      const std::string_view name = trimmed(text.substr(gap));
      const std::optional<long long> v = util::int_of_text(text.substr(0, gap));
      if (v && !name.empty())
        // Taken modulo 2^32: 0x80101FEF is a negative number.
        entries.push_back(
            {static_cast<std::int32_t>(static_cast<std::uint32_t>(*v)), std::string(name), line});
    }
    if (end >= bytes.size()) break;
    // CR LF is one line break; a lone CR or LF is one too.
    pos = end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
    ++line;
  }
  return Table(std::move(entries));
}

// "Near(O:Who*,I:Range*DIST)" gives the name Near and two parameters: type O, label Who, no table;
// then type I, label Range, table DIST. One malformed parameter refuses the whole text.
std::optional<Signature> signature_of(std::int32_t id, std::string_view text) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos || open == 0 || text.back() != ')') return std::nullopt;
  Signature sig;
  sig.id = id;
  sig.name = std::string(trimmed(text.substr(0, open)));
  for (char c : sig.name)
    if (!is_name_char(c)) return std::nullopt;
  // The length leaves out both parentheses: "Foo()" has size 5 and `open` 3, so 0 characters
  // remain. The check for a closing ')' keeps this subtraction from going below zero.
  std::string_view list = trimmed(text.substr(open + 1, text.size() - open - 2));
  if (list.empty()) return sig;
  while (true) {
    // Without a comma, npos makes substr take all that is left. A trailing comma leaves an empty
    // last item, which is refused.
    const std::size_t comma = list.find(',');
    const std::string_view item = trimmed(list.substr(0, comma));
    // T:Label*TABLE; the "*" and the table may be missing.
    if (item.size() < 2 || item[1] != ':') return std::nullopt;
    Param p;
    p.type = util::to_upper(item[0]);
    if (std::string_view("OSIPA").find(p.type) == std::string_view::npos) return std::nullopt;
    const std::string_view rest = item.substr(2);
    const std::size_t star = rest.find('*');
    p.label = std::string(trimmed(rest.substr(0, star)));
    if (star != std::string_view::npos) p.table = std::string(trimmed(rest.substr(star + 1)));
    if (p.table.find_first_of("(),* \t") != std::string::npos) return std::nullopt;
    p.text = std::string(item);
    sig.params.push_back(std::move(p));
    if (comma == std::string_view::npos) break;
    list = list.substr(comma + 1);
  }
  return sig;
}

Functions::Functions(const Table& table, const std::string& file) {
  for (const Entry& e : table.entries()) {
    std::optional<Signature> sig = signature_of(e.value, e.name);
    if (!sig) {
      util::log_only("WARNING: [%s] line %d is not a signature\n", file.c_str(), e.line);
      continue;
    }
    sig->line = e.line;
    // The index is taken before the push_back, so it is that of the signature about to be added.
    // Indices stay right when sigs_ reallocates, where pointers would not. Signatures sharing a
    // name or number are all kept, in file order.
    by_name_[util::upper(sig->name)].push_back(sigs_.size());
    by_id_[sig->id].push_back(sigs_.size());
    sigs_.push_back(std::move(*sig));
  }
}

std::vector<const Signature*> Functions::named(std::string_view name) const {
  std::vector<const Signature*> out;
  const auto it = by_name_.find(util::upper(name));
  if (it != by_name_.end())
    for (std::size_t i : it->second) out.push_back(&sigs_[i]);
  return out;
}

std::vector<const Signature*> Functions::numbered(std::int32_t id) const {
  std::vector<const Signature*> out;
  const auto it = by_id_.find(id);
  if (it != by_id_.end())
    for (std::size_t i : it->second) out.push_back(&sigs_[i]);
  return out;
}

// Only the address is kept, so the game must outlive this object.
Tables::Tables(load::Game& game) : game_(&game) {}
Tables::~Tables() = default;

const Table* Tables::find(std::string_view name) {
  const std::string upper = util::upper(name);
  const auto known = tables_.find(upper);
  if (known != tables_.end()) return known->second.get();
  // The slot exists before the search, so a table that isn't found is remembered as null and later
  // calls return at once.
  std::unique_ptr<Table>& slot = tables_[upper];
  // Quietly first: a missing optional table must print nothing, and
  // load_resource prints where it looked before it fails.
  bool present = false;
  for (const std::string& dir : load::search_dirs())
    if (util::file_size(dir + "/" + upper + ".IDS") > 0) present = true;
  // The key is asked only when no search directory holds a non-empty file of that name.
  if (!present && key::find_entry(game_->key, upper, "IDS")) present = true;
  if (present) slot = std::make_unique<Table>(parse_ids(load::load_resource(*game_, true, upper, "IDS").bytes));
  return slot.get();
}

const Functions* Tables::functions(std::string_view name) {
  const std::string upper = util::upper(name);
  const auto known = functions_.find(upper);
  if (known != functions_.end()) return known->second.get();
  std::unique_ptr<Functions>& slot = functions_[upper];
  // find() adds to tables_, not functions_, so `slot` stays a valid reference across the call. A
  // missing table leaves it null, and that is remembered too.
  if (const Table* t = find(upper)) slot = std::make_unique<Functions>(*t, upper + ".IDS");
  return slot.get();
}

}  // namespace tavik::ids
