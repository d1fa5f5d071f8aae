#pragma once
// Compiled AI scripts (BCS, and BS with the same format): plain text of
// tagged records. A script is a list of blocks; a block holds the triggers
// that must all hold (its condition) and weighted responses, each a list of
// actions. The engine runs the first block whose triggers hold.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::load {
struct Game;
}

namespace tavik::bcs {

// The numbers of an object in the Baldur's Gate layout (both games and their
// Enhanced Editions): EA, GENERAL, RACE, CLASS, SPECIFIC, GENDER, ALIGN,
// then identifiers 1 to 5, innermost first.
constexpr int object_numbers = 12;
constexpr int specifier_fields = 7;
constexpr int first_identifier = 7;
constexpr int identifier_count = 5;

struct ScriptObject {
  std::array<std::int32_t, object_numbers> numbers{};
  std::string name;
  bool empty() const;
  bool operator==(const ScriptObject&) const = default;
};

struct Trigger {
  std::int32_t id = 0, n1 = 0, flags = 0, n2 = 0, n3 = 0;  // flags bit 0: negated
  std::string str1, str2;
  ScriptObject object;
  bool operator==(const Trigger&) const = default;
};

struct Action {
  std::int32_t id = 0;
  ScriptObject actor, object2, object3;
  std::int32_t n1 = 0, x = 0, y = 0, n2 = 0, n3 = 0;
  std::string str1, str2;
  bool operator==(const Action&) const = default;
};

struct Response {
  std::int32_t weight = 0;
  std::vector<Action> actions;
  bool operator==(const Response&) const = default;
};

struct Block {
  std::vector<Trigger> triggers;
  std::vector<Response> responses;
  bool operator==(const Block&) const = default;
};

struct Script {
  std::vector<Block> blocks;
  bool operator==(const Script&) const = default;
};

// The script in `bytes`. Blanks (space, tab, CR, LF) between tokens are
// optional; the structure and the counts of numbers are not. Throws
// util::Failure "[file]: not a compiled script: expected X at byte N, found
// [...]", or "[file]: objects of N numbers at byte M; only the 12-number
// layout is supported".
Script read_bcs(std::string_view bytes, const std::string& file);

// The bytes of `script` in the layout the games' own files have. Throws
// util::Failure for a string holding a double quote, which the format cannot
// carry.
std::string write_bcs(const Script& script);

// How many numbers the first object of `bytes` has, read as tolerantly as
// read_bcs reads; nullopt when the bytes hold no object or do not start as a
// compiled script.
std::optional<int> first_object_numbers(std::string_view bytes);

// The number of numbers in the objects of this game's scripts: that of the
// first BCS resource of the key index that can be read, found once per game
// and remembered. 12 when the key has none (and with no game), and when that
// file cannot be read (log_only "script layout: [NAME] unreadable, BG
// assumed").
int game_object_numbers(load::Game& game);
// Forgets what game_object_numbers found (tests; a program has one game).
void forget_game_layout();

// "this game's scripts use objects of N numbers; only the 12-number layout is
// supported", or nullopt for the 12-number layout.
std::optional<std::string> layout_problem(int numbers);

}  // namespace tavik::bcs
