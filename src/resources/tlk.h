#pragma once
// The TLK V1 string table: reading, writing, rendering entries for D and TRA
// output, and finding an existing entry equal to an inline text.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavik::util {
class OutFile;
}

namespace tavik::tlk {

constexpr std::size_t header_size = 18;
constexpr std::size_t entry_size = 26;
// Flags of the entries this program adds.
constexpr std::uint16_t new_entry_flags = 7;

// The text or sound name of an entry. A table read from a file views the
// file's bytes, which are kept for the rest of the run (see load_tlk), so
// reading a table costs no copy per entry; text the program sets is held by
// the entry itself. Either way it reads as a std::string_view.
class Text {
 public:
  Text() = default;
  Text(std::string_view s) { set(s); }
  Text(const std::string& s) { set(s); }
  Text(const char* s) { set(s); }
  Text(const Text& o) { copy_from(o); }
  Text(Text&& o) noexcept : data_(o.data_), size_(o.size_), owned_(o.owned_) { o.release(); }
  ~Text() { drop(); }
  Text& operator=(const Text& o) {
    if (this != &o) {
      drop();
      copy_from(o);
    }
    return *this;
  }
  Text& operator=(Text&& o) noexcept {
    if (this != &o) {
      drop();
      data_ = o.data_;
      size_ = o.size_;
      owned_ = o.owned_;
      o.release();
    }
    return *this;
  }
  Text& operator=(std::string_view s) {
    Text t(s);
    return *this = std::move(t);
  }
  Text& operator=(const std::string& s) { return *this = std::string_view(s); }
  Text& operator=(const char* s) { return *this = std::string_view(s); }

  // A text that views `kept` without copying it; the bytes must outlive
  // every copy of the text.
  static Text viewing(std::string_view kept) {
    Text t;
    t.data_ = kept.data();
    t.size_ = kept.size();
    return t;
  }

  std::string_view view() const { return {data_, size()}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  const char* data() const { return data_; }
  std::size_t size() const { return static_cast<std::size_t>(size_); }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }

 private:
  void set(std::string_view s);
  void copy_from(const Text& o) {
    if (o.owned_)
      set(o.view());
    else {
      data_ = o.data_;
      size_ = o.size_;
    }
  }
  void drop() {
    if (owned_) delete[] data_;
    release();
  }
  void release() {
    data_ = "";
    size_ = 0;
    owned_ = 0;
  }

  const char* data_ = "";
  std::uint64_t size_ : 63 = 0;
  std::uint64_t owned_ : 1 = 0;  // data_ was allocated by set()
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

using Table = std::vector<TlkEntry>;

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
class TextIndex {
 public:
  void clear();
  // Indexes every entry of `table` as it is now.
  void rebuild(const Table& table);
  // What rebuild(table) gives when `table` only grew since it was indexed:
  // indexes the new entries only, unless note_changed() was called (or
  // the table shrank), in which case it rebuilds.
  void extend(const Table& table);
  // Entries indexed so far changed in place; the next extend rebuilds.
  void note_changed() { changed_ = true; }
  // Records `text` under `strref`; strrefs are added in increasing order.
  void add(std::string_view text, int strref);
  // The strrefs recorded under `text` in the order they were added (callers
  // wanting the highest first walk it backwards); null when there are none.
  // The list lives until the next lookup.
  const std::vector<int>* strrefs_of(std::string_view text) const;

 private:
  void sort_pending() const;

  // (hash of the text, strref); sorted up to `sorted_`, the rest in the
  // order added (sorted at the next lookup).
  mutable std::vector<std::pair<std::size_t, int>> entries_;
  mutable std::size_t sorted_ = 0;
  mutable std::vector<int> found_;
  std::size_t indexed_ = 0;  // entries of the table indexed by rebuild/extend
  bool changed_ = false;
};

// Every entry of a V1 string table; `name` is used in messages only. Throws
// util::Failure "not a valid TLK file (wrong sig)" on a bad signature, and
// (after printing "ERROR unmarshaling TLK file [name]") when the header or
// the entry table runs past the end. A text lying outside the data is logged
// and read as "". The entries view a copy of `bytes` that is kept until the
// program ends.
Table load_tlk(const std::string& name, std::string_view bytes);
// The same without the copy: `kept` must stay as it is until the program
// ends (util::load_file_for_run gives such bytes).
Table load_tlk_kept(const std::string& name, std::string_view kept);

// The complete TLK V1 file of `entries` (language id 0).
std::string tlk_bytes(const Table& entries);

// Writes the TLK V1 file of `entries` to `out` and closes it, then prints
// "[name] created, N string entries". Throws util::Failure on a write error.
void save_tlk(const std::string& name, const Table& entries, util::OutFile& out);
// Builds the file in memory and writes it to `name` in one go through the
// backup-taking file layer (util::write_whole_file); same message.
void save_tlk(const std::string& name, const Table& entries);

// "~text~" plus " [sound]" when the entry has a sound; "<Invalid Strref n>"
// when n is not an index of `table`. "~" inside the text is not escaped.
std::string render_entry(const Table& table, int n);
// "" when there is no table, else render_entry.
std::string render_entry_opt(const Table* table, int n);
std::string render_entry_opt(const std::optional<Table>& table, int n);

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

// The (male, female) entries of a new string: flags 7, variances 0.
std::pair<TlkEntry, TlkEntry> entries_of_local(const LocalString& local);

}  // namespace tavik::tlk
