#pragma once
// Texts in the one-byte Windows code pages that translations of the classic
// games are written in (1250 Central European, 1251 Cyrillic, 1252 Western),
// and their conversion to and from UTF-8, which the Enhanced Editions read.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::codepage {

// Whether `code_page` is one of the tables this unit holds.
bool known(int code_page);

// A text that cannot be converted: the byte at `offset` of the input (the
// first byte of a UTF-8 character, when converting from UTF-8) is not a
// character of the code page, or starts no well-formed UTF-8 character.
struct Unconvertible {
  std::size_t offset = 0;
  unsigned char byte = 0;
};

// `text` (in `code_page`, which must be known) as UTF-8: bytes below 0x80
// stay, every other byte becomes its character. Throws Unconvertible at a
// byte the code page leaves undefined.
std::string to_utf8(std::string_view text, int code_page);

// `text` (UTF-8) in `code_page`, the reverse of to_utf8. Throws
// Unconvertible at bytes that are not well-formed UTF-8 or at a character
// the code page does not have.
std::string from_utf8(std::string_view text, int code_page);

// The length of the well-formed UTF-8 character that `text` starts with (1
// for a byte below 0x80); 0 when it starts with none (or is empty). Overlong
// forms, surrogates and values beyond U+10FFFF are not well-formed.
std::size_t utf8_length(std::string_view text);

// Whether all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// The UTF-8 byte order mark.
inline constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

}  // namespace tavik::codepage
