// Mailbox commands on the client side: the STATUS item list and the reader of
// STATUS responses.
#pragma once

#include <string>

#include "base/error.h"
#include "imap/decoder.h"
#include "imap/encoder.h"
#include "imap/types.h"

namespace ostrel::imap {

// A mailbox name on the wire: INBOX as an atom; under quoted UTF-8 the raw
// UTF-8 ("&" included, as IMAP4rev2 and UTF8=ACCEPT servers expect it);
// else modified UTF-7.
Encoder& WriteMailboxName(Encoder& enc, std::string_view name);

// "(MESSAGES UIDNEXT …)" for the switches that are on; NumRecent is never
// written (the client cannot keep \Recent apart from the server's).
void WriteStatusItems(Encoder& enc, const StatusOptions& opts);

// The rest of an untagged STATUS after its space: mailbox and attributes.
// Unknown attributes (RECENT included) are skipped; APPENDLIMIT NIL gives
// 4294967295.
// With utf8 (IMAP4rev2 or UTF8=ACCEPT) names are raw UTF-8, else modified UTF-7.
base::Result<StatusData> ReadStatus(Decoder& dec, bool utf8);
// A mailbox name as the server sends it; "INBOX" in any case gives "INBOX".
bool ReadMailboxName(Decoder& dec, bool utf8, std::string* out);

}  // namespace ostrel::imap
