// What the sync engine signs in with: an account's password or a valid OAuth
// access token from its cached token source, and the grants behind those
// sources as the password store keeps them. Also the OAuth client setting of
// each provider.
//
// Locks: a token source's own lock, then the account's write lock, then mu.
// mu is never held while the password store is read or written, so a slow
// store stalls only the account it is asked about.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/log.h"
#include "base/single_flight.h"
#include "engine/engine.h"
#include "oauth/grant.h"
#include "oauth/source.h"
#include "platform/passwords.h"
#include "store/records.h"

namespace ostrel::store {
class Store;
}

namespace ostrel::app {

// Shared with the engine's threads, so it outlives the application object
// while a connection still asks.
class Tokens {
 public:
  // wall: the clock token expiry is judged on (null: the system's).
  Tokens(std::shared_ptr<platform::Passwords> pw, base::Logger& log, const base::WallClock* wall = nullptr);

  // The engine's callbacks; any thread. An OAuth account gets a valid
  // access token (refreshed when fewer than 15 minutes remain), a password
  // account its password or "leer la contraseña del llavero: %w".
  base::Result<engine::Credentials> credentials(const store::Account& a);
  // A forced refresh when refused is still the held token, else the held one.
  base::Result<engine::Credentials> refreshOAuth(const store::Account& a, const std::string& refused);

  // The account's cached source, else one built from its stored grant; two
  // callers at once build one. No entry: oauth::ErrSessionExpired; another
  // read failure "leer la autorización del llavero: %w"; a grant that does
  // not decode, its decoding error.
  base::Result<std::shared_ptr<oauth::Source>> tokenSource(int64_t account);

  // Stores the grant without its access token (that lives only in memory)
  // and caches a source built from the full grant, so the next connection
  // uses the token just issued. An entry over the password store's limit is
  // refused, never cut; on any failure the cached source stays.
  base::Status saveGrant(int64_t account, const oauth::Grant& g);
  // The same for a grant that replaces the stored one: an older source's
  // later refreshes never write over it.
  base::Status replaceGrant(int64_t account, const oauth::Grant& g);
  // Deletes the account's entry, then forgets its source. The store's error
  // is returned (the source is forgotten either way).
  base::Status deleteCredentials(int64_t account);

  // The entry a grant is stored as: without its access token.
  static base::Result<std::string> encodeStored(int64_t account, const oauth::Grant& g);

  // A refreshed token carried this picture of the account; set by the
  // application, called on the refreshing thread.
  std::function<void(int64_t account, const std::string& picture)> onPicture;

 private:
  std::shared_ptr<std::mutex> writeLock(int64_t account);
  // Builds a source whose save callback writes only while it is the cached one.
  base::Result<std::shared_ptr<oauth::Source>> build(int64_t account, oauth::Grant g);
  void saved(int64_t account, const oauth::Source* src, const oauth::Grant& g);
  base::Status writeEntry(int64_t account, const oauth::Grant& g);

  std::shared_ptr<platform::Passwords> pw_;
  base::Logger* log_;
  const base::WallClock* wall_;
  std::weak_ptr<Tokens> self_;
  friend std::shared_ptr<Tokens> newTokens(std::shared_ptr<platform::Passwords>, base::Logger&,
                                           const base::WallClock*);

  std::mutex mu;  // guards srcs and writes
  std::map<int64_t, std::shared_ptr<oauth::Source>> srcs;
  std::map<int64_t, std::shared_ptr<std::mutex>> writes;
  base::SingleFlight<std::shared_ptr<oauth::Source>> flight_;
};

std::shared_ptr<Tokens> newTokens(std::shared_ptr<platform::Passwords> pw, base::Logger& log,
                                  const base::WallClock* wall = nullptr);

// Records the client a sign-in used for the provider: an empty "oauth.<id>"
// when it is the built-in one, else its JSON ("save OAuth client: %v" logged
// on failure).
void setOAuthClient(store::Store& st, base::Logger& log, const oauth::Client& c, const oauth::Provider& p);

}  // namespace ostrel::app
