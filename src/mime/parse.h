// Parse: one raw Internet message (RFC 5322 with MIME) into a Parsed record.
// Lenient: broken headers, missing boundaries, unknown charsets and damaged
// transfer encodings still give a Parsed.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "mime/address.h"
#include "mime/header.h"
#include "mime/invitation.h"

namespace ostrel::mime {

// A leaf of the MIME tree other than the two bodies. Stored as JSON with the
// keys "partId", "filename", "contentType", "contentId", "inline", "size",
// always all of them, in that order; Data is never written.
struct Part {
  std::string PartID;       // "1" for a single-leaf message, else "2", "1.2"…
  std::string Filename;     // cleaned; may be empty
  std::string ContentType;  // lower case, no parameters
  std::string ContentID;    // without blanks and angle brackets; may be empty
  bool Inline = false;      // an image the HTML body shows
  int64_t Size = 0;         // decoded bytes
  std::string Data;         // decoded content

  bool operator==(const Part&) const = default;
};

// Whether a person is shown the part as an attachment: not an image the
// HTML body shows, nor an empty part without a name (a chip of nothing).
bool IsAttachment(const Part& p);

void to_json(base::Json& j, const Part& p);
void to_json(base::OrderedJson& j, const Part& p);
void from_json(const base::Json& j, Part& p);
void from_json(const base::OrderedJson& j, Part& p);
// A body's parts as the store keeps them: a JSON array ("[]" when empty).
std::string PartsJSON(const std::vector<Part>& parts);
// Reads such an array back (Data empty); fails with "mime: parts: …".
base::Result<std::vector<Part>> ParsePartsJSON(std::string_view text);

struct Parsed {
  std::string MessageID;  // without brackets; empty when absent or unreadable
  std::string InReplyTo;  // the first identifier
  std::vector<std::string> References;
  std::string Subject;  // decoded, valid UTF-8
  std::vector<Address> From, To, Cc, Bcc, ReplyTo;
  std::vector<Address> DeliveredTo;  // every Delivered-To field, top first
  base::Time Date;                   // zero when absent or unreadable; keeps the field's offset
  std::string Text;                  // plain-text body: UTF-8, LF line ends
  std::string HTML;                  // HTML body: UTF-8, LF line ends
  std::vector<Part> Parts;           // every other leaf, in tree order
  std::string ListUnsubscribePost;   // raw
  std::vector<Invitation> Invitations;
  std::string ListUnsubscribe;  // raw
  bool Encrypted = false;       // a multipart/encrypted entity was met
  bool Signed = false;          // a multipart/signed entity was met
};

// Parses a whole message held in memory. Fails only with "mime: malformed
// message: %v" when an internal fault stops it. Multipart nesting is opened
// to depth 32; a multipart body without a usable boundary is read as text,
// keeping at most the first 65,536 bytes the multipart reader consumed; such
// a salvaged text is the text body only when no real text part follows it.
// Beyond the input it holds the decoded leaves it returns and a small
// constant: leaves whose transfer encoding changes nothing are read in
// place, and base64 is decoded straight into its part.
base::Result<Parsed> Parse(std::string_view raw);
// Reads the stream to its end first; a read failure gives "mime: reading
// header: %w".
base::Result<Parsed> Parse(std::istream& in);

}  // namespace ostrel::mime
