// The account dialog in a harness window of its own over the application,
// and the peers its sign-ins and checks talk to: a Google double on loopback
// (token endpoint and a browser that comes back to the redirect), and IMAP and
// SMTP servers over TLS that take XOAUTH2 with the token issued last, mapped
// to the provider's server names.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/accounts/account_form.h"
#include "app/shell/views/dialogs.h"
#include "app_fixture.h"
#include "base/url.h"
#include "demo/smtp.h"
#include "imapserver/memory/store.h"
#include "imapserver/server.h"
#include "net/conn.h"
#include "net/testcert.h"
#include "oauth/fake_provider.h"
#include "oauth/xoauth_session.h"

namespace ostrel::app::testing {

// A UI context for the application (its posted work runs there) with the
// account dialog and the removal confirmation, as the main window mounts them.
inline void mountDialog(Fixture& f, QSize size = QSize(1000, 860)) {
  App* a = f.app.get();
  f.h.Mount(
      [a] {
        a->core()->attach(ui::PostTo(ui::CurrentScope()));
        ui::WithNotices([a] { a->accountSetup->accountModals(); });
      },
      size);
}

// A passwords double that counts writes and can refuse entries.
class CountingPasswords : public platform::MemoryPasswords {
 public:
  base::Status Set(int64_t account, const std::string& secret) override {
    sets++;
    return MemoryPasswords::Set(account, secret);
  }
  std::atomic<int> sets{0};
};

// The XOAUTH2 check both servers share: only tokens the provider issued.
struct TokenCheck {
  std::mutex mu;
  std::set<std::string> issued;
  std::atomic<int> imapLogins{0}, smtpLogins{0};
  bool accepts(const std::string& t) {
    std::lock_guard l(mu);
    return issued.count(t) > 0;
  }
  void add(std::string t) {
    std::lock_guard l(mu);
    issued.insert(std::move(t));
  }
};

class xoauthSMTP final : public demo::smtp::Session {
 public:
  explicit xoauthSMTP(TokenCheck* t) : t_(t) {}
  std::vector<std::string> AuthMechanisms() override { return {"XOAUTH2"}; }
  base::Result<std::unique_ptr<imapserver::SASLServer>> Auth(const std::string& mech) override {
    if (mech != "XOAUTH2") return base::Fail(base::Error("mechanism"));
    return std::unique_ptr<imapserver::SASLServer>(std::make_unique<step>(t_));
  }
  base::Status Mail(const std::string&, const demo::smtp::MailOptions&) override { return {}; }
  base::Status Rcpt(const std::string&, const demo::smtp::RcptOptions&) override { return {}; }
  base::Status Data(base::Reader& r) override {
    std::string sink;
    return base::AppendAll(r, sink);
  }
  void Reset() override {}
  base::Status Logout() override { return {}; }

 private:
  struct step final : imapserver::SASLServer {
    explicit step(TokenCheck* t) : t(t) {}
    base::Result<Step> Next(const std::optional<std::string>& response) override {
      if (!response) return Step{std::nullopt, false};
      const std::string prefix = "auth=Bearer ", suffix = "\x01\x01";
      size_t at = response->find(prefix);
      bool ok = at != std::string::npos && response->size() >= at + prefix.size() + suffix.size();
      if (ok) ok = t->accepts(response->substr(at + prefix.size(), response->size() - suffix.size() - at - prefix.size()));
      if (!ok) return base::Fail(base::Error("invalid token"));
      t->smtpLogins++;
      return Step{std::nullopt, true};
    }
    TokenCheck* t;
  };
  TokenCheck* t_;
};

// Gmail's IMAP and SMTP servers, over TLS with a test CA, on loopback.
struct GoogleServers {
  ostrel::testing::TestCerts certs = ostrel::testing::MakeTestCerts("DNS:imap.gmail.com,DNS:smtp.gmail.com");
  TokenCheck tokens;
  imapserver::memory::Server store;
  std::shared_ptr<imapserver::memory::User> user = std::make_shared<imapserver::memory::User>("ann", "secret");
  oauth::testing::xoauthSession::Seen seen;
  base::Logger quiet;
  std::unique_ptr<imapserver::Server> imap;
  std::unique_ptr<net::Listener> imapL, smtpL;
  std::thread imapThread, smtpThread;
  struct backend final : demo::smtp::Backend {
    TokenCheck* t;
    base::Result<std::unique_ptr<demo::smtp::Session>> NewSession(net::Conn&) override {
      return std::unique_ptr<demo::smtp::Session>(std::make_unique<xoauthSMTP>(t));
    }
  } smtpBackend;
  std::unique_ptr<demo::smtp::Server> smtp;
  std::mutex connMu;
  std::vector<std::thread> conns;

  GoogleServers() {
    quiet.SetOutput([](std::string_view) {});
    store.AddUser(user);
    (void)user->Create("INBOX", {});
    (void)user->Create("Sent", {});
    auto mb = user->mailbox("INBOX");
    std::string raw =
        "From: Bea <bea@example.org>\r\nTo: ana@gmail.com\r\nSubject: Hola desde Google\r\n"
        "Date: Mon, 7 Dec 2026 10:00:00 +0100\r\nMessage-ID: <g1@example.org>\r\n\r\nCuerpo.\r\n";
    (*mb)->appendBytes(std::make_shared<const std::string>(raw), {}, base::Time::Now());

    net::TLSConfig tls;
    tls.CertPEM = certs.CertPEM;
    tls.KeyPEM = certs.KeyPEM;
    imapserver::Options o;
    o.Caps = imap::CapSet{"IMAP4rev1", "IMAP4rev2", "MOVE", "UIDPLUS", "IDLE", "LITERAL+"};
    o.Logger = &quiet;
    o.TLSConfig = tls;
    o.NewSession = [this](imapserver::Conn&) -> base::Result<imapserver::NewSessionResult> {
      imapserver::NewSessionResult r;
      tokens.imapLogins++;
      r.session = std::make_unique<oauth::testing::xoauthSession>(
          store.NewSession(), [this](const std::string& t) { return tokens.accepts(t); }, &seen);
      return r;
    };
    imap = std::move(*imapserver::Server::New(std::move(o)));
    imapL = std::move(*net::Listener::Listen("127.0.0.1", 0));
    imapThread = std::thread([this] { (void)imap->ServeTLS(*imapL); });

    smtpBackend.t = &tokens;
    demo::smtp::Options so;
    so.AllowInsecureAuth = true;
    so.ErrorLog = &quiet;
    smtp = std::make_unique<demo::smtp::Server>(&smtpBackend, so);
    smtpL = std::move(*net::Listener::Listen("127.0.0.1", 0));
    smtpThread = std::thread([this, tls] {
      for (;;) {
        auto c = smtpL->Accept();
        if (!c) return;
        std::shared_ptr<net::Conn> conn(std::move(*c));
        std::lock_guard l(connMu);
        conns.emplace_back([this, conn, tls] {
          if (conn->StartTLSServer(tls, "", std::nullopt)) smtp->ServeConn(*conn);
          (void)conn->Close();
        });
      }
    });
  }
  ~GoogleServers() {
    (void)imap->Close();
    imapThread.join();
    (void)smtpL->Close();
    smtpThread.join();
    (void)smtp->Close();
    std::lock_guard l(connMu);
    for (auto& t : conns) t.join();
  }

  // The engine's connections to the provider's names land here.
  void install(Options& o) {
    o.EngineTimings.RootCAsPEM = certs.CAPEM;
    uint16_t ip = imapL->Port(), sp = smtpL->Port();
    o.EngineTimings.Dial = [ip](const base::Context& ctx, std::string_view, uint16_t) {
      return net::Dial(ctx, "127.0.0.1", ip);
    };
    o.EngineTimings.SMTPDial = [sp](const base::Context& ctx, std::string_view, uint16_t) {
      return net::Dial(ctx, "127.0.0.1", sp);
    };
  }
};

// Google's web side: the token endpoint issues "issued-N" with refresh token
// "rt-N" for the address set in email, and refreshes to "refreshed-N".
struct GoogleWeb {
  oauth::testing::FakeProvider fake;
  std::mutex mu;
  std::string email = "ana@gmail.com";
  std::string picture;
  int issued = 0, refreshed = 0;
  TokenCheck* check = nullptr;

  explicit GoogleWeb(TokenCheck* c) : check(c) {
    fake.On("oauth2.googleapis.com/token", [this](const net::HTTPServerRequest& r) {
      std::lock_guard l(mu);
      base::Json j = {{"token_type", "Bearer"}, {"expires_in", 3600}};
      if (r.Param("grant_type") == "refresh_token") {
        j["access_token"] = "refreshed-" + std::to_string(++refreshed);
      } else {
        if (r.Param("code") != "the-code") return oauth::testing::jsonAnswer(400, {{"error", "invalid_grant"}});
        ++issued;
        j["access_token"] = "issued-" + std::to_string(issued);
        j["refresh_token"] = "rt-" + std::to_string(issued);
        base::Json claims = {{"email", email}, {"name", "Ana"}};
        if (!picture.empty()) claims["picture"] = picture;
        j["id_token"] = oauth::testing::idToken(claims);
      }
      if (check) check->add(j["access_token"].get<std::string>());
      return oauth::testing::jsonAnswer(200, j);
    });
  }
  int refreshes() {
    std::lock_guard l(mu);
    return refreshed;
  }
};

// A browser that comes back to the redirect address with the code, or,
// with stay set, only remembers where it was sent.
struct Browser {
  std::mutex mu;
  std::string redirect;
  std::string client;
  bool stay = false;
  std::atomic<int> opened{0};
  oauth::Opener opener() {
    return [this](const std::string& url) -> base::Status {
      auto u = base::ParseURL(url);
      if (!u) return base::Fail(u.error());
      auto q = u->Query();
      {
        std::lock_guard l(mu);
        redirect = base::QueryGet(q, "redirect_uri");
        client = base::QueryGet(q, "client_id");
      }
      opened++;
      if (stay) return {};
      net::HTTPClient http;
      auto r = http.Get(base::Context(), redirect + "?code=the-code&state=" +
                                             base::QueryEscape(base::QueryGet(q, "state")));
      if (!r) return base::Fail(r.error());
      return {};
    };
  }
};

}  // namespace ostrel::app::testing
