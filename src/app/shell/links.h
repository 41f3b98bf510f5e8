// The two ways into the main window from elsewhere: "mailto:" links, which
// open a new composer filled from the link, and thread links, which show one
// conversation selected in the thread list and open in the reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::app {

// What a "mailto:" link yields: the addresses as written in the link.
struct MailtoFields {
  std::vector<std::string> To, Cc, Bcc;
  std::string Subject;
  std::string Body;  // line breaks as single line feeds
  bool operator==(const MailtoFields&) const = default;
};

// Reads a link with or without its scheme (any case, blanks around it
// ignored): the addresses before "?" (percent escapes decoded, "+" kept; a
// malformed escape keeps the text as written), then the header fields to,
// cc and bcc (appended in order), subject and body (the last one wins). A
// "+" in a field stays a plus sign; a field with a malformed escape or a ";"
// is skipped; unknown fields are ignored. Never fails.
MailtoFields parseMailto(std::string_view link);

// text split at every ",", each piece trimmed of blanks, empty ones dropped.
std::vector<std::string> addresses(std::string_view text);

}  // namespace ostrel::app
