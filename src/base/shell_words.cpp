/*
 * Walks the line once, byte by byte, and gathers plain, escaped and quoted pieces into the current
 * word. Pieces that touch join, so a'b c'd gives the one word ab cd. The flag inWord, not the
 * word's length, decides what is stored, which keeps '' as an empty word.
 */
#include "base/shell_words.h"

namespace ostrel::base {

const Error ErrUnclosedQuote("unclosed quote");
const Error ErrTrailingBackslash("trailing backslash");

Result<std::vector<std::string>> SplitWords(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // a word has begun, perhaps with only quotes so far
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      // The move leaves the string's content unspecified, so it is emptied before reuse.
      word.clear();
      inWord = false;
      continue;
    }
    if (c == '\\') {
      if (i + 1 == s.size()) return Fail(ErrTrailingBackslash);
      ++i;
      if (s[i] == '\n') continue;  // line continuation
      word.push_back(s[i]);
      inWord = true;
      continue;
    }
    if (c == '\'') {
      size_t end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return Fail(ErrUnclosedQuote);
      word.append(s.substr(i + 1, end - i - 1));
      inWord = true;
      i = end;
      continue;
    }
    if (c == '"') {
      inWord = true;
      bool closed = false;
      for (++i; i < s.size(); ++i) {
        char d = s[i];
        if (d == '"') {
          closed = true;
          break;
        }
        // A backslash as the last byte falls through as a literal, and the line is then refused as
        // an unclosed quote.
        if (d == '\\' && i + 1 < s.size()) {
          char n = s[i + 1];
          if (n == '"' || n == '\\' || n == '$' || n == '`' || n == '\n') {
            if (n != '\n') word.push_back(n);
            ++i;
            continue;
          }
        }
        word.push_back(d);
      }
      if (!closed) return Fail(ErrUnclosedQuote);
      continue;
    }
    word.push_back(c);
    inWord = true;
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace ostrel::base
