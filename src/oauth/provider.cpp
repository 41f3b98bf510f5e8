/*
 * Holds the fixed table of providers, the client registrations installed at run time, and the
 * settings for HTTP clients. Registrations come in through LoadClients or SetClients, and
 * DefaultClient later merges them with the environment. config then joins a client with its
 * provider's row into what a token request needs. The table does not change once built; the
 * registrations and the test settings can, and each has its own mutex.
 */
#include "oauth/provider.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"

namespace ostrel::oauth {

namespace {

// Hosts from the providers' public documentation.
constexpr std::string_view kGoogleAuth = "https://accounts.google.com/o/oauth2/auth";
constexpr std::string_view kGoogleToken = "https://oauth2.googleapis.com/token";
constexpr std::string_view kGoogleUserInfo = "https://openidconnect.googleapis.com/v1/userinfo";
constexpr std::string_view kGmailAPI = "https://gmail.googleapis.com";
constexpr std::string_view kMicrosoftLogin = "https://login.microsoftonline.com";
constexpr std::string_view kGraph = "https://graph.microsoft.com";
constexpr std::string_view kOutlook = "https://outlook.office.com";

std::vector<Provider> makeProviders() {
  Provider g;
  g.ID = "google";
  g.Name = "Google";
  g.Domain = "gmail.com";
  g.IMAP = {"imap.gmail.com", 993, std::string(store::SecurityTLS)};
  g.SMTP = {"smtp.gmail.com", 465, std::string(store::SecurityTLS)};
  g.Secret = true;
  g.scopes = {"https://mail.google.com/", "openid", "email", "profile"};
  // The tenant is ignored here: both addresses are fixed.
  g.endpoint = [](std::string_view) {
    return Endpoint{std::string(kGoogleAuth), std::string(kGoogleToken), AuthStyle::InParams};
  };
  g.loopback = "127.0.0.1";
  g.slash = true;
  g.params = [](std::string_view hint) {
    // Google gives a refresh token only for offline access, and after an earlier approval only
    // when consent is asked again. SignIn fails without a refresh token, so both parameters are
    // needed.
    Params p = {{"access_type", "offline"}, {"prompt", "consent"}};
    if (!hint.empty()) p.emplace_back("login_hint", std::string(hint));
    return p;
  };
  g.userInfo = std::string(kGoogleUserInfo);

  Provider m;
  m.ID = "microsoft";
  m.Name = "Microsoft";
  m.Domain = "outlook.com";
  m.IMAP = {"outlook.office365.com", 993, std::string(store::SecurityTLS)};
  m.SMTP = {"smtp.office365.com", 587, std::string(store::SecurityStartTLS)};
  // The mail scopes belong to the Outlook resource while User.Read belongs to Graph. Microsoft
  // issues an access token for one resource at a time, so the Graph scope is kept apart in consent
  // and not listed here.
  m.Tenant = true;
  m.scopes = {std::string(kOutlook) + "/IMAP.AccessAsUser.All", std::string(kOutlook) + "/SMTP.Send",
              "offline_access", "openid", "email", "profile"};
  // Approved once at sign-in, so that photoToken can later get a token for this scope without
  // asking the user again.
  m.consent = {std::string(kGraph) + "/User.Read"};
  m.endpoint = [](std::string_view tenant) {
    // The tenant is a path segment: an empty one gives "/common/oauth2/v2.0/token", "contoso"
    // gives "/contoso/oauth2/v2.0/token".
    std::string base = std::string(kMicrosoftLogin) + "/" + std::string(tenant.empty() ? "common" : tenant);
    return Endpoint{base + "/oauth2/v2.0/authorize", base + "/oauth2/v2.0/token", AuthStyle::AutoDetect};
  };
  m.loopback = "localhost";
  m.slash = false;
  m.params = [](std::string_view hint) {
    // A known address goes along as a hint; without one the user is made to pick an account, so
    // the browser does not silently take one already signed in.
    if (!hint.empty()) return Params{{"login_hint", std::string(hint)}};
    return Params{{"prompt", "select_account"}};
  };
  m.photo = std::string(kGraph) + "/v1.0/me/photos/96x96/$value";
  // Reads consent, so it has to come after the line that fills it; front() on an empty vector is
  // undefined.
  m.photoScope = m.consent.front();
  return {g, m};
}

// Guards the map that installed() returns; hold it for as long as the reference is used.
std::mutex clientsMu;
std::map<std::string, Client>& installed() {
  static std::map<std::string, Client> clients;
  return clients;
}

// Guards testCA and testHosts together, so a client never gets the CA of one setting with the
// hosts of another.
std::mutex httpMu;
std::string testCA;
std::vector<net::HTTPTestHost> testHosts;

// The variable's trimmed value, or fallback when it is unset or blank.
std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  std::string_view t = base::TrimSpace(v);
  return t.empty() ? fallback : std::string(t);
}

}  // namespace

const std::vector<Provider>& Providers() {
  // Built on the first call, and the language makes that safe when threads race for it. The table
  // is const afterwards, so the reference can be kept and read without a lock.
  static const std::vector<Provider> table = makeProviders();
  return table;
}

std::pair<Provider, bool> ByID(std::string_view id) {
  for (const auto& p : Providers()) {
    // Hands out a copy of the row, so the caller may change it without touching the table.
    if (p.ID == id) return {p, true};
  }
  return {Provider{}, false};
}

std::string AdminConsentURL(std::string_view clientID) {
  return std::string(kMicrosoftLogin) + "/organizations/adminconsent?client_id=" + base::QueryEscape(clientID);
}

std::string GmailAPI() { return std::string(kGmailAPI); }

std::string EncodeClient(const Client& c) {
  base::OrderedJson j;
  j["id"] = c.ID;
  if (!c.Secret.empty()) j["secret"] = c.Secret;
  if (!c.Tenant.empty()) j["tenant"] = c.Tenant;
  return base::Dump(j);
}

namespace {

// Reads one registration. A missing or null key leaves its field empty, while a value of another
// type fails: {"id": "abc", "secret": null} gives the ID "abc" and no secret, {"id": 5} gives an
// error. An empty or missing id is accepted here; DefaultClient sorts it out later.
base::Result<Client> clientOf(const base::Json& j) {
  if (!j.is_object()) return base::Fail(base::Error("not an object"));
  Client c;
  auto str = [&](const char* key, std::string& out) -> base::Status {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) return base::Fail(base::Errorf("%q is not a string", key));
    out = it->get<std::string>();
    return {};
  };
  if (auto s = str("id", c.ID); !s) return base::Fail(s.error());
  if (auto s = str("secret", c.Secret); !s) return base::Fail(s.error());
  if (auto s = str("tenant", c.Tenant); !s) return base::Fail(s.error());
  return c;
}

}  // namespace

base::Result<Client> DecodeClient(std::string_view text) {
  auto j = base::ParseJson(text);
  if (!j) return base::Fail(base::Errorf("read client: %w", j.error()));
  auto c = clientOf(*j);
  if (!c) return base::Fail(base::Errorf("read client: %w", c.error()));
  return c;
}

base::Result<std::map<std::string, Client>> ParseClients(std::string_view json) {
  auto j = base::ParseJson(json);
  if (!j) return base::Fail(base::Errorf("client registrations: %w", j.error()));
  if (!j->is_object()) return base::Fail(base::Error("client registrations: not an object"));
  std::map<std::string, Client> out;
  // Walks the provider table and not the keys of the file, which is how unknown providers get
  // ignored. One bad registration fails the whole parse, and the error names its provider.
  for (const auto& p : Providers()) {
    auto it = j->find(p.ID);
    if (it == j->end()) continue;
    auto c = clientOf(*it);
    if (!c) return base::Fail(base::Errorf("client registrations: %s: %w", p.ID, c.error()));
    out[p.ID] = *c;
  }
  return out;
}

base::Status LoadClients(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("client registrations: cannot open %q", path));
  std::ostringstream ss;
  ss << in.rdbuf();
  auto clients = ParseClients(ss.str());
  // Returning here leaves the registrations installed before untouched; they are replaced only
  // after a complete parse.
  if (!clients) return base::Fail(clients.error());
  SetClients(std::move(*clients));
  return {};
}

void SetClients(std::map<std::string, Client> clients) {
  std::lock_guard lock(clientsMu);
  // Replaces the whole map: a provider missing from the new one loses its earlier registration.
  installed() = std::move(clients);
}

// Works on a trimmed, lower-case copy in three steps: cut Google's suffix, look for template words
// anywhere in the rest, then look at its letters and digits alone.
// "000-000.apps.googleusercontent.com" becomes "000-000", whose letters and digits are all "0", so
// it is a placeholder; "000-x" mixes the two and is not.
bool PlaceholderClientID(std::string_view id) {
  std::string s = base::ToLowerASCII(base::TrimSpace(id));
  constexpr std::string_view google = ".apps.googleusercontent.com";
  // The suffix has to go first, since its letters would otherwise clear both zeros and xs. The
  // size test keeps the subtraction from wrapping on a short id.
  if (s.size() >= google.size() && s.compare(s.size() - google.size(), google.size(), google) == 0)
    s.resize(s.size() - google.size());
  for (std::string_view w : {"your", "client_id", "client-id", "clientid", "placeholder", "changeme", "<", "{"})
    if (s.find(w) != std::string::npos) return true;
  bool zeros = true, xs = true, any = false;
  for (char ch : s) {
    // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
    if (!std::isalnum(static_cast<unsigned char>(ch))) continue;
    any = true;
    zeros = zeros && ch == '0';
    xs = xs && ch == 'x';
  }
  // With no letter or digit at all, zeros and xs are still true from the start; !any states the
  // blank case outright.
  return !any || zeros || xs;
}

Client DefaultClient(const Provider& p) {
  Client builtIn;
  {
    // The entry is copied out, so the lock is not held while the environment is read.
    std::lock_guard lock(clientsMu);
    auto it = installed().find(p.ID);
    if (it != installed().end()) builtIn = it->second;
  }
  Client c;
  // Only the fields named in a branch are carried over: a Microsoft secret or a Google tenant in
  // the installed entry is dropped. For another provider c.ID stays empty, which counts as a
  // placeholder, so an empty Client comes back.
  if (p.ID == "google") {
    c.ID = envOr("OSTREL_GOOGLE_CLIENT_ID", builtIn.ID);
    c.Secret = envOr("OSTREL_GOOGLE_CLIENT_SECRET", builtIn.Secret);
  } else if (p.ID == "microsoft") {
    c.ID = envOr("OSTREL_MICROSOFT_CLIENT_ID", builtIn.ID);
    c.Tenant = envOr("OSTREL_MICROSOFT_TENANT", builtIn.Tenant);
  }
  // A shipped file of zeros would send the browser off with a bogus client.
  if (PlaceholderClientID(c.ID)) return Client{};
  return c;
}

Config config(const Provider& p, const Client& c, std::string redirect) {
  Config cfg;
  cfg.ClientID = c.ID;
  cfg.ClientSecret = c.Secret;
  // ByID's empty Provider has no endpoint function, and calling an empty std::function throws; in
  // that case the addresses stay empty.
  if (p.endpoint) cfg.endpoint = p.endpoint(c.Tenant.empty() ? std::string_view("common") : c.Tenant);
  cfg.Scopes = p.scopes;
  cfg.RedirectURL = std::move(redirect);
  return cfg;
}

net::HTTPClient httpClient(int64_t maxBody) {
  net::HTTPOptions o;
  o.timeout = std::chrono::seconds(30);
  o.maxBody = maxBody;
  // The test settings are copied into each new client, so SetTestHTTP affects only clients made
  // after it.
  std::lock_guard lock(httpMu);
  o.testCAPEM = testCA;
  o.testHosts = testHosts;
  return net::HTTPClient(std::move(o));
}

void SetTestHTTP(std::string caPEM, std::vector<net::HTTPTestHost> hosts) {
  std::lock_guard lock(httpMu);
  testCA = std::move(caPEM);
  testHosts = std::move(hosts);
}

}  // namespace ostrel::oauth
