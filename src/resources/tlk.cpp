/*
 * Loads string tables from TLK files and saves them again, with texts and sounds kept as views
 * into shared memory. Loading puts the file's bytes into a reference-counted Block, and
 * read_entries points the entries' Texts into it; the last Text or BlockHold to let go frees it.
 * TextIndex pairs text hashes with strrefs and puts off hashing and sorting until a lookup, after
 * which find_string compares the candidates with the tables themselves. Saving writes the header
 * and entry table first, then the texts in the same order. A second, smaller format holds single
 * strings with their strrefs.
 */
#include "resources/tlk.h"

#include "foundation/backup.h"
#include "foundation/codepage.h"
#include "foundation/fields.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/stats.h"
#include "foundation/text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <ostream>

namespace tavik::tlk {

// Header and bytes share one allocation, the bytes following the header. The block starts with no
// users, so the caller has to take hold of it through a Text or a BlockHold, or nothing will
// release it.
Text::Block* Text::Block::make(std::size_t size) {
  const std::size_t length = sizeof(Block) + size;
  Block* b = nullptr;
  // A failed mapping leaves b null and falls through to operator new, so a large block can come
  // from either source. The length stored in `mapped`, 0 for operator new, tells release() which
  // one it was.
  if (size >= mapped_from)
    if (char* p = util::map_memory(length)) b = new (p) Block{nullptr, 0, length, size};
  if (b == nullptr) b = new (::operator new(length)) Block{nullptr, 0, 0, size};
  b->base = b->bytes();
  return b;
}

// Takes over the mapped file: base points at the file's own bytes instead of the room behind the
// header, and release() unmaps them.
Text::Block* Text::Block::of_file(const char* bytes, std::size_t size) {
  // The header lives in memory of its own like the blocks of large tables,
  // which is where the entries pointing at it are.
  if (char* p = util::map_memory(sizeof(Block))) return new (p) Block{bytes, 0, sizeof(Block), size, true};
  try {
    return new Block{bytes, 0, 0, size, true};
  } catch (...) {
    // The mapping already belongs to this function, so it must be given back when the header
    // cannot be allocated.
    util::unmap_file(bytes, size);
    throw;
  }
}

// Gives up one user. The last one unmaps the file, if there is one, while base and size can still
// be read, and then frees the header the way it was obtained.
void Text::Block::release() {
  if (--users != 0) return;
  if (file) util::unmap_file(base, size);
  if (mapped != 0) {
    // Copied out because `mapped` is a member and must not be read once the destructor has run.
    const std::size_t length = mapped;
    this->~Block();
    util::unmap_memory(reinterpret_cast<char*>(this), length);
  } else {
    this->~Block();
    ::operator delete(this);
  }
}

namespace {

// Holds a block while it is filled and read, so that it goes when no entry
// came to view it (or when reading fails).
struct BlockHold {
  Text::Block* block;
  explicit BlockHold(Text::Block* b) : block(b) { ++block->users; }
  BlockHold(const BlockHold&) = delete;
  BlockHold& operator=(const BlockHold&) = delete;
  ~BlockHold() { block->release(); }
};

}  // namespace

// The view must lie inside the block, since only its distance from base and its size are kept,
// each in 32 bits. An empty view takes no block, so an empty text keeps no memory alive.
Text::Text(Block* block, std::string_view view) {
  if (view.empty()) return;
  const std::size_t offset = static_cast<std::size_t>(view.data() - block->base);
  if (offset > UINT32_MAX || view.size() > UINT32_MAX)
    throw util::Failure(util::format("text of %zu bytes too long", view.size()));
  // Set only after the range check, so a throw leaves the block's user count as it was.
  block_ = block;
  offset_ = static_cast<std::uint32_t>(offset);
  size_ = static_cast<std::uint32_t>(view.size());
  hold();
}

void Text::hold() {
  if (block_) ++block_->users;
}

void Text::drop() {
  if (block_) block_->release();
  reset();
}

void Text::set(std::string_view s) {
  if (s.empty()) return;
  // Checked before the block is made: a fresh block has no users, so a throw from the Text
  // constructor below would leave it unreleased. With the size in range and an offset of 0, that
  // constructor has nothing to throw for.
  if (s.size() > UINT32_MAX)
    throw util::Failure(util::format("text of %zu bytes too long", s.size()));
  Block* b = Block::make(s.size());
  std::memcpy(b->bytes(), s.data(), s.size());
  *this = Text(b, std::string_view(b->bytes(), s.size()));
}


namespace {

constexpr std::string_view signature = "TLK V1  ";

// Offsets within one 26-byte entry.
constexpr std::size_t sound_at = 2;
constexpr std::size_t sound_size = 8;
constexpr std::size_t volume_at = 10;
constexpr std::size_t pitch_at = 14;
constexpr std::size_t text_offset_at = 18;
constexpr std::size_t text_length_at = 22;

// Length of a zero-padded field: a name that fills all n bytes has no terminator, and then n
// itself is the length.
std::size_t strnlen_of(const char* p, std::size_t n) {
  const void* nul = std::memchr(p, 0, n);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : n;
}

Table read_entries(const std::string& name, Text::Block* block, std::string_view bytes) {
  const std::int32_t count = util::int_at(bytes, 10);
  const std::int32_t data_offset = util::int_at(bytes, 14);
  // Widened so that the range checks below work in 64 bits.
  const long long size = static_cast<long long>(bytes.size());
  // Checked before anything is allocated: the count comes straight from the file.
  util::check_table(name, "entry table", count, header_size, entry_size, bytes.size());
  Table table(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t at = header_size + entry_size * static_cast<std::size_t>(i);
    TlkEntry& e = table[static_cast<std::size_t>(i)];
    e.flags = util::short_at(bytes, at);
    util::need(bytes, at + sound_at, sound_size);
    const char* sound = bytes.data() + at + sound_at;
    // A view into the table's own block: the sounds are not copied.
    e.sound = Text(block, {sound, strnlen_of(sound, sound_size)});
    e.volume_variance = util::int_at(bytes, at + volume_at);
    e.pitch_variance = util::int_at(bytes, at + pitch_at);
    const std::int32_t text_offset = util::int_at(bytes, at + text_offset_at);
    const std::int32_t text_length = util::int_at(bytes, at + text_length_at);
    // Comes before the range check, so an entry without text is accepted whatever its offset field
    // holds.
    if (text_length == 0) continue;
    // Two 32-bit fields can add up to more than 32 signed bits: 2000000000 + 2000000000 would
    // overflow an int. The largest possible sum, 4294967294, still fits the unsigned 32-bit offset
    // of a Text.
    const long long start = static_cast<long long>(data_offset) + text_offset;
    // The length is compared with what remains after start, which start > size has already shown
    // not to be negative. With a size of 1000 and a start of 990, a length of 10 passes and 11 is
    // reported.
    if (data_offset < 0 || text_offset < 0 || text_length < 0 || start > size ||
        text_length > size - start) {
      util::log_or_print("[%s] error with string entry %d: %d + %d %d %d\n", name.c_str(), i,
                         data_offset, text_offset, text_length, static_cast<int>(size));
      // One bad text does not fail the load: the entry keeps its flags, sound and variances, its
      // text stays empty, and the strrefs after it do not shift.
      continue;
    }
    e.text = Text(block, bytes.substr(static_cast<std::size_t>(start),
                                      static_cast<std::size_t>(text_length)));
  }
  return table;
}

}  // namespace

namespace {

// Used for both the stored texts and the searched one, so equal texts get equal hashes. Different
// texts may share a hash too, which is why a match still has to be compared.
std::size_t text_hash(std::string_view text) { return std::hash<std::string_view>()(text); }

}  // namespace

void TextIndex::clear() {
  entries_.clear();
  sorted_ = 0;
  indexed_ = 0;
  hashed_ = 0;
  changed_ = false;
}

void TextIndex::rebuild(const Table& table) {
  clear();
  extend(table);
}

// Only notes how far the table reaches. If 100 entries were hashed and the table grows to 120, the
// next lookup hashes 100 to 119. After a change flagged in changed_, or when the table has become
// shorter, the old pairs are dropped and the next lookup starts again at entry 0.
void TextIndex::extend(const Table& table) {
  if (changed_ || table.size() < indexed_) {
    clear();
  }
  indexed_ = table.size();
}

// Hashes the texts as they are at the time of the lookup, not as they were at extend(). The
// smaller of the two sizes is used in case the table has shrunk since then.
void TextIndex::catch_up(const Table& table) const {
  const std::size_t end = std::min(indexed_, table.size());
  if (hashed_ >= end) return;
  entries_.reserve(entries_.size() + (end - hashed_));
  for (std::size_t i = hashed_; i < end; ++i)
    entries_.emplace_back(text_hash(table[i].text), static_cast<int>(i));
  hashed_ = end;
}

// Adds a pair without removing earlier ones for the same strref, so a strref can be found under an
// old text or twice. find_string copes with both, because it checks the current entry and stops at
// the first match.
void TextIndex::add(std::string_view text, int strref) {
  entries_.emplace_back(text_hash(text), strref);
}

// The first sorted_ pairs are in order and newer ones wait behind them. Sorting just that tail and
// merging it in spares a full sort after a few additions.
void TextIndex::sort_pending() const {
  if (sorted_ == entries_.size()) return;
  const auto middle = entries_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  // Pairs compare by hash and then by strref, so strrefs under one hash come out in ascending
  // order. find_string relies on this to get the highest first.
  std::sort(middle, entries_.end());
  std::inplace_merge(entries_.begin(), middle, entries_.end());
  sorted_ = entries_.size();
}

// Returns the strrefs whose hash matches, or nullptr when there are none. The result points to
// found_, which the next call overwrites. Although const, this updates the index, so lookups from
// several threads need a lock.
const std::vector<int>* TextIndex::strrefs_of(const Table& table, std::string_view text) const {
  catch_up(table);
  sort_pending();
  const std::size_t h = text_hash(text);
  // INT_MIN sorts before any other strref, so the search lands on the first pair with this hash.
  auto it = std::lower_bound(entries_.begin(), entries_.end(),
                             std::pair<std::size_t, int>(h, INT_MIN));
  found_.clear();
  for (; it != entries_.end() && it->first == h; ++it) found_.push_back(it->second);
  return found_.empty() ? nullptr : &found_;
}

std::ostream& operator<<(std::ostream& out, const Text& text) { return out << text.view(); }

namespace {

// The entries of the table file whose bytes `block` holds. The block lives
// while an entry views it (and is freed here when none does).
Table load_from_block(const std::string& name, Text::Block* block) {
  const BlockHold hold(block);
  const std::string_view bytes(block->base, block->size);
  return stats::time("unmarshal TLK", [&] {
    // A wrong signature fails outside the try block below, so it is thrown without the "ERROR
    // unmarshaling" line in the log.
    if (bytes.size() < signature.size() || bytes.substr(0, signature.size()) != signature)
      throw util::Failure("not a valid TLK file (wrong sig)");
    Table table;
    try {
      table = read_entries(name, block, bytes);
    } catch (const util::Failure&) {
      util::log_and_print("ERROR unmarshaling TLK file [%s]", name.c_str());
      throw;
    }
    util::log_or_print("[%s] %d string entries\n", name.c_str(), static_cast<int>(table.size()));
    return table;
  });
}

}  // namespace

// The entries view the block's bytes, so the input is copied into a block first and the caller may
// free its own buffer afterwards.
Table load_tlk(const std::string& name, std::string_view bytes) {
  const BlockHold hold(Text::Block::make(bytes.size()));
  if (!bytes.empty()) std::memcpy(hold.block->bytes(), bytes.data(), bytes.size());
  return load_from_block(name, hold.block);
}

Table read_tlk_file(const std::string& path) {
  // Filled by one of the two callbacks: the first supplies a buffer for the file to be read into,
  // the second takes over a mapping. As the hold is taken at once, the block is released if
  // anything later throws.
  std::optional<BlockHold> hold;
  util::load_file_mapped(
      path, mapped_from,
      [&](std::size_t n) {
        hold.emplace(Text::Block::make(n));
        return hold->block->bytes();
      },
      [&](const char* bytes, std::size_t n) { hold.emplace(Text::Block::of_file(bytes, n)); });
  return load_from_block(path, hold->block);
}

namespace {

// The header and the entry table of the TLK V1 file of `entries`: the
// file up to where the texts start, one after the other.
std::string entry_table(const Table& entries, std::size_t room_for_texts) {
  const std::size_t n = entries.size();
  const std::size_t size = header_size + entry_size * n;
  std::string out;
  // tlk_bytes passes the total text size here, so appending the texts does not reallocate;
  // write_tlk_file passes 0 because it writes them separately.
  out.reserve(size + room_for_texts);
  out.resize(size, '\0');
  out.replace(0, signature.size(), signature);
  util::put_short_at(out, 8, 0);  // language
  util::put_int_at(out, 10, static_cast<std::int32_t>(n));
  // The texts start right behind the entry table, so its end is the data offset that read_entries
  // adds to each text offset.
  util::put_int_at(out, 14, static_cast<std::int32_t>(size));
  std::size_t text_offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const TlkEntry& e = entries[i];
    const std::size_t at = header_size + entry_size * i;
    util::put_short_at(out, at, e.flags);
    // The sound name cut to its field, the rest of the field left as zeros.
    const std::string_view sound = e.sound.view().substr(0, sound_size);
    if (!sound.empty()) std::memcpy(out.data() + at + sound_at, sound.data(), sound.size());
    util::put_int_at(out, at + volume_at, e.volume_variance);
    util::put_int_at(out, at + pitch_at, e.pitch_variance);
    // Offsets count from the start of the texts. Texts of 5, 0 and 7 bytes get the offsets 0, 5
    // and 5, which holds only if the callers write them in table order with nothing between them.
    util::put_int_at(out, at + text_offset_at, static_cast<std::int32_t>(text_offset));
    util::put_int_at(out, at + text_length_at, static_cast<std::int32_t>(e.text.size()));
    text_offset += e.text.size();
  }
  return out;
}

void report_saved(const std::string& name, const Table& entries) {
  util::log_and_print("[%s] created, %d string entries\n", name.c_str(),
                      static_cast<int>(entries.size()));
}

}  // namespace

std::string tlk_bytes(const Table& entries) {
  return stats::time("marshal TLK", [&] {
    std::size_t text_total = 0;
    for (const TlkEntry& e : entries) text_total += e.text.size();
    std::string out = entry_table(entries, text_total);
    for (const TlkEntry& e : entries) out += e.text;
    return out;
  });
}

namespace {

constexpr std::string_view saved_signature = "TVKSTRS1";
// flags, sound, volume and pitch variances, text length
constexpr std::size_t saved_entry_size = 2 + 8 + 4 + 4 + 4;
// strref, has-female byte, one entry
constexpr std::size_t smallest_saved_string = 4 + 1 + saved_entry_size;

void append_saved_entry(std::string& out, const TlkEntry& e) {
  out += util::short_to_bytes(e.flags);
  out += util::fixed_size_text(e.sound, 8);
  out += util::int_to_bytes(e.volume_variance);
  out += util::int_to_bytes(e.pitch_variance);
  out += util::int_to_bytes(static_cast<std::int32_t>(e.text.size()));
  out += e.text;
}

// Reads one entry at off and moves off past it. The fixed fields take 22 bytes, with the length at
// 18, so an entry with a 5-byte text advances off by 27.
TlkEntry saved_entry_at(std::string_view bytes, std::size_t& off) {
  TlkEntry e;
  e.flags = util::short_at(bytes, off);
  e.sound = util::text_at(bytes, off + 2, 8);
  e.volume_variance = util::int_at(bytes, off + 10);
  e.pitch_variance = util::int_at(bytes, off + 14);
  const std::int32_t length = util::int_at(bytes, off + 18);
  off += saved_entry_size;
  // A negative length is refused first, since the cast would turn it into a huge unsigned number.
  if (length < 0 || static_cast<std::size_t>(length) > bytes.size() - off)
    throw util::Failure(util::format("a text of %d bytes at 0x%zx runs past the end", length, off));
  e.text = bytes.substr(off, static_cast<std::size_t>(length));
  off += static_cast<std::size_t>(length);
  return e;
}

}  // namespace

// The byte after the strref says whether a female entry follows the male one; load_saved_strings
// needs it to know where the next string begins.
std::string saved_strings_bytes(const std::vector<SavedString>& saved) {
  std::string out(saved_signature);
  out += util::int_to_bytes(static_cast<std::int32_t>(saved.size()));
  for (const SavedString& s : saved) {
    out += util::int_to_bytes(s.strref);
    out += static_cast<char>(s.female ? 1 : 0);
    append_saved_entry(out, s.male);
    if (s.female) append_saved_entry(out, *s.female);
  }
  return out;
}

std::vector<SavedString> load_saved_strings(std::string_view bytes, const std::string& name) {
  // substr stops at the end of a short buffer, so a file of fewer than 8 bytes simply compares
  // unequal.
  if (bytes.substr(0, saved_signature.size()) != saved_signature)
    throw util::Failure(util::format("[%s] is not a file of saved strings", name.c_str()));
  try {
    std::size_t off = saved_signature.size();
    const std::int32_t count = util::int_at(bytes, off);
    off += 4;
    // Keeps a damaged count from allocating a huge vector. A string takes at least 27 bytes, so a
    // 100-byte file has 88 left after signature and count and can hold at most 3.
    if (count < 0 || static_cast<std::size_t>(count) > (bytes.size() - off) / smallest_saved_string)
      throw util::Failure(util::format("%d saved strings cannot fit in %zu bytes", count,
                                       bytes.size()));
    std::vector<SavedString> out(static_cast<std::size_t>(count));
    for (SavedString& s : out) {
      s.strref = util::int_at(bytes, off);
      const bool has_female = util::byte_at(bytes, off + 4) != 0;
      off += 5;
      s.male = saved_entry_at(bytes, off);
      if (has_female) s.female = saved_entry_at(bytes, off);
    }
    return out;
  } catch (const util::Failure& f) {
    // The helpers do not know which file they read, so its name is put in front of their message
    // here.
    throw util::Failure(util::format("[%s]: %s", name.c_str(), f.what()));
  }
}

// Builds the whole file in memory and closes `out`, so the caller cannot write anything after it.
void save_tlk(const std::string& name, const Table& entries, util::OutFile& out) {
  const std::string bytes = tlk_bytes(entries);
  stats::time("saving files", [&] {
    out.write(bytes);
    out.close();
    return 0;
  });
  report_saved(name, entries);
}

namespace {

// The file of `entries` written through `write_whole` (beside the target,
// then renamed, or only beside it).
template <class WriteWhole>
void write_tlk_file(const std::string& name, const Table& entries, WriteWhole write_whole) {
  // The texts go to the file straight from the table: a merged game's
  // table would otherwise be copied whole into memory first.
  const std::string table = stats::time("marshal TLK", [&] { return entry_table(entries, 0); });
  stats::time("saving files", [&] {
    write_whole(name, [&](util::OutFile& out) {
      out.write(table);
      // Gathered into pieces of about a megabyte: one write per text costs
      // more than copying the texts.
      constexpr std::size_t piece = std::size_t(1) << 20;
      std::string buffer;
      buffer.reserve(piece);
      for (const TlkEntry& e : entries) {
        // The buffer is written out before a text that would take it past 1048576 bytes: with
        // 1000000 gathered, a text of 100000 goes into the next piece.
        if (buffer.size() + e.text.size() > piece && !buffer.empty()) {
          out.write(buffer);
          buffer.clear();
        }
        // A text larger than a piece skips the buffer. The check above has already emptied it, so
        // the texts stay in the order their offsets assume.
        if (e.text.size() > piece)
          out.write(e.text);
        else
          buffer += e.text;
      }
      if (!buffer.empty()) out.write(buffer);
    });
    return 0;
  });
}

}  // namespace

void save_tlk(const std::string& name, const Table& entries) {
  write_tlk_file(name, entries, [](const std::string& n, const auto& w) {
    util::write_whole_file_with(n, w);
  });
  report_saved(name, entries);
}

std::string pair_marker_of(const std::string& path) { return path + ".tavik-pair"; }

// Both files are written completely beside their targets before commit_together is called, so a
// failure while writing either one leaves both old tables in place.
void save_tlk_pair(const std::string& male_name, const Table& male, const std::string& female_name,
                   const Table& female) {
  const auto beside = [](const std::string& n, const auto& w) { util::write_whole_file_beside(n, w); };
  write_tlk_file(male_name, male, beside);
  try {
    write_tlk_file(female_name, female, beside);
  } catch (const util::Failure&) {
    // The male file is already written under its temporary name and will not be committed now, so
    // it is removed. The path is resolved first, as it is for the commit.
    util::remove_file(util::temp_name_for(util::resolve_path(male_name)));
    throw;
  }
  // The marker's name comes from the resolved male path, so code that looks for it has to resolve
  // the path the same way.
  const std::string marker = pair_marker_of(util::resolve_path(male_name));
  util::commit_together(marker, {util::resolve_path(male_name), util::resolve_path(female_name)});
  report_saved(male_name, male);
  report_saved(female_name, female);
}

std::string render_entry(const Table& table, int n) {
  // A strref outside the table gives a placeholder text instead of an error, so callers can print
  // the result unchecked.
  if (n < 0 || static_cast<std::size_t>(n) >= table.size())
    return util::format("<Invalid Strref %d>", n);
  const TlkEntry& e = table[static_cast<std::size_t>(n)];
  std::string out;
  // The 5 extra bytes are the two tildes, the space and the two brackets: text Hello with sound
  // ABC becomes ~Hello~ [ABC].
  out.reserve(e.text.size() + e.sound.size() + 5);
  out += '~';
  out += e.text;
  out += '~';
  if (!e.sound.empty()) {
    out += " [";
    out += e.sound;
    out += ']';
  }
  return out;
}

// Empty means there is no table. An entry with empty text still renders as ~~, so the two cases
// stay distinct.
std::string render_entry_opt(const Table* table, int n) {
  return table ? render_entry(*table, n) : std::string();
}

std::string render_entry_opt(const std::optional<Table>& table, int n) {
  return table ? render_entry(*table, n) : std::string();
}

void display_string(const Table& male, const Table* female, int number, std::FILE* out) {
  const std::string male_text = render_entry(male, number);
  const std::string female_text = render_entry_opt(female, number);
  // The short form is used when there is no female table or both render alike. If the female table
  // is too short for the number, its placeholder differs and both lines are printed.
  if (!female_text.empty() && female_text != male_text)
    util::print_to(out, "String #%d is %s (MALE)\nString #%d is %s (FEMALE)\n", number,
                   male_text.c_str(), number, female_text.c_str());
  else
    util::print_to(out, "String #%d is %s\n", number, male_text.c_str());
}

void find_strings(const Table& table, const std::vector<std::string>& patterns,
                  util::Case folding, std::FILE* out) {
  std::vector<util::Regex> regexes;
  // Compiled once up front, since each pattern may be tried on every text of the table.
  for (const std::string& p : patterns) regexes.emplace_back(p, folding);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string_view text = table[i].text;
    for (const util::Regex& re : regexes) {
      if (re.search(text, 0)) {
        const int n = static_cast<int>(i);
        util::print_to(out, "String #%d is %s\n", n, render_entry(table, n).c_str());
        // One matching pattern is enough, so a string that fits several is printed once.
        break;
      }
    }
  }
}

// Finds an existing strref whose text and sound equal the local string's, in the female table as
// well when there is one. Flags and variances are not compared. The index looks at male texts
// only, so the female side is checked per candidate.
std::optional<int> find_string(const LocalString& local, const Table& male, const Table* female,
                               const TextIndex& index) {
  const std::vector<int>* candidates = index.strrefs_of(male, local.male_text);
  if (!candidates) return std::nullopt;
  // Recorded from strref 0 upward: walking backwards gives the highest first.
  for (auto it = candidates->rbegin(); it != candidates->rend(); ++it) {
    const std::size_t c = static_cast<std::size_t>(*it);
    // The index may be stale after in-place changes; the current entry decides.
    if (c >= male.size()) continue;
    if (male[c].text != local.male_text || male[c].sound != local.male_sound) continue;
    if (female) {
      if (c >= female->size()) continue;
      const TlkEntry& f = (*female)[c];
      if (f.text != local.female_text || f.sound != local.female_sound) continue;
    }
    return *it;
  }
  return std::nullopt;
}

std::optional<int> find_string(const LocalString& local, const Table& male,
                               const std::optional<Table>& female, const TextIndex& index) {
  return find_string(local, male, female ? &*female : nullptr, index);
}

TextIndex index_texts(const Table& table) {
  TextIndex index;
  index.rebuild(table);
  return index;
}

std::pair<TlkEntry, TlkEntry> entries_of_local(const LocalString& local) {
  return {TlkEntry{new_entry_flags, local.male_sound, 0, 0, local.male_text},
          TlkEntry{new_entry_flags, local.female_sound, 0, 0, local.female_text}};
}

// True only if all text beyond ASCII is valid UTF-8 and there is some of it. A purely ASCII table
// gives false, since it reads the same either way and proves nothing.
bool looks_utf8(const Table& table) {
  bool beyond_ascii = false;
  for (const TlkEntry& e : table) {
    const std::string_view text = e.text;
    for (std::size_t i = 0; i < text.size();) {
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        ++i;
        continue;
      }
      const std::size_t n = codepage::utf8_length(text.substr(i));
      // One invalid sequence settles it for the whole table: a lone byte E9 before an ASCII
      // letter, an accented e in a single-byte codepage, is not UTF-8, while C3 A9 is and counts
      // as 2 bytes.
      if (n == 0) return false;
      beyond_ascii = true;
      i += n;
    }
  }
  return beyond_ascii;
}

}  // namespace tavik::tlk
