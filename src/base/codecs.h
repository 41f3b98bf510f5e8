// Byte-to-text codecs: base64 (RFC 4648, the standard and the URL-safe
// alphabet), base32 in lower case, hexadecimal bytes, and the value of a
// hexadecimal digit, percent escapes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::base {

// Standard base64 with "=" padding, on one line.
std::string EncodeBase64(std::string_view in);
// The URL-safe alphabet ("-" and "_" for "+" and "/") without padding, as
// PKCE verifiers and random identifiers are written.
std::string EncodeBase64URL(std::string_view in);

// Which characters the strict decoder steps over wherever they stand.
enum class Base64Gaps {
  LineBreaks,  // CR and LF
  Blanks,      // CR, LF, space and tab (MIME bodies folded by other programs)
};

// Standard base64 with padding. Fails, naming the offset, on a character
// outside the alphabet and the gaps, on padding inside a group, on data after
// the padding and on text that ends inside a group of four.
Result<std::string> DecodeBase64(std::string_view in, Base64Gaps gaps = Base64Gaps::LineBreaks);
// Never fails: keeps only A-Z a-z 0-9 + / (padding included, everything else
// is stepped over), drops a final lone character of a group of four, and
// returns what decodes.
std::string DecodeBase64Lenient(std::string_view in);

// RFC 4648 base32 in lower case ("a"-"z", "2"-"7") without padding.
std::string EncodeBase32Lower(std::string_view in);

// Two lower-case hexadecimal digits per byte (digests as they are compared).
std::string EncodeHex(std::string_view in);

// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
// Inline: quoted-printable and percent decoding call it for every escape.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%" followed by two hexadecimal digits as its byte; nothing else
// changes ("+" stays). None when a "%" is not followed by two such digits.
std::optional<std::string> PercentDecode(std::string_view in);

}  // namespace ostrel::base
