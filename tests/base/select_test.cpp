#include "base/select.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/wake.h"

namespace ostrel::base {
namespace {

using namespace std::chrono_literals;

TEST(Wake, OneMarkAtMost) {
  Wake w;
  EXPECT_FALSE(w.TryTake());
  w.Notify();
  w.Notify();
  EXPECT_TRUE(w.Pending());
  EXPECT_TRUE(w.TryTake());
  EXPECT_FALSE(w.TryTake());  // two notifies merged into one mark
  EXPECT_EQ(TrySelect(Take(w)), kTimedOut);
  w.Notify();
  EXPECT_EQ(TrySelect(Take(w)), 0);
  EXPECT_FALSE(w.Pending());
}

TEST(Wake, WaitEndsWithNotifyOrContext) {
  Wake w;
  std::thread t([&] {
    while (w.Waiters() == 0) std::this_thread::yield();  // a blocked waiter, woken by the mark
    w.Notify();
  });
  EXPECT_TRUE(w.Wait());
  t.join();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(w.Wait(ctx));
}

TEST(Slot, OfferKeepsFirstReplaceWins) {
  Slot<int> s;
  EXPECT_TRUE(s.Offer(1));
  EXPECT_FALSE(s.Offer(2));
  EXPECT_EQ(s.TryTake(), 1);
  EXPECT_EQ(s.TryTake(), std::nullopt);
  // The engine's poke: a full request replaces a pending partial one, not the reverse.
  Slot<bool> wake;
  wake.Offer(false);
  wake.Replace(true);
  EXPECT_FALSE(wake.Offer(false));
  bool full = false;
  EXPECT_EQ(TrySelect(Take(wake, &full)), 0);
  EXPECT_TRUE(full);
  EXPECT_FALSE(wake.Full());
}

TEST(Slot, WaitTakesAcrossThreads) {
  Slot<std::string> reply;
  std::thread t([&] { reply.Offer("done"); });
  auto v = reply.Wait();
  t.join();
  EXPECT_EQ(v, "done");
}

TEST(Select, FixedPriorityAmongReady) {
  Wake a, b, c;
  b.Notify();
  c.Notify();
  EXPECT_EQ(TrySelect(Take(a), Take(b), Take(c)), 1);
  EXPECT_EQ(TrySelect(Take(a), Take(b), Take(c)), 2);
  // Not chosen means not consumed.
  a.Notify();
  c.Notify();
  EXPECT_EQ(TrySelect(Take(a), Take(c)), 0);
  EXPECT_TRUE(c.Pending());
}

TEST(Select, NullSourcesNeverFire) {
  Wake* none = nullptr;
  Channel<int>* noChan = nullptr;
  int v = 0;
  EXPECT_EQ(SelectFor(5ms, Take(none), Recv(noChan, &v), WhenSet(static_cast<const Event*>(nullptr))), kTimedOut);
}

TEST(Select, EventAndContextCases) {
  Event e;
  auto [ctx, cancel] = WithCancel(Context::Background());
  Wake w;
  std::thread t([&] {
    while (w.Waiters() == 0) std::this_thread::yield();  // the select is blocked
    cancel();
  });
  EXPECT_EQ(Select(Take(w), WhenSet(e), WhenDone(ctx)), 2);
  t.join();
  e.Set();
  EXPECT_EQ(TrySelect(WhenDone(ctx), WhenSet(e)), 0);  // both ready: the first wins
  EXPECT_EQ(TrySelect(WhenSet(e)), 0);                  // an event is never consumed
}

TEST(Select, DeadlineOnFakeClock) {
  FakeClock clock;
  Wake w;
  auto deadline = clock.Now() + 10min;
  std::atomic<int> got{-2};
  // 9 of 10 minutes passed: still waiting, so a mark that comes then wins.
  std::thread t([&] { got = SelectUntil(clock, deadline, Take(w)); });
  while (w.Waiters() == 0) std::this_thread::yield();
  clock.Advance(9min);
  w.Notify();
  t.join();
  EXPECT_EQ(got.load(), 0);
  // The tenth minute ends the wait.
  std::thread t2([&] { got = SelectUntil(clock, deadline, Take(w)); });
  while (w.Waiters() == 0) std::this_thread::yield();
  clock.Advance(1min);
  t2.join();
  EXPECT_EQ(got.load(), kTimedOut);

  // A deadline already past gives kTimedOut without waiting, unless a case is ready.
  EXPECT_EQ(SelectUntil(clock, clock.Now(), Take(w)), kTimedOut);
  w.Notify();
  EXPECT_EQ(SelectUntil(clock, clock.Now(), Take(w)), 0);
}

TEST(Select, RealDeadline) {
  Wake w;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SelectFor(20ms, Take(w)), kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Ticker, SkipsMissedTicks) {
  FakeClock clock;
  Ticker t(clock, 1min);
  auto first = t.Next();
  EXPECT_EQ(first, clock.Now() + 1min);
  EXPECT_FALSE(t.Due());
  clock.Advance(3min + 30s);
  EXPECT_TRUE(t.Due());
  t.Advance();
  EXPECT_EQ(t.Next(), first + 3min);  // the tick after now, not the ones missed
}

TEST(Select, TimeCasesHaveTheirOwnIndex) {
  FakeClock clock;
  auto keepAlive = clock.Now() + 10min, interval = clock.Now() + 5min;
  Wake w;
  std::atomic<int> got{-2};
  std::thread t([&] { got = Select(Take(w), WhenTime(clock, keepAlive), WhenTime(clock, interval)); });
  clock.Advance(6min);
  t.join();
  EXPECT_EQ(got.load(), 2);
  clock.Advance(10min);  // both due: the first in order wins; time cases stay ready
  EXPECT_EQ(TrySelect(Take(w), WhenTime(clock, keepAlive), WhenTime(clock, interval)), 1);
  EXPECT_EQ(TrySelect(WhenTime(clock, std::nullopt)), kTimedOut);  // no time: never fires

  // On the real clock a time case wakes the Select by itself.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SelectFor(5s, Take(w), WhenTime(start + 15ms)), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
}

TEST(Once, SetOnceReadByAll) {
  Once<std::string> done;
  EXPECT_FALSE(done.Get());
  std::vector<std::thread> readers;
  std::atomic<int> seen{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      if (done.Wait() == std::optional<std::string>("ok")) ++seen;
    });
  }
  EXPECT_TRUE(done.Set("ok"));
  EXPECT_FALSE(done.Set("late"));
  for (auto& r : readers) r.join();
  EXPECT_EQ(seen.load(), 4);
  EXPECT_EQ(done.Wait(), "ok");  // later waits return at once
  EXPECT_EQ(TrySelect(WhenSet(done.Done())), 0);
  Once<int> never;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(never.Wait(ctx), std::nullopt);
}

}  // namespace
}  // namespace ostrel::base
