#pragma once
// The grammars of D dialogue sources and TRA translation files, and the D
// tree: the actions a D file asks of the dialogue compiler.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dialogue/dlg.h"
#include "script/dlexer.h"

namespace tavik::dparser {

// ===========================================================================
// D: dialogue actions

// One line of a chain.
struct ChainText {
  std::string speaker;  // dialogue name (upper case)
  std::optional<std::string> trigger;
  std::optional<std::string> action;
  dlg::TlkString text;
  // IF_FILE_EXISTS: the line is left out when the game has no such speaker.
  bool if_exists = false;
  bool operator==(const ChainText&) const = default;
};

struct Chain2Spec {
  std::string dialogue;  // upper case
  std::string label;     // label of the first new state
  std::vector<std::pair<std::string, dlg::TlkString>> texts;  // (speaker, text)
  std::string exit_dialogue;  // upper case
  std::string exit_label;
  bool operator==(const Chain2Spec&) const = default;
};

struct ChainSpec {
  std::optional<std::string> entry_trigger;
  std::string dialogue;  // upper case
  std::string label;
  std::vector<ChainText> texts;
  // What the last line leads to: one transition for the fixed endings, any
  // number (none included) for END followed by transitions.
  std::vector<dlg::Transition> ending;
  // Present for INTERJECT and the INTERJECT_COPY_TRANS forms.
  std::optional<std::string> interject_global;
  // CHAIN IF WEIGHT #w: the weight of the first new state.
  std::optional<int> weight;
  // 0 for CHAIN, 1 for INTERJECT and INTERJECT_COPY_TRANS, 2, 3 and 4 for
  // INTERJECT_COPY_TRANS2, 3 and 4.
  int kind = 0;
  // INTERJECT_COPY_TRANS SAFE; nothing in the dialogue depends on it.
  bool safe = false;
  bool operator==(const ChainSpec&) const = default;
};

struct Create {
  dlg::Dialogue dialogue;
  bool operator==(const Create&) const = default;
};
struct AppendStates {
  std::string dialogue;
  std::vector<dlg::DialogueState> states;
  // APPEND_EARLY: the states are appended before COPY_TRANS is expanded, so
  // an interjection of the same compilation can name and copy them.
  bool early = false;
  bool operator==(const AppendStates&) const = default;
};
struct ExtendBottom {
  std::string dialogue;
  std::vector<std::string> labels;
  int position = 0;  // 0 = none
  std::vector<dlg::Transition> transitions;
  bool operator==(const ExtendBottom&) const = default;
};
struct ExtendTop {
  std::string dialogue;
  std::vector<std::string> labels;
  int position = 0;  // 0 = none
  std::vector<dlg::Transition> transitions;
  bool operator==(const ExtendTop&) const = default;
};
// Each state replaces the state named by its label.
struct ReplaceStates {
  std::string dialogue;
  std::vector<dlg::DialogueState> states;
  bool operator==(const ReplaceStates&) const = default;
};
struct ReplaceSay {
  std::string dialogue;  // as written
  std::string label;
  dlg::TlkString text;
  bool operator==(const ReplaceSay&) const = default;
};
struct AddTransTrigger {
  std::string dialogue;
  std::vector<std::string> labels;
  std::string trigger;
  // DO n ...: only these transitions of each state (empty: all of them).
  std::vector<int> only;
  // IF pattern: only transitions whose trigger holds a match; UNLESS
  // pattern: not those.
  std::optional<std::string> if_pattern;
  std::optional<std::string> unless_pattern;
  bool operator==(const AddTransTrigger&) const = default;
};
struct ReplaceStateTrigger {
  std::string dialogue;
  std::vector<std::string> labels;
  std::string trigger;
  bool operator==(const ReplaceStateTrigger&) const = default;
};
struct AddStateTrigger {
  std::string dialogue;
  std::vector<std::string> labels;
  std::string trigger;
  bool operator==(const AddStateTrigger&) const = default;
};
struct SetWeight {
  std::string dialogue;  // as written
  std::string label;
  int weight = 0;
  bool operator==(const SetWeight&) const = default;
};
struct Chain2 {
  Chain2Spec form;
  bool operator==(const Chain2&) const = default;
};
struct ReplaceActionText {
  std::string dialogue;
  std::string pattern;
  std::string replacement;
  bool operator==(const ReplaceActionText&) const = default;
};
struct ReplaceTriggerText {
  std::string dialogue;
  std::string pattern;
  std::string replacement;
  bool operator==(const ReplaceTriggerText&) const = default;
};
struct Chain {
  ChainSpec form;
  bool operator==(const Chain&) const = default;
};

// The actions on chosen transitions of states name the transitions by their
// place in the state's list (0 first); an empty list means all of them.
struct AddTransAction {
  std::string dialogue;
  std::vector<std::string> labels;
  std::vector<int> transitions;
  std::string action;
  // Transitions whose action holds a match keep it unchanged.
  std::optional<std::string> unless_pattern;
  bool operator==(const AddTransAction&) const = default;
};
struct ReplaceTransAction {
  std::string dialogue;
  std::vector<std::string> labels;
  std::vector<int> transitions;
  std::string pattern;
  std::string replacement;
  bool operator==(const ReplaceTransAction&) const = default;
};

// The kind of a journal text: the flag bit it sets (none for plain).
enum class JournalKind { plain, solved, unsolved };

// The changes ALTER_TRANS makes to a transition; an absent text removes
// the field.
struct ChangeTrigger {
  std::optional<std::string> text;
  bool operator==(const ChangeTrigger&) const = default;
};
struct ChangeAction {
  std::optional<std::string> text;
  bool operator==(const ChangeAction&) const = default;
};
struct ChangeReply {
  std::optional<dlg::TlkString> text;
  bool operator==(const ChangeReply&) const = default;
};
struct ChangeJournal {
  JournalKind kind = JournalKind::plain;
  std::optional<dlg::TlkString> text;
  bool operator==(const ChangeJournal&) const = default;
};
struct ChangeFlags {
  int flags = 0;
  bool operator==(const ChangeFlags&) const = default;
};
struct ChangeEpilogue {
  dlg::TransitionTarget next;
  bool operator==(const ChangeEpilogue&) const = default;
};
using Change = std::variant<ChangeTrigger, ChangeAction, ChangeReply, ChangeJournal, ChangeFlags,
                            ChangeEpilogue>;

struct AlterTrans {
  std::string dialogue;
  std::vector<std::string> labels;
  std::vector<int> transitions;
  std::vector<Change> changes;  // applied in this order
  bool operator==(const AlterTrans&) const = default;
};

// One ReplaceActionText for every dialogue whose name the pattern matches.
struct ReplaceActionTextRegexp {
  std::string name_pattern;  // as written
  std::string pattern;
  std::string replacement;
  bool operator==(const ReplaceActionTextRegexp&) const = default;
};

using DAction = std::variant<Create, AppendStates, ExtendBottom, ExtendTop, ReplaceStates,
                             ReplaceSay, AddTransTrigger, ReplaceStateTrigger, AddStateTrigger,
                             SetWeight, Chain2, ReplaceActionText, ReplaceTriggerText, Chain,
                             AddTransAction, ReplaceTransAction, AlterTrans,
                             ReplaceActionTextRegexp>;

// ===========================================================================
// TRA

using Translation = std::pair<int, dlg::TlkString>;  // (@n, text)

// ===========================================================================
// Entry points. Each reads the whole input and returns its tree, or prints
// the positioned report (parse errors through util::log_and_print, lexer
// errors on the console only) and throws dlexer::ParseFailure. Failures of
// the text hooks (parser_core::set_text_hooks) pass through unchanged. The
// Lexer forms read from a lexer made by dlexer::start_file; the (file, text)
// forms make it themselves.

// A D file: its actions in file order, then the actions set aside by APPENDI
// and CHAIN2, most recent first.
std::vector<DAction> parse_d(dlexer::Lexer& lx);
std::vector<DAction> parse_d(const std::string& file, std::string_view text);

// A TRA file: every (@n, text) entry in file order, repeats included.
std::vector<Translation> parse_tra(dlexer::Lexer& lx);
std::vector<Translation> parse_tra(const std::string& file, std::string_view text);

// ===========================================================================
// Parser state shared with the dialogue compiler and the conversion tools

// The current dialogue: the one GOTO targets and CHAIN2 replies refer to.
// Absent at program start and not reset between files.
const std::optional<std::string>& current_dialogue();
// Forgets the current dialogue (tests, and a caller starting afresh).
void clear_current_dialogue();

// A new label "!chain_%d" from the one chain-label counter of the run (0 at
// program start, never reset; the first label is !chain_1). The dialogue
// compiler takes its chain labels from here too, so both share the counter.
std::string fresh_label();

}  // namespace tavik::dparser
