// Capabilities, sign-in (LOGIN, AUTHENTICATE PLAIN), ENABLE, STARTTLS.
#include <gmock/gmock.h>

#include "base/codecs.h"
#include "harness.h"
#include "net/testcert.h"

namespace ostrel::imapserver::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string b64(std::string_view s) { return base::EncodeBase64(s); }

TEST(Auth, AuthenticatePlain) {
  TestServer s;
  struct Case {
    std::string name;
    std::vector<std::string> sends;  // the command, then the client's lines
    std::string want;                // start of the tagged answer
  };
  // The explicit length keeps the NUL bytes: 1 + 3 + 1 + 6 = 11. Built from the pointer alone, the
  // string would end at the leading NUL and be empty.
  std::string good = b64(std::string("\0ann\0secret", 11));
  for (const Case& k : std::vector<Case>{
           {"initial response", {"a AUTHENTICATE PLAIN " + good}, "a OK [CAPABILITY IMAP4rev2 IMAP4rev1"},
           {"continuation", {"a AUTHENTICATE PLAIN", good}, "a OK [CAPABILITY"},
           {"cancelled", {"a AUTHENTICATE PLAIN", "*"}, "a BAD AUTHENTICATE cancelled"},
           {"empty response", {"a AUTHENTICATE PLAIN ="}, "a NO [SERVERBUG] Internal server error"},
           {"identity equal", {"a AUTHENTICATE PLAIN " + b64(std::string("ann\0ann\0secret", 14))}, "a OK"},
           {"identity other",
            {"a AUTHENTICATE PLAIN " + b64(std::string("bob\0ann\0secret", 14))},
            "a NO [AUTHORIZATIONFAILED] SASL identity not supported"},
           {"wrong password",
            {"a AUTHENTICATE PLAIN " + b64(std::string("\0ann\0nope", 9))},
            "a NO [AUTHENTICATIONFAILED] Authentication failed"},
           {"malformed", {"a AUTHENTICATE PLAIN %%%"}, "a BAD Malformed SASL response"},
           {"other mechanism", {"a AUTHENTICATE XOAUTH2"}, "a NO SASL mechanism not supported"},
       }) {
    // Each case gets its own connection, since a successful one leaves its connection signed in.
    Client c(s.Port());
    c.Send(k.sends[0] + "\r\n");
    for (size_t i = 1; i < k.sends.size(); ++i) {
      // The server prompts before each further client line. Cases with an initial response have
      // one entry in sends and skip this loop.
      EXPECT_EQ(c.ReadLine(), "+ =") << k.name;
      c.Send(k.sends[i] + "\r\n");
    }
    auto lines = c.Until("a");
    EXPECT_THAT(lines.back(), StartsWith(k.want)) << k.name;
    // This is an exact match, so the check runs just for the case whose want is the bare "a OK".
    if (k.want == "a OK") {
      EXPECT_THAT(lines.back(), HasSubstr("PLAIN authentication successful"));
    }
  }
}

TEST(Auth, CapabilitiesByState) {
  TestServer s;
  Client c(s.Port());
  // Before sign-in the list is short and includes AUTH=PLAIN; afterwards that entry is gone and
  // the mailbox extensions appear. Both comparisons are exact, so adding or reordering a
  // capability means changing them.
  EXPECT_EQ(c.greeting,
            "* OK [CAPABILITY IMAP4rev2 IMAP4rev1 SASL-IR LITERAL- AUTH=PLAIN] IMAP server ready");
  c.Login();
  EXPECT_THAT(c.Cmd("CAPABILITY"),
              ElementsAre("* CAPABILITY IMAP4rev2 IMAP4rev1 SASL-IR LITERAL- UNSELECT ENABLE IDLE UTF8=ACCEPT "
                          "NAMESPACE UIDPLUS ESEARCH SEARCHRES LIST-EXTENDED LIST-STATUS MOVE STATUS=SIZE BINARY "
                          "CHILDREN SPECIAL-USE CREATE-SPECIAL-USE LITERAL+",
                          "a OK CAPABILITY completed"));
}

// The server offers both revisions, so a session starts with IMAP4rev1 behaviour, including RECENT
// and UNSEEN in SELECT. Enabling IMAP4rev2 removes both from the next SELECT.
TEST(Auth, EnableKeepsOnlyKnown) {
  TestServer s(imap::CapSet{"IMAP4rev1", "IMAP4rev2"});
  s.Deliver("INBOX", "Subject: a\r\n\r\nx\r\n");
  Client c(s.Port());
  c.Login();
  auto before = c.Cmd("SELECT INBOX");
  EXPECT_THAT(joined(before), HasSubstr("* 0 RECENT"));
  EXPECT_THAT(joined(before), HasSubstr("* OK [UNSEEN 1] First unseen message"));
  // An unsupported name such as CONDSTORE is left out of the ENABLED line without failing the
  // command.
  EXPECT_THAT(c.Cmd("ENABLE imap4rev2 CONDSTORE"), ElementsAre("* ENABLED IMAP4rev2", "a OK ENABLE completed"));
  auto after = c.Cmd("SELECT INBOX");
  EXPECT_THAT(joined(after), Not(HasSubstr("RECENT")));
  EXPECT_THAT(joined(after), Not(HasSubstr("UNSEEN")));
  // Selecting again closes the open mailbox first, even when it is the same one, so CLOSED comes
  // before the new mailbox's data.
  EXPECT_EQ(after[0], "* OK [CLOSED] Previous mailbox is now closed");
}

TEST(Auth, StartTLSNotOffered) {
  // Without a TLS configuration the command is refused with NO. Once TLS is active, as in the next
  // test, the answer is BAD.
  TestServer s;
  Client c(s.Port());
  EXPECT_THAT(c.Cmd("STARTTLS"), ElementsAre("a NO STARTTLS not supported"));
}

TEST(Auth, StartTLSThenLogin) {
  auto certs = ostrel::testing::MakeTestCerts();
  net::TLSConfig srvCfg;
  srvCfg.CertPEM = certs.CertPEM;
  srvCfg.KeyPEM = certs.KeyPEM;
  TestServer s(std::nullopt, false, srvCfg);
  Client c(s.Port());
  EXPECT_THAT(c.greeting, HasSubstr("STARTTLS LOGINDISABLED"));
  // The tagged answer must be read in plain text before the handshake starts on the same
  // connection.
  EXPECT_THAT(c.Cmd("STARTTLS"), ElementsAre("a OK Begin TLS negotiation now"));
  net::TLSConfig cli;
  // The certificate is checked against this name and the test's own CA.
  cli.ServerName = "localhost";
  cli.RootCAsPEM = certs.CAPEM;
  ASSERT_TRUE(c.conn().StartTLSClient(cli, "", base::SystemClock().Now() + std::chrono::seconds(10)));
  // The capabilities are asked for again because the greeting's list described the connection
  // before TLS: LOGIN was disabled and STARTTLS offered.
  auto caps = c.Cmd("CAPABILITY");
  EXPECT_THAT(caps[0], HasSubstr("AUTH=PLAIN"));
  EXPECT_THAT(caps[0], Not(HasSubstr("STARTTLS")));
  EXPECT_THAT(c.Cmd("STARTTLS"), ElementsAre("a BAD STARTTLS not available"));
  c.Login();
}

TEST(Auth, UnauthenticateNotOffered) {
  TestServer s;
  Client c(s.Port());
  c.Login();
  EXPECT_THAT(c.Cmd("UNAUTHENTICATE"), ElementsAre("a BAD [CLIENTBUG] UNAUTHENTICATE is not supported"));
}

}  // namespace
}  // namespace ostrel::imapserver::testing
