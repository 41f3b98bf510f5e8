// Encoded words in header values (RFC 2047): the decoder every reader of
// mail shares and the encoder the address formatter and message building use.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::mime {

// The value with every well-formed encoded word (B or Q) decoded, as valid
// UTF-8. Blanks between two adjacent encoded words disappear, and a run of
// adjacent words in one charset is converted as one text, so a character
// split across them survives; malformed words stay as written. UTF-8,
// US-ASCII and ISO-8859-1 are decoded here, other charsets through
// convertCharset; a word in a charset nobody knows keeps its bytes, read as
// UTF-8 when valid, else as Windows-1252. Text outside words that is not
// UTF-8 is read as Windows-1252. Never fails.
std::string DecodeWords(std::string_view value);

enum class WordEncoding { Q, B };

// Text made safe for a header: unchanged when it is printable ASCII (blanks
// included), else one or more UTF-8 encoded words of at most 75 characters
// each, separated by a blank, never splitting a character.
std::string EncodeWords(std::string_view text, WordEncoding enc = WordEncoding::Q);

}  // namespace ostrel::mime
