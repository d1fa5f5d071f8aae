#pragma once
// Regular expressions in the one syntax every pattern of the program uses:
// the GNU syntax with no syntax options (the Emacs syntax), optionally with
// Latin-1 case folding. Texts are bytes: NUL bytes and newlines are ordinary.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct re_pattern_buffer;

namespace tavik::util {

// Where a match lies in the text searched. groups[0] is the whole match,
// groups[i] the i-th "\(...\)" group; {-1, -1} for a group that took no part.
struct Match {
  std::size_t start = 0, end = 0;
  std::vector<std::pair<long, long>> groups;
};

// How a pattern compares letters.
enum class Case {
  exact,
  // A-Z and the Latin-1 capitals 0xC0-0xD6, 0xD8-0xDE equal the letter 0x20
  // higher: texts in a single-byte code page.
  latin1,
  // A-Z only: bytes beyond ASCII are pieces of UTF-8 characters, which
  // folding one by one would turn into pieces of others.
  ascii,
};

class Regex {
 public:
  // Compiles `pattern`; `case_insensitive` is Case::latin1. Throws Failure
  // with the regex library's error text on a bad pattern.
  explicit Regex(std::string_view pattern, bool case_insensitive = false)
      : Regex(pattern, case_insensitive ? Case::latin1 : Case::exact) {}
  Regex(std::string_view pattern, Case folding);
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  // True when a match starts exactly at `pos` (the longest one is reported).
  bool match_at(std::string_view text, std::size_t pos, Match* m = nullptr) const;
  // True when a match starts at or after `start`; reports the first one.
  bool search(std::string_view text, std::size_t start, Match* m = nullptr) const;
  // True when the whole text matches.
  bool matches_whole(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }
  bool case_insensitive() const { return folding_ != Case::exact; }
  Case folding() const { return folding_; }
  // Number of "\(...\)" groups.
  std::size_t group_count() const;
  // Ordinary characters every match starts with (folded, when the pattern
  // ignores case); empty when the pattern does not start with any.
  std::string_view leading_run() const {
    return leading_ && !required_.empty() ? std::string_view(required_.front().bytes)
                                          : std::string_view();
  }

 private:
  struct Deleter {
    void operator()(re_pattern_buffer* p) const;
  };
  // npos when `text` lacks one of the runs of ordinary characters that every
  // match contains (folded, when the pattern ignores case); else where the
  // first of them is first found (0 when there are none).
  std::size_t first_run_at(std::string_view text) const;

  std::string pattern_;
  Case folding_ = Case::exact;
  struct Run {
    std::string bytes;
    std::size_t rarest;  // positions of its two least common bytes
    std::size_t second;
  };
  std::vector<Run> required_;
  bool literal_ = false;  // the pattern is its one run
  bool leading_ = false;  // the pattern starts with its first run
  std::unique_ptr<re_pattern_buffer, Deleter> buf_;
};

// The pieces between the matches of `delim`. A delimiter at the start is
// skipped and no empty pieces result.
std::vector<std::string> regex_split(const Regex& delim, std::string_view text);

// `text` with every match of `re` (only the first unless `all`) replaced by
// `templ`, where \0 is the whole match, \1..\9 a group (empty when the group
// took no part), \\ one backslash, and a backslash before any other character
// stays with it. Throws Failure when a match meets a template that ends in a
// single backslash.
std::string regex_replace(const Regex& re, std::string_view templ, std::string_view text,
                          bool all);

// A pattern matching exactly `literal`, every character standing for itself.
std::string regex_quote(std::string_view literal);

}  // namespace tavik::util
