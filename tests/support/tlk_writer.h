#pragma once
// Builds TLK V1 string tables byte by byte for tests, and reads their texts
// back, independently of the program's own reader and writer.

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::testing {

// One entry as the file stores it.
struct TlkRow {
  std::string text = "";
  std::string sound = "";  // cut to 8 bytes, NUL-padded
  std::uint16_t flags = 1;
  std::int32_t volume_variance = 0;
  std::int32_t pitch_variance = 0;
};

// A TLK V1 file holding `rows` (texts back to back after the entry table).
std::string tlk_file(const std::vector<TlkRow>& rows, std::uint16_t language = 0);
// A TLK V1 file of plain texts without sounds.
std::string tlk_file_of_texts(const std::vector<std::string>& texts);

// The texts of a TLK V1 file, in entry order (throws std::out_of_range when a
// field lies outside the bytes).
std::vector<std::string> tlk_texts(const std::string& tlk);

}  // namespace tavik::testing
