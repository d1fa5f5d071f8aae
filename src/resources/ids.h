#pragma once
// IDS tables: the game's text files that name numbers (a value table such as
// STATE.IDS) and, in ACTION.IDS and TRIGGER.IDS, the signatures of the
// script functions. Also where a job finds them: the search directories
// (override among them), then the key index, each table read when first
// asked for and kept for that job only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik::load {
struct Game;
}

namespace tavik::ids {

// One "value name" line of a table.
struct Entry {
  std::int32_t value = 0;  // the written value modulo 2^32, as a signed number
  std::string name;        // the rest of the line, trimmed (may hold blanks)
  int line = 0;            // 1-based line of the file
};

// A value table, entries in file order, duplicates kept.
class Table {
 public:
  Table() = default;
  explicit Table(std::vector<Entry> entries);
  const std::vector<Entry>& entries() const { return entries_; }
  // The first entry's name for `value`, or null.
  const std::string* name_of(std::int32_t value) const;
  // The value of the first entry named `name`, letter case ignored (ASCII
  // and Latin-1), or nullopt.
  std::optional<std::int32_t> value_of(std::string_view name) const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::int32_t, std::size_t> by_value_;  // first entry of each value
  std::unordered_map<std::string, std::size_t> by_name_;    // upper-cased name -> first entry
};

// The entries of IDS text `bytes` (file name for messages): lines split at CR
// and LF; a line is an entry when, trimmed and split at its first run of
// blanks, it has two parts and the first is integer text. Every other line
// (headers, count lines) is skipped. A file starting with 0xFF 0xFF is
// decrypted first.
Table parse_ids(std::string_view bytes);

// `bytes` decrypted when it starts with 0xFF 0xFF (every following byte
// XOR-ed with the engine's 64-byte key, repeating); otherwise unchanged.
std::string decrypted(std::string_view bytes);

// One parameter of a function signature: T:Label*TABLE.
struct Param {
  char type = 'I';    // 'O' object, 'S' string, 'I' integer, 'P' point, 'A' action
  std::string label;  // as written, trimmed
  std::string table;  // the IDS file named after "*" ("" for none)
  std::string text;   // the item as written, trimmed ("S:Name*")
};

// One signature line of ACTION.IDS or TRIGGER.IDS.
struct Signature {
  std::int32_t id = 0;
  std::string name;  // as the file spells it
  std::vector<Param> params;
  int line = 0;
};

// The signature lines of a function table, in file order; a name may have
// several (overloads by parameter count, aliases of one number).
class Functions {
 public:
  Functions() = default;
  // The signatures of `table`'s entries; a line of another shape is skipped
  // with log_only "WARNING: [file] line N is not a signature".
  Functions(const Table& table, const std::string& file);
  const std::vector<Signature>& all() const { return sigs_; }
  // The lines named `name` (case ignored), in file order; empty when none.
  std::vector<const Signature*> named(std::string_view name) const;
  // The lines of number `id`, in file order.
  std::vector<const Signature*> numbered(std::int32_t id) const;

 private:
  std::vector<Signature> sigs_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
  std::unordered_map<std::int32_t, std::vector<std::size_t>> by_id_;
};

// The signature of one entry `name` ("Global(S:Name*,S:Area*,I:Value*)"), or
// nullopt when it does not have that shape.
std::optional<Signature> signature_of(std::int32_t id, std::string_view name);

// The IDS tables of one job (one command-line file, one COMPILE or EXTEND
// action): each is looked for as the game's resources are (the search
// directories in order, then the key index) and read when first asked for,
// so a table a mod appended to before the job is seen. Absence is found
// quietly, without the messages of a failed resource lookup.
class Tables {
 public:
  explicit Tables(load::Game& game);
  ~Tables();
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  load::Game& game() const { return *game_; }
  // NAME.IDS (`name` in any case, without extension), or null when the game
  // has none. A table that exists but cannot be read throws util::Failure.
  const Table* find(std::string_view name);
  // The signatures of NAME.IDS, or null when the game has no such table.
  const Functions* functions(std::string_view name);

 private:
  load::Game* game_;
  std::map<std::string, std::unique_ptr<Table>> tables_;  // upper-cased name -> table or null
  std::map<std::string, std::unique_ptr<Functions>> functions_;
};

}  // namespace tavik::ids
