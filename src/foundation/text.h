#pragma once
// The program's version, the one failure type, printf-style formatting, the
// reading of numbers written in scripts, and the case folding of names.

#include <cstdarg>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavik::util {

inline const std::string version = "89";
inline const std::string version_name = "forceify";

// The one failure type: an operation that cannot go on throws it with a text.
struct Failure : std::runtime_error {
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

// printf-style formatting into a text. "%b" is not a C conversion: pass
// util::b(x) with "%s" for "true"/"false".
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list ap);
inline const char* b(bool v) { return v ? "true" : "false"; }

// The number written in `text`: an optional "-", an optional base prefix
// 0x/0X, 0o/0O or 0b/0B, at least one digit of that base, then digits and
// "_" (ignored). Nothing else, no "+", no spaces; nullopt otherwise or when
// the value does not fit.
std::optional<long long> int_of_text(std::string_view text);

// Case folding of names: A-Z and the Latin-1 capitals/small letters.
char to_upper(char c);
inline char to_lower(char c) {
  const auto u = static_cast<unsigned char>(c);
  if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDE && u != 0xD7))
    return static_cast<char>(u + 0x20);
  return c;
}
std::string upper(std::string_view s);
std::string lower(std::string_view s);

}  // namespace tavik::util
