#include "base/timer_queue.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/event.h"
#include "base/wake.h"

namespace ostrel::base {
namespace {

using namespace std::chrono_literals;

TEST(TimerQueue, FiresInTimeOrderOnFakeClock) {
  FakeClock clock;
  TimerQueue q(clock);
  std::mutex mu;
  std::vector<int> order;
  auto note = [&](int i) {
    return [&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
    };
  };
  q.After(3min, note(3));
  q.After(1min, note(1));
  q.After(2min, note(2));
  q.After(2min, note(22));  // same time: order of adding
  q.Flush();
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(q.Pending(), 4u);
  clock.Advance(2min);
  q.Flush();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 22}));
  }
  clock.Advance(1h);
  q.Flush();
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 22, 3}));
  EXPECT_EQ(q.Pending(), 0u);
}

TEST(TimerQueue, CancelContract) {
  FakeClock clock;
  TimerQueue q(clock);
  std::atomic<int> runs{0};
  auto h = q.After(1min, [&] { ++runs; });
  EXPECT_TRUE(h.Pending());
  EXPECT_TRUE(h.Cancel());
  EXPECT_FALSE(h.Cancel());  // already cancelled
  clock.Advance(2min);
  q.Flush();
  EXPECT_EQ(runs.load(), 0);

  auto ran = q.After(1min, [&] { ++runs; });
  clock.Advance(1min);
  q.Flush();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(ran.Cancel());  // it ran
  EXPECT_FALSE(TimerHandle().Cancel());
}

// Cancel racing the callback: afterwards the callback is either done or
// never runs, and Cancel's answer says which.
TEST(TimerQueue, CancelRacingFire) {
  TimerQueue q;
  for (int i = 0; i < 200; ++i) {
    std::atomic<int> state{0};  // 0 not run, 1 running, 2 done
    auto h = q.After(0ms, [&] {
      state = 1;
      std::this_thread::yield();
      state = 2;
    });
    bool cancelled = h.Cancel();
    int s = state.load();
    if (cancelled) {
      EXPECT_EQ(s, 0);
    } else {
      EXPECT_EQ(s, 2);  // Cancel waited for the running callback
    }
    q.Flush();
    if (cancelled) {
      EXPECT_EQ(state.load(), 0);
    }
  }
}

TEST(TimerQueue, CancelFromInsideCallbackDoesNotDeadlock) {
  TimerQueue q;
  Event done;
  TimerHandle h;
  std::mutex mu;
  {
    std::lock_guard lock(mu);
    h = q.After(0ms, [&] {
      std::lock_guard l(mu);
      EXPECT_FALSE(h.Cancel());
      done.Set();
    });
  }
  EXPECT_TRUE(done.WaitFor(5s));
}

TEST(TimerQueue, RealClockFires) {
  TimerQueue q;
  Wake w;
  auto start = std::chrono::steady_clock::now();
  q.After(15ms, [&] { w.Notify(); });
  EXPECT_EQ(SelectFor(5s, Take(w)), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
}

TEST(TimerQueue, DestroyCancelsPending) {
  std::atomic<int> runs{0};
  FakeClock clock;
  TimerHandle h;
  {
    TimerQueue q(clock);
    h = q.After(1min, [&] { ++runs; });
  }
  clock.Advance(1h);
  EXPECT_EQ(runs.load(), 0);
  EXPECT_FALSE(h.Pending());
  EXPECT_FALSE(h.Cancel());  // the handle outlives its queue safely
}

}  // namespace
}  // namespace ostrel::base
