#include "imap/words.h"

#include <optional>

#include "base/codecs.h"
#include "base/format.h"
#include "base/strings.h"

namespace ostrel::imap {

namespace {

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one "=?charset?enc?text?=" word; false when s is not one.
bool decodeWord(std::string_view s, std::string* out, std::optional<base::Error>* err) {
  if (s.size() < 8 || s.substr(0, 2) != "=?" || s.substr(s.size() - 2) != "?=") return false;
  std::string_view inner = s.substr(2, s.size() - 4);
  size_t q1 = inner.find('?');
  if (q1 == std::string_view::npos) return false;
  size_t q2 = inner.find('?', q1 + 1);
  if (q2 == std::string_view::npos || q2 != q1 + 2) return false;
  std::string charset = base::ToLowerASCII(inner.substr(0, q1));
  if (size_t star = charset.find('*'); star != std::string::npos) charset.resize(star);  // RFC 2231 language
  char enc = static_cast<char>(inner[q1 + 1] | 0x20);
  std::string_view text = inner.substr(q2 + 1);
  bool latin1 = charset == "iso-8859-1" || charset == "latin1";
  if (charset != "utf-8" && charset != "us-ascii" && !latin1) {
    *err = base::Errorf("imap: unknown charset %q", charset);
    return false;
  }
  std::string decoded;
  if (enc == 'b') {
    auto d = base::DecodeBase64(text);
    if (!d) {
      *err = d.error();
      return false;
    }
    decoded = std::move(*d);
  } else if (enc == 'q') {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') {
        decoded += ' ';
      } else if (text[i] == '=' && i + 2 < text.size() && hexVal(text[i + 1]) >= 0 && hexVal(text[i + 2]) >= 0) {
        decoded += static_cast<char>(hexVal(text[i + 1]) * 16 + hexVal(text[i + 2]));
        i += 2;
      } else {
        decoded += text[i];
      }
    }
  } else {
    return false;
  }
  if (latin1) {
    // Every Latin-1 byte is the code point of the same number.
    std::string utf8;
    for (unsigned char c : decoded) base::AppendRune(utf8, c);
    decoded = std::move(utf8);
  }
  if (!base::ValidUTF8(decoded)) {
    *err = base::Error("imap: encoded word is not valid UTF-8");
    return false;
  }
  *out += decoded;
  return true;
}

}  // namespace

base::Result<std::string> DecodeWordsUTF8(std::string_view s) {
  std::string out;
  size_t i = 0;
  bool lastWasWord = false;
  while (i < s.size()) {
    size_t start = s.find("=?", i);
    if (start == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    // Words end at "?=" after the charset and encoding parts.
    size_t q1 = s.find('?', start + 2);
    size_t q2 = q1 == std::string_view::npos ? q1 : s.find('?', q1 + 1);
    size_t end = q2 == std::string_view::npos ? q2 : s.find("?=", q2 + 1);
    std::string_view between = s.substr(i, start - i);
    if (end == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    std::string_view word = s.substr(start, end + 2 - start);
    std::string decoded;
    std::optional<base::Error> err;
    if (decodeWord(word, &decoded, &err)) {
      bool onlySpace = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
      // Whitespace between two encoded words is dropped.
      if (!(lastWasWord && onlySpace)) out.append(between);
      out += decoded;
      lastWasWord = true;
    } else {
      if (err) return base::Fail(*err);
      out.append(between);
      out.append(word);
      lastWasWord = false;
    }
    i = end + 2;
  }
  return out;
}

}  // namespace ostrel::imap
