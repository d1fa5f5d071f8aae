/*
 * Builds little-endian integers and NUL-padded text as byte strings, cuts text back out of them,
 * and turns failed range checks into Failure messages that give the sizes and offsets.
 */
#include "foundation/fields.h"

#include "foundation/text.h"

namespace tavik::util {

void fail_range(std::size_t size, std::size_t off, std::size_t n) {
  throw Failure(format("read of %zu bytes at offset 0x%zx runs past the end of the data "
                       "(%zu bytes)", n, off, size));
}

void check_table(const std::string& file, const char* what, std::int32_t count,
                 std::int32_t offset, std::size_t entry_size, std::size_t size) {
  // Must come before table_fits, which refuses an empty table whose offset is past the end; a
  // negative count goes on and throws.
  if (count == 0) return;
  const long long total = static_cast<long long>(size);
  if (!table_fits(total, offset, count, static_cast<long long>(entry_size)))
    throw Failure(format("[%s]: %s (%d entries at 0x%x) runs past the end of the file (%lld bytes)",
                         file.c_str(), what, count, static_cast<unsigned>(offset), total));
}

std::string int32_to_bytes(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string int_to_bytes(std::int32_t v) { return int32_to_bytes(static_cast<std::uint32_t>(v)); }

// Keeps only the low 16 bits: -2 gives FE FF, and 65537 gives 01 00, the same as 1.
std::string short_to_bytes(int v) {
  std::string out(2, '\0');
  out[0] = static_cast<char>(v & 0xFF);
  out[1] = static_cast<char>((v >> 8) & 0xFF);
  return out;
}

std::string fixed_size_text(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, n));
  out.resize(n, '\0');
  return out;
}

std::string text_at(std::string_view bytes, std::size_t off, std::size_t len) {
  // substr alone would silently shorten a field that runs past the end.
  need(bytes, off, len);
  std::string_view field = bytes.substr(off, len);
  auto nul = field.find('\0');
  // A field filled to its last byte has no NUL and is returned whole.
  return std::string(nul == std::string_view::npos ? field : field.substr(0, nul));
}

}  // namespace tavik::util
