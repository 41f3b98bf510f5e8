// What a backend needs to answer FETCH from a message's raw bytes: body and
// binary sections, the envelope and the body structure. No state, no
// errors: what cannot be found or read gives an empty result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "imap/types.h"

namespace ostrel::imapserver {

// One header field exactly as it stands in the message (folding and line
// end included); Name is empty for a line that is no field.
struct RawField {
  std::string_view Name;
  std::string_view Raw;
  // The value unfolded and trimmed.
  std::string Value() const;
};

// An entity's header block and what follows it.
struct RawEntity {
  std::vector<RawField> Fields;
  std::string_view Body;
  bool Ok = true;  // false when the header block could not be read
  // The first field of that name (ASCII case-insensitive), or null.
  const RawField* Find(std::string_view name) const;
  // The fields as read, then CR LF.
  std::string HeaderBytes() const;
};

// Reads the header block (up to and including the empty line) of an entity.
RawEntity ReadEntity(std::string_view bytes);
// The parts of a multipart body by its boundary, each as its raw bytes;
// stops at the closing delimiter or at the end.
std::vector<std::string_view> MultipartParts(std::string_view body, std::string_view boundary);

// BODY[…] of a message; empty when the section does not exist.
std::string ExtractBodySection(std::string_view message, const imap::FetchItemBodySection& section);
// BINARY[…]: the part decoded from its transfer encoding (text converted to
// UTF-8); empty on an unknown encoding or charset.
std::string ExtractBinarySection(std::string_view message, const imap::FetchItemBinarySection& section);
imap::Envelope ExtractEnvelope(const RawEntity& header);
// The whole message's structure with extension data on every node.
imap::BodyStructure ExtractBodyStructure(std::string_view message);

}  // namespace ostrel::imapserver
