#pragma once
// Little-endian fields of binary game files: bounds-checked readers and
// writers, and fixed-size text fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::util {

// Throws unless bytes[off, off+n) lies within the data.
[[noreturn]] void fail_range(std::size_t size, std::size_t off, std::size_t n);
inline void need(std::string_view bytes, std::size_t off, std::size_t n) {
  if (off > bytes.size() || bytes.size() - off < n) [[unlikely]]
    fail_range(bytes.size(), off, n);
}

// Whether `count` entries of `entry_size` bytes (above 0) from `offset` lie
// within `size` bytes. The numbers may come straight from a file: any sign
// is handled and the test cannot overflow. A range of bytes is a table of
// 1-byte entries. An empty table past the end does not fit.
inline bool table_fits(long long size, long long offset, long long count, long long entry_size) {
  return offset >= 0 && count >= 0 && offset <= size && count <= (size - offset) / entry_size;
}
// Throws Failure "[file]: what (N entries at 0xOFFSET) runs past the end of
// the file (SIZE bytes)" unless the table fits in `size` bytes. An empty
// table reads nothing, so its offset does not matter.
void check_table(const std::string& file, const char* what, std::int32_t count,
                 std::int32_t offset, std::size_t entry_size, std::size_t size);

// Little-endian fields. Every reader checks the range and throws Failure.
inline std::uint8_t byte_at(std::string_view bytes, std::size_t off = 0) {
  need(bytes, off, 1);
  return static_cast<std::uint8_t>(bytes[off]);
}
inline std::uint16_t short_at(std::string_view bytes, std::size_t off = 0) {
  need(bytes, off, 2);
  return static_cast<std::uint16_t>(std::uint8_t(bytes[off]) | std::uint8_t(bytes[off + 1]) << 8);
}
inline std::uint32_t int32_at(std::string_view bytes, std::size_t off = 0) {
  need(bytes, off, 4);
  return std::uint32_t(std::uint8_t(bytes[off])) | std::uint32_t(std::uint8_t(bytes[off + 1])) << 8 |
         std::uint32_t(std::uint8_t(bytes[off + 2])) << 16 |
         std::uint32_t(std::uint8_t(bytes[off + 3])) << 24;
}
inline std::int32_t int_at(std::string_view bytes, std::size_t off = 0) {
  return static_cast<std::int32_t>(int32_at(bytes, off));
}
std::string int_to_bytes(std::int32_t v);
std::string int32_to_bytes(std::uint32_t v);
std::string short_to_bytes(int v);
// Writers of the same fields in place, into data already sized; a field
// beyond the data throws Failure.
inline void put_short_at(std::string& bytes, std::size_t off, std::uint16_t v) {
  need(bytes, off, 2);
  bytes[off] = static_cast<char>(v & 0xFF);
  bytes[off + 1] = static_cast<char>(v >> 8);
}
inline void put_int_at(std::string& bytes, std::size_t off, std::int32_t v) {
  need(bytes, off, 4);
  const auto u = static_cast<std::uint32_t>(v);
  bytes[off] = static_cast<char>(u & 0xFF);
  bytes[off + 1] = static_cast<char>((u >> 8) & 0xFF);
  bytes[off + 2] = static_cast<char>((u >> 16) & 0xFF);
  bytes[off + 3] = static_cast<char>(u >> 24);
}
// Exactly n bytes: the first n of `text`, padded with NUL.
std::string fixed_size_text(std::string_view text, std::size_t n);
// The field's bytes up to the first NUL.
std::string text_at(std::string_view bytes, std::size_t off, std::size_t len);

}  // namespace tavik::util
