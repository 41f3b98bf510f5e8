// Connections, sessions and the inbox watcher against a private Dovecot.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "engine/conn.h"
#include "engine/fixture.h"
#include "engine/mail.h"
#include "engine/relay.h"
#include "imap/dovecot_server.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;
using imap::testing::Dovecot;

std::unique_ptr<Dovecot> startDovecot(const std::string& extra = "") {
  std::string err;
  auto d = Dovecot::Start(extra, &err);
  // A missing Dovecot fails loudly: scripts/setup.sh installs it.
  EXPECT_TRUE(d) << err;
  return d;
}

TEST(DovecotLogin, EverySecurityValue) {
  auto d = startDovecot();
  ASSERT_TRUE(d);
  LoginSettings s;
  s.RootCAsPEM = d->CA();
  struct Case {
    const char* security;
    uint16_t port;
    bool tls;
  };
  const std::vector<Case> cases = {
      {"none", d->Port(), false},     {"starttls", d->Port(), true}, {"tls", d->TLSPort(), true},
      {"", d->TLSPort(), true},       {"TLS!", d->TLSPort(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("security ") + c.security);
    auto cl = Login({"127.0.0.1", c.port, c.security}, "ana", Credentials{"secret", "", {}}, s);
    ASSERT_TRUE(cl) << cl.error().Text();
    EXPECT_EQ((*cl)->State(), imap::ConnState::Authenticated);
    EXPECT_TRUE((*cl)->Logout()->Wait());
    (void)(*cl)->Close();
  }
  // Never a fall-back to plain text: implicit TLS on the plain port fails.
  auto plain = Login({"127.0.0.1", d->Port(), "tls"}, "ana", Credentials{"secret", "", {}}, s);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text().rfind(base::Sprintf("connect to 127.0.0.1:%d: ", d->Port()), 0), 0u)
      << plain.error().Text();
  // Without the test CA the certificate is refused.
  auto untrusted = Login({"127.0.0.1", d->TLSPort(), "tls"}, "ana", Credentials{"secret", "", {}});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().Text().rfind("connect to ", 0), 0u);
  // A wrong password: the refusal, recognised, and never the password.
  auto refused = Login({"127.0.0.1", d->Port(), "none"}, "ana", Credentials{"wrong-pw", "", {}}, s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(authRejected("", refused.error())) << refused.error().Text();
  EXPECT_EQ(refused.error().Text().rfind("log in: imap: NO [AUTHENTICATIONFAILED]", 0), 0u);
  EXPECT_EQ(refused.error().Text().find("wrong-pw"), std::string::npos);
}

// An engine whose one account signs in to Dovecot, with counting stubs for
// the sync steps. Relayed, it signs in without TLS through a relay that can
// hold back the server's replies; before runs ahead of the engine.
struct OnDovecot {
  std::unique_ptr<Dovecot> d;
  // Rewrites a reply line on its way to the engine; set under replyMu, as
  // the relay's threads run meanwhile. Declared before the relay, which ends first.
  std::mutex replyMu;
  std::function<std::string(const std::string&)> onReply;
  std::unique_ptr<testing::Relay> relay;
  std::unique_ptr<Fixture> f;
  std::atomic<int> full{0}, inbox{0};
  int64_t id = 0;
  explicit OnDovecot(const std::string& extra = "", Options o = {}, bool relayed = false,
                     const std::function<void(Dovecot&)>& before = {}) {
    d = startDovecot(extra);
    if (!d) return;
    if (before) before(*d);
    if (relayed) {
      relay = std::make_unique<testing::Relay>(d->Port());
      relay->rewrite = [this](const std::string& line) {
        std::lock_guard lock(replyMu);
        return onReply ? onReply(line) : line;
      };
    }
    if (o.SyncInterval == std::chrono::nanoseconds::zero()) o.SyncInterval = 10h;
    o.Credentials = [](const store::Account&) -> base::Result<Credentials> { return Credentials{"secret", "", {}}; };
    f = std::make_unique<Fixture>(o, [this](Timings& t) {
      t.RootCAsPEM = d->CA();
      if (relay) relay->install(t);
      t.OnWorker = [this](Worker& w) {
        w.syncAll = [this](Conn&, bool) {
          ++full;
          return base::Status();
        };
        w.syncRole = [this](Conn&, std::string_view role) {
          EXPECT_EQ(role, "inbox");
          ++inbox;
          return base::Status();
        };
      };
    });
    store::Server server{"127.0.0.1", d->TLSPort(), "tls"};
    if (relay) server = {"127.0.0.1", d->Port(), "none"};
    id = f->addAccount("ana@example.com", server, "", "ana");
    f->e->AddAccount(f->stored(id));
  }
  std::shared_ptr<Worker> worker() { return f->worker(id); }
  void waitIdle() {
    auto w = worker();
    until([&] { return w->kick.Waiters() > 0; });
  }
};

TEST(DovecotSession, SyncsWaitsAndSendsNoopAfterTenMinutes) {
  OnDovecot o;
  ASSERT_TRUE(o.f);
  o.f->waitState(o.id, StateIdle);
  o.waitIdle();
  EXPECT_EQ(o.full, 1);
  auto w = o.worker();
  // The watcher is in IDLE before the clock moves: its handshake would time
  // out otherwise, and its EXAMINE has made the mail folder (Dovecot fails
  // two connections that create it at the same moment).
  until([&] { return w->watching(); });
  // NOOP answered: the session goes on waiting and reports nothing new.
  size_t events = o.f->eventCount();
  o.f->clock.Advance(10min);
  o.waitIdle();
  o.f->clock.Advance(10min);
  o.waitIdle();
  EXPECT_EQ(o.f->e->Status()[o.id].State, StateIdle);
  EXPECT_EQ(o.f->eventCount(), events);
  // A job runs on the session connection and sees the server.
  std::string mailbox;
  auto st = w->doJob([&](Conn& c) -> base::Status {
    auto r = c.selectFolder("INBOX");
    if (!r) return base::Fail(r.error());
    mailbox = c.selected;
    return {};
  });
  EXPECT_TRUE(st) << st.error().Text();
  EXPECT_EQ(mailbox, "INBOX");
  EXPECT_TRUE(o.f->e->Errors().empty());
}

TEST(DovecotConn, CloseLogsOut) {
  OnDovecot o;
  ASSERT_TRUE(o.f);
  auto w = o.worker();
  o.f->waitState(o.id, StateIdle);
  auto c = w->dial(nullptr);
  ASSERT_TRUE(c) << c.error().Text();
  auto& client = (*c)->client();
  (*c)->close();
  EXPECT_TRUE(client.Closed().IsSet());
  EXPECT_EQ(client.State(), imap::ConnState::Logout);
  (*c)->close();  // a second close does nothing
}

TEST(DovecotWatcher, IdleWakesTheWorkerOnceForABurst) {
  const std::string msg = "From: b@example.com\r\nSubject: hi\r\n\r\nhello\r\n";
  OnDovecot o("mailbox_idle_check_interval = 1 secs\n", {}, true, [&](Dovecot& d) {
    auto c = Login({"127.0.0.1", d.Port(), "none"}, "ana", Credentials{"secret", "", {}});
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(testing::appendAll(**c, "INBOX", {msg}), "");
    (void)(*c)->Logout()->Wait();
    (void)(*c)->Close();
  });
  ASSERT_TRUE(o.f);
  o.f->waitState(o.id, StateIdle);
  o.waitIdle();
  auto w = o.worker();
  until([&] { return w->watching(); });
  EXPECT_EQ(o.inbox, 0);
  // Dovecot gathers the changes it reports during IDLE for a short while
  // only, so a burst slowed down by a busy machine would reach the watcher
  // in several batches. The relay holds the mailbox's responses until the
  // last change shows: the expunge of the message the watcher knew comes in
  // the last batch, and whatever that batch holds besides comes before
  // Dovecot reads the end of the IDLE. The relay outlives this scope: the
  // hook owns its state.
  struct Held {
    bool holding = true;
    std::string lines;
  };
  {
    std::lock_guard lock(o.replyMu);
    o.onReply = [h = std::make_shared<Held>()](const std::string& line) -> std::string {
      if (!h->holding || !line.starts_with("* ")) return line;
      h->lines += line;
      if (line.find(" EXPUNGE") == std::string::npos) return "";
      h->holding = false;
      return std::exchange(h->lines, "");
    };
  }
  auto other = Login({"127.0.0.1", o.d->Port(), "none"}, "ana", Credentials{"secret", "", {}});
  ASSERT_TRUE(other) << other.error().Text();
  auto& cl = **other;
  ASSERT_TRUE(cl.Select("INBOX")->Wait());
  for (int i = 0; i < 3; ++i) {
    auto a = cl.Append("INBOX", static_cast<int64_t>(msg.size()));
    ASSERT_TRUE(a->Write(msg));
    ASSERT_TRUE(a->Close());
    ASSERT_TRUE(a->Wait());
  }
  imap::StoreFlags del{imap::StoreFlagsOp::Add, true, {"\\Deleted"}};
  ASSERT_TRUE(cl.Store(imap::SeqSet::Of(1), del)->Close());
  ASSERT_TRUE(cl.Expunge()->Close());
  until([&] { return o.inbox >= 1; });
  o.waitIdle();
  until([&] { return w->watching(); });  // back in IDLE
  EXPECT_EQ(o.inbox, 1);
  EXPECT_EQ(o.full, 1);  // the inbox alone, never a full sync
  (void)cl.Logout()->Wait();
  (void)cl.Close();
}

TEST(DovecotWatcher, WithoutIdlePollsEveryInboxPoll) {
  Options opts;
  opts.InboxPoll = 3min;
  OnDovecot o("protocol imap {\n  imap_capability = IMAP4rev1 LITERAL+ SASL-IR\n}\n", opts);
  ASSERT_TRUE(o.f);
  o.f->waitLogged("account ana@example.com: the server has no IDLE: checking the inbox every 3m0s");
  o.f->waitState(o.id, StateIdle);
  o.waitIdle();
  for (int n = 1; n <= 3; ++n) {
    o.f->clock.Advance(3min);
    until([&] { return o.inbox == n; });
    o.waitIdle();
  }
  EXPECT_EQ(o.f->loggedCount("has no IDLE"), 1u);
  o.f->e->RemoveAccount(o.id);
  o.f->clock.Advance(3min);
  EXPECT_EQ(o.inbox, 3);
}

}  // namespace
}  // namespace ostrel::engine
