// The DLG reader and the D/TRA emitter on what it read. A dialogue saved and
// read back saves to the same bytes again (the writer's output is a fixed
// point of reading and writing).

#include <cstdlib>

#include "common.h"
#include "dialogue/dlg.h"
#include "foundation/text.h"

using namespace tavik;

namespace {

const tlk::Table& strings() {
  static const tlk::Table table = {
      {1, "", 0, 0, "Hello"},
      {1, "SND01", 0, 0, "Text with ~tildes~ and \"quotes\""},
      {1, "", 0, 0, ""},
      {1, "S", 0, 0, "%var% and )\r\n trailing"},
  };
  return table;
}

void emit(const dlg::Dialogue& d, bool tra) {
  std::string d_out, tra_out;
  try {
    dlg::emit_d_text(d, "FUZZ.D", strings(), &strings(), d_out, tra ? &tra_out : nullptr,
                     std::nullopt);
  } catch (const util::Failure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  dlg::clear_from_table();
  dlg::clear_tra_table();
  dlg::Dialogue d = dlg::load_dlg("fuzz", fuzz::bytes_of(data, size));

  dlg::settings() = dlg::Settings{};
  emit(d, true);
  dlg::settings() = dlg::Settings{false, false, true, true};
  emit(d, false);
  emit(d, true);
  dlg::settings() = dlg::Settings{};

  const std::string saved = dlg::dlg_bytes(d);
  dlg::Dialogue again = dlg::load_dlg("fuzz", saved);
  if (again.states.size() != d.states.size()) std::abort();
  if (dlg::dlg_bytes(again) != saved) std::abort();
  return 0;
}
