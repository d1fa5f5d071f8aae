#pragma once
// Builds DLG V1.0 dialogue files byte by byte for tests, independently of the
// program's own reader and writer.

#include <cstdint>
#include <string>
#include <vector>

namespace tavik::testing {

// One state entry as the file stores it.
struct DlgStateRow {
  std::int32_t strref = 0;
  std::int32_t first_transition = 0;
  std::int32_t transition_count = 0;
  std::int32_t trigger = -1;  // index into the state-trigger table
};

// One transition entry as the file stores it (the whole flag word).
struct DlgTransitionRow {
  std::int32_t flags = 0;
  std::int32_t reply = 0;
  std::int32_t journal = 0;
  std::int32_t trigger = 0;  // index into the transition-trigger table
  std::int32_t action = 0;   // index into the action table
  std::string next_dialogue = "";  // NUL-padded to 8 bytes
  std::int32_t next_state = 0;
};

struct DlgFile {
  std::vector<DlgStateRow> states;
  std::vector<DlgTransitionRow> transitions;
  std::vector<std::string> state_triggers;
  std::vector<std::string> transition_triggers;
  std::vector<std::string> actions;
  std::int32_t flags = 0;
  // Where the texts go after the tables: false puts all state triggers, then
  // all transition triggers, then all actions; true puts the state triggers,
  // then for each transition row in order its trigger text and then its
  // action text (as named by flag bits 1 and 2 and the row's indexes).
  bool texts_by_transition = false;
};

// The bytes: header, state table, transition table, state-trigger table,
// transition-trigger table, action table, texts, without gaps.
std::string dlg_file(const DlgFile& f);

}  // namespace tavik::testing
