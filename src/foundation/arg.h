#pragma once
// The command-line parser and its paged usage listing.
//
// Declaring options: the caller builds one table of Option rows, in the
// order the listing shows them, each with the option's exact name, what it
// does, and its help text:
//
//   bool no_game = false;
//   std::vector<arg::Option> table = {
//     {"--game", arg::TextValue{[&](const std::string& x) { game_dirs.push_front(x); }},
//      "X\tset main game directory to X"},
//     {"--nogame", arg::SetFlag{&no_game}, "\tdo not load any default game files"},
//     {"--string", arg::IntValue{[&](long long n) { numbers.push_front(n); }},
//      "X\tdisplay string reference #X (cumulative)"},
//     {"", arg::RunAction{[] {}}, "\nARE/ITM/SPL/CRE Options:\n"},  // a heading
//   };
//   arg::parse(words, table, [&](const std::string& file) { ... }, "usage: ...");
//
// An action or the plain-argument handler reports a bad argument by
// throwing arg::Bad; the parser then prints "<program>: <text>.", the
// listing, and ends the program with status 2.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/text.h"

namespace tavik::arg {

// A bad command-line argument, reported by an action or by the handler of
// plain arguments.
struct Bad : util::Failure {
  using util::Failure::Failure;
};

// The option alone: the operation runs.
struct RunAction { std::function<void()> run; };
// The option alone: the setting becomes true / false.
struct SetFlag { bool* flag; };
struct ClearFlag { bool* flag; };
// The option and the next word.
struct TextValue { std::function<void(const std::string&)> run; };
// The option and the next word read as integer text (util::int_of_text).
struct IntValue { std::function<void(long long)> run; };
// The option and the next word read as a real number.
struct RealValue { std::function<void(double)> run; };
// The option, then every remaining word, one call each; parsing ends.
struct RestValues { std::function<void(const std::string&)> run; };

using Action = std::variant<RunAction, SetFlag, ClearFlag, TextValue, IntValue, RealValue,
                            RestValues>;

struct Option {
  std::string name;  // matched exactly, case-sensitively
  Action action;
  std::string help;
};

// Walks `words` (the program's own name first) once, left to right: a word
// starting with "-" is looked up in `table` (first row of that name) and its
// action performed; any other word goes to `plain`. On an error it prints the
// message and the listing to the error stream and ends the program (status
// 0 for an unknown -help/--help, 2 otherwise), also when the end of the
// input cuts the listing short. Failures other than Bad raised by actions
// pass through.
void parse(const std::vector<std::string>& words, const std::vector<Option>& table,
           const std::function<void(const std::string&)>& plain, const std::string& header);

// Prints the listing to the error stream. On a console (standard input and
// standard output both terminals) it pauses for Enter every few rows unless
// the terminal is "xterm"; otherwise it is printed whole. Throws
// util::Failure when the input ends during a pause.
void usage(const std::vector<Option>& table, const std::string& header);

// The index of the word being examined (one past the last after a parse).
std::size_t current();
// Sets it (tests parse more than one command line).
void set_current(std::size_t index);

// The terminal name, read from TERM at start-up ("" when unset).
const std::string& terminal_name();

// The option of `table` (or -help / --help) closest to the unknown `word`,
// when one is close enough to be what was meant: the fewest letters added,
// dropped, changed or swapped, ignoring letter case; "" when none is.
std::string closest_option(const std::vector<Option>& table, const std::string& word);

// Hooks for tests: the error stream (default stderr), the input read at a
// pause (default stdin), the terminal name, and what ends the program
// (default std::exit; it must not return).
void set_error_stream(std::FILE* f);
void set_input_stream(std::FILE* f);
void set_terminal_name(const std::string& name);
// Whether the listing runs on a console: true or false, or (nullopt, the
// default) whether standard input and standard output are terminals.
void set_console(std::optional<bool> on_console);
void set_exit(std::function<void(int)> exit_fn);

}  // namespace tavik::arg
