// RFC 5322 dates ("Mon, 02 Jan 2006 15:04:05 -0700"), read and written here
// because both the message format and the IMAP library need them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace ostrel::base {

// Reads a date-time with the obsolete forms of RFC 5322 too: the day name is
// optional (with or without its comma), two- and three-digit years (49 and
// below are 20xx), seconds optional, comments and folding anywhere between
// tokens, the zone names UT, GMT, Z and the US ones, and the military letters
// (read as UTC). Tolerated beyond the grammar, as real mail needs: full month
// names, a zone name after a numeric zone ("+0200 CEST"), "+02:00", and a
// missing zone (read as UTC). The result carries the offset the text gives.
// Fails with "invalid mail date %q" on anything else or an impossible date.
Result<Time> ParseMailDate(std::string_view text);

// "Mon, 02 Jan 2006 15:04:05 -0700" in the time's own offset.
std::string FormatMailDate(Time t);

}  // namespace ostrel::base
