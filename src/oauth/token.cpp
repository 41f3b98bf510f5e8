/*
 * Sends form POSTs to a token endpoint and turns each answer into a Token or an error.
 * refreshToken goes through retrieveToken, which picks a credential style, posts, parses the body
 * as a form or JSON and only then judges the status. The style found for an endpoint is kept for
 * the whole process in a map under a mutex, which is not held while a request runs. getWithBearer
 * stands apart: it spends a token on a GET and limits how much of the body is kept.
 */
#include "oauth/token.h"

#include <charconv>
#include <map>
#include <mutex>

#include "base/codecs.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "net/capped_sink.h"

namespace ostrel::oauth {

std::string Token::Extra(std::string_view key) const {
  if (!raw.is_object()) return "";
  auto it = raw.find(key);
  if (it == raw.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

bool Token::Valid(const base::WallClock& clock) const {
  if (AccessToken.empty()) return false;
  // Must come before the comparison: a zero time lies far in the past, so a token without a stated
  // expiry would look expired.
  if (Expiry.IsZero()) return true;
  // With an expiry of 12:00:10 the token is valid at 11:59:59 and no longer at 12:00:00.
  return clock.Now().Add(std::chrono::seconds(10)).Before(Expiry);
}

std::string encodeForm(const Params& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    // Names and values are escaped before joining, so a "&" inside a value becomes %26 and cannot
    // start a new field.
    out += base::QueryEscape(k) + "=" + base::QueryEscape(v);
  }
  return out;
}

namespace {

// Token URLs whose style AutoDetect found, so the next request asks once.
std::mutex stylesMu;
// Hands out a reference to the shared map, so callers hold stylesMu for as long as they use it or
// an iterator into it.
std::map<std::string, AuthStyle>& styles() {
  static std::map<std::string, AuthStyle> m;
  return m;
}

// Takes 3599, 3599.0 and "3599" alike, as form answers hold only strings. The whole string must be
// a number: "3599s" gives 0, which the caller treats as no expiry given.
int64_t numberOf(const base::Json& j) {
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_number()) return static_cast<int64_t>(j.get<double>());
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && p == s.data() + s.size()) return v;
  }
  return 0;
}

std::string stringOf(const base::Json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The answer as JSON; a form-encoded answer becomes an object of strings.
base::Result<base::Json> answerOf(const net::HTTPResponse& r) {
  std::string type = base::ToLowerASCII(r.Header("Content-Type"));
  // Compares prefixes, so a parameter such as "; charset=utf-8" after the type does not matter.
  if (type.rfind("application/x-www-form-urlencoded", 0) == 0 || type.rfind("text/plain", 0) == 0) {
    base::Json j = base::Json::object();
    for (const auto& [k, vs] : base::ParseQuery(r.body)) {
      // A key that is repeated keeps its first value.
      if (!vs.empty()) j[k] = vs.front();
    }
    return j;
  }
  auto j = base::ParseJson(r.body);
  if (!j) return base::Fail(j.error());
  if (!j->is_object()) return base::Fail(base::Error("not an object"));
  return j;
}

base::Result<net::HTTPResponse> post(const base::Context& ctx, const Config& cfg, const Params& fields,
                                     AuthStyle style) {
  Params body = fields;
  net::HTTPRequest req;
  req.method = "POST";
  req.url = cfg.endpoint.TokenURL;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  if (style == AuthStyle::InHeader) {
    // Both halves are escaped before they are joined: a colon in the client ID becomes %3A,
    // leaving the separator as the only colon.
    std::string user = base::QueryEscape(cfg.ClientID) + ":" + base::QueryEscape(cfg.ClientSecret);
    req.headers.emplace_back("Authorization", "Basic " + base::EncodeBase64(user));
  } else {
    body.emplace_back("client_id", cfg.ClientID);
    // A client without a secret names itself by client_id alone, with no empty client_secret
    // field.
    if (!cfg.ClientSecret.empty()) body.emplace_back("client_secret", cfg.ClientSecret);
  }
  req.body = encodeForm(body);
  return httpClient().Do(ctx, req);
}

}  // namespace

base::Result<Token> retrieveToken(const base::Context& ctx, const Config& cfg, Params fields,
                                  const base::WallClock& clock, std::string_view oldRefresh) {
  AuthStyle style = cfg.endpoint.Style;
  bool detect = false;
  if (style == AuthStyle::AutoDetect) {
    std::lock_guard lock(stylesMu);
    auto it = styles().find(cfg.endpoint.TokenURL);
    if (it != styles().end()) {
      style = it->second;
    } else {
      // Unknown endpoint: try the header first. Several threads may get here for the same URL
      // before one has stored a style; each then probes for itself.
      style = AuthStyle::InHeader;
      detect = true;
    }
  }
  auto r = post(ctx, cfg, fields, style);
  // Only an answered refusal leads to the second try; a transport error is returned as it is. If
  // the header try gives 401 and the body try 200, InParams is remembered. If both are refused,
  // nothing is stored, the second refusal is reported and the next request probes again.
  if (detect && r && (r->status < 200 || r->status > 299)) {
    style = AuthStyle::InParams;
    r = post(ctx, cfg, fields, style);
  }
  if (!r) return base::Fail(r.error());
  if (detect && r->status >= 200 && r->status <= 299) {
    std::lock_guard lock(stylesMu);
    styles()[cfg.endpoint.TokenURL] = style;
  }
  // Parsed before the status is judged, because a refusal carries its error code in the body. A
  // parse failure is reported only for a 2xx status.
  auto answer = answerOf(*r);
  if (r->status < 200 || r->status > 299) {
    TokenError te;
    te.StatusText = r->statusText;
    if (answer) {
      te.Code = stringOf(*answer, "error");
      te.Description = stringOf(*answer, "error_description");
    }
    base::Error err = te.Code.empty()
                          ? base::Errorf("oauth2: cannot fetch token: %s", r->statusText)
                          : (te.Description.empty() ? base::Errorf("oauth2: %q", te.Code)
                                                    : base::Errorf("oauth2: %q %q", te.Code, te.Description));
    return base::Fail(err.WithDetail(std::move(te)));
  }
  if (!answer) return base::Fail(base::Errorf("oauth2: cannot parse token answer: %w", answer.error()));
  Token t;
  t.AccessToken = stringOf(*answer, "access_token");
  t.TokenType = stringOf(*answer, "token_type");
  t.RefreshToken = stringOf(*answer, "refresh_token");
  if (auto it = answer->find("expires_in"); it != answer->end()) t.ExpiresIn = numberOf(*it);
  // An expires_in of 3600 received at 12:00 gives 13:00. Zero, negative or unreadable values leave
  // Expiry zero, which Valid takes as no expiry.
  if (t.ExpiresIn > 0) t.Expiry = clock.Now().Add(std::chrono::seconds(t.ExpiresIn));
  // Moves the answer away, so every field has to be read from it before this line.
  t.raw = std::move(*answer);
  if (t.AccessToken.empty()) return base::Fail(base::Error("oauth2: server response missing access_token"));
  if (t.RefreshToken.empty()) t.RefreshToken = std::string(oldRefresh);
  return t;
}

base::Result<Token> refreshToken(const base::Context& ctx, const Config& cfg, std::string_view refresh,
                                 const base::WallClock& clock) {
  if (refresh.empty()) return base::Fail(base::Error("oauth2: token expired and refresh token is not set"));
  return retrieveToken(ctx, cfg, {{"grant_type", "refresh_token"}, {"refresh_token", std::string(refresh)}}, clock,
                       refresh);
}

base::Result<net::HTTPResponse> getWithBearer(const base::Context& ctx, const std::string& url,
                                              const std::string& token) {
  net::HTTPRequest req;
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + token}};
  net::CappedSink sink(kMaxAnswer);
  req.sink = &sink;
  // The sink keeps 1 MiB; the client's cap only bounds how much is read past it.
  auto r = httpClient(int64_t{16} << 20).Do(ctx, req);
  // The body was collected by the sink, so it is put into the response here; after a failed
  // request the partial bytes go with the sink.
  if (r) r->body = sink.Take();
  return r;
}

}  // namespace ostrel::oauth
