#include "support/tlk_writer.h"

#include "foundation/util.h"

namespace tavik::testing {

std::string tlk_file(const std::vector<TlkRow>& rows, std::uint16_t language) {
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

}  // namespace tavik::testing
