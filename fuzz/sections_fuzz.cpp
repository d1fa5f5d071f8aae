// The section model and the edits of creatures, stores, items, spells and
// areas: the first input byte picks an edit, the rest is the file. An edit
// either refuses or leaves a file whose every section lies inside it.

#include <cstdlib>

#include "common.h"
#include "foundation/text.h"
#include "resources/edits.h"
#include "resources/sections.h"

using namespace tavik;

namespace {

void edit(int which, std::string& bytes) {
  edits::Notes notes;
  switch (which % 12) {
    case 0: {
      edits::CreItem i;
      i.item = "sw1h01";
      i.flags = "IDENTIFIED";
      i.slots = which & 0x10 ? "INV" : "WEAPON1";
      i.equip = true;
      edits::add_cre_item(bytes, "f.cre", i, which & 0x20, notes);
      break;
    }
    case 1: edits::remove_cre_item(bytes, "f.cre", {"sw1h01", "a"}, notes); break;
    case 2: edits::add_known_spell(bytes, "f.cre", "sppr101", 0, "priest", notes); break;
    case 3: edits::add_memorized_spell(bytes, "f.cre", "sppr101", 0, "priest", 2, notes); break;
    case 4: edits::add_cre_effect(bytes, edits::Effect{}); break;
    case 5: {
      edits::StoreItem s;
      s.item = "potn01";
      s.flags = "IDENTIFIED";
      if (which & 0x10) s.after = "a";
      edits::add_store_item(bytes, "f.sto", s, notes);
      break;
    }
    case 6: edits::add_spell_effect(bytes, "f.spl", edits::Effect{}, which & 0x10 ? 0 : -1, notes); break;
    case 7: edits::alter_effect(bytes, which & 0x10, which & 0x20 ? -1 : 0, 1); break;
    case 8: edits::delete_effect(bytes, which & 0x10, which & 0x20 ? -1 : 0); break;
    default: {
      static const char* const kinds[] = {"region", "container", "itm"};
      edits::AreStructure a;
      a.structure_type = kinds[which % 12 - 9];
      a.name = "x";
      a.vertices = {1, 2, 3};
      edits::add_are_structure(bytes, a);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  if (size < 1) return 0;
  std::string bytes(fuzz::bytes_of(data + 1, size - 1));
  edits::problems(bytes);
  const std::string before = bytes;
  try {
    edit(data[0], bytes);
  } catch (const util::Failure&) {
    if (bytes != before) std::abort();  // a refusal writes nothing
    return 0;
  }
  const sections::Format* f = sections::format_of(bytes);
  if (!f || !sections::problems(bytes, *f).empty()) std::abort();
  return 0;
}
