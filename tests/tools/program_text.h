#pragma once
// Text helpers for the tests that run the built program: quoting for the
// shell and checks on what the program printed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::testing {

// `word` between single quotes for /bin/sh, whatever it holds.
inline std::string quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Fails unless every part occurs in `text`, each after the one before.
inline void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& p : parts) {
    const std::size_t next = text.find(p, at);
    EXPECT_NE(next, std::string::npos) << "missing, or out of order: [" << p << "]\nin:\n" << text;
    if (next == std::string::npos) return;
    at = next + p.size();
  }
}

}  // namespace tavik::testing
