#include "script/dparser.h"

#include <deque>
#include <iterator>
#include <set>
#include <tuple>

#include "foundation/util.h"

namespace tavik::dparser {

using dlexer::Kind;
using dlexer::TokenView;

namespace {

std::optional<std::string> current;
int chain_label_counter = 0;
TextHooks hooks;

// The inline-string record: the values in order of first appearance, and a
// set to find repeats without a scan per string.
struct InlineRecord {
  std::vector<dlg::LocalString> values;
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
};
std::optional<InlineRecord> inline_strings;

void offer_inline(const dlg::LocalString& s) {
  if (!inline_strings) return;
  if (inline_strings->seen.emplace(s.male_text, s.male_sound, s.female_text, s.female_sound).second)
    inline_strings->values.push_back(s);
}

// Dialogue names in D are upper-cased in ASCII only.
std::string ascii_upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Blanks and tabs separate cells; a cell that is exactly "$" is empty.
std::vector<std::string> split_cells(std::string_view text) {
  std::vector<std::string> cells;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    std::string cell(text.substr(start, i - start));
    if (cell == "$") cell.clear();
    cells.push_back(std::move(cell));
  }
  return cells;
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

bool starts_patch(Kind k) {
  switch (k) {
    case Kind::Say: case Kind::Replace: case Kind::ReplaceTextually: case Kind::ReplaceBcsBlock:
    case Kind::WriteByte: case Kind::WriteShort: case Kind::WriteLong: case Kind::WriteAscii:
    case Kind::InsertBytes: case Kind::DeleteBytes:
      return true;
    default:
      return false;
  }
}

bool starts_condition(Kind k) {
  return k == Kind::If || k == Kind::Unless || k == Kind::IfSizeIs;
}

bool starts_tp2_action(Kind k) {
  switch (k) {
    case Kind::Copy: case Kind::CopyExisting: case Kind::CopyExistingRegexp: case Kind::Compile:
    case Kind::Mkdir: case Kind::RequireFile: case Kind::ForbidFile: case Kind::Append:
    case Kind::AppendCol: case Kind::ExtendTop: case Kind::ExtendBottom:
    case Kind::ExtendTopRegexp: case Kind::ExtendBottomRegexp: case Kind::AtExit:
    case Kind::AtInteractiveExit: case Kind::AtUninstall: case Kind::AtInteractiveUninstall:
    case Kind::AddMusic: case Kind::StringSet: case Kind::Uninstall: case Kind::AddKit:
    case Kind::Fail: case Kind::Print: case Kind::ActionIf:
      return true;
    default:
      return false;
  }
}

// A recursive-descent parser with one token of look-ahead. The look-ahead is
// read only when a decision needs it, so at every check the lexing context
// points at the last token the check depends on (the position an LR parser
// with default reductions reports).
class Parser {
 public:
  explicit Parser(dlexer::Lexer& lx) : lx_(lx) {}

  // ---- tokens

  const TokenView& peek() {
    if (!have_ahead_) {
      ahead_ = dlexer::next_token_view(lx_);
      have_ahead_ = true;
    }
    return ahead_;
  }
  bool at(Kind k) { return peek().kind == k; }
  TokenView take() {
    peek();
    have_ahead_ = false;
    return ahead_;
  }
  TokenView expect(Kind k) {
    if (!at(k)) error("syntax error");
    return take();
  }
  std::string name() { return std::string(expect(Kind::String).text); }
  void expect_end_of_input() {
    if (!at(Kind::Eof)) error("syntax error");
  }

  [[noreturn]] void error(const char* message) {
    const util::LexContext& ctx = util::lex_context();
    util::log_and_print("[%s] PARSE ERROR at line %d column %d-%d\nNear Text: %s\n\t%s\n",
                        ctx.file.c_str(), ctx.line, ctx.col - ctx.delta, ctx.col - 1,
                        dlexer::near_text().c_str(), message);
    throw util::Failure(dlexer::parse_failure_text);
  }

  long long integer(std::string_view text) {
    const auto v = util::int_of_text(text);
    if (!v) error("Not An Integer");
    return *v;
  }
  // D numbers end up in 32-bit fields of the DLG file; larger values keep
  // their low 32 bits, as writing them would.
  int integer32(std::string_view text) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(integer(text)));
  }

  // Nested constructs (!n texts, NOT and parentheses, ACTION_IF, APPENDI)
  // recurse; a limit far above any real script keeps hostile input from
  // exhausting the stack.
  static constexpr int max_depth = 256;
  struct Nested {
    Parser& p;
    explicit Nested(Parser& parser) : p(parser) {
      if (++p.depth_ > max_depth) p.error("too deeply nested");
    }
    ~Nested() { --p.depth_; }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
  };

  const std::string& current_or_fail() {
    if (!current) error("No current unit (use BEGIN)");
    return *current;
  }

  // ---- texts

  // text -> STRING [SOUND] [STRING [SOUND]] | #n | @n | !n text
  dlg::TlkString text() {
    switch (peek().kind) {
      case Kind::String: {
        dlg::LocalString s;
        s.male_text = take().text;
        if (at(Kind::Sound)) s.male_sound = take().text;
        if (at(Kind::String)) {
          s.female_text = take().text;
          if (at(Kind::Sound)) s.female_sound = take().text;
        } else {
          s.female_text = s.male_text;
          s.female_sound = s.male_sound;
        }
        offer_inline(s);
        return s;
      }
      case Kind::StringRef:
        return dlg::Strref{take().number};
      case Kind::TransRef: {
        const int n = take().number;
        if (hooks.resolve_translation) return hooks.resolve_translation(n);
        return dlg::TraRef{n};
      }
      case Kind::ForcedStringRef: {
        const int n = take().number;
        const Nested nested(*this);
        const dlg::TlkString inner = text();
        if (!hooks.set_forced_string)
          throw util::Failure("cannot set strings at this point: no game loaded");
        hooks.set_forced_string(n, inner);
        return dlg::Strref{n};
      }
      default:
        error("syntax error");
    }
  }

  // ==== D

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
        const std::string n = ascii_upper(name());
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
        const std::string n = ascii_upper(name());
        current = n;
        auto states = state_list();
        expect(Kind::End);
        current.reset();
        return ReplaceStates{n, std::move(states)};
      }
      case Kind::ReplaceSay: {
        // REPLACE_SAY name label text
        std::string n = name();
        std::string label = name();
        return ReplaceSay{std::move(n), std::move(label), text()};
      }
      case Kind::ReplaceStateTrigger:
      case Kind::AddStateTrigger:
      case Kind::AddTransTrigger: return trigger_action(k);
      case Kind::SetWeight: {
        // SET_WEIGHT name label #n
        std::string n = name();
        std::string label = name();
        const int w = expect(Kind::StringRef).number;
        return SetWeight{std::move(n), std::move(label), w};
      }
      case Kind::ReplaceTriggerText:
      case Kind::ReplaceActionText: {
        // R_T_T / R_A_T name pattern replacement
        const std::string n = ascii_upper(name());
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
    d.name = ascii_upper(name());
    current = d.name;
    if (at(Kind::String)) d.flags = integer32(take().text);
    d.states = state_list();
    return Create{std::move(d)};
  }

  // EXTEND_TOP / EXTEND_BOTTOM name {label} [#n] {transition} END
  DAction extend_action(bool top) {
    const std::string n = ascii_upper(name());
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
    const std::string n = ascii_upper(name());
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
    form.dialogue = ascii_upper(name());
    current = form.dialogue;
    form.label = name();
    chain_lines(form.dialogue, form.texts);
    speaker_blocks(form.texts);
    dlg::TransitionTarget target;
    switch (peek().kind) {
      case Kind::End:
      case Kind::Extern: {
        take();
        std::string d = ascii_upper(name());
        target = dlg::Symbolic{std::move(d), name()};
        break;
      }
      case Kind::CopyTrans: {
        take();
        std::string d = ascii_upper(name());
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
    form.dialogue = ascii_upper(name());
    current = form.dialogue;
    form.label = name();
    form.interject_global = name();
    speaker_blocks(form.texts);
    expect(Kind::End);
    if (plain) {
      std::string d = name();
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
      chain_lines(ascii_upper(name()), texts);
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
    std::string n = name();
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
    form.dialogue = ascii_upper(name());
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
    form.exit_dialogue = ascii_upper(name());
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
        std::string d = name();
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
          std::string d = ascii_upper(name());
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

  // ==== TRA and the log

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

  // {tp2 #language #component}
  std::vector<LogEntry> log_file() {
    std::vector<LogEntry> entries;
    while (at(Kind::String)) {
      LogEntry e;
      e.tp2_file = take().text;
      e.language = expect(Kind::StringRef).number;
      e.component = expect(Kind::StringRef).number;
      entries.push_back(std::move(e));
    }
    expect_end_of_input();
    return entries;
  }

  // ==== TP2

  Tp2File tp2_file() {
    Tp2File f;
    expect(Kind::Backup);
    f.backup_dir = name();
    expect(Kind::Author);
    f.author = name();
    for (;;) {
      if (at(Kind::AutoTra)) {
        take();
        f.flags.push_back(AutoTra{name()});
      } else if (at(Kind::MenuStyle)) {
        take();
        f.flags.push_back(MenuStyle{name()});
      } else {
        break;
      }
    }
    if (at(Kind::AllowMissing)) {
      take();
      while (at(Kind::String)) f.allow_missing.push_back(util::upper(take().text));
    }
    while (at(Kind::Language)) {
      take();
      Tp2Language l;
      l.name = name();
      l.directory = name();
      while (at(Kind::String)) l.tra_files.emplace_back(take().text);
      f.languages.push_back(std::move(l));
    }
    while (at(Kind::Begin)) {
      take();
      Tp2Component c;
      c.name = text();
      c.actions = tp2_actions();
      f.components.push_back(std::move(c));
    }
    expect_end_of_input();
    return f;
  }

  std::vector<Tp2Action> tp2_actions() {
    std::vector<Tp2Action> actions;
    while (starts_tp2_action(peek().kind)) actions.push_back(tp2_action());
    return actions;
  }

  std::vector<Patch> patches() {
    std::vector<Patch> ps;
    while (starts_patch(peek().kind)) ps.push_back(patch());
    return ps;
  }

  std::vector<CopyCondition> conditions() {
    std::vector<CopyCondition> cs;
    while (starts_condition(peek().kind)) {
      const Kind k = take().kind;
      if (k == Kind::If) {
        cs.emplace_back(std::in_place_type<IfMatches>, name());
      } else if (k == Kind::Unless) {
        cs.emplace_back(std::in_place_type<Unless>, name());
      } else {
        const long long size = integer(name());
        cs.emplace_back(std::in_place_type<IfSizeIs>, size);
      }
    }
    return cs;
  }

  std::vector<std::string> names() {
    std::vector<std::string> ns;
    while (at(Kind::String)) ns.emplace_back(take().text);
    return ns;
  }

  std::pair<std::string, std::string> two_names() {
    std::string a = name();
    return {std::move(a), name()};
  }

  Patch patch() {
    const Kind k = take().kind;
    switch (k) {
      case Kind::Say: {
        std::string offset = name();
        return Say{std::move(offset), text()};
      }
      case Kind::Replace: {
        std::string pattern = name();
        return ReplaceWithStrref{std::move(pattern), text()};
      }
      case Kind::ReplaceTextually: {
        auto [a, b] = two_names();
        return ReplaceTextually{std::move(a), std::move(b)};
      }
      case Kind::ReplaceBcsBlock: {
        auto [a, b] = two_names();
        return ReplaceBcsBlock{std::move(a), std::move(b)};
      }
      case Kind::WriteByte: {
        auto [a, b] = two_names();
        return WriteByte{std::move(a), std::move(b)};
      }
      case Kind::WriteShort: {
        auto [a, b] = two_names();
        return WriteShort{std::move(a), std::move(b)};
      }
      case Kind::WriteLong: {
        auto [a, b] = two_names();
        return WriteLong{std::move(a), std::move(b)};
      }
      case Kind::WriteAscii: {
        auto [a, b] = two_names();
        return WriteAscii{std::move(a), std::move(b)};
      }
      case Kind::InsertBytes:
      case Kind::DeleteBytes: {
        // Both operands are read before either is converted.
        auto [a, b] = two_names();
        const long long offset = integer(a);
        const long long count = integer(b);
        if (k == Kind::InsertBytes) return InsertBytes{offset, count};
        return DeleteBytes{offset, count};
      }
      default:
        error("syntax error");
    }
  }

  Copy copy_action(bool existing, bool use_regexp) {
    Copy c;
    c.existing = existing;
    c.use_regexp = use_regexp;
    while (at(Kind::String)) c.files.push_back(two_names());
    c.patches = patches();
    c.conditions = conditions();
    return c;
  }

  Tp2Action tp2_action() {
    const Kind k = take().kind;
    switch (k) {
      case Kind::Copy: return copy_action(false, false);
      case Kind::CopyExisting: return copy_action(true, false);
      case Kind::CopyExistingRegexp: return copy_action(true, true);
      case Kind::Compile: {
        Compile c;
        c.d_files = names();
        if (at(Kind::Using)) {
          take();
          c.tra_files = names();
        }
        return c;
      }
      case Kind::Mkdir: return Mkdir{names()};
      case Kind::RequireFile: {
        std::string file = name();
        return RequireFile{std::move(file), text()};
      }
      case Kind::ForbidFile: {
        std::string file = name();
        return ForbidFile{std::move(file), text()};
      }
      case Kind::Append: {
        auto [file, t] = two_names();
        return AppendText{std::move(file), std::move(t), conditions()};
      }
      case Kind::AppendCol: {
        auto [file, t] = two_names();
        return AppendCol{std::move(file), split_cells(t), conditions()};
      }
      case Kind::ExtendTop:
      case Kind::ExtendTopRegexp: {
        auto [target, source] = two_names();
        return ExtendScriptTop{k == Kind::ExtendTopRegexp, std::move(target), std::move(source),
                               patches()};
      }
      case Kind::ExtendBottom:
      case Kind::ExtendBottomRegexp: {
        auto [target, source] = two_names();
        return ExtendScriptBottom{k == Kind::ExtendBottomRegexp, std::move(target),
                                  std::move(source), patches()};
      }
      case Kind::AtExit: return AtExit{name()};
      case Kind::AtInteractiveExit: return AtInteractiveExit{name()};
      case Kind::AtUninstall: return AtUninstall{name()};
      case Kind::AtInteractiveUninstall: return AtInteractiveUninstall{name()};
      case Kind::AddMusic: {
        auto [n, file] = two_names();
        return AddMusic{std::move(n), std::move(file)};
      }
      case Kind::StringSet: {
        std::string target = name();
        return StringSet{std::move(target), text()};
      }
      case Kind::Uninstall: {
        auto [file, number] = two_names();
        return Uninstall{std::move(file), integer(number)};
      }
      case Kind::AddKit: return AddKit{kit()};
      case Kind::Fail: return Fail{text()};
      case Kind::Print: return Print{text()};
      case Kind::ActionIf: {
        // ACTION_IF predicate THEN BEGIN {action} END [ELSE BEGIN {action} END]
        const Nested nested(*this);
        ActionIf a{action_if_predicate(), {}, {}};
        expect(Kind::Then);
        expect(Kind::Begin);
        a.then_actions = tp2_actions();
        expect(Kind::End);
        if (at(Kind::Else)) {
          take();
          expect(Kind::Begin);
          a.else_actions = tp2_actions();
          expect(Kind::End);
        }
        return a;
      }
      default:
        error("syntax error");
    }
  }

  // ADD_KIT S1 ... S14 SAY T1 SAY T2 SAY T3
  KitSpec kit() {
    std::string s[15];
    for (int i = 1; i <= 14; ++i) s[i] = name();
    KitSpec k;
    expect(Kind::Say);
    k.lower_text = text();
    expect(Kind::Say);
    k.mixed_text = text();
    expect(Kind::Say);
    k.help_text = text();
    k.kit_name = s[1];
    k.clasweap = s[2];
    k.weapprof = s[3];
    k.abclasrq = s[4];
    k.abclsmod = s[5];
    k.abdcdsrq = s[6];
    k.abdcscrq = s[7];
    k.dualclas = s[9];
    k.alignmnt = s[8];
    k.ability_file = s[10];
    k.extra_tables = s[11];
    k.kitlist_value = s[12];
    k.stweap_cells = split_cells(s[14]);
    k.abbreviation = s[13];
    return k;
  }

  // The operands of AND and OR nest one level deeper per operator, and
  // copying, comparing, evaluating and freeing a predicate recurse through
  // that nesting: a limit on the operators of one predicate keeps a hostile
  // script from exhausting the stack after the parse.
  static constexpr int max_operators = 1000;
  void count_operator() {
    if (++operators_ > max_operators) error("too deeply nested");
  }

  // The predicate of one ACTION_IF.
  Predicate action_if_predicate() {
    operators_ = 0;
    return predicate();
  }

  // AND binds loosest, then OR, then NOT; AND and OR group from the left.
  Predicate predicate() {
    Predicate p = or_predicate();
    while (at(Kind::And)) {
      take();
      count_operator();
      p = Box<And>(And{std::move(p), or_predicate()});
    }
    return p;
  }

  Predicate or_predicate() {
    Predicate p = not_predicate();
    while (at(Kind::Or)) {
      take();
      count_operator();
      p = Box<Or>(Or{std::move(p), not_predicate()});
    }
    return p;
  }

  Predicate not_predicate() {
    const Nested nested(*this);
    switch (take_if_predicate_start()) {
      case Kind::Not: return Box<Not>(Not{not_predicate()});
      case Kind::FileExists: return FileExists{name()};
      case Kind::FileExistsInGame: return FileExistsInGame{name()};
      case Kind::FileSize: {
        auto [file, size] = two_names();
        return FileSize{std::move(file), integer(size)};
      }
      case Kind::FileContains: {
        auto [file, pattern] = two_names();
        return FileContains{std::move(file), std::move(pattern)};
      }
      default: {  // LParen
        Predicate p = predicate();
        expect(Kind::RParen);
        return p;
      }
    }
  }

  Kind take_if_predicate_start() {
    switch (peek().kind) {
      case Kind::Not: case Kind::FileExists: case Kind::FileExistsInGame: case Kind::FileSize:
      case Kind::FileContains: case Kind::LParen:
        return take().kind;
      default:
        error("syntax error");
    }
  }

 private:
  dlexer::Lexer& lx_;
  TokenView ahead_;
  bool have_ahead_ = false;
  std::vector<dlg::Transition> transitions_;
  std::deque<DAction>* pending_ = nullptr;
  int depth_ = 0;
  int operators_ = 0;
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

std::vector<LogEntry> parse_log(dlexer::Lexer& lx) { return Parser(lx).log_file(); }
std::vector<LogEntry> parse_log(const std::string& file, std::string_view text) {
  auto lx = dlexer::start_file(file, text);
  return parse_log(lx);
}

Tp2File parse_tp2(dlexer::Lexer& lx) { return Parser(lx).tp2_file(); }
Tp2File parse_tp2(const std::string& file, std::string_view text) {
  auto lx = dlexer::start_file(file, text);
  return parse_tp2(lx);
}

const std::optional<std::string>& current_dialogue() { return current; }
void clear_current_dialogue() { current.reset(); }

std::string fresh_label() { return util::format("!chain_%d", ++chain_label_counter); }

void set_text_hooks(TextHooks h) { hooks = std::move(h); }

void install_inline_record() { inline_strings.emplace(); }
const std::vector<dlg::LocalString>* inline_record() {
  return inline_strings ? &inline_strings->values : nullptr;
}
std::vector<dlg::LocalString> remove_inline_record() {
  std::vector<dlg::LocalString> r;
  if (inline_strings) r = std::move(inline_strings->values);
  inline_strings.reset();
  return r;
}

}  // namespace tavik::dparser
