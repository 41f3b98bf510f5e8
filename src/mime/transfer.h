// Transfer encodings: strict and lenient base64 and quoted-printable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mime {

// Standard base64 with padding; CR and LF are ignored. Nothing for any other
// stray character or a bad length.
std::optional<std::string> decodeBase64(std::string_view in);
// Keeps only A-Z a-z 0-9 + /, drops a final lone character of a group of
// four, and returns what decodes.
std::string decodeBase64Lenient(std::string_view in);
// RFC 2045 quoted-printable (blanks before a line end dropped); nothing for
// a bad escape or a control byte that may not stand in an encoded line.
std::optional<std::string> decodeQP(std::string_view in);
// Never fails: good escapes decode, soft breaks (with blanks before the line
// end) vanish, other "=" stay, a final "=" is dropped.
std::string decodeQPLenient(std::string_view in);

// Decodes bytes by their Content-Transfer-Encoding ("base64",
// "quoted-printable"; any other value returns them unchanged), falling back
// to the lenient readers.
std::string decodeTransfer(std::string_view encoding, std::string_view bytes);

// Standard base64 with padding, without line breaks.
std::string EncodeBase64(std::string_view in);

}  // namespace ostrel::mime
