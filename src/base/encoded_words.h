// RFC 2047 encoded words ("=?charset?B?text?=", "=?charset?Q?text?=") in
// header values. The splitting and the B and Q decoding live here once; the
// message format and the IMAP library each bring their charsets as a hook.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::base {

struct WordCharsets {
  // The bytes of one charset (lower case, an RFC 2231 "*language" suffix
  // removed) as UTF-8; fails when the charset is unknown or the bytes are not
  // valid in it. Required.
  std::function<Result<std::string>(std::string_view charset, std::string_view bytes)> Convert;
  // What a single word becomes when Convert refuses it; unset, the refusal
  // fails the whole value.
  std::function<std::string(std::string_view charset, std::string_view bytes)> Repair;
  // Text outside words; unset, it is kept as written.
  std::function<std::string(std::string_view text)> Outside;
};

// The value with every well-formed encoded word decoded. Blanks between two
// adjacent words vanish, and the bytes of a run of adjacent words in the same
// charset are converted together, so a character split across words
// survives; when the run does not convert, each word is converted on its own,
// so a bad word spoils nothing beyond itself. A malformed word (its syntax, a
// bad base64 text or Q escape, a line break inside) stays as written. Linear
// in the value's length. Fails only with Convert's error when Repair is unset.
Result<std::string> DecodeEncodedWords(std::string_view value, const WordCharsets& charsets);

}  // namespace ostrel::base
