// The token source of one account: valid access tokens from its grant,
// refreshed ahead of their expiry, every change handed to a save callback;
// and the account's send-as list and profile picture, which spend them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "oauth/grant.h"

namespace ostrel::oauth {

// An access token and its expiry (zero: none given).
struct Access {
  std::string Token;
  base::Time Expiry;
};

// One send-as address of the Gmail settings API.
struct SendAs {
  std::string SendAsEmail;     // "sendAsEmail"
  std::string DisplayName;     // "displayName"
  std::string ReplyToAddress;  // "replyToAddress"
  bool IsPrimary = false;      // "isPrimary"
  bool IsDefault = false;      // "isDefault"
  std::string VerificationStatus;  // "verificationStatus"
};

// Gets the whole grant after each change (its token with the answer's extra
// fields, so IdentityOf can read a new ID token); runs under the source's
// lock, so it must not call back into the same source.
using SaveFunc = std::function<void(const Grant&)>;

class Source {
 public:
  // ---- tokens

  // The held token while it has more than 15 minutes left (or no expiry);
  // otherwise a refresh first (30 s). "invalid_grant" gives
  // ErrSessionExpired, any other failure "refresh access token: %w", the
  // grant unchanged. A new token is saved. Blocks other callers meanwhile.
  base::Result<Access> Token();
  base::Result<std::string> AccessToken();
  // After a server refused refused: a forced refresh when it is the held
  // token; otherwise the held token (renewed already by another caller).
  base::Result<Access> Refresh(std::string_view refused);
  // A copy of the grant as it stands.
  Grant Current() const;

  // ---- send-as and picture

  // The addresses a Gmail account may send as: primary or "accepted" ones,
  // in the answer's order; empty for other providers. 403 for a disabled
  // API gives "activa la Gmail API en el proyecto de Google Cloud de Ostrel",
  // other statuses "Gmail send-as: %s". Token errors come unchanged.
  base::Result<std::vector<oauth::SendAs>> SendAs(const base::Context& ctx);
  // The profile picture: Google's picture address, Microsoft's photo as a
  // "data:" address (at most 1 MiB of it), or "" for none.
  base::Result<std::string> Picture(const base::Context& ctx);

 private:
  friend base::Result<std::shared_ptr<Source>> NewSource(Grant, SaveFunc, const base::WallClock*);
  Source(Grant g, Config cfg, SaveFunc save, const base::WallClock* clock);
  base::Result<Access> step(bool forced);
  base::Result<std::string> photoToken(const base::Context& ctx);

  mutable std::mutex mu_;
  Grant grant_;
  Config cfg_;
  oauth::Token src_;  // what the refreshing source holds
  SaveFunc save_;
  const base::WallClock* clock_;
};

// Finds the grant's provider ("unknown OAuth provider %q" when none) and
// builds its source; nothing goes to the network. clock: the wall clock
// expiry is judged on (null: the system's).
base::Result<std::shared_ptr<Source>> NewSource(Grant grant, SaveFunc save,
                                                const base::WallClock* clock = nullptr);

}  // namespace ostrel::oauth
