/*
 * Builds error values, searches their chains and quotes text for messages. Each constructed error
 * gets its own token, and the search walks the causes depth first comparing tokens, so two errors
 * with equal texts stay different. Quoting decodes UTF-8 one code point at a time and escapes what
 * would not show.
 */
#include "base/error.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/strings.h"

namespace ostrel::base {

Error::Error(std::string text) : Error(std::move(text), {}) {}

Error::Error(std::string text, std::vector<Error> causes) {
  auto st = std::make_shared<State>();
  st->text = std::move(text);
  st->causes = std::move(causes);
  // The token's address is the identity; its value carries nothing. WithDetail copies the state
  // and with it this pointer, so an error given a detail still matches the sentinel it came from.
  st->id = std::make_shared<const int>(0);
  state_ = std::move(st);
}

bool Is(const Error& err, const Error& target) {
  if (err.SameAs(target)) return true;
  for (const Error& c : err.Causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

namespace {

// The ASCII space is the only separator let through. Other separators, controls, format characters
// and unassigned code points reach the default and are escaped, which makes invisible characters
// visible in a quoted text.
bool printable(char32_t cp) {
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION: case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, len] = DecodeRune(s, i);
    // A U+FFFD really present in the text is three bytes long, so length 1 marks an invalid byte:
    // a lone 0xC3 comes out as \xc3.
    if (cp == kRuneError && len == 1) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
      i += 1;
      continue;
    }
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\a': out += "\\a"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\v': out += "\\v"; break;
      default:
        if (printable(cp)) {
          out.append(s.substr(i, len));
        } else if (cp < 0x80) {
          out += "\\x";
          out.push_back(hex[cp >> 4]);
          out.push_back(hex[cp & 15]);
        } else if (cp < 0x10000) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
        } else {
          out += fmt::format("\\U{:08x}", static_cast<uint32_t>(cp));
        }
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

}  // namespace ostrel::base
