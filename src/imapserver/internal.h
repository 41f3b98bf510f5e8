// Helpers shared by the command handlers.
#pragma once

#include "base/error.h"
#include "imap/decoder.h"
#include "imap/types.h"

namespace ostrel::imapserver {

// The decoder's recorded error as a failed status.
base::Status decErr(imap::Decoder& dec);
// "(" STATUS item names ")" into o; BAD "Unknown STATUS data item" for any
// other name (and for RECENT without IMAP4rev1).
base::Status readStatusItems(imap::Decoder& dec, const imap::CapSet& caps, imap::StatusOptions* o);

}  // namespace ostrel::imapserver
