/*
 * Turns a stored sign-in into JSON text and back. Encode leaves out optional fields that are empty
 * or zero, and Decode reads a missing or null field as empty, so the two agree on what absence
 * means. The expiry passes through formatRFC3339 and parseRFC3339, which share one fixed text for
 * "no expiry". Decode reports a grant that cannot be refreshed separately from one that cannot be
 * read.
 */
#include "oauth/grant.h"

#include <charconv>

#include "base/format.h"
#include "base/json.h"
#include "oauth/session_expired.h"

namespace ostrel::oauth {

namespace {

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// Checks the bounds itself, so callers may pass positions beyond the end; out is written only on
// success.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string formatRFC3339(base::Time t) {
  // The zero time gets the fixed text that parseRFC3339 maps back to a zero time, so "no expiry"
  // survives the round trip.
  if (t.IsZero()) return std::string(kZeroTime);
  return t.Format("2006-01-02T15:04:05.999999999Z07:00");
}

base::Result<base::Time> parseRFC3339(std::string_view s) {
  auto bad = [&] { return base::Fail(base::Errorf("parse time %q: not RFC 3339", s)); };
  int y, mo, d, h, mi, sec;
  // The order matters: the length is checked before any s[...] is read. 20 is the shortest valid
  // form, "2006-01-02T15:04:05Z".
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return bad();
  }
  if (s == kZeroTime) return base::Time();
  size_t i = 19;
  int nsec = 0;
  if (i < s.size() && s[i] == '.') {
    i++;
    size_t start = i;
    // The first digit is worth 100000000 ns, so ".5" gives 500000000 and ".123" gives 123000000.
    // After nine digits scale is 0, so longer fractions cannot overflow nsec before they are
    // refused below.
    int scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nsec += (s[i] - '0') * scale;
      scale /= 10;
      i++;
    }
    if (i == start || i - start > 9) return bad();
  }
  int offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) return bad();
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  // Trailing text is refused. The month is checked before DaysInMonth is asked about it, and
  // second 60 passes as a leap second.
  if (i != s.size() || mo < 1 || mo > 12 || d < 1 || d > base::DaysInMonth(y, mo) || h > 23 || mi > 59 ||
      sec > 60) {
    return bad();
  }
  return base::Time::DateOffset(y, mo, d, h, mi, sec, nsec, offset);
}

base::Result<std::string> Encode(const Grant& g) {
  base::OrderedJson tok;
  // Written even when empty, as are the expiry, the client id and the provider.
  tok["access_token"] = g.Token.AccessToken;
  if (!g.Token.TokenType.empty()) tok["token_type"] = g.Token.TokenType;
  if (!g.Token.RefreshToken.empty()) tok["refresh_token"] = g.Token.RefreshToken;
  tok["expiry"] = formatRFC3339(g.Token.Expiry);
  if (g.Token.ExpiresIn != 0) tok["expires_in"] = g.Token.ExpiresIn;
  base::OrderedJson client;
  client["id"] = g.Client.ID;
  if (!g.Client.Secret.empty()) client["secret"] = g.Client.Secret;
  if (!g.Client.Tenant.empty()) client["tenant"] = g.Client.Tenant;
  base::OrderedJson j;
  j["provider"] = g.Provider;
  j["client"] = std::move(client);
  j["token"] = std::move(tok);
  return base::Dump(j);
}

// Fills *partial only when it fails with ErrSessionExpired; on the other errors it is left
// untouched.
base::Result<Grant> Decode(std::string_view text, Grant* partial) {
  auto j = base::ParseJson(text);
  if (!j) return base::Fail(base::Errorf("read sign-in: %w", j.error()));
  Grant g;
  bool hasToken = false;
  try {
    if (!j->is_object()) return base::Fail(base::Errorf("read sign-in: %w", base::Error("not an object")));
    // A value of the wrong type, such as a number, makes get throw, and the catch below turns that
    // into a "read sign-in" error.
    auto str = [](const base::Json& o, const char* key) -> std::string {
      if (!o.is_object() || !o.contains(key) || o[key].is_null()) return "";
      return o[key].get<std::string>();
    };
    const base::Json& root = *j;
    g.Provider = str(root, "provider");
    if (root.contains("client")) {
      const base::Json& c = root["client"];
      g.Client.ID = str(c, "id");
      g.Client.Secret = str(c, "secret");
      g.Client.Tenant = str(c, "tenant");
    }
    // A token that is not an object counts as missing and so ends in ErrSessionExpired, not in a
    // format error.
    if (root.contains("token") && root["token"].is_object()) {
      const base::Json& t = root["token"];
      hasToken = true;
      g.Token.AccessToken = str(t, "access_token");
      g.Token.TokenType = str(t, "token_type");
      g.Token.RefreshToken = str(t, "refresh_token");
      if (std::string e = str(t, "expiry"); !e.empty()) {
        auto tm = parseRFC3339(e);
        if (!tm) return base::Fail(base::Errorf("read sign-in: %w", tm.error()));
        g.Token.Expiry = *tm;
      }
      if (t.contains("expires_in") && !t["expires_in"].is_null()) g.Token.ExpiresIn = t["expires_in"].get<int64_t>();
    }
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("read sign-in: %w", base::Error(e.what())));
  }
  // An empty access token is accepted, but an empty refresh token is not. The partial copy still
  // tells the caller the provider and client.
  if (!hasToken || g.Token.RefreshToken.empty()) {
    if (partial) *partial = g;
    return base::Fail(ErrSessionExpired);
  }
  return g;
}

}  // namespace ostrel::oauth
