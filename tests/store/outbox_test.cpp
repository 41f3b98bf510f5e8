/*
 * Checks the outbox of the mail store from queueing to deletion. An entry starts as queued,
 * ClaimNextDue hands it out as sending, and the outcome is written with SetOutboxStatus or, after
 * a restart, by RecoverSending. The parameterised tests run against each kind of store and begin
 * with a new account to own their entries. The last test works on a database file instead, because
 * it damages a row through a second connection.
 */
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "store/fixture.h"

namespace ostrel::store::testing {
namespace {

using namespace std::string_literals;

// The message with a NUL in its body, which must come back whole.
const std::string kRaw = "Subject: hola\r\n\r\n\0cuerpo"s;

class OutboxTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    acct = addAccount(s());
  }
  // Returns 0 when queueing fails, after recording a failure that does not stop the test. An empty
  // status is stored as queued, and passing {} for rcpt makes an entry without recipients rather
  // than using the default.
  int64_t queue(base::Time sendAt, std::vector<std::string> rcpt = {"ana@example.org"}, std::string status = "") {
    store::OutboxItem o;
    o.AccountID = acct;
    o.Raw = kRaw;
    o.Recipients = std::move(rcpt);
    o.Subject = "hola";
    o.To = "Ana <ana@example.org>";
    o.SendAt = sendAt;
    o.Status = std::move(status);
    auto id = s().QueueOutgoing(o);
    EXPECT_TRUE(id) << id.error().Text();
    return id ? *id : 0;
  }
  // Any error from the lookup reads as "gone", not just a missing entry.
  std::string status(int64_t id) {
    auto o = s().OutboxItem(id);
    return o ? o->Status : "gone";
  }
  int64_t acct = 0;
};

TEST_P(OutboxTest, QueuedEntryReadsBackWhole) {
  base::Time at = base::Time::Unix(1'800'000'000);
  int64_t id = queue(at, {});
  auto o = s().OutboxItem(id);
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_EQ(o->AccountID, acct);
  EXPECT_EQ(o->Raw, kRaw);
  EXPECT_TRUE(o->Recipients.empty());
  EXPECT_EQ(o->Status, "queued");
  EXPECT_EQ(o->To, "Ana <ana@example.org>");
  EXPECT_EQ(o->SendAt, at);
  EXPECT_FALSE(o->CreatedAt.IsZero());
  EXPECT_TRUE(base::Is(s().OutboxItem(id + 100).error(), ErrNotFound));
  // Only this kind has a database file to look into: an empty list has to be stored as an empty
  // JSON array.
  if (GetParam() == "file") {
    auto c = rawConn(path_);
    EXPECT_EQ(text(*c, "SELECT recipients_json FROM outbox WHERE id = " + std::to_string(id)), "[]");
  }
}

TEST_P(OutboxTest, ClaimsDueEntriesOnceInSendTimeThenIdOrder) {
  base::Time now = base::Time::Unix(1'800'000'000);
  // Queued first and so given the lowest id, yet due a second too late: send time decides before
  // id. The ids rise as later, a, b, unset, while the claims come as unset, a, b.
  int64_t later = queue(now.Add(std::chrono::seconds(1)));
  int64_t a = queue(now);
  int64_t b = queue(now);
  int64_t unset = queue(base::Time());  // no send time: due at once, and earliest
  for (int64_t want : {unset, a, b}) {
    auto got = s().ClaimNextDue(now);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->ID, want);
    EXPECT_EQ(got->Status, "sending");
  }
  auto none = s().ClaimNextDue(now);
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNotFound));
  EXPECT_EQ(status(later), "queued");
  EXPECT_EQ(status(a), "sending");
}

TEST_P(OutboxTest, UserTransitionsOnlyFromTheStatusTheyExpect) {
  // Whole seconds, so the comparison below does not hang on how fractions are stored. A day ahead
  // keeps the entry from falling due until it is sent at once.
  base::Time future = base::Time::Unix(base::Time::Now().Unix() + 86400);
  int64_t id = queue(future);

  // Retrying anything but a failed or unconfirmed entry changes nothing.
  for (std::string st : {"queued", "sending", "sent", "bogus"}) {
    // The entry is queued, so "queued" does match its status and is still refused. The call itself
    // succeeds; only the value inside reports that nothing changed.
    auto r = s().RetryOutbox(id, st);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << st;
  }
  EXPECT_EQ(s().OutboxItem(id)->SendAt, future);

  auto now = s().SendOutboxNow(id);
  ASSERT_TRUE(now);
  EXPECT_TRUE(*now);
  // The slack keeps the entry due even if its new send time lies slightly ahead of this clock
  // reading, and is far short of the original day.
  auto claimed = s().ClaimNextDue(base::Time::Now().Add(std::chrono::seconds(5)));
  ASSERT_TRUE(claimed) << claimed.error().Text();
  EXPECT_EQ(claimed->ID, id);

  // The sender has it: a late cancel or immediate send reports false.
  EXPECT_FALSE(*s().CancelOutbox(id, {"queued"}));
  EXPECT_FALSE(*s().SendOutboxNow(id));
  // An empty list of expected statuses does not cancel an entry that is being sent.
  EXPECT_FALSE(*s().CancelOutbox(id, {}));
  EXPECT_EQ(status(id), "sending");

  ASSERT_TRUE(s().SetOutboxStatus(id, "failed", "550 buzón lleno"));
  EXPECT_EQ(s().OutboxItem(id)->Error, "550 buzón lleno");
  EXPECT_FALSE(*s().RetryOutbox(id, "unconfirmed"));  // not what the user saw
  EXPECT_TRUE(*s().RetryOutbox(id, "failed"));
  EXPECT_FALSE(*s().RetryOutbox(id, "failed"));  // a second retry changes nothing
  auto o = s().OutboxItem(id);
  EXPECT_EQ(o->Status, "queued");
  EXPECT_EQ(o->Error, "");

  // One match in the list is enough: the entry is queued again after the retry. Cancelling removes
  // the row, hence "gone".
  EXPECT_TRUE(*s().CancelOutbox(id, {"failed", "queued"}));
  EXPECT_EQ(status(id), "gone");
}

TEST_P(OutboxTest, RecoveryAfterRestartAndSentEntries) {
  int64_t a = queue(base::Time());
  int64_t b = queue(base::Time());
  int64_t c = queue(base::Time());
  // With equal send times the two claims take the lowest ids, a and b, and leave c queued.
  ASSERT_TRUE(s().ClaimNextDue(base::Time::Now()));
  ASSERT_TRUE(s().ClaimNextDue(base::Time::Now()));
  // Gives b an error text while it is sending, so the check after recovery shows that the text is
  // cleared.
  ASSERT_TRUE(s().SetOutboxStatus(b, "sending", "half-way"));
  ASSERT_TRUE(s().SetOutboxStatus(c, "sent", ""));

  ASSERT_TRUE(s().RecoverSending());
  for (int64_t id : {a, b}) {
    auto o = s().OutboxItem(id);
    EXPECT_EQ(o->Status, "unconfirmed");
    EXPECT_EQ(o->Error, "");
  }
  // Nothing unconfirmed is claimed again without the user's say.
  EXPECT_TRUE(base::Is(s().ClaimNextDue(base::Time::Now()).error(), ErrNotFound));

  auto list = s().Outbox();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, a);
  auto sent = s().SentOutbox();
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ((*sent)[0].ID, c);
  ASSERT_TRUE(s().DeleteOutbox(c));
  EXPECT_TRUE(s().SentOutbox()->empty());

  // Deleting the account takes its entries along.
  ASSERT_TRUE(s().DeleteAccount(acct));
  EXPECT_TRUE(s().Outbox()->empty());
}

TEST_P(OutboxTest, EntryWithoutRecipientsIsFailedNotSent) {
  int64_t empty = queue(base::Time(), {});
  int64_t good = queue(base::Time());
  // The entry without recipients has the lower id and is met first. The same call marks it failed
  // and goes on to the next one instead of returning an error.
  auto got = s().ClaimNextDue(base::Time::Now());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->ID, good);
  auto o = s().OutboxItem(empty);
  EXPECT_EQ(o->Status, "failed");
  EXPECT_EQ(o->Error, "el mensaje no tiene destinatarios");
}

TEST_P(OutboxTest, ConcurrentClaimersNeverShareAnEntry) {
  constexpr int kEntries = 40;
  for (int i = 0; i < kEntries; ++i) queue(base::Time());
  std::mutex mu;
  std::vector<int64_t> claimed;
  std::vector<std::string> errors;
  {
    // The inner scope ends by joining the threads, so the vectors can be read below without the
    // lock.
    std::vector<std::jthread> workers;
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&] {
        for (;;) {
          auto got = s().ClaimNextDue(base::Time::Now());
          // Locked only after the claim, so that claims from different threads can overlap; the
          // mutex guards just the two vectors.
          std::lock_guard<std::mutex> lock(mu);
          if (!got) {
            if (!base::Is(got.error(), ErrNotFound)) errors.push_back(got.error().Text());
            return;
          }
          claimed.push_back(got->ID);
        }
      });
    }
  }
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(claimed.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(std::set<int64_t>(claimed.begin(), claimed.end()).size(), static_cast<size_t>(kEntries));
}

TEST_P(OutboxTest, JSONFormLeavesTheRawMessageOut) {
  auto o = s().OutboxItem(queue(base::Time::Unix(1'800'000'000)));
  ASSERT_TRUE(o);
  base::OrderedJson j = *o;
  std::vector<std::string> keys;
  // The ordered JSON type keeps insertion order, so this checks the order of the keys as well as
  // their names.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, std::vector<std::string>({"id", "accountId", "recipients", "subject", "to", "sendAt", "status",
                                            "error", "draft", "createdAt"}));
  EXPECT_EQ(j["recipients"], base::OrderedJson::array({"ana@example.org"}));
  EXPECT_EQ(j["sendAt"], "2027-01-15T09:00:00+01:00");  // read back in local (Madrid) time
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutboxTest, ::testing::ValuesIn(kinds()));

TEST(OutboxFile, UnreadableRecipientsFailTheEntryAtClaim) {
  TempDir dir;
  auto s = mustOpen(dir.file("mail.db"));
  ASSERT_TRUE(s);
  int64_t acct = addAccount(*s);
  store::OutboxItem o;
  o.AccountID = acct;
  o.Raw = "x";
  o.Recipients = {"ana@example.org"};
  auto bad = s->QueueOutgoing(o);
  auto good = s->QueueOutgoing(o);
  ASSERT_TRUE(bad && good);
  {
    auto c = rawConn(dir.file("mail.db"));
    // The first value is not JSON at all; the second is a valid array, but of numbers instead of
    // strings.
    for (std::string v : {"{not json", "[1, 2]"}) {
      // Sets the status back too, since the first round leaves this entry failed and a failed
      // entry is not claimed.
      ASSERT_TRUE(c->exec("UPDATE outbox SET recipients_json = ?, status = 'queued' WHERE id = ?", v, *bad));
      EXPECT_TRUE(s->OutboxItem(*bad)->Recipients.empty()) << v;
      auto got = s->ClaimNextDue(base::Time::Now());
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->ID, *good) << v;
      auto item = s->OutboxItem(*bad);
      EXPECT_EQ(item->Status, "failed") << v;
      EXPECT_EQ(item->Error, "no se pueden leer los destinatarios del mensaje") << v;
      // Puts the good entry back, or the second round would have nothing to claim.
      ASSERT_TRUE(c->exec("UPDATE outbox SET status = 'queued' WHERE id = ?", *good));
    }
  }
}

}  // namespace
}  // namespace ostrel::store::testing
