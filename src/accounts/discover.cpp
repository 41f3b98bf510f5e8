/*
 * Turns a mail address into IMAP and SMTP settings, from a preset if there is one and otherwise
 * from the first of three web documents that names both servers. Discover checks the address,
 * fetches, and hands each body with status 200 to readConfig, which builds the servers with
 * serverOf and then fills in the placeholders. A failed request, another status or an unusable
 * document only moves on to the next address, so the caller sees one general error instead of the
 * separate causes.
 */
#include <charconv>

#include <pugixml.hpp>

#include "accounts/accounts.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"

namespace ostrel::accounts {

namespace {

// Autoconfig documents are a few KiB; anything much larger is not one.
constexpr int64_t kMaxDocument = int64_t{1} << 20;

// One left-to-right pass: a replacement is not searched again.
std::string replacePlaceholders(std::string_view s, std::string_view address, std::string_view local,
                                std::string_view domain) {
  const std::pair<std::string_view, std::string_view> subs[] = {
      {"%EMAILADDRESS%", address}, {"%EMAILLOCALPART%", local}, {"%EMAILDOMAIN%", domain}};
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    bool done = false;
    for (const auto& [from, to] : subs) {
      // substr shortens itself near the end of s, so a cut-off placeholder simply fails to match.
      if (s.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        done = true;
        break;
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

base::Result<store::Server> serverOf(const pugi::xml_node& n) {
  store::Server s;
  s.Host = n.child("hostname").text().get();
  std::string port = std::string(base::TrimASCII(n.child("port").text().get()));
  // A missing port element leaves the record's default; one that is present but empty fails, since
  // from_chars finds no digits.
  if (!port.empty() || n.child("port")) {
    int v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    // The whole text must be the number: "993x" stops at the x and is refused.
    if (ec != std::errc() || p != port.data() + port.size()) {
      return base::Fail(base::Errorf("strconv.Atoi: parsing %q: invalid syntax", port));
    }
    s.Port = v;
  }
  std::string socket = base::ToUpperASCII(base::TrimASCII(n.child("socketType").text().get()));
  if (socket == "PLAIN") {
    s.Security = std::string(store::SecurityNone);
  } else if (socket == "STARTTLS") {
    s.Security = std::string(store::SecurityStartTLS);
  } else {
    // A missing or unknown socket type falls back to TLS, so only an explicit "plain" gives an
    // unencrypted server.
    s.Security = std::string(store::SecurityTLS);
  }
  return s;
}

}  // namespace

base::Result<Settings> readConfig(std::string_view xml, std::string_view address, std::string_view local,
                                  std::string_view domain) {
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) return base::Fail(base::Errorf("xml: %s", parsed.description()));
  Settings out;
  bool haveIMAP = false, haveSMTP = false;
  for (auto provider : doc.document_element().children("emailProvider")) {
    for (auto in : provider.children("incomingServer")) {
      // Parsed before the type is looked at, so a bad port in a POP3 entry rejects the document
      // too.
      auto s = serverOf(in);
      if (!s) return base::Fail(s.error());
      if (!haveIMAP && base::EqualFoldASCII(in.attribute("type").value(), "imap")) {
        out.IMAP = *s;
        out.Username = replacePlaceholders(in.child("username").text().get(), address, local, domain);
        // An entry without a hostname does not count, and the next IMAP entry overwrites it.
        haveIMAP = !s->Host.empty();
      }
    }
    for (auto o : provider.children("outgoingServer")) {
      auto s = serverOf(o);
      if (!s) return base::Fail(s.error());
      if (!haveSMTP && base::EqualFoldASCII(o.attribute("type").value(), "smtp")) {
        out.SMTP = *s;
        haveSMTP = !s->Host.empty();
      }
    }
  }
  if (!haveIMAP || !haveSMTP) return base::Fail(base::Error("no IMAP/SMTP servers"));
  // Hosts are filled in only now, once both servers are chosen: "imap.%EMAILDOMAIN%" becomes
  // "imap.example.com".
  out.IMAP.Host = replacePlaceholders(out.IMAP.Host, address, local, domain);
  out.SMTP.Host = replacePlaceholders(out.SMTP.Host, address, local, domain);
  return out;
}

base::Result<Settings> Discover(const base::Context& ctx, std::string_view address, const DiscoverOptions& opts) {
  if (auto [s, found] = Preset(address); found) return s;
  std::string a(base::TrimSpace(address));
  // The split is at the first "@"; for "a@b@c" the domain is "b@c", which the character check
  // below refuses.
  size_t at = a.find('@');
  if (at == std::string::npos || at + 1 == a.size()) return base::Fail(base::Error("la dirección no es válida"));
  std::string local = a.substr(0, at);
  std::string domain = a.substr(at + 1);
  // The domain becomes a host in the addresses below; nothing in it may
  // start a path, a port or another authority.
  if (domain.find_first_of("/\\?#@:[] \t") != std::string::npos) {
    return base::Fail(base::Error("la dirección no es válida"));
  }

  net::HTTPOptions ho;
  ho.timeout = opts.perRequest;
  ho.maxBody = kMaxDocument;
  ho.testCAPEM = opts.testCAPEM;
  ho.testHosts = opts.testHosts;
  net::HTTPClient client(ho);
  // Tried in this order; only the first request carries the full address, the others just the
  // domain.
  const std::string urls[] = {
      "https://autoconfig." + domain + "/mail/config-v1.1.xml?emailaddress=" + base::QueryEscape(address),
      "https://" + domain + "/.well-known/autoconfig/mail/config-v1.1.xml",
      opts.ispdb + "/v1.1/" + base::PathEscape(domain),
  };
  for (const auto& url : urls) {
    auto r = client.Get(ctx, url);
    if (!r || r->status != 200) continue;
    auto s = readConfig(r->body, address, local, domain);
    if (s) return s;
  }
  return base::Fail(base::Errorf("no se encontró la configuración de %s; introdúcela a mano", domain));
}

}  // namespace ostrel::accounts
