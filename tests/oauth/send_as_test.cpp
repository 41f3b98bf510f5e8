/*
 * Tests the calls a signed-in account makes beyond mail, Gmail's send-as addresses and the profile
 * picture, against FakeProvider. Each test sets routes for the web addresses involved, builds a
 * Source from a grant and checks the result, the requests that arrived and the grants handed back
 * for saving. Google calls use the grant's access token directly, while the Microsoft photo first
 * trades the refresh token for an access token of its own. Routes stay in force until replaced, so
 * the order of the On() calls inside a test matters.
 */
#include <gtest/gtest.h>

#include "base/codecs.h"
#include "fake_provider.h"
#include "oauth/session_expired.h"
#include "oauth/source.h"

namespace ostrel::oauth {
namespace {

using testing::FakeProvider;
using testing::jsonAnswer;

// This and the next three are keys for On() and Seen(): host plus path, without the scheme.
constexpr const char* kSendAs = "gmail.googleapis.com/gmail/v1/users/me/settings/sendAs";
constexpr const char* kUserInfo = "openidconnect.googleapis.com/v1/userinfo";
// The mail token is refreshed at the same address, so a route that serves both has to look at the
// requested scope.
constexpr const char* kPhotoToken = "login.microsoftonline.com/common/oauth2/v2.0/token";
constexpr const char* kPhoto = "graph.microsoft.com/v1.0/me/photos/96x96/$value";

// The fake is a member, so each test gets its own server and an empty request log. Sources call
// back into saved, so they must not be used after the fixture is gone.
struct AccountAPIs : ::testing::Test {
  FakeProvider fake;
  std::vector<Grant> saved;

  // The token has no expiry, so "at" is used as it is: the Google tests succeed without a token
  // route. The result of NewSource is dereferenced unchecked, so the grant must be one it accepts.
  std::shared_ptr<Source> source(const std::string& provider, const std::string& secret = "") {
    Grant g;
    g.Provider = provider;
    g.Client = {"cid", secret, ""};
    g.Token.AccessToken = "at";
    g.Token.RefreshToken = "rt";
    return *NewSource(g, [this](const Grant& changed) { saved.push_back(changed); });
  }
};

TEST_F(AccountAPIs, SendAsList) {
  fake.On(kSendAs, [](const net::HTTPServerRequest& r) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer at");
    return jsonAnswer(200, {{"sendAs",
                             {{{"sendAsEmail", "me@gmail.com"}, {"isPrimary", true}, {"isDefault", true},
                               {"verificationStatus", ""}},
                              {{"sendAsEmail", "pending@work.example"}, {"verificationStatus", "pending"}},
                              {{"sendAsEmail", "alias@work.example"}, {"displayName", "Me at work"},
                               {"replyToAddress", "r@work.example"}, {"verificationStatus", "accepted"}}}}});
  });
  auto list = source("google")->SendAs(base::Context());
  ASSERT_TRUE(list) << list.error().Text();
  // Of the three addresses the pending one is dropped. The primary address stays although its
  // verification status is empty, and the alias stays because its status is "accepted".
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].SendAsEmail, "me@gmail.com");
  EXPECT_TRUE((*list)[0].IsDefault);
  EXPECT_EQ((*list)[1].SendAsEmail, "alias@work.example");
  EXPECT_EQ((*list)[1].DisplayName, "Me at work");
  EXPECT_EQ((*list)[1].ReplyToAddress, "r@work.example");

  // Not a Gmail account: nothing asked.
  list = source("microsoft")->SendAs(base::Context());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // The count is still 1, from the Google call, so the Microsoft account caused no request.
  EXPECT_EQ(fake.Seen(kSendAs).size(), 1u);
}

// A 403 has two meanings. When the body says the API is switched off, by the reason
// SERVICE_DISABLED or by the plain sentence, the error tells what to enable; the second body isn't
// JSON, so the text itself must be recognised. Another 403, or a 500 with an empty body, gives
// just the status.
TEST_F(AccountAPIs, SendAsRefusals) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {403, R"({"error":{"status":"PERMISSION_DENIED","details":[{"reason":"SERVICE_DISABLED"}]}})",
       "activa la Gmail API en el proyecto de Google Cloud de Ostrel"},
      {403, "Gmail API has not been used in project 123 before", "activa la Gmail API en el proyecto de Google Cloud de Ostrel"},
      {403, R"({"error":{"status":"PERMISSION_DENIED"}})", "Gmail send-as: 403 Forbidden"},
      {500, "", "Gmail send-as: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The reference refers to an element of cases, which outlives the loop, so the route stays
    // valid until the next On() replaces it.
    fake.On(kSendAs, [&c](const net::HTTPServerRequest&) {
      return net::HTTPServerResponse{c.status, "application/json", c.body, {}};
    });
    auto list = source("google")->SendAs(base::Context());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().Text(), c.text);
  }
  // A 200 whose JSON is cut short is an error, not an empty list.
  fake.On(kSendAs, [](const net::HTTPServerRequest&) { return net::HTTPServerResponse{200, "application/json", "[", {}}; });
  EXPECT_FALSE(source("google")->SendAs(base::Context()));

  // A grant whose refresh is refused: the token's error, unchanged.
  fake.On("oauth2.googleapis.com/token",
          [](const net::HTTPServerRequest&) { return jsonAnswer(400, {{"error", "invalid_grant"}}); });
  // With no access token the source has to refresh before it can ask for the list, and that
  // refresh is what the route above refuses.
  Grant g;
  g.Provider = "google";
  g.Token.RefreshToken = "rt";
  auto list = (*NewSource(g, nullptr))->SendAs(base::Context());
  ASSERT_FALSE(list);
  EXPECT_TRUE(base::Is(list.error(), ErrSessionExpired));
}

TEST_F(AccountAPIs, GooglePictureFromUserInfo) {
  fake.On(kUserInfo, [](const net::HTTPServerRequest& r) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer at");
    return jsonAnswer(200, {{"sub", "1"}, {"picture", "https://lh3.example/p.jpg"}});
  });
  auto pic = source("google")->Picture(base::Context());
  ASSERT_TRUE(pic) << pic.error().Text();
  EXPECT_EQ(*pic, "https://lh3.example/p.jpg");

  // Replaces the route, so the same call now meets a refusal; the status must be in the error.
  fake.On(kUserInfo, [](const net::HTTPServerRequest&) { return net::HTTPServerResponse{401, "text/plain", "", {}}; });
  pic = source("google")->Picture(base::Context());
  ASSERT_FALSE(pic);
  EXPECT_EQ(pic.error().Text(), "user info: 401 Unauthorized");
  fake.On(kUserInfo, [](const net::HTTPServerRequest&) { return net::HTTPServerResponse{200, "text/html", "<p>", {}}; });
  pic = source("google")->Picture(base::Context());
  ASSERT_FALSE(pic);
  // Just the beginning is compared, because what follows is the JSON parser's own message.
  EXPECT_EQ(pic.error().Text().rfind("user info: json", 0), 0u) << pic.error().Text();
}

TEST_F(AccountAPIs, MicrosoftPhoto) {
  // FF D8 FF opens a JPEG file, which lets the type be found from the bytes when the answer names
  // none.
  std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(100, 'j');
  // The 8 signature bytes plus 1048576 + 500 make 1049084 bytes, 508 over 1 MiB, so the cut shows
  // in the result.
  std::string big = "\x89PNG\r\n\x1a\n" + std::string((1 << 20) + 500, 'p');
  // The picture comes back as a data URI. The answer's content type is used when there is one,
  // otherwise the bytes decide. A 404 means the account has no photo and gives an empty string
  // without an error, while a 500 is an error.
  struct Case {
    const char* name;
    int status;
    std::string type;
    std::string body;
    std::string want;  // the picture, or the error text
    bool ok;
  } cases[] = {
      {"typed", 200, "image/png", "\x89PNG", "data:image/png;base64," + base::EncodeBase64("\x89PNG"), true},
      {"sniffed", 200, "", jpeg, "data:image/jpeg;base64," + base::EncodeBase64(jpeg), true},
      {"cut at 1 MiB", 200, "image/png", big, "data:image/png;base64," + base::EncodeBase64(big.substr(0, 1 << 20)),
       true},
      {"none", 404, "text/plain", "", "", true},
      {"refused", 500, "text/plain", "", "photo: 500 Internal Server Error", false},
  };
  fake.On(kPhotoToken, [](const net::HTTPServerRequest& r) {
    EXPECT_EQ(r.Param("grant_type"), "refresh_token");
    EXPECT_EQ(r.Param("client_id"), "cid");
    EXPECT_EQ(r.Param("refresh_token"), "rt");
    // The photo token is asked for with its own scope, so it can't stand in for the mail token. No
    // secret is sent, since the grant has none.
    EXPECT_EQ(r.Param("scope"), "https://graph.microsoft.com/User.Read");
    EXPECT_EQ(r.Param("client_secret"), "");
    return jsonAnswer(200, {{"access_token", "photo-at"}, {"refresh_token", "rt"}});
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.On(kPhoto, [&c](const net::HTTPServerRequest& r) {
      EXPECT_EQ(r.Header("Authorization"), "Bearer photo-at");
      return net::HTTPServerResponse{c.status, c.type, c.body, {}};
    });
    auto pic = source("microsoft")->Picture(base::Context());
    ASSERT_EQ(bool(pic), c.ok);
    EXPECT_EQ(pic ? *pic : pic.error().Text(), c.want);
  }
  // The same refresh token back: nothing saved.
  EXPECT_TRUE(saved.empty());
}

TEST_F(AccountAPIs, MicrosoftPhotoToken) {
  // This route would succeed, so an empty picture below can come only from the refused token, and
  // Seen() would show a photo request made anyway.
  fake.On(kPhoto, [](const net::HTTPServerRequest&) { return net::HTTPServerResponse{200, "image/png", "PNG", {}}; });
  // Refused: no picture, no error, no photo request.
  fake.On(kPhotoToken, [](const net::HTTPServerRequest&) { return jsonAnswer(400, {{"error", "invalid_scope"}}); });
  auto pic = source("microsoft")->Picture(base::Context());
  ASSERT_TRUE(pic) << pic.error().Text();
  EXPECT_EQ(*pic, "");
  EXPECT_TRUE(fake.Seen(kPhoto).empty());

  // Unlike the 400 above, an answer that isn't JSON is a failure and is reported with its status,
  // not taken as "no picture".
  fake.On(kPhotoToken, [](const net::HTTPServerRequest&) { return net::HTTPServerResponse{502, "text/html", "<html>", {}}; });
  pic = source("microsoft")->Picture(base::Context());
  ASSERT_FALSE(pic);
  EXPECT_EQ(pic.error().Text().rfind("photo token: 502 Bad Gateway: json", 0), 0u) << pic.error().Text();

  // A rotated refresh token is saved and used by the next refresh.
  fake.On(kPhotoToken, [](const net::HTTPServerRequest& r) {
    // One address answers both kinds of refresh, told apart by scope; only the photo answer brings
    // a new refresh token.
    if (r.Param("scope").find("User.Read") != std::string::npos) {
      return jsonAnswer(200, {{"access_token", "photo-at"}, {"refresh_token", "rt-2"}});
    }
    return jsonAnswer(200, {{"access_token", "mail-at"}, {"expires_in", 3600}});
  });
  // The same source is kept for both calls, because the rotated token lives in it; another
  // source() would start again from "rt".
  auto s = source("microsoft");
  pic = s->Picture(base::Context());
  ASSERT_TRUE(pic) << pic.error().Text();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Token.RefreshToken, "rt-2");
  auto a = s->Refresh("at");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Token, "mail-at");
  // The last token request is the mail refresh. It must carry "rt-2", since a provider may stop
  // accepting a refresh token once it has issued a new one.
  EXPECT_EQ(fake.Seen(kPhotoToken).back().Param("refresh_token"), "rt-2");
}

}  // namespace
}  // namespace ostrel::oauth
