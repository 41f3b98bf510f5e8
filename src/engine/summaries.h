// The pieces of a message summary read from FETCH replies: flags, envelope
// addresses, references, the header-field form, the attachment mark, the
// preview part and the decoding of a partial preview section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "imap/types.h"
#include "mime/address.h"
#include "store/records.h"

namespace ostrel::engine {

// Up to this many summaries in one FETCH and in one background step.
inline constexpr size_t kSummaryBatch = 100;
// Preview commands in flight together.
inline constexpr size_t kSnippetGroup = 16;
// Preview section sizes: HTML needs more bytes for the same text.
inline constexpr int64_t kSnippetPlain = 2048;
inline constexpr int64_t kSnippetHTML = 16384;
// Preview length in characters.
inline constexpr int kSnippetLength = 200;

// The five stored flags of a FETCH reply (any letter case); others ignored.
store::Flags flagsOf(const std::vector<imap::Flag>& flags);
// Envelope addresses as mail addresses; group markers and addresses without
// mailbox or host give none.
std::vector<mime::Address> addresses(const std::vector<imap::Address>& list);
// The References identifiers of a fetched header section; none when unreadable.
std::vector<std::string> parseRefs(std::string_view header);
// Fills subject, date, identifiers and addresses from fetched header fields.
base::Status summaryFromHeader(store::Message& m, std::string_view header);
// Whether the structure holds a part a user sees as attached.
bool hasAttachments(const imap::BodyStructure& bs);

struct SnippetPart {
  std::vector<int> path;  // {1} for a message that is a single part
  imap::BodyStructureSinglePart part;
};
// The first plain-text part, else the first HTML part, outside attachments.
std::optional<SnippetPart> snippetPart(const imap::BodyStructure& bs);
// A preview section as valid UTF-8: the transfer encoding undone with an
// escape or group cut off at the end dropped, the charset converted (an
// unknown one keeps its bytes), invalid sequences dropped.
std::string decodePartial(std::string_view bytes, const imap::BodyStructureSinglePart& part);
// The IMAP library could not read a reply (not a refusal, nor a network
// failure): the sign to ask in a simpler form.
bool isParseErr(const std::optional<base::Error>& err);

}  // namespace ostrel::engine
