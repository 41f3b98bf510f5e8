/*
 * Runs the SMTP client against two kinds of counterpart and checks both what it returns and what
 * went over the wire. Most tests start an SMTPPeer process, dial it, send MAIL, RCPT and DATA in
 * that order, and then read back the events the peer reports. Since the peer reports an event
 * after it has answered, a test waits for a known number of events before it looks at them. The
 * tests for malformed greetings and timeouts use a scripted socket pair instead, which can send
 * arbitrary bytes or stay silent.
 */
#include "net/smtp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "net/smtp_peer.h"
#include "net/testcert.h"

namespace ostrel::net::smtp {
namespace {

using ostrel::testing::SMTPPeer;
using ::testing::HasSubstr;

// Made on the first call and then reused, so the peer's leaf and the CA that opts() trusts come
// from the same set. A second MakeTestCerts call would produce a new CA key, and verification
// between the two sets would fail.
const ostrel::testing::TestCerts& certs() {
  static const auto c = ostrel::testing::MakeTestCerts();
  return c;
}

// Trusts the test CA whatever the security; a test that wants an unknown authority clears
// RootCAsPEM itself.
Options opts(std::string security) {
  Options o;
  o.Security = std::move(security);
  o.RootCAsPEM = certs().CAPEM;
  return o;
}

// The default host matters for TLS: "localhost" is a name in the test certificate, so passing
// another host also tests the name check.
base::Result<std::unique_ptr<Client>> dial(SMTPPeer& p, const Options& o, std::string host = "localhost") {
  return Client::Dial(base::Context::Background(), host, p.Port(), o);
}

TEST(SMTPClient, SendsOverEachSecurityWithEachMechanism) {
  struct Case {
    std::string security;
    std::string mech;
  } cases[] = {{"none", "PLAIN"}, {"starttls", "LOGIN"}, {"tls", "PLAIN"}, {"", "LOGIN"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.security + " " + c.mech);
    // An empty Security must behave like "tls", so for that case the peer is started with TLS from
    // the first byte and IsTLS() must hold.
    std::string peerSec = c.security.empty() ? "tls" : c.security;
    SMTPPeer peer({"--security=" + peerSec, "--auth=" + c.mech}, peerSec == "none" ? nullptr : &certs());
    auto cl = dial(peer, opts(c.security));
    ASSERT_TRUE(cl) << cl.error().Text();
    EXPECT_EQ((*cl)->IsTLS(), peerSec != "none");
    EXPECT_TRUE((*cl)->Has("8BITMIME"));
    auto mech = c.mech == "PLAIN" ? NewPlainClient("", "ana", "secreto") : NewLoginClient("ana", "secreto");
    ASSERT_TRUE((*cl)->Auth(*mech));
    ASSERT_TRUE((*cl)->Mail("ana@example.com", false));
    ASSERT_TRUE((*cl)->Rcpt("bea@example.com"));
    ASSERT_TRUE((*cl)->Data("Subject: hola\r\n\r\ncuerpo\r\n"));
    EXPECT_TRUE((*cl)->Quit());
    // Four events make up one authenticated message: AUTH, MAIL, RCPT and DATA. Reading the lists
    // before they are in could miss the last ones.
    auto ev = peer.WaitEvents(4);
    ASSERT_EQ(peer.Of("auth").size(), 1u);
    EXPECT_EQ(peer.Of("auth")[0]["mech"], c.mech);
    EXPECT_TRUE(peer.Of("auth")[0]["ok"].get<bool>());
    // The false passed to Mail concerns SMTPUTF8; BODY=8BITMIME is sent regardless, because the
    // server offered that extension.
    EXPECT_THAT(peer.Of("mail")[0]["options"].dump(), HasSubstr("BODY=8BITMIME"));
    EXPECT_EQ(peer.Messages(), std::vector<std::string>{"Subject: hola\r\n\r\ncuerpo\r\n"});
  }
}

// Messages() returns the text after the peer has removed the dot stuffing, so a correct client
// gives back the same lines with CRLF ends. A "." line left unstuffed would end the message early:
// "a", ".", "..b" would arrive as "a" alone. A missing final line end is added, a lone final CR is
// completed to CRLF rather than followed by a second line end, and bare LF becomes CRLF.
TEST(SMTPClient, DotStuffingAndLineEnds) {
  struct Case {
    std::string in, arrives;
  } cases[] = {
      {"a\r\n.\r\n..b\r\n.c\r\n", "a\r\n.\r\n..b\r\n.c\r\n"},
      {".first\r\nlast without end", ".first\r\nlast without end\r\n"},
      {"bare\nlines\n.dot\n", "bare\r\nlines\r\n.dot\r\n"},
      {"ends in CR\r", "ends in CR\r\n"},
      {".", ".\r\n"},
  };
  // One peer serves the five connections in turn, so its events pile up across the loop. With no
  // mechanism offered there is no AUTH event to count.
  SMTPPeer peer({"--auth="});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto cl = dial(peer, opts("none"));
    ASSERT_TRUE(cl) << cl.error().Text();
    ASSERT_TRUE((*cl)->Mail("a@example.com", false));
    ASSERT_TRUE((*cl)->Rcpt("b@example.com"));
    ASSERT_TRUE((*cl)->Data(c.in));
  }
  // MAIL, RCPT and DATA give three events for each message, 15 for the five cases. The messages
  // are sent one after another, so got[i] belongs to cases[i].
  peer.WaitEvents(3 * std::size(cases));
  auto got = peer.Messages();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].arrives);
}

// HELO brings no list of extensions, so after the fallback Has() is false and MAIL must go out
// without parameters; the peer then reports empty options.
TEST(SMTPClient, HeloAfterRefusedEhlo) {
  SMTPPeer peer({"--refuse-ehlo", "--auth="});
  auto cl = dial(peer, opts("none"));
  ASSERT_TRUE(cl) << cl.error().Text();
  EXPECT_FALSE((*cl)->Has("8BITMIME"));
  ASSERT_TRUE((*cl)->Mail("a@example.com", false));
  auto ev = peer.WaitEvents(1);
  EXPECT_EQ(ev[0]["options"].size(), 0u) << ev[0].dump();
}

TEST(SMTPClient, Refusals) {
  {
    SCOPED_TRACE("STARTTLS asked of a server without it");
    SMTPPeer peer({"--auth=PLAIN"});
    auto cl = dial(peer, opts("starttls"));
    // The connection must fail instead of going on in plain text when STARTTLS was asked for and
    // the server doesn't offer it.
    ASSERT_FALSE(cl);
    EXPECT_TRUE(base::Is(cl.error(), ErrNoStartTLS));
    EXPECT_EQ(cl.error().Text(), "smtp: server doesn't support STARTTLS");
  }
  {
    SCOPED_TRACE("certificate from an unknown authority");
    SMTPPeer peer({"--security=tls"}, &certs());
    Options o = opts("tls");
    // Without the test CA nothing vouches for the leaf, so the dial has to fail although the name
    // matches.
    o.RootCAsPEM.clear();
    EXPECT_FALSE(dial(peer, o));
  }
  {
    SCOPED_TRACE("certificate for another name");
    SMTPPeer peer({"--security=starttls"}, &certs());
    EXPECT_FALSE(dial(peer, opts("starttls"), "127.0.0.2"));
  }
  {
    SCOPED_TRACE("wrong password");
    SMTPPeer peer({"--auth=PLAIN"});
    auto cl = dial(peer, opts("none"));
    ASSERT_TRUE(cl);
    auto mech = NewPlainClient("", "ana", "mal");
    auto st = (*cl)->Auth(*mech);
    ASSERT_FALSE(st);
    // The server's answer travels inside the error as a Reply, so a caller can act on the code 535
    // without parsing the text.
    const Reply* r = base::As<Reply>(st.error());
    ASSERT_NE(r, nullptr) << st.error().Text();
    EXPECT_EQ(r->Code, 535);
    EXPECT_THAT(st.error().Text(), HasSubstr("smtp: 535"));
  }
}

TEST(SMTPClient, SMTPUTF8OnlyWhenOffered) {
  {
    SMTPPeer peer({"--auth="});
    auto cl = dial(peer, opts("none"));
    ASSERT_TRUE(cl);
    ASSERT_TRUE((*cl)->Mail("ana@example.com", true));
    EXPECT_THAT(peer.WaitEvents(1)[0]["options"].dump(), HasSubstr("SMTPUTF8"));
  }
  {
    SMTPPeer peer({"--auth=", "--no-smtputf8"});
    auto cl = dial(peer, opts("none"));
    ASSERT_TRUE(cl);
    // The extension is checked before the command is written, so the refusal comes from the client
    // and the connection remains usable.
    auto st = (*cl)->Mail("ana@example.com", true);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "smtp: server does not support SMTPUTF8");
    // Nothing was sent: the next MAIL is the first the server sees.
    ASSERT_TRUE((*cl)->Mail("ana@example.com", false));
    EXPECT_EQ(peer.WaitEvents(1).size(), 1u);
  }
}

TEST(SMTPClient, AddressesThatWouldInjectCommands) {
  SMTPPeer peer({"--auth="});
  auto cl = dial(peer, opts("none"));
  ASSERT_TRUE(cl);
  // The explicit length 5 keeps the NUL and the "c" after it; built from the literal alone the
  // string would stop at "a@b", a valid address, and the case would test nothing.
  for (std::string bad : std::vector<std::string>{"a@b>\r\nRCPT TO:<x@y", "a@b\n", std::string("a@b\0c", 5), "<a@b", "a@b>"}) {
    SCOPED_TRACE(bad);
    auto st = (*cl)->Mail(bad, false);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Text(), HasSubstr("cannot be sent"));
  }
  ASSERT_TRUE((*cl)->Mail("ana@example.com", false));
  // Rcpt applies the same check as Mail. Let through, the CRLF would end the RCPT line and make
  // "DATA" a command of its own.
  EXPECT_FALSE((*cl)->Rcpt("x@y>\r\nDATA"));
  ASSERT_TRUE((*cl)->Rcpt("bea@example.com"));
  // The accepted MAIL and RCPT account for both events, so none of the refused addresses became a
  // command the peer acted on.
  auto ev = peer.WaitEvents(2);
  EXPECT_EQ(ev.size(), 2u);
}

// Once the data is out and the connection drops, the client can't know whether the server took the
// message. That gets its own error, ErrNoDataReply, and carries no Reply, so a caller doesn't
// mistake it for a refusal and can judge the risk of sending a duplicate.
TEST(SMTPClient, DroppedAfterTheDataIsNoRefusal) {
  SMTPPeer peer({"--auth=", "--drop-after-data"});
  auto cl = dial(peer, opts("none"));
  ASSERT_TRUE(cl);
  ASSERT_TRUE((*cl)->Mail("a@example.com", false));
  ASSERT_TRUE((*cl)->Rcpt("b@example.com"));
  auto st = (*cl)->Data("Subject: x\r\n\r\ny\r\n");
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), ErrNoDataReply)) << st.error().Text();
  EXPECT_EQ(base::As<Reply>(st.error()), nullptr);
}

// A server speaking from a socket pair: it writes script, then reads until closed.
struct Scripted {
  std::unique_ptr<Conn> server;
  // Not owned: it points to the client end, whose ownership passes to the code that dials. It is
  // valid only while that connection lives.
  Conn* client = nullptr;
  std::thread t;
  Options o = opts("none");
  explicit Scripted(std::string script) {
    auto pair = Conn::Pair();
    server = std::move(pair->second);
    client = pair->first.get();
    // The shared_ptr around the unique_ptr keeps the lambda copyable, which capturing the
    // move-only unique_ptr directly would prevent.
    auto held = std::make_shared<std::unique_ptr<Conn>>(std::move(pair->first));
    o.Dial = [held](const base::Context&, std::string_view, uint16_t) -> base::Result<std::unique_ptr<Conn>> {
      // Moves the connection out, so a Scripted serves one dial; a second would get a null
      // pointer.
      return std::move(*held);
    };
    // Writing and reading happen on a thread of their own because Dial blocks the test's thread.
    // Reading on after the script takes in whatever the client sends.
    t = std::thread([this, script] {
      (void)server->Write(script);
      char buf[4096];
      while (server->Read(buf, sizeof buf)) {
      }
    });
  }
  // Closing comes first because it ends the Read loop; join would otherwise wait for it. The join
  // is needed since destroying a joinable std::thread terminates the program.
  ~Scripted() {
    (void)server->Close();
    t.join();
  }
};

// The greeting is read inside Dial, so each bad script must make Dial itself fail. The long line
// holds 70000 letters against a limit of 65536 bytes. In "220-a" the hyphen announces another
// line, which must repeat the code, so "221 b" is an error. The last case is well formed but
// refuses, and its text comes through.
TEST(SMTPClient, UnreadableRepliesEndTheConnection) {
  struct Case {
    std::string name, script, error;
  } cases[] = {
      {"no code", "hello there\r\n", "reply without a code"},
      {"short code", "22\r\n", "reply without a code"},
      {"bad separator", "220x ready\r\n", "reply without a code"},
      {"line over 64 KiB", "220 " + std::string(70000, 'a') + "\r\n", "longer than 64 KiB"},
      {"codes differ", "220-a\r\n221 b\r\n", "different codes"},
      {"greeting refused", "554 go away\r\n", "smtp: 554 go away"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s(c.script);
    // Port 25 is never contacted: s.o.Dial hands over the prepared connection whatever host and
    // port it is given.
    auto cl = Client::Dial(base::Context::Background(), "localhost", 25, s.o);
    ASSERT_FALSE(cl);
    EXPECT_THAT(cl.error().Text(), HasSubstr(c.error));
  }
}

TEST(SMTPClient, CommandTimeoutIsInjected) {
  base::FakeClock clock;
  // An empty script leaves the client waiting for a greeting that never comes.
  Scripted s("");
  s.o.Clock = &clock;
  s.o.Command = std::chrono::seconds(5);
  std::thread jump([&] {
    // The greeting read waits with a deadline; passing it ends the wait.
    while (s.client->Waiting() == 0) std::this_thread::yield();
    // Advancing must wait until the read is under way. With the clock at T the deadline is T+5 and
    // the jump to T+6 passes it; jumping first would set the deadline at T+11, and nothing would
    // move the clock there.
    clock.Advance(std::chrono::seconds(6));
  });
  auto cl = Client::Dial(base::Context::Background(), "localhost", 25, s.o);
  // Joined before the assertions, because a failing ASSERT returns at once and would destroy a
  // thread that is still joinable.
  jump.join();
  ASSERT_FALSE(cl);
  EXPECT_TRUE(base::Is(cl.error(), ErrTimeout)) << cl.error().Text();
}

}  // namespace
}  // namespace ostrel::net::smtp
