/*
 * Turns a DlgFile into bytes in three steps: table positions follow from the row counts, the texts
 * are laid out while each one's offset is recorded, and then header, tables and texts are written.
 * The text tables stay in index order whatever order the texts themselves take.
 */
#include "support/dlg_writer.h"

#include <cstddef>

namespace tavik::testing {

namespace {

void put32(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  // Shifting the unsigned value writes the low byte first on any host; -1 becomes four 0xff bytes.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
}

}  // namespace

std::string dlg_file(const DlgFile& f) {
  const auto n = [](std::size_t v) { return static_cast<std::int32_t>(v); };
  const std::int32_t state_table = 52;
  // Each table starts where the previous one ends. One state and two transitions give a transition
  // table at 52 + 16 = 68 and a state-trigger table at 68 + 64 = 132.
  const std::int32_t transition_table = state_table + 16 * n(f.states.size());
  const std::int32_t strig_table = transition_table + 32 * n(f.transitions.size());
  const std::int32_t ttrig_table = strig_table + 8 * n(f.state_triggers.size());
  const std::int32_t action_table = ttrig_table + 8 * n(f.transition_triggers.size());
  const std::int32_t text_start = action_table + 8 * n(f.actions.size());

  // Text placement: (table, index) in the order the texts are laid out.
  std::vector<std::pair<int, std::size_t>> order;
  for (std::size_t i = 0; i < f.state_triggers.size(); ++i) order.push_back({0, i});
  if (f.texts_by_transition) {
    // A text named by two rows is laid out twice and its table entry keeps the later offset. A
    // text no row names is left out and keeps offset 0.
    for (const DlgTransitionRow& t : f.transitions) {
      if (t.flags & 2) order.push_back({1, static_cast<std::size_t>(t.trigger)});
      if (t.flags & 4) order.push_back({2, static_cast<std::size_t>(t.action)});
    }
  } else {
    for (std::size_t i = 0; i < f.transition_triggers.size(); ++i) order.push_back({1, i});
    for (std::size_t i = 0; i < f.actions.size(); ++i) order.push_back({2, i});
  }
  const std::vector<std::string>* tables[3] = {&f.state_triggers, &f.transition_triggers, &f.actions};
  std::vector<std::int32_t> offsets[3] = {std::vector<std::int32_t>(f.state_triggers.size()),
                                          std::vector<std::int32_t>(f.transition_triggers.size()),
                                          std::vector<std::int32_t>(f.actions.size())};
  std::string texts;
  for (const auto& [table, i] : order) {
    offsets[table][i] = text_start + n(texts.size());
    texts += (*tables[table])[i];
  }

  std::string out = "DLG V1.0";
  // These eleven values and the 8-byte signature fill the 52 bytes before state_table. States and
  // transitions give count before offset, the three text tables offset before count.
  for (const std::int32_t v : {n(f.states.size()), state_table, n(f.transitions.size()), transition_table,
                               strig_table, n(f.state_triggers.size()), ttrig_table,
                               n(f.transition_triggers.size()), action_table, n(f.actions.size()), f.flags})
    put32(out, v);
  for (const DlgStateRow& s : f.states) {
    put32(out, s.strref);
    put32(out, s.first_transition);
    put32(out, s.transition_count);
    put32(out, s.trigger);
  }
  for (const DlgTransitionRow& t : f.transitions) {
    put32(out, t.flags);
    put32(out, t.reply);
    put32(out, t.journal);
    put32(out, t.trigger);
    put32(out, t.action);
    // Cutting and padding to 8 bytes keeps the row at the 32 bytes used in the offsets above.
    std::string name = t.next_dialogue.substr(0, 8);
    name.resize(8, '\0');
    out += name;
    put32(out, t.next_state);
  }
  for (int table = 0; table < 3; ++table)
    for (std::size_t i = 0; i < tables[table]->size(); ++i) {
      put32(out, offsets[table][i]);
      put32(out, n((*tables[table])[i].size()));
    }
  return out + texts;
}

}  // namespace tavik::testing
