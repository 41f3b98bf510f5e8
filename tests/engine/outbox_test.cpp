/*
 * Drives mail sending at two levels against a local SMTP peer that reports what it saw as events.
 * The first tests call SendRaw and CheckSMTP directly and compare the returned error with the
 * peer's auth, rcpt and message records; two rule tables are checked without a connection. The
 * rest go through an Outbox: save stores the account, queue adds an entry, and a pass of the
 * engine sends it, started by sendDue or by the running loop. The peer reports from its own side,
 * so tests wait for a number of events before they read its messages.
 */
#include "engine/outbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/actions_fixture.h"
#include "engine/fixture.h"
#include "net/smtp_peer.h"
#include "net/testcert.h"
#include "oauth/session_expired.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::SMTPPeer;
using ::testing::HasSubstr;

// The body begins with a dot on purpose. SMTP doubles such a dot on the wire and the receiver
// removes it again, so comparing the peer's copy with this text shows that the line survived the
// trip.
const char* kRaw = "From: ana@example.com\r\nTo: bea@example.com\r\nSubject: hola\r\n"
                   "Message-ID: <sent-1@example.com>\r\n\r\n.linea con punto\r\nfin\r\n";

store::Server at(const SMTPPeer& p, std::string security = "none") { return {"127.0.0.1", p.Port(), security}; }

TEST(SendRaw, WhatTheServerOffersDecides) {
  struct Case {
    std::string name;
    std::vector<std::string> peer;
    Credentials creds;
    std::vector<std::string> to;
    std::string err;  // empty: sent
    std::string mech;  // the mechanism the server saw; empty: no AUTH
    // RCPT commands the peer saw, the refused one included. The session ends at a refusal, so
    // three recipients with the second refused give 2.
    size_t rcpts;
  } cases[] = {
      {"no AUTH announced: MAIL at once", {"--auth="}, {"secreto", "", {}}, {"bea@example.com"}, "", "", 1},
      {"PLAIN preferred", {"--auth=LOGIN,PLAIN"}, {"secreto", "", {}}, {"bea@example.com"}, "", "PLAIN", 1},
      {"LOGIN when alone", {"--auth=LOGIN"}, {"secreto", "", {}}, {"bea@example.com"}, "", "LOGIN", 1},
      {"a token takes XOAUTH2 whatever is listed",
       {"--auth=PLAIN,XOAUTH2", "--token=tok"}, {"", "tok", {}}, {"bea@example.com"}, "", "XOAUTH2", 1},
      {"no usable mechanism", {"--auth=XOAUTH2"}, {"secreto", "", {}}, {"bea@example.com"},
       "the server offers no supported way to log in", "", 0},
      {"wrong password", {"--auth=PLAIN", "--password=otra"}, {"secreto", "", {}}, {"bea@example.com"},
       "log in: smtp: 535", "PLAIN", 0},
      {"non-ASCII recipient without SMTPUTF8", {"--auth=", "--no-smtputf8"}, {}, {"josé@example.com"},
       "send: smtp: server does not support SMTPUTF8", "", 0},
      {"second of three recipients refused", {"--auth=", "--refuse-rcpt=no@example.com"}, {},
       {"a@example.com", "no@example.com", "c@example.com"}, "send: smtp: 550 5.1.1 No such user here", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SMTPPeer peer(c.peer);
    // The wait below is computed from the row: PLAIN with one recipient gives 1 + (1 + 1) + 1 = 4
    // events, and the refused second recipient gives 0 + (1 + 2) + 0 = 3, as no data follows.
    auto st = SendRaw(at(peer), "ana", "ana@example.com", c.creds, c.to, kRaw);
    // auth, mail, each rcpt and data, as far as the session came.
    peer.WaitEvents((c.mech.empty() ? 0 : 1) + (c.rcpts > 0 ? 1 + c.rcpts : 0) + (c.err.empty() ? 1 : 0));
    if (c.err.empty()) {
      ASSERT_TRUE(st) << st.error().Text();
      EXPECT_EQ(peer.Messages(), std::vector<std::string>{kRaw});
    } else {
      ASSERT_FALSE(st);
      // The mechanism failure comes unwrapped; the others with their cause.
      EXPECT_THAT(st.error().Text(), ::testing::StartsWith(c.err));
      // Rows that stop before AUTH and MAIL carry the whole error text, so they are compared in
      // full. In the others the peer's reply may go on after the expected prefix.
      if (c.rcpts == 0 && c.mech.empty()) {
        EXPECT_EQ(st.error().Text(), c.err);
      }
      EXPECT_TRUE(peer.Messages().empty());
    }
    auto auths = peer.Of("auth");
    EXPECT_EQ(auths.size(), c.mech.empty() ? 0u : 1u);
    if (!auths.empty()) {
      EXPECT_EQ(auths[0]["mech"], c.mech);
    }
    EXPECT_EQ(peer.Of("rcpt").size(), c.rcpts);
  }
}

// The peer drops the connection once it has the data, so the outcome is unknown to the sender.
// That needs an error of its own, told apart from a refusal, because a blind retry could deliver
// the message twice.
TEST(SendRaw, Unconfirmed) {
  SMTPPeer peer({"--auth=", "--drop-after-data"});
  auto st = SendRaw(at(peer), "ana", "ana@example.com", {}, {"bea@example.com"}, kRaw);
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), errUnconfirmed)) << st.error().Text();
  EXPECT_THAT(st.error().Text(), HasSubstr("send: the server did not confirm that it took the message ("));
}

TEST(SendRaw, TLSWithTheTestsCertificate) {
  auto certs = ostrel::testing::MakeTestCerts();
  SMTPSettings s;
  s.RootCAsPEM = certs.CAPEM;
  // An empty security setting is paired with a peer in tls mode, so it has to behave as tls for
  // the send to succeed.
  for (std::string security : {"starttls", "tls", ""}) {
    SCOPED_TRACE(security);
    SMTPPeer peer({"--security=" + (security.empty() ? std::string("tls") : security), "--auth=PLAIN"}, &certs);
    store::Server srv{"localhost", peer.Port(), security};
    auto st = SendRaw(srv, "ana", "ana@example.com", {"secreto", "", {}}, {"bea@example.com"}, kRaw, s);
    ASSERT_TRUE(st) << st.error().Text();
    // Without the test's CA the certificate is refused.
    EXPECT_THAT(SendRaw(srv, "ana", "ana@example.com", {"secreto", "", {}}, {"bea@example.com"}, kRaw)
                    .error()
                    .Text(),
                ::testing::StartsWith("connect to localhost:"));
  }
}

TEST(SendRaw, BadEnvelopeAddressesAreRefusedBeforeConnecting) {
  // Nothing listens on port 1: a connection attempt would say so.
  store::Server nowhere{"127.0.0.1", 1, "none"};
  // The first address closes the angle bracket and would add a RCPT command of its own; the others
  // hold a bare line feed and a stray bracket. Each one is tried as a recipient after a good one,
  // then as the sender.
  for (std::string bad : {"x@y>\r\nRCPT TO:<z@w", "a\nb@c", "<a@b"}) {
    auto st = SendRaw(nowhere, "ana", "ana@example.com", {}, {"ok@example.com", bad}, kRaw);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Text(), HasSubstr("cannot be sent"));
    st = SendRaw(nowhere, "ana", bad, {}, {"ok@example.com"}, kRaw);
    EXPECT_THAT(st.error().Text(), HasSubstr("cannot be sent"));
  }
}

TEST(CheckSMTP, LogsInAndQuits) {
  SMTPPeer peer({"--auth=PLAIN"});
  EXPECT_TRUE(CheckSMTP(at(peer), "ana", {"secreto", "", {}}));
  auto bad = CheckSMTP(at(peer), "ana", {"mala", "", {}});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), ::testing::StartsWith("log in: smtp: 535"));
  // An IPv6 host goes in brackets in the error text, otherwise its colons would run into the one
  // before the port.
  auto ipv6 = CheckSMTP({"::1", 1, "none"}, "ana", {});
  ASSERT_FALSE(ipv6);
  EXPECT_THAT(ipv6.error().Text(), ::testing::StartsWith("connect to [::1]:1: "));
}

TEST(SMTPRules, AuthRejectedAndSelfFilingHosts) {
  // Builds the error as a failed login returns it, with the SMTP reply attached as a detail under
  // the wrapping text. The last row below has no reply attached and is not taken as a rejection,
  // although its words say so.
  auto reply = [](int code, std::string text) {
    net::smtp::Reply r{code, std::move(text)};
    return base::Errorf("log in: %w", base::Error(r.Message()).WithDetail(r));
  };
  // A 550 is decided by its text, whatever the case of the letters: "invalid CREDENTIALS" counts
  // as a rejected login, "mailbox unavailable" does not.
  struct {
    base::Error err;
    bool rejected;
  } auth[] = {
      {reply(535, "5.7.8 Bad"), true},          {reply(530, "x"), true},
      {reply(534, "x"), true},                  {reply(538, "x"), true},
      {reply(454, "Temporary Authentication failure"), true},
      {reply(550, "invalid CREDENTIALS"), true}, {reply(550, "mailbox unavailable"), false},
      {base::Error("authentication failed"), false},
  };
  for (const auto& c : auth) EXPECT_EQ(smtpAuthRejected(c.err), c.rejected) << c.err.Text();

  // A host matches as the domain itself or as a name below it, at a dot: smtp.gmail.com does,
  // while notgmail.com and gmail.com.example.net do not.
  struct {
    std::string host;
    bool saves;
  } hosts[] = {
      {"smtp.gmail.com", true},        {"SMTP.GMAIL.COM", true},       {"gmail.com", true},
      {"smtp.googlemail.com", true},   {"smtp-mail.outlook.com", true}, {"smtp.office365.com", true},
      {"notgmail.com", false},         {"smtp.evilgmail.com", false},  {"gmail.com.example.net", false},
      {"smtp.example.com", false},     {"outlook.com.", false},
  };
  for (const auto& c : hosts) EXPECT_EQ(savesSent(c.host), c.saves) << c.host;
}

// An engine whose account sends through a peer; no worker runs for it (the
// account is saved after Start), so only the outbox loops touch it.
struct Outbox {
  Fixture f;
  SMTPPeer peer;
  // Zero until save has run. Entries take their account from it, so save comes before queue.
  int64_t id = 0;
  explicit Outbox(std::vector<std::string> peerArgs = {"--auth=PLAIN"}, Options o = {})
      : f(withPassword(std::move(o))), peer(std::move(peerArgs)) {}
  // Fills in a password only when the test brought no Credentials callback, so a test that blocks
  // or fails there keeps its own.
  static Options withPassword(Options o) {
    if (!o.Credentials) {
      o.Credentials = [](const store::Account&) -> base::Result<Credentials> { return Credentials{"secreto", "", {}}; };
    }
    return o;
  }
  // The ASSERT leaves this function alone, not the test: after a failed save the id stays 0 and
  // the caller goes on.
  void save(const std::string& auth = "") {
    store::Account a;
    a.Name = a.Email = "ana@example.com";
    a.Username = "ana";
    a.Auth = auth;
    a.IMAP = {"127.0.0.1", 1, "none"};
    a.SMTP = at(peer);
    auto r = f.st->SaveAccount(a);
    ASSERT_TRUE(r);
    id = *r;
  }
  // The subject is also written into the raw message, which lets a test tell from the peer's copy
  // which entry arrived.
  int64_t queue(std::string subject, base::Time sendAt, std::vector<std::string> to = {"bea@example.com"}) {
    store::OutboxItem item;
    item.AccountID = id;
    item.Subject = subject;
    item.Raw = "Subject: " + subject + "\r\n\r\nx\r\n";
    item.Recipients = std::move(to);
    item.SendAt = sendAt;
    auto r = f.st->QueueOutgoing(item);
    EXPECT_TRUE(r);
    return r ? *r : 0;
  }
  store::OutboxItem item(int64_t itemID) {
    auto r = f.st->OutboxItem(itemID);
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r ? *r : store::OutboxItem{};
  }
};

TEST(OutboxSender, DueTimesAndWakeUps) {
  Outbox o;
  o.save();
  base::Time now = o.f.wall.Now();
  int64_t a = o.queue("later", now.Add(1s));
  // The pass time is taken once: an entry one second ahead stays queued.
  o.f.e->sendDue();
  EXPECT_EQ(o.item(a).Status, store::OutboxQueued);
  // The wall time now equals the entry's send time exactly, and that already counts as due.
  o.f.wall.Advance(1s);
  o.f.e->sendDue();
  EXPECT_EQ(o.item(a).Status, store::OutboxSent);

  // Two entries of one second go in ID order, whatever their subjects.
  Outbox two;
  two.save();
  base::Time t = two.f.wall.Now();
  two.queue("z first", t);
  two.queue("a second", t);
  two.f.e->sendDue();
  // Each message makes four events (auth, mail, one rcpt, data), so two of them make 8.
  two.peer.WaitEvents(8);
  auto msgs = two.peer.Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_THAT(msgs[0], HasSubstr("z first"));
  EXPECT_THAT(msgs[1], HasSubstr("a second"));
}

TEST(OutboxSender, TheLoopSendsOnAKickAndOnItsTick) {
  Outbox o;
  ASSERT_TRUE(o.f.e->Start());
  o.save();
  until([&] { return o.f.e->outbox.Waiters() > 0; });
  o.queue("kicked", o.f.wall.Now());
  o.f.e->KickOutbox();
  o.peer.WaitEvents(4);
  EXPECT_EQ(o.peer.Messages().size(), 1u);

  // The loop must be waiting again before the clock moves. A wait begun after the advance would
  // count its 20 seconds from the new time, and nothing moves this clock further.
  until([&] { return o.f.e->outbox.Waiters() > 0; });
  o.queue("ticked", o.f.wall.Now());
  o.f.clock.Advance(20s);
  o.peer.WaitEvents(8);
  auto msgs = o.peer.Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_THAT(msgs[1], HasSubstr("ticked"));
}

TEST(OutboxSender, OutcomesInTheEntryAndTheErrorList) {
  const std::string kUnconfirmed =
      "El servidor puede haber recibido el mensaje. Revisa Enviados antes de reintentar.";
  struct Case {
    std::string name;
    std::vector<std::string> peer;
    std::vector<std::string> to;
    bool failCredentials;
    std::string status, error;
    bool connects;
  } cases[] = {
      {"sent", {"--auth=PLAIN"}, {"bea@example.com"}, false, "sent", "", true},
      {"refused recipient", {"--auth=", "--refuse-rcpt=bea@example.com"}, {"bea@example.com"}, false, "failed",
       "send: smtp: 550 5.1.1 No such user here", true},
      {"reply to the data lost", {"--auth=", "--drop-after-data"}, {"bea@example.com"}, false, "unconfirmed",
       kUnconfirmed, true},
      {"no credentials", {"--auth=PLAIN"}, {"bea@example.com"}, true, "failed", "sin contraseña", false},
      {"no recipients", {"--auth=PLAIN"}, {}, false, "failed", "el mensaje no tiene destinatarios", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options opts;
    bool fail = c.failCredentials;
    opts.Credentials = [fail](const store::Account&) -> base::Result<Credentials> {
      if (fail) return base::Fail(base::Error("sin contraseña"));
      return Credentials{"secreto", "", {}};
    };
    Outbox o(c.peer, opts);
    o.save();
    int64_t id = o.queue("Asunto", o.f.wall.Now(), c.to);
    o.f.e->sendDue();
    auto item = o.item(id);
    EXPECT_EQ(item.Status, c.status);
    EXPECT_EQ(item.Error, c.error);
    auto errors = o.f.e->Errors();
    // An entry without recipients fails with its reason in the entry alone; the other failures
    // also reach the error list, under the subject, and the log, under the entry's ID.
    if (c.status == "sent" || c.to.empty()) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].Text, "enviar «Asunto»: " + c.error);
      EXPECT_EQ(errors[0].AccountID, o.id);
      EXPECT_TRUE(o.f.logged(base::Sprintf("send %d: ", id)));
    }
    if (!c.connects) {
      EXPECT_TRUE(o.peer.Events().empty());
    }
  }
}

TEST(OutboxSender, ARefusedTokenIsRefreshedOnce) {
  for (bool freshWorks : {true, false}) {
    SCOPED_TRACE(freshWorks ? "fresh token taken" : "fresh token refused too");
    // Declared before the Outbox, so it outlives the engine whose callback counts in it.
    std::atomic<int> refreshes{0};
    Options opts;
    opts.Credentials = [](const store::Account&) -> base::Result<Credentials> { return Credentials{"", "old", {}}; };
    opts.RefreshOAuth = [&](const store::Account&, const std::string& refused) -> base::Result<Credentials> {
      EXPECT_EQ(refused, "old");
      ++refreshes;
      return Credentials{"", "new", {}};
    };
    // The peer takes a single token. With "new" the retry after the refresh succeeds; with "other"
    // both tokens are refused, and the second refusal must end the delivery instead of asking for
    // another refresh.
    Outbox o({"--auth=XOAUTH2", freshWorks ? "--token=new" : "--token=other"}, opts);
    o.save("google");
    int64_t id = o.queue("Asunto", o.f.wall.Now());
    auto st = o.f.e->deliver(o.item(id));
    EXPECT_EQ(refreshes, 1);
    if (freshWorks) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(base::Is(st.error(), oauth::ErrSessionExpired));
      EXPECT_THAT(st.error().Text(),
                  ::testing::StartsWith("la sesión ha caducado: vuelve a iniciar sesión en la cuenta (log in: smtp: 535"));
    }
    // The peer reports an event after its answer, so the second may lag.
    EXPECT_EQ(o.peer.WaitOf("auth", 2).size(), 2u);
  }
}

// The credentials callback holds the pass inside the first entry while Stop is called. That entry
// is already claimed and is still sent; the second must stay queued.
TEST(OutboxSender, StopDuringAPassEndsBeforeTheNextClaim) {
  std::atomic<bool> inside{false}, release{false};
  Options opts;
  opts.Credentials = [&](const store::Account&) -> base::Result<Credentials> {
    inside = true;
    until([&] { return release.load(); });
    return Credentials{"secreto", "", {}};
  };
  Outbox o({"--auth=PLAIN"}, opts);
  ASSERT_TRUE(o.f.e->Start());
  o.save();
  int64_t first = o.queue("uno", o.f.wall.Now());
  int64_t second = o.queue("dos", o.f.wall.Now());
  o.f.e->KickOutbox();
  until([&] { return inside.load(); });
  // Stop gets a thread of its own because this one still has to release the callback.
  std::thread stop([&] { o.f.e->Stop(); });
  // Releasing earlier would let the pass reach the second entry before the stop is visible.
  until([&] { return o.f.e->stopping(); });
  release = true;
  stop.join();
  EXPECT_EQ(o.item(first).Status, store::OutboxSent);
  EXPECT_EQ(o.item(second).Status, store::OutboxQueued);
}

}  // namespace
}  // namespace ostrel::engine
