// Regular expressions with random patterns, templates and texts: compiling,
// matching, searching, splitting and replacing stay inside the text and agree
// with one another; a quoted literal compiles and finds exactly the literal.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "common.h"
#include "foundation/text.h"
#include "foundation/util_regex.h"

using namespace tavik;

namespace {

// Splits each input into a folding choice, pattern, template and text, then runs the compiled
// pattern through exercise, which passes its search hits to check_match. A util::Failure counts as
// a proper refusal, while a broken rule aborts. The pattern is then quoted and compared with a
// plain std::string::find.
void check_match(const util::Match& m, std::size_t from, std::size_t size) {
  if (m.start < from || m.start > m.end || m.end > size) std::abort();
  if (m.groups.empty() || m.groups[0].first != static_cast<long>(m.start) ||
      m.groups[0].second != static_cast<long>(m.end))
    std::abort();
  for (const auto& [b, e] : m.groups) {
    // The pair -1, -1 marks a group that took no part in the match.
    if (b == -1 && e == -1) continue;
    if (b < 0 || b > e || e > static_cast<long>(size)) std::abort();
  }
}

void exercise(const util::Regex& re, const std::string& templ, const std::string& text) {
  util::Match m;
  std::size_t from = 0;
  for (int n = 0; n < 8 && from <= text.size() && re.search(text, from, &m); ++n) {
    check_match(m, from, text.size());
    if (m.groups.size() != re.group_count() + 1) std::abort();
    if (!re.match_at(text, m.start)) std::abort();
    // An empty match at 3 resumes at 4; without that step the search would find it again. At the
    // end of the text this gives size + 1, which the loop condition stops.
    from = m.end > m.start ? m.end : m.start + 1;
  }
  re.matches_whole(text);
  for (const std::string& piece : util::regex_split(re, text))
    if (piece.empty()) std::abort();
  for (bool all : {false, true}) {
    try {
      util::regex_replace(re, templ, text, all);
    } catch (const util::Failure&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet();
  FuzzedDataProvider in(data, size);
  const auto folding = static_cast<util::Case>(in.ConsumeIntegralInRange<int>(0, 2));
  const std::string pattern = in.ConsumeRandomLengthString(64);
  const std::string templ = in.ConsumeRandomLengthString(32);
  const std::string text = in.ConsumeRemainingBytesAsString();

  try {
    const util::Regex re(pattern, folding);
    exercise(re, templ, text);
  } catch (const util::Failure&) {
  }

  // The pattern read as a literal instead.
  const util::Regex literal(util::regex_quote(pattern));
  if (!literal.matches_whole(pattern)) std::abort();
  util::Match m;
  // An empty pattern is found at 0, so the literal must match there too.
  const std::size_t at = text.find(pattern);
  if (literal.search(text, 0, &m) != (at != std::string::npos)) std::abort();
  if (at != std::string::npos && m.start != at) std::abort();
  return 0;
}
