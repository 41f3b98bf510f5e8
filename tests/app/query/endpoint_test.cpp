/*
 * Checks how an Endpoint caches, retries, evicts and cancels loads, with the test deciding when
 * anything happens. Request starts a load or joins a running one; the load blocks on its own
 * thread until the test answers it, and its result takes effect when the test drains the queue.
 * Loader calls are numbered from 1 across all keys, and posts are counted over the whole life of
 * the queue, so the numbers given to Answer and Settle must follow from every earlier step of the
 * test. Back-off is measured on a fake clock that the tests advance by hand.
 */
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/query/endpoint.h"
#include "fixtures.h"

namespace ostrel::query {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using Str = Rig<std::string, std::string>;

base::Result<std::string> ok(std::string v) { return v; }
base::Result<std::string> fail(std::string text) { return base::Fail(base::Error(std::move(text))); }

// Gives an empty text when there is no error, so a comparison fails cleanly instead of reading a
// null Err.
std::string errText(const Result<std::string>& r) { return r.Err ? r.Err->Text() : ""; }

TEST(Endpoint, BackoffDoublesToThirtySecondsAndSuccessResets) {
  Str rig;
  auto& ep = *rig.ep;
  ep.Request("a");
  rig.Answer(1, ok("v1"));
  // A loaded entry answers from memory; marking it stale is what makes the next request load
  // again, with v1 kept as the old data.
  ep.Invalidate("a");
  EXPECT_TRUE(ep.Request("a").Loading);
  // Call 1 brought v1 and call 2 is the load just started. Each round fails the current call and
  // starts the next, so six rounds leave call 8 running.
  size_t calls = 2;
  for (auto wait : {2s, 4s, 8s, 16s, 30s, 30s}) {
    SCOPED_TRACE(wait.count());
    rig.Answer(calls, fail("boom"));
    EXPECT_EQ(ep.RetryIn("a"), std::make_pair(base::Clock::duration(wait), true));
    // Stops 1ms short of the retry time, 1999ms into the first wait of 2s, to pin the boundary
    // from both sides.
    rig.clock.Advance(wait - 1ms);
    Result<std::string> r = ep.Request("a");  // inside the back-off: from memory
    EXPECT_FALSE(r.Loading);
    EXPECT_EQ(errText(r), "boom");
    EXPECT_EQ(*r.Data, "v1");
    EXPECT_EQ(rig.loader.Calls(), calls);
    rig.clock.Advance(1ms);
    // Zero with true means a retry is due now; zero with false means that no retry is pending.
    EXPECT_EQ(ep.RetryIn("a"), std::make_pair(base::Clock::duration::zero(), true));
    r = ep.Request("a");  // due: one new load, error cleared, old data shown
    EXPECT_TRUE(r.Loading);
    EXPECT_FALSE(r.Err);
    EXPECT_EQ(*r.Data, "v1");
    // The load thread records its call some time after Request returns, so the count has to be
    // waited for before the next round.
    ASSERT_TRUE(rig.loader.Wait(++calls));
  }
  rig.Answer(calls, ok("v2"));
  EXPECT_EQ(ep.RetryIn("a"), std::make_pair(base::Clock::duration::zero(), false));
  ep.Invalidate("a");
  ep.Request("a");
  rig.Answer(++calls, fail("again"));
  // Without the reset by v2 this failure would wait 30s, the cap reached in the loop.
  EXPECT_EQ(ep.RetryIn("a").first, 2s);
  EXPECT_EQ(*ep.Request("a").Data, "v2");
}

// Invalidation lifts the wait but not the count of failures: the waits run 2s, 4s, then 8s for the
// failure that follows the invalidation.
TEST(Endpoint, InvalidationKeepsTheBackoffButLoadsAtOnce) {
  Str rig;
  auto& ep = *rig.ep;
  ep.Request("a");
  rig.Answer(1, fail("x"));
  rig.clock.Advance(2s);
  ep.Request("a");
  rig.Answer(2, fail("x"));
  EXPECT_EQ(ep.RetryIn("a").first, 4s);
  ep.Invalidate("a");  // inside the back-off
  EXPECT_EQ(ep.RetryIn("a"), std::make_pair(base::Clock::duration::zero(), false));
  EXPECT_TRUE(ep.Request("a").Loading);
  rig.Answer(3, fail("x"));
  EXPECT_EQ(ep.RetryIn("a").first, 8s);
}

TEST(Endpoint, RetryInInEveryState) {
  Str rig;
  auto& ep = *rig.ep;
  // Shared by four states: absent, loading, loaded and stale. A failed entry differs from them by
  // its true flag, even once its wait has run down to zero.
  const auto none = std::make_pair(base::Clock::duration::zero(), false);
  EXPECT_EQ(ep.RetryIn("a"), none) << "absent";
  ep.Request("a");
  EXPECT_EQ(ep.RetryIn("a"), none) << "loading";
  rig.Answer(1, ok("v"));
  EXPECT_EQ(ep.RetryIn("a"), none) << "loaded";
  ep.Invalidate("a");
  ep.Request("a");
  rig.Answer(2, fail("x"));
  EXPECT_EQ(ep.RetryIn("a"), std::make_pair(base::Clock::duration(2s), true)) << "failed";
  rig.clock.Advance(500ms);
  EXPECT_EQ(ep.RetryIn("a"), std::make_pair(base::Clock::duration(1500ms), true)) << "failed, later";
  // Now 5.5s after a failure with a 2s wait: the remaining time stops at zero and does not turn
  // negative.
  rig.clock.Advance(5s);
  EXPECT_EQ(ep.RetryIn("a"), std::make_pair(base::Clock::duration::zero(), true)) << "past retryAt";
  ep.Invalidate("a");
  EXPECT_EQ(ep.RetryIn("a"), none) << "stale";
}

TEST(Endpoint, EvictsTheLeastRecentlyRequestedIdleEntry) {
  Str rig;
  auto& ep = *rig.ep;
  for (int i = 0; i < 32; ++i) {
    ep.Request("k" + std::to_string(i));
    // Answering before the next request leaves every entry idle and makes the order of age plain,
    // k0 oldest and k31 newest.
    rig.Answer(i + 1, ok("v" + std::to_string(i)));
  }
  EXPECT_EQ(ep.Size(), 32u);
  EXPECT_FALSE(ep.Request("k0").Loading);  // a hit renews k0: k1 is now the oldest
  // An entry that is loading may go over the 32; room is made when its result is applied, not when
  // it is requested.
  ep.Request("new");
  EXPECT_EQ(ep.Size(), 33u);
  rig.Answer(33, ok("n"));
  EXPECT_EQ(ep.Size(), 32u);
  EXPECT_EQ(*ep.Request("k0").Data, "v0");
  Result<std::string> gone = ep.Request("k1");
  EXPECT_TRUE(gone.Loading);
  // Data points to an empty value when nothing is cached, so callers can read it without a null
  // check.
  EXPECT_EQ(*gone.Data, "");
}

TEST(Endpoint, EvictionSparesLoadsAndMayTakeTheEntryJustFilled) {
  Str rig;
  auto& ep = *rig.ep;
  std::vector<std::string> answered;
  for (int i = 0; i < 33; ++i) {
    std::string k = "k" + std::to_string(i);
    // The callback runs in a later drain, after this round's k is gone, so it holds a copy.
    ep.Request(k, [&answered, k](const Result<std::string>& r) { answered.push_back(k + "=" + *r.Data); });
  }
  // With 33 threads starting at once the call numbers do not tell the keys, hence AnswerKey below
  // instead of Answer.
  ASSERT_TRUE(rig.loader.Wait(33));
  EXPECT_EQ(ep.Size(), 33u);  // all loading: none goes
  // k32 is the newest, but the only entry not loading once applied.
  rig.AnswerKey("k32", ok("last"));
  // The waiter still gets its value, although the entry does not stay in the cache.
  EXPECT_EQ(answered, std::vector<std::string>{"k32=last"});
  EXPECT_EQ(ep.Size(), 32u);
  EXPECT_TRUE(ep.Request("k32").Loading);  // loads again
  rig.AnswerKey("k0", ok("first"));
  EXPECT_EQ(ep.Size(), 32u);  // k0 went: it was the only idle one
  EXPECT_TRUE(ep.Request("k0").Loading);
}

TEST(Endpoint, CancelledLoadsLeaveMoreThan33UntilLaterLoadsApply) {
  Str rig;
  auto& ep = *rig.ep;
  for (int i = 0; i < 40; ++i) ep.Request("k" + std::to_string(i));
  ASSERT_TRUE(rig.loader.Wait(40));
  ep.InvalidateAll();
  // Dropped results evict nothing, which is why the size stays at 40 and not 32.
  rig.Settle(40);  // their results come and are dropped
  EXPECT_EQ(ep.Size(), 40u);
  ep.Request("x");
  rig.Answer(41, ok("x"));
  EXPECT_EQ(ep.Size(), 40u);  // 41, less one per applied load
  // Goes to 41 and back to 40: an applied load removes one entry and does not shrink the cache
  // down to 32.
  ep.Request("y");
  rig.Answer(42, ok("y"));
  EXPECT_EQ(ep.Size(), 40u);
}

TEST(Endpoint, InvalidationDropsTheRunningLoad) {
  // The result is dropped whether it comes after the invalidation or was
  // already queued for the UI thread when it happened.
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "queued" : "running");
    Str rig;
    auto& ep = *rig.ep;
    ep.Request("a");
    rig.Answer(1, ok("old"));
    ep.Invalidate("a");
    int calledBack = 0;
    Result<std::string> r = ep.Request("a", [&](const Result<std::string>&) { ++calledBack; });
    EXPECT_TRUE(r.Loading);
    EXPECT_EQ(*r.Data, "old");
    auto call = rig.loader.Wait(2);
    ASSERT_TRUE(call);
    if (queued) {
      // Offered without a drain, so the result waits in the queue while the invalidation happens.
      call->answer.Offer(ok("late"));
      ASSERT_TRUE(rig.q.WaitPosted(2));  // the first load's result and this one
    }
    ep.Invalidate("a");
    EXPECT_TRUE(call->ctx.Ended());
    // Two posts in either case: the first load's, and the second's, which is either the queued
    // value or the error of its ended context.
    rig.Settle(2);
    EXPECT_EQ(calledBack, 0);
    r = ep.Request("a");
    EXPECT_TRUE(r.Loading) << "stale, so it loads again";
    EXPECT_EQ(*r.Data, "old");
    rig.Answer(3, ok("new"));
    EXPECT_EQ(*ep.Request("a").Data, "new");
    // The callback of the dropped load is not handed on to the load that replaced it.
    EXPECT_EQ(calledBack, 0);
  }
}

TEST(Endpoint, RequestCallsBackOnlyWhenLoading) {
  Str rig;
  auto& ep = *rig.ep;
  std::vector<std::string> log;
  // Addresses, not values: equal strings could be copies, equal pointers prove that one object is
  // shared.
  std::vector<const std::string*> data;
  auto cb = [&](std::string name) {
    return [&, name](const Result<std::string>& r) {
      EXPECT_FALSE(r.Loading);
      log.push_back(name + "=" + *r.Data);
      data.push_back(r.Data.get());
    };
  };
  EXPECT_TRUE(ep.Request("a", cb("first")).Loading);
  EXPECT_TRUE(ep.Request("a", cb("second")).Loading);
  EXPECT_TRUE(ep.Request("a").Loading);
  rig.Answer(1, ok("v"));
  EXPECT_EQ(rig.loader.Calls(), 1u) << "one load for every request during it";
  EXPECT_EQ(log, (std::vector<std::string>{"first=v", "second=v"}));
  EXPECT_EQ(data[0], data[1]) << "waiters share one value";
  Result<std::string> hit = ep.Request("a", cb("hit"));
  EXPECT_FALSE(hit.Loading);
  EXPECT_EQ(hit.Data.get(), data[0]);
  // Would run a callback that the hit had posted for later, so the unchanged log proves there was
  // none.
  rig.q.Drain();
  EXPECT_EQ(log.size(), 2u) << "a hit never calls back";

  ep.Request("b", cb("b"));
  ep.Forget("b");
  rig.Settle(2);
  EXPECT_EQ(log.size(), 2u) << "a forgotten load calls nobody back";
}

// Two failures have raised the wait to 4s. Had Forget kept the count, the next failure would wait
// 8s; 2s shows a fresh start.
TEST(Endpoint, ForgetDropsDataAndBackoff) {
  Str rig;
  auto& ep = *rig.ep;
  ep.Request("a");
  rig.Answer(1, ok("v"));
  ep.Invalidate("a");
  ep.Request("a");
  rig.Answer(2, fail("x"));
  rig.clock.Advance(2s);
  ep.Request("a");
  rig.Answer(3, fail("x"));
  ep.Forget("a");
  EXPECT_EQ(ep.Size(), 0u);
  Result<std::string> r = ep.Request("a");
  EXPECT_TRUE(r.Loading);
  EXPECT_EQ(*r.Data, "");
  rig.Answer(4, fail("x"));
  EXPECT_EQ(ep.RetryIn("a").first, 2s);
}

// All Empty values compare equal, so both requests meet in one entry and a single answer serves
// both callbacks.
TEST(Endpoint, EmptyRecordKeyHoldsOneEntry) {
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  Rig<Empty, int> rig;
  auto& ep = *rig.ep;
  int answers = 0;
  ep.Request(Empty{}, [&](const Result<int>&) { ++answers; });
  ep.Request(Empty{}, [&](const Result<int>&) { ++answers; });
  EXPECT_EQ(ep.Size(), 1u);
  rig.Answer(1, 7);
  EXPECT_EQ(answers, 2);
  EXPECT_EQ(*ep.Request(Empty{}).Data, 7);
  EXPECT_EQ(ep.Size(), 1u);
  EXPECT_EQ(rig.loader.Calls(), 1u);
}

TEST(Endpoint, ALoadThatThrowsFails) {
  // Built by hand because the Rig's loader does not throw. The queue and the clock are declared
  // before the endpoint so that they outlive it.
  testing::Queue q;
  base::FakeClock clock;
  Endpoint<int, int> ep(
      q.Post(), [](const base::Context&, const int&) -> base::Result<int> { throw std::runtime_error("boom"); }, clock);
  ep.Request(1);
  ASSERT_TRUE(q.WaitPosted(1));
  q.Drain();
  // The clock has not moved, so this request falls inside the back-off and returns the stored
  // error instead of loading again.
  Result<int> r = ep.Request(1);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Text(), "boom");
  // Does what the Rig's destructor does elsewhere: the load thread must end before the queue and
  // the clock go.
  ui::Dispatcher::UI().WaitQuiet(std::chrono::steady_clock::now() + testing::kBound);
}

TEST(Endpoint, ADroppedEndpointCancelsItsLoadsAndIgnoresTheirResults) {
  Str rig;
  rig.ep->Request("a");
  rig.ep->Request("b");
  // Either call may belong to either key, which does not matter, as both must end the same way.
  auto a = rig.loader.Wait(1), b = rig.loader.Wait(2);
  ASSERT_TRUE(a && b);
  a->answer.Offer(ok("late"));
  ASSERT_TRUE(rig.q.WaitPosted(1));
  // One result is queued and the other load still blocks, so both cases are covered by one drop.
  rig.ep.reset();
  EXPECT_TRUE(a->ctx.Ended());
  EXPECT_TRUE(b->ctx.Ended());
  rig.Settle(2);  // both results run against the dropped endpoint: nothing happens
}

TEST(Endpoint, AwaitOnACancelledContext) {
  Str rig;
  auto& ep = *rig.ep;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::optional<base::Result<std::shared_ptr<const std::string>>> got;
  // Await blocks its caller until the queue has been served, so it needs a thread other than the
  // one that drains.
  std::thread fetch([&, ctx = ctx] { got = ep.Await(ctx, "a"); });
  ASSERT_TRUE(rig.q.WaitPosted(1));
  rig.q.Drain();  // the request: a load starts
  auto call = rig.loader.Wait(1);
  ASSERT_TRUE(call);
  cancel();
  fetch.join();
  ASSERT_TRUE(got && !*got);
  EXPECT_TRUE(base::Is(got->error(), base::ErrCanceled));
  EXPECT_EQ(got->error().Text(), "context canceled");
  rig.q.Drain();  // the waiter leaves: it was the only one, so the load ends
  EXPECT_TRUE(call->ctx.Ended());
  // The three posts are the request, the waiter's leaving and the cancelled load's result.
  rig.Settle(3);

  // A context that ended before its request ran asks for nothing.
  std::thread late([&, ctx = ctx] { got = ep.Await(ctx, "b"); });
  // Joined before any drain: with an ended context, Await returns without the queue being served.
  late.join();
  rig.q.Drain();
  EXPECT_EQ(rig.loader.Calls(), 1u);
  EXPECT_TRUE(base::Is(got->error(), base::ErrCanceled));
}

TEST(Endpoint, AwaitAnswersAHitAndAFailure) {
  Str rig;
  auto& ep = *rig.ep;
  ep.Request("a");
  rig.Answer(1, ok("v"));
  std::optional<base::Result<std::shared_ptr<const std::string>>> got;
  std::thread hit([&] { got = ep.Await(base::Context::Background(), "a"); });
  ASSERT_TRUE(rig.q.WaitPosted(2));
  rig.q.Drain();
  // Must follow the drain; joining first would wait for a request that nobody runs.
  hit.join();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(*got->value(), "v");

  std::thread miss([&] { got = ep.Await(base::Context::Background(), "b"); });
  // Posts so far are the result for a, the hit's request and now this one. The hit made no loader
  // call, so b is call 2.
  ASSERT_TRUE(rig.q.WaitPosted(3));
  rig.q.Drain();
  rig.Answer(2, fail("nope"));
  miss.join();
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().Text(), "nope");
}

}  // namespace
}  // namespace ostrel::query
