// Asynchronous values and the boundaries that wait for them. Plain C++ with no
// Qt: fetches run on threads of their own and come back through
// Dispatcher::UI().
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "ui/core/dispatch.h"
#include "ui/core/reactive.h"

namespace ostrel::ui {

namespace detail {

// What a boundary sees of an asynchronous value it waits for.
struct AsyncBase {
  virtual ~AsyncBase() = default;
  virtual bool loadingNow() const = 0;                   // tracked
  virtual std::optional<base::Error> errorNow() const = 0;  // tracked
  virtual void refresh() = 0;
};

// Tells the nearest loading and error boundaries that the current owner reads a.
void reportRead(const std::shared_ptr<AsyncBase>& a);

// Runs body on a thread of its own (a base::TaskGroup task), counted by
// Dispatcher::UI(). At exit every running fetch's context is cancelled and
// the fetches are waited for.
void startFetchThread(std::function<void()> body, base::CancelFunc cancel);

template <class V>
struct AsyncState : AsyncBase, std::enable_shared_from_this<AsyncState<V>> {
  Signal<V> value{V{}, nullptr};
  Signal<bool> loading{false};
  Signal<std::optional<base::Error>> error{std::nullopt, nullptr};
  uint64_t gen = 0;
  base::CancelFunc cancel;
  bool alive = true;
  std::function<void()> refetch;  // fetches again for the last key

  bool loadingNow() const override { return loading.Get(); }
  std::optional<base::Error> errorNow() const override { return error.Get(); }
  void refresh() override {
    if (alive && refetch) refetch();
  }
  void stop() {
    ++gen;
    if (cancel) cancel();
    cancel = nullptr;
  }
};

}  // namespace detail

// A value loaded off the UI thread. Copies share the state. Reads are tracked.
template <class V>
class Async {
 public:
  // An empty value that never loads (a placeholder until assigned).
  Async() : s_(std::make_shared<detail::AsyncState<V>>()) {}
  // The last successfully fetched value; V{} before the first success. It
  // stays while a new fetch runs and after a failure.
  const V& Value() const { return s_->value.Get(); }
  // True while a fetch runs.
  bool Loading() const { return s_->loading.Get(); }
  // The failure of the last completed fetch; empty while one runs and after a success.
  std::optional<base::Error> Error() const { return s_->error.Get(); }
  // Value(), and makes the nearest LoadingBoundary show its fallback while a
  // fetch runs and the nearest ErrorBoundary show its fallback on a failure.
  const V& Read() const {
    detail::reportRead(s_);
    return s_->value.Get();
  }
  // Fetches again for the current key, ending the running fetch's context.
  void Refresh() const { s_->refresh(); }

 private:
  template <class K, class T>
  friend Async<T> MakeAsync(Getter<K>, std::function<base::Result<T>(const base::Context&, const K&)>, Equal<K>);
  explicit Async(std::shared_ptr<detail::AsyncState<V>> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::AsyncState<V>> s_;
};

// An asynchronous value owned by the current scope. key runs tracked, at once
// and whenever what it reads changes; for every new key (by equal) and on
// Refresh the previous fetch's context is cancelled and fetch runs on a
// thread of its own with a fresh context. Outcomes come back through
// Dispatcher::UI(); those of superseded fetches, of cancelled contexts and
// of values whose scope is gone are dropped. A thrown exception counts as a
// failure. Disposing the scope cancels the running fetch.
template <class K, class V>
Async<V> MakeAsync(Getter<K> key, std::function<base::Result<V>(const base::Context&, const K&)> fetch,
                   Equal<K> equal = detail::defaultEqual<K>()) {
  auto s = std::make_shared<detail::AsyncState<V>>();
  auto lastKey = std::make_shared<std::optional<K>>();
  std::weak_ptr<detail::AsyncState<V>> weak = s;
  auto start = [weak, lastKey, fetch = std::move(fetch)] {
    auto st = weak.lock();
    if (!st || !st->alive || !*lastKey) return;
    st->stop();
    uint64_t gen = st->gen;
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    st->cancel = cancel;
    Batch([&] {
      st->loading.Set(true);
      st->error.Set(std::nullopt);
    });
    K k = **lastKey;
    detail::startFetchThread(
        [weak, gen, ctx = ctx, cancel = cancel, k = std::move(k), fetch] {
          std::optional<base::Result<V>> r;
          try {
            r.emplace(fetch(ctx, k));
          } catch (const std::exception& e) {
            r.emplace(base::Fail(base::Error(e.what())));
          } catch (...) {
            r.emplace(base::Fail(base::Error("fetch failed")));
          }
          Dispatcher::UI().Post([weak, gen, ctx, cancel, r = std::move(*r)]() mutable {
            bool ended = ctx.Ended();
            cancel();  // releases the context
            auto cur = weak.lock();
            if (ended || !cur || !cur->alive || cur->gen != gen) return;
            cur->cancel = nullptr;
            if (r) {
              cur->value.Set(std::move(*r));
            } else {
              cur->error.Set(r.error());
            }
            cur->loading.Set(false);
          });
        },
        cancel);
  };
  s->refetch = start;
  Watch<K>(
      std::move(key),
      [lastKey, start](const K& k) {
        *lastKey = k;
        start();
      },
      std::move(equal));
  OnCleanup([weak] {
    if (auto st = weak.lock()) {
      st->alive = false;
      st->stop();
    }
  });
  return Async<V>(s);
}

// An asynchronous value without a key: fetched once at once and on Refresh.
template <class V>
Async<V> MakeAsync(std::function<base::Result<V>(const base::Context&)> fetch) {
  struct NoKey {
    bool operator==(const NoKey&) const { return true; }
  };
  return MakeAsync<NoKey, V>([] { return NoKey{}; },
                             [fetch = std::move(fetch)](const base::Context& c, const NoKey&) { return fetch(c); });
}

// Waits until no fetch runs and nothing is queued for the UI, draining the
// UI queue meanwhile (UI thread only). Returns false when time ran out.
bool WaitFetches(std::chrono::milliseconds timeout);

// A loading boundary's state: pending while any asynchronous value read
// (with Read) by owners below it is loading. Provide it, then build below.
class LoadingState {
 public:
  // Makes a new state and provides it to owners under the current one.
  static std::shared_ptr<LoadingState> Provide();
  // True while a value read below is loading (tracked).
  bool Pending() const;

  void add(const std::shared_ptr<detail::AsyncBase>& a);
  void remove(const detail::AsyncBase* a);

 private:
  Signal<uint64_t> version_{0};
  std::map<const detail::AsyncBase*, std::pair<std::shared_ptr<detail::AsyncBase>, int>> reads_;
};

// An error boundary's state: latches the first failure of a value read below
// (or one reported with Fail) until Reset.
class ErrorState : public std::enable_shared_from_this<ErrorState> {
 public:
  static std::shared_ptr<ErrorState> Provide();
  // The state of the nearest boundary above the current scope, if any.
  static std::shared_ptr<ErrorState> Nearest();
  // The latched failure (tracked).
  std::optional<base::Error> Error() const { return latched_.Get(); }
  std::optional<base::Error> Peek() const { return latched_.Peek(); }
  // Set by the boundary while it builds its content, whose throws reach it directly.
  bool building = false;
  // Records a failure of building (an exception caught by the boundary).
  void Fail(base::Error e) { latched_.Set(std::move(e)); }
  // Clears the failure and fetches again every failed value read below.
  void Reset();
  // Call once after Provide, from the boundary's scope: latches failures of reads.
  void watchReads();

  void add(const std::shared_ptr<detail::AsyncBase>& a);
  void remove(const detail::AsyncBase* a);

 private:
  Signal<std::optional<base::Error>> latched_{std::nullopt, nullptr};
  Signal<uint64_t> version_{0};
  std::vector<std::weak_ptr<detail::AsyncBase>> failed_;  // to fetch again on Reset
  std::map<const detail::AsyncBase*, std::pair<std::shared_ptr<detail::AsyncBase>, int>> reads_;
};

}  // namespace ostrel::ui
