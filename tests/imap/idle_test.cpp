// IDLE against a scripted server: its run, its restart and a dropped
// connection.
#include <future>

#include <gtest/gtest.h>

#include "imap/client.h"
#include "script_server.h"

namespace ostrel::imap {
namespace {

using namespace std::chrono_literals;

using scripted::start;
using scripted::text;

TEST(Idle, Runs) {
  auto [c, s] = start("IMAP4rev1 IDLE");
  auto started = std::async(std::launch::async, [&] { return c->Idle(); });
  EXPECT_EQ(s->Line(), "T1 IDLE");
  s->Send("+ idling\r\n");
  auto idle = started.get();
  ASSERT_TRUE(idle) << idle.error().Text();
  // Another command waits for the writer while IDLE runs.
  auto noop = std::async(std::launch::async, [&] { return c->Noop(); });
  EXPECT_TRUE(s->Silent(100ms));
  ASSERT_TRUE((*idle)->Close());
  EXPECT_EQ(s->Line(), "DONE");
  EXPECT_EQ(text((*idle)->Close()), "imapclient: IDLE already closed");
  EXPECT_EQ(s->Line(), "T2 NOOP");
  s->Send("T1 OK idle done\r\nT2 OK noop\r\n");
  EXPECT_TRUE((*idle)->Wait());
  EXPECT_TRUE(noop.get()->Wait());

  // A refused IDLE is returned at once and frees the writer.
  auto refused = std::async(std::launch::async, [&] { return c->Idle(); });
  EXPECT_EQ(s->Line(), "T3 IDLE");
  s->Send("T3 BAD not now\r\n");
  auto r = refused.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "imap: BAD not now");
  auto after = c->Noop();
  EXPECT_EQ(s->Line(), "T4 NOOP");
  s->Send("T4 OK\r\n");
  EXPECT_TRUE(after->Wait());
}

TEST(Idle, Restarts) {
  auto [c, s] = start("IMAP4rev1 IDLE");
  IdleOptions opts;
  opts.Restart = 200ms;  // the 28 minutes, shortened
  auto started = std::async(std::launch::async, [&] { return c->Idle(opts); });
  EXPECT_EQ(s->Line(), "T1 IDLE");
  s->Send("+ idling\r\n");
  auto idle = started.get();
  ASSERT_TRUE(idle);
  // Each restart ends the IDLE and starts the next; the replies to the ended
  // ones are absorbed by the reader.
  for (int i = 2; i <= 3; ++i) {
    EXPECT_EQ(s->Line(), "DONE");
    EXPECT_EQ(s->Line(), "T" + std::to_string(i) + " IDLE");
    s->Send("T" + std::to_string(i - 1) + " OK done\r\n+ idling\r\n");
  }
  ASSERT_TRUE((*idle)->Close());
  EXPECT_EQ(s->Line(), "DONE");
  s->Send("T3 NO [ALERT] last reply\r\n");
  auto st = (*idle)->Wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "imap: NO [ALERT] last reply");
}

// The writer lock taken by one thread and given back by another: IDLE started
// on a thread that has ended, restarted and ended on the IDLE's own thread;
// an APPEND begun on one thread and closed on another. A command waiting
// meanwhile goes out after DONE, never between a restart's DONE and IDLE.
// (With a mutex as the writer lock this was undefined behaviour that only
// ThreadSanitizer saw: scripts/sanitize.sh runs this under it.)
TEST(Idle, WriterHandedBetweenThreads) {
  auto [c, s] = start("IMAP4rev1 IDLE LITERAL+");
  IdleOptions opts;
  opts.Restart = 50ms;
  auto started = std::async(std::launch::async, [&] { return c->Idle(opts); });
  EXPECT_EQ(s->Line(), "T1 IDLE");
  s->Send("+ idling\r\n");
  auto idle = started.get();
  ASSERT_TRUE(idle);
  auto noop = std::async(std::launch::async, [&] { return c->Noop(); });
  // Restarts go on while the NOOP waits; the IDLE is closed from a third
  // thread after the second.
  std::future<base::Status> closed;
  int idles = 1;
  std::string line;
  for (;;) {
    line = s->Line();
    if (line == "DONE") continue;
    if (line != "T" + std::to_string(idles + 1) + " IDLE") break;
    s->Send("T" + std::to_string(idles) + " OK done\r\n+ idling\r\n");
    if (++idles == 3) closed = std::async(std::launch::async, [&] { return (*idle)->Close(); });
  }
  ASSERT_GE(idles, 3);
  EXPECT_EQ(line, "T" + std::to_string(idles + 1) + " NOOP");
  EXPECT_TRUE(closed.get());
  s->Send("T" + std::to_string(idles) + " OK done\r\nT" + std::to_string(idles + 1) + " OK\r\n");
  EXPECT_TRUE(noop.get()->Wait());
  EXPECT_TRUE((*idle)->Wait());

  int tag = idles + 2;
  auto append = std::async(std::launch::async, [&] { return c->Append("INBOX", 2); }).get();
  auto after = std::async(std::launch::async, [&] { return c->Noop(); });
  // The NOOP waits for the APPEND's writer until it is closed.
  EXPECT_TRUE(s->Silent(20ms));
  ASSERT_TRUE(std::async(std::launch::async, [&] {
                if (auto st = append->Write("hi"); !st) return st;
                return append->Close();
              }).get());
  EXPECT_EQ(s->Line(), "T" + std::to_string(tag) + " APPEND INBOX {2+}");
  EXPECT_EQ(s->Bytes(2), "hi");
  EXPECT_EQ(s->Line(), "");
  EXPECT_EQ(s->Line(), "T" + std::to_string(tag + 1) + " NOOP");
  s->Send("T" + std::to_string(tag) + " OK\r\nT" + std::to_string(tag + 1) + " OK\r\n");
  EXPECT_TRUE(append->Wait());
  EXPECT_TRUE(after.get()->Wait());
}

TEST(Idle, ConnectionDrop) {
  auto [c, s] = start("IMAP4rev1 IDLE");
  auto started = std::async(std::launch::async, [&] { return c->Idle(); });
  EXPECT_EQ(s->Line(), "T1 IDLE");
  s->Send("+ idling\r\n");
  auto idle = started.get();
  ASSERT_TRUE(idle);
  (void)s->conn->Close();
  c->Closed().Wait();
  EXPECT_FALSE((*idle)->Close());
  EXPECT_FALSE((*idle)->Wait());
}

}  // namespace
}  // namespace ostrel::imap
