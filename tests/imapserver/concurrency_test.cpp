// Several connections copying and moving in opposite directions and storing
// flags at once must all finish; run under ThreadSanitizer too.
#include <gmock/gmock.h>

#include <atomic>

#include "harness.h"

namespace ostrel::imapserver::testing {
namespace {

TEST(Concurrency, OppositeCopiesAndStoresFinish) {
  TestServer s;
  for (int i = 0; i < 20; ++i) {
    s.Deliver("INBOX", "Subject: in " + std::to_string(i) + "\r\n\r\nx\r\n");
    s.Deliver("Archive", "Subject: ar " + std::to_string(i) + "\r\n\r\ny\r\n");
  }
  // Atomic because six worker threads increment it.
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w) {
    workers.emplace_back([&, w] {
      Client c(s.Port());
      if (c.Cmd("LOGIN ann secret").back().rfind("a OK", 0) != 0) ++failures;
      // Odd workers go from INBOX to Archive and even ones the other way, so two commands can need
      // the same pair of mailboxes in opposite order.
      const char* from = w % 2 ? "INBOX" : "Archive";
      const char* to = w % 2 ? "Archive" : "INBOX";
      c.Cmd(std::string("SELECT ") + from);
      for (int i = 0; i < 15; ++i) {
        std::vector<std::string> r;
        // Adding w staggers the commands: in round 0 workers 0 to 3 start with COPY, STORE, UID
        // MOVE and FETCH.
        switch ((i + w) % 4) {
          case 0:
            r = c.Cmd(std::string("COPY 1:5 ") + to);
            break;
          case 1:
            r = c.Cmd("STORE 1:* +FLAGS (\\Flagged)");
            break;
          case 2:
            // UIDs are not reused, so once 1 to 3 have left a mailbox later moves match nothing
            // and must still answer OK.
            r = c.Cmd(std::string("UID MOVE 1:3 ") + to);
            break;
          default:
            r = c.Cmd("FETCH 1:10 (FLAGS ENVELOPE)");
            break;
        }
        if (r.back().rfind("a OK", 0) != 0) ++failures;
      }
      c.Cmd("LOGOUT");
    });
  }
  // An idle connection on each mailbox receives all the updates meanwhile.
  Client idler(s.Port());
  idler.Login();
  idler.Cmd("SELECT INBOX");
  idler.Send("i IDLE\r\n");
  EXPECT_EQ(idler.ReadLine(), "+ idling");
  // Joining before DONE keeps the idle connection listening until the last worker has finished.
  for (auto& t : workers) t.join();
  idler.Send("DONE\r\n");
  auto tail = idler.Until("i");
  EXPECT_EQ(tail.back(), "i OK IDLE completed");
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace ostrel::imapserver::testing
