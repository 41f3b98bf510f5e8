#include "base/context.h"

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace ostrel::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg;
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Done().WaitFor(1ms));
  EXPECT_FALSE(bg.Deadline());
  int calls = 0;
  auto reg = bg.OnCancel([&] { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(Context, CancelEndsChildrenNotParents) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrand] = WithCancel(child);
  cancelChild();
  EXPECT_FALSE(parent.Err());
  ASSERT_TRUE(child.Err());
  EXPECT_EQ(child.Err()->Text(), "context canceled");
  EXPECT_TRUE(Is(*grandchild.Err(), ErrCanceled));
  EXPECT_TRUE(grandchild.Done().IsSet());
  cancelChild();  // harmless twice
  cancelParent();
  EXPECT_TRUE(parent.Err());
  (void)cancelGrand;
}

TEST(Context, ChildOfEndedParentEndsAtOnce) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, cancelChild] = WithCancel(parent);
  EXPECT_TRUE(child.Err());
  (void)cancelChild;
}

TEST(Context, DeadlineExceeded) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  EXPECT_FALSE(ctx.Err());
  EXPECT_TRUE(ctx.Done().WaitFor(5s));
  ASSERT_TRUE(ctx.Err());
  EXPECT_EQ(ctx.Err()->Text(), "context deadline exceeded");
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  cancel();  // after the deadline the error stays
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));

  // A child inherits the earlier deadline and the parent's error.
  auto [p, cp] = WithTimeout(Context::Background(), 20ms);
  auto [c, cc] = WithTimeout(p, 1h);
  EXPECT_EQ(*c.Deadline(), *p.Deadline());
  EXPECT_TRUE(c.Done().WaitFor(5s));
  EXPECT_TRUE(Is(*c.Err(), ErrDeadlineExceeded));
  (void)cp;
  (void)cc;

  auto [past, cpast] = WithDeadline(Context::Background(), SystemClock().Now() - 1s);
  EXPECT_TRUE(past.Err());
  (void)cpast;
}

TEST(Context, CancellingTheEarliestDeadlineWhileTheTimerWaitsOnIt) {
  // The timer thread waits for the earliest deadline; cancelling that
  // context removes its entry meanwhile, which the wait must not read
  // again (a use after free that the address sanitizer reports).
  for (int i = 0; i < 200; ++i) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 1h - std::chrono::seconds(i));
    std::this_thread::yield();
    cancel();
    EXPECT_TRUE(Is(*ctx.Err(), ErrCanceled));
  }
  auto [soon, cancelSoon] = WithTimeout(Context::Background(), 20ms);
  EXPECT_TRUE(soon.Done().WaitFor(5s));  // the timer still works
  cancelSoon();
}

TEST(Context, OnCancelRunsOnceAndUnregisters) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int a = 0, b = 0;
  auto ra = ctx.OnCancel([&] { ++a; });
  {
    auto rb = ctx.OnCancel([&] { ++b; });
  }  // unregistered here
  cancel();
  cancel();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  int late = 0;
  auto rl = ctx.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);  // already ended: runs at once
}

TEST(Context, UnregisterWaitsForRunningCallback) {
  for (int round = 0; round < 50; ++round) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::atomic<bool> inside{false}, finished{false};
    auto reg = std::make_unique<CancelRegistration>(ctx.OnCancel([&] {
      inside = true;
      std::this_thread::sleep_for(1ms);
      finished = true;
    }));
    std::thread t([c = cancel] { c(); });
    while (!inside && !ctx.Done().IsSet()) std::this_thread::yield();
    reg.reset();
    // once unregistration returns, the callback has either finished or never started
    EXPECT_EQ(inside.load(), finished.load());
    t.join();
  }
}

TEST(Context, CancelWakesWaiters) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(ctx);
  std::optional<Error> seen[2];
  std::thread a([&, c = ctx] {
    c.Done().Wait();
    seen[0] = c.Err();
  });
  std::thread b([&, c = child] {
    c.Done().Wait();
    seen[1] = c.Err();
  });
  // Both are blocked before the cancel, so it is the cancel that wakes them.
  while (ctx.Done().Waiters() == 0 || child.Done().Waiters() == 0) std::this_thread::yield();
  cancel();
  a.join();
  b.join();
  for (const auto& e : seen) {
    ASSERT_TRUE(e);
    EXPECT_TRUE(Is(*e, ErrCanceled)) << e->Text();
  }
  (void)cancelChild;
}

TEST(Context, DeadlineOnAFakeClockEndsWhenTheClockGetsThere) {
  FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1h, clock);
  auto [child, cancelChild] = WithCancel(ctx);
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), clock.Now() + 1h);
  EXPECT_EQ(&child.DeadlineClock(), &clock);
  // A child with its own deadline on the same clock takes the nearer one.
  auto [near, cancelNear] = WithTimeout(ctx, 10min, clock);
  auto [far, cancelFar] = WithTimeout(ctx, 2h, clock);
  EXPECT_EQ(*far.Deadline(), *ctx.Deadline());
  // A context released before its deadline leaves nothing on the clock.
  { auto [gone, cancelGone] = WithTimeout(Context::Background(), 1min, clock); }

  clock.Advance(10min);
  ASSERT_TRUE(near.Err());  // ended inside Advance
  EXPECT_TRUE(Is(*near.Err(), ErrDeadlineExceeded));
  EXPECT_FALSE(ctx.Err());
  clock.Advance(50min - 1ns);
  EXPECT_FALSE(ctx.Err());
  clock.Advance(1ns);
  for (const Context* c : {&ctx, &child, &far}) {
    ASSERT_TRUE(c->Err());
    EXPECT_TRUE(Is(*c->Err(), ErrDeadlineExceeded));
  }
  // The real clock has nothing to do with it, and a deadline already passed
  // on the fake clock ends the context at once.
  auto [past, cancelPast] = WithDeadline(Context::Background(), clock.Now(), clock);
  EXPECT_TRUE(past.Err());
  // A system-clock child of a fake-clock parent reports its own deadline and
  // still ends with the parent.
  auto [p2, c2] = WithTimeout(Context::Background(), 1h, clock);
  auto [sys, cs] = WithTimeout(p2, 1h);
  EXPECT_EQ(&sys.DeadlineClock(), &SystemClock());
  clock.Advance(1h);
  EXPECT_TRUE(sys.Err());
  (void)cancel, (void)cancelChild, (void)cancelNear, (void)cancelFar, (void)cancelPast, (void)c2, (void)cs;
}

}  // namespace
}  // namespace ostrel::base
