/*
 * Makes D files readable without an installer by scanning for %name% uses, giving each name a
 * value and substituting it, and also finds such files below a directory. The substitution goes
 * through the var module's shared state, which is reset before and after, so callers should not
 * expect variables they set earlier to survive.
 */
#include "support/corpus_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "foundation/var.h"

namespace tavik::testing {

std::map<std::string, std::string> variables_outside_texts(const std::string& t) {
  std::map<std::string, std::string> found;
  const auto is_name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#';
  };
  int depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Block comments nest, so an inner close only lowers the depth and scanning resumes at depth
    // 0.
    if (t.compare(i, 2, "/*") == 0) {
      ++depth, ++i;
    } else if (depth > 0) {
      if (t.compare(i, 2, "*/") == 0) --depth, ++i;
    } else if (t.compare(i, 2, "//") == 0) {
      i = std::min(t.find('\n', i), t.size());
    } else if (t[i] == '~' || t[i] == '"' || t[i] == '[') {
      const std::size_t end = t.find(t[i] == '[' ? ']' : t[i], i + 1);
      // An unclosed text ends the scan; names found before it are kept.
      if (end == std::string::npos) break;
      i = end;
    } else if (t[i] == '%') {
      std::size_t j = i + 1;
      while (j < t.size() && is_name_char(t[j])) ++j;
      // Only the opening % is passed over on a mismatch, so in "%a b%c%" the later "%c%" is still
      // found.
      if (j == i + 1 || j >= t.size() || t[j] != '%') continue;
      const std::string name = t.substr(i + 1, j - i - 1);
      // The assignment overrides and emplace does not, so one use after "#" makes the value 0
      // wherever it stands.
      if (i > 0 && t[i - 1] == '#') found[name] = "0";
      else found.emplace(name, name);
      i = j;
    }
  }
  return found;
}

std::string with_variables_given(const std::string& text) {
  var::reset();
  for (const auto& [name, value] : variables_outside_texts(text)) var::set_var(name, value);
  std::string out = var::substitute_vars(text);
  var::reset();
  return out;
}

std::map<std::string, std::string> corpus_d_files(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".d") files[fs::relative(e.path(), root).generic_string()] = e.path().string();
  }
  return files;
}

}  // namespace tavik::testing
