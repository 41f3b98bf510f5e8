/*
 * Checks mail helpers that need no window by looking at what they return and which callbacks they
 * run. The outbox test works on a real store in a temporary directory and passes the results of
 * its commands through outboxDone with a callback that counts kicks. The other tests hand in plain
 * values or lambdas that note their calls, so the order of steps can be compared as well as the
 * outcome.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mail/mail_ops.h"
#include "store/fixture.h"
#include "temp_dir.h"

namespace ostrel::app {
namespace {

// The order of the members matters: the directory has to exist before the store opens its file in
// it, and the account is added to that open store. Destruction runs the other way, so the store
// goes before its directory.
struct Outbox {
  ostrel::testing::TempDir dir{"ostrel-outbox"};
  std::unique_ptr<store::Store> st = store::testing::mustOpen(dir.file("mail.db"));
  int64_t account = store::testing::addAccount(*st);
  int kicks = 0;
  int64_t queue(std::string status) {
    store::OutboxItem o;
    o.AccountID = account;
    o.Raw = "Subject: hola\r\n\r\ncuerpo";
    o.Recipients = {"ana@example.org"};
    // 86400 seconds is one day, so the message does not fall due while the test runs.
    o.SendAt = base::Time::Unix(base::Time::Now().Unix() + 86400);
    auto id = st->QueueOutgoing(o);
    EXPECT_TRUE(id);
    // An empty status leaves the row as QueueOutgoing made it; any other is set together with an
    // error text.
    if (!status.empty()) { EXPECT_TRUE(st->SetOutboxStatus(*id, status, "fallo")); }
    return *id;
  }
  base::Status done(const base::Result<bool>& r) {
    return outboxDone(r, [this] { kicks++; });
  }
};

TEST(MailOps, OutboxCommandsKickOnlyWhenARowChanged) {
  Outbox o;
  int64_t queued = o.queue("");
  int64_t failed = o.queue("failed");

  // The status passed matches the row's, yet a queued row has nothing to retry: the caller gets an
  // error to show and no kick.
  base::Status retry = o.done(o.st->RetryOutbox(queued, "queued"));
  ASSERT_FALSE(retry);
  EXPECT_EQ("Reintentar: " + retry.error().Text(), "Reintentar: el mensaje ya se está enviando");
  EXPECT_EQ(o.kicks, 0);

  EXPECT_TRUE(o.done(o.st->RetryOutbox(failed, "failed")));
  EXPECT_EQ(o.kicks, 1);
  EXPECT_EQ(o.st->OutboxItem(failed)->Status, "queued");
  // Shown as failed, but already retried: moved on.
  EXPECT_FALSE(o.done(o.st->RetryOutbox(failed, "failed")));
  EXPECT_EQ(o.kicks, 1);

  EXPECT_TRUE(o.done(o.st->SendOutboxNow(queued)));
  EXPECT_EQ(o.kicks, 2);
  // The list holds the statuses in which the row may be cancelled. The row is queued, so
  // {"failed"} leaves it alone and {"queued"} removes it.
  EXPECT_FALSE(o.done(o.st->CancelOutbox(queued, {"failed"})));
  EXPECT_TRUE(o.done(o.st->CancelOutbox(queued, {"queued"})));
  EXPECT_EQ(o.kicks, 3);
  EXPECT_FALSE(o.st->OutboxItem(queued));

  // A store error comes back as it is, with no kick.
  base::Result<bool> broken = base::Fail(base::Error("disco lleno"));
  base::Status s = o.done(broken);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "disco lleno");
  EXPECT_EQ(o.kicks, 3);
}

TEST(MailOps, TaggingStopsAtTheFirstError) {
  std::vector<int64_t> tagged;
  base::Status s = tagThreads({1, 2, 3}, [&](int64_t t) -> base::Status {
    if (t == 2) return base::Fail(base::Error("no such tag"));
    tagged.push_back(t);
    return {};
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "no such tag");
  // Had the loop gone on after the error, 3 would be here too.
  EXPECT_EQ(tagged, std::vector<int64_t>{1});
}

TEST(MailOps, NotificationsOff) {
  struct Case {
    std::map<std::string, std::string, std::less<>> values;
    std::map<int64_t, bool> sidebar;
    bool off;
  } cases[] = {
      {{}, {}, false},                                   // nothing known: on
      {{}, {{7, false}}, true},                          // the sidebar's switch
      {{}, {{7, true}}, false},
      {{}, {{8, false}}, false},                         // another account's
      {{{"notify.7", "on"}}, {{7, false}}, false},       // the setting wins
      {{{"notify.7", "off"}}, {{7, true}}, true},
      {{{"notify.7", "On"}}, {}, true},                  // only exactly "on"
      {{{"notify.7", ""}}, {}, true},
      {{{"notify.17", "off"}}, {}, false},
  };
  for (const Case& c : cases) {
    data::Settings st;
    st.Values = c.values;
    // Every case asks about account 7, so the key "notify.17" must not be taken for its setting.
    EXPECT_EQ(notificationsOff(st, c.sidebar, 7), c.off);
  }
}

TEST(MailOps, RemovingAnAccountKeepsItWholeWhenTheStoreFails) {
  for (bool storeFails : {false, true}) {
    std::vector<std::string> steps;
    AccountRemoval r;
    r.stopWorker = [&] { steps.push_back("stop"); };
    r.restartWorker = [&] { steps.push_back("restart"); };
    r.deleteAccount = [&]() -> base::Status {
      steps.push_back("delete");
      if (storeFails) return base::Fail(base::Error("database is locked"));
      return {};
    };
    r.deleteCredentials = [&]() -> base::Status {
      steps.push_back("credentials");
      // This fails in both runs: with a failing store the step must not be reached at all,
      // otherwise its error must be both logged and returned.
      return base::Fail(base::Error("keyring locked"));
    };
    r.logCredentials = [&](const base::Error& e) { steps.push_back("log " + e.Text()); };
    base::Status s = removeAccountSteps(r);
    if (storeFails) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), "database is locked");
      // The account still exists, so its worker is started again; after a successful delete there
      // is no restart.
      EXPECT_EQ(steps, (std::vector<std::string>{"stop", "delete", "restart"}));
    } else {
      // The account is gone, but credentials that will not go are told.
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Text(), "la cuenta se eliminó, pero su contraseña sigue en el llavero: keyring locked");
      EXPECT_EQ(steps, (std::vector<std::string>{"stop", "delete", "credentials", "log keyring locked"}));
    }
  }
}

}  // namespace
}  // namespace ostrel::app
