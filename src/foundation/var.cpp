/*
 * Keeps one program-wide list of definitions, which grows until it is reset, and rewrites texts
 * from it as it stands at each call.
 */
#include "foundation/var.h"

#include <utility>
#include <vector>

namespace tavik::var {

namespace {

// Newest definition last, so defining is cheap; applied back to front.
std::vector<std::pair<std::string, std::string>> definitions;

}  // namespace

void set_var(const std::string& name, const std::string& value) {
  // The percent signs are part of the key, so even an empty name gives a key of two characters and
  // the replacing loop moves forward.
  definitions.emplace_back("%" + name + "%", value);
}

void define(std::string_view assignment) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) {
    set_var(std::string(assignment), "");
    return;
  }
  set_var(std::string(assignment.substr(0, eq)), std::string(assignment.substr(eq + 1)));
}

bool any_defined() { return !definitions.empty(); }

std::string substitute_vars(std::string_view text) {
  std::string out(text);
  // With B=1 defined before A=%B%, "%A%" becomes "%B%", then "1"; defined the other way round it
  // stays "%B%".
  for (auto it = definitions.rbegin(); it != definitions.rend(); ++it) {
    // Without a percent sign nothing can match, now or after later pairs.
    if (out.find('%') == std::string::npos) break;
    const std::string& key = it->first;
    std::size_t pos = out.find(key);
    if (pos == std::string::npos) continue;
    std::string next;
    std::size_t from = 0;
    for (; pos != std::string::npos; pos = out.find(key, from)) {
      next.append(out, from, pos - from);
      next += it->second;
      // Continues in the old text, so a value containing its own key cannot loop forever.
      from = pos + key.size();
    }
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return out;
}

void reset() { definitions.clear(); }

}  // namespace tavik::var
