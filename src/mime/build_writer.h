// The message writer under Build: ordered header fields, folding, media
// values, MIME trees with their boundaries, and the quoted-printable and
// base64 writers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mime/media.h"
#include "base/io.h"

namespace ostrel::mime {

struct headerField {
  std::string name;
  std::string value;
};

// Header fields in writing order, top first.
class mimeHeader {
 public:
  // Removes every field of that name (ASCII case-insensitive) and places the
  // new one at the top.
  void Set(std::string_view name, std::string value);
  // The value of the first field of that name, or "".
  std::string Get(std::string_view name) const;
  const std::vector<headerField>& Fields() const { return fields_; }

 private:
  std::vector<headerField> fields_;
};

// A node of the tree Build writes: a node with children is a multipart
// entity of type mediaType with params (the writer adds the boundary);
// one without is a leaf whose content goes through its
// Content-Transfer-Encoding ("quoted-printable" or "base64").
struct mimeNode {
  mimeHeader header;
  std::string mediaType;
  Params params;
  std::string content;
  std::vector<mimeNode> children;
};

// type and its parameters in ascending order of name: a token value bare,
// another ASCII value quoted with backslash escapes, one with a byte outside
// printable ASCII (tab aside) as name*=utf-8''%XX. Empty when the type or a
// parameter name is not a token.
std::string formatMedia(std::string_view type, const Params& params);

// "Name: value" and CRLF, folded before blanks so that lines keep within 76
// characters where a blank allows it and within 998 always.
std::string foldField(std::string_view name, std::string_view value);

// RFC 2045 quoted-printable of text whose line breaks are LF: lines of at
// most 76 characters with soft breaks, every line break written as CRLF.
std::string encodeQP(std::string_view text);
// Base64 in lines of 76 characters, each ending in CRLF.
std::string encodeBase64Lines(std::string_view data);
// Lower-case hex of n bytes from the cryptographic random source.
std::string randomHex(size_t n);
// 60 lower-case hex digits from 30 random bytes.
std::string newBoundary();

// Adds "Mime-Version: 1.0" at the top of header and, for a multipart root,
// the root's Content-Type with a new boundary above it; then writes the
// fields, a blank line and the body. Only the writer's errors come back.
base::Status writeMessage(base::Writer& w, mimeHeader header, const mimeNode& root);

}  // namespace ostrel::mime
