#include "script/baf.h"

#include <array>
#include <cstdio>
#include <optional>
#include <set>

#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/var.h"
#include "script/dlexer.h"

namespace tavik::baf {

namespace {

enum class Tok { Str, Tra, Num, Word, LParen, RParen, Comma, LBracket, RBracket, Dot, Bar, Bang, Hash, Eof };

struct Token {
  Tok kind = Tok::Eof;
  std::string text;       // Str: the bytes between the delimiters; Num, Word: the run
  std::optional<std::string> sound;  // Str: the sound in brackets after it
  std::int32_t tra = 0;   // Tra
  Span span;
  int start_line = 0;     // where the token starts (a string may span lines)
};

constexpr std::array<std::string_view, 4> keywords = {"IF", "THEN", "RESPONSE", "END"};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_run_char(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-'; }

bool is_keyword(std::string_view w) {
  for (std::string_view k : keywords)
    if (w == k) return true;
  return false;
}

// Reads the tokens of one text, keeping the lexing context: lines from 1,
// columns from 1 on every line (the first too), a tab moving the column to
// the next multiple of 8, and the span of the last piece read.
class Lexer {
 public:
  Lexer(const std::string& file, std::string_view text) : s_(text) {
    dlexer::LexContext& ctx = dlexer::lex_context();
    ctx.file = file;
    ctx.line = 1;
    ctx.col = 1;
    ctx.delta = 0;
  }

  Token next() {
    dlexer::LexContext& ctx = dlexer::lex_context();
    while (true) {
      if (pos_ >= s_.size()) {
        piece_ = {pos_, pos_};
        Token t;
        t.kind = Tok::Eof;
        t.span = span_here();
        t.start_line = ctx.line;
        return t;
      }
      const char c = s_[pos_];
      if (c == '\n') {
        line_feed();
      } else if (c == ' ' || c == '\r' || c == '\f') {
        plain(1);
      } else if (c == '\t') {
        ++pos_;
        ctx.col = ctx.col - ctx.col % 8 + 8;
      } else if (c == '/' && peek(1) == '/') {
        plain(2);
        while (pos_ < s_.size() && s_[pos_] != '\n') plain(1);
      } else if (c == '/' && peek(1) == '*') {
        block_comment();
      } else {
        break;
      }
    }
    const int start_line = ctx.line;
    const std::size_t start = pos_;
    const char c = s_[pos_];
    Token t;
    if (c == '"' || c == '~') {
      const std::size_t close = s_.find(c, pos_ + 1);
      if (close == std::string_view::npos) {
        plain(1);
        fail(std::string("invalid character [") + c + "]");
      }
      delimited(close + 1 - pos_);
      t.kind = Tok::Str;
      t.text = std::string(s_.substr(start + 1, close - start - 1));
      t.span = span_here();
      t.sound = sound_after(t.span);
      t.start_line = start_line;
      return t;
    } else if (c == '@') {
      std::size_t n = 1;
      if (peek(1) == '-') ++n;
      const std::size_t digits = n;
      while (is_digit(peek(n))) ++n;
      if (n == digits) {
        plain(1);
        fail("invalid character [@]");
      }
      plain(n);
      t.kind = Tok::Tra;
      const std::optional<long long> v = util::int_of_text(s_.substr(start + 1, n - 1));
      if (!v || *v < INT32_MIN || *v > INT32_MAX) fail("invalid character [@]");
      t.tra = static_cast<std::int32_t>(*v);
    } else if (is_letter(c) || is_digit(c) || c == '_' || (c == '-' && is_digit(peek(1)))) {
      std::size_t n = 1;
      while (is_run_char(peek(n))) ++n;
      plain(n);
      t.text = std::string(s_.substr(start, n));
      if (util::int_of_text(t.text)) {
        t.kind = Tok::Num;
      } else if (c == '-') {
        fail("invalid character [-]");
      } else {
        t.kind = Tok::Word;
      }
    } else {
      static constexpr std::string_view punct = "(),[].|!#";
      static constexpr std::array<Tok, 9> kinds = {Tok::LParen,   Tok::RParen, Tok::Comma,
                                                   Tok::LBracket, Tok::RBracket, Tok::Dot,
                                                   Tok::Bar,      Tok::Bang,   Tok::Hash};
      const std::size_t k = punct.find(c);
      plain(1);
      if (k == std::string_view::npos) invalid_character(start);
      t.kind = kinds[k];
      t.text = std::string(1, c);
    }
    t.span = span_here();
    t.start_line = start_line;
    return t;
  }

  // A string given for a strref may carry its sound as an inline text
  // does: ~text~ [SOUND], blanks between, the name anything up to "]" on
  // the same line. The string's span then reaches to the "]".
  std::optional<std::string> sound_after(Span& span) {
    std::size_t at = pos_;
    while (at < s_.size() && (s_[at] == ' ' || s_[at] == '\t')) ++at;
    if (at >= s_.size() || s_[at] != '[') return std::nullopt;
    const std::size_t close = s_.find_first_of("]\n", at + 1);
    if (close == std::string_view::npos || s_[close] != ']') return std::nullopt;
    while (pos_ < at) {
      if (s_[pos_] == '\t') {
        ++pos_;
        dlexer::LexContext& ctx = dlexer::lex_context();
        ctx.col = ctx.col - ctx.col % 8 + 8;
      } else {
        plain(1);
      }
    }
    plain(close + 1 - at);
    span = joined(span, span_here());
    return std::string(s_.substr(at + 1, close - at - 1));
  }

  // The text of the last piece read (the Near Text of a report).
  std::string_view piece() const { return s_.substr(piece_.first, piece_.second - piece_.first); }

  // As in D sources: a "%" that starts a %name% is most likely a variable
  // nobody defined, and the report says how to define it.
  [[noreturn]] void invalid_character(std::size_t at) {
    std::string message = std::string("invalid character [") + s_[at] + "]";
    if (s_[at] == '%') {
      const std::size_t end = dlexer::variable_end(s_, at);
      if (end != std::string_view::npos) {
        const std::string name(s_.substr(at + 1, end - at - 1));
        message += "\n\t%" + name + "% is not defined (use --define " + name + "=VALUE)";
      }
    }
    fail(message);
  }

  [[noreturn]] void fail(const std::string& message) {
    dlexer::fail(dlexer::Reporter::Lexer, message, piece());
  }

 private:
  char peek(std::size_t n) const { return pos_ + n < s_.size() ? s_[pos_ + n] : '\0'; }

  Span span_here() const {
    const dlexer::LexContext& ctx = dlexer::lex_context();
    return Span{ctx.line, ctx.col - ctx.delta, ctx.col - 1, piece_.first, piece_.second};
  }
  void plain(std::size_t n) {
    dlexer::LexContext& ctx = dlexer::lex_context();
    piece_ = {pos_, pos_ + n};
    pos_ += n;
    ctx.col += static_cast<int>(n);
    ctx.delta = static_cast<int>(n);
  }
  void line_feed() {
    dlexer::LexContext& ctx = dlexer::lex_context();
    piece_ = {pos_, pos_ + 1};
    ++pos_;
    ++ctx.line;
    ctx.col = 1;
    ctx.delta = 0;
  }
  // A string: its length counts the characters after its last line feed.
  void delimited(std::size_t n) {
    dlexer::LexContext& ctx = dlexer::lex_context();
    const std::size_t start = pos_;
    ctx.delta = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (s_[pos_ + i] == '\n') {
        ++ctx.line;
        ctx.col = 1;
        ctx.delta = 0;
      } else {
        ++ctx.col;
        ++ctx.delta;
      }
    }
    pos_ += n;
    piece_ = {start, pos_};
  }
  // Block comments nest: "/*" inside one opens another.
  void block_comment() {
    int depth = 0;
    do {
      if (pos_ >= s_.size()) fail("unterminated comment");
      if (s_[pos_] == '/' && peek(1) == '*') {
        plain(2);
        ++depth;
      } else if (s_[pos_] == '*' && peek(1) == '/') {
        plain(2);
        --depth;
      } else if (s_[pos_] == '\n') {
        line_feed();
      } else {
        plain(1);
      }
    } while (depth > 0);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::pair<std::size_t, std::size_t> piece_{0, 0};
};

bool is_call_end(const Token& t) {
  return t.kind != Tok::Word || is_keyword(t.text);
}

class Parser {
 public:
  Parser(Script& script) : script_(script), lx_(script.file, script.text) { advance(); }

  // script -> {block} EOF
  void parse() {
    while (at_word("IF")) script_.blocks.push_back(block());
    if (la_.kind != Tok::Eof) syntax_error();
  }

 private:
  // block -> IF {["!"] call} THEN {response} END
  Block block() {
    Block b;
    b.span = la_.span;
    advance();
    while (la_.kind == Tok::Bang || !is_call_end(la_)) {
      Trigger t;
      if (la_.kind == Tok::Bang) {
        t.negated = true;
        advance();
      }
      t.call = call();
      b.triggers.push_back(std::move(t));
    }
    expect_word("THEN");
    while (at_word("RESPONSE")) b.responses.push_back(response());
    expect_word("END");
    return b;
  }

  // response -> RESPONSE "#" NUM {call}
  Response response() {
    Response r;
    r.span = la_.span;
    advance();
    expect(Tok::Hash);
    if (la_.kind != Tok::Num) syntax_error();
    r.weight = Item{true, la_.text, la_.span};
    advance();
    while (!is_call_end(la_)) r.actions.push_back(call());
    return r;
  }

  // call -> WORD "(" [arg {"," arg}] ")"
  Call call() {
    if (la_.kind != Tok::Word) syntax_error();
    Call c;
    c.name = la_.text;
    c.name_span = la_.span;
    advance();
    expect(Tok::LParen);
    if (la_.kind == Tok::RParen) {
      c.span = joined(c.name_span, la_.span);
      advance();
      return c;
    }
    while (true) {
      c.args.push_back(arg());
      if (la_.kind == Tok::Comma) {
        advance();
        continue;
      }
      if (la_.kind == Tok::RParen) {
        c.span = joined(c.name_span, la_.span);
        advance();
        return c;
      }
      // A shipped file leaves out the ")" of an ActionOverride: it is
      // closed where the next line starts.
      if (util::upper(c.name) == "ACTIONOVERRIDE" && la_.start_line > last_line_) {
        util::log_and_print("WARNING: [%s] line %d: missing ) after ActionOverride\n",
                            script_.file.c_str(), c.name_span.line);
        c.span = joined(c.name_span, c.args.back().span);
        return c;
      }
      syntax_error();
    }
  }

  // arg -> STR | TRA | NUM ["|" item {"|" item}] | WORD "|" item {"|" item}
  //      | call | WORD | "[" field {"." field} "]"
  Arg arg() {
    Arg a;
    a.span = la_.span;
    switch (la_.kind) {
      case Tok::Str:
        a.kind = Arg::Kind::String;
        a.text = la_.text;
        a.sound = la_.sound;
        note_variables(a.text);
        advance();
        return a;
      case Tok::Tra:
        a.kind = Arg::Kind::Tra;
        a.tra = la_.tra;
        advance();
        return a;
      case Tok::Num:
      case Tok::Word: {
        if (la_.kind == Tok::Word && next_is_paren()) {
          a.kind = Arg::Kind::Call;
          a.call.push_back(call());
          a.span = a.call.front().span;
          return a;
        }
        a.kind = Arg::Kind::Value;
        a.items.push_back(item());
        while (la_.kind == Tok::Bar) {
          advance();
          a.items.push_back(item());
        }
        a.span = joined(a.span, a.items.back().span);
        return a;
      }
      case Tok::LBracket: {
        a.kind = Arg::Kind::Bracket;
        advance();
        a.items.push_back(item());
        while (la_.kind == Tok::Dot) {
          advance();
          a.items.push_back(item());
        }
        if (la_.kind != Tok::RBracket) syntax_error();
        a.span = joined(a.span, la_.span);
        advance();
        return a;
      }
      default:
        syntax_error();
    }
  }

  // item -> NUM | WORD
  Item item() {
    if (la_.kind != Tok::Num && la_.kind != Tok::Word) syntax_error();
    Item i{la_.kind == Tok::Num, la_.text, la_.span};
    advance();
    return i;
  }

  // A word is a call when "(" follows it. One token of look-ahead is all
  // the parser keeps, so the lexer reads the next one here and the parser
  // holds it back.
  bool next_is_paren() {
    if (!held_) held_ = lx_.next();
    return held_->kind == Tok::LParen;
  }

  bool at_word(std::string_view w) const { return la_.kind == Tok::Word && la_.text == w; }
  void expect_word(std::string_view w) {
    if (!at_word(w)) syntax_error();
    advance();
  }
  void expect(Tok k) {
    if (la_.kind != k) syntax_error();
    advance();
  }
  void advance() {
    last_line_ = la_.span.line;
    if (held_) {
      la_ = std::move(*held_);
      held_.reset();
      restore_context(la_);
    } else {
      la_ = lx_.next();
    }
  }
  // The lexing context points at the token the parser looks at, also when
  // the lexer has read one further.
  void restore_context(const Token& t) {
    dlexer::LexContext& ctx = dlexer::lex_context();
    ctx.line = t.span.line;
    ctx.col = t.span.last + 1;
    ctx.delta = t.span.last + 1 - t.span.first;
  }

  [[noreturn]] void syntax_error() {
    dlexer::fail(dlexer::Reporter::Parser, "syntax error", text_of(script_, la_.span));
  }

  // A %name% that no variable replaced stays in the text, said once per name.
  void note_variables(const std::string& s) {
    std::size_t at = 0;
    while ((at = s.find('%', at)) != std::string::npos) {
      const std::size_t end = dlexer::variable_end(s, at);
      if (end != std::string_view::npos) {
        const std::string name = s.substr(at + 1, end - at - 1);
        if (warned_.insert(name).second)
          util::log_and_print("WARNING: [%s] variable %%%s%% is not defined; the text keeps it\n",
                              script_.file.c_str(), name.c_str());
        at = end + 1;
      } else {
        ++at;
      }
    }
  }

  Script& script_;
  Lexer lx_;
  Token la_;
  std::optional<Token> held_;
  int last_line_ = 0;  // the line the last token taken ended on
  std::set<std::string> warned_;
};

}  // namespace

Span joined(const Span& a, const Span& b) {
  if (a.line != b.line || b.end < a.begin) return a;
  return Span{a.line, a.first, b.last, a.begin, b.end};
}

Script parse_baf(const std::string& file, std::string_view source) {
  Script script;
  script.file = file;
  script.text = var::substitute_vars(source);
  Parser(script).parse();
  return script;
}

std::string_view text_of(const Script& script, const Span& span) {
  if (span.begin > script.text.size() || span.end < span.begin) return {};
  return std::string_view(script.text).substr(span.begin, span.end - span.begin);
}

void script_error(const Script& script, const Span& span, const std::string& message) {
  dlexer::LexContext& ctx = dlexer::lex_context();
  ctx.file = script.file;
  ctx.line = span.line;
  ctx.col = span.last + 1;
  ctx.delta = span.last + 1 - span.first;
  util::log_and_print("%s",
                      dlexer::error_report(dlexer::Reporter::Script, message, text_of(script, span)).c_str());
  throw util::Failure(message);
}

bool is_word(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char c : text)
    if (!is_run_char(c)) return false;
  return !util::int_of_text(text) && !is_keyword(text);
}

}  // namespace tavik::baf
