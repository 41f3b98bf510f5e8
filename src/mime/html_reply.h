// The blocks a reply or a forward starts with: the attribution line over
// the quoted body, and the forwarded-message header block.
#pragma once

#include <string>
#include <string_view>

#include "mime/parse.h"

namespace ostrel::mime {

// "<div>On <date>, <name> wrote:</div>" and the body in a cite blockquote.
// The name is the first From's name, else its address, else "Unknown sender".
std::string QuoteHTML(const Parsed& msg);

// The plain-text quote: the attribution line, then every line of the
// original's text (else its HTML as text) headed by "> ", so that a line
// quoted already reads "> > ".
std::string QuoteText(const Parsed& msg);
// Text prefixed as QuoteText quotes it, without trailing empty lines.
std::string quotedLines(std::string_view text);

// The plain-text forward: the header block of ForwardHTML as lines, a blank
// line, the original's text (else its HTML as text).
std::string ForwardText(const Parsed& msg);

// "---------- Forwarded message ---------" with From, Date, Subject, To and
// Cc lines (Date and Cc only when present), then the body.
std::string ForwardHTML(const Parsed& msg);

// The body as quoting HTML: the HTML body through the quoting policy (body
// children only) without what would load from the network (remote images,
// remote backgrounds and CSS url()s) or, for a text-only message,
// TextToHTML of the text.
std::string htmlBody(const Parsed& msg);

// "Tue, Mar 5, 2024 at 09:07" in the zone the Date field gave.
std::string attributionDate(const base::Time& t);

}  // namespace ostrel::mime
