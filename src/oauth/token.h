// OAuth tokens and the requests to a token endpoint: the code exchange and
// the refresh with a refresh token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "base/time.h"
#include "oauth/provider.h"

namespace ostrel::oauth {

struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  base::Time Expiry;      // zero: the provider gave none
  int64_t ExpiresIn = 0;  // seconds, as the answer said
  base::Json raw;         // the whole answer, for its extra fields (not stored)

  // A string field of the answer ("id_token"), or "" when absent or not a string.
  std::string Extra(std::string_view key) const;
  // Has an access token and is not within 10 s of its expiry.
  bool Valid(const base::WallClock& clock) const;
};

// A token endpoint's refusal, attached to the error as its detail.
struct TokenError {
  std::string Code;         // "invalid_grant"…; may be empty
  std::string Description;  // "error_description"
  std::string StatusText;   // "400 Bad Request"
};

// POSTs grant_type and the fields to the configuration's token endpoint with
// the client credentials as its style says. Errors: "oauth2: …" with a
// TokenError detail for a refusal (any status but 2xx), a transport error,
// an answer that cannot be read or has no access token. Expiry is counted
// from clock's Now(). An answer without a new refresh token keeps oldRefresh.
base::Result<Token> retrieveToken(const base::Context& ctx, const Config& cfg, Params fields,
                                  const base::WallClock& clock, std::string_view oldRefresh = {});

// Fields in order as an application/x-www-form-urlencoded body.
std::string encodeForm(const Params& fields);

base::Result<Token> refreshToken(const base::Context& ctx, const Config& cfg, std::string_view refresh,
                                 const base::WallClock& clock);

// Answers of the APIs tokens are spent on are kept up to 1 MiB.
inline constexpr size_t kMaxAnswer = size_t{1} << 20;

// GETs url with "Authorization: Bearer <token>"; the body is cut at
// kMaxAnswer (the rest is read and dropped), the status left to the caller.
base::Result<net::HTTPResponse> getWithBearer(const base::Context& ctx, const std::string& url,
                                              const std::string& token);

}  // namespace ostrel::oauth
