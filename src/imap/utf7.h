// Modified UTF-7, the IMAP encoding of mailbox names (RFC 3501, 5.1.3).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::imap::utf7 {

// The wire form of a UTF-8 name for a server without UTF-8 support. Never
// fails: bytes that are not UTF-8 become U+FFFD.
std::string Encode(std::string_view name);
// The UTF-8 name of a wire form; names already in UTF-8 pass through. Fails
// with "invalid UTF-8" or "utf7: invalid UTF-7".
base::Result<std::string> Decode(std::string_view wire);
// The wire form for a server that accepts UTF-8: every "&" becomes "&-".
std::string Escape(std::string_view name);

}  // namespace ostrel::imap::utf7
