// Media types for attachments without one: a fixed table by file-name
// extension and a content sniffer. Both are ours, so that a message comes
// out the same on every machine.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::mime {

// The media type for an extension given with its dot, in lower case
// (".pdf"), or "" when the table has none.
std::string_view typeByExtension(std::string_view ext);

// The media type the first 512 bytes of data show: known signatures, else
// "text/plain; charset=utf-8" for data without binary bytes, else
// "application/octet-stream".
std::string_view sniffContentType(std::string_view data);

}  // namespace ostrel::mime
