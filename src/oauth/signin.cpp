/*
 * Runs one browser sign-in and turns it into a grant and an identity. SignIn starts a loopback
 * server, opens the provider's page with a state and a PKCE challenge, and sleeps until the
 * server's handler passes it an Answer through a channel. It then trades the code for a token and
 * has IdentityOf read the account from it. The order is fixed: the port must be known before the
 * redirect address is built, and the server must listen before the browser opens. Cleanup runs
 * through destructors, so the order of the local variables matters too.
 */
#include "oauth/signin.h"

#include <array>
#include <optional>

#include "base/channel.h"
#include "base/codecs.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/json.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/url.h"
#include "mime/html_serialize.h"
#include "net/http_server.h"

namespace ostrel::oauth {

namespace {

// One limit for the wait and the code exchange together, since both run under wctx.
constexpr auto kWait = std::chrono::minutes(10);

// Carries one outcome from the handler to SignIn: either err is set, or code is.
struct Answer {
  std::string code;
  std::string err;
};

// 32 random bytes in base64url: the verifier form, 43 characters.
base::Result<std::string> randomValue() {
  auto b = base::RandomBytes(32);
  if (!b) return base::Fail(b.error());
  return base::EncodeBase64URL(*b);
}

std::string joinScopes(const std::vector<std::string>& scopes) { return base::Join(scopes, " "); }

std::string authURL(const Config& cfg, const std::vector<std::string>& scopes, const std::string& state,
                    const Params& extra, const std::string& challenge) {
  Params q = {{"response_type", "code"},
              {"client_id", cfg.ClientID},
              {"redirect_uri", cfg.RedirectURL},
              {"scope", joinScopes(scopes)},
              {"state", state}};
  q.insert(q.end(), extra.begin(), extra.end());
  q.emplace_back("code_challenge_method", "S256");
  q.emplace_back("code_challenge", challenge);
  std::string url = cfg.endpoint.AuthURL;
  // An endpoint address that already has a query is continued with "&", as a second "?" would
  // become part of a value.
  url += url.find('?') == std::string::npos ? '?' : '&';
  return url + encodeForm(q);
}

base::Result<std::string> decodeBase64URL(std::string_view in) {
  std::string s(in);
  // Maps the URL alphabet back to the standard one and restores the "=" padding that tokens leave
  // out: 6 characters get two and become 8.
  for (char& ch : s) {
    if (ch == '-') ch = '+';
    else if (ch == '_') ch = '/';
  }
  while (s.size() % 4 != 0) s.push_back('=');
  return base::DecodeBase64(s);
}

}  // namespace

std::string resultPage(const std::string& err) {
  std::string mark = err.empty() ? "✉️" : "⚠️";
  std::string heading = err.empty() ? "Sesión iniciada" : "No se pudo iniciar sesión";
  // The error can hold text taken from the redirect's query, so it is escaped before it goes into
  // the page.
  std::string text = err.empty() ? "Ya puedes cerrar esta pestaña y volver a Ostrel." : mime::escapeHTML(err);
  return "<!doctype html>\n<html lang=\"es\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Ostrel</title>\n"
         "<style>\n"
         ":root { color-scheme: light dark; }\n"
         "body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;"
         " font: 16px/1.5 system-ui, -apple-system, \"Segoe UI\", sans-serif; }\n"
         "main { max-width: 26rem; padding: 2rem; text-align: center; }\n"
         "h1 { font-size: 1.4rem; margin: 0.5rem 0; }\n"
         "p { opacity: 0.7; margin: 0; }\n"
         ".mark { font-size: 2.5rem; }\n"
         "</style>\n</head>\n<body>\n<main>\n<div class=\"mark\">" +
         mark + "</div>\n<h1>" + heading + "</h1>\n<p>" + text + "</p>\n</main>\n</body>\n</html>\n";
}

// Without tenants, "access_denied" simply means the user cancelled. With tenants it can also mean
// that an administrator must approve, so the markers are checked first and only an unmarked
// "access_denied" counts as cancelling. Thus "access_denied" with "AADSTS65004" in its description
// gives the administrator text, and without a marker the cancelled text.
std::string refusalText(const std::string& code, const std::string& description, const Provider& p,
                        const std::string& clientID) {
  if (code == "access_denied" && !p.Tenant) return "se canceló el inicio de sesión";
  // Only the first line is shown to the user, while the markers below are sought in the whole
  // description. Without a line break find gives npos, and substr keeps everything.
  std::string reason = description.substr(0, description.find('\n'));
  if (reason.empty()) reason = code;
  if (p.Tenant) {
    for (std::string_view marker :
         {"AADSTS65001", "AADSTS65004", "AADSTS90094", "AADSTS90095", "consent_required"}) {
      if (description.find(marker) != std::string::npos || code == marker) {
        return reason + ". Si tu organización gestiona la cuenta, un administrador puede aprobar Ostrel en " +
               AdminConsentURL(clientID);
      }
    }
    if (code == "access_denied") return "se canceló el inicio de sesión";
  }
  return reason;
}

base::Result<Identity> IdentityOf(const Token& t, Identity* partial) {
  std::string idToken = t.Extra("id_token");
  if (idToken.empty()) return base::Fail(base::Error("el proveedor no dijo qué cuenta inició sesión"));
  auto parts = base::Split(idToken, ".");
  // A signed JWT is header.payload.signature; only the middle part is used.
  if (parts.size() != 3) {
    return base::Fail(base::Errorf("leer la identidad: %w", base::Error("token contains an invalid number of segments")));
  }
  auto payload = decodeBase64URL(parts[1]);
  if (!payload) return base::Fail(base::Errorf("leer la identidad: %w", payload.error()));
  auto claims = base::ParseJson(*payload);
  if (claims && !claims->is_object()) claims = base::Fail(base::Error("json: the claims are not an object"));
  if (!claims) return base::Fail(base::Errorf("leer la identidad: %w", claims.error()));
  auto str = [&](const char* key) -> std::string {
    auto it = claims->find(key);
    return it != claims->end() && it->is_string() ? it->get<std::string>() : "";
  };
  Identity id;
  id.Email = str("email");
  if (id.Email.empty()) {
    std::string pu = str("preferred_username");
    // This claim can also be a phone number or a plain name, so it stands in for the address only
    // if it holds "@".
    if (pu.find('@') != std::string::npos) id.Email = pu;
  }
  id.Name = str("name");
  id.Picture = str("picture");
  if (id.Email.empty()) {
    // Filled on this failure alone; after an earlier error or a success *partial is as the caller
    // left it.
    if (partial) *partial = id;
    return base::Fail(base::Error("el proveedor no dio la dirección de la cuenta"));
  }
  return id;
}

base::Result<SignedIn> SignIn(const base::Context& ctx, const Provider& p, const Client& c,
                              const std::string& hint, const Opener& open, const base::WallClock& wall) {
  if (c.ID.empty()) return base::Fail(base::Errorf("falta el ID de cliente de %s", p.Name));

  // The verifier stays here until the code exchange, and only its hash goes through the browser.
  // The state is a separate value that the redirect must bring back.
  auto verifier = randomValue();
  if (!verifier) return base::Fail(verifier.error());
  auto state = randomValue();
  if (!state) return base::Fail(state.error());

  // The handler holds this by reference, so it is declared before the server and outlives it: stop
  // ends the server first. With room for one answer, the handler can deliver even before Select
  // starts to wait.
  base::Channel<Answer> answers(1);
  std::string stateValue = *state;
  auto handler = [&answers, stateValue, p, clientID = c.ID](const net::HTTPServerRequest& req) {
    std::string code = req.Param("code");
    std::string error = req.Param("error");
    net::HTTPServerResponse res;
    // The redirect is always a GET of "/"; a form posted by some page is not it.
    if (req.path != "/" || (code.empty() && error.empty())) {
      res.status = 404;
      res.body = "404 page not found\n";
      return res;
    }
    if (req.method != "GET") {
      res.status = 405;
      res.body = "405 method not allowed\n";
      return res;
    }
    res.contentType = "text/html; charset=utf-8";
    // Any local program or web page can reach this port: an answer without
    // our state is not the provider's and changes nothing; the right one may
    // still come before the time limit.
    if (req.Param("state") != stateValue) {
      res.status = 400;
      res.body = resultPage("la respuesta del inicio de sesión no es la esperada");
      return res;
    }
    Answer a;
    // When a redirect carries both parameters, the error wins and the code is not used.
    if (!error.empty()) {
      a.err = refusalText(error, req.Param("error_description"), p, clientID);
    } else {
      a.code = code;
    }
    res.body = resultPage(a.err);
    // Only the first answer counts; later ones are dropped.
    answers.TrySend(std::move(a));
    return res;
  };

  net::HTTPServerOptions so;
  so.headerTimeout = std::chrono::seconds(10);
  // Microsoft's redirect names "localhost", which a browser may try on ::1
  // first; without ::1 the sign-in still works on 127.0.0.1.
  so.ipv6 = true;
  auto server = net::HTTPServer::Start(handler, so);
  if (!server) {
    so.ipv6 = false;
    server = net::HTTPServer::Start(handler, so);
  }
  if (!server) return base::Fail(server.error());
  // Stops the server on every return from here on. Select may wake while the handler's result page
  // is still on its way to the browser, so Shutdown gets two seconds before Close.
  struct Stop {
    net::HTTPServer* s;
    ~Stop() {
      if (!s->Shutdown(std::chrono::seconds(2))) s->Close();
      s->Close();
    }
  } stop{server->get()};

  std::string redirect = "http://" + p.loopback + ":" + std::to_string((*server)->Port()) + (p.slash ? "/" : "");
  Config cfg = config(p, c, redirect);
  std::vector<std::string> scopes = p.scopes;
  // The consent scopes are added to a local copy; cfg.Scopes keeps only those of the access token.
  scopes.insert(scopes.end(), p.consent.begin(), p.consent.end());
  std::string challenge = base::EncodeBase64URL(base::SHA256(*verifier));
  Params extra = p.params ? p.params(hint) : Params{};
  std::string url = authURL(cfg, scopes, *state, extra, challenge);

  auto [wctx, cancel] = base::WithTimeout(ctx, kWait);
  // Ends the timeout's context on every way out, also when the answer came early.
  struct Release {
    base::CancelFunc f;
    ~Release() { f(); }
  } release{cancel};

  if (auto s = open(url); !s) return base::Fail(base::Errorf("abrir el navegador: %w", s.error()));

  Answer answer;
  // The result is the position of the case that fired: 0 for an answer, 1 when wctx ended through
  // the time limit or the caller's ctx.
  int got = base::Select(base::Recv(answers, &answer), base::WhenDone(wctx));
  if (got != 0) return base::Fail(base::Errorf("no se completó el inicio de sesión: %w", *wctx.Err()));
  if (!answer.err.empty()) return base::Fail(base::Error(answer.err));

  Params fields = {{"grant_type", "authorization_code"},
                   {"code", answer.code},
                   {"redirect_uri", redirect},
                   {"code_verifier", *verifier}};
  // The user approved scopes of two resources, but an access token serves one. Naming the
  // provider's own scopes here asks for the mail token.
  if (!p.consent.empty()) fields.emplace_back("scope", joinScopes(p.scopes));
  auto token = retrieveToken(wctx, cfg, fields, wall);
  if (!token) return base::Fail(base::Errorf("canjear el código: %w", token.error()));
  // Without a refresh token the account would stop working once this access token expires, so the
  // sign-in is refused now.
  if (token->RefreshToken.empty()) return base::Fail(base::Errorf("%s no dio acceso sin conexión", p.Name));
  auto id = IdentityOf(*token);
  if (!id) return base::Fail(id.error());
  SignedIn out;
  out.Grant.Provider = p.ID;
  out.Grant.Client = c;
  out.Grant.Token = *token;
  out.Identity = *id;
  return out;
}

}  // namespace ostrel::oauth
