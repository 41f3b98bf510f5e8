/*
 * Tests the Source that hands out access tokens from a stored grant and renews them at the
 * provider. Each test sets up an answer at the fake token endpoint, builds a grant with a chosen
 * time to live, and then compares the token handed out with two records: the requests the endpoint
 * saw and the grants passed to the save callback. Time moves only when a test advances the fake
 * clock, so the renewal limit can be checked to the second.
 */
#include "oauth/source.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/event.h"
#include "fake_provider.h"
#include "oauth/session_expired.h"
#include "oauth/signin.h"

namespace ostrel::oauth {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::jsonAnswer;

constexpr const char* kToken = "oauth2.googleapis.com/token";

struct SourceTest : ::testing::Test {
  FakeProvider fake;
  base::FakeWallClock clock{base::Time::Unix(1800000000)};
  std::vector<Grant> saved;
  // Guards the save callback, which can run on the threads of the concurrency test. The tests read
  // the list without it, once those threads have been joined.
  std::mutex savedMu;

  // A Google grant whose token has left seconds to live (0: no expiry).
  Grant grant(std::chrono::seconds left) {
    Grant g;
    g.Provider = "google";
    g.Client = {"gid", "gsecret", ""};
    g.Token.AccessToken = "held";
    g.Token.RefreshToken = "refresh-1";
    g.Token.TokenType = "Bearer";
    if (left.count() != 0) g.Token.Expiry = clock.Now().Add(left);
    return g;
  }
  // The callback and the clock pointer both refer to the fixture, so a source must not outlive it.
  // The check is an EXPECT because googletest's ASSERT macros need a function that returns void.
  std::shared_ptr<Source> source(Grant g) {
    auto s = NewSource(std::move(g),
                       [this](const Grant& changed) {
                         std::lock_guard lock(savedMu);
                         saved.push_back(changed);
                       },
                       &clock);
    EXPECT_TRUE(s);
    return *s;
  }
  // Answers refreshes with "fresh-N", a new refresh token when asked.
  void answerRefresh(bool newRefresh, int64_t expiresIn = 3600) {
    // The handler outlives this call, so it shares ownership of the counter, and copies of the
    // handler keep counting together.
    auto n = std::make_shared<std::atomic<int>>(0);
    fake.On(kToken, [n, newRefresh, expiresIn](const net::HTTPServerRequest& r) {
      EXPECT_EQ(r.Param("grant_type"), "refresh_token");
      EXPECT_EQ(r.Param("client_id"), "gid");
      EXPECT_EQ(r.Param("client_secret"), "gsecret");
      // The counter goes up before use: the first answer carries "fresh-1" and, if asked,
      // "refresh-2", the refresh token meant for the second request.
      base::Json j = {{"access_token", "fresh-" + std::to_string(++*n)}, {"token_type", "Bearer"},
                      {"expires_in", expiresIn}, {"id_token", testing::idToken({{"email", "ana@gmail.com"}})}};
      if (newRefresh) j["refresh_token"] = "refresh-" + std::to_string(*n + 1);
      return jsonAnswer(200, j);
    });
  }
  size_t refreshes() { return fake.Seen(kToken).size(); }
};

TEST_F(SourceTest, EarlyRefreshAtFifteenMinutes) {
  answerRefresh(false);
  // Exactly 15 minutes left is still good.
  auto s = source(grant(15min));
  auto a = s->Token();
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Token, "held");
  EXPECT_EQ(refreshes(), 0u);
  EXPECT_TRUE(saved.empty());

  // 14:59 left: refreshed first; the old refresh token is kept.
  s = source(grant(14min + 59s));
  a = s->Token();
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Token, "fresh-1");
  EXPECT_TRUE(a->Expiry.Equal(clock.Now().Add(1h)));
  EXPECT_EQ(refreshes(), 1u);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Token.AccessToken, "fresh-1");
  EXPECT_EQ(saved[0].Token.RefreshToken, "refresh-1");
  EXPECT_EQ(saved[0].Client, (Client{"gid", "gsecret", ""}));
  // The saved token still carries the answer's ID token for a new identity.
  auto id = IdentityOf(saved[0].Token);
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(id->Email, "ana@gmail.com");
  EXPECT_EQ(fake.Seen(kToken)[0].Param("refresh_token"), "refresh-1");

  // The fresh token is handed out as is, and not saved again.
  a = s->Token();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Token, "fresh-1");
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(SourceTest, NoExpiryAndShortLifetimes) {
  answerRefresh(true, 600);
  auto s = source(grant(0s));
  // A token without an expiry stays good however much time passes, so a year later it is still
  // handed out.
  clock.Advance(std::chrono::hours(24 * 365));
  auto a = s->AccessToken();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, "held");
  EXPECT_EQ(refreshes(), 0u);

  // Tokens living 10 minutes are renewed on every call, and the refresh
  // token the provider rotates is the one used next.
  s = source(grant(10min));
  // Each new token lives 600 seconds, less than the 15 minutes required, so every call renews.
  // Call i sends "refresh-i" and receives "fresh-i" with "refresh-(i+1)", which leaves "refresh-4"
  // in the grant after three calls.
  for (int i = 1; i <= 3; i++) {
    a = s->AccessToken();
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(*a, "fresh-" + std::to_string(i));
  }
  auto seen = fake.Seen(kToken);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Param("refresh_token"), "refresh-1");
  EXPECT_EQ(seen[2].Param("refresh_token"), "refresh-3");
  EXPECT_EQ(s->Current().Token.RefreshToken, "refresh-4");
}

TEST_F(SourceTest, RefreshAfterARefusal) {
  answerRefresh(false);
  auto s = source(grant(1h));
  // A token older than the held one: another caller renewed already.
  auto a = s->Refresh("older");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Token, "held");
  EXPECT_EQ(refreshes(), 0u);
  // The held token itself refused: renewed although it looks valid.
  a = s->Refresh("held");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Token, "fresh-1");
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(saved.size(), 1u);
  // The source now holds "fresh-1", so "held" has become the older token. A late caller reporting
  // it gets the new one without a second renewal.
  a = s->Refresh("held");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Token, "fresh-1");
  EXPECT_EQ(refreshes(), 1u);
}

// Only the invalid_grant code means the user must sign in again; the other failures keep the
// "refresh access token: " prefix. After each failure the grant still has its old token, and
// nothing is saved.
TEST_F(SourceTest, Failures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool expired;
  } cases[] = {
      {"revoked", 400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})", true},
      {"other code", 400, R"({"error":"invalid_client"})", false},
      {"server error", 503, "busy", false},
      {"no access token", 200, R"({"token_type":"Bearer"})", false},
      {"not json", 200, "<html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.On(kToken, [&c](const net::HTTPServerRequest&) {
      return net::HTTPServerResponse{c.status, "application/json", c.body, {}};
    });
    // One minute left is within the renewal limit, so Token has to ask the provider. If that fails
    // the caller gets the error, not the old token that still has a minute to live.
    auto s = source(grant(1min));
    auto a = s->Token();
    ASSERT_FALSE(a);
    EXPECT_EQ(base::Is(a.error(), ErrSessionExpired), c.expired) << a.error().Text();
    if (!c.expired) {
      EXPECT_EQ(a.error().Text().rfind("refresh access token: ", 0), 0u) << a.error().Text();
    }
    EXPECT_EQ(s->Current().Token.AccessToken, "held");
  }
  EXPECT_TRUE(saved.empty());

  Grant g = grant(1h);
  g.Provider = "yahoo";
  // An unknown provider is turned down when the source is built, before a token is requested.
  auto s = NewSource(g, nullptr);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "unknown OAuth provider \"yahoo\"");
}

// The handler reports that the first renewal has begun and then holds it open, so the second
// caller starts while it is unfinished. Whether that caller arrives during the renewal or just
// after it, it must get the same token from a single request.
TEST_F(SourceTest, ConcurrentCallersShareOneRefresh) {
  base::Event asked, release;
  fake.On(kToken, [&](const net::HTTPServerRequest&) {
    asked.Set();
    release.Wait();
    return jsonAnswer(200, {{"access_token", "fresh"}, {"expires_in", 3600}});
  });
  auto s = source(grant(1min));
  base::Result<std::string> first, second;
  std::thread a([&] { first = s->AccessToken(); });
  asked.Wait();
  std::thread b([&] { second = s->AccessToken(); });
  release.Set();
  // The results are written by the two threads, so they may only be read after both joins.
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "fresh");
  EXPECT_EQ(*second, "fresh");
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(saved.size(), 1u);
}

}  // namespace
}  // namespace ostrel::oauth
