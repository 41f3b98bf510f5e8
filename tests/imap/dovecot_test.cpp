// The client against a real Dovecot, started on loopback with a private
// configuration in a temporary folder. A Dovecot that cannot start fails the
// tests; they never skip.
#include <gtest/gtest.h>

#include "dovecot_server.h"
#include "imap/client.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;
using testing::Dovecot;

// Checks how a client connects, signs in and leaves, over plain IMAP, STARTTLS and implicit TLS,
// with LOGIN and with SASL mechanisms. Each test gets its own server from SetUp, and one replaces
// it to change the advertised capabilities. Most clients come from plainClient(), which wraps the
// connection made by dial(), while the TLS tests build theirs directly. Every test that signs in
// ends with useAndLeave(), which proves that the session works and then ends it.
class DovecotTest : public ::testing::Test {
 protected:
  void startDovecot(const std::string& extra = "") {
    std::string err;
    dovecot_ = Dovecot::Start(extra, &err);
    ASSERT_TRUE(dovecot_) << "Dovecot could not start: " << err;
  }
  void SetUp() override { startDovecot(); }

  std::unique_ptr<net::Conn> dial() {
    auto c = net::Dial(base::Context::Background(), "127.0.0.1", dovecot_->Port());
    EXPECT_TRUE(c) << c.error().Text();
    return c ? std::move(*c) : nullptr;
  }
  std::unique_ptr<Client> plainClient() {
    auto conn = dial();
    if (!conn) return nullptr;
    return Client::New(std::move(conn));
  }
  Options tlsOptions() {
    Options o;
    o.TLSConfig = net::TLSConfig{"localhost", dovecot_->CA(), "", ""};
    return o;
  }
  // Runs a NOOP and a LOGOUT on a logged-in client and closes it.
  static void useAndLeave(Client& c) {
    // Callers must not have selected a mailbox, since that would change the state expected here.
    EXPECT_EQ(c.State(), ConnState::Authenticated);
    auto noop = c.Noop();
    EXPECT_TRUE(noop->Wait());
    auto out = c.Logout();
    auto st = out->Wait();
    EXPECT_TRUE(st) << st.error().Text();
    EXPECT_EQ(c.State(), ConnState::Logout);
    // The end of the connection is awaited separately from the LOGOUT reply. The limit turns a
    // connection that stays open into a failure instead of a hang.
    EXPECT_TRUE(c.Closed().WaitFor(10s));
    EXPECT_TRUE(c.Close());
  }

  std::unique_ptr<Dovecot> dovecot_;
};

TEST_F(DovecotTest, LoginAndCapabilitiesAfterLogin) {
  auto c = plainClient();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->WaitGreeting());
  auto before = c->Caps();
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->Has("IMAP4rev1"));
  EXPECT_TRUE(before->Has("AUTH=PLAIN"));
  auto login = c->Login("ana", "secret");
  auto st = login->Wait();
  ASSERT_TRUE(st) << st.error().Text();
  auto after = c->Caps();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->Has("IDLE"));
  // AUTH=PLAIN was present before the login, so its absence now shows that the client replaced its
  // capability set rather than adding to it.
  EXPECT_FALSE(after->Has("AUTH=PLAIN"));
  useAndLeave(*c);
}

TEST_F(DovecotTest, QuotedPasswordAndRefusedLogin) {
  auto c = plainClient();
  ASSERT_TRUE(c);
  auto bad = c->Login("ana", "wrong")->Wait();
  ASSERT_FALSE(bad);
  // As picks the server's refusal out of the general error, giving access to the reply type and
  // the response code in brackets.
  const Error* e = base::As<Error>(bad.error());
  ASSERT_TRUE(e) << bad.error().Text();
  EXPECT_EQ(e->Type, "NO");
  EXPECT_EQ(e->Code, "AUTHENTICATIONFAILED");
  EXPECT_EQ(c->State(), ConnState::NotAuthenticated);
  // The same connection is used again, as a refused login must not end it. The password is p"w d:
  // sent unescaped in a quoted string, it would end after the p.
  auto ok = c->Login("bob", "p\"w d")->Wait();
  ASSERT_TRUE(ok) << ok.error().Text();
  useAndLeave(*c);
}

TEST_F(DovecotTest, AuthenticatePlainWithSASLIR) {
  auto c = plainClient();
  ASSERT_TRUE(c);
  auto caps = c->Caps();
  ASSERT_TRUE(caps);
  // SASL-IR allows the credentials to travel with the AUTHENTICATE command itself. Asserting it
  // makes sure that this route is the one available.
  ASSERT_TRUE(caps->Has("SASL-IR"));
  auto sasl = net::NewPlainClient("", "ana", "secret");
  auto st = c->Authenticate(*sasl);
  ASSERT_TRUE(st) << st.error().Text();
  useAndLeave(*c);
}

TEST_F(DovecotTest, AuthenticateLogin) {
  auto c = plainClient();
  ASSERT_TRUE(c);
  auto bad = net::NewLoginClient("ana", "nope");
  auto refused = c->Authenticate(*bad);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(base::As<Error>(refused.error())) << refused.error().Text();
  // The LOGIN mechanism answers separate prompts for name and password. The refused exchange must
  // be fully finished, or this second one on the same connection would read leftover replies.
  auto sasl = net::NewLoginClient("ana", "secret");
  auto st = c->Authenticate(*sasl);
  ASSERT_TRUE(st) << st.error().Text();
  useAndLeave(*c);
}

TEST_F(DovecotTest, AuthenticatePlainWithoutSASLIR) {
  // A second server whose capability list leaves SASL-IR out.
  dovecot_.reset();
  startDovecot("imap_capability = IMAP4rev1 LITERAL+ IDLE\n");
  auto c = plainClient();
  ASSERT_TRUE(c);
  auto caps = c->Caps();
  ASSERT_TRUE(caps);
  // Without SASL-IR the client has to wait for the server's continuation request before it sends
  // the credentials.
  ASSERT_FALSE(caps->Has("SASL-IR"));
  auto sasl = net::NewPlainClient("", "ana", "secret");
  auto st = c->Authenticate(*sasl);
  ASSERT_TRUE(st) << st.error().Text();
  auto bad = net::NewPlainClient("", "ana", "nope");
  // AUTHENTICATE is valid only before login, so the refusal needs a second connection; the first
  // stays open and is used at the end.
  auto c2 = plainClient();
  ASSERT_TRUE(c2);
  auto refused = c2->Authenticate(*bad);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(base::As<Error>(refused.error())) << refused.error().Text();
  EXPECT_EQ(c2->State(), ConnState::NotAuthenticated);
  useAndLeave(*c);
}

TEST_F(DovecotTest, StartTLSThenLogin) {
  auto conn = dial();
  ASSERT_TRUE(conn);
  // The upgrade happens inside this call, so a TLS failure shows up here as an error and no client
  // is returned.
  auto c = Client::NewStartTLS(std::move(conn), tlsOptions());
  ASSERT_TRUE(c) << c.error().Text();
  auto caps = (*c)->Caps();
  ASSERT_TRUE(caps);
  EXPECT_FALSE(caps->Has("STARTTLS"));  // listed only before the upgrade
  auto st = (*c)->Login("ana", "secret")->Wait();
  ASSERT_TRUE(st) << st.error().Text();
  useAndLeave(**c);
}

TEST_F(DovecotTest, StartTLSRefusesAnUnknownCA) {
  auto conn = dial();
  ASSERT_TRUE(conn);
  Options o;
  // Same name as in tlsOptions(), but the server's CA is not passed, so its certificate cannot be
  // verified.
  o.TLSConfig = net::TLSConfig{"localhost", "", "", ""};
  auto c = Client::NewStartTLS(std::move(conn), o);
  ASSERT_FALSE(c);
  // Matching the text tells a certificate refusal from some other failure, such as a dropped
  // connection.
  EXPECT_NE(c.error().Text().find("certificate verify failed"), std::string::npos) << c.error().Text();
}

TEST_F(DovecotTest, ImplicitTLSAuthenticateAndID) {
  auto conn = net::DialTLS(base::Context::Background(), "127.0.0.1", dovecot_->TLSPort(),
                           net::TLSConfig{"localhost", dovecot_->CA(), "", ""});
  ASSERT_TRUE(conn) << conn.error().Text();
  // TLS is already in place before the greeting, so the client is built just as on a plain
  // connection.
  auto c = Client::New(std::move(*conn));
  IDData mine;
  mine.Name = "Ostrel";
  mine.Version = "0.1";
  // ID is allowed in any state, so it can be sent before authentication.
  auto id = c->ID(mine)->Wait();
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(id->Name, "Dovecot");
  auto sasl = net::NewPlainClient("", "ana", "secret");
  auto st = c->Authenticate(*sasl);
  ASSERT_TRUE(st) << st.error().Text();
  useAndLeave(*c);
}

}  // namespace
}  // namespace ostrel::imap
