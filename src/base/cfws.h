// Blanks, folds and comments between the tokens of a mail header field.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel::base {

// Moves pos past blanks, line breaks and (nested, escaped) comments; false
// when a comment is left open at the end of s.
inline bool SkipCFWS(std::string_view s, size_t& pos) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (;;) {
    while (pos < s.size() && blank(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '(') return true;
    int depth = 0;
    while (pos < s.size()) {
      char c = s[pos++];
      if (c == '\\' && pos < s.size()) {
        ++pos;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      }
    }
    if (depth != 0) return false;
  }
}

}  // namespace ostrel::base
