#include "script/tp2parser.h"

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


// The grammars of TP2 and of the installed-components log.
class Parser : public parser_core::Parser {
 public:
  explicit Parser(dlexer::Lexer& lx) : parser_core::Parser(lx) {}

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
  int operators_ = 0;
};

}  // namespace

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

}  // namespace tavik::tp2parser
