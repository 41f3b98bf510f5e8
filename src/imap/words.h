// The client's default reader of RFC 2047 encoded words in envelope and
// body-structure texts, used when the caller brings no decoder of its own.
// It converts no charsets: words in UTF-8 or US-ASCII are decoded, any other
// word fails the text (the caller then keeps the text as it came).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::imap {

base::Result<std::string> DecodeWordsUTF8(std::string_view s);

}  // namespace ostrel::imap
