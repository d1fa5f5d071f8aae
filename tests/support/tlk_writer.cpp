/*
 * Serialises rows into a TLK V1 file and reads texts back with a separate little-endian decoder.
 * Writing fills the entry table and the text data in one pass and joins them behind the header;
 * reading follows the stored offsets, so it does not depend on the order of the texts.
 */
#include "support/tlk_writer.h"

#include "foundation/fields.h"

namespace tavik::testing {

std::string tlk_file(const std::vector<TlkRow>& rows, std::uint16_t language) {
  // The header is 18 bytes and each entry 26, so two rows put the texts at 70.
  const std::size_t data_offset = 18 + 26 * rows.size();
  std::string head = "TLK V1  ";
  head += util::short_to_bytes(language);
  head += util::int_to_bytes(static_cast<std::int32_t>(rows.size()));
  head += util::int_to_bytes(static_cast<std::int32_t>(data_offset));
  std::string table, data;
  for (const TlkRow& r : rows) {
    table += util::short_to_bytes(r.flags);
    table += util::fixed_size_text(r.sound, 8);
    table += util::int_to_bytes(r.volume_variance);
    table += util::int_to_bytes(r.pitch_variance);
    // Offsets count from the start of the text data: "ab" then "c" get 0 and 2.
    table += util::int_to_bytes(static_cast<std::int32_t>(data.size()));
    table += util::int_to_bytes(static_cast<std::int32_t>(r.text.size()));
    data += r.text;
  }
  return head + table + data;
}

std::string tlk_file_of_texts(const std::vector<std::string>& texts) {
  std::vector<TlkRow> rows;
  for (const std::string& t : texts) rows.push_back(TlkRow{t});
  return tlk_file(rows);
}

namespace {

std::int32_t le32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the highest byte down, so 01 02 00 00 gives 0x201; at() throws beyond the end.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::vector<std::string> tlk_texts(const std::string& tlk) {
  std::vector<std::string> out;
  const std::int32_t count = le32_at(tlk, 10);
  const std::int32_t data = le32_at(tlk, 14);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t entry = 18 + 26 * static_cast<std::size_t>(i);
    out.push_back(tlk.substr(data + le32_at(tlk, entry + 18), le32_at(tlk, entry + 22)));
  }
  return out;
}

}  // namespace tavik::testing
