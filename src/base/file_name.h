// File names taken from mail (attachment names, subjects) made into one safe
// name for a folder on Windows as well as here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::base {

// The longest name safeName gives, in characters (code points).
inline constexpr size_t kMaxFileName = 200;

// The last element of name made safe as a file name of its own: "\" reads
// as "/", trailing separators and a leading drive ("C:") or share
// ("\\host\share") prefix are dropped; control characters and the
// characters < > : " / \ | ? * become "_"; trailing dots and blanks are cut;
// a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, any case, any
// extension) gets a "_" in front; at most kMaxFileName characters, the
// extension kept and a character never split. "adjunto" when nothing usable is left, "." and ".."
// included. Invalid UTF-8 bytes are kept, each counted as a character.
std::string safeName(std::string_view name);

// The name of a message saved as a file: the subject trimmed ("mensaje"
// when empty), "/" and "\" turned into "-" so that a subject never becomes a
// path, then ".eml", made safe by safeName ("Factura 3/2024" gives
// "Factura 3-2024.eml").
std::string emlName(std::string_view subject);

}  // namespace ostrel::base
