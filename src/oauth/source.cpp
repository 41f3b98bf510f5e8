/*
 * Keeps an account's access token fresh and hands it out. Two copies matter: src_ is the token to
 * work with, which may be cut down to its refresh token to force a renewal, and grant_.Token is
 * the last full one, passed to save_ when it changes. Token and Refresh take mu_ and leave the
 * work to step, so callers on several threads wait for one renewal.
 */
#include "oauth/source.h"

#include "base/format.h"
#include "oauth/session_expired.h"

namespace ostrel::oauth {

namespace {

// Refreshed this long before the expiry, so a long IMAP command or a send
// does not outlive its token.
constexpr auto kEarly = std::chrono::minutes(15);

// Tells step whether there is something to save: a token reused as it was compares equal.
bool sameToken(const oauth::Token& a, const oauth::Token& b) {
  return a.AccessToken == b.AccessToken && a.RefreshToken == b.RefreshToken && a.TokenType == b.TokenType &&
         a.Expiry == b.Expiry;
}

}  // namespace

Source::Source(Grant g, Config cfg, SaveFunc save, const base::WallClock* clock)
    : grant_(std::move(g)), cfg_(std::move(cfg)), save_(std::move(save)), clock_(clock) {
  src_ = grant_.Token;
}

base::Result<std::shared_ptr<Source>> NewSource(Grant grant, SaveFunc save, const base::WallClock* clock) {
  auto [p, found] = ByID(grant.Provider);
  if (!found) return base::Fail(base::Errorf("unknown OAuth provider %q", grant.Provider));
  Config cfg = config(p, grant.Client, "");
  if (!clock) clock = &base::SystemWallClock();
  return std::shared_ptr<Source>(new Source(std::move(grant), std::move(cfg), std::move(save), clock));
}

// The caller must hold mu_, which stays held during the request and save_. forced skips the early
// renewal, since Refresh has already emptied src_.
base::Result<Access> Source::step(bool forced) {
  auto fetch = [&]() -> base::Result<oauth::Token> {
    if (src_.Valid(*clock_)) return src_;
    auto t = refreshToken(base::Context::Background(), cfg_, src_.RefreshToken, *clock_);
    if (!t) return base::Fail(t.error());
    src_ = *t;
    return t;
  };
  auto t = fetch();
  // A token with 10 minutes left is still valid but under the 15 of kEarly, so its access part is
  // dropped and fetch has to renew it. A zero expiry means no known end and is left alone.
  if (t && !forced && !t->Expiry.IsZero() && t->Expiry.Sub(clock_->Now()) < kEarly) {
    oauth::Token only;
    only.RefreshToken = t->RefreshToken;
    src_ = only;
    t = fetch();
  }
  if (!t) {
    const auto* te = base::As<TokenError>(t.error());
    // The refresh token itself was refused, so trying again cannot help; other failures keep their
    // cause.
    if (te && te->Code == "invalid_grant") return base::Fail(ErrSessionExpired);
    return base::Fail(base::Errorf("refresh access token: %w", t.error()));
  }
  if (!sameToken(*t, grant_.Token)) {
    grant_.Token = *t;
    if (save_) save_(grant_);
  }
  return Access{t->AccessToken, t->Expiry};
}

base::Result<Access> Source::Token() {
  std::lock_guard lock(mu_);
  return step(false);
}

base::Result<std::string> Source::AccessToken() {
  auto a = Token();
  if (!a) return base::Fail(a.error());
  return a->Token;
}

base::Result<Access> Source::Refresh(std::string_view refused) {
  std::lock_guard lock(mu_);
  // Two threads may both be refused with token "A". The first renews it to "B"; the second still
  // passes "A", which no longer matches, and gets "B" without another forced renewal.
  if (refused == grant_.Token.AccessToken) {
    oauth::Token only;
    only.RefreshToken = grant_.Token.RefreshToken;
    src_ = only;
    return step(true);
  }
  return step(false);
}

Grant Source::Current() const {
  std::lock_guard lock(mu_);
  return grant_;
}

}  // namespace ostrel::oauth
