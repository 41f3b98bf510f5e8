// Transfer encodings: strict and lenient quoted-printable, and the reading
// of a body by its Content-Transfer-Encoding (base64 is in base/codecs.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::mime {

// RFC 2045 quoted-printable (blanks before a line end dropped); nothing for
// a bad escape or a control byte that may not stand in an encoded line.
std::optional<std::string> decodeQP(std::string_view in);
// Never fails: good escapes decode, soft breaks (with blanks before the line
// end) vanish, other "=" stay, a final "=" is dropped.
std::string decodeQPLenient(std::string_view in);

// True for the encodings decodeTransfer changes bytes of: "base64" and
// "quoted-printable", in any letter case and with blanks around. Any other
// leaves the bytes as they are, so a reader may keep them in place.
bool transferEncoded(std::string_view encoding);

// Decodes bytes by their Content-Transfer-Encoding ("base64",
// "quoted-printable"; any other value returns them unchanged), falling back
// to the lenient readers.
std::string decodeTransfer(std::string_view encoding, std::string_view bytes);

}  // namespace ostrel::mime
