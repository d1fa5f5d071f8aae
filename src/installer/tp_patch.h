#pragma once
// Patches over the file being patched: the bytes of one copied pair (or of a
// text given to an INNER_PATCH-like construct) held in memory while a list of
// patches reads and changes them.
//
// The buffer operations below work on values already evaluated; each one
// checks its range first and fails (after its ERROR line) without changing a
// byte, so that a failed patch leaves nothing half-written.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/dlexer.h"
#include "script/tp2parser.h"

namespace tavik::tp {
struct Env;
}

namespace tavik::tp_patch {

// ---------------------------------------------------------------------------
// Running patches

// Runs `patches` in order over `buffer`, which env.buffer points to while
// they run (the outer buffer is restored afterwards, also on failure). A
// failing patch throws util::Failure after its ERROR line; what it changed
// before failing stays in `buffer`, which the caller then drops.
void run_patches(tp::Env& env, std::string& buffer, const std::vector<tp2parser::Patch>& patches);
// One patch over `buffer`.
void run_patch(tp::Env& env, std::string& buffer, const tp2parser::Patch& patch);

// Constructs the installer keeps but does not run yet (creature and store
// edits, ...) fail "not supported yet". A handler registered for the
// construct's keyword runs it instead.
using Handler = std::function<void(tp::Env& env, std::string& buffer, const tp2parser::Patch&)>;
void register_handler(dlexer::Kind keyword, Handler handler);

// The offset of a symbolic patch location (creature, item and store string
// fields, creature scripts and names), or nullopt for another name.
std::optional<long long> location_offset(std::string_view name);
// Prints every symbolic location with its offset, one line each, in the
// table's order ("\tKnown symbolic location [%s] means 0x%x").
void list_locations();

// The pair being patched, for messages: the source as written and the
// target (both empty for a buffer that is no file).
struct Pair {
  std::string source;
  std::string target;
};

// ---------------------------------------------------------------------------
// Reads and writes at an offset

// Prints "ERROR: [source] -> [target] KEYWORD at offset 0x.. (n bytes) is
// outside the file (length bytes)" and throws util::Failure with the text
// after "ERROR: " unless 0 <= off and off + n <= length.
void check_range(const Pair& pair, std::string_view keyword, long long off, long long n,
                 std::size_t length);

// The little-endian number of `size` bytes (1, 2 or 4) at `off`: 1 and 2
// bytes unsigned, 4 bytes signed.
long long read_int(const Pair& pair, std::string_view keyword, std::string_view buffer,
                   long long off, int size);
// The `n` bytes at `off`, cut at the first NUL.
std::string read_ascii(const Pair& pair, std::string_view keyword, std::string_view buffer,
                       long long off, long long n);

// Writes `value` as `size` bytes (1, 2 or 4) at `off`: one byte must be 0 to
// 255, two bytes take the low 16 bits, four bytes a signed 32-bit number or,
// when `based` (the value was written with 0x, 0o or 0b), any 32-bit pattern
// up to 0xFFFFFFFF. A value out of range fails before anything is written.
void write_int(const Pair& pair, std::string_view keyword, std::string& buffer, long long off,
               int size, long long value, bool based = true);
// Writes `text` at `off`: as it is, or, with a `length`, padded with NUL to
// that many bytes (a longer text fails "text [..] is longer than n bytes").
void write_ascii(const Pair& pair, std::string_view keyword, std::string& buffer, long long off,
                 std::string_view text, std::optional<long long> length);
// `count` zero bytes before the byte at `off` (off may be the length).
void insert_bytes(const Pair& pair, std::string& buffer, long long off, long long count);
// Removes `count` bytes from `off`.
void delete_bytes(const Pair& pair, std::string& buffer, long long off, long long count);

// ---------------------------------------------------------------------------
// Texts

// How REPLACE_TEXTUALLY and COUNT_REGEXP_INSTANCES find their pattern.
struct Search {
  bool regexp = true;            // false: found literally (a base file, EXACT_MATCH)
  bool case_insensitive = false;
};

// `buffer` with every match of `pattern` (left to right, no overlaps)
// replaced by the template `replacement` (\0 the match, \1..\9 its groups).
// Throws util::Failure on a bad pattern.
std::string replace_all(std::string_view buffer, std::string_view pattern,
                        std::string_view replacement, const Search& how);
// The number of non-overlapping matches of `pattern` in `buffer`.
long long count_matches(std::string_view buffer, std::string_view pattern, const Search& how);

// ---------------------------------------------------------------------------
// 2DA tables: the buffer read as lines (split at CR and LF) of fields
// (split at blanks and tabs). Rows are the lines that have at least
// `required` fields, counted from 0 with the signature line included.

// The number of rows with at least `required` fields.
long long count_2da_rows(std::string_view buffer, long long required);
// The largest number of fields on one line.
long long count_2da_cols(std::string_view buffer);
// Field `column` of row `row`; fails (after its ERROR line) when there is
// no such row or field.
std::string read_2da(const Pair& pair, std::string_view keyword, std::string_view buffer,
                     long long row, long long column, long long required);
// Sets field `column` of row `row` to `text`: that line is rebuilt with one
// blank between its fields and keeps its line end; every other byte stays.
void set_2da(const Pair& pair, std::string_view keyword, std::string& buffer, long long row,
             long long column, long long required, std::string_view text);
// The lines after the first (the signature) that have at least `required`
// fields, each as its fields: READ_2DA_ENTRIES_NOW's rows.
std::vector<std::vector<std::string>> rows_2da(std::string_view buffer, long long required);
// Every line rebuilt: each field but the last padded with blanks to one
// more than the widest field of its column (counted from the left of each
// line), every line ended by CR LF.
std::string pretty_print_2da(std::string_view buffer);

}  // namespace tavik::tp_patch
