/*
 * Checks background fetches, whose outcome is read from an Async as value, loading and error, and
 * the dispatcher that runs posted work on the UI side. The tests start fetches inside a Scope and
 * call flush() before they read an outcome. Disposing the scope cancels its fetches and drops late
 * results and posts. Fetch functions run beside the test thread, so what they write is atomic or
 * locked.
 */
#include "ui/core/async.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/core/dispatch.h"

namespace ostrel::ui {
namespace {

using namespace std::chrono_literals;

// Records which keys were fetched and which contexts ended.
struct FetchLog {
  // Two fetches can log at the same moment, so writes take the lock. The test reads the lists
  // without it after flush(), when the fetches have ended.
  std::mutex mu;
  std::vector<std::string> started;
  std::vector<std::string> cancelled;
  void add(std::vector<std::string>& v, const std::string& s) {
    std::lock_guard<std::mutex> l(mu);
    v.push_back(s);
  }
};

// A failed ASSERT leaves this function, not the test that called it. The limit of 5 seconds keeps
// a stuck fetch from holding the wait for ever.
void flush() { ASSERT_TRUE(WaitFetches(5s)); }

TEST(Async, KeyChangeCancelsTheStaleFetch) {
  FetchLog log;
  Signal<std::string> key("a");
  std::atomic<bool> release{false};
  Scope s = Scope::Root();
  Async<std::string> v;
  s.Run([&] {
    v = MakeAsync<std::string, std::string>(
        [&] { return key.Get(); },
        [&](const base::Context& ctx, const std::string& k) -> base::Result<std::string> {
          log.add(log.started, k);
          if (k == "a") {
            ctx.Done().Wait();  // a slow fetch that only ends when cancelled
            log.add(log.cancelled, k);
            // The cancelled fetch still returns a value; it must be dropped, or "stale a" could
            // replace "value b".
            return "stale " + k;
          }
          while (!release.load()) std::this_thread::yield();
          return "value " + k;
        });
  });
  EXPECT_TRUE(v.Loading());
  key.Set("b");
  release = true;
  flush();
  EXPECT_EQ(v.Value(), "value b");
  EXPECT_FALSE(v.Loading());
  std::sort(log.started.begin(), log.started.end());  // the threads race to start
  EXPECT_EQ(log.started, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(log.cancelled, (std::vector<std::string>{"a"}));
  s.Dispose();
}

TEST(Async, ValueLoadingErrorAndRefresh) {
  std::atomic<int> calls{0};
  Scope s = Scope::Root();
  Async<int> v;
  std::vector<std::string> states;
  s.Run([&] {
    v = MakeAsync<int>([&](const base::Context&) -> base::Result<int> {
      // The call number picks the outcome: 1 gives 10, 2 fails, 3 throws and 4 gives 40. A failure
      // keeps the last value, 10, and a refresh clears the error while loading.
      int n = ++calls;
      if (n == 2) return base::Fail(base::Error("load failed"));
      if (n == 3) throw std::runtime_error("boom");
      return n * 10;
    });
    Effect([&] {
      states.push_back(std::to_string(v.Value()) + (v.Loading() ? " loading" : "") +
                       (v.Error() ? " " + v.Error()->Text() : ""));
    });
  });
  flush();
  v.Refresh();
  flush();
  v.Refresh();
  flush();
  v.Refresh();
  flush();
  // Each outcome is applied in one batch: value and loading change together.
  EXPECT_EQ(states, (std::vector<std::string>{"0 loading", "10", "10 loading", "10 load failed", "10 loading",
                                              "10 boom", "10 loading", "40"}));
  s.Dispose();
}

TEST(Async, DisposedOwnerCancelsAndDropsTheOutcome) {
  std::atomic<bool> cancelled{false};
  Scope s = Scope::Root();
  Async<int> v;
  s.Run([&] {
    v = MakeAsync<int>([&](const base::Context& ctx) -> base::Result<int> {
      ctx.Done().Wait();
      cancelled = true;
      return 5;
    });
  });
  // The fetch is waiting on its context, so disposal is what lets it end; its 5 is dropped and the
  // value stays 0.
  s.Dispose();
  flush();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(v.Value(), 0);
}

TEST(Dispatcher, FifoFromManyThreadsAndScopedPosts) {
  std::vector<int> order;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([t, &order] {
      // The number holds both thread and post: 2037 is post 37 of thread 2. The posts run in Drain
      // on the test's thread, so order needs no lock.
      for (int i = 0; i < 100; ++i) Dispatcher::UI().Post([&order, t, i] { order.push_back(t * 1000 + i); });
    });
  }
  for (auto& t : ts) t.join();
  Dispatcher::UI().Drain();
  ASSERT_EQ(order.size(), 400u);
  // Each thread's posts keep their order.
  std::vector<int> last(4, -1);
  for (int x : order) {
    EXPECT_GT(x % 1000, last[x / 1000]);
    last[x / 1000] = x % 1000;
  }

  Scope window = Scope::Root();
  PostFunc post = PostTo(window);
  int ran = 0;
  post([&] { ++ran; });
  Dispatcher::UI().Drain();
  post([&] { ++ran; });
  window.Dispose();  // gone before its post comes up
  Dispatcher::UI().Drain();
  post([&] { ++ran; });
  Dispatcher::UI().Drain();
  // The first post ran; the one queued before Dispose and the one sent after it were both dropped.
  EXPECT_EQ(ran, 1);
}

TEST(Boundaries, LoadingPendingAndErrorLatchedUntilReset) {
  std::atomic<int> calls{0};
  Scope s = Scope::Root();
  std::shared_ptr<LoadingState> loading;
  std::shared_ptr<ErrorState> errors;
  Async<int> v;
  s.Run([&] {
    errors = ErrorState::Provide();
    loading = LoadingState::Provide();
    v = MakeAsync<int>([&](const base::Context&) -> base::Result<int> {
      if (++calls == 1) return base::Fail(base::Error("no network"));
      return 7;
    });
    Effect([&] { v.Read(); });
  });
  EXPECT_TRUE(loading->Pending());
  flush();
  EXPECT_FALSE(loading->Pending());
  ASSERT_TRUE(errors->Error());
  EXPECT_EQ(errors->Error()->Text(), "no network");
  // Reset clears the error and starts the fetch again, so Pending is true at once and the second
  // call gives 7.
  errors->Reset();
  EXPECT_FALSE(errors->Error());
  EXPECT_TRUE(loading->Pending());
  flush();
  EXPECT_FALSE(errors->Error());
  EXPECT_EQ(v.Value(), 7);
  s.Dispose();
}

}  // namespace
}  // namespace ostrel::ui
