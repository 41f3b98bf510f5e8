// Text in any declared charset turned into valid UTF-8.
//
// Labels resolve (case-insensitively) through one table of our own: common
// mail names first, then IANA names and aliases (also with "cs" in front of
// the label), then the WHATWG encoding labels. Conversion runs on ICU with
// every undecodable sequence replaced by U+FFFD. Windows-1252 (and the
// Latin-1 labels, which real senders use for it) is decoded by our own table
// as WHATWG does, 0x80-0x9F included.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::mime {

// The canonical (WHATWG-style, lower-case) name of a charset label, or the
// empty text when no table knows it.
std::string charsetName(std::string_view label);

// Converts bytes in the labelled charset to UTF-8 (U+FFFD for what does not
// decode). Fails with "mime: unknown charset %q" for a label no table knows
// and "mime: charset %q disabled" for the ones we refuse (UTF-7 and the
// WHATWG "replacement" encodings, which smuggle markup past filters).
base::Result<std::string> convertCharset(std::string_view bytes, std::string_view label);

// Windows-1252 to UTF-8 as WHATWG decodes it; never fails.
std::string decodeWindows1252(std::string_view bytes);
// True ISO-8859-1 (bytes are code points) to UTF-8.
std::string decodeLatin1(std::string_view bytes);

// Bytes that are valid UTF-8 as they are; else Windows-1252 text.
std::string validUTF8(std::string_view bytes);

// The encoding of an unlabelled HTML document as the HTML standard sniffs it
// from its first 1024 bytes: a byte order mark, else a meta charset, else
// "utf-8" when those bytes hold valid non-ASCII UTF-8, else "windows-1252".
// Returns a canonical name.
std::string sniffHTMLCharset(std::string_view bytes);

// Valid UTF-8 without a leading byte order mark: the declared charset, for
// unlabelled HTML the sniffed one, then UTF-8 when valid, then Windows-1252.
std::string toUTF8(std::string bytes, std::string_view label, bool html);

}  // namespace ostrel::mime
