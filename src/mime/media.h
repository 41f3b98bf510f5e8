// Content-Type and Content-Disposition values with their parameters
// (RFC 2045, RFC 2231 continuations and charsets).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::mime {

using Params = std::map<std::string, std::string>;

struct Media {
  std::string type;  // lower case; may lack a "/" when the value is broken
  Params params;     // lower-case names, decoded values
};

// One section of a parameter split after RFC 2231.
struct rfc2231Seg {
  int64_t idx = 0;
  std::string value;
  bool encoded = false;
};

// The type and parameters of a field value: the empty type for an empty
// value; the strict reading, or the lenient one when that fails or the value
// holds RFC 2231 sections. Never fails.
Media parseMediaHeader(std::string_view value);
// The strict RFC 2045 reading; nothing on any syntax error or a repeated
// parameter.
std::optional<Media> parseMediaStrict(std::string_view value);
// The lenient reading: cut at ";" outside quotes, "name=value" pieces, RFC
// 2231 sections joined in order, percent-decoded and converted.
Media parseMediaLenient(std::string_view value);
// Pieces of a value cut at every ";" outside double quotes; empty ones kept.
std::vector<std::string> splitParams(std::string_view value);
// The sections of one parameter joined, decoded and converted to UTF-8.
std::string joinRFC2231(std::vector<rfc2231Seg> segs);
// A trimmed parameter value without its quotes and escapes.
std::string unquote(std::string_view value);
// The RFC 2045 tspecials, and the token characters: printable ASCII other
// than those.
bool isTSpecial(char c);
bool isTokenChar(char c);

}  // namespace ostrel::mime
