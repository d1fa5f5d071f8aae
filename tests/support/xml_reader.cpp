/*
 * Parses a document with expat and builds a tree of elements from its callbacks, which share one
 * Builder. start attaches and opens an element, characters adds text to the innermost open one,
 * and end closes it. Parents own their children, so the plain pointers from descendants last only
 * as long as the tree.
 */
#include "support/xml_reader.h"

#include <expat.h>

#include <stdexcept>

namespace tavik::testing {

std::string XmlElement::attribute(const std::string& key) const {
  const auto it = attributes.find(key);
  return it == attributes.end() ? "" : it->second;
}

std::vector<const XmlElement*> XmlElement::descendants() const {
  std::vector<const XmlElement*> out;
  for (const auto& c : children) {
    // Adding the child before its own descendants gives document order: b holding c, then d, comes
    // out as b, c, d.
    out.push_back(c.get());
    for (const XmlElement* d : c->descendants()) out.push_back(d);
  }
  return out;
}

std::string XmlElement::all_text(const std::string& separator) const {
  std::string out = text;
  for (const auto& c : children) {
    const std::string t = c->all_text(separator);
    // Skipping empty texts avoids doubled separators; text of whitespace alone still counts.
    if (t.empty()) continue;
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

namespace {

// root owns the tree, while open is the path from the root to the current element. Its pointers
// survive growth of a children list because each element has its own allocation.
struct Builder {
  std::unique_ptr<XmlElement> root;
  std::vector<XmlElement*> open;
};

void start(void* data, const XML_Char* name, const XML_Char** attributes) {
  Builder& b = *static_cast<Builder*>(data);
  auto e = std::make_unique<XmlElement>();
  e->name = name;
  // expat passes names and values alternately, ended by a null.
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) e->attributes[a[0]] = a[1];
  XmlElement* raw = e.get();
  if (b.open.empty())
    b.root = std::move(e);
  else
    b.open.back()->children.push_back(std::move(e));
  b.open.push_back(raw);
}

void end(void* data, const XML_Char*) { static_cast<Builder*>(data)->open.pop_back(); }

void characters(void* data, const XML_Char* s, int length) {
  Builder& b = *static_cast<Builder*>(data);
  // expat may split one run of text over several calls, hence append.
  if (!b.open.empty()) b.open.back()->text.append(s, static_cast<std::size_t>(length));
}

}  // namespace

std::unique_ptr<XmlElement> read_xml(std::string_view xml) {
  Builder b;
  XML_Parser p = XML_ParserCreate("UTF-8");
  XML_SetUserData(p, &b);
  XML_SetElementHandler(p, start, end);
  XML_SetCharacterDataHandler(p, characters);
  // The final 1 marks the input as complete, so an unclosed element is an error.
  const bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  // The message and line must be fetched before the parser is freed.
  const std::string message = ok ? "" : std::string(XML_ErrorString(XML_GetErrorCode(p))) +
                                            " at line " +
                                            std::to_string(XML_GetCurrentLineNumber(p));
  XML_ParserFree(p);
  if (!ok) throw std::runtime_error("not well-formed XML: " + message);
  return std::move(b.root);
}

}  // namespace tavik::testing
