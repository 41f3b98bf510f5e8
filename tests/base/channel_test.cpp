/*
 * Exercises a queue with or without a size limit, and a handoff that stores nothing, first through
 * direct calls and then as cases of a select. Where a test needs another thread to be blocked, it
 * spins on the count of waiters or offers before it acts, so the event under test meets a party
 * that is already waiting. Flags and results written by a helper thread are checked after that
 * thread is joined.
 */
#include "base/channel.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/wake.h"

namespace ostrel::base {
namespace {

using namespace std::chrono_literals;

// Taking out 1 frees one slot, so the second try to send 3 succeeds and 3 comes out behind 2. The
// refused try must leave nothing in the queue.
TEST(Channel, BoundedOrderAndCapacity) {
  Channel<int> c(2);
  EXPECT_TRUE(c.TrySend(1));
  EXPECT_TRUE(c.TrySend(2));
  EXPECT_FALSE(c.TrySend(3));  // full
  EXPECT_EQ(c.Len(), 2u);
  EXPECT_EQ(c.TryRecv(), 1);
  EXPECT_TRUE(c.TrySend(3));
  EXPECT_EQ(c.TryRecv(), 2);
  EXPECT_EQ(c.TryRecv(), 3);
  EXPECT_EQ(c.TryRecv(), std::nullopt);
}

TEST(Channel, UnboundedNeverFills) {
  Channel<int> c(Channel<int>::kUnbounded);
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(c.TrySend(i));
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(c.TryRecv(), i);
}

TEST(Channel, CloseDrainsThenReportsClosed) {
  Channel<std::unique_ptr<int>> c(4);  // move-only values
  ASSERT_TRUE(c.Send(std::make_unique<int>(7)));
  // Close returns true to the call that closes the channel and false to later ones, so a caller
  // can tell whether it was the one.
  EXPECT_TRUE(c.Close());
  EXPECT_FALSE(c.Close());
  EXPECT_FALSE(c.TrySend(std::make_unique<int>(8)));
  // TrySend only answers false, while Send gives the reason, here ErrClosed.
  auto sent = c.Send(std::make_unique<int>(9));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(Is(sent.error(), ErrClosed));
  // The 7 was queued before the close and is still delivered; ErrClosed comes once the queue is
  // empty.
  auto v = c.Recv();
  ASSERT_TRUE(v);
  EXPECT_EQ(**v, 7);
  auto end = c.Recv();
  ASSERT_FALSE(end);
  EXPECT_TRUE(Is(end.error(), ErrClosed));
  // As a Select case a closed channel is ready, with ok false.
  std::unique_ptr<int> out;
  // Starts as true so that the false below can only have been written by the select.
  bool ok = true;
  EXPECT_EQ(TrySelect(Recv(c, &out, &ok)), 0);
  EXPECT_FALSE(ok);
}

TEST(Channel, CloseWakesBlockedReceiversAndSenders) {
  // One channel has nothing to receive and the other no room to send, so three receivers and three
  // senders block.
  Channel<int> empty(1), full(1);
  ASSERT_TRUE(full.TrySend(1));
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i) {
    ts.emplace_back([&] {
      if (Is(empty.Recv().error(), ErrClosed)) ++woke;
    });
    ts.emplace_back([&] {
      if (Is(full.Send(2).error(), ErrClosed)) ++woke;
    });
  }
  // All six are blocked, so it is the close that wakes them.
  while (empty.Waiters() < 3 || full.Waiters() < 3) std::this_thread::yield();
  empty.Close();
  full.Close();
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke.load(), 6);
}

TEST(Channel, BlockedSendEndsWithContext) {
  Channel<int> c(1);
  ASSERT_TRUE(c.TrySend(1));
  // Nobody receives from the full channel, so the deadline is the only thing that can end the
  // send.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10ms);
  auto st = c.Send(2, ctx);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrDeadlineExceeded));
  EXPECT_EQ(c.Len(), 1u);  // the refused value was not queued
  (void)cancel;
}

TEST(Channel, SendCaseInSelect) {
  Channel<int> c(1);
  Wake w;
  int v = 5;
  bool sent = false;
  // The channel has room and the wake was not notified, so only case 0 is ready.
  EXPECT_EQ(TrySelect(Send(c, &v, &sent), Take(w)), 0);
  EXPECT_TRUE(sent);
  int v2 = 6;
  // With no case ready TrySelect returns kTimedOut at once, and the unsent value stays with the
  // caller.
  EXPECT_EQ(TrySelect(Send(c, &v2, &sent)), kTimedOut);  // full
  EXPECT_EQ(v2, 6);
  EXPECT_EQ(c.TryRecv(), 5);
}

TEST(Handoff, OfferWaitsForTaker) {
  Handoff<int> h;
  std::atomic<bool> offered{false};
  std::thread t([&] {
    EXPECT_TRUE(h.Offer(42));
    offered = true;
  });
  auto v = h.Recv();
  t.join();
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 42);
  // The join above orders the helper's write before this load.
  EXPECT_TRUE(offered.load());
  EXPECT_EQ(h.TryRecv(), std::nullopt);  // nothing is buffered
}

// The helper reads the clock for its deadline before it offers, so waiting for Offers() also makes
// sure that Advance comes after that reading. The second offer starts at minute 1 with its
// deadline at minute 3, and advancing by two minutes lands exactly on it.
TEST(Handoff, TimedOutOfferIsNeverTaken) {
  FakeClock clock;
  Handoff<int> h;
  Status result;
  // One of two minutes passed: the offer still stands and is taken.
  std::thread early([&] { result = h.Offer(1, Context(), clock.Now() + 2min, clock); });
  while (h.Offers() == 0) std::this_thread::yield();
  clock.Advance(1min);
  EXPECT_EQ(h.Recv(), 1);
  early.join();
  EXPECT_TRUE(result) << result.error().Text();
  // The whole two minutes: withdrawn, and nobody can take it afterwards.
  std::thread late([&] { result = h.Offer(2, Context(), clock.Now() + 2min, clock); });
  while (h.Offers() == 0) std::this_thread::yield();
  clock.Advance(2min);
  late.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(Is(result.error(), ErrNotTaken));
  EXPECT_EQ(h.TryRecv(), std::nullopt);
}

TEST(Handoff, CloseFailsOffersAndReceivers) {
  Handoff<int> h;
  std::thread t([&] {
    auto st = h.Offer(1);
    EXPECT_TRUE(Is(st.error(), ErrClosed));
  });
  while (h.Offers() == 0) std::this_thread::yield();
  // The offer already stands here, so the close has to end a pending offer; the two calls after it
  // meet a handoff that is closed from the start.
  h.Close();
  t.join();
  EXPECT_TRUE(Is(h.Offer(2).error(), ErrClosed));
  EXPECT_TRUE(Is(h.Recv().error(), ErrClosed));
}

TEST(Handoff, ContextEndsOffer) {
  Handoff<int> h;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([&, c = cancel] {
    while (h.Offers() == 0) std::this_thread::yield();
    c();
  });
  auto st = h.Offer(1, ctx);
  t.join();
  EXPECT_TRUE(Is(st.error(), ErrCanceled));
  EXPECT_EQ(h.TryRecv(), std::nullopt);
}

// The worker's view: two job queues, urgent first, and a quit event.
TEST(Handoff, WorkerTakesUrgentFirst) {
  // Both offers stand before the first Select, so its answer 0 shows that the earlier case wins
  // when two are ready. With the urgent one gone the next answer is 1, and with both gone only the
  // quit event is left, which gives 2.
  Handoff<std::string> urgent, jobs;
  Event quit;
  std::thread normal([&] { EXPECT_TRUE(jobs.Offer("normal")); });
  std::thread fast([&] { EXPECT_TRUE(urgent.Offer("urgent")); });
  while (urgent.Offers() == 0 || jobs.Offers() == 0) std::this_thread::yield();
  std::string job;
  EXPECT_EQ(Select(Recv(urgent, &job), Recv(jobs, &job), WhenSet(quit)), 0);
  EXPECT_EQ(job, "urgent");
  EXPECT_EQ(Select(Recv(urgent, &job), Recv(jobs, &job), WhenSet(quit)), 1);
  EXPECT_EQ(job, "normal");
  normal.join();
  fast.join();
  quit.Set();
  EXPECT_EQ(Select(Recv(urgent, &job), Recv(jobs, &job), WhenSet(quit)), 2);
}

// An offer inside a Select with other cases: when another case wins, the
// offer is withdrawn and a later receiver cannot take it.
TEST(Handoff, OfferLosingSelectIsWithdrawn) {
  Handoff<int> h;
  Wake w;
  int v = 3;
  bool taken = false;
  // Notifying only once the offer stands makes sure the wake beats an offer that was really made,
  // not one still to come.
  std::thread t([&] {
    while (h.Offers() == 0) std::this_thread::yield();
    w.Notify();
  });
  EXPECT_EQ(Select(Offer(h, &v, &taken), Take(w)), 1);
  t.join();
  EXPECT_FALSE(taken);
  EXPECT_EQ(h.TryRecv(), std::nullopt);
}

}  // namespace
}  // namespace ostrel::base
