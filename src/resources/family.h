#pragma once
// Which game a directory holds: its family (the engine and the layout of its
// files) and, where the files tell, the exact game, read off marker files
// through one table of rows.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::family {

enum class Family { unknown, bg1, bg2, iwd, iwd2, pst, bgee, bg2ee, iwdee, pstee };

// The name messages and --game-family use: "bg1", "bg2ee", "unknown", ...
std::string_view name_of(Family family);
// The family of a name, ignoring case; nullopt for a name no family has.
std::optional<Family> named(std::string_view name);
// Every name, blank-separated, in the order of the enum.
std::string all_names();
// The Enhanced Editions: string tables under lang/<code>/, texts in UTF-8.
bool is_enhanced(Family family);

// What the markers ask of a game directory.
struct Holdings {
  // Whether the game has the resource "NAME.EXT" (in its key or its
  // override directory), any letter case.
  std::function<bool(std::string_view resource)> has_resource;
  // Whether the game directory holds the file, any letter case.
  std::function<bool(std::string_view file)> has_file;
  // Whether the string tables live under lang/<code>/.
  bool has_lang_tables = false;
};

struct Marker {
  enum class Kind {
    resource,         // has_resource(name)
    file,             // has_file(name)
    enhanced_engine,  // string tables under lang/, or a resource only an EE has
  };
  Kind kind;
  const char* name;  // "" for enhanced_engine
};

// A game is `identity`, of `family`, when every marker of `all_of` holds and
// none of `none_of` does. Rows are tried in table order and the first that
// holds decides, so a row may rely on the rows above it having failed.
// A script's GAME_INCLUDES is true for the parts in `includes`, and for
// each part of `includes_when` whose resource the game has; its ENGINE_IS
// for `engine`.
struct Row {
  const char* identity;
  Family family;
  std::vector<Marker> all_of;
  std::vector<Marker> none_of;
  std::vector<const char*> includes = {};
  std::vector<std::pair<const char*, const char*>> includes_when = {};
  const char* engine = nullptr;
};

// The table, in the order it is tried.
const std::vector<Row>& rows();

// Every resource name ("NAME.EXT") a marker of the table asks about, so a
// caller can look for them all in one walk through a key.
std::vector<std::string> marker_resources();

struct Identification {
  Family family = Family::unknown;
  std::string identity;  // the row's identity; "" when no row holds
  std::string evidence;  // the markers that held ("OH1000.ARE, MEL01.CRE"); "" when none
};

// The first row of the table that holds for `holdings`; unknown when none.
Identification identify(const Holdings& holdings);

}  // namespace tavik::family
