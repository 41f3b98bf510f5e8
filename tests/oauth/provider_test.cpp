/*
 * Checks the provider table, the choice of client registration and the stored form of a sign-in,
 * without any network. Registrations come from values installed with SetClients or LoadClients,
 * and environment variables override them field by field; DefaultClient merges the two and drops
 * the result when the ID is a placeholder. Installed values and variables belong to the whole
 * process, so the tests that touch them share a fixture that resets both. The Grant tests then
 * encode and decode a sign-in, including its dates and the failures that call for a new sign-in.
 */
#include "oauth/provider.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "oauth/grant.h"
#include "oauth/session_expired.h"
#include "temp_dir.h"

namespace ostrel::oauth {
namespace {

TEST(Providers, TableAndEndpoints) {
  auto [g, okG] = ByID("google");
  auto [m, okM] = ByID("microsoft");
  ASSERT_TRUE(okG && okM);
  // IDs are matched by exact case, and an unknown one is reported through the second member of the
  // pair.
  EXPECT_FALSE(ByID("Google").second);
  EXPECT_FALSE(ByID("").second);
  EXPECT_EQ(Providers().front().ID, "google");

  EXPECT_EQ(g.params("").size(), 2u);
  // An address is added as the last parameter, so the provider can offer that account at once.
  EXPECT_EQ(g.params("a@b.c").back(), (std::pair<std::string, std::string>("login_hint", "a@b.c")));
  EXPECT_EQ(m.params(""), (Params{{"prompt", "select_account"}}));
  // For Microsoft the hint replaces prompt=select_account instead of joining it: with an address
  // known, the account chooser isn't forced.
  EXPECT_EQ(m.params("a@b.c"), (Params{{"login_hint", "a@b.c"}}));

  // Microsoft's endpoints follow the tenant, "common" when none is given;
  // the consent scope never reaches the token request's scopes.
  Config common = config(m, Client{"app", "", ""}, "http://localhost:1");
  EXPECT_EQ(common.endpoint.TokenURL, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
  EXPECT_EQ(common.endpoint.AuthURL, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
  EXPECT_EQ(common.Scopes, m.scopes);
  Config tenant = config(m, Client{"app", "", "contoso.example"}, "");
  EXPECT_EQ(tenant.endpoint.TokenURL, "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/token");
  // A tenant in a Google client has no effect: "ignored" must not show up in the endpoint.
  Config google = config(g, Client{"id", "sec", "ignored"}, "");
  EXPECT_EQ(google.endpoint.TokenURL, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(google.endpoint.Style, AuthStyle::InParams);
  EXPECT_EQ(google.ClientSecret, "sec");
}

// Gives each test the same start: no variables set, Google installed with a secret, Microsoft
// without one. Cleaning up in TearDown as well keeps the values from reaching tests outside the
// fixture.
class DefaultClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) unsetenv(v);
    SetClients({{"google", {"gid", "gsecret", ""}}, {"microsoft", {"mid", "", ""}}});
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    SetClients({});
  }
  // A test that sets a further variable must add it here, or its value would leak into later
  // tests.
  static constexpr const char* kVars[] = {"OSTREL_GOOGLE_CLIENT_ID", "OSTREL_GOOGLE_CLIENT_SECRET",
                                          "OSTREL_MICROSOFT_CLIENT_ID", "OSTREL_MICROSOFT_TENANT"};
};

// Each variable replaces just its own field and is trimmed first. In "padded", "  other-id\n"
// becomes "other-id" while the secret stays "gsecret". A value that is empty after trimming counts
// as not set, so " \t " leaves the installed secret in place.
TEST_F(DefaultClientTest, VariablesOverTheInstalledValues) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    Client google, microsoft;
  } cases[] = {
      {"none", {}, {"gid", "gsecret", ""}, {"mid", "", ""}},
      {"blank and spaces only",
       {{"OSTREL_GOOGLE_CLIENT_ID", ""}, {"OSTREL_GOOGLE_CLIENT_SECRET", " \t "}, {"OSTREL_MICROSOFT_TENANT", "  "}},
       {"gid", "gsecret", ""},
       {"mid", "", ""}},
      {"padded",
       {{"OSTREL_GOOGLE_CLIENT_ID", "  other-id\n"}, {"OSTREL_MICROSOFT_CLIENT_ID", " m2 "},
        {"OSTREL_MICROSOFT_TENANT", " contoso "}},
       {"other-id", "gsecret", ""},
       {"m2", "", "contoso"}},
      {"set", {{"OSTREL_GOOGLE_CLIENT_SECRET", "s2"}}, {"gid", "s2", ""}, {"mid", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case set, since a case lists just the variables it needs.
    for (const char* v : kVars) unsetenv(v);
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    EXPECT_EQ(DefaultClient(ByID("google").first), c.google);
    EXPECT_EQ(DefaultClient(ByID("microsoft").first), c.microsoft);
  }
  EXPECT_EQ(DefaultClient(Provider{}), Client{});
}

TEST_F(DefaultClientTest, RegistrationsFile) {
  ostrel::testing::TempDir dir;
  std::string path = dir.file("oauth-clients.json");
  // The entry "other" names no known provider and must not make the load fail.
  std::ofstream(path) << R"({"google": {"id": "g", "secret": "s"}, "microsoft": {"id": "m", "tenant": "t"},
                            "other": {"id": "x"}})";
  // Loading replaces the installed values: "gid" from SetUp gives way to "g".
  ASSERT_TRUE(LoadClients(path));
  EXPECT_EQ(DefaultClient(ByID("google").first), (Client{"g", "s", ""}));
  EXPECT_EQ(DefaultClient(ByID("microsoft").first), (Client{"m", "", "t"}));

  EXPECT_FALSE(ParseClients("{"));
  // An ID of the wrong JSON type is an error, not an empty ID.
  EXPECT_FALSE(ParseClients(R"({"google": {"id": 5}})"));
  EXPECT_FALSE(LoadClients(dir.file("missing.json")));
  // The shipped file parses; its ids of zeros are no registration at all.
  ASSERT_TRUE(LoadClients(OSTREL_SOURCE_DIR "/resources/oauth-clients.json"));
  // An empty client here also shows that "g" and "s" from the earlier load are gone.
  EXPECT_EQ(DefaultClient(ByID("google").first), Client{});
  EXPECT_EQ(DefaultClient(ByID("microsoft").first), Client{});
}

// The patterns cover blanks, IDs made of zeros or x's, template words and a bare Google suffix. A
// single other digit is enough to count as real, as in "10000000-...", and so is a short ID like
// "g": length is not the test.
TEST_F(DefaultClientTest, PlaceholderIDsCountAsNone) {
  struct Case {
    const char* id;
    bool placeholder;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"000000000000-00000000000000000000000000000000.apps.googleusercontent.com", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", true},
      {"YOUR_CLIENT_ID.apps.googleusercontent.com", true},
      {"<client-id>", true},
      {"changeme", true},
      {".apps.googleusercontent.com", true},
      {"123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com", false},
      {"9e5f94bc-e8a4-4e73-b8be-63364c29d753", false},
      {"10000000-0000-0000-0000-000000000000", false},
      {"g", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PlaceholderClientID(c.id), c.placeholder) << c.id;
  // Built in or from the environment, a placeholder leaves no client, secret and tenant with it.
  SetClients({{"google", {"000000000000-0000.apps.googleusercontent.com", "GOCSPX-0000", ""}},
              {"microsoft", {"00000000-0000-0000-0000-000000000000", "", "common"}}});
  // The secret goes with the ID, so no caller gets half a registration.
  EXPECT_EQ(DefaultClient(ByID("google").first), Client{});
  EXPECT_EQ(DefaultClient(ByID("microsoft").first), Client{});
  setenv("OSTREL_GOOGLE_CLIENT_ID", "123-abc.apps.googleusercontent.com", 1);
  EXPECT_EQ(DefaultClient(ByID("google").first).ID, "123-abc.apps.googleusercontent.com");
  // The check comes after the merge: a real ID from the environment makes the client usable again,
  // and the installed secret returns with it.
  EXPECT_EQ(DefaultClient(ByID("google").first).Secret, "GOCSPX-0000");
  setenv("OSTREL_GOOGLE_CLIENT_ID", "YOUR_CLIENT_ID", 1);
  EXPECT_EQ(DefaultClient(ByID("google").first), Client{});
}

// Empty fields are left out when writing and read back as empty strings, so the two directions
// agree. The ID is written in both cases.
TEST(ClientJSON, OptionalKeysLeftOut) {
  EXPECT_EQ(EncodeClient({"id", "", ""}), R"({"id":"id"})");
  EXPECT_EQ(EncodeClient({"id", "s", "t"}), R"({"id":"id","secret":"s","tenant":"t"})");
  auto c = DecodeClient(R"({"id":"id","tenant":"t"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Client{"id", "", "t"}));
  auto bad = DecodeClient("[");
  ASSERT_FALSE(bad);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // text comes from the JSON parser.
  EXPECT_EQ(bad.error().Text().rfind("read client: ", 0), 0u);
}

TEST(Grant, RoundTrip) {
  Grant g;
  g.Provider = "microsoft";
  g.Client = {"app", "sec", "contoso"};
  g.Token.AccessToken = "at";
  g.Token.TokenType = "Bearer";
  g.Token.RefreshToken = "rt";
  // 123456000 nanoseconds and an offset of 3600 seconds are written as ".123456+01:00": trailing
  // zeros of the fraction go, and the local offset is kept instead of being converted to UTC.
  g.Token.Expiry = base::Time::DateOffset(2026, 3, 29, 1, 30, 15, 123456000, 3600);
  g.Token.ExpiresIn = 3599;
  // raw holds the provider's whole answer and must not be stored; the search for "id_token" in the
  // output below proves it stays out.
  g.Token.raw = base::Json{{"id_token", "secret-claims"}};
  auto text = Encode(g);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("expiry":"2026-03-29T01:30:15.123456+01:00")"), std::string::npos) << *text;
  EXPECT_EQ(text->find("id_token"), std::string::npos);
  auto back = Decode(*text);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->Provider, "microsoft");
  EXPECT_EQ(back->Client, g.Client);
  EXPECT_EQ(back->Token.AccessToken, "at");
  EXPECT_EQ(back->Token.TokenType, "Bearer");
  EXPECT_EQ(back->Token.RefreshToken, "rt");
  EXPECT_TRUE(back->Token.Expiry.Equal(g.Token.Expiry));
  EXPECT_EQ(back->Token.ExpiresIn, 3599);

  // No expiry and no optional fields.
  Grant bare;
  bare.Provider = "google";
  bare.Client.ID = "id";
  bare.Token.AccessToken = "a";
  bare.Token.RefreshToken = "r";
  text = Encode(bare);
  ASSERT_TRUE(text);
  // token_type and expires_in disappear when unset, but expiry is written even then, as the zero
  // time in year 1. Decode must turn that back into a zero time and not into a date long past.
  EXPECT_EQ(*text, R"({"provider":"google","client":{"id":"id"},"token":{"access_token":"a","refresh_token":"r",)"
                   R"("expiry":"0001-01-01T00:00:00Z"}})");
  back = Decode(*text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->Token.Expiry.IsZero());
}

TEST(Grant, DecodeFailures) {
  auto bad = Decode("{not json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("read sign-in: ", 0), 0u);
  // Damaged text must not look like an expired session, because the two call for different
  // reactions.
  EXPECT_FALSE(base::Is(bad.error(), ErrSessionExpired));
  EXPECT_FALSE(Decode(R"({"provider":"google","token":{"access_token":"a","refresh_token":"r","expiry":"soon"}})"));

  // Without a token or a refresh token the account must sign in again; what
  // was read still comes back.
  for (const char* text : {R"({"provider":"google","client":{"id":"c"}})",
                           R"({"provider":"google","client":{"id":"c"},"token":{"access_token":"a"}})"}) {
    Grant partial;
    // The second argument is filled even though Decode fails, so the caller still knows which
    // provider and client to sign in with again.
    auto g = Decode(text, &partial);
    ASSERT_FALSE(g);
    EXPECT_TRUE(base::Is(g.error(), ErrSessionExpired)) << g.error().Text();
    EXPECT_EQ(partial.Provider, "google");
    EXPECT_EQ(partial.Client.ID, "c");
  }
}

// The four accepted forms name the same second: 04:34:05 at +01:30 is 03:04:05 UTC, and Unix()
// drops the half second. Lower-case t and z are allowed. Refused are a space for the T, 30
// February, a missing zone, a dot without digits and an offset without its colon.
TEST(Grant, RFC3339Forms) {
  struct Case {
    const char* text;
    bool ok;
    int64_t unix;
  } cases[] = {
      {"2026-01-02T03:04:05Z", true, 1767323045},
      {"2026-01-02t03:04:05z", true, 1767323045},
      {"2026-01-02T04:34:05+01:30", true, 1767323045},
      {"2026-01-02T03:04:05.5-00:00", true, 1767323045},
      {"2026-01-02 03:04:05Z", false, 0},
      {"2026-02-30T03:04:05Z", false, 0},
      {"2026-01-02T03:04:05", false, 0},
      {"2026-01-02T03:04:05.Z", false, 0},
      {"2026-01-02T03:04:05+0100", false, 0},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.text);
    EXPECT_EQ(bool(t), c.ok) << c.text;
    // EXPECT_EQ lets the loop go on after a mismatch, so t is tested again before it is
    // dereferenced.
    if (t && c.ok) {
      EXPECT_EQ(t->Unix(), c.unix) << c.text;
    }
  }
  auto zero = parseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->IsZero());
}

}  // namespace
}  // namespace ostrel::oauth
