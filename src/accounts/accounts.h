// Server suggestions for a mail address: built-in presets of the large
// consumer providers, and discovery through the autoconfiguration documents
// mail domains publish (clientConfig 1.1) and a public database of them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "store/records.h"

namespace ostrel::accounts {

struct Settings {
  store::Server IMAP;
  store::Server SMTP;
  std::string Username;  // for both servers; empty: the address
  std::string Note;      // a hint for the account form, may be empty
};

// The preset of the address's domain (trimmed, lower-cased, after the first
// "@"; aliases map onto their provider); only exact domains match.
std::pair<Settings, bool> Preset(std::string_view address);

struct DiscoverOptions {
  // Bound on each of the three requests.
  std::chrono::milliseconds perRequest = std::chrono::seconds(8);
  // The public database of autoconfiguration documents.
  std::string ispdb = "https://autoconfig.thunderbird.net";
  // For tests only: a CA and host mapping.
  std::string testCAPEM;
  std::vector<net::HTTPTestHost> testHosts;
};

// The preset, or else the first of the domain's autoconfig host, its
// well-known address and the public database that names an IMAP and an SMTP
// server (each read up to 1 MiB, opts.perRequest each, under ctx). Fails
// with "la dirección no es válida" without "@", with an empty domain or one
// holding a slash, backslash, "?", "#", "@", ":", brackets or blanks, and
// with "no se encontró la configuración de %s; introdúcela a mano" when no
// document serves (ctx's end included).
base::Result<Settings> Discover(const base::Context& ctx, std::string_view address,
                                const DiscoverOptions& opts = {});

// Reads one clientConfig document for address (local part and domain
// given); fails on bad XML, a bad port, or without both servers.
base::Result<Settings> readConfig(std::string_view xml, std::string_view address, std::string_view local,
                                  std::string_view domain);

}  // namespace ostrel::accounts
