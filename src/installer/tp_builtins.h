#pragma once
// The functions mods call without defining them, because they expect the
// installer to provide them: HANDLE_CHARSETS (the mod's translations in the
// character encoding the game reads), HANDLE_AUDIO (the mod's sounds copied
// into the game), SUBSTRING, and the area and effect editing functions
// (installer/tp_edits).

#include <string>
#include <string_view>

namespace tavik::tp_builtins {

// Puts the installer's functions into the table every run of a script
// starts with. Only the first call does anything.
void register_installer_functions();

// The code page the translations in a language directory are written in
// (names compared ignoring case): 1252 for english, french, german,
// deutsch, italian and spanish, 1250 for polish, polski and czech, 1251 for
// russian. Throws util::Failure for the double-byte languages (schinese,
// korean, japanese: not converted yet) and for any other name.
int code_page_of_language(std::string_view directory);

// The translation file `file` (its bytes on disk) converted to UTF-8 from
// `code_page` (to_utf8) or from UTF-8 to it. Converting to UTF-8, a file
// that starts with the UTF-8 byte order mark, or is well-formed UTF-8 and
// holds a byte of 0x80 or more, is UTF-8 already: its texts are taken as
// they are. The byte order mark is dropped either way (the translation
// reader takes it for text). Throws util::Failure naming the file, the byte
// and its offset when a byte or character has no counterpart.
struct Converted {
  std::string text;
  bool already_utf8 = false;
};
Converted convert_translation(std::string_view bytes, const std::string& file, bool to_utf8,
                              int code_page);

// SUBSTRING: the `length` bytes of `text` from byte `start`. Throws
// util::Failure when either is negative or the range runs past the end.
std::string substring(std::string_view text, long long start, long long length);

}  // namespace tavik::tp_builtins
