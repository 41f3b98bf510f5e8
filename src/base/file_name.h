// File names taken from mail (attachment names, subjects) made into one safe
// name for a folder on Windows as well as here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::base {

// The longest name safeName gives, in the units the file system limits to
// 255: bytes of UTF-8 here, UTF-16 units on Windows. Kept below 255 so that a
// counter (" (12)") added to tell copies apart still fits.
inline constexpr size_t kMaxFileName = 240;

// The last element of name made safe as a file name of its own: "\" reads
// as "/", trailing separators and a leading drive ("C:") or share
// ("\\host\share") prefix are dropped; control characters and the
// characters < > : " / \ | ? * become "_"; format characters (Unicode Cf,
// the bidirectional controls among them) are removed; leading dots and
// blanks and trailing dots and blanks are cut; a device name (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM1-COM9, COM¹-COM³, LPT1-LPT9, LPT¹-LPT³, any
// case, any extension) gets a "_" in front; at most kMaxFileName units, the
// extension kept and a character never split. "adjunto" when nothing usable
// is left, "." and ".." included. Invalid UTF-8 bytes are kept, each one unit.
std::string safeName(std::string_view name);

// The name between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, for a
// file name shown inside a sentence: whatever its letters (Hebrew, Arabic),
// the sentence around it still reads in order.
std::string isolatedName(std::string_view name);

// The name of a message saved as a file: the subject trimmed ("mensaje"
// when empty), "/" and "\" turned into "-" so that a subject never becomes a
// path, then ".eml", made safe by safeName ("Factura 3/2024" gives
// "Factura 3-2024.eml").
std::string emlName(std::string_view subject);

}  // namespace ostrel::base
