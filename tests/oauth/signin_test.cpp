/*
 * Runs SignIn from start to finish against a fake provider, with a function standing in for the
 * browser. SignIn passes that opener the authorisation address; the opener parses it and calls the
 * redirect address on SignIn's own loopback listener, and the code it delivers is exchanged at a
 * token endpoint registered on the FakeProvider. A Visit links the two ends: the opener stores the
 * address's query in it and the endpoint's handler later checks the exchange against that query.
 * The handler must therefore be registered before SignIn runs, and the Visit must outlive the
 * call.
 */
#include "oauth/signin.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/url.h"
#include "fake_provider.h"
#include "mime/html_serialize.h"

namespace ostrel::oauth {
namespace {

using testing::FakeProvider;
using testing::idToken;
using testing::jsonAnswer;

// What the browser double saw and what the listener answered it.
struct Visit {
  base::QueryValues auth;  // the authorisation address's query
  std::string authBase;    // the address without its query
  // One entry per request that got a response, in the order sent. Error statuses such as 404 are
  // kept here too; a request with no response at all ends the opener instead.
  std::vector<net::HTTPResponse> pages;
};

// A browser that checks nothing itself: it records the authorisation
// address and then makes the given requests to the redirect address, each
// query completed with the right state unless it names one.
Opener browser(Visit& v, std::vector<std::string> queries) {
  // The Visit is held by reference, so it has to live as long as the opener. The queries are
  // copied, because the parameter is gone once browser returns.
  return [&v, queries](const std::string& url) -> base::Status {
    auto u = base::ParseURL(url);
    if (!u) return base::Fail(u.error());
    v.auth = u->Query();
    v.authBase = u->Scheme + "://" + u->Host + u->Path;
    net::HTTPClient client;
    for (std::string q : queries) {
      std::string path;
      // An entry starting with a slash is a path of its own and gets no state. "/favicon.ico" is
      // sent as it stands, while "code=the-code" becomes "?code=the-code&state=" followed by the
      // state from the authorisation address.
      if (q.rfind("/", 0) == 0) {
        path = q;
      } else {
        // A state that is named but empty counts as named, so "code=forged&state=" goes out with
        // an empty state. That lets a test send a wrong state on purpose.
        if (q.find("state=") == std::string::npos) q += "&state=" + base::QueryEscape(base::QueryGet(v.auth, "state"));
        path = "?" + q;
      }
      std::string redirect = base::QueryGet(v.auth, "redirect_uri");
      if (path[0] == '/' && redirect.back() == '/') redirect.pop_back();
      // Each request waits for its response before the opener returns, so the listener has to be
      // answering while the opener is still running.
      auto r = client.Get(base::Context(), redirect + path);
      if (!r) return base::Fail(r.error());
      v.pages.push_back(*r);
    }
    return {};
  };
}

// googletest builds a new fixture for each test, so handlers and recorded requests do not carry
// over. The clock stands still at a fixed time, which lets expiries be compared exactly.
struct SignInTest : ::testing::Test {
  FakeProvider fake;
  base::FakeWallClock clock{base::Time::Unix(1800000000)};
  Provider google = ByID("google").first;
  Provider microsoft = ByID("microsoft").first;

  // A token endpoint that checks the code, the PKCE verifier against the
  // challenge the browser saw, and the client's credentials.
  void tokenEndpoint(const std::string& hostPath, const Visit& v, base::Json answer, bool basicRefused = false) {
    // At registration the Visit is still empty. The handler keeps a reference and reads it only
    // when the exchange arrives, by which time the opener has filled in the query. The answer and
    // the flag are copied.
    fake.On(hostPath, [&v, answer, basicRefused](const net::HTTPServerRequest& r) {
      // With basicRefused, a request that carries an Authorization header gets 401, so the
      // exchange can succeed only with the client named in the form.
      if (basicRefused && !r.Header("Authorization").empty()) {
        return jsonAnswer(401, {{"error", "invalid_client"}});
      }
      // This is the S256 method of PKCE: the challenge sent through the browser is the base64url
      // of the SHA-256 of the verifier, and the verifier itself appears only in the exchange.
      std::string challenge = base::EncodeBase64URL(base::SHA256(r.Param("code_verifier")));
      // The redirect address and client ID must repeat what the authorisation address said. One
      // mismatch gives invalid_grant, which makes SignIn fail, so a successful sign-in also proves
      // these fields.
      bool ok = r.Param("grant_type") == "authorization_code" && r.Param("code") == "the-code" &&
                challenge == base::QueryGet(v.auth, "code_challenge") &&
                r.Param("redirect_uri") == base::QueryGet(v.auth, "redirect_uri") &&
                r.Param("client_id") == base::QueryGet(v.auth, "client_id");
      if (!ok) return jsonAnswer(400, {{"error", "invalid_grant"}});
      return jsonAnswer(200, answer);
    });
  }
  // Builds a token answer that lives 3600 seconds. Null claims leave out the ID token and refresh
  // = false leaves out the refresh token, which the tests use to provoke failures after the
  // exchange.
  static base::Json answer(base::Json claims, bool refresh = true) {
    base::Json j = {{"access_token", "at"}, {"token_type", "Bearer"}, {"expires_in", 3600}};
    if (refresh) j["refresh_token"] = "rt";
    if (!claims.is_null()) j["id_token"] = idToken(claims);
    return j;
  }
};

// A browser may ask for the site icon before it delivers the code. That request gets a 404 and
// must not end the wait; the second request brings the code.
TEST_F(SignInTest, GoogleWithASiteIconRequestFirst) {
  Visit v;
  tokenEndpoint("oauth2.googleapis.com/token", v,
                answer({{"email", "ana@gmail.com"}, {"name", "Ana"}, {"picture", "https://p/a.jpg"}}));
  auto r = SignIn(base::Context(), google, {"gid", "gsecret", ""}, "ana@gmail.com",
                  browser(v, {"/favicon.ico", "code=the-code"}), clock);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Grant.Provider, "google");
  EXPECT_EQ(r->Grant.Client, (Client{"gid", "gsecret", ""}));
  EXPECT_EQ(r->Grant.Token.RefreshToken, "rt");
  // The answer's expires_in of 3600 seconds is counted from the fake clock, giving exactly one
  // hour later.
  EXPECT_TRUE(r->Grant.Token.Expiry.Equal(clock.Now().Add(std::chrono::hours(1))));
  EXPECT_EQ(r->Identity.Email, "ana@gmail.com");
  EXPECT_EQ(r->Identity.Name, "Ana");
  EXPECT_EQ(r->Identity.Picture, "https://p/a.jpg");

  EXPECT_EQ(v.authBase, "https://accounts.google.com/o/oauth2/auth");
  std::string redirect = base::QueryGet(v.auth, "redirect_uri");
  // rfind with position 0 matches only at the start, so this is a prefix test. The port is left
  // open because it differs between runs.
  EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(redirect.back(), '/');
  EXPECT_EQ(base::QueryGet(v.auth, "response_type"), "code");
  EXPECT_EQ(base::QueryGet(v.auth, "client_id"), "gid");
  EXPECT_EQ(base::QueryGet(v.auth, "scope"), "https://mail.google.com/ openid email profile");
  EXPECT_EQ(base::QueryGet(v.auth, "code_challenge_method"), "S256");
  EXPECT_EQ(base::QueryGet(v.auth, "access_type"), "offline");
  EXPECT_EQ(base::QueryGet(v.auth, "prompt"), "consent");
  EXPECT_EQ(base::QueryGet(v.auth, "login_hint"), "ana@gmail.com");
  EXPECT_EQ(base::QueryGet(v.auth, "state").size(), 43u);
  // A SHA-256 digest is 32 bytes, which base64url without padding writes in 43 characters.
  EXPECT_EQ(base::QueryGet(v.auth, "code_challenge").size(), 43u);

  ASSERT_EQ(v.pages.size(), 2u);
  EXPECT_EQ(v.pages[0].status, 404);
  EXPECT_EQ(v.pages[1].status, 200);
  EXPECT_EQ(v.pages[1].Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(v.pages[1].body.find("Sesión iniciada"), std::string::npos);
  EXPECT_NE(v.pages[1].body.find("Ya puedes cerrar esta pestaña y volver a Ostrel."), std::string::npos);

  // The secret travels in the form; Google's exchange names no scope.
  auto seen = fake.Seen("oauth2.googleapis.com/token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Param("client_secret"), "gsecret");
  EXPECT_EQ(seen[0].Param("scope"), "");
}

// The tenant "contoso" has to appear in both addresses, and the endpoint refuses an Authorization
// header, as the final true asks.
TEST_F(SignInTest, MicrosoftConsentScopeOnlyInTheAuthorisation) {
  Visit v;
  tokenEndpoint("login.microsoftonline.com/contoso/oauth2/v2.0/token", v,
                answer({{"preferred_username", "bo@contoso.example"}}), true);
  auto r = SignIn(base::Context(), microsoft, {"mid", "", "contoso"}, "", browser(v, {"code=the-code"}), clock);
  ASSERT_TRUE(r) << r.error().Text();
  // The claims have no email, so preferred_username supplies the address. It is only accepted as
  // one if it looks like an address: AfterTheAnswer shows "ana" being turned down.
  EXPECT_EQ(r->Identity.Email, "bo@contoso.example");
  EXPECT_EQ(r->Grant.Client.Tenant, "contoso");

  EXPECT_EQ(v.authBase, "https://login.microsoftonline.com/contoso/oauth2/v2.0/authorize");
  std::string redirect = base::QueryGet(v.auth, "redirect_uri");
  EXPECT_EQ(redirect.rfind("http://localhost:", 0), 0u);
  EXPECT_NE(redirect.back(), '/');
  EXPECT_NE(base::QueryGet(v.auth, "scope").find("https://graph.microsoft.com/User.Read"), std::string::npos);
  EXPECT_EQ(base::QueryGet(v.auth, "prompt"), "select_account");
  auto seen = fake.Seen("login.microsoftonline.com/contoso/oauth2/v2.0/token");
  ASSERT_FALSE(seen.empty());
  // The last request is the one that succeeded; an earlier one may have been turned away for its
  // Authorization header. Its scope leaves out the graph.microsoft.com permission that the
  // authorisation address asked for.
  std::string scope = seen.back().Param("scope");
  EXPECT_EQ(scope,
            "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send "
            "offline_access openid email profile");
}

// Every case sends an error with the right state, so it ends the sign-in. The reason is the first
// line of the description, or the error code when there is none: "Bad scope.\nMore detail" gives
// "Bad scope.". A plain access_denied is reported as a cancellation, but Microsoft's AADSTS65004
// and consent_required add the administrator hint instead.
TEST_F(SignInTest, RefusalsAndForeignStates) {
  // Ends at "client_id=", so each case that expects it appends its own client ID, "mid".
  std::string consent = ". Si tu organización gestiona la cuenta, un administrador puede aprobar Ostrel en "
                        "https://login.microsoftonline.com/organizations/adminconsent?client_id=";
  struct Case {
    const char* name;
    bool ms;
    std::string query;
    std::string text;
  } cases[] = {
      {"google cancel", false, "error=access_denied&error_description=x", "se canceló el inicio de sesión"},
      {"google other, first line", false, "error=invalid_scope&error_description=" +
                                              base::QueryEscape("Bad scope.\nMore detail"),
       "Bad scope."},
      {"empty description", false, "error=server_error", "server_error"},
      {"admin consent", true, "error=access_denied&error_description=" +
                                  base::QueryEscape("AADSTS65004: User declined\nTrace ID: 1"),
       "AADSTS65004: User declined" + consent + "mid"},
      {"consent code", true, "error=consent_required", "consent_required" + consent + "mid"},
      {"microsoft cancel", true, "error=access_denied&error_description=The+user+cancelled",
       "se canceló el inicio de sesión"},
      {"markup in the reason", false, "error=x&error_description=" + base::QueryEscape("<b>no</b>"), "<b>no</b>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Visit v;
    auto r = SignIn(base::Context(), c.ms ? microsoft : google, {c.ms ? "mid" : "gid", "", ""}, "",
                    browser(v, {c.query}), clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
    ASSERT_EQ(v.pages.size(), 1u);
    EXPECT_NE(v.pages[0].body.find("No se pudo iniciar sesión"), std::string::npos);
    // The page must show the escaped reason, while the returned error above keeps it raw. For
    // "<b>no</b>" the page may hold the text but no real tag, which the next check confirms.
    EXPECT_NE(v.pages[0].body.find(mime::escapeHTML(c.text)), std::string::npos) << v.pages[0].body;
    EXPECT_EQ(v.pages[0].body.find("<b>"), std::string::npos);
  }
  // A refusal has to end the sign-in before an exchange is attempted.
  EXPECT_TRUE(fake.Seen("oauth2.googleapis.com/token").empty());
}

// An answer without our state, or not a GET of the redirect path, comes from
// some other program or page: it neither ends nor spoils the sign-in, and
// the provider's answer after it still counts.
TEST_F(SignInTest, StrangersAnswersAreIgnored) {
  Visit v;
  tokenEndpoint("oauth2.googleapis.com/token", v, answer({{"email", "a@b.example"}}));
  auto r = SignIn(base::Context(), google, {"gid", "s", ""}, "",
                  browser(v, {"code=forged&state=other", "code=forged&state=", "error=access_denied&state=other",
                              "/other?code=forged", "code=the-code"}),
                  clock);
  ASSERT_TRUE(r) << r.error().Text();
  // The first three requests have a foreign or empty state and get 400, even the one that reports
  // an error. The fourth has the wrong path and gets 404. Only the fifth carries the right state,
  // and its code is the one exchanged.
  ASSERT_EQ(v.pages.size(), 5u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(v.pages[i].status, 400);
    EXPECT_NE(v.pages[i].body.find("la respuesta del inicio de sesión no es la esperada"), std::string::npos);
  }
  EXPECT_EQ(v.pages[3].status, 404);
  EXPECT_EQ(v.pages[4].status, 200);

  // A POST to the redirect is not the redirect either.
  Visit w;
  // The browser double only makes GET requests, so this opener builds its own POST. It sends the
  // correct state, which leaves the method as the only reason to turn it down.
  auto poster = [&w](const std::string& url) -> base::Status {
    auto u = base::ParseURL(url);
    w.auth = u->Query();
    std::string redirect = base::QueryGet(w.auth, "redirect_uri");
    std::string state = base::QueryEscape(base::QueryGet(w.auth, "state"));
    net::HTTPRequest req;
    req.method = "POST";
    req.url = redirect;
    req.body = "code=forged&state=" + state;
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    auto got = net::HTTPClient().Do(base::Context(), req);
    if (!got) return base::Fail(got.error());
    w.pages.push_back(*got);
    return {};
  };
  // The rejected POST does not end the wait, so without this deadline SignIn would go on waiting
  // for a redirect.
  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::milliseconds(300));
  r = SignIn(ctx, google, {"gid", "s", ""}, "", poster, clock);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no se completó el inicio de sesión: context deadline exceeded");
  ASSERT_EQ(w.pages.size(), 1u);
  EXPECT_EQ(w.pages[0].status, 405);
}

TEST_F(SignInTest, OnlyTheFirstRedirectCounts) {
  Visit v;
  tokenEndpoint("oauth2.googleapis.com/token", v, answer({{"email", "a@b.example"}}));
  auto r = SignIn(base::Context(), google, {"gid", "s", ""}, "",
                  browser(v, {"code=the-code", "error=access_denied"}), clock);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(v.pages.size(), 2u);
  // The second redirect still gets a page that matches its own content, here a cancellation,
  // although the outcome was settled by the first and the sign-in succeeds.
  EXPECT_NE(v.pages[1].body.find("se canceló"), std::string::npos);

  // The same two answers in the opposite order: the refusal comes first, so the valid code after
  // it changes nothing.
  Visit w;
  r = SignIn(base::Context(), google, {"gid", "s", ""}, "", browser(w, {"error=access_denied", "code=the-code"}),
             clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "se canceló el inicio de sesión");
}

// Each case delivers a good code and then fails on what the token endpoint returns, so the errors
// come from the exchange or from reading the identity.
TEST_F(SignInTest, AfterTheAnswer) {
  struct Case {
    const char* name;
    base::Json answer;
    int status;
    std::string text;
  } cases[] = {
      {"no refresh token", answer({{"email", "a@b.example"}}, false), 200, "Google no dio acceso sin conexión"},
      {"no ID token", answer(nullptr), 200, "el proveedor no dijo qué cuenta inició sesión"},
      {"name without address", answer({{"preferred_username", "ana"}, {"name", "Ana"}}), 200,
       "el proveedor no dio la dirección de la cuenta"},
      {"refused exchange", {{"error", "invalid_grant"}}, 400, "canjear el código: oauth2: \"invalid_grant\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round registers its own answer for the same address. The handler refers to an element
    // of cases, which outlives the loop, and no request is made once the loop is over.
    fake.On("oauth2.googleapis.com/token", [&c](const net::HTTPServerRequest&) { return jsonAnswer(c.status, c.answer); });
    Visit v;
    auto r = SignIn(base::Context(), google, {"gid", "s", ""}, "", browser(v, {"code=the-code"}), clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
    // The browser was told of success: the failure came after its answer.
    ASSERT_EQ(v.pages.size(), 1u);
    EXPECT_NE(v.pages[0].body.find("Sesión iniciada"), std::string::npos);
  }

  // IdentityOf reads the ID token from the raw answer. "only.two" has two parts where a JWT has
  // three, "a.%%%.c" has three but a middle one that is not base64url, and the number 5 is not a
  // string, so it counts as no ID token.
  Token bad;
  bad.raw = {{"id_token", "only.two"}};
  auto id = IdentityOf(bad);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Text().rfind("leer la identidad: ", 0), 0u);
  bad.raw = {{"id_token", "a.%%%.c"}};
  EXPECT_FALSE(IdentityOf(bad));
  bad.raw = {{"id_token", 5}};
  EXPECT_EQ(IdentityOf(bad).error().Text(), "el proveedor no dijo qué cuenta inició sesión");
  // The email is empty and "x" is not an address, so the call fails. It still fills the optional
  // second argument with what it did learn, here the name.
  Token named;
  named.raw = {{"id_token", idToken({{"email", ""}, {"preferred_username", "x"}, {"name", "X"}})}};
  Identity partial;
  EXPECT_FALSE(IdentityOf(named, &partial));
  EXPECT_EQ(partial.Name, "X");
}

TEST_F(SignInTest, EndsWithoutAnAnswer) {
  // The opener reports success but visits nothing, so the missing client ID has to be noticed
  // without waiting for an answer.
  auto r = SignIn(base::Context(), google, {"", "s", ""}, "", [](const std::string&) -> base::Status { return {}; }, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "falta el ID de cliente de Google");

  r = SignIn(base::Context(), google, {"gid", "", ""}, "",
             [](const std::string&) -> base::Status { return base::Fail(base::Error("no browser")); }, clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "abrir el navegador: no browser");

  // Cancelled while waiting: the listener is gone afterwards.
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::string redirect;
  // The opener cancels the context and then returns success, so it is the cancellation, not an
  // opener error, that ends the wait. The cancel function is copied into cancelFn because lambdas
  // cannot capture a structured binding directly before C++20.
  r = SignIn(ctx, microsoft, {"mid", "", ""}, "",
             [&, cancelFn = cancel](const std::string& url) -> base::Status {
               redirect = base::QueryGet(base::ParseURL(url)->Query(), "redirect_uri");
               cancelFn();
               return {};
             },
             clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no se completó el inicio de sesión: context canceled");
  // A response with an error status would still count as a result, so the check below passes only
  // if the request itself fails. The timeout keeps it from hanging.
  net::HTTPOptions quick;
  quick.timeout = std::chrono::seconds(5);
  EXPECT_FALSE(net::HTTPClient(quick).Get(base::Context(), redirect + "?code=x"));
}

}  // namespace
}  // namespace ostrel::oauth
