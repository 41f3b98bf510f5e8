// A dispatch queue the test drains and a loader the test answers by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/wake.h"
#include "app/query/endpoint.h"
#include "base/clock.h"
#include "ui/core/dispatch.h"

namespace ostrel::query::testing {

constexpr auto kBound = std::chrono::seconds(10);

// Runs posted functions only when the test drains it.
class Queue {
 public:
  ui::PostFunc Post() {
    return [this](std::function<void()> fn) {
      std::lock_guard l(mu_);
      q_.push_back(std::move(fn));
      ++posted_;
      cv_.notify_all();
    };
  }
  // Posts so far; with WaitPosted(n), tells a load's own result from others.
  size_t Posted() {
    std::lock_guard l(mu_);
    return posted_;
  }
  // Waits until n functions were posted in all.
  bool WaitPosted(size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, kBound, [&] { return posted_ >= n; });
  }
  // Runs what is queued, and what that queues; returns how many ran.
  size_t Drain() {
    size_t n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard l(mu_);
        if (q_.empty()) return n;
        fn = std::move(q_.front());
        q_.pop_front();
      }
      fn();
      ++n;
    }
  }
  size_t Size() {
    std::lock_guard l(mu_);
    return q_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  size_t posted_ = 0;
};

// One call of the loader: its key and context, and the answer it waits for.
template <class K, class V>
struct Call {
  K key;
  base::Context ctx;
  base::Slot<base::Result<V>> answer;
  base::Event returned;
};

// A load function that blocks until the test answers or its context ends
// (then it fails with the context's error, as a real loader would).
template <class K, class V>
class Loader {
 public:
  // wake runs on the load thread after each call is recorded (the UI tests
  // post a no-op so that a waiting UI loop looks again).
  explicit Loader(std::function<void()> wake = nullptr) : wake_(std::move(wake)) {}

  std::function<base::Result<V>(const base::Context&, const K&)> Fn() {
    return [this](const base::Context& ctx, const K& key) -> base::Result<V> {
      auto c = std::make_shared<Call<K, V>>();
      c->key = key;
      c->ctx = ctx;
      {
        std::lock_guard l(mu_);
        calls_.push_back(c);
        cv_.notify_all();
      }
      if (wake_) wake_();
      std::optional<base::Result<V>> r = c->answer.Wait(ctx);
      c->returned.Set();
      if (!r) return base::Fail(*ctx.Err());
      return std::move(*r);
    };
  }

  // Waits until n calls were made; returns the n-th (1-based), or null.
  std::shared_ptr<Call<K, V>> Wait(size_t n) {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, kBound, [&] { return calls_.size() >= n; })) return nullptr;
    return calls_[n - 1];
  }
  // Waits for a call of key; returns the latest one, or null.
  std::shared_ptr<Call<K, V>> WaitKey(const K& key) {
    std::shared_ptr<Call<K, V>> found;
    std::unique_lock l(mu_);
    cv_.wait_for(l, kBound, [&] {
      for (auto& c : calls_)
        if (c->key == key) found = c;
      return found != nullptr;
    });
    return found;
  }
  // The latest call of key, without waiting; null when there is none.
  std::shared_ptr<Call<K, V>> Find(const K& key) {
    std::lock_guard l(mu_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
      if ((*it)->key == key) return *it;
    return nullptr;
  }
  size_t Calls() {
    std::lock_guard l(mu_);
    return calls_.size();
  }

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Call<K, V>>> calls_;
};

// An endpoint with a queue and a loader of its own. Dropping it drops the
// endpoint first and then waits until every load thread has ended, so none
// outlives the queue and the loader.
template <class K, class V>
struct Rig {
  Queue q;
  base::FakeClock clock;
  Loader<K, V> loader;
  std::unique_ptr<Endpoint<K, V>> ep = std::make_unique<Endpoint<K, V>>(q.Post(), loader.Fn(), clock);

  ~Rig() {
    ep.reset();
    ui::Dispatcher::UI().WaitQuiet(std::chrono::steady_clock::now() + kBound);
  }

  // Answers the n-th load call and applies its result (and whatever else is queued).
  void Answer(size_t n, base::Result<V> r) {
    auto c = loader.Wait(n);
    ASSERT_TRUE(c) << "no load call " << n;
    answer(c, std::move(r));
  }
  // The same for the latest load of key, when several run at once.
  void AnswerKey(const K& key, base::Result<V> r) {
    auto c = loader.WaitKey(key);
    ASSERT_TRUE(c) << "no load call of the key";
    answer(c, std::move(r));
  }
  void answer(const std::shared_ptr<testing::Call<K, V>>& c, base::Result<V> r) {
    size_t before = q.Posted();
    c->answer.Offer(std::move(r));
    ASSERT_TRUE(q.WaitPosted(before + 1));
    q.Drain();
  }
  // Waits for n cancelled loads to post their (dropped) results and drains them.
  void Settle(size_t posts) {
    ASSERT_TRUE(q.WaitPosted(posts));
    q.Drain();
  }
};

}  // namespace ostrel::query::testing
