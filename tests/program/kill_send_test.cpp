// The program killed while the server's answer to a message's data is
// outstanding: after a restart the message is not sent again on its own and
// waits as unconfirmed, and a message queued behind it goes exactly once.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "program/kill_peers.h"
#include "program/program.h"
#include "program/relay.h"

namespace ostrel::testing {
namespace {

std::string Message(const std::string& to, const std::string& id, const std::string& subject) {
  return "From: Alex Rivera <" + to + ">\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nMessage-ID: " + id +
         "\r\nDate: Sun, 27 Dec 2026 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n\r\nHola.\r\n.una línea con punto\r\n";
}

// How many copies of the message a mailbox of the server holds.
size_t Copies(Imap& imap, const std::string& mailbox, const std::string& id) {
  if (!imap.Run("SELECT " + mailbox).ok) return 0;
  return imap.Search("HEADER Message-ID \"" + id + "\"").size();
}

size_t Count(const std::vector<std::string>& ids, const std::string& id) {
  return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
}

TEST(KillDuringSending, TheUnansweredMessageWaitsUnconfirmedAndTheQueuedOneGoesOnce) {
  Display display;
  ASSERT_TRUE(display.ok());
  DemoServers servers;
  ASSERT_TRUE(servers.ok());
  SmtpRelay relay(servers.host, servers.smtpPort);
  ASSERT_TRUE(relay.ok());
  relay.HoldDataReplies(true);

  const std::string held = "<retenido@prueba.example>", waiting = "<en-espera@prueba.example>";
  Home home;
  int64_t account = 0, heldID = 0, waitingID = 0;
  {
    auto db = SeedAccount(home, servers, relay.port(), &account);
    ASSERT_TRUE(db);
    // Both due at once; the lower id goes first, the other waits behind it.
    struct Entry {
      std::string id, subject;
      int64_t* row;
    };
    for (const Entry& e : {Entry{held, "Retenido", &heldID}, Entry{waiting, "En espera", &waitingID}}) {
      store::OutboxItem item;
      item.AccountID = account;
      item.Raw = Message(servers.user, e.id, e.subject);
      item.Recipients = {servers.user};
      item.Subject = e.subject;
      item.To = servers.user;
      auto queued = db->QueueOutgoing(item);
      ASSERT_TRUE(queued) << queued.error().Text();
      *e.row = *queued;
    }
  }
  home.UseBus(Keyring().address());
  StoreReader outbox(StorePath(home));
  auto status = [&](int64_t id) { return outbox.Value("SELECT status FROM outbox WHERE id = " + std::to_string(id)); };

  auto first = std::make_unique<Program>(home, display, QStringList{}, false, "first.log");
  ASSERT_TRUE(PollUntil([&] { return relay.Held() == 1 || !first->running(); }, 40000)) << first->Log();
  ASSERT_TRUE(first->running()) << first->Log();
  EXPECT_EQ(status(heldID), "sending");
  EXPECT_EQ(status(waitingID), "queued");
  ASSERT_GT(first->pid(), 0);
  ::kill(static_cast<pid_t>(first->pid()), SIGKILL);
  ASSERT_TRUE(first->WaitFinished(5000));
  first.reset();

  Imap imap(servers.host, servers.imapPort, servers.user, servers.password);
  ASSERT_TRUE(imap.ok());
  // The data went through before the answer was held: the sink has it.
  ASSERT_EQ(Copies(imap, "INBOX", held), 1u);

  relay.HoldDataReplies(false);
  Program second(home, display, {}, false, "second.log");
  // The queued one is sent, then filed into Sent and dropped from the outbox.
  ASSERT_TRUE(PollUntil(
      [&] {
        return (Copies(imap, "INBOX", waiting) == 1 && status(waitingID).empty()) || !second.running();
      },
      40000))
      << second.Log();
  ASSERT_TRUE(second.running()) << second.Log();
  // A moment more for a second send that should not come.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  EXPECT_EQ(status(heldID), "unconfirmed");
  EXPECT_EQ(outbox.Value("SELECT error FROM outbox WHERE id = " + std::to_string(heldID)), "");
  EXPECT_EQ(Copies(imap, "INBOX", held), 1u);
  EXPECT_EQ(Copies(imap, "INBOX", waiting), 1u);
  EXPECT_EQ(Copies(imap, "Sent", waiting), 1u);
  EXPECT_EQ(Copies(imap, "Sent", held), 0u);
  const auto passed = relay.Passed();
  EXPECT_EQ(Count(passed, held), 1u);
  EXPECT_EQ(Count(passed, waiting), 1u);
  EXPECT_EQ(relay.Held(), 1);
}

}  // namespace
}  // namespace ostrel::testing
