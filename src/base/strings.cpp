/*
 * Handles text as UTF-8 bytes, with DecodeRune as the reader by which the Unicode functions step
 * through a string. It reports a bad byte as kRuneError with length 1, while a real U+FFFD in the
 * text has length 3, so callers test both fields before treating input as invalid. Case mapping
 * goes through mapRunes, which re-encodes with AppendRune. The ASCII helpers compare single bytes
 * and need no decoding. TrimSpace, Fields, TrimASCII and Split return views into their argument,
 * whose bytes must outlive them.
 */
#include "base/strings.h"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>

namespace ostrel::base {

Rune DecodeRune(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t n = s.size() - pos;
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  // The k < n test comes first, so a sequence cut off by the end of s is rejected without reading
  // past it.
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2. C3 A9 gives
  // (3 << 6) | 0x29 = 0xE9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (cont(1)) return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (p[1] & 0x3F)), 2};
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t cp = ((c0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      // Three bytes can also spell values below 0x800, which is overlong, or a surrogate; E0 80 80
      // would give 0 and ends as kRuneError.
      if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
    }
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t cp = ((c0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      // F0 can spell values below 0x10000 and F4 values above 0x10FFFF, so the lead byte alone
      // does not prove the range.
      if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
    }
  }
  // One byte is consumed, so a caller resumes at the next byte and can still find a valid
  // character there.
  return {kRuneError, 1};
}

void AppendRune(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kRuneError;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 0x02 and 0x2C here and is written as E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string EncodeRune(char32_t cp) {
  std::string s;
  AppendRune(s, cp);
  return s;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : DecodeRune(s, i).len;
  }
  return n;
}

bool ValidUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // mail text is mostly ASCII: eight bytes at a time
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      // The mask holds the top bit of each of the eight bytes, so a non-ASCII byte ends the fast
      // run whatever the machine's byte order.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i == n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
    } else {
      Rune r = DecodeRune(s, i);
      if (r.cp == kRuneError && r.len == 1) return false;
      i += r.len;
    }
  }
  return true;
}

std::string ToValidUTF8(std::string_view s, bool drop) {
  std::string out;
  out.reserve(s.size());
  // Set while inside a run of bad bytes, so that a, FF, FE, b yields a single U+FFFD between a and
  // b.
  bool inBad = false;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (r.cp == kRuneError && r.len == 1) {
      if (!inBad && !drop) AppendRune(out, kRuneError);
      inBad = true;
    } else {
      out.append(s.substr(i, r.len));
      inBad = false;
    }
    i += r.len;
  }
  return out;
}

std::u32string ToUTF32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    out.push_back(r.cp);
    i += r.len;
  }
  return out;
}

std::string FromUTF32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) AppendRune(out, c);
  return out;
}

bool IsSpace(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }
bool IsLetter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)); }
bool IsDigit(char32_t cp) { return u_isdigit(static_cast<UChar32>(cp)); }
bool IsUpper(char32_t cp) { return u_isupper(static_cast<UChar32>(cp)); }

bool IsNumber(char32_t cp) {
  auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool IsPunct(char32_t cp) { return u_ispunct(static_cast<UChar32>(cp)); }

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    Rune r = DecodeRune(s, b);
    if (!(r.len > 1 || r.cp != kRuneError) || !IsSpace(r.cp)) break;
    b += r.len;
  }
  size_t e = s.size();
  while (e > b) {
    // step back to the start of the previous code point
    size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
    Rune r = DecodeRune(s, start);
    // The step back can land on a character that ends before e. For an a followed by a stray 80,
    // it decodes the a with length 1, so the last byte is tried alone, found invalid, and trimming
    // stops.
    if (start + r.len != e) {
      start = e - 1;
      r = DecodeRune(s, start);
    }
    if (r.cp == kRuneError && r.len == 1) break;
    if (!IsSpace(r.cp)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

namespace {

// Applies f to each code point. The output can differ in length from the input, as when U+212A,
// three bytes, lowercases to the one byte k.
template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      AppendRune(out, f(c));
      ++i;
      continue;
    }
    Rune r = DecodeRune(s, i);
    if (r.cp == kRuneError && r.len == 1) {
      out.push_back(s[i]);  // keep bytes we cannot read
    } else {
      AppendRune(out, f(r.cp));
    }
    i += r.len;
  }
  return out;
}

}  // namespace

char32_t ToLowerRune(char32_t cp) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))); }

std::string ToLower(std::string_view s) { return mapRunes(s, ToLowerRune); }

std::string ToUpper(std::string_view s) {
  return mapRunes(s, [](char32_t cp) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp))); });
}

std::string Fold(std::string_view s) {
  // Simple folding maps one code point to one, so ß stays ß and does not equal ss.
  return mapRunes(s, [](char32_t cp) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
  });
}

bool EqualFold(std::string_view a, std::string_view b) { return Fold(a) == Fold(b); }

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    Rune r = DecodeRune(s, i);
    bool space = !(r.cp == kRuneError && r.len == 1) && IsSpace(r.cp);
    if (space) {
      if (start != std::string_view::npos) {
        out.push_back(s.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += r.len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // ASCII case changes keep the length, so strings of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool HasPrefixFoldASCII(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

std::string_view TrimASCII(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  size_t b = 0, e = s.size();
  while (b < e && sp(s[b])) ++b;
  while (e > b && sp(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  // An empty separator cuts between code points, and an empty s then gives no pieces; with a
  // non-empty separator it gives one empty piece.
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      size_t n = DecodeRune(s, i).len;
      out.push_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    // Neighbouring separators leave an empty piece between them: a,,b gives a, an empty view and
    // b.
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty from would match at start forever without advancing it.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(to);
    // The search resumes after the match in s, so inserted text is not searched again: replacing
    // aa with b in aaa gives ba.
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace ostrel::base
