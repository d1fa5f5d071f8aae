// The string table reader; a saved table reads back the same; find_string
// through the text index gives what a scan from the top of the table gives.

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "common.h"
#include "foundation/text.h"
#include "resources/tlk.h"

using namespace tavik;

namespace {

std::optional<int> highest_equal(const tlk::Table& male, const tlk::Table* female,
                                 const tlk::LocalString& s) {
  for (std::size_t i = male.size(); i-- > 0;) {
    if (male[i].text != s.male_text || male[i].sound != s.male_sound) continue;
    if (female && (i >= female->size() || (*female)[i].text != s.female_text ||
                   (*female)[i].sound != s.female_sound))
      continue;
    return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  tlk::Table table;
  try {
    table = tlk::load_tlk("fuzz.tlk", fuzz::bytes_of(data, size));
  } catch (const util::Failure&) {
    return 0;
  }
  if (tlk::load_tlk("saved.tlk", tlk::tlk_bytes(table)) != table) std::abort();

  // The table against itself cut in half as the female table: entries past
  // the shorter table's end never match.
  const tlk::Table female(table.begin(), table.begin() + static_cast<long>(table.size() / 2));
  const tlk::TextIndex index = tlk::index_texts(table);
  for (std::size_t i = 0; i < table.size() && i < 64; ++i) {
    const tlk::LocalString s{table[i].text.str(), table[i].sound.str(), table[i].text.str(),
                             table[i].sound.str()};
    if (tlk::find_string(s, table, nullptr, index) != highest_equal(table, nullptr, s))
      std::abort();
    if (tlk::find_string(s, table, &female, index) != highest_equal(table, &female, s))
      std::abort();
    tlk::render_entry(table, static_cast<int>(i));
  }
  // UTF-8 is told by the texts: a table holding one that is not never is,
  // and dropping texts of plain ASCII changes nothing.
  const bool utf8 = tlk::looks_utf8(table);
  tlk::Table beyond_ascii;
  for (const tlk::TlkEntry& e : table) {
    const std::string_view t = e.text;
    if (std::any_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      beyond_ascii.push_back(e);
  }
  if (tlk::looks_utf8(beyond_ascii) != utf8) std::abort();
  return 0;
}
