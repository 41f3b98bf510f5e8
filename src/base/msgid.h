// RFC 5322 message identifiers: the strict msg-id parser, the strict list
// reader (In-Reply-To, References) and the lenient scan that takes over when
// they fail. Here because both the message format and the IMAP library need
// them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrel::base {

// One msg-id, "<" id-left "@" id-right ">" with comments and blanks around
// it, given without the brackets. id-left is a dot-atom or a quoted string,
// id-right a dot-atom or a domain literal; UTF-8 counts as atom text. Fails
// with "invalid message id %q".
Result<std::string> ParseMsgID(std::string_view text);

// A sequence of msg-ids separated by comments and blanks; a blank value is
// an empty list. Fails with "invalid message id list %q" on any stray word.
Result<std::vector<std::string>> ParseMsgIDList(std::string_view text);

// The lenient scan: the text inside every "<…>" holding no "<", ">" or
// blank, in order; when there is none, the pieces between commas and blanks,
// stripped of "<" and ">", that hold an "@".
std::vector<std::string> FindMsgIDs(std::string_view text);

}  // namespace ostrel::base
