// Our own IMAP client's core (greeting, capabilities, LOGIN, AUTHENTICATE,
// ENABLE, STARTTLS, NOOP, LOGOUT) against the server. The client's mailbox
// and message commands are not there yet.
#include <gmock/gmock.h>

#include "harness.h"
#include "imap/client.h"
#include "net/sasl.h"
#include "net/testcert.h"

namespace ostrel::imapserver::testing {
namespace {

std::unique_ptr<imap::Client> dial(uint16_t port, imap::Options o = {}) {
  auto c = net::Dial(base::Context::Background(), "127.0.0.1", port);
  if (!c) return nullptr;
  return imap::Client::New(std::move(*c), std::move(o));
}

TEST(ClientInterop, LoginEnableNoopLogout) {
  TestServer s;
  auto c = dial(s.Port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->WaitGreeting());
  auto caps = c->Caps();
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->Has("IMAP4rev2"));
  EXPECT_TRUE(caps->Has("AUTH=PLAIN"));
  auto bad = c->Login("ann", "wrong")->Wait();
  ASSERT_FALSE(bad);
  const auto* ie = base::As<imap::Error>(bad.error());
  ASSERT_TRUE(ie != nullptr);
  EXPECT_EQ(ie->Code, "AUTHENTICATIONFAILED");
  ASSERT_TRUE(c->Login("ann", "secret")->Wait());
  auto after = c->Caps();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Has("MOVE"));
  auto en = c->Enable({"IMAP4rev2"})->Wait();
  ASSERT_TRUE(en);
  EXPECT_TRUE(en->Caps.Has("IMAP4rev2"));
  EXPECT_TRUE(c->Noop()->Wait());
  EXPECT_TRUE(c->Logout()->Wait());
}

TEST(ClientInterop, AuthenticatePlain) {
  TestServer s;
  auto c = dial(s.Port());
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->WaitGreeting());
  auto sasl = net::NewPlainClient("", "ann", "secret");
  auto st = c->Authenticate(*sasl);
  EXPECT_TRUE(st) << (st ? "" : st.error().Text());
  EXPECT_EQ(c->State(), imap::ConnState::Authenticated);
}

TEST(ClientInterop, StartTLS) {
  auto certs = ostrel::testing::MakeTestCerts();
  net::TLSConfig srvCfg;
  srvCfg.CertPEM = certs.CertPEM;
  srvCfg.KeyPEM = certs.KeyPEM;
  TestServer s(demoCaps(), false, srvCfg);
  auto conn = net::Dial(base::Context::Background(), "127.0.0.1", s.Port());
  ASSERT_TRUE(conn);
  imap::Options o;
  o.TLSConfig = net::TLSConfig{};
  o.TLSConfig->ServerName = "localhost";
  o.TLSConfig->RootCAsPEM = certs.CAPEM;
  auto c = imap::Client::NewStartTLS(std::move(*conn), o);
  ASSERT_TRUE(c) << c.error().Text();
  auto login = (*c)->Login("ann", "secret")->Wait();
  EXPECT_TRUE(login) << (login ? "" : login.error().Text());
}

}  // namespace
}  // namespace ostrel::imapserver::testing

namespace ostrel::imapserver::testing {
namespace {

TEST(ClientInterop, ImplicitTLS) {
  auto certs = ostrel::testing::MakeTestCerts();
  memory::Server store;
  store.AddUser(std::make_shared<memory::User>("ann", "secret"));
  Options o;
  o.TLSConfig = net::TLSConfig{};
  o.TLSConfig->CertPEM = certs.CertPEM;
  o.TLSConfig->KeyPEM = certs.KeyPEM;
  o.NewSession = [&](Conn&) -> base::Result<NewSessionResult> {
    NewSessionResult r;
    r.session = store.NewSession();
    return r;
  };
  auto srv = std::move(*Server::New(o));
  auto l = std::move(*net::Listener::Listen());
  std::thread t([&] { (void)srv->ServeTLS(*l); });
  {
    net::TLSConfig cli;
    cli.ServerName = "localhost";
    cli.RootCAsPEM = certs.CAPEM;
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
    auto conn = net::DialTLS(ctx, "127.0.0.1", l->Port(), cli);
    ASSERT_TRUE(conn) << conn.error().Text();
    auto c = imap::Client::New(std::move(*conn));
    ASSERT_TRUE(c->WaitGreeting());
    // Without InsecureAuth, sign-in is offered only because of TLS.
    EXPECT_TRUE(c->Login("ann", "secret")->Wait());
  }
  (void)srv->Close();
  t.join();
}

}  // namespace
}  // namespace ostrel::imapserver::testing
