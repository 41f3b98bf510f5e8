#include "base/group.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/backoff.h"
#include "base/select.h"
#include "base/semaphore.h"
#include "base/single_flight.h"
#include "base/wake.h"

namespace ostrel::base {
namespace {

using namespace std::chrono_literals;

TEST(WaitGroup, WaitsForZeroWithBound) {
  WaitGroup wg;
  EXPECT_TRUE(wg.WaitFor(0ms));  // zero already
  wg.Add(2);
  FakeClock clock;
  std::atomic<int> result{-1};
  auto deadline = clock.Now() + 3s;
  std::thread waiter([&] { result = wg.WaitUntil(deadline, clock) ? 1 : 0; });
  clock.Advance(1s);
  wg.Done();
  clock.Advance(1s);
  // One left with 2 of 3 seconds passed: the last Done still ends the wait.
  wg.Done();
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  // Again with one left: the bound comes first.
  wg.Add(1);
  deadline = clock.Now() + 3s;
  std::thread late([&] { result = wg.WaitUntil(deadline, clock) ? 1 : 0; });
  clock.Advance(3s);
  late.join();
  EXPECT_EQ(result.load(), 0);
  wg.Done();
  EXPECT_TRUE(wg.WaitFor(0ms, clock));
  wg.Wait();
  EXPECT_EQ(wg.Count(), 0);
}

// The last Done, or the tick past the bound, lands while the waiter reads the
// fake clock; it must still end the wait (a lost wake-up hangs here).
TEST(WaitGroup, WakeWhileReadingTheFakeClockIsNotLost) {
  for (int i = 0; i < 500; ++i) {
    WaitGroup wg;
    wg.Add(1);
    FakeClock clock;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = wg.WaitUntil(clock.Now() + 1h, clock) ? 1 : 0; });
    wg.Done();
    waiter.join();
    ASSERT_EQ(result.load(), 1) << i;

    wg.Add(1);
    auto deadline = clock.Now() + 1s;
    std::thread late([&] { result = wg.WaitUntil(deadline, clock) ? 1 : 0; });
    clock.Advance(1s);
    late.join();
    ASSERT_EQ(result.load(), 0) << i;
    wg.Done();
  }
}

TEST(TaskGroup, RefusesOnceStoppingAndWaitsBounded) {
  TaskGroup tasks;
  Event release;
  std::atomic<int> ran{0};
  ASSERT_TRUE(tasks.Go([&] {
    release.Wait();
    ++ran;
  }));
  EXPECT_EQ(tasks.Running(), 1);
  EXPECT_TRUE(tasks.Stop());
  EXPECT_FALSE(tasks.Stop());
  EXPECT_TRUE(tasks.Stopped().IsSet());
  EXPECT_FALSE(tasks.Go([&] { ++ran; }));  // refused: never runs
  FakeClock clock;
  std::atomic<int> waited{-1};
  auto deadline = clock.Now() + 3s;
  std::thread w([&] { waited = tasks.WaitUntil(deadline, clock) ? 1 : 0; });
  clock.Advance(3s);
  w.join();
  EXPECT_EQ(waited.load(), 0);  // a stuck task: the bounded wait gives up
  release.Set();
  tasks.Wait();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(tasks.Running(), 0);
}

TEST(TaskGroup, TaskSurvivesItsGroup) {
  Event release, done;
  {
    TaskGroup tasks;
    ASSERT_TRUE(tasks.Go([&] {
      release.Wait();
      done.Set();
    }));
    tasks.Stop();
  }  // destroyed while the task still runs
  release.Set();
  EXPECT_TRUE(done.WaitFor(5s));
}

TEST(TaskGroup, ExceptionIsContained) {
  TaskGroup tasks;
  ASSERT_TRUE(tasks.Go([] { throw std::runtime_error("boom"); }));
  tasks.Wait();
  EXPECT_EQ(tasks.Running(), 0);
}

TEST(ErrorGroup, FirstErrorCancelsAndIsReturned) {
  ErrorGroup g;
  std::atomic<bool> sawCancel{false};
  g.Go([](const Context&) -> Status { return {}; });
  g.Go([&](const Context& ctx) -> Status {
    ctx.Done().Wait();  // ends only through the failure of a sibling
    sawCancel = true;
    return Fail(*ctx.Err());
  });
  g.Go([&](const Context& ctx) -> Status {
    while (ctx.Done().Waiters() == 0) std::this_thread::yield();  // the sibling waits
    return Fail(Error("fetch failed"));
  });
  auto st = g.Wait();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "fetch failed");
  EXPECT_TRUE(sawCancel.load());
  EXPECT_TRUE(g.Ctx().Ended());
  EXPECT_EQ(g.Wait().error().Text(), "fetch failed");
}

TEST(ErrorGroup, SuccessAndLimit) {
  ErrorGroup g(Context(), 2);
  std::atomic<int> active{0}, peak{0}, done{0};
  for (int i = 0; i < 8; ++i) {
    g.Go([&](const Context&) -> Status {
      int now = ++active;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      // Stay until a second task runs beside this one (or none is left to
      // come), so the limit is what keeps the peak down.
      while (active.load() < 2 && done.load() + active.load() < 8) std::this_thread::yield();
      --active;
      ++done;
      return {};
    });
  }
  EXPECT_TRUE(g.Wait());
  EXPECT_EQ(done.load(), 8);
  EXPECT_LE(peak.load(), 2);
  EXPECT_TRUE(g.Ctx().Ended());  // Wait cancels the group's context
}

TEST(ErrorGroup, ParentEndCancels) {
  auto [parent, cancel] = WithCancel(Context::Background());
  ErrorGroup g(parent);
  g.Go([](const Context& ctx) -> Status {
    ctx.Done().Wait();
    return Fail(*ctx.Err());
  });
  cancel();
  auto st = g.Wait();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCanceled));
}

TEST(WeightedSemaphore, Contract) {
  WeightedSemaphore sem(3);
  Context bg;
  EXPECT_TRUE(sem.Acquire(bg, 2));
  EXPECT_FALSE(sem.TryAcquire(2));
  EXPECT_TRUE(sem.TryAcquire(1));
  EXPECT_EQ(sem.Held(), 3);
  auto big = sem.Acquire(bg, 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "semaphore: weight 4 exceeds size 3");
  // An ended context refuses even with room.
  sem.Release(3);
  auto [done, cancel] = WithCancel(bg);
  cancel();
  EXPECT_TRUE(Is(sem.Acquire(done, 1).error(), ErrCanceled));
  EXPECT_EQ(sem.Held(), 0);
}

TEST(WeightedSemaphore, FifoLargeNotStarved) {
  WeightedSemaphore sem(2);
  Context bg;
  ASSERT_TRUE(sem.Acquire(bg, 1));
  std::atomic<bool> bigHeld{false};
  std::thread big([&] {
    ASSERT_TRUE(sem.Acquire(bg, 2));
    bigHeld = true;
    sem.Release(2);
  });
  while (sem.Waiting() == 0) std::this_thread::yield();
  EXPECT_FALSE(bigHeld.load());
  EXPECT_FALSE(sem.TryAcquire(1));  // the waiting big one is first in line
  sem.Release(1);
  big.join();
  EXPECT_TRUE(bigHeld.load());
  EXPECT_EQ(sem.Held(), 0);
}

TEST(WeightedSemaphore, CancelWhileWaitingHoldsNothing) {
  WeightedSemaphore sem(1);
  Context bg;
  ASSERT_TRUE(sem.Acquire(bg, 1));
  for (int i = 0; i < 50; ++i) {
    auto [ctx, cancel] = WithCancel(bg);
    std::thread t([&, c = cancel] {
      if (i % 2) std::this_thread::yield();
      c();
    });
    if (i % 3 == 0) sem.Release(1);  // release races the cancellation
    auto st = sem.Acquire(ctx, 1);
    t.join();
    if (st) {
      sem.Release(1);  // granted: we held it
    }
    if (i % 3 == 0) {
      ASSERT_TRUE(sem.Acquire(bg, 1));
    }
    EXPECT_EQ(sem.Held(), 1);
  }
}

TEST(SingleFlight, SharesOneExecution) {
  SingleFlight<int> sf;
  std::atomic<int> calls{0};
  Event gate;
  std::vector<std::thread> ts;
  std::atomic<int> shared{0}, sum{0};
  for (int i = 0; i < 5; ++i) {
    ts.emplace_back([&] {
      auto out = sf.Do("logo:example.com", [&]() -> Result<int> {
        ++calls;
        gate.Wait();
        return 7;
      });
      if (out.shared) ++shared;
      sum += *out.result;
    });
  }
  while (sf.Callers("logo:example.com") < 5) std::this_thread::yield();
  gate.Set();
  for (auto& t : ts) t.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(sum.load(), 35);
  EXPECT_EQ(shared.load(), 5);
  // After the flight ends the next call runs again; errors are shared too.
  auto again = sf.Do("logo:example.com", [&]() -> Result<int> {
    ++calls;
    return Fail(Error("no logo"));
  });
  EXPECT_FALSE(again.shared);
  EXPECT_EQ(again.result.error().Text(), "no logo");
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(sf.Callers("logo:example.com"), 0);
}

TEST(Backoff, EngineSequenceAndSpread) {
  // The account worker's settings: 5 s, factor 1.5, at most 5 min, spread 0.5.
  BackoffOptions opts{5s, 1.5, 5min, 0.5};
  Backoff b(opts, [] { return 0.5; });  // the middle of the spread: the interval itself
  const double want[] = {5, 7.5, 11.25, 16.875, 25.3125, 37.96875, 56.953125, 85.4296875, 128.14453125,
                         192.216796875, 288.3251953125, 300, 300};
  for (double s : want) {
    auto d = b.Next();
    EXPECT_NEAR(std::chrono::duration<double>(d).count(), s, 1e-6);
  }
  b.Reset();
  EXPECT_EQ(b.Interval(), 5s);

  Backoff lo(opts, [] { return 0.0; });
  EXPECT_EQ(lo.Next(), 2500ms);
  Backoff hi(opts, [] { return 0.9999999999; });
  EXPECT_NEAR(std::chrono::duration<double>(hi.Next()).count(), 7.5, 1e-6);

  // Seeded draws repeat and stay in range.
  Backoff a(opts, Backoff::Seeded(42)), c(opts, Backoff::Seeded(42));
  for (int i = 0; i < 30; ++i) {
    auto interval = a.Interval();
    auto d = a.Next();
    EXPECT_EQ(d, c.Next());
    EXPECT_GE(d, interval / 2);
    EXPECT_LE(d, interval * 3 / 2);
  }
}

}  // namespace
}  // namespace ostrel::base
