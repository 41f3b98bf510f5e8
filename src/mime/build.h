// Building outgoing messages: the bytes sent by SMTP and filed in Sent, the
// envelope recipients, and new Message-IDs.
//
// The layout is always a plain-text part (made from the HTML when there is
// no text), an HTML alternative when there is HTML, inline images related to
// the HTML, and attachments around it all:
//   text | alternative(text, html) | alternative(text, related(html, images))
// each of them inside mixed(..., attachments) when there are attachments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "mime/address.h"
#include "base/io.h"

namespace ostrel::mime {

struct File {
  std::string Name;         // file name; only its last path segment is written
  std::string ContentType;  // media type with parameters; empty: by extension, else sniffed
  std::string Data;
  std::string ContentID;    // for an image the HTML shows as "cid:…"; may be empty
  bool operator==(const File&) const = default;
};

struct Outgoing {
  Address From;  // its e-mail is required
  std::vector<Address> To;
  std::vector<Address> Cc;
  std::vector<Address> Bcc;  // never written into the message
  std::vector<Address> ReplyTo;
  std::string Subject;
  std::string Text;  // may be empty
  std::string HTML;  // may be empty
  std::string InReplyTo;                // without brackets; may be empty
  std::vector<std::string> References;  // without brackets
  std::vector<File> Attachments;
  std::string MessageID;  // without brackets; empty: NewMessageID of the sender's domain
  base::Time Date;        // zero: now
  // More fields ("X-Mailer"…). Names are made canonical; ones that cannot be
  // field names and Bcc, Mime-Version, Content-Type,
  // Content-Transfer-Encoding and Content-Disposition are dropped.
  std::map<std::string, std::string> ExtraHeaders;

  // The envelope recipients: every To, Cc and Bcc e-mail once (compared in
  // lower case, trimmed, empty ones skipped), first spelling kept, in order.
  std::vector<std::string> Recipients() const;
};

// Writes msg as a complete RFC 5322 message with MIME to w and returns the
// Message-Id written, without brackets. Fails with "mime: outgoing message
// has no From address" before writing anything when the sender's e-mail is
// empty; otherwise only with the writer's errors, as they come. No field
// value can break the header: line breaks become blanks, and text that is
// not printable ASCII is written as RFC 2047 words.
base::Result<std::string> Build(base::Writer& w, const Outgoing& msg);

// 24 random lower-case hex digits, ".", the Unix time in nanoseconds, "@"
// and the domain (without line breaks, and stripped of "<", ">", "@" and
// blanks at both ends), or "ostrel.local" when that leaves nothing.
std::string NewMessageID(std::string_view domain);

// Value text fit for a header: CRLF, CR and LF each become a blank, NUL
// bytes are dropped, and the result is trimmed.
std::string oneLine(std::string_view s);
// The canonical form of a header name ("x-mailer" gives "X-Mailer"), or ""
// when the trimmed name is empty or holds a ":" or a byte outside "!".."~".
std::string canonicalKey(std::string_view name);

}  // namespace ostrel::mime
