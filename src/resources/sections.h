#pragma once
// Game files made of a fixed header and sections: arrays of fixed-size
// entries, each found through an offset field and a count field of the
// header, in any order. Each format is a table of those fields; a Layout
// checks a buffer against its table once and then inserts and removes
// bytes, moving every offset that lies behind the change.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::sections {

// One section of a header. `count_size` 0 means the section has a fixed
// number of entries (`fixed_count`) and no count field; 2 or 4 is the
// width of the count field at `count_at`. When `wide_size` is not 0, the
// header byte at `wide_at` chooses the entry size: 0 gives `entry_size`,
// anything else `wide_size` (the creature's two effect versions).
struct Section {
  std::string_view name;
  std::uint32_t offset_at = 0;
  std::uint32_t count_at = 0;
  std::uint8_t count_size = 4;
  std::uint32_t fixed_count = 0;
  std::uint32_t entry_size = 0;
  std::uint32_t wide_size = 0;
  std::uint32_t wide_at = 0;
  // A section every file has (the creature's slot table): offset 0 is no
  // absent section but one over the header.
  bool required = false;
};

// An offset kept inside each entry of a section (an area actor's embedded
// creature): it moves by the same rule as the header's offsets.
struct InnerOffset {
  std::string_view section;
  std::uint32_t at = 0;
};

// A format: its name in messages, the 8 bytes it starts with, the size of
// its header and its sections.
struct Format {
  std::string_view name;
  std::string_view signature;
  std::size_t header_size = 0;
  std::vector<Section> sections;
  std::vector<InnerOffset> inner_offsets;
};

// The fields of a 48-byte effect record: the effects of items and spells
// (their "feature blocks") and version 1 creature effects.
namespace feature_block {
constexpr std::size_t size = 48;
constexpr std::size_t opcode = 0x00, target = 0x02, power = 0x03, parameter1 = 0x04,
                      parameter2 = 0x08, timing = 0x0C, resist_dispel = 0x0D, duration = 0x0E,
                      probability1 = 0x12, resource = 0x14, special = 0x2C;
}  // namespace feature_block
// The text (string number) of an area region, an info point's.
constexpr std::size_t region_strref = 0x64;

// The formats the edits know: creatures, stores, items, spells and areas.
const Format& cre_v1();
const Format& sto_v1();
const Format& itm_v1();
const Format& spl_v1();
const Format& are_v1();
// The section of a format by its name; throws util::Failure when it has none.
const Section& section_of(const Format& f, std::string_view name);
// The format whose signature `bytes` start with, or nullptr.
const Format* format_of(std::string_view bytes);

// The three damaged-file reports, each after "KEYWORD: ".
std::string not_a_file(std::string_view keyword, const Format& f, std::string_view bytes);
std::string too_short(std::string_view keyword, const Format& f, std::size_t size);

// A buffer checked against a format: signature, header length, and every
// section with a non-zero offset inside the buffer and after the header.
// Offsets are file positions; 0 means the section is absent.
class Layout {
 public:
  // Throws util::Failure "KEYWORD: not a ... file", "... shorter than the
  // ... header" or "... the S section (...) is outside the file" when the
  // buffer does not fit the format.
  Layout(std::string& buffer, const Format& format, std::string_view keyword);

  const Format& format() const { return format_; }
  std::string& bytes() { return buffer_; }
  std::string_view bytes() const { return buffer_; }
  std::string_view keyword() const { return keyword_; }

  const Section& section(std::string_view name) const;
  std::uint32_t offset(std::string_view name) const;
  std::uint32_t count(std::string_view name) const;
  std::uint32_t entry_size(std::string_view name) const;
  // The byte position of entry i of the section.
  std::size_t entry(std::string_view name, std::size_t i) const;
  // Where the section's entries end; an absent section is first placed at
  // the end of the buffer, so that entries appended to it follow everything.
  std::size_t end_of(std::string_view name);
  // Sets the section's count field; a value the field cannot hold throws
  // "KEYWORD: N does not fit in the W-byte field count of S".
  void set_count(std::string_view name, std::uint64_t value);

  // Inserts n zero bytes at p, which lies inside or at either end of the
  // section; every other non-zero offset at or after p moves by n.
  void grow(std::string_view name, std::size_t p, std::size_t n);
  // Removes the n bytes at p, inside the section; every other non-zero
  // offset after p moves back by n.
  void shrink(std::string_view name, std::size_t p, std::size_t n);

 private:
  void move_offsets(std::string_view name, std::size_t p, std::int64_t delta);
  std::string& buffer_;
  const Format& format_;
  std::string keyword_;
};

// Every problem a checked file still has (sections outside the file or
// over the header), one text per problem; empty when it is sound. Used to
// read back what an edit wrote.
std::vector<std::string> problems(std::string_view bytes, const Format& format);

}  // namespace tavik::sections
