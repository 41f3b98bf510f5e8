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
