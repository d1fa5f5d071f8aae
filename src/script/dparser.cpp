#include "script/dparser.h"

#include <cstdint>
#include <deque>
#include <iterator>

#include "foundation/text.h"
#include "script/parser_core.h"

namespace tavik::dparser {

using dlexer::Kind;

namespace {

std::optional<std::string> current;
int chain_label_counter = 0;

// Dialogue names in D are upper-cased in ASCII only.
std::string ascii_upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool starts_d_action(Kind k) {
  switch (k) {
    case Kind::Begin: case Kind::Append: case Kind::ExtendTop: case Kind::ExtendBottom:
    case Kind::Replace: case Kind::ReplaceSay: case Kind::ReplaceStateTrigger:
    case Kind::AddStateTrigger: case Kind::AddTransTrigger: case Kind::SetWeight:
    case Kind::ReplaceTriggerText: case Kind::ReplaceActionText: case Kind::Chain3:
    case Kind::Interject: case Kind::InterjectCopyTrans:
      return true;
    default:
      return false;
  }
}


// The grammars of D and TRA.
class Parser : public parser_core::Parser {
 public:
  explicit Parser(dlexer::Lexer& lx) : parser_core::Parser(lx) {}

  // D numbers end up in 32-bit fields of the DLG file; larger values keep
  // their low 32 bits, as writing them would.
  int integer32(std::string_view text) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(text)));
  }

  // A dialogue's name becomes the name of its file (NAME.DLG in the output
  // directory or override), so it may not lead out of that directory.
  std::string dialogue_name() {
    std::string n = name();
    if (n.find_first_of("/\\") != std::string::npos || n.find("..") != std::string::npos) {
      const std::string message =
          "dialogue name [" + n + "] holds a path separator or \"..\": it must name a file in "
          "the output directory";
      error(message.c_str());
    }
    return n;
  }

  const std::string& current_or_fail() {
    if (!current) error("No current unit (use BEGIN)");
    return *current;
  }

  std::vector<DAction> d_file() {
    std::vector<DAction> actions;
    std::deque<DAction> pending_here;
    pending_ = &pending_here;
    while (!at(Kind::Eof)) actions.push_back(d_action());
    for (DAction& a : pending_here) actions.push_back(std::move(a));
    return actions;
  }

  DAction d_action() {
    const Kind k = peek().kind;
    if (!starts_d_action(k)) error("syntax error");
    take();
    switch (k) {
      case Kind::Begin: return begin_action();
      case Kind::Append: {
        // APPEND name {state} END
        const std::string n = ascii_upper(dialogue_name());
        current = n;
        auto states = state_list();
        expect(Kind::End);
        current.reset();
        return AppendStates{n, std::move(states)};
      }
      case Kind::ExtendTop:
      case Kind::ExtendBottom: return extend_action(k == Kind::ExtendTop);
      case Kind::Replace: {
        // REPLACE name {state} END
        const std::string n = ascii_upper(dialogue_name());
        current = n;
        auto states = state_list();
        expect(Kind::End);
        current.reset();
        return ReplaceStates{n, std::move(states)};
      }
      case Kind::ReplaceSay: {
        // REPLACE_SAY name label text
        std::string n = dialogue_name();
        std::string label = name();
        return ReplaceSay{std::move(n), std::move(label), text()};
      }
      case Kind::ReplaceStateTrigger:
      case Kind::AddStateTrigger:
      case Kind::AddTransTrigger: return trigger_action(k);
      case Kind::SetWeight: {
        // SET_WEIGHT name label #n
        std::string n = dialogue_name();
        std::string label = name();
        const int w = expect(Kind::StringRef).number;
        return SetWeight{std::move(n), std::move(label), w};
      }
      case Kind::ReplaceTriggerText:
      case Kind::ReplaceActionText: {
        // R_T_T / R_A_T name pattern replacement
        const std::string n = ascii_upper(dialogue_name());
        std::string pattern = name();
        std::string replacement = name();
        if (k == Kind::ReplaceTriggerText)
          return ReplaceTriggerText{n, std::move(pattern), std::move(replacement)};
        return ReplaceActionText{n, std::move(pattern), std::move(replacement)};
      }
      case Kind::Chain3: return chain3_action();
      case Kind::Interject:
      case Kind::InterjectCopyTrans: return interject_action(k == Kind::Interject);
      default:
        error("syntax error");
    }
  }

  // BEGIN name [flags] {state}
  DAction begin_action() {
    dlg::Dialogue d;
    d.name = ascii_upper(dialogue_name());
    current = d.name;
    if (at(Kind::String)) d.flags = integer32(take().text);
    d.states = state_list();
    return Create{std::move(d)};
  }

  // EXTEND_TOP / EXTEND_BOTTOM name {label} [#n] {transition} END
  DAction extend_action(bool top) {
    const std::string n = ascii_upper(dialogue_name());
    current = n;
    std::vector<std::string> labels;
    while (at(Kind::String)) labels.emplace_back(take().text);
    int position = 0;
    if (at(Kind::StringRef)) position = take().number;
    auto transitions = transition_list();
    expect(Kind::End);
    current.reset();
    if (top) return ExtendTop{n, std::move(labels), position, std::move(transitions)};
    return ExtendBottom{n, std::move(labels), position, std::move(transitions)};
  }

  // R_S_T / A_S_T / A_T_T name label trigger {label}
  DAction trigger_action(Kind k) {
    const std::string n = ascii_upper(dialogue_name());
    current = n;
    std::vector<std::string> labels{name()};
    std::string trigger = name();
    while (at(Kind::String)) labels.emplace_back(take().text);
    current.reset();
    if (k == Kind::ReplaceStateTrigger)
      return ReplaceStateTrigger{n, std::move(labels), std::move(trigger)};
    if (k == Kind::AddStateTrigger)
      return AddStateTrigger{n, std::move(labels), std::move(trigger)};
    return AddTransTrigger{n, std::move(labels), std::move(trigger)};
  }

  // CHAIN3 [IF trigger THEN] name label chain-lines {speaker-block} ending
  DAction chain3_action() {
    ChainSpec form;
    if (at(Kind::If)) {
      take();
      form.entry_trigger = name();
      expect(Kind::Then);
    }
    form.dialogue = ascii_upper(dialogue_name());
    current = form.dialogue;
    form.label = name();
    chain_lines(form.dialogue, form.texts);
    speaker_blocks(form.texts);
    dlg::TransitionTarget target;
    switch (peek().kind) {
      case Kind::End:
      case Kind::Extern: {
        take();
        std::string d = ascii_upper(dialogue_name());
        target = dlg::Symbolic{std::move(d), name()};
        break;
      }
      case Kind::CopyTrans: {
        take();
        std::string d = ascii_upper(dialogue_name());
        target = dlg::CopyTrans{std::move(d), name()};
        break;
      }
      case Kind::Exit:
        take();
        target = dlg::Exit{};
        break;
      default:
        error("syntax error");
    }
    form.ending.push_back(dlg::make_transition(target));
    return Chain{std::move(form)};
  }

  // INTERJECT name label global {speaker-block} END name2 label2
  // INTERJECT_COPY_TRANS name label global {speaker-block} END
  DAction interject_action(bool plain) {
    ChainSpec form;
    form.dialogue = ascii_upper(dialogue_name());
    current = form.dialogue;
    form.label = name();
    form.interject_global = name();
    speaker_blocks(form.texts);
    expect(Kind::End);
    if (plain) {
      std::string d = dialogue_name();
      form.ending.push_back(dlg::make_transition(dlg::Symbolic{std::move(d), name()}));
    } else {
      form.ending.push_back(dlg::make_transition(dlg::CopyTrans{form.dialogue, form.label}));
    }
    return Chain{std::move(form)};
  }

  // {== name chain-lines}
  void speaker_blocks(std::vector<ChainText>& texts) {
    while (at(Kind::EqualsEquals)) {
      take();
      chain_lines(ascii_upper(dialogue_name()), texts);
    }
  }

  // chain-lines -> chain-line {= chain-line}
  // chain-line -> [IF trigger THEN] text [DO action]
  void chain_lines(const std::string& speaker, std::vector<ChainText>& texts) {
    for (;;) {
      ChainText line;
      line.speaker = speaker;
      if (at(Kind::If)) {
        take();
        line.trigger = name();
        expect(Kind::Then);
      }
      line.text = text();
      if (at(Kind::Do)) {
        take();
        line.action = name();
      }
      texts.push_back(std::move(line));
      if (!at(Kind::Equals)) return;
      take();
    }
  }

  // {state}, where a state is IF ..., APPENDI ... or CHAIN2 ...
  std::vector<dlg::DialogueState> state_list() {
    std::vector<dlg::DialogueState> states;
    for (;;) {
      switch (peek().kind) {
        case Kind::If:
          take();
          state(states);
          break;
        case Kind::AppendI:
          take();
          appendi();
          break;
        case Kind::Chain2:
          take();
          chain2();
          break;
        default:
          return states;
      }
    }
  }

  // IF [WEIGHT #w] trigger [THEN] [BEGIN] label SAY text {= text} {transition} END
  void state(std::vector<dlg::DialogueState>& states) {
    std::optional<int> weight;
    if (at(Kind::Weight)) {
      take();
      weight = expect(Kind::StringRef).number;
    }
    std::string trigger = name();
    if (at(Kind::Then)) take();
    if (at(Kind::Begin)) take();
    std::string label = name();
    expect(Kind::Say);
    dlg::TlkString say = text();
    if (!at(Kind::Equals)) {
      // The usual state: one text, built in place.
      auto transitions = transition_list();
      expect(Kind::End);
      dlg::DialogueState& s = states.emplace_back();
      s.say_text = std::move(say);
      s.label = std::move(label);
      s.transitions = std::move(transitions);
      s.trigger = std::move(trigger);
      s.weight = weight;
      return;
    }
    std::vector<dlg::TlkString> says;
    says.push_back(std::move(say));
    while (at(Kind::Equals)) {
      take();
      says.push_back(text());
    }
    auto transitions = transition_list();
    expect(Kind::End);

    // Several texts make a linked series of states: each but the last leads
    // to the next one in the current dialogue.
    std::vector<std::string> labels{std::move(label)};
    for (std::size_t i = 1; i < says.size(); ++i) labels.push_back(fresh_label());
    current_or_fail();
    for (std::size_t i = 0; i < says.size(); ++i) {
      dlg::DialogueState s;
      if (i + 1 < says.size()) {
        s = dlg::make_linked_state(says[i], labels[i], *current, labels[i + 1]);
      } else {
        s = dlg::make_state(says[i], labels[i], std::move(transitions));
      }
      if (i == 0) {
        s.trigger = std::move(trigger);
        s.weight = weight;
      }
      states.push_back(std::move(s));
    }
  }

  // APPENDI name {state} END
  void appendi() {
    const Nested nested(*this);
    std::string n = dialogue_name();
    const std::optional<std::string> saved = current;
    current = n;
    auto states = state_list();
    expect(Kind::End);
    current = saved;
    pending_->push_front(AppendStates{std::move(n), std::move(states)});
  }

  // CHAIN2 name label text {(= | ==) text} END name2 label2
  void chain2() {
    Chain2Spec form;
    form.dialogue = ascii_upper(dialogue_name());
    form.label = name();
    bool own_speaker = true;
    std::string speaker = form.dialogue;
    form.texts.emplace_back(speaker, text());
    for (;;) {
      if (at(Kind::Equals)) {
        take();
      } else if (at(Kind::EqualsEquals)) {
        take();
        own_speaker = !own_speaker;
        speaker = own_speaker ? form.dialogue : current_or_fail();
      } else {
        break;
      }
      form.texts.emplace_back(speaker, text());
    }
    expect(Kind::End);
    form.exit_dialogue = ascii_upper(dialogue_name());
    form.exit_label = name();
    pending_->push_front(Chain2{std::move(form)});
  }

  // {transition}
  // The transitions are gathered in a buffer the parser keeps (transitions do
  // not nest) and handed over in a list of exactly their number.
  std::vector<dlg::Transition> transition_list() {
    std::vector<dlg::Transition>& ts = transitions_;
    ts.clear();
    for (;;) {
      if (at(Kind::If)) {
        take();
        transition(ts.emplace_back());
      } else if (at(Kind::CopyTrans)) {
        // COPY_TRANS name label
        take();
        std::string d = dialogue_name();
        ts.push_back(dlg::make_transition(dlg::CopyTrans{std::move(d), name()}));
      } else {
        return std::vector<dlg::Transition>(std::make_move_iterator(ts.begin()),
                                            std::make_move_iterator(ts.end()));
      }
    }
  }

  // IF trigger [THEN] {REPLY text | DO action | JOURNAL text | FLAGS n} target
  void transition(dlg::Transition& t) {
    std::string trigger = name();
    if (!trigger.empty()) t.trigger = std::move(trigger);
    if (at(Kind::Then)) take();
    for (;;) {
      switch (peek().kind) {
        case Kind::Reply:
          take();
          t.reply_text = text();
          continue;
        case Kind::Do:
          take();
          t.action = name();
          continue;
        case Kind::Journal:
          take();
          t.journal_text = text();
          continue;
        case Kind::Flags:
          take();
          t.flags = integer32(name());
          continue;
        case Kind::Goto: {
          // The current dialogue is read when the target is complete.
          take();
          std::string label = name();
          t.next = dlg::Symbolic{current_or_fail(), std::move(label)};
          return;
        }
        case Kind::Extern: {
          take();
          std::string d = ascii_upper(dialogue_name());
          t.next = dlg::Symbolic{std::move(d), name()};
          return;
        }
        case Kind::Exit:
          take();
          t.next = dlg::Exit{};
          return;
        default:
          error("syntax error");
      }
    }
  }

  // ==== TRA

  // {@n = text}
  std::vector<Translation> tra_file() {
    std::vector<Translation> entries;
    while (at(Kind::TransRef)) {
      const int n = take().number;
      expect(Kind::Equals);
      entries.emplace_back(n, text());
    }
    expect_end_of_input();
    return entries;
  }

 private:
  std::vector<dlg::Transition> transitions_;
  std::deque<DAction>* pending_ = nullptr;
};

}  // namespace

std::vector<DAction> parse_d(dlexer::Lexer& lx) { return Parser(lx).d_file(); }
std::vector<DAction> parse_d(const std::string& file, std::string_view text) {
  auto lx = dlexer::start_file(file, text);
  return parse_d(lx);
}

std::vector<Translation> parse_tra(dlexer::Lexer& lx) { return Parser(lx).tra_file(); }
std::vector<Translation> parse_tra(const std::string& file, std::string_view text) {
  auto lx = dlexer::start_file(file, text);
  return parse_tra(lx);
}

const std::optional<std::string>& current_dialogue() { return current; }
void clear_current_dialogue() { current.reset(); }

std::string fresh_label() { return util::format("!chain_%d", ++chain_label_counter); }

}  // namespace tavik::dparser
