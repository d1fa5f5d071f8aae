// The reader of the entries a STRING_SET kept for uninstalling: the entries
// or a failure, never a crash; what it reads writes back to the same bytes.

#include <cstdlib>

#include "common.h"
#include "resources/tlk.h"

using namespace tavik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  const std::string_view bytes = fuzz::bytes_of(data, size);
  std::vector<tlk::SavedString> saved;
  try {
    saved = tlk::load_saved_strings(bytes, "fuzz.strings");
  } catch (const util::Failure&) {
    return 0;
  }
  // A read file writes back to what was read (bytes after the last entry
  // aside), and reads again to the same entries.
  const std::string again = tlk::saved_strings_bytes(saved);
  if (tlk::load_saved_strings(again, "again") != saved) std::abort();
  return 0;
}
