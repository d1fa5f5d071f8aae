#include "script/tp2parser.h"

#include <set>

#include "foundation/log.h"
#include "foundation/text.h"

namespace tavik::tp2parser {

using dlexer::Kind;

namespace {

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

bool starts_action(Kind k) {
  switch (k) {
    case Kind::Copy: case Kind::CopyExisting: case Kind::CopyExistingRegexp: case Kind::Compile:
    case Kind::Mkdir: case Kind::RequireFile: case Kind::ForbidFile: case Kind::Append:
    case Kind::AppendCol: case Kind::ExtendTop: case Kind::ExtendBottom:
    case Kind::ExtendTopRegexp: case Kind::ExtendBottomRegexp: case Kind::AtExit:
    case Kind::AtInteractiveExit: case Kind::AtUninstall: case Kind::AtInteractiveUninstall:
    case Kind::AddMusic: case Kind::StringSet: case Kind::Uninstall: case Kind::AddKit:
    case Kind::Fail: case Kind::Print: case Kind::ActionIf:
    case Kind::OuterSet: case Kind::OuterSprint: case Kind::OuterTextSprint:
    case Kind::ActionDefineArray: case Kind::OuterFor: case Kind::OuterWhile:
    case Kind::ActionForEach: case Kind::ActionMatch: case Kind::ActionReadln:
    case Kind::DefineActionFunction: case Kind::DefinePatchFunction:
    case Kind::DefineActionMacro: case Kind::DefinePatchMacro: case Kind::LaunchActionFunction:
    case Kind::LaunchActionMacro: case Kind::Include: case Kind::LoadTra: case Kind::WithTra:
    case Kind::AddJournal: case Kind::StringSetEvaluate: case Kind::ClearIdsMap:
    case Kind::Silent: case Kind::Verbose: case Kind::OuterInnerPatchSave:
    case Kind::OuterPatchSave: case Kind::OuterPatch: case Kind::OuterInnerPatch:
    case Kind::ActionDefineAssociativeArray: case Kind::ActionPhpEach:
    case Kind::ActionClearArray: case Kind::ActionToLower: case Kind::ActionBashFor:
    case Kind::Warn: case Kind::Create: case Kind::AppendOuter: case Kind::Inline:
    case Kind::AddSectype:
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
    case Kind::WriteEvaluatedAscii: case Kind::Set: case Kind::Sprint: case Kind::TextSprint:
    case Kind::PatchIf: case Kind::For: case Kind::While: case Kind::ReadByte:
    case Kind::ReadShort: case Kind::ReadLong: case Kind::ReadAscii:
    case Kind::CountRegexpInstances: case Kind::EvaluateBuffer: case Kind::PatchPrint:
    case Kind::PatchWarn: case Kind::PatchFail: case Kind::DecompileAndPatch:
    case Kind::DecompileBcsToBaf: case Kind::CompileBafToBcs: case Kind::DecompileDlgToD:
    case Kind::CompileDToDlg: case Kind::Set2daEntry: case Kind::Read2daEntry:
    case Kind::Count2daRows: case Kind::Count2daCols: case Kind::InnerAction:
    case Kind::LaunchPatchFunction: case Kind::LaunchPatchMacro: case Kind::PatchForEach:
    case Kind::InnerPatchSave: case Kind::ReplaceEvaluate: case Kind::Read2daEntriesNow:
    case Kind::Read2daEntryFormer: case Kind::Set2daEntryLater: case Kind::Set2daEntriesNow:
    case Kind::PrettyPrint2da: case Kind::LookupIdsSymbolOfInt: case Kind::SayEvaluated:
    case Kind::ToUpper: case Kind::DecompressIntoVar: case Kind::CompressReplaceFile:
    case Kind::AddKnownSpell: case Kind::AddMemorizedSpell: case Kind::AddStoreItem:
    case Kind::AddCreItem: case Kind::ReplaceCreItem: case Kind::RemoveCreItem:
    case Kind::ActionDefineAssociativeArray: case Kind::String: case Kind::PlusPlus:
    case Kind::MinusMinus:
      return true;
    default:
      return false;
  }
}

// The conditions after a copy form's patches; IF_EXISTS and
// BUT_ONLY_IF_IT_CHANGES are flags among them.
bool starts_when(Kind k) {
  return k == Kind::If || k == Kind::Unless || k == Kind::IfSizeIs || k == Kind::IfExists ||
         k == Kind::ButOnlyIfItChanges;
}

bool is_component_flag(Kind k) {
  switch (k) {
    case Kind::Designated: case Kind::Label: case Kind::Subcomponent:
    case Kind::ForcedSubcomponent: case Kind::InstallByDefault: case Kind::Group:
    case Kind::RequirePredicate: case Kind::RequireComponent: case Kind::ForbidComponent:
      return true;
    default:
      return false;
  }
}

// The binary operators of values, loosest level first, with the operator
// each spelling stands for. Levels 1 and 2 (AND, OR) keep the base binding:
// AND is looser than OR.
struct BinaryOperator {
  int level;
  Kind op;
};
std::optional<BinaryOperator> binary_operator(Kind k) {
  switch (k) {
    case Kind::And: case Kind::AndAnd: return BinaryOperator{1, Kind::And};
    case Kind::Or: case Kind::OrOr: return BinaryOperator{2, Kind::Or};
    case Kind::Bar: case Kind::Bor: return BinaryOperator{3, Kind::Bar};
    case Kind::Caret: case Kind::Bxor: return BinaryOperator{3, Kind::Caret};
    case Kind::Amp: case Kind::Band: return BinaryOperator{4, Kind::Amp};
    case Kind::Equals: case Kind::EqualsEquals: return BinaryOperator{5, Kind::Equals};
    case Kind::Ne: case Kind::StringEqual: case Kind::StringEqualCase: case Kind::StringCompare:
    case Kind::StringCompareCase: case Kind::StringCompareRegexp:
    case Kind::StringMatchesRegexp: case Kind::StringContainsRegexp:
      return BinaryOperator{5, k};
    case Kind::Lt: case Kind::Le: case Kind::Gt: case Kind::Ge: return BinaryOperator{6, k};
    case Kind::Shl: case Kind::Shr: return BinaryOperator{7, k};
    case Kind::Plus: case Kind::Minus: return BinaryOperator{8, k};
    case Kind::Star: case Kind::Slash: case Kind::Modulo: return BinaryOperator{9, k};
    case Kind::Power: return BinaryOperator{10, k};
    default: return std::nullopt;
  }
}
constexpr int not_level = 2;  // NOT and ! apply to a value of level 3 or tighter

// Whether a value is one of the base language's predicates: FILE_EXISTS,
// FILE_EXISTS_IN_GAME, FILE_SIZE, FILE_CONTAINS over words, under AND, OR
// and NOT.
bool is_base_predicate(const Value& v) {
  if (const auto* c = std::get_if<Call>(&v)) {
    if (c->name != Kind::FileExists && c->name != Kind::FileExistsInGame &&
        c->name != Kind::FileSize && c->name != Kind::FileContains)
      return false;
    for (const Value& a : c->args)
      if (!single_word(a)) return false;
    return true;
  }
  if (const auto* b = std::get_if<Binary>(&v))
    return (b->op == Kind::And || b->op == Kind::Or) && is_base_predicate(*b->a) &&
           is_base_predicate(*b->b);
  if (const auto* u = std::get_if<Unary>(&v)) return u->op == Kind::Not && is_base_predicate(*u->a);
  return false;
}

// The smallest number of one-byte insertions, deletions and changes that
// turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Spelled like a keyword: capitals, digits and underscores, with at least
// one underscore.
bool keyword_shaped(std::string_view w) {
  bool underscore = false;
  for (const char c : w) {
    if (c == '_') underscore = true;
    else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return underscore;
}

// The grammar of TP2 files and libraries.
class Parser : public parser_core::Parser {
 public:
  Parser(dlexer::Lexer& lx, bool strict_integers)
      : parser_core::Parser(lx), lx_(lx), strict_integers_(strict_integers) {}

  bool later() const { return later_ || lx_.saw_later_form(); }
  bool deferred_not_an_integer() const { return deferred_not_an_integer_; }

  // ---- errors

  int line() const { return dlexer::lex_context().line; }

  // "syntax error", and on the report's next line what was expected.
  [[noreturn]] void syntax_error(const std::string& expected) {
    error(("syntax error\n\t" + expected).c_str());
  }

  dlexer::TokenView expect_kind(Kind k) {
    if (!at(k)) syntax_error(std::string("expected ") + dlexer::kind_name(k));
    return take();
  }
  // name: one word or string
  std::string word() { return std::string(expect_kind(Kind::String).text); }

  // What the grammar wanted where a list of actions or patches ended at a
  // token that fits nothing: an unknown word gets the closest keyword.
  [[noreturn]] void list_end_error(const std::string& expected) {
    const Kind k = peek().kind;
    if (k == Kind::String && !peek().delimited) {
      const std::string w(peek().text);
      std::string hint;
      if (keyword_shaped(w)) hint = " (did you mean " + closest_keyword(w) + "?)";
      syntax_error("[" + w + "] is not a keyword of TP2" + hint + "; expected " + expected);
    }
    if (is_component_flag(k))
      syntax_error(std::string(dlexer::kind_name(k)) +
                   " must come before the first action of its component");
    syntax_error("expected " + expected);
  }

  // The END of a block opened by `opener` at line `opened`.
  void block_end(const char* opener, int opened, bool patches) {
    if (at(Kind::End)) {
      take();
      return;
    }
    list_end_error(util::format("%s or END to close the %s of line %d",
                                patches ? "a patch" : "an action", opener, opened));
  }

  // ---- files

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

  // tp2 -> BACKUP name header {LANGUAGE name name {name}}
  //        {BEGIN text {flag} {action}} end of file
  Tp2File tp2_file() {
    Tp2File f;
    expect_kind(Kind::Backup);
    f.backup_dir = word();
    header(f);
    while (at(Kind::Language)) {
      take();
      Tp2Language l;
      l.name = word();
      l.directory = word();
      while (at(Kind::String)) l.tra_files.emplace_back(take().text);
      f.languages.push_back(std::move(l));
    }
    std::set<long long> numbers;
    long long next_number = 0;
    while (at(Kind::Begin)) {
      take();
      const int begun = line();
      Tp2Component c;
      c.line = begun;
      c.name = text();
      component_flags(c);
      const long long number = c.designated ? *c.designated : next_number;
      if (!numbers.insert(number).second)
        error(util::format("component number %lld is used twice", number).c_str());
      next_number = number + 1;
      c.actions = actions();
      f.components.push_back(std::move(c));
    }
    if (!at(Kind::Eof))
      list_end_error(f.components.empty() ? "LANGUAGE, BEGIN or the end of the file"
                                          : "an action, BEGIN or the end of the file");
    f.inlined = std::move(inlined_);
    f.later = later();
    return f;
  }

  // header item -> AUTHOR name | SUPPORT name | VERSION name | README name {name} |
  //   AUTO_TRA name | MENU_STYLE name | ALLOW_MISSING {name} | ALWAYS {action} END |
  //   ASK_EVERY_COMPONENT
  // {header item}: each at most once except AUTO_TRA and MENU_STYLE; AUTHOR
  // (or SUPPORT) is required. The base language's order (AUTHOR, flags,
  // ALLOW_MISSING) is one of those accepted.
  void header(Tp2File& f) {
    std::set<Kind> seen;
    bool have_author = false;
    bool first = true;
    bool after_allow_missing = false;
    for (;;) {
      const Kind k = peek().kind;
      const bool repeatable = k == Kind::AutoTra || k == Kind::MenuStyle;
      switch (k) {
        case Kind::Author: case Kind::Support: case Kind::Version: case Kind::Readme:
        case Kind::AutoTra: case Kind::MenuStyle: case Kind::AllowMissing: case Kind::Always:
        case Kind::AskEveryComponent:
          break;
        default:
          if (!have_author) syntax_error("expected AUTHOR or SUPPORT before the languages and components");
          return;
      }
      const Kind same = k == Kind::Support ? Kind::Author : k;
      if (!repeatable && !seen.insert(same).second)
        syntax_error(std::string(dlexer::kind_name(k)) + " may be given only once");
      if (k == Kind::Author && !first) later_ = true;
      if (repeatable && after_allow_missing) later_ = true;
      first = false;
      take();
      switch (k) {
        case Kind::Author:
        case Kind::Support:
          f.author = word();
          have_author = true;
          break;
        case Kind::Version: f.version = word(); break;
        case Kind::Readme:
          f.readme.push_back(word());
          while (at(Kind::String)) f.readme.emplace_back(take().text);
          break;
        case Kind::AutoTra: f.flags.push_back(AutoTra{word()}); break;
        case Kind::MenuStyle: f.flags.push_back(MenuStyle{word()}); break;
        case Kind::AllowMissing:
          after_allow_missing = true;
          while (at(Kind::String)) f.allow_missing.push_back(util::upper(take().text));
          break;
        case Kind::Always: {
          const int opened = line();
          f.always = actions();
          block_end("ALWAYS", opened, false);
          break;
        }
        default:  // AskEveryComponent
          f.ask_every_component = true;
          break;
      }
    }
  }

  // flag -> DESIGNATED n | LABEL name | SUBCOMPONENT text | FORCED_SUBCOMPONENT text |
  //   INSTALL_BY_DEFAULT | GROUP text | REQUIRE_PREDICATE value text |
  //   (REQUIRE_COMPONENT | FORBID_COMPONENT) name n text
  // {flag}, in any order, before the component's first action.
  void component_flags(Tp2Component& c) {
    for (;;) {
      switch (peek().kind) {
        case Kind::Designated: {
          take();
          const std::string n = word();
          c.designated = integer(n);
          break;
        }
        case Kind::Label:
          take();
          c.labels.push_back(word());
          break;
        case Kind::Subcomponent:
          take();
          c.subcomponent = text();
          break;
        case Kind::ForcedSubcomponent:
          take();
          c.forced_subcomponent = text();
          break;
        case Kind::InstallByDefault:
          take();
          c.install_by_default = true;
          break;
        case Kind::Group:
          take();
          c.groups.push_back(text());
          break;
        case Kind::RequirePredicate: {
          take();
          RequirePredicate r;
          std::vector<std::string_view> tokens;
          lx_.record_tokens(&tokens);
          r.condition = value();
          lx_.record_tokens(nullptr);
          // The token that ended the value was read too.
          if (!tokens.empty()) tokens.pop_back();
          r.written = joined_tokens(tokens);
          r.message = text();
          c.requirements.emplace_back(std::move(r));
          break;
        }
        case Kind::RequireComponent:
        case Kind::ForbidComponent: {
          const Kind k = take().kind;
          std::string tp2 = word();
          std::string number = word();
          dlg::TlkString message = text();
          if (k == Kind::RequireComponent)
            c.requirements.emplace_back(
                RequireComponent{std::move(tp2), std::move(number), std::move(message)});
          else
            c.requirements.emplace_back(
                ForbidComponent{std::move(tp2), std::move(number), std::move(message)});
          break;
        }
        default:
          return;
      }
    }
  }

  // Tokens joined by blanks, without a blank inside parentheses.
  static std::string joined_tokens(const std::vector<std::string_view>& tokens) {
    std::string r;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0 && tokens[i - 1] != "(" && tokens[i] != ")") r += ' ';
      r += tokens[i];
    }
    return r;
  }

  // A library: {action}, then one END that matches no BEGIN may end it.
  std::vector<Tp2Action> action_file() {
    std::vector<Tp2Action> as = actions();
    if (at(Kind::End)) {
      take();
      const int end_line = line();
      if (at(Kind::Eof)) {
        util::log_only("[%s] line %d: END matching no BEGIN at the end of the file is ignored\n",
                       lx_.file().c_str(), end_line);
        return as;
      }
      syntax_error("expected an action or the end of the file after an END that matches no BEGIN");
    }
    if (!at(Kind::Eof)) list_end_error("an action or the end of the file");
    return as;
  }

  // A patch file: {patch} to the end of the file.
  std::vector<Patch> patch_file() {
    std::vector<Patch> ps = patches();
    if (!at(Kind::Eof)) list_end_error("a patch or the end of the file");
    return ps;
  }

  // ---- values

  // value -> level-0 expression; see binary_operator for the levels.
  Value value() {
    operators_ = 0;
    return conditional();
  }

  // conditional -> level-1 expression [? conditional : conditional]
  // a ? b : c, grouping from the right.
  Value conditional() {
    const Nested nested(*this);
    Value c = binary(1);
    if (!at(Kind::Question)) return c;
    take();
    count_operator();
    Value a = conditional();
    expect_kind(Kind::Colon);
    Value b = conditional();
    return Cond{std::move(c), std::move(a), std::move(b)};
  }

  // The operators of level `lowest` and tighter, by precedence climbing: **
  // groups from the right, the others from the left.
  Value binary(int lowest) {
    Value a = operand_of(lowest);
    for (;;) {
      const auto op = binary_operator(peek().kind);
      if (!op || op->level < lowest) return a;
      take();
      count_operator();
      const Nested nested(*this);
      Value b = binary(op->op == Kind::Power ? op->level : op->level + 1);
      a = Binary{op->op, std::move(a), std::move(b)};
    }
  }

  // operand -> (NOT | !) level-3 expression | prefix
  // The first operand of a value of level `lowest` and tighter. NOT and !
  // may stand where an operand of AND or OR may (their right operands start
  // at levels 2 and 3), and apply to a value of the bitwise level or
  // tighter.
  Value operand_of(int lowest) {
    if (lowest <= not_level + 1 && (at(Kind::Not) || at(Kind::Bang))) {
      take();
      count_operator();
      const Nested nested(*this);
      return Unary{Kind::Not, binary(not_level + 1)};
    }
    return prefix();
  }

  // prefix -> BNOT prefix | - prefix | SHORT_AT prefix | primary
  Value prefix() {
    const Kind k = peek().kind;
    if (k == Kind::Bnot || k == Kind::Minus) {
      take();
      count_operator();
      const Nested nested(*this);
      return Unary{k, prefix()};
    }
    if (k == Kind::ShortAt) {
      take();
      const Nested nested(*this);
      return Call{Kind::ShortAt, {prefix()}};
    }
    return primary();
  }

  // A left-leaning chain of operators nests one level per operator, and
  // copying, comparing and freeing the tree recurse through that nesting: a
  // limit on the operators of one value keeps a hostile script from
  // exhausting the stack after the parse.
  static constexpr int max_operators = 1000;
  void count_operator() {
    if (++operators_ > max_operators) error("too deeply nested");
  }

  // A word, a string, #n, @n, an element or a parenthesised value.
  Value word_value() {
    const dlexer::TokenView t = take();
    if (t.delimited) return Str{std::string(t.text)};
    if (const auto n = util::int_of_text(t.text)) return Int{*n, std::string(t.text)};
    return Var{std::string(t.text)};
  }

  // primary -> word | #n | @n | ( [@] value ) | element | THIS | BUFFER_LENGTH |
  //   EVAL primary | function primary {primary} | function ( primary value ) |
  //   RESOLVE_STR_REF ( text ) | STATE_WHICH_SAYS prefix [IN primary] FROM primary
  Value primary() {
    const Nested nested(*this);
    const Kind k = peek().kind;
    switch (k) {
      case Kind::String: return word_value();
      case Kind::StringRef: {
        const int n = take().number;
        return Int{n, std::to_string(n)};
      }
      case Kind::TransRef: return Tra{take().number};
      case Kind::LParen: {
        take();
        if (at(Kind::At)) {
          take();
          Value index = value_inside();
          expect_kind(Kind::RParen);
          return TraAt{std::move(index)};
        }
        Value v = value_inside();
        expect_kind(Kind::RParen);
        return v;
      }
      case Kind::Dollar: return element();
      case Kind::This: case Kind::BufferLength:
        take();
        return Call{k, {}};
      case Kind::Eval:
        take();
        return Call{k, {primary()}};
      case Kind::GameIs: case Kind::GameIncludes: case Kind::EngineIs: case Kind::FileExists:
      case Kind::FileExistsInGame: case Kind::VariableIsSet: case Kind::IsAnInt:
      case Kind::StringLength:
        take();
        return Call{k, {primary()}};
      case Kind::ModIsInstalled: case Kind::FileContains: case Kind::FileMd5: {
        take();
        Value a = primary();
        Value b = primary();
        return Call{k, {std::move(a), std::move(b)}};
      }
      case Kind::FileSize: {
        take();
        Value file = primary();
        const std::string size = word();
        return Call{k, {std::move(file), Int{integer(size), size}}};
      }
      case Kind::FileContainsEvaluated: case Kind::IdsOfSymbol: case Kind::Index:
      case Kind::IndexBuffer: case Kind::RindexBuffer: {
        // name (a b)
        take();
        expect_kind(Kind::LParen);
        Value a = primary();
        Value b = k == Kind::IndexBuffer || k == Kind::RindexBuffer ? value_inside() : primary();
        expect_kind(Kind::RParen);
        return Call{k, {std::move(a), std::move(b)}};
      }
      case Kind::ResolveStrRef: {
        take();
        expect_kind(Kind::LParen);
        Value a = text_value();
        expect_kind(Kind::RParen);
        return Call{k, {std::move(a)}};
      }
      case Kind::StateWhichSays: {
        // STATE_WHICH_SAYS value IN text FROM text | STATE_WHICH_SAYS text FROM text
        take();
        Call c{k, {prefix()}};
        if (at(Kind::In)) {
          take();
          c.args.push_back(primary());
        }
        expect_kind(Kind::From);
        c.args.push_back(primary());
        return c;
      }
      default:
        syntax_error("expected a value");
    }
  }

  // A value inside parentheses starts its own count of operators.
  Value value_inside() { return conditional(); }

  // A text form as a value: @n, #n, a string or word, or (AT value).
  Value text_value() {
    if (at(Kind::StringRef)) return Strref{take().number};
    return primary();
  }

  // $name(key {key})
  Value element() {
    expect_kind(Kind::Dollar);
    Elem e;
    e.array = word();
    expect_kind(Kind::LParen);
    do e.keys.push_back(value_inside());
    while (!at(Kind::RParen));
    take();
    return e;
  }

  // ---- assignments

  // [EVAL] name | $name(keys)
  Target target() {
    Target t;
    if (at(Kind::Eval)) {
      take();
      t.eval = true;
    }
    if (at(Kind::Dollar)) {
      Elem e = std::get<Elem>(element());
      t.name = std::move(e.array);
      t.is_element = true;
      t.keys = std::move(e.keys);
      return t;
    }
    t.name = word();
    return t;
  }

  // assign -> ++target | --target | target = value | target += value
  SetVar assignment() {
    if (at(Kind::PlusPlus) || at(Kind::MinusMinus)) {
      const Kind op = take().kind;
      return SetVar{target(), op, std::nullopt};
    }
    Target t = target();
    return assignment_of(std::move(t));
  }
  // (= | +=) value, after a target already read
  SetVar assignment_of(Target t) {
    if (!at(Kind::Equals) && !at(Kind::PlusEquals)) {
      std::string hint;
      if (!t.is_element && keyword_shaped(t.name))
        hint = " ([" + t.name + "] is not a keyword of TP2; did you mean " +
               closest_keyword(t.name) + "?)";
      syntax_error("expected = or += after the variable " + t.name + hint);
    }
    const Kind op = take().kind;
    return SetVar{std::move(t), op, value()};
  }

  // The text of SPRINT: a string or word, @n, #n, an element, or EVAL and
  // one of these.
  Value sprint_text() {
    switch (peek().kind) {
      case Kind::String: {
        const dlexer::TokenView t = take();
        if (t.delimited) return Str{std::string(t.text)};
        return Var{std::string(t.text)};
      }
      case Kind::StringRef: return Strref{take().number};
      case Kind::TransRef: return Tra{take().number};
      case Kind::Dollar: return element();
      case Kind::Eval:
        take();
        return Call{Kind::Eval, {sprint_text()}};
      default: syntax_error("expected a text");
    }
  }

  // A value in a place where the base language had one word: the rest of
  // the value makes the file a later one.
  Value word_place_value() {
    const bool parenthesised = at(Kind::LParen);
    Value v = value();
    if (parenthesised || !single_word(v)) later_ = true;
    return v;
  }

  // INSERT_BYTES and DELETE_BYTES took integer text in the base language.
  Value integer_place_value() {
    const bool parenthesised = at(Kind::LParen);
    Value v = value();
    const auto w = single_word(v);
    if (!w || parenthesised) {
      later_ = true;
    } else if (!util::int_of_text(*w)) {
      if (strict_integers_) error("Not An Integer");
      deferred_not_an_integer_ = true;
    }
    return v;
  }

  // ---- actions

  // {action}
  std::vector<Tp2Action> actions() {
    std::vector<Tp2Action> as;
    while (starts_action(peek().kind)) as.push_back(action());
    return as;
  }

  // {patch}
  std::vector<Patch> patches() {
    std::vector<Patch> ps;
    while (starts_patch(peek().kind)) ps.push_back(patch());
    return ps;
  }

  // BEGIN {action} END, after the keyword `opener` of line `opened`.
  std::vector<Tp2Action> action_block(const char* opener, int opened) {
    if (!at(Kind::Begin)) syntax_error(std::string("expected BEGIN after ") + opener);
    take();
    std::vector<Tp2Action> as = actions();
    block_end(opener, opened, false);
    return as;
  }
  // BEGIN {patch} END, after the keyword `opener` of line `opened`.
  std::vector<Patch> patch_block(const char* opener, int opened) {
    if (!at(Kind::Begin)) syntax_error(std::string("expected BEGIN after ") + opener);
    take();
    std::vector<Patch> ps = patches();
    block_end(opener, opened, true);
    return ps;
  }

  // {name}
  std::vector<std::string> words() {
    std::vector<std::string> ns;
    while (at(Kind::String)) {
      const dlexer::TokenView t = take();
      if (!t.delimited && keyword_shaped(t.text)) bare_keyword_words_.emplace_back(t.text);
      ns.emplace_back(t.text);
    }
    return ns;
  }

  // name name
  std::pair<std::string, std::string> two_words() {
    std::string a = word();
    return {std::move(a), word()};
  }

  // action -> keyword action-body, where the keyword's line is the action's
  Tp2Action action() {
    const dlexer::TokenView t = take();
    const Kind k = t.kind;
    if (k == Kind::Inline) last_inline_ = t;
    const int at_line = line();
    const Nested nested(*this);
    std::vector<std::string> outer = std::exchange(bare_keyword_words_, {});
    Tp2Action a = action_body(k, at_line);
    a.keyword = k;
    a.line = at_line;
    a.keyword_shaped_files = std::exchange(bare_keyword_words_, std::move(outer));
    return a;
  }

  // action-body -> what follows the keyword `k` of line `opened`, one form per
  // keyword as its case reads it: (COPY | COPY_EXISTING) copy-form | MKDIR {name} |
  // INCLUDE {name} | OUTER_SET assign | AT_EXIT name | FAIL text | ...
  Tp2Action action_body(Kind k, int opened) {
    const char* const kw = dlexer::kind_name(k);
    switch (k) {
      case Kind::Copy: return copy_action(false, false);
      case Kind::CopyExisting: return copy_action(true, false);
      case Kind::CopyExistingRegexp: return copy_action(true, true);
      case Kind::Compile: {
        // COMPILE [EVALUATE_BUFFER] {name} [EVALUATE_BUFFER] [USING {name}]
        // EVAL here means EVALUATE_BUFFER (Imoen4Ever writes COMPILE EVAL
        // for the D files that use the variables it has just set).
        Compile c;
        if (at(Kind::EvaluateBuffer) || at(Kind::Eval)) {
          take();
          c.evaluate = true;
        }
        c.d_files = words();
        if (at(Kind::EvaluateBuffer) || at(Kind::Eval)) {
          take();
          c.evaluate = true;
        }
        if (at(Kind::Using)) {
          take();
          c.tra_files = words();
        }
        return c;
      }
      case Kind::Mkdir: return Mkdir{words()};
      case Kind::RequireFile: {
        std::string file = word();
        return RequireFile{std::move(file), text()};
      }
      case Kind::ForbidFile: {
        std::string file = word();
        return ForbidFile{std::move(file), text()};
      }
      case Kind::Append: {
        auto [file, t] = two_words();
        return AppendText{std::move(file), std::move(t), conditions()};
      }
      case Kind::AppendCol: {
        auto [file, t] = two_words();
        return AppendCol{std::move(file), split_cells(t), conditions()};
      }
      case Kind::ExtendTop:
      case Kind::ExtendTopRegexp:
      case Kind::ExtendBottom:
      case Kind::ExtendBottomRegexp: {
        // EXTEND_TOP / EXTEND_BOTTOM target source {patch} [USING {name}]
        auto [target, source] = two_words();
        std::vector<Patch> ps = patches();
        std::vector<std::string> tras;
        if (at(Kind::Using)) {
          take();
          later_ = true;
          tras = words();
        }
        if (k == Kind::ExtendTop || k == Kind::ExtendTopRegexp)
          return ExtendScriptTop{k == Kind::ExtendTopRegexp, std::move(target), std::move(source),
                                 std::move(ps), std::move(tras)};
        return ExtendScriptBottom{k == Kind::ExtendBottomRegexp, std::move(target),
                                  std::move(source), std::move(ps), std::move(tras)};
      }
      case Kind::AtExit: return AtExit{word()};
      case Kind::AtInteractiveExit: return AtInteractiveExit{word()};
      case Kind::AtUninstall: return AtUninstall{word()};
      case Kind::AtInteractiveUninstall: return AtInteractiveUninstall{word()};
      case Kind::AddMusic: {
        auto [n, file] = two_words();
        return AddMusic{std::move(n), std::move(file)};
      }
      case Kind::StringSet: {
        std::string target = word();
        return StringSet{std::move(target), text()};
      }
      case Kind::Uninstall: {
        auto [file, number] = two_words();
        return Uninstall{std::move(file), integer(number)};
      }
      case Kind::AddKit: return AddKit{kit()};
      case Kind::Fail: return Fail{text()};
      case Kind::Print: return Print{text()};
      case Kind::ActionIf: return action_if(opened);
      case Kind::OuterSet: return assignment();
      case Kind::OuterSprint:
      case Kind::OuterTextSprint: {
        Target t = target();
        return SprintVar{std::move(t), sprint_text(), k == Kind::OuterTextSprint};
      }
      case Kind::ActionDefineArray: {
        // ACTION_DEFINE_ARRAY name BEGIN {name} END
        DefineArray d;
        d.name = word();
        expect_kind(Kind::Begin);
        d.values = words();
        block_end(kw, opened, false);
        return d;
      }
      case Kind::OuterFor: return for_loop<Tp2Action>(kw, opened);
      case Kind::OuterWhile: {
        Value c = value();
        return WhileLoop<Tp2Action>{std::move(c), action_block(kw, opened)};
      }
      case Kind::ActionForEach: return for_each<Tp2Action>(kw, opened);
      case Kind::ActionMatch: return match(opened);
      case Kind::ActionReadln: return ReadLine{word()};
      case Kind::DefineActionFunction:
      case Kind::DefinePatchFunction: return define_function(k == Kind::DefinePatchFunction, kw, opened);
      case Kind::DefineActionMacro:
      case Kind::DefinePatchMacro: {
        DefineMacro m;
        m.patch = k == Kind::DefinePatchMacro;
        m.name = word();
        if (m.patch)
          m.patches = patch_block(kw, opened);
        else
          m.actions = action_block(kw, opened);
        return m;
      }
      case Kind::LaunchActionFunction: return call_function(false, opened);
      case Kind::LaunchActionMacro: return CallMacro{false, word()};
      case Kind::Include: return Include{words()};
      case Kind::LoadTra: return LoadTra{words()};
      case Kind::WithTra: {
        std::vector<std::string> files = words();
        return WithTra{std::move(files), action_block(kw, opened)};
      }
      case Kind::AddJournal: return add_journal();
      case Kind::StringSetEvaluate: {
        Value target = value();
        return StringSetEvaluate{std::move(target), text()};
      }
      case Kind::ClearIdsMap: case Kind::Silent: case Kind::Verbose: return NoOp{k};
      case Kind::OuterInnerPatchSave:
      case Kind::OuterPatchSave: return patch_save(kw, opened);
      case Kind::OuterPatch:
      case Kind::OuterInnerPatch: {
        std::string t = word();
        return OuterPatch{std::move(t), patch_block(kw, opened)};
      }
      case Kind::ActionDefineAssociativeArray: return define_assoc(kw, opened);
      case Kind::ActionPhpEach: {
        // ACTION_PHP_EACH array AS key => value BEGIN {action} END
        PhpEach p;
        p.array = word();
        expect_kind(Kind::As);
        p.key = word();
        expect_kind(Kind::Arrow);
        p.value = word();
        p.actions = action_block(kw, opened);
        return p;
      }
      case Kind::ActionClearArray: return ClearArray{word()};
      case Kind::ActionToLower: return ToCase{word(), false};
      case Kind::ActionBashFor: {
        auto [dir, pattern] = two_words();
        return BashFor{std::move(dir), std::move(pattern), action_block(kw, opened)};
      }
      case Kind::Warn: return PatchPrint{k, text()};
      case Kind::Create: {
        // CREATE type name {patch} {when}
        word();
        word();
        patches();
        Copy ignored;
        when_items(ignored);
        return Unsupported{k};
      }
      case Kind::AppendOuter: {
        // APPEND_OUTER [-] file text {condition}
        if (at(Kind::Minus)) take();
        two_words();
        conditions();
        return Unsupported{k};
      }
      case Kind::AddSectype: {
        // ADD_SECTYPE name text
        word();
        text();
        return Unsupported{k};
      }
      default: {  // Inline: read by the caller's take()
        const dlexer::TokenView& t = last_inline_;
        Inline in{std::string(t.text), std::string(t.body)};
        inlined_[in.name] = in.text;
        return in;
      }
    }
  }

  // ACTION_IF value [THEN] BEGIN {action} END [ELSE (BEGIN {action} END | ACTION_IF ...)]
  ActionIf action_if(int opened) {
    ActionIf a;
    a.condition = value();
    if (!is_base_predicate(a.condition)) later_ = true;
    if (at(Kind::Then))
      take();
    else
      later_ = true;
    a.then_actions = action_block("ACTION_IF", opened);
    if (at(Kind::Else)) {
      take();
      if (at(Kind::ActionIf)) {
        later_ = true;
        a.else_actions.push_back(action());
      } else {
        a.else_actions = action_block("ELSE", line());
      }
    }
    return a;
  }

  // PATCH_IF value [THEN] BEGIN {patch} END [ELSE (BEGIN {patch} END | PATCH_IF ...)]
  PatchIf patch_if(int opened) {
    PatchIf p;
    p.condition = value();
    if (at(Kind::Then)) take();
    p.then_patches = patch_block("PATCH_IF", opened);
    if (at(Kind::Else)) {
      take();
      if (at(Kind::PatchIf))
        p.else_patches.push_back(patch());
      else
        p.else_patches = patch_block("ELSE", line());
    }
    return p;
  }

  // OUTER_FOR / FOR ({assign} ; value ; {assign}) BEGIN body END
  template <class Item>
  ForLoop<Item> for_loop(const char* kw, int opened) {
    ForLoop<Item> f;
    expect_kind(Kind::LParen);
    while (!at(Kind::Semi)) f.init.push_back(assignment());
    take();
    f.condition = value();
    expect_kind(Kind::Semi);
    while (!at(Kind::RParen)) f.step.push_back(assignment());
    take();
    f.body = block<Item>(kw, opened);
    return f;
  }

  // ACTION_FOR_EACH / PATCH_FOR_EACH var IN {value} BEGIN body END
  template <class Item>
  ForEach<Item> for_each(const char* kw, int opened) {
    ForEach<Item> f;
    f.var = word();
    expect_kind(Kind::In);
    while (!at(Kind::Begin)) f.values.push_back(value());
    f.body = block<Item>(kw, opened);
    return f;
  }

  // BEGIN {patch} END or BEGIN {action} END, as Item is Patch or an action
  template <class Item>
  std::vector<Item> block(const char* kw, int opened) {
    if constexpr (std::is_same_v<Item, Patch>)
      return patch_block(kw, opened);
    else
      return action_block(kw, opened);
  }

  // ACTION_MATCH value WITH {value {value} BEGIN {action} END} DEFAULT {action} END
  Match match(int opened) {
    Match m;
    m.value = value();
    expect_kind(Kind::With);
    while (!at(Kind::Default)) {
      const int arm_line = line();
      MatchArm arm;
      do arm.values.push_back(value());
      while (!at(Kind::Begin));
      arm.actions = action_block("ACTION_MATCH arm", arm_line);
      m.arms.push_back(std::move(arm));
    }
    take();
    m.default_actions = actions();
    block_end("ACTION_MATCH", opened, false);
    return m;
  }

  // DEFINE_*_FUNCTION name [INT_VAR {name [= value]}] [STR_VAR {name [= value]}]
  //   [RET {name}] [RET_ARRAY {name}] BEGIN body END
  DefineFunction define_function(bool patch, const char* kw, int opened) {
    DefineFunction d;
    d.patch = patch;
    d.name = word();
    for (;;) {
      if (at(Kind::IntVar) || at(Kind::StrVar)) {
        const bool int_var = take().kind == Kind::IntVar;
        std::vector<Binding>& into = int_var ? d.int_vars : d.str_vars;
        while (at(Kind::String)) into.push_back(binding());
      } else if (at(Kind::Ret) || at(Kind::RetArray)) {
        const bool ret = take().kind == Kind::Ret;
        std::vector<std::string>& into = ret ? d.rets : d.ret_arrays;
        while (at(Kind::String)) into.emplace_back(take().text);
      } else {
        break;
      }
    }
    if (patch)
      d.patches = patch_block(kw, opened);
    else
      d.actions = action_block(kw, opened);
    return d;
  }

  // name [= value]
  Binding binding() {
    Binding b;
    b.name = word();
    if (at(Kind::Equals)) {
      take();
      b.value = value();
    }
    return b;
  }

  // LAF / LPF name [INT_VAR {binding}] [STR_VAR {binding}] [RET {name [= name]}]
  //   [RET_ARRAY {name [= name]}] END
  CallFunction call_function(bool patch, int opened) {
    CallFunction c;
    c.patch = patch;
    c.name = word();
    for (;;) {
      if (at(Kind::IntVar) || at(Kind::StrVar)) {
        const bool int_var = take().kind == Kind::IntVar;
        std::vector<Binding>& into = int_var ? c.int_vars : c.str_vars;
        while (at(Kind::String)) into.push_back(binding());
      } else if (at(Kind::Ret) || at(Kind::RetArray)) {
        const bool ret = take().kind == Kind::Ret;
        std::vector<Returned>& into = ret ? c.rets : c.ret_arrays;
        while (at(Kind::String)) {
          Returned r;
          r.name = take().text;
          if (at(Kind::Equals)) {
            take();
            r.from = word();
          }
          into.push_back(std::move(r));
        }
      } else {
        break;
      }
    }
    if (!at(Kind::End))
      syntax_error(util::format("expected INT_VAR, STR_VAR, RET, RET_ARRAY or END to close the "
                                "%s of line %d", patch ? "LPF" : "LAF", opened));
    take();
    return c;
  }

  // ADD_JOURNAL [EXISTING] [TITLE (text)] {text} [USING {name}]
  AddJournal add_journal() {
    AddJournal j;
    if (at(Kind::Existing)) {
      take();
      j.existing = true;
    }
    if (at(Kind::Title)) {
      take();
      expect_kind(Kind::LParen);
      j.title = text();
      expect_kind(Kind::RParen);
    }
    while (at(Kind::String) || at(Kind::StringRef) || at(Kind::TransRef)) j.texts.push_back(text());
    if (at(Kind::Using)) {
      take();
      j.tra_files = words();
    }
    return j;
  }

  // *_PATCH_SAVE name text BEGIN {patch} END
  PatchSave patch_save(const char* kw, int opened) {
    PatchSave p;
    p.target = target();
    p.text = word();
    p.patches = patch_block(kw, opened);
    return p;
  }

  // ACTION_DEFINE_ASSOCIATIVE_ARRAY name BEGIN {key {, key} => value} END
  DefineAssoc define_assoc(const char* kw, int opened) {
    DefineAssoc d;
    d.name = word();
    expect_kind(Kind::Begin);
    while (!at(Kind::End)) {
      AssocEntry e;
      e.keys.push_back(primary());
      while (at(Kind::Comma)) {
        take();
        e.keys.push_back(primary());
      }
      if (!at(Kind::Arrow)) syntax_error(util::format("expected , or => in the %s of line %d", kw, opened));
      take();
      e.value = primary();
      d.entries.push_back(std::move(e));
    }
    take();
    return d;
  }

  // Copy forms: [-] [GLOB] {source destination} {patch} {when}
  Copy copy_action(bool existing, bool use_regexp) {
    Copy c;
    c.existing = existing;
    c.use_regexp = use_regexp;
    for (;;) {
      if (at(Kind::Minus)) {
        take();
        c.no_backup = true;
      } else if (use_regexp && at(Kind::Glob)) {
        take();
        c.glob = true;
      } else {
        break;
      }
    }
    // The pairs end before a word followed by = or +=: a patch that sets a
    // variable.
    std::optional<Patch> first_patch;
    while (at(Kind::String)) {
      std::string source(take().text);
      const int source_line = line();
      if (at(Kind::Equals) || at(Kind::PlusEquals)) {
        Patch p = assignment_of(Target{std::move(source), false, false, {}});
        p.keyword = Kind::String;
        p.line = source_line;
        first_patch = std::move(p);
        break;
      }
      c.files.emplace_back(std::move(source), word());
    }
    if (first_patch) c.patches.push_back(std::move(*first_patch));
    for (Patch& p : patches()) c.patches.push_back(std::move(p));
    when_items(c);
    return c;
  }

  // {when}: the base conditions, IF_EXISTS and BUT_ONLY_IF_IT_CHANGES, in
  // any order.
  void when_items(Copy& c) {
    while (starts_when(peek().kind)) {
      const Kind k = take().kind;
      switch (k) {
        case Kind::If: c.conditions.emplace_back(std::in_place_type<IfMatches>, word()); break;
        case Kind::Unless: c.conditions.emplace_back(std::in_place_type<Unless>, word()); break;
        case Kind::IfSizeIs: {
          const long long size = integer(word());
          c.conditions.emplace_back(std::in_place_type<IfSizeIs>, size);
          break;
        }
        case Kind::IfExists: c.if_exists = true; break;
        default: c.only_if_changed = true; break;
      }
    }
  }

  // {IF name | UNLESS name | IF_SIZE_IS n}
  // The conditions of APPEND and APPEND_COL.
  std::vector<CopyCondition> conditions() {
    std::vector<CopyCondition> cs;
    while (at(Kind::If) || at(Kind::Unless) || at(Kind::IfSizeIs)) {
      const Kind k = take().kind;
      if (k == Kind::If) {
        cs.emplace_back(std::in_place_type<IfMatches>, word());
      } else if (k == Kind::Unless) {
        cs.emplace_back(std::in_place_type<Unless>, word());
      } else {
        const long long size = integer(word());
        cs.emplace_back(std::in_place_type<IfSizeIs>, size);
      }
    }
    return cs;
  }

  // ADD_KIT S1 ... S14 SAY T1 SAY T2 SAY T3
  KitSpec kit() {
    std::string s[15];
    for (int i = 1; i <= 14; ++i) s[i] = word();
    KitSpec k;
    expect_kind(Kind::Say);
    k.lower_text = text();
    expect_kind(Kind::Say);
    k.mixed_text = text();
    expect_kind(Kind::Say);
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

  // ---- patches

  // patch -> name (= | +=) value | keyword patch-body
  Patch patch() {
    const dlexer::TokenView t = take();
    const Kind k = t.kind;
    const int at_line = line();
    const Nested nested(*this);
    Patch p = k == Kind::String
                  ? Patch(assignment_of(Target{std::string(t.text), false, false, {}}))
                  : patch_body(k, at_line);
    p.keyword = k;
    p.line = at_line;
    return p;
  }

  // [CASE_INSENSITIVE] [EXACT_MATCH], in either order.
  std::pair<bool, bool> regexp_options() {
    bool case_insensitive = false, exact_match = false;
    for (;;) {
      if (at(Kind::CaseInsensitive)) {
        take();
        case_insensitive = true;
      } else if (at(Kind::ExactMatch)) {
        take();
        exact_match = true;
      } else {
        return {case_insensitive, exact_match};
      }
    }
  }

  // name, as a target that is neither EVAL nor an element
  Target plain_target() { return Target{word(), false, false, {}}; }

  // patch-body -> what follows the keyword `k` of line `opened`, one form per
  // keyword as its case reads it: SAY value text | REPLACE name text |
  // WRITE_BYTE value value | SET assign | COUNT_2DA_COLS target | ...
  Patch patch_body(Kind k, int opened) {
    const char* const kw = dlexer::kind_name(k);
    switch (k) {
      case Kind::Say: {
        Value offset = word_place_value();
        return Say{std::move(offset), text()};
      }
      case Kind::Replace: {
        std::string pattern = word();
        return ReplaceWithStrref{std::move(pattern), text()};
      }
      case Kind::ReplaceTextually: {
        const auto [ci, exact] = regexp_options();
        auto [a, b] = two_words();
        return ReplaceTextually{std::move(a), std::move(b), ci, exact};
      }
      case Kind::ReplaceBcsBlock: {
        auto [a, b] = two_words();
        return ReplaceBcsBlock{std::move(a), std::move(b)};
      }
      case Kind::WriteByte:
      case Kind::WriteShort:
      case Kind::WriteLong: {
        Value offset = word_place_value();
        Value v = word_place_value();
        if (k == Kind::WriteByte) return WriteByte{std::move(offset), std::move(v)};
        if (k == Kind::WriteShort) return WriteShort{std::move(offset), std::move(v)};
        return WriteLong{std::move(offset), std::move(v)};
      }
      case Kind::WriteAscii:
      case Kind::WriteEvaluatedAscii: {
        // WRITE_ASCII value text [#n | (value)]
        WriteAscii w;
        w.evaluate = k == Kind::WriteEvaluatedAscii;
        w.offset = word_place_value();
        w.text = word();
        if (at(Kind::StringRef)) {
          const int n = take().number;
          w.length = Int{n, std::to_string(n)};
        } else if (at(Kind::LParen)) {
          take();
          w.length = value_inside();
          expect_kind(Kind::RParen);
        }
        if (w.length) later_ = true;
        return w;
      }
      case Kind::InsertBytes:
      case Kind::DeleteBytes: {
        Value offset = integer_place_value();
        Value count = integer_place_value();
        if (k == Kind::InsertBytes) return InsertBytes{std::move(offset), std::move(count)};
        return DeleteBytes{std::move(offset), std::move(count)};
      }
      case Kind::Set: return assignment();
      case Kind::Sprint:
      case Kind::TextSprint: {
        Target t = target();
        return SprintVar{std::move(t), sprint_text(), k == Kind::TextSprint};
      }
      case Kind::PlusPlus:
      case Kind::MinusMinus: return SetVar{target(), k, std::nullopt};
      case Kind::PatchIf: return patch_if(opened);
      case Kind::For: return for_loop<Patch>(kw, opened);
      case Kind::While: {
        Value c = value();
        return WhileLoop<Patch>{std::move(c), patch_block(kw, opened)};
      }
      case Kind::ReadByte:
      case Kind::ReadShort:
      case Kind::ReadLong: {
        Value offset = value();
        return ReadInt{k == Kind::ReadByte ? 1 : k == Kind::ReadShort ? 2 : 4, std::move(offset),
                       target()};
      }
      case Kind::ReadAscii: {
        // READ_ASCII value name [(value)]
        ReadAscii r;
        r.offset = value();
        r.target = target();
        if (at(Kind::LParen)) {
          take();
          r.length = value_inside();
          expect_kind(Kind::RParen);
        }
        return r;
      }
      case Kind::CountRegexpInstances: {
        const auto [ci, exact] = regexp_options();
        CountRegexp c;
        c.case_insensitive = ci;
        c.exact_match = exact;
        c.pattern = word();
        c.target = target();
        return c;
      }
      case Kind::EvaluateBuffer: return EvaluateBuffer{};
      case Kind::PatchPrint:
      case Kind::PatchWarn: return PatchPrint{k, text()};
      case Kind::PatchFail: return PatchFail{text()};
      case Kind::DecompileAndPatch: return DecompileAndPatch{patch_block(kw, opened)};
      case Kind::DecompileBcsToBaf: case Kind::CompileBafToBcs: case Kind::DecompileDlgToD:
      case Kind::CompileDToDlg:
        return Convert{k};
      case Kind::Set2daEntry: {
        Set2da s;
        s.row = value();
        s.column = value();
        s.required = value();
        s.value = value();
        return s;
      }
      case Kind::Read2daEntry: {
        Read2da r;
        r.row = value();
        r.column = value();
        r.required = value();
        r.target = target();
        return r;
      }
      case Kind::Count2daRows: {
        Value required = value();
        return Count2daRows{std::move(required), target()};
      }
      case Kind::Count2daCols: return Count2daCols{target()};
      case Kind::InnerAction: return InnerAction{action_block(kw, opened)};
      case Kind::LaunchPatchFunction: return call_function(true, opened);
      case Kind::LaunchPatchMacro: return CallMacro{true, word()};
      case Kind::PatchForEach: return for_each<Patch>(kw, opened);
      case Kind::InnerPatchSave: return patch_save(kw, opened);
      case Kind::ReplaceEvaluate: {
        // REPLACE_EVALUATE [options] pattern BEGIN {patch} END replacement
        const auto [ci, exact] = regexp_options();
        ReplaceEvaluate r;
        r.case_insensitive = ci;
        r.exact_match = exact;
        r.pattern = word();
        r.patches = patch_block(kw, opened);
        r.replacement = word();
        return r;
      }
      case Kind::Read2daEntriesNow:
      case Kind::Set2daEntriesNow: {
        std::string array = word();
        Value required = value();
        if (k == Kind::Read2daEntriesNow) return Read2daNow{std::move(array), std::move(required)};
        return Set2daNow{std::move(array), std::move(required)};
      }
      case Kind::Read2daEntryFormer: {
        Read2daFormer r;
        r.array = word();
        r.row = value();
        r.column = value();
        r.target = target();
        return r;
      }
      case Kind::Set2daEntryLater: {
        Set2daLater s;
        s.array = word();
        s.row = value();
        s.column = value();
        s.value = value();
        return s;
      }
      case Kind::PrettyPrint2da: return PrettyPrint2da{};
      case Kind::LookupIdsSymbolOfInt: {
        IdsLookup l;
        l.target = target();
        l.table = word();
        l.value = value();
        return l;
      }
      case Kind::SayEvaluated: {
        Value offset = value();
        return SayEvaluated{std::move(offset), word()};
      }
      case Kind::ToUpper: return ToCase{word(), true};
      case Kind::ActionDefineAssociativeArray: return define_assoc(kw, opened);
      case Kind::DecompressIntoVar: {
        // DECOMPRESS_INTO_VAR value value value name
        value();
        value();
        value();
        word();
        return Unsupported{k};
      }
      case Kind::CompressReplaceFile: {
        value();
        value();
        value();
        return Unsupported{k};
      }
      case Kind::AddKnownSpell:
      case Kind::AddMemorizedSpell: {
        // ADD_KNOWN_SPELL text value text; ADD_MEMORIZED_SPELL ... [(value)]
        Unsupported u{k};
        u.words.push_back(word());
        u.values.push_back(value());
        u.words.push_back(word());
        if (k == Kind::AddMemorizedSpell && at(Kind::LParen)) {
          take();
          u.values.push_back(value_inside());
          expect_kind(Kind::RParen);
        }
        return u;
      }
      case Kind::AddStoreItem: {
        // ADD_STORE_ITEM name [AFTER name] value value value text value [text]
        Unsupported u{k};
        u.words.push_back(word());
        if (at(Kind::After)) {
          take();
          u.after = word();
        }
        u.values.push_back(value());
        u.values.push_back(value());
        u.values.push_back(value());
        u.words.push_back(word());
        u.values.push_back(value());
        if (at(Kind::String)) u.words.push_back(word());
        return u;
      }
      case Kind::AddCreItem:
      case Kind::ReplaceCreItem: {
        // ADD_CRE_ITEM name value value value text text [EQUIP]
        Unsupported u{k};
        u.words.push_back(word());
        u.values.push_back(value());
        u.values.push_back(value());
        u.values.push_back(value());
        u.words.push_back(word());
        u.words.push_back(word());
        if (at(Kind::Equip)) {
          take();
          u.equip = true;
        }
        return u;
      }
      default: {  // RemoveCreItem {name}
        Unsupported u{k};
        u.words = words();
        return u;
      }
    }
  }

  // Inline tokens carry their contents; the token is taken by action().
  dlexer::TokenView last_inline_;
  // The bare words of the file lists of the action being read that are
  // spelled like keywords.
  std::vector<std::string> bare_keyword_words_;

 private:
  dlexer::Lexer& lx_;
  bool strict_integers_ = false;
  bool later_ = false;
  bool deferred_not_an_integer_ = false;
  int operators_ = 0;
  std::map<std::string, std::string> inlined_;
};

}  // namespace

std::optional<std::string> single_word(const Value& v) {
  if (const auto* i = std::get_if<Int>(&v)) return i->text;
  if (const auto* s = std::get_if<Var>(&v)) return s->name;
  if (const auto* s = std::get_if<Str>(&v)) return s->text;
  return std::nullopt;
}

std::vector<long long> component_numbers(const std::vector<Tp2Component>& components) {
  std::vector<long long> numbers;
  long long next = 0;
  for (const Tp2Component& c : components) {
    numbers.push_back(c.designated ? *c.designated : next);
    next = numbers.back() + 1;
  }
  return numbers;
}

std::string closest_keyword(std::string_view word) {
  std::string best;
  std::size_t best_distance = std::string::npos;
  for (const std::string_view k : dlexer::tp2_keyword_spellings()) {
    const std::size_t d = edit_distance(word, k);
    if (d < best_distance || (d == best_distance && k < best)) {
      best_distance = d;
      best = std::string(k);
    }
  }
  return best;
}

std::vector<LogEntry> parse_log(dlexer::Lexer& lx) { return Parser(lx, false).log_file(); }
std::vector<LogEntry> parse_log(const std::string& file, std::string_view text) {
  auto lx = dlexer::start_file(file, text);
  return parse_log(lx);
}

Tp2File parse_tp2(dlexer::Lexer& lx) {
  Parser p(lx, false);
  Tp2File f = p.tp2_file();
  if (p.deferred_not_an_integer() && !f.later) {
    // A base file: INSERT_BYTES and DELETE_BYTES take integer text. Read it
    // again to report the first operand that is not, where it stands.
    auto again = dlexer::start_tp2_file(lx.file(), lx.source());
    Parser(again, true).tp2_file();
  }
  return f;
}
Tp2File parse_tp2(const std::string& file, std::string_view text) {
  auto lx = dlexer::start_tp2_file(file, text);
  return parse_tp2(lx);
}

std::vector<Tp2Action> parse_tp2_actions(dlexer::Lexer& lx) {
  return Parser(lx, false).action_file();
}
std::vector<Tp2Action> parse_tp2_actions(const std::string& file, std::string_view text) {
  auto lx = dlexer::start_tp2_file(file, text);
  return parse_tp2_actions(lx);
}

std::vector<Patch> parse_tp2_patches(dlexer::Lexer& lx) { return Parser(lx, false).patch_file(); }
std::vector<Patch> parse_tp2_patches(const std::string& file, std::string_view text) {
  auto lx = dlexer::start_tp2_file(file, text);
  return parse_tp2_patches(lx);
}

}  // namespace tavik::tp2parser
