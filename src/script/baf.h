#pragma once
// The AI-script source language (BAF): its lexer and its parser. The parse
// is generic: whether a word names an IDS symbol or an object, and whether a
// bracket is a point or an object specifier, is decided by the compiler from
// the signatures; parsing needs no table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::baf {

// Where a piece of the text lies: its line, its first and last columns on
// that line (counted as the lexing context counts), and its bytes in the
// text the script was parsed from.
struct Span {
  int line = 0;
  int first = 0, last = 0;
  std::size_t begin = 0, end = 0;
};

// The span from the start of `a` to the end of `b` when both lie on one
// line; otherwise `a`.
Span joined(const Span& a, const Span& b);

// One NUM or WORD of an a|b|c value or of a bracket.
struct Item {
  bool is_number = false;
  std::string text;
  Span span;
};

struct Call;

struct Arg {
  enum class Kind { String, Tra, Value, Call, Bracket };
  Kind kind = Kind::Value;
  std::string text;          // String: the bytes between the delimiters
  std::optional<std::string> sound;  // String: the [sound] written after it, for a strref
  std::int32_t tra = 0;      // Tra: the number of @n
  std::vector<Item> items;   // Value: NUM or WORD, with the |-joined ones; Bracket: the fields
  std::vector<Call> call;    // Call: exactly one
  Span span;
};

// name(args)
struct Call {
  std::string name;
  Span name_span;
  std::vector<Arg> args;
  Span span;  // the name to the closing parenthesis, when on one line
};

struct Trigger {
  bool negated = false;
  Call call;
};

struct Response {
  Item weight;  // the NUM after "#"
  Span span;    // RESPONSE
  std::vector<Call> actions;
};

struct Block {
  std::vector<Trigger> triggers;
  std::vector<Response> responses;
  Span span;  // the IF
};

struct Script {
  std::string file;
  std::string text;  // what was parsed, after the variables were substituted
  std::vector<Block> blocks;
};

// The script of BAF source `source` read from `file`: the text first passes
// through var::substitute_vars. Sets the lexing context as it reads.
// Lexer errors print "[file] LEXER ERROR ..." on the console, parse errors
// "[file] PARSE ERROR ..." through log_and_print; both then throw
// util::Failure "parse error". The two tolerances of shipped files (an
// ActionOverride whose ")" is missing before the next line) warn and go on;
// a %name% left in a string warns once per name.
Script parse_baf(const std::string& file, std::string_view source);

// The text of `span` in the parsed text.
std::string_view text_of(const Script& script, const Span& span);

// Prints "[file] SCRIPT ERROR at line L column F-T\nNear Text: ...\n\t
// message\n" through log_and_print for `span`, then throws util::Failure
// with `message`.
[[noreturn]] void script_error(const Script& script, const Span& span, const std::string& message);

// Whether `text` lexes as exactly one WORD (a name the decompiler may print
// as a symbol): letters, digits, "_" and "-", not starting with "-", not
// integer text and not a keyword.
bool is_word(std::string_view text);

}  // namespace tavik::baf
