// OAuth sign-in of the engine against our IMAP server, whose session takes
// one XOAUTH2 token and refuses others with NO [AUTHENTICATIONFAILED].
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/conn.h"
#include "engine/fixture.h"
#include "imapserver/memory/store.h"
#include "imapserver/server.h"
#include "net/conn.h"
#include "oauth/xoauth_session.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;
using oauth::testing::XOAuthServer;


// An engine with one "google" account on the server; the callbacks hand out
// the given tokens and count their calls.
struct OnServer {
  XOAuthServer srv{imap::CapSet{"IMAP4rev1", "IDLE"}};
  std::unique_ptr<Fixture> f;
  std::atomic<int> creds{0}, refreshes{0};
  std::vector<std::string> refused;  // tokens RefreshOAuth was told of
  std::mutex mu;
  int64_t id = 0;

  // An empty token: a password account whose password is wrong.
  OnServer(std::string token, std::optional<std::string> refreshed, base::Duration life = {}) {
    Options o;
    o.SyncInterval = 10h;
    o.Credentials = [this, token, life](const store::Account&) -> base::Result<Credentials> {
      ++creds;
      base::Time expiry = life == base::Duration{} ? base::Time() : f->wall.Now().Add(life);
      return Credentials{"wrong", token, expiry};
    };
    if (refreshed) {
      o.RefreshOAuth = [this, refreshed](const store::Account&, const std::string& bad) -> base::Result<Credentials> {
        ++refreshes;
        std::lock_guard lock(mu);
        refused.push_back(bad);
        return Credentials{"", *refreshed, {}};
      };
    }
    f = std::make_unique<Fixture>(o);
    id = f->addAccount("ann@example.com", {"127.0.0.1", srv.listener->Port(), "none"}, token.empty() ? "" : "google",
                       "ann");
    f->e->AddAccount(f->stored(id));
  }
  std::shared_ptr<Worker> worker() { return f->worker(id); }
};

TEST(OAuthSignIn, RefusedTokenIsRefreshedOnce) {
  OnServer s("stale-token", "good-token");
  s.f->waitState(s.id, StateIdle);
  auto w = s.worker();
  until([&] { return w->watching(); });
  // One refresh for the first refusal; the second connection signs in with
  // the stale token again, is refused and refreshes once more: never twice
  // for one attempt, never in a loop.
  EXPECT_GE(s.refreshes, 1);
  EXPECT_LE(s.refreshes, 2);
  std::lock_guard lock(s.mu);
  for (const auto& t : s.refused) EXPECT_EQ(t, "stale-token");
  EXPECT_TRUE(s.f->e->Errors().empty());
}

TEST(OAuthSignIn, RefreshedTokenRefusedAgainNeedsSignIn) {
  OnServer s("stale-token", "also-bad");
  auto st = s.f->waitState(s.id, StateSignIn);
  EXPECT_EQ(st.Error,
            "la sesión ha caducado: vuelve a iniciar sesión en la cuenta (log in: imap: NO [AUTHENTICATIONFAILED] "
            "Invalid credentials)");
  EXPECT_EQ(s.refreshes, 1);
  auto w = s.worker();
  EXPECT_TRUE(w->signIn.IsSet());
  EXPECT_EQ(s.f->e->Errors().size(), 1u);
}

TEST(OAuthSignIn, RefusalWithoutRefreshNeedsSignInAtOnce) {
  for (const char* token : {"stale-token", ""}) {
    SCOPED_TRACE(*token ? "token without refresh" : "password");
    OnServer s(token, std::nullopt);
    s.f->waitState(s.id, StateSignIn, "NO [AUTHENTICATIONFAILED]");
    EXPECT_EQ(s.refreshes, 0);
    EXPECT_EQ(s.f->e->Errors().size(), 1u);
  }
}

TEST(OAuthSignIn, RenewalDuringIdleReconnectsQuietly) {
  OnServer s("good-token", std::nullopt, 10min);
  s.f->waitState(s.id, StateIdle);
  auto w = s.worker();
  until([&] { return w->watching() && w->kick.Waiters() > 0; });
  EXPECT_EQ(s.creds, 2);
  size_t lines = s.f->log().size();
  // Renewal comes 5 minutes before expiry: both connections go and come
  // back with fresh credentials, without an error state.
  s.f->wall.Advance(5min);
  s.f->clock.Advance(5min);
  until([&] { return s.creds == 4 && w->watching() && w->kick.Waiters() > 0; });
  s.f->waitState(s.id, StateIdle);
  EXPECT_EQ(s.f->log().size(), lines);
  EXPECT_TRUE(s.f->e->Errors().empty());
}

}  // namespace
}  // namespace ostrel::engine
