#pragma once
// Reads XML (the pictures' SVG, the index page) into a small tree for tests,
// with a real XML parser: a file that is not well-formed fails to read.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::testing {

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::vector<std::unique_ptr<XmlElement>> children;
  std::string text;  // the character data directly inside, joined

  // The attribute's value, "" when absent.
  std::string attribute(const std::string& key) const;
  // Every element below this one (not itself), in document order.
  std::vector<const XmlElement*> descendants() const;
  // The character data of this element and every element below it, each
  // element's own text followed by its children's, joined by `separator`.
  std::string all_text(const std::string& separator = "\n") const;
};

// The document's root element. Throws std::runtime_error with the parser's
// message and line when `xml` is not well-formed.
std::unique_ptr<XmlElement> read_xml(std::string_view xml);

}  // namespace tavik::testing
