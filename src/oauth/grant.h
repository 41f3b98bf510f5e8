// A completed sign-in as it is kept in the password store.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "oauth/provider.h"
#include "oauth/token.h"

namespace ostrel::oauth {

// JSON keys "provider", "client" and "token"; the token has "access_token",
// "token_type" and "refresh_token" (both left out when empty), "expiry" (RFC
// 3339, always written, "0001-01-01T00:00:00Z" for none) and "expires_in"
// (left out when 0). Extra fields of the token answer are not kept.
struct Grant {
  std::string Provider;
  oauth::Client Client;
  oauth::Token Token;
};

base::Result<std::string> Encode(const Grant& g);
// Malformed JSON fails with "read sign-in: %w". A grant without a token or
// without a refresh token fails with ErrSessionExpired; *partial (when given)
// then holds what was decoded.
base::Result<Grant> Decode(std::string_view text, Grant* partial = nullptr);

// RFC 3339 with nanoseconds as needed, in the time's own offset.
std::string formatRFC3339(base::Time t);
// Reads "2006-01-02T15:04:05[.frac](Z|±hh:mm)"; "T" and "Z" in either case.
base::Result<base::Time> parseRFC3339(std::string_view s);

}  // namespace ostrel::oauth
