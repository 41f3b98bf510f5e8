// The SORT and THREAD family: arguments and responses, lines and results.
#include <gtest/gtest.h>

#include "imap/client.h"
#include "imap/sort_thread.h"
#include "script_server.h"
#include "wire.h"

namespace ostrel::imap {
namespace {

using scripted::start;
using testing::Wire;
using testing::ClientWritten;

// Checks SORT and THREAD in three steps: arguments written and responses read as plain text,
// command lines sent by a client, and results gathered from a scripted server. SORT yields a flat
// list whose order is the answer, THREAD a tree built from nested parentheses.
TEST(SortThread, ArgsAndResponses) {
  SortOptions so;
  so.SortCriteria = {{"DATE", true}, {"SUBJECT", false}};
  EXPECT_EQ(ClientWritten([&](Encoder& e) { WriteSortArgs(e, so); }), " (REVERSE DATE SUBJECT) UTF-8 ALL");
  EXPECT_EQ(ClientWritten([&](Encoder& e) { WriteSortArgs(e, {}); }), " () UTF-8 ALL");
  ThreadOptions to{"REFERENCES", {}};
  EXPECT_EQ(ClientWritten([&](Encoder& e) { WriteThreadArgs(e, to); }), " REFERENCES UTF-8 ALL");

  Wire sort(" 5 3 4 3\r\n");
  std::vector<uint32_t> nums;
  ASSERT_TRUE(ReadSortResponse(sort.dec, &nums));
  // The repeated 3 and the order are kept, which a number set would lose.
  EXPECT_EQ(nums, (std::vector<uint32_t>{5, 3, 4, 3}));
  Wire none("\r\n");
  nums.clear();
  ASSERT_TRUE(ReadSortResponse(none.dec, &nums));
  EXPECT_TRUE(nums.empty());

  // Each wanted entry is a chain of numbers followed by its branches. "(3 6 (4 23)(44 7 96))"
  // gives the chain 3, 6 with two sub-threads below it; "((1)(2))" has an empty chain and two
  // branches.
  struct Case {
    const char* wire;
    std::vector<ThreadData> want;
  } cases[] = {
      {" (2)(3 6 (4 23)(44 7 96))\r\n", {{{2}, {}}, {{3, 6}, {{{4, 23}, {}}, {{44, 7, 96}, {}}}}}},
      {" ((1)(2))\r\n", {{{}, {{{1}, {}}, {{2}, {}}}}}},
      {" ()\r\n", {{}}},
  };
  for (const auto& c : cases) {
    Wire w(c.wire);
    std::vector<ThreadData> got;
    ASSERT_TRUE(ReadThreadResponse(w.dec, &got)) << c.wire;
    EXPECT_EQ(got, c.want) << c.wire;
  }
  // Once a branch has opened, a further number in the same list is refused.
  Wire bad(" (1 (2) 3)\r\n");
  auto st = ReadThreadResponse(bad.dec, nullptr);
  ASSERT_FALSE(st);
  // Finding the text at position 0 makes this a test of the prefix.
  EXPECT_EQ(st.error().Text().rfind("in thread-list: ", 0), 0u) << st.error().Text();
}

TEST(SortThread, Lines) {
  auto [c, s] = start("IMAP4rev1 ESEARCH");
  scripted::Tags t{s.get()};
  SortOptions so;
  so.SortCriteria = {{"DATE", true}, {"SUBJECT", false}};
  t.Expect(c->Sort(so), "SORT (REVERSE DATE SUBJECT) UTF-8 ALL");
  t.Expect(c->UIDThread(ThreadOptions{"REFERENCES", {}}), "UID THREAD REFERENCES UTF-8 ALL");
}

TEST(SortThread, Results) {
  auto [c, s] = start();
  // The first member holds the search criteria; left empty, they are written as ALL.
  auto so = c->UIDSort(SortOptions{{}, {{"ARRIVAL", false}}});
  EXPECT_EQ(s->Line(), "T1 UID SORT (ARRIVAL) UTF-8 ALL");
  s->Send("* SORT 5 3 4\r\nT1 OK\r\n");
  auto nums = so->Wait();
  ASSERT_TRUE(nums);
  EXPECT_EQ(*nums, (std::vector<uint32_t>{5, 3, 4}));
  auto th = c->Thread(ThreadOptions{"REFERENCES", {}});
  EXPECT_EQ(s->Line(), "T2 THREAD REFERENCES UTF-8 ALL");
  s->Send("* THREAD (2)(3 6 (4 23)(44 7 96))\r\nT2 OK\r\n");
  auto t = th->Wait();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 2u);
  // Entry 0 is the single message 2, entry 1 the thread that branches after 6.
  EXPECT_EQ((*t)[1].SubThreads.size(), 2u);
}

}  // namespace
}  // namespace ostrel::imap
