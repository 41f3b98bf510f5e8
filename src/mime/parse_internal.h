// Internal to the message format: pieces of the parser that the builder and
// the tests reach. Not part of the component's contract.
#pragma once

#include <string>
#include <string_view>

#include "mime/parse.h"

namespace ostrel::mime {

// What follows the last "/" or "\", without control characters, trimmed.
std::string cleanFilename(std::string_view name);
// A file name for an attached message: its decoded subject with / \ : * ? " <
// > | made "-", cleaned, at most 100 characters; "message" when empty.
std::string embeddedSubject(std::string_view content);
// CRLF and lone CR become LF.
std::string normalizeNewlines(std::string_view text);

// The steps after the walk: move HTML-looking Text into HTML;
// mark parts inline that the HTML names with "cid:".
void htmlAsText(Parsed& p);
void markInline(Parsed& p);

}  // namespace ostrel::mime
