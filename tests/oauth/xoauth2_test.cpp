/*
 * Checks the XOAUTH2 client mechanism at three levels: the exact bytes it produces, a full sign-in
 * between the project's IMAP client and server, and a scripted server that lacks SASL-IR. In the
 * full runs the XOAuthServer records each response it decodes, so the tests can tell whether the
 * token came with the command or after a continuation.
 */
#include "oauth/xoauth2.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/codecs.h"
#include "base/format.h"
#include "imap/script_server.h"
#include "imap/client.h"
#include "imapserver/memory/store.h"
#include "imapserver/server.h"
#include "net/conn.h"
#include "oauth/xoauth_session.h"

namespace ostrel::oauth {
namespace {

using testing::xoauthSession;
using testing::XOAuthServer;

using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(XOAUTH2, InitialResponseByteForByte) {
  auto c = NewXOAUTH2Client("ana@example.com", "ya29.tok-en");
  auto start = c->Start();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->first, "XOAUTH2");
  ASSERT_TRUE(start->second.has_value());
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
  // "\x01auth" would read the "a" as part of the escape.
  EXPECT_EQ(*start->second, "user=ana@example.com\x01" "auth=Bearer ya29.tok-en\x01\x01"s);
  // Any challenge, such as the server's JSON report of a refused token,
  // gets an empty answer, not an error.
  for (std::string_view ch : {""sv, R"({"status":"401","schemes":"Bearer","scope":"https://mail.google.com/"})"sv}) {
    auto next = c->Next(ch);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "");
  }
}



TEST(XOAUTH2, AuthenticatesThroughOurClientAndServer) {
  const std::string ir = "user=ann@example.com\x01" "auth=Bearer good-token\x01\x01"s;
  struct Case {
    const char* name;
    imap::CapSet caps;
    std::vector<std::optional<std::string>> seen;  // what the server's exchange got, in order
  };
  const std::vector<Case> cases = {
      {"with SASL-IR", imap::CapSet{"IMAP4rev1"}, {ir}},
      // IMAP4rev2 includes SASL-IR, so the response still comes at once.
      {"IMAP4rev2 alone", imap::CapSet{"IMAP4rev2"}, {ir}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is declared before the client, so the client is destroyed first and the server
    // then shuts down with no test connection left.
    XOAuthServer s(c.caps);
    auto cl = s.dial();
    ASSERT_TRUE(cl);
    ASSERT_TRUE(cl->WaitGreeting());
    auto sasl = NewXOAUTH2Client("ann@example.com", "good-token");
    auto st = cl->Authenticate(*sasl);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(cl->State(), imap::ConnState::Authenticated);
    std::lock_guard lock(s.seen.mu);
    // A single entry shows the response came with the command. Otherwise an empty optional would
    // be recorded before it.
    EXPECT_EQ(s.seen.responses, c.seen);
  }
}

// Our server always offers SASL-IR; a server without it gets the response
// after its empty continuation.
TEST(XOAUTH2, WithoutSASLIRTheResponseFollowsTheContinuation) {
  auto [c, s] = imap::scripted::startScripted("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hi\r\n");
  ASSERT_TRUE(c->WaitGreeting());
  auto sasl = NewXOAUTH2Client("ann@example.com", "good-token");
  // Authenticate blocks until the server replies, so it runs on its own thread while this one
  // plays the server. A deferred launch would not start until get, and the Line call below would
  // wait for a command that never comes.
  auto fut = std::async(std::launch::async, [&] { return c->Authenticate(*sasl); });
  EXPECT_EQ(s->Line(), "T1 AUTHENTICATE XOAUTH2");
  s->Send("+ \r\n");
  auto got = base::DecodeBase64(s->Line());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "user=ann@example.com\x01" "auth=Bearer good-token\x01\x01"s);
  s->Send("T1 OK done\r\n");
  EXPECT_TRUE(fut.get());
  EXPECT_EQ(c->State(), imap::ConnState::Authenticated);
}

TEST(XOAUTH2, RefusedTokenEndsWithTheServersRefusal) {
  XOAuthServer s(imap::CapSet{"IMAP4rev1"});
  auto cl = s.dial();
  ASSERT_TRUE(cl);
  ASSERT_TRUE(cl->WaitGreeting());
  auto sasl = NewXOAUTH2Client("ann@example.com", "stale-token");
  auto st = cl->Authenticate(*sasl);
  ASSERT_FALSE(st);
  const imap::Error* refusal = base::As<imap::Error>(st.error());
  ASSERT_NE(refusal, nullptr) << st.error().Text();
  EXPECT_EQ(refusal->Type, "NO");
  EXPECT_EQ(refusal->Code, "AUTHENTICATIONFAILED");
  EXPECT_NE(cl->State(), imap::ConnState::Authenticated);
  // The challenge was answered with an empty response.
  std::lock_guard lock(s.seen.mu);
  // The first entry is the token and the second is the reply to the JSON challenge. That reply is
  // a present but empty string, which differs from no response at all.
  ASSERT_EQ(s.seen.responses.size(), 2u);
  EXPECT_EQ(s.seen.responses[1], std::optional<std::string>(""));
}

}  // namespace
}  // namespace ostrel::oauth
