// Views bound through Use and UseKeyed, with the toolkit's real asynchronous
// values, under the UI harness: loads and fetches run on their own threads
// and come back through the UI dispatcher.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/query/endpoint.h"
#include "fixtures.h"
#include "ui/testing/harness.h"
#include "ui/core/reactive.h"

namespace ostrel::query {
namespace {

using Str = Endpoint<std::string, std::string>;

class UseTest : public ::testing::Test {
 protected:
  ~UseTest() override {
    for (auto& s : views_) s.Dispose();
    ep.reset();
    EXPECT_TRUE(h.Flush());
  }

  // Runs the UI queue until done() holds; false when it never does.
  bool pumpUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + testing::kBound;
    auto& d = ui::Dispatcher::UI();
    for (;;) {
      d.Drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      if (d.WaitQuiet(until)) {  // nothing queued and no work left: nothing more will come
        d.Drain();
        return done();
      }
    }
  }

  // A view built in a scope of its own, disposed by the test or at the end.
  template <class F>
  ui::Scope view(F build) {
    ui::Scope s = ui::Scope::Root();
    s.Run(build);
    views_.push_back(s);
    return s;
  }

  // Waits (running the UI queue) for a load call of key.
  std::shared_ptr<testing::Call<std::string, std::string>> callOf(const std::string& key, size_t after = 0) {
    std::shared_ptr<testing::Call<std::string, std::string>> found;
    pumpUntil([&] {
      if (loader.Calls() <= after) return false;
      found = loader.Find(key);
      return found != nullptr && !found->returned.IsSet();
    });
    return found;
  }

  // Runs the UI queue until the endpoint has posted n functions in all, and
  // those too: fetch threads post their requests and their leaving this way.
  bool pumpPosts(size_t n) {
    bool done = pumpUntil([&] { return posts >= n; });
    ui::Dispatcher::UI().Drain();
    return done;
  }

  ui::Harness h;
  testing::Loader<std::string, std::string> loader{[] { ui::Dispatcher::UI().Post([] {}); }};
  std::atomic<size_t> posts{0};
  std::unique_ptr<Str> makeEndpoint() {
    return std::make_unique<Str>(
        [this](std::function<void()> fn) {
          ui::Dispatcher::UI().Post(std::move(fn));
          ++posts;  // after the post, so that a count seen means a function queued
        },
        loader.Fn(), h.Clock());
  }
  std::unique_ptr<Str> ep = makeEndpoint();

 private:
  std::vector<ui::Scope> views_;
};

base::Result<std::string> ok(std::string v) { return v; }

TEST_F(UseTest, ADisposedViewCancelsItsLoadUnlessSomeoneElseHoldsIt) {
  enum Holder { kNobody, kAnotherView, kRequest };
  for (Holder holder : {kNobody, kAnotherView, kRequest}) {
    SCOPED_TRACE(holder);
    ep = makeEndpoint();
    const size_t start = posts;
    const std::string key = "k" + std::to_string(holder);
    ui::Async<std::string> first, second;
    ui::Scope v1 = view([&] { first = ep->Use([key] { return key; }); });
    if (holder == kAnotherView) view([&] { second = ep->Use([key] { return key; }); });
    if (holder == kRequest) ep->Request(key);
    // Counting the endpoint's posts: each view's request, the disposed
    // view's leaving, and each load's result.
    const size_t views = holder == kAnotherView ? 2 : 1;
    ASSERT_TRUE(pumpPosts(start + views));
    auto call = callOf(key);
    ASSERT_TRUE(call);
    v1.Dispose();
    if (holder == kNobody) {
      EXPECT_TRUE(call->ctx.Ended());
      ASSERT_TRUE(pumpPosts(start + 3));  // the leaving and the dropped result
      continue;
    }
    ASSERT_TRUE(pumpPosts(start + views + 1));
    EXPECT_FALSE(call->ctx.Ended());
    call->answer.Offer(ok("v"));
    ASSERT_TRUE(pumpUntil([&] { return !ep->Request(key).Loading; }));
    EXPECT_EQ(*ep->Request(key).Data, "v");
    if (holder == kAnotherView) {
      ASSERT_TRUE(pumpUntil([&] { return second.Value() == "v"; }));
    }
    ASSERT_TRUE(pumpPosts(start + views + 2));
  }
}

TEST_F(UseTest, AKeyChangeEndsTheOldFetchAndItsLoadWhenNobodyElseWaits) {
  for (bool requested : {false, true}) {
    SCOPED_TRACE(requested ? "also requested" : "only this view");
    ep = makeEndpoint();
    const size_t start = posts;
    const std::string a = requested ? "a2" : "a", b = requested ? "b2" : "b";
    ui::Signal<std::string> key(a);
    ui::Async<std::string> shown;
    view([&] { shown = ep->Use(key.Reader()); });
    if (requested) ep->Request(a);
    auto old = callOf(a);
    ASSERT_TRUE(old);
    key.Set(b);
    // The first request, the old fetch's leaving, the new request (and,
    // when the old load was cancelled, its dropped result, which comes
    // only after the leaving ran).
    ASSERT_TRUE(pumpPosts(start + 3));
    auto fresh = callOf(b);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(old->ctx.Ended(), !requested);
    fresh->answer.Offer(ok("vb"));
    ASSERT_TRUE(pumpUntil([&] { return shown.Value() == "vb" && !shown.Loading(); }));
    if (requested) {
      old->answer.Offer(ok("va"));
      ASSERT_TRUE(pumpUntil([&] { return !ep->Request(a).Loading; }));
      EXPECT_EQ(shown.Value(), "vb") << "the old key's late result is not shown";
    }
    ASSERT_TRUE(pumpPosts(start + 5));
  }
}

TEST_F(UseTest, TheLoadStartsAsTheKeyChangesBeforeTheUIQueueRuns) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "another view shows the old key" : "only this view");
    ep = makeEndpoint();
    const size_t before = loader.Calls();
    const std::string a = shared ? "a2" : "a", b = shared ? "b2" : "b";
    ui::Signal<std::string> key(a);
    ui::Async<std::string> shown, other;
    view([&] { shown = ep->Use(key.Reader()); });
    if (shared) view([&] { other = ep->Use([a] { return a; }); });
    // Neither the mount nor the change lets the UI queue run: the fetches'
    // requests are still queued while the loads run.
    auto old = loader.WaitKey(a);
    ASSERT_TRUE(old);
    key.Set(b);
    auto fresh = loader.WaitKey(b);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(old->ctx.Ended(), !shared) << "the left key's load goes on only for the other view";
    fresh->answer.Offer(ok("vb"));
    ASSERT_TRUE(pumpUntil([&] { return shown.Value() == "vb" && !shown.Loading(); }));
    EXPECT_EQ(loader.Calls(), before + 2) << "the fetches joined the loads already running";
    if (shared) {
      old->answer.Offer(ok("va"));
      ASSERT_TRUE(pumpUntil([&] { return other.Value() == "va"; }));
      EXPECT_EQ(shown.Value(), "vb");
    }
  }
}

TEST_F(UseTest, InvalidationRefreshesViewsAlsoWithoutAnEntry) {
  ui::Async<std::string> shown;
  view([&] { shown = ep->Use([] { return std::string("a"); }); });
  auto call = callOf("a");
  ASSERT_TRUE(call);
  call->answer.Offer(ok("v1"));
  ASSERT_TRUE(pumpUntil([&] { return shown.Value() == "v1"; }));

  // Invalidate: the view fetches again and shows the old value meanwhile.
  size_t calls = loader.Calls();
  ep->Invalidate("a");
  call = callOf("a", calls);
  ASSERT_TRUE(call);
  EXPECT_TRUE(shown.Loading());
  EXPECT_EQ(shown.Value(), "v1");
  call->answer.Offer(ok("v2"));
  ASSERT_TRUE(pumpUntil([&] { return shown.Value() == "v2" && !shown.Loading(); }));

  // Push "a" out with 33 newer keys; then only the view still knows it.
  int done = 0;
  for (int i = 0; i < 33; ++i) {
    std::string k = "k" + std::to_string(i);
    ep->Request(k, [&](const Result<std::string>&) { ++done; });
    auto c = callOf(k);
    ASSERT_TRUE(c);
    c->answer.Offer(ok(k));
    ASSERT_TRUE(pumpUntil([&] { return done == i + 1; }));
  }
  EXPECT_EQ(ep->Size(), 32u);
  calls = loader.Calls();
  ep->InvalidateWhere([](const std::string& k) { return k == "a"; });
  call = callOf("a", calls);
  ASSERT_TRUE(call) << "the view whose key has no entry fetched again";
  call->answer.Offer(ok("v3"));
  ASSERT_TRUE(pumpUntil([&] { return shown.Value() == "v3"; }));
}

TEST_F(UseTest, UseKeyedTellsWhichKeyTheValueBelongsTo) {
  ui::Signal<std::string> key("a");
  ui::Async<std::shared_ptr<const Keyed<std::string, std::string>>> shown;
  view([&] { shown = ep->UseKeyed(key.Reader()); });
  EXPECT_EQ(shown.Value(), nullptr);
  auto call = callOf("a");
  ASSERT_TRUE(call);
  call->answer.Offer(ok("va"));
  ASSERT_TRUE(pumpUntil([&] { return shown.Value() != nullptr; }));
  EXPECT_EQ(shown.Value()->Key, "a");
  EXPECT_EQ(*shown.Value()->Data, "va");
  EXPECT_EQ(shown.Value()->Data.get(), ep->Request("a").Data.get()) << "the view shares the cached value";

  key.Set("b");
  call = callOf("b");
  ASSERT_TRUE(call);
  EXPECT_EQ(shown.Value()->Key, "a") << "the last value stays, marked with its key, while b loads";
  call->answer.Offer(ok("vb"));
  ASSERT_TRUE(pumpUntil([&] { return shown.Value()->Key == "b"; }));
  EXPECT_EQ(*shown.Value()->Data, "vb");
}

TEST_F(UseTest, ViewsWithoutAKeyShareTheEmptyRecordEntry) {
  struct Empty {
    bool operator==(const Empty&) const = default;
  };
  testing::Loader<Empty, int> counts{[] { ui::Dispatcher::UI().Post([] {}); }};
  auto status = std::make_unique<Endpoint<Empty, int>>(ui::PostToUI(), counts.Fn(), h.Clock());
  ui::Async<int> one, two;
  ui::Scope s = ui::Scope::Root();
  s.Run([&] {
    one = status->Use();
    two = status->Use();
  });
  ASSERT_TRUE(pumpUntil([&] { return counts.Calls() == 1; }));
  counts.Wait(1)->answer.Offer(7);
  ASSERT_TRUE(pumpUntil([&] { return one.Value() == 7 && two.Value() == 7; }));
  EXPECT_EQ(status->Size(), 1u);

  status->Invalidate(Empty{});
  ASSERT_TRUE(pumpUntil([&] { return counts.Calls() == 2; }));
  counts.Wait(2)->answer.Offer(8);
  ASSERT_TRUE(pumpUntil([&] { return one.Value() == 8 && two.Value() == 8; }));
  EXPECT_EQ(counts.Calls(), 2u) << "both views refreshed through one load";
  s.Dispose();
  status.reset();
  EXPECT_TRUE(h.Flush());
}

}  // namespace
}  // namespace ostrel::query
