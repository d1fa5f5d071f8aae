#pragma once
// The TLK V1 string table: reading, writing, rendering entries for D and TRA
// output, and finding an existing entry equal to an inline text.

#include <cstddef>
#include <cstdint>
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

// One string of the table; its strref is its index in the table.
struct TlkEntry {
  std::uint16_t flags = 0;
  std::string sound;  // resource name of the spoken sound, "" for none
  std::int32_t volume_variance = 0;
  std::int32_t pitch_variance = 0;
  std::string text;  // bytes in the game's code page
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
// and read as "".
Table load_tlk(const std::string& name, std::string_view bytes);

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
