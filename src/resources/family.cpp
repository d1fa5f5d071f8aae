#include "resources/family.h"

#include <algorithm>
#include <array>
#include <utility>

#include "foundation/text.h"

namespace tavik::family {

namespace {

struct Named {
  Family family;
  const char* name;
};

constexpr std::array<Named, 10> names = {{
    {Family::unknown, "unknown"},
    {Family::bg1, "bg1"},
    {Family::bg2, "bg2"},
    {Family::iwd, "iwd"},
    {Family::iwd2, "iwd2"},
    {Family::pst, "pst"},
    {Family::bgee, "bgee"},
    {Family::bg2ee, "bg2ee"},
    {Family::iwdee, "iwdee"},
    {Family::pstee, "pstee"},
}};

// Resources that only an Enhanced Edition has: areas BG2:EE adds (OH8000
// is in the real BG2:EE key of the shared test data; OH1000, which that key
// lacks, is what generated test games carry), and the first area of BG:EE's
// expansion.
constexpr std::array<const char*, 3> enhanced_resources = {"OH1000.ARE", "OH8000.ARE",
                                                           "BD0120.ARE"};

Marker resource(const char* name) { return {Marker::Kind::resource, name}; }
Marker file(const char* name) { return {Marker::Kind::file, name}; }
const Marker enhanced_engine{Marker::Kind::enhanced_engine, ""};

// The marker's evidence when it holds ("" for a marker that holds without
// any, which none does); nullopt when it does not hold.
std::optional<std::string> holds(const Marker& m, const Holdings& h) {
  switch (m.kind) {
    case Marker::Kind::resource:
      if (h.has_resource && h.has_resource(m.name)) return std::string(m.name);
      return std::nullopt;
    case Marker::Kind::file:
      if (h.has_file && h.has_file(m.name)) return std::string(m.name);
      return std::nullopt;
    case Marker::Kind::enhanced_engine:
      if (h.has_lang_tables) return std::string("string tables under lang/");
      for (const char* r : enhanced_resources)
        if (h.has_resource && h.has_resource(r)) return std::string(r);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::string_view name_of(Family family) {
  for (const Named& n : names)
    if (n.family == family) return n.name;
  return "unknown";
}

std::optional<Family> named(std::string_view name) {
  const std::string folded = util::lower(name);
  for (const Named& n : names)
    if (folded == n.name) return n.family;
  return std::nullopt;
}

std::string all_names() {
  std::string out;
  for (const Named& n : names) {
    if (!out.empty()) out += ' ';
    out += n.name;
  }
  return out;
}

bool is_enhanced(Family family) {
  return family == Family::bgee || family == Family::bg2ee || family == Family::iwdee ||
         family == Family::pstee;
}

// The identities are the names mods ask about (GAME_IS). The merged games
// (eet, bgt, tutu) run on the BG2 engine, so their family is that of the
// engine; Icewind Dale and Torment are told by their programs only.
// Neither IWD:EE nor PST:EE is told apart from BG:EE yet: both keep their
// tables under lang/ and are taken for bgee.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"eet", Family::bg2ee, {enhanced_engine, resource("BG0100.ARE")}, {},
       {"totsc", "sod", "soa", "tob"}, {}, "bg2ee"},
      {"bg2ee", Family::bg2ee, {resource("OH1000.ARE")}, {}, {"soa", "tob"}, {}, "bg2ee"},
      // A real BG2:EE has no OH1000.ARE: the engine and Throne of Bhaal.
      {"bg2ee", Family::bg2ee, {enhanced_engine, resource("MEL01.CRE")}, {}, {"soa", "tob"}, {},
       "bg2ee"},
      {"bgee", Family::bgee, {enhanced_engine}, {resource("OH1000.ARE")}, {"totsc"},
       {{"sod", "BD0103.ARE"}}, "bgee"},
      {"bgt", Family::bg2, {resource("MEL01.CRE"), resource("AR7200.ARE")}, {},
       {"totsc", "soa", "tob"}, {}, "tob"},
      {"tutu_totsc", Family::bg2, {resource("FW0100.ARE")}, {}, {"totsc"}, {}, "tob"},
      {"tob", Family::bg2, {resource("MEL01.CRE")}, {}, {"soa", "tob"}, {}, "tob"},
      {"soa", Family::bg2, {file("BG2Main.exe")}, {}, {"soa"}, {}, "soa"},
      {"totsc", Family::bg1, {file("BGMain.exe")}, {}, {"totsc"}, {}, "bg1"},
      {"iwd2", Family::iwd2, {file("IWD2.exe")}, {}, {}, {}, "iwd2"},
      {"iwd", Family::iwd, {file("IDMain.exe")}, {}, {}, {}, "iwd"},
      {"pst", Family::pst, {file("Torment.exe")}, {}, {}, {}, "pst"},
  };
  return table;
}

std::vector<std::string> marker_resources() {
  std::vector<std::string> out(enhanced_resources.begin(), enhanced_resources.end());
  for (const Row& row : rows())
    for (const auto* list : {&row.all_of, &row.none_of})
      for (const Marker& m : *list)
        if (m.kind == Marker::Kind::resource) out.emplace_back(m.name);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Identification identify(const Holdings& holdings) {
  for (const Row& row : rows()) {
    std::string evidence;
    bool all = true;
    for (const Marker& m : row.all_of) {
      const std::optional<std::string> e = holds(m, holdings);
      if (!e) {
        all = false;
        break;
      }
      if (!evidence.empty()) evidence += ", ";
      evidence += *e;
    }
    if (!all) continue;
    const bool excluded = std::any_of(row.none_of.begin(), row.none_of.end(),
                                      [&](const Marker& m) { return holds(m, holdings).has_value(); });
    if (excluded) continue;
    return {row.family, row.identity, evidence};
  }
  return {};
}

}  // namespace tavik::family
