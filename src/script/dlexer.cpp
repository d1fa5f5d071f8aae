#include "script/dlexer.h"

#include <array>
#include <cstring>
#include <unordered_map>

#include "foundation/util.h"

namespace tavik::dlexer {

namespace {

// Token names in the order of Kind.
constexpr std::array<const char*, kind_count> kind_names = {
    "STRING", "SOUND", "STRING_REF", "TRANS_REF", "FORCED_STRING_REF", "LPAREN", "RPAREN",
    "EQUALS", "EQUALSEQUALS", "EOF",
    "ACTION_IF", "ADD_KIT", "ADD_MUSIC", "ADD_STATE_TRIGGER", "ADD_TRANS_TRIGGER",
    "ALLOW_MISSING", "APPEND", "APPENDI", "APPEND_COL", "AT_EXIT", "AT_INTERACTIVE_EXIT",
    "AT_INTERACTIVE_UNINSTALL", "AT_UNINSTALL", "AUTHOR", "AUTO_TRA", "BACKUP", "BEGIN",
    "CHAIN2", "CHAIN3", "COMPILE", "COPY", "COPY_EXISTING", "COPY_EXISTING_REGEXP",
    "COPY_TRANS", "DELETE_BYTES", "DO", "END", "EXIT", "EXTEND_BOTTOM", "EXTEND_TOP",
    "EXTEND_TOP_REGEXP", "EXTEND_BOTTOM_REGEXP", "EXTERN", "FAIL", "FLAGS", "FORBID_FILE",
    "GOTO", "IF", "IF_SIZE_IS", "INSERT_BYTES", "INTERJECT", "INTERJECT_COPY_TRANS", "JOURNAL",
    "LANGUAGE", "MENU_STYLE", "MKDIR", "PRINT", "REPLACE", "REPLACE_ACTION_TEXT",
    "REPLACE_BCS_BLOCK", "REPLACE_SAY", "REPLACE_STATE_TRIGGER", "REPLACE_TEXTUALLY",
    "REPLACE_TRIGGER_TEXT", "REPLY", "REQUIRE_FILE", "SAY", "SET_WEIGHT", "STRING_SET", "THEN",
    "UNLESS", "USING", "UNINSTALL", "WEIGHT", "WRITE_ASCII", "WRITE_BYTE", "WRITE_LONG",
    "WRITE_SHORT", "FILE_EXISTS", "FILE_EXISTS_IN_GAME", "FILE_SIZE", "FILE_CONTAINS", "AND",
    "OR", "NOT", "ELSE",
};
constexpr int first_keyword = static_cast<int>(Kind::ActionIf);
static_assert(kind_count - first_keyword == 76, "76 keyword tokens");

// The spellings that differ from their token's name.
struct Alias {
  const char* spelling;
  Kind kind;
};
constexpr Alias aliases[] = {
    {"CHAIN", Kind::Chain3},
    {"EXTEND", Kind::ExtendBottom},
    {"A_S_T", Kind::AddStateTrigger},
    {"A_T_T", Kind::AddTransTrigger},
    {"I_C_T", Kind::InterjectCopyTrans},
    {"I_S_I", Kind::IfSizeIs},
    {"R_A_T", Kind::ReplaceActionText},
    {"R_B_B", Kind::ReplaceBcsBlock},
    {"R_S_T", Kind::ReplaceStateTrigger},
    {"R_T_T", Kind::ReplaceTriggerText},
};

const std::unordered_map<std::string_view, Kind>& keyword_table() {
  static const auto table = [] {
    std::unordered_map<std::string_view, Kind> t;
    for (int k = first_keyword; k < kind_count; ++k)
      t.emplace(kind_names[static_cast<std::size_t>(k)], static_cast<Kind>(k));
    for (const Alias& a : aliases) t.emplace(a.spelling, a.kind);
    return t;
  }();
  return table;
}

// The lexer input last recorded in the lexing context, and what its current
// token was when it went away.
const Lexer* recorded = nullptr;
bool ever_recorded = false;
std::string saved_near_text;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) {
  return is_letter(c) || is_digit(c) || c == '#' || c == '-' || c == '.' || c == '_';
}

[[noreturn]] void fail_with_report(const std::string& message) {
  const std::string report = lexer_error_report(message);
  // Written whole: the offending byte may be a NUL.
  std::fwrite(report.data(), 1, report.size(), util::console());
  std::fflush(util::console());
  throw util::Failure(parse_failure_text);
}

}  // namespace

const char* kind_name(Kind k) { return kind_names[static_cast<std::size_t>(k)]; }

std::optional<Kind> keyword(std::string_view word) {
  const auto& t = keyword_table();
  const auto it = t.find(word);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

Lexer::Lexer(std::string file, std::string_view text) : file_(std::move(file)), text_(text) {}

Lexer::~Lexer() {
  if (recorded == this) {
    saved_near_text = std::string(lexeme());
    recorded = nullptr;
  }
}

Lexer start_file(const std::string& file, std::string_view text) {
  util::LexContext& ctx = util::lex_context();
  ctx.file = file;
  ctx.line = 1;
  ctx.col = 0;
  return Lexer(file, text);
}

std::string near_text() {
  if (recorded) return std::string(recorded->lexeme());
  if (ever_recorded) return saved_near_text;
  return "???";
}

std::string lexer_error_report(const std::string& message) {
  const util::LexContext& ctx = util::lex_context();
  // Joined rather than formatted, so that a NUL byte in the text survives.
  return util::format("[%s] LEXER ERROR at line %d column %d-%d\nNear Text: ", ctx.file.c_str(),
                      ctx.line, ctx.col - ctx.delta, ctx.col - 1) +
         near_text() + "\n\t" + message + "\n";
}

namespace {

// The position rules, one per kind of piece the lexer matches.
struct Reader {
  Lexer& lx;
  std::string_view text;
  std::size_t& pos;
  std::size_t& match_start;
  std::size_t& match_end;
  util::LexContext& ctx;

  void match(std::size_t n) {
    match_start = pos;
    match_end = pos + n;
    pos += n;
  }
  void record() {
    if (recorded != &lx) {
      recorded = &lx;
      ever_recorded = true;
    }
  }
  // A piece that counts as n columns: blanks, punctuation, words, numbers,
  // comment delimiters and comment characters.
  void plain(std::size_t n) {
    record();
    match(n);
    ctx.col += static_cast<int>(n);
    ctx.delta = static_cast<int>(n);
  }
  void line_feed() {
    match(1);
    ++ctx.line;
    ctx.col = 1;
    ctx.delta = 0;
  }
  void tab() {
    match(1);
    ctx.col = ctx.col - ctx.col % 8 + 8;
  }
  // A delimited text of n bytes (delimiters included): every byte counts,
  // and a line feed inside starts a new line.
  void delimited(std::size_t n) {
    record();
    const std::size_t start = pos;
    match(n);
    ctx.delta = 0;
    for (std::size_t i = start; i < start + n; ++i) {
      if (text[i] == '\n') {
        ++ctx.line;
        ctx.col = 1;
        ctx.delta = 0;
      } else {
        ++ctx.col;
        ++ctx.delta;
      }
    }
  }
  void end_of_input() { match_start = match_end = pos; }
  char at(std::size_t i) const { return i < text.size() ? text[i] : '\0'; }
  bool has(std::size_t i) const { return i < text.size(); }

  [[noreturn]] void invalid_character() {
    plain(1);
    fail_with_report(util::format("invalid character [%c]", text[match_start]));
  }

  void block_comment() {
    plain(2);
    int depth = 1;
    while (depth > 0) {
      if (!has(pos)) {
        end_of_input();
        fail_with_report("unterminated comment");
      }
      const char c = text[pos];
      if (c == '*' && at(pos + 1) == '/') {
        plain(2);
        --depth;
      } else if (c == '/' && at(pos + 1) == '*') {
        plain(2);
        ++depth;
      } else if (c == '\n') {
        line_feed();
      } else {
        plain(1);
      }
    }
  }

  void line_comment() {
    plain(2);
    const void* lf = std::memchr(text.data() + pos, '\n', text.size() - pos);
    if (!lf) {
      record();
      match(text.size() - pos);
      fail_with_report("unterminated line comment (the file must end with a line feed)");
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
    if (end > pos) plain(end - pos);
    line_feed();
  }

  // #n, !n (with an optional minus) and @n. Throws for a sign not followed
  // by a number.
  Token number(Kind kind, bool allow_minus) {
    std::size_t i = pos + 1;
    if (allow_minus && at(i) == '-') ++i;
    const std::size_t digits = i;
    while (is_digit(at(i))) ++i;
    if (i == digits) invalid_character();
    plain(i - pos);
    const std::string_view spelled = text.substr(match_start + 1, i - match_start - 1);
    const auto v = util::int_of_text(spelled);
    // The numbers are strrefs and translation numbers: 32-bit values. A value
    // in the unsigned range is kept with its bits, as the file formats store it.
    if (!v || *v < -2147483648LL || *v > 4294967295LL)
      fail_with_report(util::format("number out of range [%s]",
                                    std::string(lx.lexeme()).c_str()));
    Token t;
    t.kind = kind;
    t.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
    return t;
  }

  Token delimited_text(Kind kind, char close) {
    const void* end = std::memchr(text.data() + pos + 1, close, text.size() - pos - 1);
    if (!end) invalid_character();
    const std::size_t n =
        static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1 - pos;
    delimited(n);
    Token t;
    t.kind = kind;
    t.text = std::string(text.substr(match_start + 1, n - 2));
    return t;
  }

  Token simple(Kind kind, std::size_t n) {
    plain(n);
    Token t;
    t.kind = kind;
    return t;
  }
};

}  // namespace

Token next_token(Lexer& lx) {
  Reader r{lx, lx.text_, lx.pos_, lx.match_start_, lx.match_end_, util::lex_context()};
  const std::string_view text = lx.text_;
  for (;;) {
    if (!r.has(r.pos)) {
      r.end_of_input();
      return Token{};
    }
    const char c = text[r.pos];
    switch (c) {
      case '/':
        if (r.at(r.pos + 1) == '*') {
          r.block_comment();
          continue;
        }
        if (r.at(r.pos + 1) == '/') {
          r.line_comment();
          continue;
        }
        r.invalid_character();
      case ' ':
      case '\f':
      case '\r':
        r.plain(1);
        continue;
      case '\t':
        r.tab();
        continue;
      case '\n':
        r.line_feed();
        continue;
      case '(':
        return r.simple(Kind::LParen, 1);
      case ')':
        return r.simple(Kind::RParen, 1);
      case '=':
        if (r.at(r.pos + 1) == '=') return r.simple(Kind::EqualsEquals, 2);
        return r.simple(Kind::Equals, 1);
      case '[':
        return r.delimited_text(Kind::Sound, ']');
      case '~':
        return r.delimited_text(Kind::String, '~');
      case '"':
        return r.delimited_text(Kind::String, '"');
      case '#':
        return r.number(Kind::StringRef, true);
      case '!':
        return r.number(Kind::ForcedStringRef, true);
      case '@':
        return r.number(Kind::TransRef, false);
      default:
        break;
    }
    if (is_letter(c) || is_digit(c)) {
      std::size_t i = r.pos + 1;
      while (i < text.size() && is_word_char(text[i])) ++i;
      r.plain(i - r.pos);
      const std::string_view word = text.substr(r.match_start, i - r.match_start);
      Token t;
      if (const auto k = keyword(word)) {
        t.kind = *k;
      } else {
        t.kind = Kind::String;
        t.text = std::string(word);
      }
      return t;
    }
    r.invalid_character();
  }
}

}  // namespace tavik::dlexer
