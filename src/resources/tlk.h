#pragma once
// The TLK V1 string table: reading, writing, rendering entries for D and TRA
// output, and finding an existing entry equal to an inline text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/backup.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"

namespace tavik::tlk {

constexpr std::size_t header_size = 18;
constexpr std::size_t entry_size = 26;
// Flags of the entries this program adds.
constexpr std::uint16_t new_entry_flags = 7;

// The text or sound name of an entry: immutable bytes in a shared block.
// A table read from a file views one block holding the whole file, so
// reading a table costs no allocation per entry; text the program sets gets
// a block of its own. Copies share the block, which goes with its last
// text. Reads as a std::string_view.
class Text {
 public:
  // A count of the texts using it and where their bytes are: after this
  // header, or in a file's mapping.
  struct Block {
    const char* base = nullptr;
    std::size_t users = 0;   // texts viewing these bytes
    std::size_t mapped = 0;  // length of the mapping holding the block; 0: operator new
    std::size_t size = 0;
    bool file = false;       // `base` is a file's mapping (see util::load_file_mapped)

    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    // A block for `size` bytes; large ones are mapped (see util::map_memory).
    static Block* make(std::size_t size);
    // A block viewing the `size` bytes of a mapped file.
    static Block* of_file(const char* bytes, std::size_t size);
    void release();
  };

  Text() = default;
  Text(std::string_view s) { set(s); }
  Text(const std::string& s) { set(s); }
  Text(const char* s) { set(s); }
  Text(const Text& o) : block_(o.block_), offset_(o.offset_), size_(o.size_) { hold(); }
  Text(Text&& o) noexcept : block_(o.block_), offset_(o.offset_), size_(o.size_) { o.reset(); }
  ~Text() { drop(); }
  Text& operator=(const Text& o) {
    Text copy(o);
    swap(copy);
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    Text moved(std::move(o));
    swap(moved);
    return *this;
  }
  Text& operator=(std::string_view s) { return *this = Text(s); }
  Text& operator=(const std::string& s) { return *this = Text(std::string_view(s)); }
  Text& operator=(const char* s) { return *this = Text(std::string_view(s)); }

  // `view` lies inside the bytes of `block` (see load_tlk).
  Text(Block* block, std::string_view view);

  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const { return block_ ? block_->base + offset_ : ""; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }

 private:
  void set(std::string_view s);
  void hold();
  void drop();
  void reset() {
    block_ = nullptr;
    offset_ = 0;
    size_ = 0;
  }
  void swap(Text& o) noexcept {
    std::swap(block_, o.block_);
    std::swap(offset_, o.offset_);
    std::swap(size_, o.size_);
  }

  // Sixteen bytes, so that a table of a hundred thousand entries stays small.
  Block* block_ = nullptr;  // null for the empty text
  std::uint32_t offset_ = 0;  // of the bytes in the block's
  std::uint32_t size_ = 0;
};

std::ostream& operator<<(std::ostream& out, const Text& text);

// One string of the table; its strref is its index in the table.
struct TlkEntry {
  std::uint16_t flags = 0;
  Text sound;  // resource name of the spoken sound, "" for none
  std::int32_t volume_variance = 0;
  std::int32_t pitch_variance = 0;
  Text text;  // bytes in the game's code page
  bool operator==(const TlkEntry&) const = default;
};

// Text blocks and entry tables of at least this many bytes live in memory
// of their own (util::map_memory), so that a table of a hundred thousand
// entries costs a few page faults rather than thousands.
constexpr std::size_t mapped_from = std::size_t(1) << 20;

// Where a table's entries live.
template <class T>
struct TableAllocator {
  using value_type = T;
  TableAllocator() = default;
  template <class U>
  TableAllocator(const TableAllocator<U>&) {}
  static bool mapped(std::size_t n) { return n * sizeof(T) >= mapped_from; }
  T* allocate(std::size_t n) {
    if (mapped(n)) {
      if (char* p = util::map_memory(n * sizeof(T))) return reinterpret_cast<T*>(p);
      throw std::bad_alloc();
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) {
    if (mapped(n))
      util::unmap_memory(reinterpret_cast<char*>(p), n * sizeof(T));
    else
      ::operator delete(p);
  }
  friend bool operator==(const TableAllocator&, const TableAllocator&) { return true; }
};

using Table = std::vector<TlkEntry, TableAllocator<TlkEntry>>;

// Text given inline that is not in the string table yet (male text and sound,
// female text and sound; an empty sound means none). The dialogue model uses
// this same shape for its inline texts.
struct LocalString {
  std::string male_text;
  std::string male_sound;
  std::string female_text;
  std::string female_sound;
  bool operator==(const LocalString&) const = default;
};

// Entry text -> strrefs holding it, for find_string: the texts as they were
// when the entries were indexed (from strref 0 upward); a lookup yields the
// most recently added strref first. Only a hash of each text is kept, so a
// lookup may also yield entries whose text merely hashes alike: callers
// compare every candidate with the current entry (as they must anyway, the
// index being stale after changes in place).
//
// Indexing is deferred: the texts are hashed at the first lookup, which is
// given the table. Entries about to change in place are hashed first
// (note_changed), so a lookup sees the texts as they were when indexed.
class TextIndex {
 public:
  void clear();
  // Indexes every entry of `table` as it is now.
  void rebuild(const Table& table);
  // What rebuild(table) gives when `table` only grew since it was indexed:
  // indexes the new entries only, unless note_changed() was called (or
  // the table shrank), in which case it rebuilds.
  void extend(const Table& table);
  // Entries of `table` indexed so far are about to change in place (call it
  // before changing them); the next extend rebuilds.
  void note_changed(const Table& table) {
    catch_up(table);
    changed_ = true;
  }
  // Records `text` under `strref`; strrefs are added in increasing order.
  void add(std::string_view text, int strref);
  // The strrefs recorded under `text` in the order they were added (callers
  // wanting the highest first walk it backwards); null when there are none.
  // `table` is the table indexed. The list lives until the next lookup.
  const std::vector<int>* strrefs_of(const Table& table, std::string_view text) const;

 private:
  // Hashes the entries indexed but not hashed yet.
  void catch_up(const Table& table) const;
  void sort_pending() const;

  // (hash of the text, strref); sorted up to `sorted_`, the rest in the
  // order added (sorted at the next lookup).
  mutable std::vector<std::pair<std::size_t, int>> entries_;
  mutable std::size_t sorted_ = 0;
  mutable std::vector<int> found_;
  std::size_t indexed_ = 0;          // entries of the table indexed by rebuild/extend
  mutable std::size_t hashed_ = 0;   // of those, the ones in entries_
  bool changed_ = false;
};

// Every entry of a V1 string table; `name` is used in messages only. Throws
// util::Failure "not a valid TLK file (wrong sig)" on a bad signature, and
// (after printing "ERROR unmarshaling TLK file [name]") when the header or
// the entry table runs past the end. A text lying outside the data is logged
// and read as "". The entries view one copy of `bytes`.
Table load_tlk(const std::string& name, std::string_view bytes);
// Reads the table file `path` of any size (with util::load_file's messages)
// straight into the block its entries view (a large file is mapped as that
// block: util::load_file_mapped), then load_tlk's work.
Table read_tlk_file(const std::string& path);

// The complete TLK V1 file of `entries` (language id 0).
std::string tlk_bytes(const Table& entries);

// Writes the TLK V1 file of `entries` to `out` and closes it, then prints
// "[name] created, N string entries". Throws util::Failure on a write error.
void save_tlk(const std::string& name, const Table& entries, util::OutFile& out);
// Writes the file to `name` through the backup-taking file layer (beside
// the target, then renamed over it: util::write_whole_file_with), the texts
// straight from the table; same message.
void save_tlk(const std::string& name, const Table& entries);

// Both tables of a game, written as one step: each beside its target, then
// both renamed into place under a marker (pair_marker_of the male table) that
// the next load completes from when a run stopped between the renames. Same
// messages as save_tlk.
void save_tlk_pair(const std::string& male_name, const Table& male, const std::string& female_name,
                   const Table& female);
// The marker of a paired write of the male table `path`.
std::string pair_marker_of(const std::string& path);

// "~text~" plus " [sound]" when the entry has a sound; "<Invalid Strref n>"
// when n is not an index of `table`. "~" inside the text is not escaped.
std::string render_entry(const Table& table, int n);
// "" when there is no table, else render_entry.
std::string render_entry_opt(const Table* table, int n);
std::string render_entry_opt(const std::optional<Table>& table, int n);

// "String #N is ..." on `out` for entry `number` of `male` as render_entry
// shows it; when `female` holds a different rendering of it, the two as
// "(MALE)" and "(FEMALE)" lines.
void display_string(const Table& male, const Table* female, int number, std::FILE* out);
// Every entry of `table` whose text matches any of `patterns` (regular
// expressions, letters folded as `folding` says), shown as display_string
// shows a male entry, each once, in strref order. Throws util::Failure for
// an invalid pattern.
void find_strings(const Table& table, const std::vector<std::string>& patterns,
                  util::Case folding, std::FILE* out);

// The strref of an existing entry equal to `local`: among the entries indexed
// under its male text, highest strref first, the first whose male text and
// sound match and, when `female` is given, whose female entry's text and
// sound match too. nullopt when there is none.
std::optional<int> find_string(const LocalString& local, const Table& male, const Table* female,
                               const TextIndex& index);
std::optional<int> find_string(const LocalString& local, const Table& male,
                               const std::optional<Table>& female, const TextIndex& index);

// The text index of a table: every entry's text, from strref 0 upward.
TextIndex index_texts(const Table& table);

// Whether the texts of `table` are UTF-8, as an Enhanced Edition's are:
// every text is well-formed UTF-8 and at least one holds a character beyond
// ASCII. (Texts of plain ASCII read alike either way; Latin-1 texts with
// accented letters are almost never well-formed UTF-8.)
bool looks_utf8(const Table& table);

// An entry as it was before a mod component replaced it, kept so that
// uninstalling can put it back: the female entry when the female table had
// one.
struct SavedString {
  int strref = 0;
  TlkEntry male;
  std::optional<TlkEntry> female;
  bool operator==(const SavedString&) const = default;
};
// The file that keeps `saved`: a signature, the count, then each entry.
std::string saved_strings_bytes(const std::vector<SavedString>& saved);
// The entries of such a file; `name` is used in messages only. Throws
// util::Failure naming the file when the bytes are not such a file or an
// entry runs past the end.
std::vector<SavedString> load_saved_strings(std::string_view bytes, const std::string& name);

// The (male, female) entries of a new string: flags 7, variances 0.
std::pair<TlkEntry, TlkEntry> entries_of_local(const LocalString& local);

}  // namespace tavik::tlk
