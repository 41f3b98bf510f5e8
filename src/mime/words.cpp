#include "mime/words.h"

#include "base/codecs.h"
#include "base/encoded_words.h"
#include "base/strings.h"
#include "mime/charset.h"

namespace ostrel::mime {
namespace {

// A charset no table knows, or bytes it refuses, give up the conversion, so
// that the splitter can try the words of a run one by one.
base::Result<std::string> convertWord(std::string_view cs, std::string_view bytes) {
  if (cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii") {
    if (base::ValidUTF8(bytes)) return std::string(bytes);
    return base::Fail(base::Error("not valid UTF-8"));
  }
  if (cs == "iso-8859-1") return decodeLatin1(bytes);
  return convertCharset(bytes, cs);
}

// A word nothing converts keeps its bytes, repaired on their own so that one
// odd word does not turn the rest of the value into Windows-1252.
std::string repairWord(std::string_view, std::string_view bytes) { return validUTF8(bytes); }

std::string outsideWords(std::string_view text) { return validUTF8(text); }

}  // namespace

std::string DecodeWords(std::string_view value) {
  // most values hold no word at all: only the repair of their bytes applies
  if (value.find("=?") == std::string_view::npos) return outsideWords(value);
  static const base::WordCharsets charsets{convertWord, repairWord, outsideWords};
  // never fails: every refusal is repaired
  return std::move(*base::DecodeEncodedWords(value, charsets));
}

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
