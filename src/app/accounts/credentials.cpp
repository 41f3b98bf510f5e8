/*
 * Hands out passwords and OAuth access tokens from one cached token source per account, and keeps
 * the stored grants in step with those sources. A request goes through tokenSource, which answers
 * from srcs or reads, decodes and builds under the account's write lock; a refresh comes back
 * through the save callback to saved, which writes only for the source still cached. New and
 * deleted grants take the same write lock, so store and cache change together for each account.
 * The rest records the provider's OAuth client setting and refreshes account pictures in the
 * background, writing to the store first and to the UI list after.
 */
#include "app/accounts/credentials.h"

#include "app/accounts/account_setup.h"
#include "app/common/services.h"
#include "base/format.h"
#include "oauth/session_expired.h"
#include "oauth/signin.h"
#include "store/store.h"

namespace ostrel::app {

namespace {

// Given to each account's request separately, so one slow answer does not use up another account's
// time.
constexpr auto kPictureLimit = std::chrono::seconds(30);

engine::Credentials fromAccess(const oauth::Access& a) {
  engine::Credentials c;
  c.Token = a.Token;
  c.Expiry = a.Expiry;
  return c;
}

}  // namespace

Tokens::Tokens(std::shared_ptr<platform::Passwords> pw, base::Logger& log, const base::WallClock* wall)
    : pw_(std::move(pw)), log_(&log), wall_(wall) {}

// The way to create Tokens: self_ can be set only once a shared_ptr owns the object. With self_
// empty, the callback made in build could not lock it and refreshed grants would not be stored.
std::shared_ptr<Tokens> newTokens(std::shared_ptr<platform::Passwords> pw, base::Logger& log,
                                  const base::WallClock* wall) {
  auto t = std::make_shared<Tokens>(std::move(pw), log, wall);
  t->self_ = t;
  return t;
}

base::Result<engine::Credentials> Tokens::credentials(const store::Account& a) {
  // A non-empty Auth marks an OAuth account; with an empty one the stored entry is the password
  // itself.
  if (!a.Auth.empty()) {
    auto src = tokenSource(a.ID);
    if (!src) return base::Fail(src.error());
    auto t = (*src)->Token();
    if (!t) return base::Fail(t.error());
    return fromAccess(*t);
  }
  auto secret = pw_->Get(a.ID);
  if (!secret) return base::Fail(base::Errorf("leer la contraseña del llavero: %w", secret.error()));
  engine::Credentials c;
  c.Password = std::move(*secret);
  return c;
}

// Does not look at a.Auth, so it is for OAuth accounts only: for a password account, tokenSource
// would try to decode the password as a grant.
base::Result<engine::Credentials> Tokens::refreshOAuth(const store::Account& a, const std::string& refused) {
  auto src = tokenSource(a.ID);
  if (!src) return base::Fail(src.error());
  auto t = (*src)->Refresh(refused);
  if (!t) return base::Fail(t.error());
  return fromAccess(*t);
}

// Returns the account's mutex unlocked, created on first use. mu is released on return, so a
// caller waiting for this mutex never blocks the other accounts. Entries stay in the map, also
// after deleteCredentials, so everyone who asks for an account gets the same mutex.
std::shared_ptr<std::mutex> Tokens::writeLock(int64_t account) {
  std::lock_guard l(mu);
  auto& m = writes[account];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

base::Result<std::shared_ptr<oauth::Source>> Tokens::tokenSource(int64_t account) {
  {
    std::lock_guard l(mu);
    // The common path: a cached source needs neither the write lock nor the password store.
    if (auto it = srcs.find(account); it != srcs.end()) return it->second;
  }
  auto out = flight_.Do(std::to_string(account), [&]() -> base::Result<std::shared_ptr<oauth::Source>> {
    // Under the account's write lock, so a grant replaced meanwhile is either
    // read here whole or replaces what this builds.
    auto w = writeLock(account);
    std::lock_guard wl(*w);
    {
      std::lock_guard l(mu);
      // Looked up again because saveGrant may have cached a source while this thread waited for
      // the write lock; building another would displace it.
      if (auto it = srcs.find(account); it != srcs.end()) return it->second;
    }
    auto secret = pw_->Get(account);
    if (!secret) {
      // An account without an entry has to sign in again, so it gets the session error and not a
      // password store error.
      if (base::Is(secret.error(), platform::ErrNotFound)) return base::Fail(oauth::ErrSessionExpired);
      return base::Fail(base::Errorf("leer la autorización del llavero: %w", secret.error()));
    }
    auto g = oauth::Decode(*secret);
    if (!g) return base::Fail(g.error());
    auto src = build(account, std::move(*g));
    if (!src) return src;
    std::lock_guard l(mu);
    srcs[account] = *src;
    return src;
  });
  return std::move(out.result);
}

base::Result<std::shared_ptr<oauth::Source>> Tokens::build(int64_t account, oauth::Grant g) {
  // The callback names its own source, known only once it is built.
  auto me = std::make_shared<const oauth::Source*>(nullptr);
  // A weak pointer, since srcs owns the source and the source owns this callback: a shared one
  // would form a cycle and keep Tokens alive for good.
  std::weak_ptr<Tokens> weak = self_;
  auto src = oauth::NewSource(
      std::move(g),
      [weak, account, me](const oauth::Grant& changed) {
        if (auto t = weak.lock()) t->saved(account, *me, changed);
      },
      wall_);
  if (!src) return src;
  *me = src->get();
  return src;
}

// Runs under the source's own lock.
void Tokens::saved(int64_t account, const oauth::Source* src, const oauth::Grant& g) {
  // With the write lock held, the check below and the write are one step: saveGrant or
  // deleteCredentials cannot slip in between and have its result overwritten by this older grant.
  auto w = writeLock(account);
  std::lock_guard wl(*w);
  {
    std::lock_guard l(mu);
    auto it = srcs.find(account);
    // Replaced or removed meanwhile: the stored grant is newer than this one.
    if (it == srcs.end() || it->second.get() != src) return;
  }
  // A failed write is only logged: the running source goes on with the grant it holds in memory.
  if (auto st = writeEntry(account, g); !st) log_->Printf("save sign-in of account %d: %v", account, st.error());
  // Runs with the account's write lock still held, so onPicture must not call saveGrant or
  // deleteCredentials for this account on this thread.
  if (auto id = oauth::IdentityOf(g.Token); id && !id->Picture.empty() && onPicture) onPicture(account, id->Picture);
}

base::Result<std::string> Tokens::encodeStored(int64_t account, const oauth::Grant& g) {
  oauth::Grant kept = g;
  // Works on a copy, so the caller's grant keeps its access token. The lifetime goes too, as it
  // describes the token just removed.
  kept.Token.AccessToken.clear();
  kept.Token.ExpiresIn = 0;
  auto text = oauth::Encode(kept);
  if (!text) return text;
  if (auto st = platform::CheckSecretSize(account, *text); !st) return base::Fail(st.error());
  return text;
}

base::Status Tokens::writeEntry(int64_t account, const oauth::Grant& g) {
  auto text = encodeStored(account, g);
  if (!text) return base::Fail(text.error());
  return pw_->Set(account, *text);
}

base::Status Tokens::saveGrant(int64_t account, const oauth::Grant& g) {
  auto w = writeLock(account);
  std::lock_guard wl(*w);
  // Written before the cache changes: if the store refuses, the old source and the old entry still
  // match.
  if (auto st = writeEntry(account, g); !st) return st;
  // The source of the full grant: its access token is good for now.
  if (auto src = build(account, g); src) {
    std::lock_guard l(mu);
    srcs[account] = *src;
  } else {
    // The new grant is already stored, so the old source must go; the next tokenSource call reads
    // the new entry.
    std::lock_guard l(mu);
    srcs.erase(account);
  }
  return {};
}

base::Status Tokens::replaceGrant(int64_t account, const oauth::Grant& g) { return saveGrant(account, g); }

base::Status Tokens::deleteCredentials(int64_t account) {
  auto w = writeLock(account);
  std::lock_guard wl(*w);
  base::Status st = pw_->Delete(account);
  std::lock_guard l(mu);
  srcs.erase(account);
  return st;
}

void setOAuthClient(store::Store& st, base::Logger& log, const oauth::Client& c, const oauth::Provider& p) {
  if (c == oauth::DefaultClient(p)) {
    (void)st.SetSetting("oauth." + p.ID, "");
    return;
  }
  if (auto s = st.SetSetting("oauth." + p.ID, oauth::EncodeClient(c)); !s) log.Printf("save OAuth client: %v", s.error());
}

void AccountSetup::setPicture(int64_t account, const std::string& picture) {
  std::shared_ptr<store::Store> st = s_.Store();
  auto acc = st->Account(account);
  // An unchanged picture ends here, with no store write and no update of the list.
  if (!acc || acc->Picture == picture) return;
  if (auto s = st->SetAccountPicture(account, picture); !s) {
    s_.Log().Printf("save photo of account %d: %v", account, s.error());
    return;
  }
  Services* a = &s_;
  // The list is read inside the UI task, not before it, so changes made meanwhile are kept. If the
  // account has left the list by then, nothing is set.
  s_.update([a, account, picture] {
    std::vector<store::Account> list = a->accounts.Peek();
    bool found = false;
    for (auto& x : list) {
      if (x.ID != account) continue;
      x.Picture = picture;
      found = true;
    }
    if (found) a->accounts.Set(std::move(list));
  });
}

void AccountSetup::refreshPictures() {
  std::shared_ptr<Core> core = s_.core();
  if (core->cancelled()) return;
  auto accounts = core->store->Accounts();
  if (!accounts) return;
  AccountSetup* a = this;
  for (const store::Account& acc : *accounts) {
    if (acc.Auth.empty()) continue;
    // The task owns core, tokens and its own copy of the account, since the loop's variables are
    // gone when it runs.
    s_.go([a, core, tokens = tokens, acc] {
      if (core->cancelled()) return;
      auto src = tokens->tokenSource(acc.ID);
      if (!src) return;
      auto [ctx, cancel] = base::WithTimeout(core->bgCtx, kPictureLimit, *core->timings.Clock);
      auto pic = (*src)->Picture(ctx);
      cancel();
      // An empty picture leaves the stored one in place, and a request cut short by shutdown is
      // not logged as a failure.
      if (pic && !pic->empty() && !core->cancelled()) {
        a->setPicture(acc.ID, *pic);
      } else if (!pic && !core->cancelled()) {
        core->log->Printf("photo of %s: %v", acc.Email, pic.error());
      }
    });
  }
}

}  // namespace ostrel::app
