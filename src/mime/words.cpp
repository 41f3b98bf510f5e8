#include "mime/words.h"

#include <optional>

#include "base/codecs.h"
#include "base/strings.h"
#include "mime/charset.h"

namespace ostrel::mime {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> qDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=') {
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return std::nullopt;
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Decodes the word's bytes from its charset; a charset no table knows keeps
// the bytes, repaired on their own so that one odd word does not turn the
// rest of the value into Windows-1252.
std::string wordText(std::string_view charset, std::string_view bytes) {
  std::string cs = base::ToLowerASCII(charset);
  if (cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii") return validUTF8(bytes);
  if (cs == "iso-8859-1") return decodeLatin1(bytes);
  if (auto conv = convertCharset(bytes, cs)) return std::move(*conv);
  return validUTF8(bytes);
}

struct Word {
  size_t end = 0;  // just past "?="
  std::string text;
};

// Reads the encoded word that starts at pos ("=?"); nothing when malformed.
std::optional<Word> readWord(std::string_view v, size_t pos) {
  size_t cs = pos + 2;
  size_t q1 = v.find('?', cs);
  if (q1 == std::string_view::npos || q1 == cs || q1 + 3 > v.size()) return std::nullopt;
  std::string_view charset = v.substr(cs, q1 - cs);
  for (char c : charset) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=') return std::nullopt;
  }
  char enc = v[q1 + 1];
  if (v[q1 + 2] != '?') return std::nullopt;
  size_t textStart = q1 + 3;
  // Encoded text never holds a "?" (Q writes it =3F, B has none), so the word
  // ends at the next one; this also keeps the scan of a value linear.
  size_t close = v.find('?', textStart);
  if (close == std::string_view::npos || close + 1 >= v.size() || v[close + 1] != '=') return std::nullopt;
  std::string_view text = v.substr(textStart, close - textStart);
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  // RFC 2231 language suffix: "utf-8*es"
  if (size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  std::optional<std::string> bytes;
  if (enc == 'B' || enc == 'b') {
    if (text.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    if (auto d = base::DecodeBase64(text)) bytes = std::move(*d);
  } else if (enc == 'Q' || enc == 'q') {
    bytes = qDecode(text);
  }
  if (!bytes) return std::nullopt;
  return Word{close + 2, wordText(charset, *bytes)};
}

bool allBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace

std::string decodeHeader(std::string_view value) {
  if (value.find("=?") == std::string_view::npos) return validUTF8(value);
  std::string out;
  out.reserve(value.size());
  size_t flushed = 0;  // start of the text not yet written
  bool afterWord = false;
  size_t pos = 0;
  while ((pos = value.find("=?", pos)) != std::string_view::npos) {
    auto word = readWord(value, pos);
    if (!word) {
      pos += 2;
      continue;
    }
    std::string_view gap = value.substr(flushed, pos - flushed);
    if (!(afterWord && allBlank(gap))) out += validUTF8(gap);
    out += word->text;
    afterWord = true;
    flushed = pos = word->end;
  }
  out += validUTF8(value.substr(flushed));
  return out;
}

std::string DecodeWords(std::string_view value) { return decodeHeader(value); }

namespace {

bool needsEncoding(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u > 0x7E) return true;
  }
  return false;
}

// Characters a Q word in a phrase may carry as they are (RFC 2047 5(3)).
bool qSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
         c == '+' || c == '-' || c == '/';
}

size_t qLen(std::string_view ch) {
  size_t n = 0;
  for (char c : ch) n += (qSafe(static_cast<unsigned char>(c)) || c == ' ') ? 1 : 3;
  return n;
}

void qAppend(std::string& out, std::string_view ch) {
  static const char hex[] = "0123456789ABCDEF";
  for (char c : ch) {
    auto u = static_cast<unsigned char>(c);
    if (c == ' ') {
      out.push_back('_');
    } else if (qSafe(u)) {
      out.push_back(c);
    } else {
      out.push_back('=');
      out.push_back(hex[u >> 4]);
      out.push_back(hex[u & 15]);
    }
  }
}

}  // namespace

std::string EncodeWords(std::string_view text, WordEncoding enc) {
  if (!needsEncoding(text)) return std::string(text);
  std::string valid = base::ToValidUTF8(text);
  const std::string_view prefix = enc == WordEncoding::Q ? "=?utf-8?q?" : "=?utf-8?b?";
  // an encoded word is at most 75 characters
  const size_t room = 75 - prefix.size() - 2;
  std::string out;
  std::string chunk;  // raw bytes of the current word
  size_t chunkLen = 0;
  auto flush = [&] {
    if (chunk.empty()) return;
    if (!out.empty()) out.push_back(' ');
    out += prefix;
    if (enc == WordEncoding::Q) {
      qAppend(out, chunk);
    } else {
      out += base::EncodeBase64(chunk);
    }
    out += "?=";
    chunk.clear();
    chunkLen = 0;
  };
  for (size_t i = 0; i < valid.size();) {
    size_t n = static_cast<unsigned char>(valid[i]) < 0x80 ? 1 : base::DecodeRune(valid, i).len;
    std::string_view ch(valid.data() + i, n);
    size_t add = enc == WordEncoding::Q ? qLen(ch) : 0;
    size_t next = enc == WordEncoding::Q ? chunkLen + add : (chunk.size() + n + 2) / 3 * 4;
    if (!chunk.empty() && next > room) flush();
    chunk.append(ch);
    chunkLen += add;
    i += n;
  }
  flush();
  return out;
}

}  // namespace ostrel::mime
