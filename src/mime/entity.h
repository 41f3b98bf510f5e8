// A byte-exact walk over a message's MIME entities with IMAP part numbers
// (RFC 3501 6.4.5), on the same header and multipart readers as Parse. The
// IMAP server serves BODY[…] sections from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/header.h"

namespace ostrel::mime {

struct Entity {
  std::string_view Raw;     // header and body as written
  std::string_view Header;  // the header bytes with the empty line that ends them
  std::string_view Body;    // the bytes after the header
  std::string Type;         // media type in lower case, the default applied
  bool Message = false;     // a message (the top one or an encapsulated one), not a body part
};

// The top entity of a raw message.
Entity MessageEntity(std::string_view raw);
// The parts of a multipart entity (its default child type applied), or none
// for a leaf, a multipart without a usable boundary, or one nested past 32
// levels (depth counts multipart levels above the entity).
std::vector<Entity> Children(const Entity& e, int depth = 0);
// The entity a part path names ("1", "1.2"; the empty path is the message):
// numbers index multipart children; a message that is not multipart has the
// single part 1 (given as that message with Message false: its Body is the
// part's content); inside a message/rfc822 part the numbers go on into the
// encapsulated message. Nothing when the path names no part.
std::optional<Entity> FindEntity(std::string_view raw, std::string_view path);

}  // namespace ostrel::mime
