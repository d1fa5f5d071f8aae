#pragma once
// Named text variables: "%name%" in a text stands for the variable's value.

#include <string>
#include <string_view>

namespace tavik::var {

// Defines `name` as `value`. An older value of the same name stays but is
// shadowed, since newer definitions are applied first.
void set_var(const std::string& name, const std::string& value);

// --define: "X=Y" defines X as Y (split at the first "="); a text without
// "=" defines itself as the empty text.
void define(std::string_view assignment);

// Whether any variable is defined.
bool any_defined();

// `text` with every "%name%" (case-sensitive) replaced by its value; the
// definitions are applied newest first, each to the output of the one before.
std::string substitute_vars(std::string_view text);

// Forgets every definition.
void reset();

}  // namespace tavik::var
