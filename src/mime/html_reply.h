// The blocks a reply or a forward starts with: the attribution line over
// the quoted body, and the forwarded-message header block.
#pragma once

#include <string>

#include "mime/parse.h"

namespace ostrel::mime {

// "<div>On <date>, <name> wrote:</div>" and the body in a cite blockquote.
// The name is the first From's name, else its address, else "Unknown sender".
std::string QuoteHTML(const Parsed& msg);

// "---------- Forwarded message ---------" with From, Date, Subject, To and
// Cc lines (Date and Cc only when present), then the body.
std::string ForwardHTML(const Parsed& msg);

// The body as quoting HTML: the HTML body through the quoting policy (body
// children only) or, for a text-only message, TextToHTML of the text.
std::string htmlBody(const Parsed& msg);

// "Tue, Mar 5, 2024 at 09:07" in the zone the Date field gave.
std::string attributionDate(const base::Time& t);

}  // namespace ostrel::mime
