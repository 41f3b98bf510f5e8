// The client's default reader of RFC 2047 encoded words in envelope and
// body-structure texts, used when the caller brings no decoder of its own.
// It knows three charsets: words in UTF-8, US-ASCII or ISO-8859-1 are
// decoded, a word in any other charset or not valid in its own fails the
// text (the caller then keeps the text as it came; the engine can bring a
// decoder that knows more). Malformed words stay as written.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::imap {

base::Result<std::string> DecodeWordsUTF8(std::string_view s);

}  // namespace ostrel::imap
