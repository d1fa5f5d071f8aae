#pragma once
// What the grammars of the script languages (D, TRA, TP2, the installed-
// components log) share: the token reader with one token of look-ahead, the
// positioned parse-error report, the reading of numbers, the limit on
// nesting, and the text forms with the hooks and the inline-string record
// that steer them.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dialogue/dlg.h"
#include "script/dlexer.h"

namespace tavik::parser_core {

// A value held through a pointer, copied deeply; for the recursive parts of
// the trees.
template <class T>
class Box {
 public:
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT: implicit on purpose
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  T& operator*() { return *p_; }
  T* operator->() { return p_.get(); }
  bool operator==(const Box& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<T> p_;
};

// The base of every grammar: a recursive-descent parser with one token of
// look-ahead. The look-ahead is read only when a decision needs it, so at
// every check the lexing context points at the last token the check depends
// on (the position an LR parser with default reductions reports).
class Parser {
 public:
  explicit Parser(dlexer::Lexer& lx) : lx_(lx) {}

  // ---- tokens

  const dlexer::TokenView& peek() {
    if (!have_ahead_) {
      ahead_ = dlexer::next_token_view(lx_);
      have_ahead_ = true;
    }
    return ahead_;
  }
  bool at(dlexer::Kind k) { return peek().kind == k; }
  dlexer::TokenView take() {
    peek();
    have_ahead_ = false;
    return ahead_;
  }
  dlexer::TokenView expect(dlexer::Kind k) {
    if (!at(k)) error("syntax error");
    return take();
  }
  std::string name() { return std::string(expect(dlexer::Kind::String).text); }
  // The lexer the parser reads.
  dlexer::Lexer& lexer() { return lx_; }
  void expect_end_of_input() {
    if (!at(dlexer::Kind::Eof)) error("syntax error");
  }

  // Prints the positioned parse-error report with `message` and throws
  // dlexer::ParseFailure.
  [[noreturn]] void error(const char* message);

  long long integer(std::string_view text);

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

  // ---- texts

  // text -> STRING [SOUND] [STRING [SOUND]] | #n | @n | !n text
  dlg::TlkString text();

 private:
  dlexer::Lexer& lx_;
  dlexer::TokenView ahead_;
  bool have_ahead_ = false;
  int depth_ = 0;
};

// What the text forms do while the dialogue compiler has a current game
// bound. The compiler installs these while it binds a game and removes them
// (set_text_hooks({})) when it unbinds.
struct TextHooks {
  // An @n text is replaced at once by the result (normally a Strref).
  // Empty: the text stays TraRef{n}.
  std::function<dlg::TlkString(int n)> resolve_translation;
  // The !n form: sets string n to the text. Empty: the parse fails with
  // "cannot set strings at this point: no game loaded".
  std::function<void(int n, const dlg::TlkString& s)> set_forced_string;
};
void set_text_hooks(TextHooks hooks);

// The inline-string record of the conversion tools: while installed, every
// inline text built from literal strings (one text: female fields equal to
// the male ones) is recorded once (equal in all four fields = same).
// Installs an empty record (replacing any).
void install_inline_record();
// The record, oldest first (order of first appearance), or null when none
// is installed.
const std::vector<dlg::LocalString>* inline_record();
// Removes the record and returns it (oldest first); empty when none was.
std::vector<dlg::LocalString> remove_inline_record();

}  // namespace tavik::parser_core
