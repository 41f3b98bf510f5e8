/*
 * Tests how mail server settings are found for an address: from built-in presets, by parsing a
 * clientConfig XML document, and by fetching such a document over HTTPS. doc and server build the
 * XML that the parsing and discovery tests share. The discovery tests talk to AutoconfigSites, a
 * local HTTPS server that plays three hosts at once and records the requests it gets. Its opts
 * lead Discover to it, and a host answers 404 until Serve gives it a page, so pages are set before
 * Discover runs.
 */
#include "accounts/accounts.h"

#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/event.h"
#include "net/http_server.h"
#include "net/testcert.h"

namespace ostrel::accounts {
namespace {

using namespace std::chrono_literals;

TEST(Preset, DomainsAndAliases) {
  struct Case {
    const char* address;
    const char* imap;  // "" for no preset
  } cases[] = {
      {"ana@gmail.com", "imap.gmail.com"},
      {"  Ana@GoogleMail.COM ", "imap.gmail.com"},
      {"x@HOTMAIL.ES", "outlook.office365.com"},
      {"x@me.com", "imap.mail.me.com"},
      {"x@pm.me", "127.0.0.1"},
      {"x@mail.gmail.com", ""},
      {"gmail.com", ""},
      {"x@", ""},
      {"x@example.org", ""},
  };
  for (const auto& c : cases) {
    auto [s, found] = Preset(c.address);
    // An empty imap in the table wants two things: found is false, and the settings returned with
    // it have an empty host.
    EXPECT_EQ(found, *c.imap != '\0') << c.address;
    EXPECT_EQ(s.IMAP.Host, c.imap) << c.address;
  }
  auto [proton, ok] = Preset("a@proton.me");
  ASSERT_TRUE(ok);
  // Both servers are on the loopback address, so the ports alone tell them apart.
  EXPECT_EQ(proton.IMAP, (store::Server{"127.0.0.1", 1143, "starttls"}));
  EXPECT_EQ(proton.SMTP, (store::Server{"127.0.0.1", 1025, "starttls"}));
  auto [outlook, ok2] = Preset("a@live.com");
  ASSERT_TRUE(ok2);
  EXPECT_EQ(outlook.SMTP, (store::Server{"smtp-mail.outlook.com", 587, "starttls"}));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(outlook.Note.rfind("Microsoft ya no acepta contraseñas", 0), 0u);
  EXPECT_EQ(Preset("a@gmail.com").first.Note.back(), '.');
}

// Puts the servers inside one emailProvider. Nothing is escaped, so a caller can pass raw XML,
// such as an entry without a port.
std::string doc(const std::string& servers) {
  return R"(<?xml version="1.0"?><clientConfig version="1.1"><emailProvider id="x">)" + servers +
         "</emailProvider></clientConfig>";
}
// kind becomes part of the element name and type its attribute. port is text so that a case can
// pass a malformed one such as "x9".
std::string server(const char* kind, const char* type, const char* host, const char* port, const char* socket,
                   const char* user = "%EMAILADDRESS%") {
  return std::string("<") + kind + "Server type=\"" + type + "\"><hostname>" + host + "</hostname><port>" + port +
         "</port><socketType>" + socket + "</socketType><username>" + user + "</username></" + kind + "Server>";
}

TEST(ReadConfig, ServersAndPlaceholders) {
  // The pop3 entry is passed over, "IMAP" matches whatever its case, and the first imap entry
  // stands, so second.example.org does not replace it. The domain goes in as given, capital
  // included, which makes the host imap.Example.org.
  auto s = readConfig(doc(server("incoming", "pop3", "pop.example.org", "995", "SSL") +
                          server("incoming", "IMAP", "imap.%EMAILDOMAIN%", "993", "SSL", "%EMAILLOCALPART%") +
                          server("incoming", "imap", "second.example.org", "143", "PLAIN") +
                          server("outgoing", "smtp", "", "25", "plain") +
                          server("outgoing", "smtp", "smtp.example.org", "587", "starttls")),
                      "Ana@Example.org", "Ana", "Example.org");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->IMAP, (store::Server{"imap.Example.org", 993, "tls"}));
  EXPECT_EQ(s->Username, "Ana");
  // An entry without a host does not count: the next one replaces it.
  EXPECT_EQ(s->SMTP, (store::Server{"smtp.example.org", 587, "starttls"}));

  // An empty or absent socket type means tls and a missing port is accepted, but a port that is
  // not a number fails the whole document, even with a good outgoing server.
  struct Case {
    const char* name;
    std::string xml;
    const char* want;  // the error, or "" with the IMAP security wanted in sec
    const char* sec;
  } cases[] = {
      {"plain", doc(server("incoming", "imap", "h", "143", "plain") + server("outgoing", "smtp", "h", "25", "SSL")), "",
       "none"},
      {"empty socket type", doc(server("incoming", "imap", "h", "993", "") + server("outgoing", "smtp", "h", "1", "")),
       "", "tls"},
      {"no port", doc("<incomingServer type=\"imap\"><hostname>h</hostname></incomingServer>" +
                      server("outgoing", "smtp", "h", "1", "")),
       "", "tls"},
      {"incoming only", doc(server("incoming", "imap", "h", "993", "SSL")), "no IMAP/SMTP servers", ""},
      {"bad port", doc(server("incoming", "imap", "h", "x9", "SSL") + server("outgoing", "smtp", "h", "1", "")),
       "strconv.Atoi: parsing \"x9\": invalid syntax", ""},
      {"not xml", "<clientConfig><emailProvider>", "xml:", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = readConfig(c.xml, "a@b.example", "a", "b.example");
    if (*c.want == '\0') {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(r->IMAP.Security, c.sec);
    } else {
      ASSERT_FALSE(r);
      // Only the start of the error is compared, so "xml:" leaves the parser's own details open.
      EXPECT_EQ(r.error().Text().rfind(c.want, 0), 0u) << r.error().Text();
    }
  }
  // Placeholders are replaced in one pass: a value holding one stays as it is.
  s = readConfig(doc(server("incoming", "imap", "h", "1", "", "%EMAILADDRESS%") + server("outgoing", "smtp", "h", "1", "")),
                 "%EMAILDOMAIN%@x.example", "%EMAILDOMAIN%", "x.example");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Username, "%EMAILDOMAIN%@x.example");
}

// The three places a domain's document may be, on one HTTPS server.
class AutoconfigSites {
 public:
  // One certificate covers the three names, and testHosts ties port 443 of each to the port the
  // server really listens on, so Discover can ask for the usual hosts and check the certificate
  // against testCAPEM.
  AutoconfigSites() {
    auto certs = ostrel::testing::MakeTestCerts(
        "DNS:autoconfig.example.org,DNS:example.org,DNS:autoconfig.thunderbird.net");
    net::HTTPServerOptions so;
    so.certPEM = certs.CertPEM;
    so.keyPEM = certs.KeyPEM;
    auto s = net::HTTPServer::Start(
        [this](const net::HTTPServerRequest& r) {
          std::string host = r.Header("Host");
          // The header may carry a port, while pages_ is keyed by the bare host name.
          host = host.substr(0, host.find(':'));
          // Guards the shared fields only. It is released before a hanging page waits, or Order,
          // Serve and the requests to other hosts would block along with it.
          std::unique_lock lock(mu_);
          order_.push_back(host + r.path);
          if (host == "autoconfig.example.org") query_ = r.Param("emailaddress");
          auto it = pages_.find(host);
          if (it == pages_.end()) return net::HTTPServerResponse{404, "text/plain", "", {}};
          // Copied under the lock, since Serve may replace the stored page once the lock is
          // released.
          std::string page = it->second;
          lock.unlock();
          if (page == "hang") {
            // Set before the wait, so that WaitHanging returns while the request is still open.
            hanging_.Set();
            hang_.Wait();
          }
          return net::HTTPServerResponse{200, "text/xml", page, {}};
        },
        so);
    EXPECT_TRUE(s);
    server_ = std::move(*s);
    opts.testCAPEM = certs.CAPEM;
    for (const char* h : {"autoconfig.example.org", "example.org", "autoconfig.thunderbird.net"}) {
      opts.testHosts.push_back({h, 443, static_cast<uint16_t>(server_->Port())});
    }
  }
  ~AutoconfigSites() {
    // Comes before Close, so that no handler is still waiting on a "hang" page while the server
    // shuts down.
    hang_.Set();
    server_->Close();
  }
  // Sets or replaces the page of a host. The path does not matter, as the handler looks pages up
  // by host alone.
  void Serve(const std::string& host, std::string page) {
    std::lock_guard lock(mu_);
    pages_[host] = std::move(page);
  }
  std::vector<std::string> Order() {
    // The handler may be adding an entry on another thread, so a copy is made under the lock.
    std::lock_guard lock(mu_);
    return order_;
  }
  std::string Query() {
    std::lock_guard lock(mu_);
    return query_;
  }
  // Blocks until a request waits on a "hang" page.
  void WaitHanging() { hanging_.Wait(); }
  DiscoverOptions opts;

 private:
  std::mutex mu_;
  std::map<std::string, std::string> pages_;
  std::vector<std::string> order_;
  std::string query_;
  base::Event hang_;
  base::Event hanging_;
  std::unique_ptr<net::HTTPServer> server_;
};

const std::string kGood = doc(server("incoming", "imap", "imap.example.org", "993", "SSL") +
                              server("outgoing", "smtp", "smtp.example.org", "465", "SSL"));

TEST(Discover, TriesTheThreePlacesInOrder) {
  AutoconfigSites sites;
  sites.Serve("autoconfig.thunderbird.net", kGood);
  auto s = Discover(base::Context(), "ana+x@example.org", sites.opts);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->IMAP.Host, "imap.example.org");
  EXPECT_EQ(sites.Order(), (std::vector<std::string>{"autoconfig.example.org/mail/config-v1.1.xml",
                                                      "example.org/.well-known/autoconfig/mail/config-v1.1.xml",
                                                      "autoconfig.thunderbird.net/v1.1/example.org"}));
  // The plus sign must arrive as a plus and not as a space, which is how form decoding reads a
  // bare one.
  EXPECT_EQ(sites.Query(), "ana+x@example.org");

  // A document with only the incoming server fails; the next one is read.
  AutoconfigSites more;
  more.Serve("autoconfig.example.org", doc(server("incoming", "imap", "only.example.org", "993", "SSL")));
  more.Serve("example.org", kGood);
  s = Discover(base::Context(), "a@example.org", more.opts);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->IMAP.Host, "imap.example.org");
  // Two requests: the third place is not asked once the second has given a complete document.
  EXPECT_EQ(more.Order().size(), 2u);
}

TEST(Discover, Failures) {
  AutoconfigSites sites;
  sites.Serve("example.org", "<clientConfig>");
  auto s = Discover(base::Context(), "a@example.org", sites.opts);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "no se encontró la configuración de example.org; introdúcela a mano");
  // The domain becomes part of the request address, so a path, a query, a port or a second @ in it
  // makes the address invalid, as does a missing domain.
  for (const char* bad : {"nobody", "a@", "a@evil.example/x?", "a@evil.example:8443", "a@b@c.example"}) {
    auto r = Discover(base::Context(), bad, sites.opts);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "la dirección no es válida") << bad;
  }
  // A preset answers without asking anyone.
  size_t asked = sites.Order().size();
  s = Discover(base::Context(), "a@gmail.com", sites.opts);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->IMAP.Host, "imap.gmail.com");
  EXPECT_EQ(sites.Order().size(), asked);
}

// A place that runs out of time is passed over like one that answers 404, whereas a cancelled
// context ends the whole search, even with a good document in the next place.
TEST(Discover, SlowDocumentsAndCancellation) {
  AutoconfigSites sites;
  sites.Serve("autoconfig.example.org", "hang");
  sites.Serve("example.org", kGood);
  // Enough for a whole exchange with the next site on a loaded machine or
  // under a sanitizer; the hanging one is cut off by it all the same.
  sites.opts.perRequest = 2s;
  auto s = Discover(base::Context(), "a@example.org", sites.opts);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->SMTP.Host, "smtp.example.org");

  // Cancelled during the first request: the rest fail at once.
  AutoconfigSites other;
  other.Serve("autoconfig.example.org", "hang");
  other.Serve("example.org", kGood);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  std::thread canceller([&, cancelFn = cancel] {
    // Without this wait the cancel could come before the first request, and no request would be
    // recorded.
    other.WaitHanging();
    cancelFn();
  });
  s = Discover(ctx, "a@example.org", other.opts);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "no se encontró la configuración de example.org; introdúcela a mano");
  EXPECT_EQ(other.Order().size(), 1u);
}

}  // namespace
}  // namespace ostrel::accounts
