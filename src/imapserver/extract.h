// What a backend needs to answer FETCH from a message's raw bytes: body and
// binary sections, the envelope and the body structure. No state, no
// errors: what cannot be found or read gives an empty result.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/types.h"

namespace ostrel::imapserver {

// One header field exactly as it stands in the message (folding and line
// end included); Name is empty for a line that is no field (a stray line or
// an mbox "From " line), which stays in the header block all the same.
struct RawField {
  std::string_view Name;
  std::string_view Raw;
  // The value unfolded and trimmed.
  std::string Value() const;
};

// An entity's header block and what follows it.
struct RawEntity {
  std::vector<RawField> Fields;
  std::string_view End;  // the empty line that ends the header, as stored; empty when there is none
  std::string_view Body;
  bool Ok = true;  // false when the header block could not be read
  // The first field of that name (ASCII case-insensitive), or null.
  const RawField* Find(std::string_view name) const;
  // The fields as read, then the empty line (CR LF when the entity has none).
  std::string HeaderBytes() const;
};

// Reads the header block of an entity: every line up to and including the
// first empty one (a line of only CR and LF), so that header and body put
// together are the entity's bytes.
RawEntity ReadEntity(std::string_view bytes);
// The parts of a multipart body by its boundary, each as its raw bytes;
// stops at the closing delimiter or at the end.
std::vector<std::string_view> MultipartParts(std::string_view body, std::string_view boundary);

struct MediaType {
  std::string Type;  // "type/subtype" in lower case
  std::map<std::string, std::string> Params;
};
// The entity's Content-Type: text/plain without the field (message/rfc822
// for such a part inside multipart/digest, RFC 2046 5.1.5); the raw value
// and no parameters when the field cannot be read.
MediaType MediaTypeOf(const RawEntity& e, std::string_view enclosing);
// The body with its transfer encoding undone and text converted to UTF-8
// from its charset; none for an unknown encoding or charset. A multipart
// body comes back as it is.
std::optional<std::string> DecodedBody(const RawEntity& e);

// BODY[…] of a message; empty when the section does not exist. BODY[] is
// the message's bytes as stored.
std::string ExtractBodySection(std::string_view message, const imap::FetchItemBodySection& section);
// BINARY[…]: the part decoded from its transfer encoding (text converted to
// UTF-8); empty on an unknown encoding or charset.
std::string ExtractBinarySection(std::string_view message, const imap::FetchItemBinarySection& section);
// Texts as they go on the wire, for a writer without word encoding: the
// subject, date and Message-ID are the fields' own text, unfolded (the client
// decodes them); display names are RFC 2047 words where they need to be;
// groups are kept as group markers.
imap::Envelope ExtractEnvelope(const RawEntity& header);
// The whole message's structure with extension data on every node. A part
// without Content-Type inside multipart/digest is message/rfc822.
imap::BodyStructure ExtractBodyStructure(std::string_view message);

}  // namespace ostrel::imapserver
