/*
 * Describes five binary formats as tables of sections, each located by an offset field in the
 * header, and uses the tables to check and edit a file held in memory. format_of picks a table by
 * signature; problems lists what is inconsistent, while the Layout constructor throws on the first
 * such finding. A Layout rereads offsets and counts from the buffer on each call, so its answers
 * follow earlier edits. To add entries, take a place from end_of or entry, call grow, then
 * set_count; to remove, call shrink, then set_count. The count comes last because shifting the
 * offsets walks entries by the count still in the header.
 */
#include "resources/sections.h"

#include <algorithm>

#include "foundation/fields.h"
#include "foundation/text.h"

namespace tavik::sections {

namespace {

using u32 = std::uint32_t;

// Widths: offsets are dwords everywhere; counts are words or dwords.
constexpr std::uint8_t word = 2;
constexpr std::uint8_t dword = 4;

// Both positions are places in the header, not file offsets of data. The offset position comes
// first here even where the header stores the count before it, as for the area regions (offset at
// 0x5C, count at 0x5A).
Section counted(std::string_view name, u32 offset_at, u32 count_at, std::uint8_t count_size,
                u32 entry_size) {
  Section s;
  s.name = name;
  s.offset_at = offset_at;
  s.count_at = count_at;
  s.count_size = count_size;
  s.entry_size = entry_size;
  return s;
}

// A count_size of 0 is the mark that no count is stored; read_count, section_problem and set_count
// branch on it, and count_at is then not read.
Section fixed(std::string_view name, u32 offset_at, u32 count, u32 entry_size) {
  Section s;
  s.name = name;
  s.offset_at = offset_at;
  s.count_size = 0;
  s.fixed_count = count;
  s.entry_size = entry_size;
  return s;
}

std::uint64_t read_count(std::string_view bytes, const Section& s) {
  if (s.count_size == 0) return s.fixed_count;
  return s.count_size == word ? util::short_at(bytes, s.count_at) : util::int32_at(bytes, s.count_at);
}

// The entry size can depend on the file: with a non-zero byte at wide_at, three creature effects
// take 3 * 264 = 792 bytes instead of 3 * 48 = 144.
u32 size_of_entry(std::string_view bytes, const Section& s) {
  if (s.wide_size != 0 && util::byte_at(bytes, s.wide_at) != 0) return s.wide_size;
  return s.entry_size;
}

// Names are printed with %.*s and a length because a string_view need not end in a zero byte.
std::string describe(std::string_view bytes, const Section& s) {
  const u32 off = util::int32_at(bytes, s.offset_at);
  if (s.count_size == 0)
    return util::format("the %.*s section (offset 0x%x at header 0x%x, %u entries of %u bytes)",
                        int(s.name.size()), s.name.data(), off, s.offset_at, s.fixed_count,
                        size_of_entry(bytes, s));
  return util::format(
      "the %.*s section (offset 0x%x at header 0x%x, count %llu at header 0x%x, entries of %u "
      "bytes)",
      int(s.name.size()), s.name.data(), off, s.offset_at,
      static_cast<unsigned long long>(read_count(bytes, s)), s.count_at, size_of_entry(bytes, s));
}

// The problem with one section of a buffer whose header is complete, or
// an empty text. Empty sections below the header are tolerated: they hold
// nothing, and appending to one places it at the end of the file first.
std::string section_problem(std::string_view bytes, const Format& f, const Section& s) {
  const std::uint64_t off = util::int32_at(bytes, s.offset_at);
  const std::uint64_t count = read_count(bytes, s);
  // A zero offset is an absent section, unless its count says it holds
  // entries (those would lie in the header).
  if (off == 0 && !s.required && (s.count_size == 0 || count == 0)) return {};
  // The product is taken in 64 bits, as a 4-byte count can overflow 32: 0x10000000 entries of 20
  // bytes are 0x140000000, which would wrap to 0x40000000.
  const std::uint64_t length = count * size_of_entry(bytes, s);
  // The first test keeps the subtraction from going below zero. In a 1000-byte file, ten 12-byte
  // entries at 900 need 120 bytes where 100 remain, so they are refused; an empty section exactly
  // at the end passes.
  if (off > bytes.size() || length > bytes.size() - off)
    return util::format("%s is outside the file (%zu bytes)", describe(bytes, s).c_str(),
                        bytes.size());
  if (length != 0 && off < f.header_size)
    return util::format("%s overlaps the %zu-byte %.*s header", describe(bytes, s).c_str(),
                        f.header_size, int(f.name.size()), f.name.data());
  return {};
}

// Two non-empty sections that share bytes: an insert into one would tear
// the other apart.
std::string overlap_problem(std::string_view bytes, const Section& a, const Section& b) {
  const std::uint64_t a_off = util::int32_at(bytes, a.offset_at);
  const std::uint64_t b_off = util::int32_at(bytes, b.offset_at);
  const std::uint64_t a_end = a_off + read_count(bytes, a) * size_of_entry(bytes, a);
  const std::uint64_t b_end = b_off + read_count(bytes, b) * size_of_entry(bytes, b);
  // Absent and empty sections own no bytes, so they may share an offset with anything.
  if (a_off == 0 || b_off == 0 || a_off == a_end || b_off == b_end) return {};
  // Ends are exclusive, so sections may touch: two 12-byte entries at 0x2D4 end at 0x2EC, where
  // the next section may start.
  if (a_off >= b_end || b_off >= a_end) return {};
  return util::format("%s overlaps %s", describe(bytes, a).c_str(), describe(bytes, b).c_str());
}

// Gives "not", "short" or an empty text, which the constructor and problems compare literally. The
// signature is tested first, so a file cut off inside its signature counts as "not", never as
// "short".
std::string signature_problem(std::string_view bytes, const Format& f) {
  if (bytes.substr(0, f.signature.size()) != f.signature) return "not";
  if (bytes.size() < f.header_size) return "short";
  return {};
}

Format make_cre() {
  // The first text names the format in messages and the second is compared with the file's first
  // bytes; they differ for stores and areas. Then come the header size, the sections and the inner
  // offsets.
  Format f{"CRE V1.0", "CRE V1.0", 0x2D4, {}, {}};
  f.sections = {
      counted("known spells", 0x2A0, 0x2A4, dword, 12),
      counted("memorization info", 0x2A8, 0x2AC, dword, 16),
      counted("memorized spells", 0x2B0, 0x2B4, dword, 12),
      // 38 slots, the selected weapon and its ability: 40 words.
      fixed("item slots", 0x2B8, 40, 2),
      counted("items", 0x2BC, 0x2C0, dword, 20),
      counted("effects", 0x2C4, 0x2C8, dword, 48),
  };
  // Index 3 is the item slots and back() below is the effects, so reordering or appending sections
  // must keep these in step. Being required, the slots get no pass for a zero offset: their 80
  // bytes would then lie in the header, which section_problem reports.
  f.sections[3].required = true;
  // Byte 0x33 chooses the effect version: 0 the 48-byte records of items
  // and spells, 1 the 264-byte body of an effect file.
  f.sections.back().wide_size = 264;
  f.sections.back().wide_at = 0x33;
  return f;
}

Format make_sto() {
  Format f{"STO V1.0", "STORV1.0", 0x9C, {}, {}};
  f.sections = {
      counted("items purchased", 0x2C, 0x30, dword, 4),
      counted("items for sale", 0x34, 0x38, dword, 28),
      counted("drinks", 0x4C, 0x50, dword, 20),
      counted("cures", 0x70, 0x74, dword, 12),
  };
  return f;
}

// Items and spells: the abilities, and the one table holding every effect
// (the global list and each ability's list are runs of it, so it has no
// count of its own).
Format make_itm_spl(std::string_view name, std::string_view signature, u32 ability_size) {
  // Items and spells share this header and differ in ability size. The feature blocks' count of 0
  // gives them length 0, so only their start is checked against the file size, and overlap_problem
  // passes over them.
  Format f{name, signature, 0x72, {}, {}};
  f.sections = {
      counted("abilities", 0x64, 0x68, word, ability_size),
      fixed("feature blocks", 0x6A, 0, 48),
  };
  return f;
}

// Songs and rest interruptions are single records without a count field. They are not required, so
// a zero offset means the area has none.
Format make_are() {
  Format f{"ARE V1.0", "AREAV1.0", 0x11C, {}, {}};
  f.sections = {
      counted("actors", 0x54, 0x58, word, 0x110),
      counted("regions", 0x5C, 0x5A, word, 0xC4),
      counted("spawn points", 0x60, 0x64, dword, 0xC8),
      counted("entrances", 0x68, 0x6C, dword, 0x68),
      counted("containers", 0x70, 0x74, word, 0xC0),
      counted("items", 0x78, 0x76, word, 0x14),
      counted("vertices", 0x7C, 0x80, word, 4),
      counted("ambients", 0x84, 0x82, word, 0xD4),
      counted("variables", 0x88, 0x8C, dword, 0x54),
      // The count field holds the bitmask's size in bytes.
      counted("explored bitmask", 0xA0, 0x9C, dword, 1),
      counted("doors", 0xA8, 0xA4, dword, 0xC8),
      counted("animations", 0xB0, 0xAC, dword, 0x4C),
      counted("tiled objects", 0xB8, 0xB4, dword, 0x68),
      fixed("songs", 0xBC, 1, 0x90),
      fixed("rest interruptions", 0xC0, 1, 0xE4),
      counted("automap notes", 0xC4, 0xC8, dword, 0x34),
      counted("projectile traps", 0xCC, 0xD0, dword, 0x1C),
  };
  // An actor may carry its creature inside the area, a projectile trap its
  // effects: both are file offsets stored in the entry.
  f.inner_offsets = {{"actors", 0x88}, {"projectile traps", 0x08}};
  return f;
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references to it, and
// the pointers format_of returns, stay valid and are not the caller's to free.
const Format& cre_v1() {
  static const Format f = make_cre();
  return f;
}
const Format& sto_v1() {
  static const Format f = make_sto();
  return f;
}
const Format& itm_v1() {
  static const Format f = make_itm_spl("ITM V1", "ITM V1  ", 56);
  return f;
}
const Format& spl_v1() {
  static const Format f = make_itm_spl("SPL V1", "SPL V1  ", 40);
  return f;
}
const Format& are_v1() {
  static const Format f = make_are();
  return f;
}

// Looks at the signature alone, so a file with a truncated header still gets its format. Bytes
// shorter than a signature, empty ones included, match nothing and give null.
const Format* format_of(std::string_view bytes) {
  for (const Format* f : {&cre_v1(), &sto_v1(), &itm_v1(), &spl_v1(), &are_v1()})
    if (bytes.substr(0, f->signature.size()) == f->signature) return f;
  return nullptr;
}

std::string not_a_file(std::string_view keyword, const Format& f, std::string_view bytes) {
  const std::string start = util::text_at(bytes, 0, std::min<std::size_t>(8, bytes.size()));
  return util::format("%.*s: not a %.*s file (it starts with [%s])", int(keyword.size()),
                      keyword.data(), int(f.name.size()), f.name.data(), start.c_str());
}

std::string too_short(std::string_view keyword, const Format& f, std::size_t size) {
  return util::format("%.*s: the file is %zu bytes, shorter than the %zu-byte %.*s header",
                      int(keyword.size()), keyword.data(), size, f.header_size,
                      int(f.name.size()), f.name.data());
}

// Each section is checked by itself before any pair is compared, so the offsets and lengths used
// for overlaps are already known to lie inside the file.
Layout::Layout(std::string& buffer, const Format& format, std::string_view keyword)
    : buffer_(buffer), format_(format), keyword_(keyword) {
  const std::string sig = signature_problem(buffer_, format_);
  if (sig == "not") throw util::Failure(not_a_file(keyword_, format_, buffer_));
  if (sig == "short") throw util::Failure(too_short(keyword_, format_, buffer_.size()));
  for (const Section& s : format_.sections) {
    const std::string p = section_problem(buffer_, format_, s);
    if (!p.empty()) throw util::Failure(keyword_ + ": " + p);
  }
  for (std::size_t i = 0; i < format_.sections.size(); ++i)
    for (std::size_t j = i + 1; j < format_.sections.size(); ++j) {
      const std::string p = overlap_problem(buffer_, format_.sections[i], format_.sections[j]);
      if (!p.empty()) throw util::Failure(keyword_ + ": " + p);
    }
}

// An unknown name throws rather than giving an empty result, so a misspelt section name fails at
// its first use.
const Section& section_of(const Format& f, std::string_view name) {
  for (const Section& s : f.sections)
    if (s.name == name) return s;
  throw util::Failure(util::format("%.*s has no %.*s section", int(f.name.size()), f.name.data(),
                                   int(name.size()), name.data()));
}

const Section& Layout::section(std::string_view name) const { return section_of(format_, name); }

std::uint32_t Layout::offset(std::string_view name) const {
  return util::int32_at(buffer_, section(name).offset_at);
}

std::uint32_t Layout::count(std::string_view name) const {
  return static_cast<std::uint32_t>(read_count(buffer_, section(name)));
}

std::uint32_t Layout::entry_size(std::string_view name) const {
  return size_of_entry(buffer_, section(name));
}

// No check that i is below the count: i equal to the count gives the place just past the last
// entry, which end_of relies on.
std::size_t Layout::entry(std::string_view name, std::size_t i) const {
  return std::size_t(offset(name)) + i * entry_size(name);
}

// Not a plain query: for an absent section it writes the file's end into the header offset, so
// that a following grow there has a valid start. For the feature blocks, whose count is fixed at
// 0, the result is their start.
std::size_t Layout::end_of(std::string_view name) {
  const Section& s = section(name);
  const std::uint32_t off = offset(name);
  // An empty section whose offset points into the header is treated as absent too, since inserting
  // there would split the header.
  if (off == 0 || (off < format_.header_size && count(name) == 0)) {
    // An absent section: it starts where the file ends.
    if (buffer_.size() > 0xFFFFFFFFu)
      throw util::Failure(keyword_ + ": the file is too large for a 4-byte offset");
    util::put_int_at(buffer_, s.offset_at, static_cast<std::int32_t>(buffer_.size()));
    return buffer_.size();
  }
  return entry(name, count(name));
}

void Layout::set_count(std::string_view name, std::uint64_t value) {
  const Section& s = section(name);
  const std::uint64_t limit = s.count_size == word ? 0xFFFFu : 0xFFFFFFFFu;
  // A section without a count field refuses every value, even 0. A 2-byte field takes up to 65535;
  // 65536 throws instead of being stored as 0.
  if (s.count_size == 0 || value > limit)
    throw util::Failure(util::format("%s: %llu does not fit in the %d-byte field count of %.*s",
                                     keyword_.c_str(), static_cast<unsigned long long>(value),
                                     int(s.count_size), int(name.size()), name.data()));
  if (s.count_size == word)
    util::put_short_at(buffer_, s.count_at, static_cast<std::uint16_t>(value));
  else
    util::put_int_at(buffer_, s.count_at, static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

// Every offset is changed in place before the bytes go in or out: the
// header lies before p, and each offset kept inside an entry is found
// through the header as it still is, at the place it still has.
void Layout::move_offsets(std::string_view name, std::size_t p, std::int64_t delta) {
  // These places are gathered before any header offset changes, since entry reads the header. With
  // actors at 0x11C, the field of actor 2 lies at 0x11C + 2 * 0x110 + 0x88 = 0x3C4. A count raised
  // beforehand would take in bytes that are not an entry yet.
  std::vector<std::size_t> inner;
  for (const InnerOffset& io : format_.inner_offsets) {
    if (offset(io.section) == 0) continue;
    for (std::size_t i = 0, n = count(io.section); i < n; ++i)
      inner.push_back(entry(io.section, i) + io.at);
  }
  const auto moved = [&](std::uint64_t v) -> std::uint64_t {
    if (v == 0) return 0;
    // An offset equal to p moves as well: inserting 12 bytes at 0x300 turns 0x300 into 0x30C and
    // leaves 0x2FF alone.
    if (delta > 0) return v >= p ? v + std::uint64_t(delta) : v;
    // A section that started inside the removed bytes can only have been
    // empty: it now starts where they were.
    const std::uint64_t n = std::uint64_t(-delta);
    // Removing 0x18 bytes at 0x300 leaves 0x300 as it is, brings 0x310 and 0x318 to 0x300, and
    // turns 0x330 into 0x318.
    if (v <= p) return v;
    return v >= p + n ? v - n : p;
  };
  const auto put = [&](std::size_t at, std::uint64_t v) {
    if (v > 0xFFFFFFFFu)
      throw util::Failure(keyword_ + ": the file grows too large for a 4-byte offset");
    util::put_int_at(buffer_, at, static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
  };
  // The named section keeps its start, so bytes inserted at its very beginning become part of it,
  // while other sections starting at the same place move behind them.
  for (const Section& s : format_.sections)
    if (s.name != name) put(s.offset_at, moved(util::int32_at(buffer_, s.offset_at)));
  for (const std::size_t at : inner) put(at, moved(util::int32_at(buffer_, at)));
}

// The new bytes are zero and belong to the named section, whose count is left as it was.
void Layout::grow(std::string_view name, std::size_t p, std::size_t n) {
  // Inserting at the very end of the file is allowed. A place inside the header is not, as the
  // header fields must stay at their fixed positions.
  if (p < format_.header_size || p > buffer_.size())
    throw util::Failure(util::format("%s: cannot insert at 0x%zx of a %zu-byte file",
                                     keyword_.c_str(), p, buffer_.size()));
  move_offsets(name, p, static_cast<std::int64_t>(n));
  buffer_.insert(p, n, '\0');
}

void Layout::shrink(std::string_view name, std::size_t p, std::size_t n) {
  // The size of the tail is computed only after p is known to be within the buffer, so the
  // subtraction cannot wrap.
  if (p < format_.header_size || p > buffer_.size() || buffer_.size() - p < n)
    throw util::Failure(util::format("%s: cannot remove %zu bytes at 0x%zx of a %zu-byte file",
                                     keyword_.c_str(), n, p, buffer_.size()));
  // The offsets are adjusted while the removed bytes are still present, because the inner fields
  // are addressed by their old places; those inside the removed range are erased with it.
  move_offsets(name, p, -static_cast<std::int64_t>(n));
  buffer_.erase(p, n);
}

// Gathers findings instead of throwing, with the format's name in place of a keyword. A wrong
// signature or short header ends the check at once, since the section fields could not be relied
// on.
std::vector<std::string> problems(std::string_view bytes, const Format& format) {
  const std::string sig = signature_problem(bytes, format);
  if (sig == "not") return {not_a_file(format.name, format, bytes)};
  if (sig == "short") return {too_short(format.name, format, bytes.size())};
  std::vector<std::string> out;
  for (const Section& s : format.sections) {
    std::string p = section_problem(bytes, format, s);
    if (!p.empty()) out.push_back(std::move(p));
  }
  // Overlaps are looked for only when every section passed alone; otherwise one bad offset would
  // be reported again for each section it happens to cross.
  if (!out.empty()) return out;
  for (std::size_t i = 0; i < format.sections.size(); ++i)
    for (std::size_t j = i + 1; j < format.sections.size(); ++j) {
      std::string p = overlap_problem(bytes, format.sections[i], format.sections[j]);
      if (!p.empty()) out.push_back(std::move(p));
    }
  return out;
}

}  // namespace tavik::sections
