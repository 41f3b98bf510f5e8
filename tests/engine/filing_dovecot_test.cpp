// Filing of sent mail against a private Dovecot, and the filing loop's pauses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/actions_fixture.h"
#include "engine/outbox.h"
#include "net/smtp_peer.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;
using testing::OnServer;

// `auto = create` makes Dovecot create the folder itself, and `special_use` marks it as the Sent
// folder. A test that uses the default server instead gets the "no Sent folder" path.
const char* kWithSent =
    "namespace inbox {\n  inbox = yes\n  separator = .\n"
    "  mailbox Sent {\n    special_use = \\Sent\n    auto = create\n  }\n}\n";

// The Message-ID is the one header that varies, so two messages with the same id are byte for byte
// equal and stand for a retried send.
std::string sentMessage(const std::string& id) {
  return "From: ana@example.com\r\nTo: bea@example.com\r\nSubject: enviado\r\nMessage-ID: <" + id +
         ">\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nhola\r\n";
}

// Stores the entry already in the sent state, so no SMTP exchange is needed before finishSent. If
// the store refuses it, the test is marked as failed and the item comes back with ID 0.
store::OutboxItem queueSent(store::Store& st, int64_t accountID, const std::string& raw) {
  store::OutboxItem item;
  item.AccountID = accountID;
  item.Subject = "enviado";
  item.Raw = raw;
  item.Recipients = {"bea@example.com"};
  item.Status = std::string(store::OutboxSent);
  auto id = st.QueueOutgoing(item);
  EXPECT_TRUE(id);
  item.ID = id ? *id : 0;
  return item;
}

// Any store error other than ErrNotFound gives false, so a broken read cannot pass for a deleted
// entry.
bool gone(store::Store& st, int64_t itemID) {
  auto r = st.OutboxItem(itemID);
  return !r && base::Is(r.error(), store::ErrNotFound);
}

TEST(FilingSent, ACopyLandsInSentSeenAndOnlyOnce) {
  OnServer o(kWithSent);
  o.start();
  auto first = queueSent(*o.f->st, o.id, sentMessage("once@example.com"));
  // True means the entry is settled, not that a copy was made: the cases below expect it for a
  // duplicate and for an account without a Sent folder too.
  EXPECT_TRUE(o.f->e->finishSent(first));
  std::map<uint32_t, bool> seen;
  auto onSent = o.onServer("Sent", &seen);
  ASSERT_EQ(onSent.size(), 1u);
  EXPECT_EQ(onSent.begin()->second, "once@example.com");
  EXPECT_TRUE(seen.begin()->second);
  EXPECT_TRUE(gone(*o.f->st, first.ID));

  // The same Message-ID again (a retried send): the stored copy is enough.
  auto again = queueSent(*o.f->st, o.id, sentMessage("once@example.com"));
  // The second entry has its own outbox ID, so the duplicate has to be recognised by Message-ID.
  EXPECT_TRUE(o.f->e->finishSent(again));
  EXPECT_EQ(o.onServer("Sent").size(), 1u);
  EXPECT_TRUE(gone(*o.f->st, again.ID));
  EXPECT_TRUE(o.f->logged(base::Sprintf("outbox %d: not filed: in Sent already, or no Sent folder", again.ID)));
}

TEST(FilingSent, WithoutASentFolderTheEntryGoes) {
  OnServer o;
  o.start();
  auto item = queueSent(*o.f->st, o.id, sentMessage("nosent@example.com"));
  EXPECT_TRUE(o.f->e->finishSent(item));
  EXPECT_TRUE(gone(*o.f->st, item.ID));
  EXPECT_TRUE(o.f->logged("file sent message: the account has no Sent folder: "));
  // The copy must not end up in another folder for want of Sent.
  EXPECT_TRUE(o.onServer("INBOX").empty());
}

TEST(FilingSent, AProviderThatFilesItselfGetsASyncInstead) {
  OnServer o(kWithSent);
  auto acc = o.f->stored(o.id);
  // Just the SMTP side changes. IMAP stays on the private Dovecot, where the last check can see
  // that no copy was appended.
  acc.SMTP = {"smtp.gmail.com", 465, "tls"};
  ASSERT_TRUE(o.f->st->SaveAccount(acc));
  o.start();
  // Read after start(), so that the syncs of the start-up are not taken for the one finishSent
  // asks for.
  int before = o.fullSyncs;
  auto item = queueSent(*o.f->st, o.id, sentMessage("gmail@example.com"));
  EXPECT_TRUE(o.f->e->finishSent(item));
  EXPECT_TRUE(gone(*o.f->st, item.ID));
  until([&] { return o.fullSyncs > before; });
  EXPECT_TRUE(o.onServer("Sent").empty());
}

TEST(FilingSent, AnEntryTheUserTookBackIsNotFiled) {
  OnServer o(kWithSent);
  o.start();
  auto item = queueSent(*o.f->st, o.id, sentMessage("retried@example.com"));
  // The local item still says sent while the stored row says queued, so finishSent has to go by
  // the row. The second call below covers a row that no longer exists. Both return true and file
  // nothing.
  ASSERT_TRUE(o.f->st->SetOutboxStatus(item.ID, store::OutboxQueued, ""));
  EXPECT_TRUE(o.f->e->finishSent(item));
  ASSERT_TRUE(o.f->st->DeleteOutbox(item.ID));
  EXPECT_TRUE(o.f->e->finishSent(item));
  EXPECT_TRUE(o.onServer("Sent").empty());
}

// An account with a stored Sent folder and no worker: every filing fails
// with "account %d is not running".
struct NotRunning {
  Fixture f;
  // The initializer calls into f, so f must stay declared above id.
  int64_t id = f.addAccount("ana@example.com", {"127.0.0.1", 1, "none"});
  NotRunning() {
    store::Folder sent;
    sent.AccountID = id;
    sent.Path = sent.Name = "Sent";
    sent.Role = std::string(store::RoleSent);
    EXPECT_TRUE(f.st->SyncFolders(id, {sent}));
  }
};

TEST(FilingSent, FailedPassesWaitLongerEachTime) {
  NotRunning n;
  auto item = queueSent(*n.f.st, n.id, sentMessage("wait@example.com"));
  std::string line = base::Sprintf("file sent message %d: account %d is not running", item.ID, n.id);
  // The engine is never started here, so filing happens just when the test calls run(), and the
  // log count follows these calls exactly.
  SentRetry r;
  r.run(*n.f.e);
  ASSERT_EQ(n.f.loggedCount(line), 1u);
  size_t tries = 1;
  // After the first failure the pause is 120s. A run at 119s does nothing; the run at 120s tries
  // again, brings the count from 1 to 2 and doubles the pause to 240s. After the round with 480s
  // it stands at 960s.
  for (auto pause : {120s, 240s, 480s}) {
    SCOPED_TRACE(pause.count());
    EXPECT_EQ(r.pause, pause);
    n.f.clock.Advance(pause - 1s);
    r.run(*n.f.e);
    EXPECT_EQ(n.f.loggedCount(line), tries);
    n.f.clock.Advance(1s);
    r.run(*n.f.e);
    EXPECT_EQ(n.f.loggedCount(line), ++tries);
  }
  EXPECT_EQ(r.pause, 960s);
  EXPECT_FALSE(gone(*n.f.st, item.ID));
  // The pause stops growing at half an hour.
  for (int i = 0; i < 3; ++i) {
    // An hour is longer than any pause, so each run really tries. Doubling 960s would give 1920s,
    // which is cut to 1800s and stays there in the later rounds.
    n.f.clock.Advance(1h);
    r.run(*n.f.e);
  }
  EXPECT_EQ(r.pause, 1800s);
}

TEST(FilingSent, ASuccessfulSendEndsThePause) {
  NotRunning n;
  ostrel::testing::SMTPPeer peer({"--auth="});
  auto acc = n.f.stored(n.id);
  acc.SMTP = {"127.0.0.1", peer.Port(), "none"};
  ASSERT_TRUE(n.f.st->SaveAccount(acc));
  auto waiting = queueSent(*n.f.st, n.id, sentMessage("waiting@example.com"));
  // Ends before the reason, so a failed pass counts whatever its error was.
  std::string line = base::Sprintf("file sent message %d: ", waiting.ID);
  ASSERT_TRUE(n.f.e->Start());
  n.f.e->RemoveAccount(n.id);
  n.f.waitLogged(line, 1);
  // The pause now runs for two minutes; a send wakes the filing at once.
  store::OutboxItem next;
  next.AccountID = n.id;
  next.Subject = "nuevo";
  next.Raw = sentMessage("new@example.com");
  next.Recipients = {"bea@example.com"};
  // Due at once by the fixture's fake wall clock, which does not move on its own.
  next.SendAt = n.f.wall.Now();
  ASSERT_TRUE(n.f.st->QueueOutgoing(next));
  n.f.e->KickOutbox();
  // Nobody advances the fake clock in this test, so the pause cannot simply run out. If the send
  // did not wake the filing, this wait would never return.
  n.f.waitLogged(line, 2);
}

}  // namespace
}  // namespace ostrel::engine
