// The two built-in OAuth mail providers, client registrations and the
// client configuration every token request is built from.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/http_client.h"
#include "store/records.h"

namespace ostrel::oauth {

// How a token request presents the client credentials.
enum class AuthStyle {
  InParams,    // client_id and client_secret in the form body
  InHeader,    // HTTP Basic authentication
  AutoDetect,  // the header first; the form body when that is refused, then remembered
};

struct Endpoint {
  std::string AuthURL;
  std::string TokenURL;
  AuthStyle Style = AuthStyle::AutoDetect;
};

using Params = std::vector<std::pair<std::string, std::string>>;

struct Provider {
  std::string ID;      // "google" or "microsoft": the key of grants and settings
  std::string Name;    // "Google" or "Microsoft", inserted into error texts
  std::string Domain;  // the provider's consumer mail domain
  store::Server IMAP;
  store::Server SMTP;
  bool Secret = false;  // the client needs a secret
  bool Tenant = false;  // the provider knows tenants
  std::vector<std::string> scopes;   // of the access token
  std::vector<std::string> consent;  // asked only in the authorisation request
  std::function<Endpoint(std::string_view tenant)> endpoint;  // "common" for an empty tenant
  std::string loopback;  // host of the sign-in redirect address
  bool slash = false;    // the redirect address ends in "/"
  std::function<Params(std::string_view hint)> params;  // extra authorisation parameters
  std::string userInfo;    // user-information endpoint, or ""
  std::string photo;       // profile photo address, or ""
  std::string photoScope;  // scope of the token that reads the photo, or ""
};

// Google, then Microsoft.
const std::vector<Provider>& Providers();
// The row whose ID equals id exactly; an empty Provider and false otherwise.
std::pair<Provider, bool> ByID(std::string_view id);

// Microsoft's address where an organisation's administrator approves the client.
std::string AdminConsentURL(std::string_view clientID);
// The Gmail API's base address (no final "/").
std::string GmailAPI();

// An OAuth client registration; JSON keys "id", "secret" and "tenant", the
// last two left out when empty.
struct Client {
  std::string ID;
  std::string Secret;
  std::string Tenant;
  bool operator==(const Client&) const = default;
};
std::string EncodeClient(const Client& c);
// Fails with "read client: %w" on malformed JSON.
base::Result<Client> DecodeClient(std::string_view text);

// The program's own registrations by provider id, read from the JSON file
// among its resources ({"google": {"id": …, "secret": …}, "microsoft": {"id": …}}).
// Unknown providers and keys are ignored; fails on malformed JSON.
base::Result<std::map<std::string, Client>> ParseClients(std::string_view json);
// Reads and installs that file ("oauth-clients.json" among the resources);
// the application calls it once at start.
base::Status LoadClients(const std::string& path);
// Installs registrations; until then the built-in values are empty.
void SetClients(std::map<std::string, Client> clients);

// True for an id no provider issued: blank, nothing but zeros or "x"s
// between its separators (a Google id's ".apps.googleusercontent.com" left
// aside), or a template's word ("YOUR_CLIENT_ID", "<client-id>", "changeme").
bool PlaceholderClientID(std::string_view id);

// The registration to use when the user entered none: the installed one,
// each field overridden by its trimmed OSTREL_* variable when that is not
// blank (OSTREL_GOOGLE_CLIENT_ID, OSTREL_GOOGLE_CLIENT_SECRET,
// OSTREL_MICROSOFT_CLIENT_ID, OSTREL_MICROSOFT_TENANT). Reads the
// environment on every call. Empty for an unknown provider, and when the
// id is a placeholder (PlaceholderClientID): then there is none built in.
Client DefaultClient(const Provider& p);

// What one token request needs.
struct Config {
  std::string ClientID;
  std::string ClientSecret;
  Endpoint endpoint;
  std::vector<std::string> Scopes;
  std::string RedirectURL;
};
// The client's credentials, the endpoints of its tenant ("common" when
// empty), the provider's scopes without the consent ones, the redirect.
Config config(const Provider& p, const Client& c, std::string redirect);

// The HTTP client of every request of this component: 30 s per exchange,
// 1 MiB per answer unless a caller asks for another cap.
net::HTTPClient httpClient(int64_t maxBody = int64_t{1} << 20);
// For tests only: a CA and host mapping every request of this component uses.
void SetTestHTTP(std::string caPEM, std::vector<net::HTTPTestHost> hosts);

}  // namespace ostrel::oauth
