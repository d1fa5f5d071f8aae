/*
 * Formats printf-style arguments into strings, reads integers and folds case one Latin-1 byte at a
 * time. The variadic format only wraps vformat, while upper and lower fold a copy of their input
 * byte by byte. No state is kept between calls, and malformed number text gives nullopt, not a
 * Failure.
 */
#include "foundation/text.h"

#include <climits>

namespace tavik::util {

std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  // Formatting uses up an argument list, so the first pass takes a copy and ap stays intact for
  // the second.
  va_copy(copy, ap);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return fmt;
  // n leaves out the closing NUL: 511 still fits, 512 needs the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, ap);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

std::optional<long long> int_of_text(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  unsigned base = 10;
  if (text.size() - i >= 2 && text[i] == '0') {
    switch (text[i + 1]) {
      case 'x': case 'X': base = 16; break;
      case 'o': case 'O': base = 8; break;
      case 'b': case 'B': base = 2; break;
      default: break;
    }
    if (base != 10) i += 2;
  }
  auto digit = [base](char c) -> int {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'z' ? c - 'a' + 10
            : c >= 'A' && c <= 'Z' ? c - 'A' + 10
                                   : 99;
    return d < static_cast<int>(base) ? d : -1;
  };
  // Turns down "", "-", "0x" and "_1"; "010" stays decimal 10.
  if (i == text.size() || digit(text[i]) < 0) return std::nullopt;
  // Accumulated as a magnitude: the most negative value has no positive twin.
  const unsigned long long limit =
      negative ? 1ULL + static_cast<unsigned long long>(LLONG_MAX) : LLONG_MAX;
  unsigned long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '_') continue;
    int d = digit(text[i]);
    if (d < 0) return std::nullopt;
    // Tests v * base + d <= limit without overflowing: after 922337203685477580, a final 7 passes,
    // but 8 passes only when negative.
    if (v > (limit - static_cast<unsigned>(d)) / base) return std::nullopt;
    v = v * base + static_cast<unsigned>(d);
  }
  if (!negative) return static_cast<long long>(v);
  return v == limit ? LLONG_MIN : -static_cast<long long>(v);
}

char to_upper(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // 0xF7 is the division sign, and 0xFF has no Latin-1 capital, so both stay unchanged.
  if ((u >= 'a' && u <= 'z') || (u >= 0xE0 && u <= 0xFE && u != 0xF7))
    return static_cast<char>(u - 0x20);
  return c;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_upper(c);
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

}  // namespace tavik::util
