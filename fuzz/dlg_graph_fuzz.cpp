// Pictures of whatever a DLG file holds: the SVG is always well-formed XML,
// whatever bytes the texts and triggers carry, and holds a node for every
// state.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common.h"
#include "dialogue/dlg.h"
#include "dialogue/dlg_graph.h"
#include "foundation/text.h"
#include "support/xml_reader.h"

using namespace tavik;

namespace {

// Graphviz takes a few milliseconds per state: larger dialogues would only
// slow the search down.
constexpr std::size_t max_states = 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  dlg::clear_from_table();
  const std::string_view bytes = fuzz::bytes_of(data, size);
  const dlg::Dialogue d = dlg::load_dlg("fuzz", bytes);
  if (d.states.size() > max_states) return 0;
  // The texts are slices of the input itself, so they hold any bytes.
  const dlg_graph::TextOf text = [&](const dlg::TlkString& s) {
    const dlg::Strref* r = std::get_if<dlg::Strref>(&s);
    if (!r || bytes.empty()) return std::string();
    const std::size_t start = static_cast<std::uint32_t>(r->n) % bytes.size();
    return std::string(bytes.substr(start, 100));
  };
  static dlg_graph::Painter painter;
  dlg_graph::Surroundings around;
  around.add(d);
  std::string svg;
  try {
    svg = painter.draw(d, text, around).first;
  } catch (const util::Failure&) {
    return 0;
  }
  std::unique_ptr<testing::XmlElement> root;
  try {
    root = testing::read_xml(svg);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n%s\n", e.what(), svg.c_str());
    std::abort();  // not well-formed
  }
  std::size_t nodes = 0;
  for (const testing::XmlElement* e : root->descendants())
    if (e->name == "g" && e->attribute("class") == "node") ++nodes;
  if (nodes < d.states.size()) std::abort();
  return 0;
}
