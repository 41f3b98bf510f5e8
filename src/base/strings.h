// UTF-8 strings: decoding, repair, Unicode-aware trimming, case mapping and
// character classes (on ICU), and a few ASCII helpers for protocol text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::base {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
  char32_t cp;
  size_t len;  // bytes consumed; 1 for an invalid byte (cp is kRuneError)
};

// Decodes the code point at byte offset pos; an invalid or truncated sequence
// (overlong forms and surrogates included) yields {kRuneError, 1}. pos < s.size().
Rune DecodeRune(std::string_view s, size_t pos);
// The UTF-8 encoding of cp; surrogates and values past U+10FFFF give U+FFFD.
std::string EncodeRune(char32_t cp);
void AppendRune(std::string& out, char32_t cp);

// Number of code points, counting each invalid byte as one.
size_t RuneCount(std::string_view s);
bool ValidUTF8(std::string_view s);
// Replaces each run of invalid bytes with one U+FFFD, or drops it when drop is set.
std::string ToValidUTF8(std::string_view s, bool drop = false);
// Code points of s (invalid bytes become U+FFFD).
std::u32string ToUTF32(std::string_view s);
std::string FromUTF32(std::u32string_view s);

// Unicode White_Space (so not U+200B or U+FEFF).
bool IsSpace(char32_t cp);
bool IsLetter(char32_t cp);  // general category L
bool IsNumber(char32_t cp);  // general category N
bool IsDigit(char32_t cp);   // Nd
bool IsPunct(char32_t cp);   // general category P
bool IsUpper(char32_t cp);

// Removes leading and trailing Unicode White_Space.
std::string_view TrimSpace(std::string_view s);
// Simple (one code point to one) lower- and upper-casing; invalid bytes are kept.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
char32_t ToLowerRune(char32_t cp);
// Simple case folding, for case-insensitive comparison and keys.
std::string Fold(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
// Splits on runs of White_Space, dropping empty fields.
std::vector<std::string_view> Fields(std::string_view s);

// ASCII helpers for protocol tokens (bytes >= 0x80 are left alone).
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);
std::string_view TrimASCII(std::string_view s);  // space, tab, CR, LF, VT, FF
bool HasPrefixFoldASCII(std::string_view s, std::string_view prefix);

std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace ostrel::base
