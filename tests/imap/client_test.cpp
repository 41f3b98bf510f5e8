/*
 * Plays an IMAP server line by line against the real client and checks the bytes it sends, the
 * errors it reports and the state it ends in. A typical test gets a connected client and script
 * from start, issues a command, reads the exact line that reached the server, sends a reply and
 * only then waits on the command. That order matters, since a Wait placed before the reply would
 * block the thread that has to send it; calls that block by themselves run through std::async
 * instead. Tags count up from T1 on each connection, so an expected tag also shows whether the
 * client sent a command of its own before. The STARTTLS tests build their own socket pair, because
 * NewStartTLS returns only once the upgrade has succeeded or failed.
 */
#include "imap/client.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/testcert.h"
#include "script_server.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;

using scripted::Pair;
using scripted::Script;
using scripted::text;

// The default greeting carries a CAPABILITY code, so the client has nothing to ask and a test's
// first command is T1.
Pair start(Options opts = {}, std::string_view greeting = "* OK [CAPABILITY IMAP4rev1 SASL-IR] ready\r\n") {
  return scripted::startScripted(greeting, std::move(opts));
}

TEST(Client, GreetingCapabilitiesAndTags) {
  auto [c, s] = start({}, "* OK ready\r\n");
  // No CAPABILITY code in the greeting: the client asks at once.
  EXPECT_EQ(s->Line(), "T1 CAPABILITY");
  // Caps blocks until T1 is answered, so it runs on another thread while this one sends the
  // answer.
  auto caps = std::async(std::launch::async, [&] { return c->Caps(); });
  s->Send("* CAPABILITY IMAP4rev1 IDLE auth=plain\r\nT1 OK done\r\n");
  auto got = caps.get();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Has("IDLE"));
  EXPECT_TRUE(got->Has("AUTH=PLAIN"));
  EXPECT_EQ(c->State(), ConnState::NotAuthenticated);

  auto noop = c->Noop();
  EXPECT_EQ(s->Line(), "T2 NOOP");
  s->Send("* 3 RECENT\r\nT2 ok\r\n");  // a lower-case type, no text
  EXPECT_TRUE(noop->Wait());
  // A finished command keeps its result: a second Wait returns at once without another reply.
  EXPECT_TRUE(noop->Wait());

  auto capCmd = c->Capability();
  EXPECT_EQ(s->Line(), "T3 CAPABILITY");
  s->Send("* CAPABILITY IMAP4rev2\r\nT3 OK\r\n");
  auto set = capCmd->Wait();
  ASSERT_TRUE(set);
  // The reply lists only IMAP4rev2. MOVE is part of that revision, so Has must report what a
  // revision implies as well as what is listed.
  EXPECT_TRUE(set->Has("MOVE"));
}

TEST(Client, GreetingWithCapabilityCodeSendsNoCapability) {
  auto [c, s] = start({}, "* OK [CAPABILITY IMAP4rev1 IDLE] hi\r\n");
  auto caps = c->Caps();
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->Has("IDLE"));
  auto noop = c->Noop();
  // T1 shows that no CAPABILITY went out before; had the client asked, this would be T2.
  EXPECT_EQ(s->Line(), "T1 NOOP");
  s->Send("T1 OK\r\n");
  EXPECT_TRUE(noop->Wait());
}

TEST(Client, PreauthAndFailedGreetings) {
  {
    auto [c, s] = start({}, "* PREAUTH [CAPABILITY IMAP4rev1] welcome back\r\n");
    EXPECT_TRUE(c->WaitGreeting());
    EXPECT_EQ(c->State(), ConnState::Authenticated);
  }
  {
    auto [c, s] = start({}, "");
    // The command goes out although no greeting has come, which leaves it pending when the BYE
    // arrives.
    auto noop = c->Noop();
    EXPECT_EQ(s->Line(), "T1 NOOP");
    // As the first line of the connection, this BYE takes the greeting's place. WaitGreeting gets
    // it as a typed Error with code and text, while the pending NOOP learns only that the
    // connection ended.
    s->Send("* BYE [UNAVAILABLE] maintenance\r\n");
    auto st = c->WaitGreeting();
    ASSERT_FALSE(st);
    const Error* e = base::As<Error>(st.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Type, "BYE");
    EXPECT_EQ(e->Code, "UNAVAILABLE");
    EXPECT_EQ(e->Text, "maintenance");
    EXPECT_EQ(text(noop->Wait()), "unexpected EOF");
    EXPECT_EQ(c->State(), ConnState::Logout);
    EXPECT_FALSE(c->Caps());
  }
  {
    auto [c, s] = start({}, "");
    s->conn->Close();
    EXPECT_EQ(text(c->WaitGreeting()), "connection closed before greeting");
  }
}

TEST(Client, ProtocolViolationsEndTheConnection) {
  // Four separate violations: a tag that was never issued, a continuation no command waits for, a
  // tagged reply with an unknown status, and text left over after a complete response. Each needs
  // a fresh connection, as the one before is gone.
  for (const char* bad : {"T9 OK who\r\n", "+ go on\r\n", "T1 MAYBE\r\n", "* 4 EXISTS junk\r\n"}) {
    auto [c, s] = start();
    auto noop = c->Noop();
    EXPECT_EQ(s->Line(), "T1 NOOP");
    s->Send(bad);
    auto st = noop->Wait();
    ASSERT_FALSE(st) << bad;
    EXPECT_TRUE(c->Closed().WaitFor(5s));
    EXPECT_EQ(c->State(), ConnState::Logout);
    // Picks the expected message from the first characters of the bad line; the last branch is the
    // EXISTS line with trailing text.
    std::string want = std::string(bad).substr(0, 2) == "T9"  ? "received tagged response with unknown tag \"T9\""
                       : bad[0] == '+'                        ? "received unmatched continuation request"
                       : std::string(bad).substr(0, 2) == "T1" ? "expected OK, NO or BAD status condition"
                                                               : "expected CRLF";
    EXPECT_NE(st.error().Text().find(want), std::string::npos) << st.error().Text();
    // Close hands back the error that ended the connection, so a caller that waits on no command
    // still learns the cause.
    EXPECT_NE(text(c->Close()).find(st.error().Text()), std::string::npos);
  }
}

TEST(Client, UnknownUntaggedResponseIsSkipped) {
  UnilateralDataMailbox seen;
  std::atomic<int> calls{0};
  Options opts;
  opts.UnilateralDataHandler.Mailbox = [&](const UnilateralDataMailbox& m) {
    seen = m;
    ++calls;
  };
  auto [c, s] = start(std::move(opts));
  auto noop = c->Noop();
  EXPECT_EQ(s->Line(), "T1 NOOP");
  // The literal's 7 bytes are "b", CR LF, "c)", CR LF, so the response really ends after "x".
  // Skipping to the next line end would resume inside the literal, and its ")" must not close the
  // list. The EXISTS that follows proves the reader found the right place.
  s->Send("* XWEIRD (a {7}\r\nb\r\nc)\r\nd) \"x\"\r\n* 4 EXISTS\r\nT1 OK fine\r\n");
  EXPECT_TRUE(noop->Wait());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen.NumMessages, 4u);
  EXPECT_EQ(c->State(), ConnState::NotAuthenticated);
}

TEST(Client, TaggedNoIsAnErrorRecordAndKeepsTheConnection) {
  auto [c, s] = start();
  auto a = c->Noop();
  auto b = c->Noop();  // pipelined
  EXPECT_EQ(s->Line(), "T1 NOOP");
  EXPECT_EQ(s->Line(), "T2 NOOP");
  // The replies come in reverse order, so each must be matched by its tag and not by the order of
  // sending. The BAD without text reads "<unknown>" in the error.
  s->Send("T2 NO [SERVERBUG] oops\r\nT1 BAD\r\n");
  auto eb = b->Wait();
  ASSERT_FALSE(eb);
  EXPECT_EQ(eb.error().Text(), "imap: NO [SERVERBUG] oops");
  EXPECT_EQ(text(a->Wait()), "imap: BAD <unknown>");
  auto n = c->Noop();
  EXPECT_EQ(s->Line(), "T3 NOOP");
  s->Send("T3 OK\r\n");
  EXPECT_TRUE(n->Wait());
}

TEST(Client, ReadDeadlineOnlyWhileAReplyIsAwaited) {
  base::FakeClock clock;
  Options opts;
  opts.Timings.Read = 100ms;
  // Gives the test a view of the connection: Waiting tells when a read is blocked on it. The fake
  // clock moves only after that, or the jump could come before the read it is meant to act on.
  net::Conn* conn = nullptr;
  auto p = scripted::startScripted("* OK [CAPABILITY IMAP4rev1 SASL-IR] ready\r\n", std::move(opts), &clock, &conn);
  auto& c = p.client;
  auto& s = p.server;
  ASSERT_TRUE(c->WaitGreeting());
  // Nothing pending: an hour of silence does not end the connection, and a
  // command after it is served.
  while (conn->Waiting() == 0) std::this_thread::yield();
  clock.Advance(1h);
  auto ok = c->Noop();
  EXPECT_EQ(s->Line(), "T1 NOOP");
  s->Send("T1 OK\r\n");
  EXPECT_TRUE(ok->Wait());
  EXPECT_FALSE(c->Closed().IsSet());
  // A reply within the limit is served; a server that then stays silent
  // fails the command once one read deadline has passed, not after retries.
  auto inTime = c->Noop();
  EXPECT_EQ(s->Line(), "T2 NOOP");
  // One millisecond short of the 100 ms limit, so the command must still be alive to take its
  // reply.
  clock.Advance(99ms);
  s->Send("T2 OK in time\r\n");
  EXPECT_TRUE(inTime->Wait());
  auto noop = c->Noop();
  EXPECT_EQ(s->Line(), "T3 NOOP");
  while (conn->Waiting() == 0) std::this_thread::yield();
  clock.Advance(100ms);
  ASSERT_TRUE(noop->Done().WaitFor(5s));
  auto st = noop->Wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "imapclient: no reply within 100 ms: read: i/o timeout");
  // The message is wrapped twice, yet the timeout underneath can still be found with Is, so
  // callers need not compare text.
  EXPECT_TRUE(base::Is(st.error(), net::ErrTimeout));
  EXPECT_EQ(c->State(), ConnState::Logout);
}

TEST(Client, CloseDuringPendingCommand) {
  auto [c, s] = start();
  auto noop = c->Noop();
  EXPECT_EQ(s->Line(), "T1 NOOP");
  EXPECT_TRUE(c->Close());
  EXPECT_EQ(text(noop->Wait()), "unexpected EOF");
  // Only the first Close succeeds; a repeated one reports ErrClosed instead of passing silently.
  auto again = c->Close();
  ASSERT_FALSE(again);
  EXPECT_TRUE(base::Is(again.error(), net::ErrClosed));
  // A command on a closed client fails instead of hanging.
  EXPECT_FALSE(c->Noop()->Wait());

  auto [c2, s2] = start();
  ASSERT_TRUE(c2->WaitGreeting());
  s2->conn->Close();
  EXPECT_TRUE(c2->Closed().WaitFor(5s));
  // A server that hangs up with no command pending is not an error, so Close succeeds here, unlike
  // after a protocol violation.
  EXPECT_TRUE(c2->Close());
}

TEST(Client, CallbackFailureEndsTheConnection) {
  Options opts;
  // The exception is thrown while the client handles a response. It must come back as the pending
  // command's error and not escape from the reading code.
  opts.UnilateralDataHandler.Expunge = [](uint32_t) { throw std::runtime_error("callback broke"); };
  auto [c, s] = start(std::move(opts));
  auto noop = c->Noop();
  EXPECT_EQ(s->Line(), "T1 NOOP");
  s->Send("* 2 EXPUNGE\r\n");
  auto st = noop->Wait();
  ASSERT_FALSE(st);
  // Finding the prefix at position 0 is a starts-with check; whatever follows the line break is
  // not compared.
  EXPECT_EQ(st.error().Text().rfind("imapclient: panic reading response: callback broke\n", 0), 0u)
      << st.error().Text();
}

TEST(Client, OversizedLiteralEndsTheConnection) {
  auto [c, s] = start();
  auto id = c->ID(std::nullopt);
  EXPECT_EQ(s->Line(), "T1 ID NIL");
  // 67108865 is 64 * 1024 * 1024 + 1, one byte over the limit. None of the literal is sent: the
  // announced size alone must end the connection, before the client waits for the data.
  s->Send("* ID (\"name\" {67108865}\r\n");
  auto r = id->Wait();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("imapclient: literal of 67108865 bytes is over the 67108864-byte limit"),
            std::string::npos)
      << r.error().Text();
}

TEST(Client, LoginQuotingRefusalAndRedactedDebugCopy) {
  // Declared before the client, so it is destroyed after it: the client holds a pointer to this
  // writer.
  base::StringWriter debug;
  Options opts;
  opts.DebugWriter = &debug;
  auto [c, s] = start(std::move(opts));
  ASSERT_TRUE(c->WaitGreeting());
  auto login = c->Login("ana", "se\"cret pass");
  EXPECT_EQ(s->Line(), "T1 LOGIN \"ana\" \"se\\\"cret pass\"");
  s->Send("T1 OK [CAPABILITY IMAP4rev1 IDLE] in\r\n");
  ASSERT_TRUE(login->Wait());
  EXPECT_EQ(c->State(), ConnState::Authenticated);
  // The tagged OK carried the new capabilities, so this answers without a CAPABILITY command.
  EXPECT_TRUE(c->Caps()->Has("IDLE"));
  EXPECT_NE(debug.Str().find("T1 LOGIN [redacted]\r\n"), std::string::npos) << debug.Str();
  // Searches for a piece of the password after its quote. On the wire the quote is escaped, so a
  // search for the whole password would not match even if it had been copied.
  EXPECT_EQ(debug.Str().find("cret"), std::string::npos) << debug.Str();
  EXPECT_NE(debug.Str().find("T1 OK [CAPABILITY"), std::string::npos);

  auto [c2, s2] = start({}, "* OK [CAPABILITY IMAP4rev1 LOGINDISABLED STARTTLS] hi\r\n");
  ASSERT_TRUE(c2->WaitGreeting());
  auto refused = c2->Login("ana", "pw");
  EXPECT_EQ(text(refused->Wait()), "imapclient: server has disabled LOGIN (LOGINDISABLED)");
  // The refusal is made locally: silence on the server's side shows that the password was not
  // sent.
  EXPECT_TRUE(s2->Silent(100ms));
}

TEST(Client, LoginWithoutCapabilityCodeRefreshesCapabilities) {
  auto [c, s] = start();
  auto login = c->Login("ana", "pw");
  EXPECT_EQ(s->Line(), "T1 LOGIN \"ana\" \"pw\"");
  s->Send("T1 OK logged in\r\n");
  ASSERT_TRUE(login->Wait());
  auto caps = std::async(std::launch::async, [&] { return c->Caps(); });
  // A login may change the capabilities, and this OK did not list them, so the client asks again
  // unprompted and Caps waits for that answer.
  EXPECT_EQ(s->Line(), "T2 CAPABILITY");
  s->Send("* CAPABILITY IMAP4rev1 MOVE\r\nT2 OK\r\n");
  auto got = caps.get();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Has("MOVE"));

  // A refresh that is never answered: Caps gives up after its wait.
  Options opts;
  opts.Timings.Caps = 100ms;
  auto [c2, s2] = start(std::move(opts));
  auto login2 = c2->Login("ana", "pw");
  EXPECT_EQ(s2->Line(), "T1 LOGIN \"ana\" \"pw\"");
  s2->Send("T1 OK logged in\r\n");
  ASSERT_TRUE(login2->Wait());
  EXPECT_EQ(s2->Line(), "T2 CAPABILITY");
  EXPECT_FALSE(c2->Caps());
}

// A SASL client that records what it saw and answers from a script.
struct ScriptedSASL : net::SASLClient {
  // Three cases matter: nullopt means there is no initial response, an empty string is one that is
  // present but empty (sent as "="), and other text is sent in base64.
  std::optional<std::string> ir;
  std::vector<std::string> challenges;
  std::vector<std::string> answers;
  base::Result<std::pair<std::string, std::optional<std::string>>> Start() override {
    return std::make_pair(std::string("X-TEST"), ir);
  }
  base::Result<std::string> Next(std::string_view ch) override {
    // Recorded before the check for answers, so a challenge that gets refused can be seen by the
    // test too.
    challenges.emplace_back(ch);
    if (answers.empty()) return base::Fail(base::Error("no more answers"));
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

TEST(Client, AuthenticatePlainWithAndWithoutSASLIR) {
  for (bool saslIR : {true, false}) {
    auto [c, s] = start({}, saslIR ? "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] hi\r\n"
                                   : "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n");
    auto plain = net::NewPlainClient("", "ana", "pw");
    // Authenticate returns only after the whole exchange, so this thread stays free to play the
    // server.
    auto fut = std::async(std::launch::async, [&] { return c->Authenticate(*plain); });
    if (saslIR) {
      EXPECT_EQ(s->Line(), "T1 AUTHENTICATE PLAIN AGFuYQBwdw==");
    } else {
      EXPECT_EQ(s->Line(), "T1 AUTHENTICATE PLAIN");
      // Without SASL-IR the response may not go in the command line. The client holds it back
      // until this empty continuation, then sends the same text on a line of its own.
      s->Send("+ \r\n");
      EXPECT_EQ(s->Line(), "AGFuYQBwdw==");
    }
    s->Send("T1 OK [CAPABILITY IMAP4rev1 IDLE] welcome\r\n");
    EXPECT_EQ(text(fut.get()), "ok");
    EXPECT_EQ(c->State(), ConnState::Authenticated);
  }
}

TEST(Client, AuthenticateChallengesEmptyResponsesAndCancelling) {
  {
    auto [c, s] = start();
    ScriptedSASL sasl;
    sasl.ir = "";
    sasl.answers = {""};
    auto fut = std::async(std::launch::async, [&] { return c->Authenticate(sasl); });
    EXPECT_EQ(s->Line(), "T1 AUTHENTICATE X-TEST =");
    s->Send("+ =\r\n");
    // The server's "=" reached the SASL client as an empty challenge, and its empty answer goes
    // back in the same form.
    EXPECT_EQ(s->Line(), "=");
    s->Send("T1 NO [AUTHENTICATIONFAILED] no\r\n");
    auto st = fut.get();
    ASSERT_FALSE(st);
    ASSERT_TRUE(base::As<Error>(st.error()));
    EXPECT_EQ(base::As<Error>(st.error())->Code, "AUTHENTICATIONFAILED");
    ASSERT_EQ(sasl.challenges.size(), 1u);
    EXPECT_EQ(sasl.challenges[0], "");
    EXPECT_EQ(c->State(), ConnState::NotAuthenticated);
  }
  {
    // No initial response but the server asks for one: cancelled with "*".
    auto [c, s] = start();
    ScriptedSASL sasl;
    auto fut = std::async(std::launch::async, [&] { return c->Authenticate(sasl); });
    EXPECT_EQ(s->Line(), "T1 AUTHENTICATE X-TEST");
    s->Send("+ \r\n");
    EXPECT_EQ(s->Line(), "*");
    s->Send("T1 BAD cancelled\r\n");
    // The caller gets the client's own reason for cancelling, not the BAD that the server answered
    // to "*".
    EXPECT_EQ(text(fut.get()), "imapclient: server requested SASL initial response, but we don't have one");
    // The connection is still usable.
    auto noop = c->Noop();
    EXPECT_EQ(s->Line(), "T2 NOOP");
    s->Send("T2 OK\r\n");
    EXPECT_TRUE(noop->Wait());
  }
  {
    // A challenge the SASL client refuses is cancelled too.
    auto [c, s] = start();
    ScriptedSASL sasl;
    sasl.ir = "hello";
    auto fut = std::async(std::launch::async, [&] { return c->Authenticate(sasl); });
    EXPECT_EQ(s->Line(), "T1 AUTHENTICATE X-TEST aGVsbG8=");
    s->Send("+ Y2hhbGxlbmdl\r\n");
    EXPECT_EQ(s->Line(), "*");
    s->Send("T1 BAD cancelled\r\n");
    EXPECT_EQ(text(fut.get()), "no more answers");
    ASSERT_EQ(sasl.challenges.size(), 1u);
    EXPECT_EQ(sasl.challenges[0], "challenge");
  }
}

TEST(Client, EnableAndUTF8Strings) {
  auto [c, s] = start();
  auto bad = c->Enable({"CONDSTORE"});
  auto r = bad->Wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "imapclient: cannot enable \"CONDSTORE\": not supported");
  EXPECT_TRUE(s->Silent(50ms));
  // Before UTF8=ACCEPT, 8-bit strings go as literals.
  auto en = c->Enable({"UTF8=ACCEPT"});
  // Still T1: the refused CONDSTORE request used up no tag.
  EXPECT_EQ(s->Line(), "T1 ENABLE UTF8=ACCEPT");
  s->Send("* ENABLED UTF8=ACCEPT\r\nT1 OK\r\n");
  auto data = en->Wait();
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->Caps.Has("UTF8=ACCEPT"));
  auto login = c->Login("josé", "pw");
  // Once the server has accepted UTF-8 the name goes as a quoted string, with no literal and no
  // pause for a continuation.
  EXPECT_EQ(s->Line(), "T2 LOGIN \"josé\" \"pw\"");
  s->Send("T2 OK [CAPABILITY IMAP4rev1] ok\r\n");
  EXPECT_TRUE(login->Wait());
}

TEST(Client, EightBitLoginWaitsForContinuation) {
  auto [c, s] = start();
  // The command line waits for "+" before the literal, so it is issued on
  // a thread of its own.
  auto login = std::async(std::launch::async, [&] { return c->Login("josé", "pw"); });
  // The size counts bytes, not characters: the last letter of the name takes two in UTF-8, so four
  // characters make 5.
  EXPECT_EQ(s->Line(), "T1 LOGIN {5}");
  s->Send("+ ok\r\n");
  // The literal ends without a line break of its own, so the rest of the command follows on the
  // same line.
  EXPECT_EQ(s->Line(), "josé \"pw\"");
  s->Send("T1 OK [CAPABILITY IMAP4rev1] ok\r\n");
  EXPECT_TRUE(login.get()->Wait());
}

TEST(Client, IDRequestsAndReplies) {
  auto [c, s] = start();
  IDData mine;
  mine.Name = "Ostrel";
  mine.Version = "0.1";
  auto id = c->ID(mine);
  EXPECT_EQ(s->Line(), "T1 ID (\"name\" \"Ostrel\" \"version\" \"0.1\")");
  // One reply covers the odd values: NIL becomes an empty string, an unknown key is passed over,
  // and a value may come as a 4-byte literal.
  s->Send("* ID (\"name\" \"Dovecot\" \"os\" NIL \"x-unknown\" \"1\" \"vendor\" {4}\r\nAcme)\r\nT1 OK\r\n");
  auto got = id->Wait();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Name, "Dovecot");
  EXPECT_EQ(got->OS, "");
  EXPECT_EQ(got->Vendor, "Acme");

  auto empty = c->ID(IDData{});
  // An empty IDData still sends a list, "()", whereas nullopt sends NIL.
  EXPECT_EQ(s->Line(), "T2 ID ()");
  s->Send("* ID NIL\r\nT2 OK\r\n");
  EXPECT_TRUE(empty->Wait());
}

TEST(Client, LogoutAndUnauthenticate) {
  auto [c, s] = start();
  auto login = c->Login("a", "b");
  EXPECT_EQ(s->Line(), "T1 LOGIN \"a\" \"b\"");
  s->Send("T1 OK [CAPABILITY IMAP4rev1 UNAUTHENTICATE] ok\r\n");
  ASSERT_TRUE(login->Wait());
  auto un = c->Unauthenticate();
  EXPECT_EQ(s->Line(), "T2 UNAUTHENTICATE");
  s->Send("T2 OK [CAPABILITY IMAP4rev1] bye\r\n");
  ASSERT_TRUE(un->Wait());
  // The connection stays open but is back before login, as the LOGOUT that follows on it shows.
  EXPECT_EQ(c->State(), ConnState::NotAuthenticated);
  auto out = c->Logout();
  EXPECT_EQ(s->Line(), "T3 LOGOUT");
  // During a logout the BYE is expected, so it must not fail the command the way a BYE in place of
  // the greeting does.
  s->Send("* BYE see you\r\nT3 OK done\r\n");
  ASSERT_TRUE(out->Wait());
  EXPECT_EQ(c->State(), ConnState::Logout);
  s->conn->Close();
  EXPECT_TRUE(c->Closed().WaitFor(5s));
  EXPECT_TRUE(c->Close());
}

// STARTTLS against a scripted server that then speaks TLS itself. A greeting
// without capabilities must not have them asked in the clear, before
// STARTTLS, nor a second time after it.
TEST(Client, StartTLSUpgradesThenAsksForCapabilities) {
  struct Case {
    const char* greeting;
    bool preauth;
  } cases[] = {
      {"* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n", false},
      {"* OK hi\r\n", false},
      {"* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n", true},
      {"* PREAUTH hi\r\n", true},
  };
  // Made once and shared by the cases; the client trusts the CA of this set, which lets the
  // handshake with "localhost" succeed.
  auto certs = testing::MakeTestCerts();
  for (const auto& tc : cases) {
  SCOPED_TRACE(tc.greeting);
  auto p = net::Conn::Pair();
  ASSERT_TRUE(p);
  Script s(std::move(p->second));
  // Sent before the client exists; the line waits in the socket pair until NewStartTLS reads it.
  s.Send(tc.greeting);
  // The server's side returns "ok" or a description of the first wrong step, so the checks
  // themselves stay on the test's thread.
  auto server = std::async(std::launch::async, [&]() -> std::string {
    // On a wrong line the client is cut off rather than left waiting.
    struct Cut {
      Script& s;
      bool ok = false;
      // Runs at each early return until ok is set, so a wrong line or a failed handshake closes
      // the connection. NewStartTLS then fails, and the test can print what the server saw.
      ~Cut() {
        if (!ok) (void)s.conn->Close();
      }
    } cut{s};
    if (std::string line = s.Line(); line != "T1 STARTTLS") return "before STARTTLS got " + line;
    s.Send("T1 OK begin\r\n");
    // The line reader may already have taken the first TLS bytes along with the command.
    // TakeBuffered passes them on; without them the handshake could not complete.
    if (auto st = s.conn->StartTLSServer({"", "", certs.CertPEM, certs.KeyPEM}, s.br->TakeBuffered(),
                                         base::SystemClock().Now() + 10s);
        !st) {
      return st.error().Text();
    }
    cut.ok = true;
    // A client greeted with PREAUTH gives up after the handshake, so there is no CAPABILITY to
    // wait for.
    if (tc.preauth) return "ok";
    std::string line = s.Line();
    // T2 straight after the T1 of STARTTLS proves that nothing was asked in the clear.
    if (line != "T2 CAPABILITY") return "got " + line;
    s.Send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nT2 OK\r\n");
    if (!s.Silent(300ms)) return "then also got " + s.Line();
    return "ok";
  });
  Options opts;
  opts.TLSConfig = net::TLSConfig{"localhost", certs.CAPEM, "", ""};
  opts.Timings.Caps = 10s;  // a refresh left unanswered fails sooner
  auto c = Client::NewStartTLS(std::move(p->first), opts);
  // The refusal comes late: the client still sends STARTTLS and completes the handshake, otherwise
  // the server's side would not return "ok".
  if (tc.preauth) {
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), "imapclient: server sent PREAUTH on unencrypted connection");
    EXPECT_EQ(server.get(), "ok");
    continue;
  }
  // The streamed text is evaluated only if the assertion fails. That matters because a future can
  // be read once, and the check at the end of the loop needs it.
  ASSERT_TRUE(c) << c.error().Text() << "; the server: " << server.get();
  EXPECT_EQ((*c)->State(), ConnState::NotAuthenticated);
  auto caps = (*c)->Caps();
  ASSERT_TRUE(caps);
  EXPECT_TRUE(caps->Has("AUTH=PLAIN"));
  EXPECT_EQ(server.get(), "ok");
  }
}

TEST(Client, StartTLSFailures) {
  {
    // Plain bytes sent after the OK go to TLS, never to the IMAP reader.
    auto p = net::Conn::Pair();
    ASSERT_TRUE(p);
    Script srv(std::move(p->second));
    srv.Send("* OK hi\r\n");
    auto server = std::async(std::launch::async, [&] {
      srv.Line();
      // Both lines go out in one write, so the second may already sit in the client's buffer when
      // it reads the OK. It must reach TLS as handshake bytes, which fails, and never count as a
      // capability list.
      srv.Send("T1 OK begin\r\n* OK [CAPABILITY IMAP4rev1] injected\r\n");
    });
    Options opts;
    opts.TLSConfig = net::TLSConfig{"localhost", "", "", ""};
    auto c = Client::NewStartTLS(std::move(p->first), opts);
    server.get();
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().Text().find("imapclient: TLS handshake"), std::string::npos) << c.error().Text();
  }
  {
    auto p = net::Conn::Pair();
    ASSERT_TRUE(p);
    Script srv(std::move(p->second));
    srv.Send("* PREAUTH hi\r\n");
    auto server = std::async(std::launch::async, [&] {
      srv.Line();
      srv.Send("T1 NO not now\r\n");
    });
    auto c = Client::NewStartTLS(std::move(p->first), {});
    server.get();
    ASSERT_FALSE(c);
    // The server's NO is reported ahead of the PREAUTH greeting, since that is judged only after
    // STARTTLS has been accepted.
    EXPECT_EQ(c.error().Text(), "imap: NO not now");
  }
}

}  // namespace
}  // namespace ostrel::imap
