#include "base/encoded_words.h"

#include <optional>
#include <vector>

#include "base/codecs.h"
#include "base/strings.h"

namespace ostrel::base {
namespace {

std::optional<std::string> qDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=') {
      if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) return std::nullopt;
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct Word {
  size_t end = 0;             // just past "?="
  std::string_view charset;   // as written, without a language suffix
  std::string bytes;          // the text with B or Q undone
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
    if (auto d = DecodeBase64(text)) bytes = std::move(*d);
  } else if (enc == 'Q' || enc == 'q') {
    bytes = qDecode(text);
  }
  if (!bytes) return std::nullopt;
  return Word{close + 2, charset, std::move(*bytes)};
}

bool allBlank(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

}  // namespace

Result<std::string> DecodeEncodedWords(std::string_view value, const WordCharsets& charsets) {
  std::string out;
  out.reserve(value.size());
  auto outside = [&](std::string_view text) {
    if (text.empty()) return;
    if (charsets.Outside) {
      out += charsets.Outside(text);
    } else {
      out.append(text);
    }
  };
  // The run of adjacent words in one charset not yet converted.
  std::string runCharset;
  std::string runBytes;
  std::vector<size_t> runEnds;  // where each word's bytes end in runBytes
  auto convertOne = [&](std::string_view bytes) -> Status {
    auto conv = charsets.Convert(runCharset, bytes);
    if (conv) {
      out += *conv;
    } else if (charsets.Repair) {
      out += charsets.Repair(runCharset, bytes);
    } else {
      return Fail(conv.error());
    }
    return {};
  };
  auto flush = [&]() -> Status {
    if (runEnds.empty()) return {};
    Status st;
    if (runEnds.size() == 1) {
      st = convertOne(runBytes);
    } else if (auto conv = charsets.Convert(runCharset, runBytes)) {
      out += *conv;
    } else {
      size_t start = 0;
      for (size_t end : runEnds) {
        if (st = convertOne(std::string_view(runBytes).substr(start, end - start)); !st) break;
        start = end;
      }
    }
    runBytes.clear();
    runEnds.clear();
    return st;
  };

  size_t flushed = 0;  // start of the text not yet written
  size_t pos = 0;
  while ((pos = value.find("=?", pos)) != std::string_view::npos) {
    auto word = readWord(value, pos);
    if (!word) {
      pos += 2;
      continue;
    }
    std::string_view gap = value.substr(flushed, pos - flushed);
    std::string charset = ToLowerASCII(word->charset);
    // blanks between adjacent words vanish, across charsets too
    bool adjacent = !runEnds.empty() && allBlank(gap);
    if (!adjacent || charset != runCharset) {
      if (auto st = flush(); !st) return Fail(st.error());
      if (!adjacent) outside(gap);
      runCharset = std::move(charset);
    }
    runBytes += word->bytes;
    runEnds.push_back(runBytes.size());
    flushed = pos = word->end;
  }
  if (auto st = flush(); !st) return Fail(st.error());
  outside(value.substr(flushed));
  return out;
}

}  // namespace ostrel::base
