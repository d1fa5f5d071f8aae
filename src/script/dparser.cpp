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
    case Kind::Interject: case Kind::InterjectCopyTrans: case Kind::InterjectCopyTrans2:
    case Kind::InterjectCopyTrans3: case Kind::InterjectCopyTrans4: case Kind::AppendEarly:
    case Kind::AddTransAction: case Kind::ReplaceTransAction: case Kind::AlterTrans:
    case Kind::ReplaceActionTextRegexp:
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

  // d -> {d-action} end of file; the states APPENDI and CHAIN2 add to other
  // dialogues come after, as APPEND actions
  std::vector<DAction> d_file() {
    std::vector<DAction> actions;
    std::deque<DAction> pending_here;
    pending_ = &pending_here;
    while (!at(Kind::Eof)) actions.push_back(d_action());
    for (DAction& a : pending_here) actions.push_back(std::move(a));
    return actions;
  }

  // d-action -> BEGIN ... | APPEND ... | APPEND_EARLY ... | EXTEND_TOP ... | REPLACE ... |
  //   REPLACE_SAY ... | SET_WEIGHT ... | CHAIN3 ... | INTERJECT ... | ALTER_TRANS ... | ...
  //   each form as its case or its own function reads it
  DAction d_action() {
    const Kind k = peek().kind;
    if (!starts_d_action(k)) error("syntax error");
    take();
    switch (k) {
      case Kind::Begin: return begin_action();
      case Kind::Append:
      case Kind::AppendEarly: {
        // APPEND name {state} END
        // APPEND_EARLY name {state} END
        const std::string n = ascii_upper(dialogue_name());
        current = n;
        auto states = state_list();
        expect(Kind::End);
        current.reset();
        return AppendStates{n, std::move(states), k == Kind::AppendEarly};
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
      case Kind::Interject: return interject_action(1, false);
      case Kind::InterjectCopyTrans: return interject_action(1, true);
      case Kind::InterjectCopyTrans2: return interject_action(2, true);
      case Kind::InterjectCopyTrans3: return interject_action(3, true);
      case Kind::InterjectCopyTrans4: return interject_action(4, true);
      case Kind::AddTransAction: {
        // ADD_TRANS_ACTION name BEGIN {label} END BEGIN {n} END action [UNLESS pattern]
        AddTransAction a;
        a.dialogue = ascii_upper(dialogue_name());
        a.labels = label_block();
        a.transitions = number_block();
        a.action = name();
        if (at(Kind::Unless)) {
          take();
          a.unless_pattern = name();
        }
        return a;
      }
      case Kind::ReplaceTransAction: {
        // REPLACE_TRANS_ACTION name BEGIN {label} END BEGIN {n} END pattern replacement
        ReplaceTransAction a;
        a.dialogue = ascii_upper(dialogue_name());
        a.labels = label_block();
        a.transitions = number_block();
        a.pattern = name();
        a.replacement = name();
        return a;
      }
      case Kind::AlterTrans: return alter_trans_action();
      case Kind::ReplaceActionTextRegexp: {
        // REPLACE_ACTION_TEXT_REGEXP name-pattern pattern replacement
        ReplaceActionTextRegexp a;
        a.name_pattern = name();
        a.pattern = name();
        a.replacement = name();
        return a;
      }
      default:
        error("syntax error");
    }
  }

  // BEGIN {label} END
  std::vector<std::string> label_block() {
    expect(Kind::Begin);
    std::vector<std::string> labels;
    while (at(Kind::String)) labels.emplace_back(take().text);
    expect(Kind::End);
    return labels;
  }

  // BEGIN {n} END, each n a word of integer text
  std::vector<int> number_block() {
    expect(Kind::Begin);
    std::vector<int> numbers;
    while (at(Kind::String)) numbers.push_back(integer32(take().text));
    expect(Kind::End);
    return numbers;
  }

  // ALTER_TRANS name BEGIN {label} END BEGIN {n} END BEGIN {key value} END
  DAction alter_trans_action() {
    AlterTrans a;
    a.dialogue = ascii_upper(dialogue_name());
    a.labels = label_block();
    a.transitions = number_block();
    expect(Kind::Begin);
    for (;;) {
      // A key is a word or a text; the keys spelled like keywords may be
      // written bare too.
      std::string key;
      switch (peek().kind) {
        case Kind::String: key = std::string(take().text); break;
        case Kind::Reply: case Kind::Journal: case Kind::SolvedJournal:
        case Kind::UnsolvedJournal: case Kind::Flags:
          key = dlexer::kind_name(take().kind);
          break;
        default:
          expect(Kind::End);
          return a;
      }
      const std::string value = name();
      a.changes.push_back(change(a.dialogue, key, value));
    }
  }

  // change -> key value
  // One change of ALTER_TRANS. The texts and targets of REPLY, the journal
  // keys and EPILOGUE are written inside the value, which is lexed again on
  // its own; its errors are reported at the value.
  Change change(const std::string& dialogue, const std::string& key, const std::string& value) {
    const std::string k = ascii_upper(key);
    const auto bad_value = [&]() {
      error(util::format("bad ALTER_TRANS value [%s] for %s", value.c_str(), key.c_str()).c_str());
    };
    if (k == "TRIGGER")
      return ChangeTrigger{value.empty() ? std::nullopt : std::optional<std::string>(value)};
    if (k == "ACTION")
      return ChangeAction{value.empty() ? std::nullopt : std::optional<std::string>(value)};
    if (k == "FLAGS") return ChangeFlags{integer32(value)};
    JournalKind kind = JournalKind::plain;
    if (k == "SOLVED_JOURNAL") kind = JournalKind::solved;
    if (k == "UNSOLVED_JOURNAL") kind = JournalKind::unsolved;
    const bool is_text = k == "REPLY" || k == "JOURNAL" || kind != JournalKind::plain;
    if (!is_text && k != "EPILOGUE")
      error(util::format("unknown ALTER_TRANS change [%s]", key.c_str()).c_str());
    if (is_text && value.empty()) {
      if (k == "REPLY") return ChangeReply{};
      return ChangeJournal{kind, std::nullopt};
    }
    std::optional<Change> result;
    {
      const dlexer::ContextGuard guard;
      dlexer::Lexer sub(lexer().file(), value);
      sub.stay_quiet();
      try {
        Parser p(sub);
        if (is_text) {
          if (p.starts_text()) {
            dlg::TlkString t = p.text();
            if (p.at(Kind::Eof)) {
              if (k == "REPLY") result = ChangeReply{std::move(t)};
              else result = ChangeJournal{kind, std::move(t)};
            }
          }
        } else if (std::optional<dlg::TransitionTarget> t = p.value_target(dialogue)) {
          if (p.at(Kind::Eof)) result = ChangeEpilogue{std::move(*t)};
        }
      } catch (const dlexer::ParseFailure&) {
      }
    }
    if (!result) bad_value();
    return std::move(*result);
  }

  bool starts_text() {
    switch (peek().kind) {
      case Kind::String: case Kind::StringRef: case Kind::TransRef: case Kind::ForcedStringRef:
        return true;
      default:
        return false;
    }
  }

  // An EPILOGUE value: GOTO label | + label | EXTERN name label | EXIT, GOTO
  // naming `dialogue`; nullopt when the text is none of these.
  std::optional<dlg::TransitionTarget> value_target(const std::string& dialogue) {
    switch (peek().kind) {
      case Kind::Goto:
      case Kind::Plus:
        take();
        if (!at(Kind::String)) return std::nullopt;
        return dlg::Symbolic{dialogue, std::string(take().text)};
      case Kind::Extern: {
        take();
        if (!at(Kind::String)) return std::nullopt;
        std::string d = ascii_upper(take().text);
        // As everywhere a D file names a dialogue: no way out of the
        // directory its file would be in.
        if (d.find_first_of("/\\") != std::string::npos || d.find("..") != std::string::npos)
          return std::nullopt;
        if (!at(Kind::String)) return std::nullopt;
        return dlg::Symbolic{std::move(d), std::string(take().text)};
      }
      case Kind::Exit:
        take();
        return dlg::Exit{};
      default:
        return std::nullopt;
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

  // R_S_T / A_S_T name label trigger {label}
  // A_T_T name label trigger {label} [DO {n}] [IF pattern] [UNLESS pattern]
  DAction trigger_action(Kind k) {
    const std::string n = ascii_upper(dialogue_name());
    current = n;
    std::vector<std::string> labels{name()};
    std::string trigger = name();
    while (at(Kind::String)) labels.emplace_back(take().text);
    if (k == Kind::ReplaceStateTrigger) {
      current.reset();
      return ReplaceStateTrigger{n, std::move(labels), std::move(trigger)};
    }
    if (k == Kind::AddStateTrigger) {
      current.reset();
      return AddStateTrigger{n, std::move(labels), std::move(trigger)};
    }
    AddTransTrigger a{n, std::move(labels), std::move(trigger), {}, {}, {}};
    if (at(Kind::Do)) {
      // Written with no number at all by some authors: then every
      // transition, as without DO.
      take();
      while (at(Kind::String)) a.only.push_back(integer32(take().text));
    }
    if (at(Kind::If)) {
      take();
      a.if_pattern = name();
    }
    if (at(Kind::Unless)) {
      take();
      a.unless_pattern = name();
    }
    current.reset();
    return a;
  }

  // CHAIN3 [IF [WEIGHT #w] trigger THEN] name label chain-lines {block} epilogue
  DAction chain3_action() {
    ChainSpec form;
    if (at(Kind::If)) {
      take();
      if (at(Kind::Weight)) {
        take();
        form.weight = expect(Kind::StringRef).number;
      }
      form.entry_trigger = name();
      expect(Kind::Then);
    }
    form.dialogue = ascii_upper(dialogue_name());
    current = form.dialogue;
    form.label = name();
    chain_lines(form.dialogue, form.texts, nullptr);
    speaker_blocks(form.texts, nullptr);
    form.ending = epilogue(true);
    return Chain{std::move(form)};
  }

  // INTERJECT name label global {block} epilogue
  // INTERJECT_COPY_TRANS[2|3|4] [SAFE] name label global {block} END
  DAction interject_action(int kind, bool copies) {
    ChainSpec form;
    form.kind = kind;
    if (copies && at(Kind::Safe)) {
      take();
      form.safe = true;
    }
    form.dialogue = ascii_upper(dialogue_name());
    current = form.dialogue;
    form.label = name();
    form.interject_global = name();
    speaker_blocks(form.texts, nullptr);
    if (copies) {
      expect(Kind::End);
      form.ending.push_back(dlg::make_transition(dlg::CopyTrans{form.dialogue, form.label}));
    } else {
      form.ending = epilogue(false);
    }
    return Chain{std::move(form)};
  }

  // epilogue -> END name label | END {transition} | EXTERN name label
  //           | COPY_TRANS [SAFE] name label | COPY_TRANS_LATE [SAFE] name label | EXIT
  // After END, a word names the dialogue the chain goes on in (upper-cased
  // for CHAIN, as written for INTERJECT); anything else starts the list of
  // transitions of the last line, read with the header's dialogue current.
  std::vector<dlg::Transition> epilogue(bool chain) {
    const auto one = [](dlg::TransitionTarget target) {
      return std::vector<dlg::Transition>{dlg::make_transition(target)};
    };
    switch (peek().kind) {
      case Kind::End: {
        take();
        if (!at(Kind::String)) return transition_list();
        std::string d = dialogue_name();
        if (chain) d = ascii_upper(d);
        return one(dlg::Symbolic{std::move(d), name()});
      }
      case Kind::Extern: {
        take();
        std::string d = ascii_upper(dialogue_name());
        return one(dlg::Symbolic{std::move(d), name()});
      }
      case Kind::CopyTrans:
      case Kind::CopyTransLate: {
        const bool late = take().kind == Kind::CopyTransLate;
        if (at(Kind::Safe)) take();
        std::string d = ascii_upper(dialogue_name());
        if (late) return one(dlg::CopyTransLate{std::move(d), name()});
        return one(dlg::CopyTrans{std::move(d), name()});
      }
      case Kind::Exit:
        take();
        return one(dlg::Exit{});
      default:
        error("syntax error");
    }
  }

  // {block}, where
  // block -> == [IF_FILE_EXISTS] name chain-lines | BRANCH trigger BEGIN {block} END
  // A BRANCH's trigger goes in front of the trigger of every line inside it
  // (an outer BRANCH's in front of an inner one's).
  void speaker_blocks(std::vector<ChainText>& texts, const std::string* branch) {
    for (;;) {
      if (at(Kind::EqualsEquals)) {
        take();
        const bool if_exists = at(Kind::IfFileExists);
        if (if_exists) take();
        const std::size_t first = texts.size();
        chain_lines(ascii_upper(dialogue_name()), texts, branch);
        if (if_exists)
          for (std::size_t i = first; i < texts.size(); ++i) texts[i].if_exists = true;
      } else if (at(Kind::Branch)) {
        take();
        const Nested nested(*this);
        std::string trigger = name();
        if (branch) trigger = *branch + " " + trigger;
        expect(Kind::Begin);
        speaker_blocks(texts, &trigger);
        expect(Kind::End);
      } else {
        return;
      }
    }
  }

  // chain-lines -> chain-line {= chain-line}
  // chain-line -> [IF trigger [THEN]] text [DO action]
  void chain_lines(const std::string& speaker, std::vector<ChainText>& texts,
                   const std::string* branch) {
    for (;;) {
      ChainText line;
      line.speaker = speaker;
      if (at(Kind::If)) {
        take();
        line.trigger = name();
        if (at(Kind::Then)) take();
      }
      if (branch) line.trigger = line.trigger ? *branch + " " + *line.trigger : *branch;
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
    pending_->push_front(AppendStates{std::move(n), std::move(states), false});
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
      switch (peek().kind) {
        case Kind::If: {
          // IF trigger [THEN] {feature} target
          take();
          dlg::Transition& t = ts.emplace_back();
          std::string trigger = name();
          if (!trigger.empty()) t.trigger = std::move(trigger);
          if (at(Kind::Then)) take();
          features_and_target(t);
          break;
        }
        case Kind::Plus: {
          // + [trigger] + text {feature} target
          take();
          dlg::Transition& t = ts.emplace_back();
          if (at(Kind::String)) {
            std::string trigger(take().text);
            if (!trigger.empty()) t.trigger = std::move(trigger);
          }
          expect(Kind::Plus);
          t.reply_text = text();
          features_and_target(t);
          break;
        }
        case Kind::PlusPlus: {
          // ++ text {feature} target
          take();
          dlg::Transition& t = ts.emplace_back();
          t.reply_text = text();
          features_and_target(t);
          break;
        }
        case Kind::CopyTrans:
        case Kind::CopyTransLate: {
          // COPY_TRANS [SAFE] name label
          // COPY_TRANS_LATE [SAFE] name label
          const bool late = take().kind == Kind::CopyTransLate;
          if (at(Kind::Safe)) take();
          std::string d = dialogue_name();
          if (late)
            ts.push_back(dlg::make_transition(dlg::CopyTransLate{std::move(d), name()}));
          else
            ts.push_back(dlg::make_transition(dlg::CopyTrans{std::move(d), name()}));
          break;
        }
        default:
          return std::vector<dlg::Transition>(std::make_move_iterator(ts.begin()),
                                              std::make_move_iterator(ts.end()));
      }
    }
  }

  // {REPLY text | DO action | JOURNAL text | SOLVED_JOURNAL text |
  //  UNSOLVED_JOURNAL text | FLAGS n} target
  // The journal features are one kind: the last one gives the text and
  // whether it is a solved or unsolved quest entry, which is a flag bit.
  void features_and_target(dlg::Transition& t) {
    int journal_bit = 0;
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
        case Kind::SolvedJournal:
        case Kind::UnsolvedJournal: {
          const Kind k = take().kind;
          journal_bit = k == Kind::SolvedJournal     ? dlg::solved_journal_bit
                        : k == Kind::UnsolvedJournal ? dlg::unsolved_journal_bit
                                                     : 0;
          t.journal_text = text();
          continue;
        }
        case Kind::Flags:
          take();
          t.flags = integer32(name());
          continue;
        case Kind::Goto:
        case Kind::Plus: {
          // GOTO label, + label. The current dialogue is read when the
          // target is complete.
          take();
          std::string label = name();
          t.next = dlg::Symbolic{current_or_fail(), std::move(label)};
          break;
        }
        case Kind::Extern: {
          take();
          std::string d = ascii_upper(dialogue_name());
          t.next = dlg::Symbolic{std::move(d), name()};
          break;
        }
        case Kind::Exit:
          take();
          t.next = dlg::Exit{};
          break;
        default:
          error("syntax error");
      }
      t.flags |= journal_bit;
      return;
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
