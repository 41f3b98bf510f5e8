// Credentials for the engine, token sources, stored grants and their limit,
// account pictures, and removing an account with its secret.
#include "app/accounts/credentials.h"

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "app/account_fixture.h"
#include "base/event.h"
#include "oauth/fake_provider.h"
#include "oauth/session_expired.h"

namespace ostrel::app {
namespace {

using namespace std::chrono_literals;
using oauth::testing::FakeProvider;
using oauth::testing::jsonAnswer;
using testing::Fixture;

// Host and path under which the fake provider receives refresh requests.
constexpr const char* kTokenPath = "oauth2.googleapis.com/token";

// Everything but the two tokens and the expiry is fixed. Access comes before refresh, and both are
// strings, so a swap would compile.
oauth::Grant grantOf(std::string access, std::string refresh, base::Time expiry) {
  oauth::Grant g;
  g.Provider = "google";
  g.Client = {"gid", "gsecret", ""};
  g.Token.AccessToken = std::move(access);
  g.Token.RefreshToken = std::move(refresh);
  g.Token.TokenType = "Bearer";
  g.Token.Expiry = expiry;
  return g;
}

// Auth is what makes credentials() look for a grant; an account without it gets a password, as the
// tests below rely on.
store::Account oauthAccount(int64_t id) {
  store::Account a;
  a.ID = id;
  a.Email = "ana@gmail.com";
  a.Auth = "google";
  return a;
}

// A secret store whose reads for one account wait until released.
class GatedPasswords : public platform::MemoryPasswords {
 public:
  // Counts and may block, so checks on the stored entry call MemoryPasswords::Get directly to go
  // around both.
  base::Result<std::string> Get(int64_t account) override {
    gets++;
    if (account == gated) {
      // Signalled before the wait, so a test that sees entered knows the reader is held inside the
      // store.
      entered.Set();
      open.Wait();
    }
    return MemoryPasswords::Get(account);
  }
  // -1 matches none of the accounts used here. It is a plain integer, so it is set before the
  // threads start.
  int64_t gated = -1;
  std::atomic<int> gets{0};
  base::Event entered, open;
};

// Joins a Tokens object to the gated store and to a fake provider that numbers its answers: the
// first refresh yields "fresh-1". A test can hold a refresh open with holdRefresh and release it
// with refreshGo.
struct TokensTest : ::testing::Test {
  FakeProvider fake;
  base::Logger log;
  std::vector<std::string> lines;
  // Shared, so that a second Tokens object over the same store can stand for another run of the
  // program.
  std::shared_ptr<GatedPasswords> pw = std::make_shared<GatedPasswords>();
  std::shared_ptr<Tokens> tokens;
  std::atomic<int> refreshes{0};
  base::Event refreshEntered, refreshGo;
  std::atomic<bool> holdRefresh{false};

  void SetUp() override {
    log.SetOutput([this](std::string_view l) { lines.emplace_back(l); });
    tokens = newTokens(pw, log);
    fake.On(kTokenPath, [this](const net::HTTPServerRequest& r) {
      EXPECT_EQ(r.Param("grant_type"), "refresh_token");
      int n = ++refreshes;
      // Set before the handler blocks, which tells the test that the refresh is under way.
      refreshEntered.Set();
      if (holdRefresh) refreshGo.Wait();
      return jsonAnswer(200, {{"access_token", "fresh-" + std::to_string(n)},
                              {"token_type", "Bearer"},
                              {"expires_in", 3600}});
    });
  }
  base::Time hourAhead() const { return base::Time::Now().Add(1h); }
};

// The 2400 and 1500 characters together pass the 2560 byte limit, while the refresh token alone
// fits. Saving works just because the access token is left out of the entry.
TEST_F(TokensTest, TheEntryKeepsNoAccessTokenAndStaysWithinTheLimit) {
  oauth::Grant g = grantOf(std::string(2400, 'a'), std::string(1500, 'r'), hourAhead());
  ASSERT_TRUE(tokens->saveGrant(1, g));
  std::string entry = pw->MemoryPasswords::Get(1).value_or("");
  EXPECT_LE(entry.size(), platform::kMaxSecretBytes);
  // A run of 100 letters is enough to find even a shortened access token.
  EXPECT_EQ(entry.find(std::string(100, 'a')), std::string::npos);
  EXPECT_NE(entry.find(std::string(1500, 'r')), std::string::npos);
  // The source saved with it holds the access token: no refresh now.
  auto c = tokens->credentials(oauthAccount(1));
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->Token, g.Token.AccessToken);
  EXPECT_EQ(refreshes.load(), 0);

  // Decoded again (another run), the grant counts as expired: one refresh.
  auto fresh = newTokens(pw, log);
  auto c2 = fresh->credentials(oauthAccount(1));
  ASSERT_TRUE(c2) << c2.error().Text();
  EXPECT_EQ(c2->Token, "fresh-1");
  EXPECT_EQ(refreshes.load(), 1);
  // The source now holds "fresh-1" for an hour, so a second call must not reach the provider.
  ASSERT_TRUE(fresh->credentials(oauthAccount(1)));
  EXPECT_EQ(refreshes.load(), 1);
  // The refreshed grant is stored again, still without its access token.
  entry = pw->MemoryPasswords::Get(1).value_or("");
  EXPECT_EQ(entry.find("fresh-1"), std::string::npos);
  EXPECT_NE(entry.find(std::string(1500, 'r')), std::string::npos);
}

// A refresh token of 3000 characters is over the limit by itself, so leaving out the access token
// cannot help. Neither the stored entry nor the cached source may change then.
TEST_F(TokensTest, AnEntryOverTheLimitIsRefusedWhole) {
  ASSERT_TRUE(tokens->saveGrant(1, grantOf("held", "old", hourAhead())));
  auto st = tokens->saveGrant(1, grantOf("a", std::string(3000, 'r'), hourAhead()));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Text().find("2560"), std::string::npos) << st.error().Text();
  EXPECT_NE(pw->MemoryPasswords::Get(1).value_or("").find("old"), std::string::npos);
  // The cached source stays.
  EXPECT_EQ(tokens->credentials(oauthAccount(1))->Token, "held");
}

// Tells apart what the user has to do: no grant, or one without a refresh token, means signing in
// again, while a missing password and an unreadable entry have errors of their own.
TEST_F(TokensTest, MissingAndUnreadableEntries) {
  auto missing = tokens->credentials(oauthAccount(1));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), oauth::ErrSessionExpired));

  // No Auth, so this account takes the password path.
  store::Account password;
  password.ID = 2;
  auto p = tokens->credentials(password);
  ASSERT_FALSE(p);
  // rfind() from position 0 tests for a prefix; the rest of the text comes from the store.
  EXPECT_EQ(p.error().Text().rfind("leer la contraseña del llavero: ", 0), 0u) << p.error().Text();
  ASSERT_TRUE(pw->Set(2, "s3cret"));
  EXPECT_EQ(tokens->credentials(password)->Password, "s3cret");

  ASSERT_TRUE(pw->Set(3, "not a grant"));
  auto bad = tokens->credentials(oauthAccount(3));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("read sign-in: ", 0), 0u) << bad.error().Text();

  // This entry decodes and even has an access token, but without a refresh token it cannot be
  // renewed and counts as expired.
  ASSERT_TRUE(pw->Set(4, R"({"provider":"google","client":{"id":"gid"},"token":{"access_token":"x"}})"));
  auto noRefresh = tokens->credentials(oauthAccount(4));
  ASSERT_FALSE(noRefresh);
  EXPECT_TRUE(base::Is(noRefresh.error(), oauth::ErrSessionExpired));
}

TEST_F(TokensTest, TwoThreadsBuildOneSource) {
  // Written straight into the store, so no source is cached yet and both threads have to ask for
  // one.
  ASSERT_TRUE(pw->Set(1, *oauth::Encode(grantOf("held", "rt", hourAhead()))));
  pw->gated = 1;
  std::shared_ptr<oauth::Source> first, second;
  std::thread a([&] { first = *tokens->tokenSource(1); });
  // Thread b must not start until a is inside the store, or b might be the one that does the
  // reading.
  pw->entered.Wait();
  std::thread b([&] { second = *tokens->tokenSource(1); });
  // b waits on a's flight (it never reads the store itself).
  pw->open.Set();
  a.join();
  b.join();
  // The same pointer and a single read: two sources would each refresh the grant on their own.
  EXPECT_EQ(first, second);
  EXPECT_EQ(pw->gets.load(), 1);
}

TEST_F(TokensTest, ASlowStoreStallsOnlyItsAccount) {
  ASSERT_TRUE(pw->Set(1, *oauth::Encode(grantOf("one", "rt", hourAhead()))));
  // Encode() keeps the access token, unlike saveGrant(), so account 2 answers "two" where a
  // refresh would give "fresh-1".
  ASSERT_TRUE(pw->Set(2, *oauth::Encode(grantOf("two", "rt", hourAhead()))));
  ASSERT_TRUE(pw->Set(3, "pass"));
  pw->gated = 1;
  std::thread a([&] { (void)tokens->credentials(oauthAccount(1)); });
  pw->entered.Wait();
  // Account 1 is stuck in the store; the others answer at once.
  EXPECT_EQ(tokens->credentials(oauthAccount(2))->Token, "two");
  store::Account p;
  p.ID = 3;
  EXPECT_EQ(tokens->credentials(p)->Password, "pass");
  // Saving for another account must get through as well, not just reading.
  ASSERT_TRUE(tokens->saveGrant(2, grantOf("two-b", "rt2", hourAhead())));
  // Has to come before join(), since the thread stays in the store until then.
  pw->open.Set();
  a.join();
}

// A refresh that ends after the grant was replaced must not write its older refresh token over the
// new entry, or the account would fall back to the old sign-in.
TEST_F(TokensTest, AReplacedGrantSurvivesTheOldSourcesRefresh) {
  // Expiring in 5 minutes: the next token is a refresh.
  ASSERT_TRUE(tokens->saveGrant(1, grantOf("old", "old-rt", base::Time::Now().Add(5min))));
  // Set before the thread starts, so the handler is sure to see it.
  holdRefresh = true;
  std::thread a([&] {
    auto c = tokens->credentials(oauthAccount(1));
    EXPECT_TRUE(c);
  });
  refreshEntered.Wait();
  // The old source holds its lock while it refreshes; the replacement does not wait for it.
  ASSERT_TRUE(tokens->replaceGrant(1, grantOf("new", "new-rt", hourAhead())));
  refreshGo.Set();
  a.join();
  std::string entry = pw->MemoryPasswords::Get(1).value_or("");
  EXPECT_NE(entry.find("new-rt"), std::string::npos) << entry;
  EXPECT_EQ(tokens->credentials(oauthAccount(1))->Token, "new");
  // The one refresh is that of the old source; the new token is good for an hour and is used as it
  // is.
  EXPECT_EQ(refreshes.load(), 1);
}

TEST_F(TokensTest, DeletingForgetsTheSource) {
  ASSERT_TRUE(tokens->saveGrant(1, grantOf("held", "rt", hourAhead())));
  // Has to drop the cached source along with the entry: "held" is still valid and would otherwise
  // be handed out after the deletion.
  ASSERT_TRUE(tokens->deleteCredentials(1));
  EXPECT_FALSE(pw->MemoryPasswords::Get(1));
  auto c = tokens->credentials(oauthAccount(1));
  ASSERT_FALSE(c);
  EXPECT_TRUE(base::Is(c.error(), oauth::ErrSessionExpired));
}

// A client equal to the built-in one is stored as an empty setting, and a typed one as JSON
// without its empty fields.
TEST(OAuthClientSetting, BuiltInIsEmptyTypedIsJSON) {
  Fixture f;
  App& a = f.make();
  // The clients are global to the process, so the test clears them again at its end.
  oauth::SetClients({{"google", {"builtin", "s", ""}}});
  oauth::Provider g = oauth::ByID("google").first;
  setOAuthClient(*a.Store(), a.Log(), {"mine", "", ""}, g);
  EXPECT_EQ(a.Store()->Setting("oauth.google", ""), R"({"id":"mine"})");
  setOAuthClient(*a.Store(), a.Log(), {"builtin", "s", ""}, g);
  // The default "x" tells an empty stored setting from one that was not stored.
  EXPECT_EQ(a.Store()->Setting("oauth.google", "x"), "");
  oauth::SetClients({});
}

TEST(AccountPictures, OnlyAChangedPictureIsStoredAndShown) {
  Fixture f;
  App& a = f.make();
  store::Account acc = oauthAccount(0);
  acc.Picture = "https://p/1";
  auto id = a.Store()->SaveAccount(acc);
  ASSERT_TRUE(id);
  acc.ID = *id;
  // The list shows a picture that differs from the stored one, so an unwanted update would be
  // visible.
  store::Account shown = acc;
  shown.Picture = "as shown";
  a.accounts.Set({shown});
  testing::mountDialog(f);

  // The comparison is with the store, not with the list: the URL is already stored, so "as shown"
  // stays.
  a.accountSetup->setPicture(acc.ID, "https://p/1");  // as stored: nothing
  f.h.Flush();
  EXPECT_EQ(a.accounts.Peek()[0].Picture, "as shown");

  a.accountSetup->setPicture(acc.ID, "https://p/2");
  // The change reaches the list later, so it is waited for; by then the store has it too.
  EXPECT_TRUE(f.until([&] { return a.accounts.Peek()[0].Picture == "https://p/2"; }));
  EXPECT_EQ(a.Store()->Account(acc.ID)->Picture, "https://p/2");
  a.accountSetup->setPicture(999, "https://p/3");  // no such account
  f.h.Flush();
  EXPECT_EQ(a.accounts.Peek().size(), 1u);
}

// The secret may go only once the account is gone from the database. The other way round, a failed
// deletion would leave an account that cannot sign in.
TEST(AccountRemoval, AFailedDeletionKeepsTheSecretAndTheAccount) {
  Fixture f;
  App& a = f.make();
  testing::mountDialog(f);
  store::Account acc = f.srv->Account("Demo", "Alex");
  auto id = a.Store()->SaveAccount(acc);
  ASSERT_TRUE(id);
  ASSERT_TRUE(a.Passwords()->Set(*id, "demo"));

  // Another connection holds the write lock past the store's busy time-out.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((f.dataDir() + "/mail.db").c_str(), &other), SQLITE_OK);
  // Takes the write lock at once without changing anything, so the deletion has to fail while
  // reads still work.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  a.mailOps->removeAccount(*id);
  // The toast appears after the busy time-out has run out, hence the long limit.
  ASSERT_TRUE(f.until([&] { return !f.toasts.empty(); }, 60s));
  EXPECT_EQ(f.toasts[0].rfind("Eliminar cuenta: ", 0), 0u) << f.toasts[0];
  // Frees the lock, so the second attempt can succeed.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(a.Passwords()->Get(*id).value_or(""), "demo");
  EXPECT_TRUE(a.Store()->Account(*id));

  a.mailOps->removeAccount(*id);
  ASSERT_TRUE(f.until([&] { return !a.Store()->Account(*id); }));
  // Waited for separately, because the secret is removed after the account.
  EXPECT_TRUE(f.until([&] { return !a.Passwords()->Get(*id); }));
  EXPECT_EQ(f.toasts.size(), 1u);
}

}  // namespace
}  // namespace ostrel::app
