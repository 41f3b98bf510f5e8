/*
 * Finds the picture of the signed-in account, either as a data: URL built from photo bytes or as
 * the address in the user-information answer. Picture chooses by the provider's row: a photo
 * address comes first and is read with a token of its own scope from photoToken, otherwise
 * userInfo is read with the ordinary access token. An empty string without an error means there is
 * no picture. Picture lets go of mu_ before it calls photoToken or AccessToken, as both take it.
 */
#include "base/codecs.h"
#include "base/format.h"
#include "base/json.h"
#include "base/url.h"
#include "mime/build_types.h"
#include "oauth/source.h"

namespace ostrel::oauth {

// Trades the stored refresh token for an access token of p.photoScope. That token is only
// returned, never put into grant_ or src_, so the mail token stays in use. An answer without a
// string "access_token" gives "", which Picture takes as no picture.
base::Result<std::string> Source::photoToken(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  auto [p, found] = ByID(grant_.Provider);
  Config cfg = config(p, grant_.Client, "");
  Params form = {{"grant_type", "refresh_token"},
                 {"client_id", grant_.Client.ID},
                 {"refresh_token", grant_.Token.RefreshToken},
                 {"scope", p.photoScope}};
  if (!grant_.Client.Secret.empty()) form.emplace_back("client_secret", grant_.Client.Secret);
  auto r = httpClient().Post(ctx, cfg.endpoint.TokenURL, "application/x-www-form-urlencoded", encodeForm(form));
  if (!r) return base::Fail(base::Errorf("photo token: %w", r.error()));
  auto j = base::ParseJson(r->body);
  if (j && !j->is_object()) j = base::Fail(base::Error("json: not an object"));
  if (!j) return base::Fail(base::Errorf("photo token: %w", base::Errorf("%s: %v", r->statusText, j.error())));
  auto str = [&](const char* key) -> std::string {
    auto it = j->find(key);
    return it != j->end() && it->is_string() ? it->get<std::string>() : "";
  };
  std::string refresh = str("refresh_token");
  // The endpoint may replace the refresh token in its answer. The new one goes into the grant, to
  // save_ and into src_, or the next mail refresh would still send the old one.
  if (!refresh.empty() && refresh != grant_.Token.RefreshToken) {
    grant_.Token.RefreshToken = refresh;
    if (save_) save_(grant_);
    src_ = grant_.Token;
  }
  return str("access_token");
}

base::Result<std::string> Source::Picture(const base::Context& ctx) {
  std::string id;
  {
    std::lock_guard lock(mu_);
    id = grant_.Provider;
  }
  auto [p, found] = ByID(id);
  if (!p.photo.empty()) {
    auto token = photoToken(ctx);
    if (!token) return base::Fail(token.error());
    if (token->empty()) return std::string();
    auto r = getWithBearer(ctx, p.photo, *token);
    if (!r) return base::Fail(r.error());
    // An account without a photo is no failure, so 404 gives an empty picture while other statuses
    // besides 200 give an error.
    if (r->status == 404) return std::string();
    if (r->status != 200) return base::Fail(base::Errorf("photo: %s", r->statusText));
    std::string type = r->Header("Content-Type");
    // The data: URL has to name a type, so a missing header is made up for from the bytes
    // themselves.
    if (type.empty()) type = std::string(mime::sniffContentType(r->body));
    return "data:" + type + ";base64," + base::EncodeBase64(r->body);
  }
  if (p.userInfo.empty()) return std::string();
  auto token = AccessToken();
  if (!token) return base::Fail(token.error());
  auto r = getWithBearer(ctx, p.userInfo, *token);
  if (!r) return base::Fail(r.error());
  if (r->status != 200) return base::Fail(base::Errorf("user info: %s", r->statusText));
  auto j = base::ParseJson(r->body);
  if (j && !j->is_object()) j = base::Fail(base::Error("json: not an object"));
  if (!j) return base::Fail(base::Errorf("user info: %w", j.error()));
  auto it = j->find("picture");
  return it != j->end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace ostrel::oauth
