// Query endpoints: a keyed cache in front of one load function.
//
// Views bind to a key (Use, UseKeyed), application code asks for one
// (Request), actions mark keys stale (Invalidate…). Guarantees:
// - at most one load per key at a time; every request during it shares it;
// - loads run on threads of their own, never on the UI thread, each under a
//   root context of its own; results are applied through dispatch, and a
//   result whose load was cancelled meanwhile is dropped;
// - a result is served from memory until invalidated; a failure is served
//   until its back-off (2 s doubling to 30 s) has passed, and the first
//   request after that loads again; the endpoint never reloads by itself;
// - Data keeps the last good value through reloads, failures and invalidations;
// - a load nobody waits for any more is cancelled, unless Request asked for it;
// - above 32 entries, each applied load evicts the least recently requested
//   entry that is not loading.
// Every operation but the loads and the views' fetches runs on the UI thread;
// the endpoint has no lock. Keys need only operator== (and a default value).
#pragma once

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/select.h"
#include "base/wake.h"
#include "ui/core/async.h"
#include "ui/core/dispatch.h"
#include "ui/core/reactive.h"

namespace ostrel::query {

namespace detail {

// Runs fn on a thread of its own, counted by ui::Dispatcher::UI() until it
// returns, so the UI harness waits for loads as it waits for fetches.
void startLoad(std::function<void()> fn);

template <class V>
const std::shared_ptr<const V>& emptyData() {
  static const std::shared_ptr<const V> empty = std::make_shared<const V>();
  return empty;
}

}  // namespace detail

// What a caller sees of a key. Data is shared and never changed once
// loaded, so hits and waiters copy no rows; it is never null (an empty V
// before the first success).
template <class V>
struct Result {
  std::shared_ptr<const V> Data = detail::emptyData<V>();
  bool Loading = false;             // a load of the key runs
  std::optional<base::Error> Err;   // the last completed load's failure
};

// A value with the key it was loaded for; each fetch of UseKeyed makes a new one.
template <class K, class V>
struct Keyed {
  K Key;
  std::shared_ptr<const V> Data;  // never null
};

template <class K, class V>
class Endpoint {
 public:
  using Load = std::function<base::Result<V>(const base::Context&, const K&)>;
  using Callback = std::function<void(const Result<V>&)>;
  using Predicate = std::function<bool(const K&)>;

  static constexpr size_t kMaxEntries = 32;
  static constexpr base::Clock::duration kMinBackoff = std::chrono::seconds(2);
  static constexpr base::Clock::duration kMaxBackoff = std::chrono::seconds(30);

  // dispatch runs a function later on the UI thread, in posting order, from
  // any thread; load runs on a load thread and must watch its context; now
  // times the back-off.
  Endpoint(ui::PostFunc dispatch, Load load, const base::Clock& now = base::SystemClock())
      : s_(std::make_shared<State>(std::move(dispatch), std::move(load), now)) {}
  // Cancels the running loads; their late results and the views' pending
  // requests then touch nothing.
  ~Endpoint() { s_->cancelAll(); }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Binds the view being built to the key that key yields (the empty K when
  // absent); fetches again when the key changes and when the key is
  // invalidated. The key's load starts on the UI thread as the key
  // changes; the fetch joins it. Only while a view is built: it registers a
  // clean-up that cancels the load nobody else shows or asked for. The
  // value is copied once per fetch, on the fetch's thread (UseKeyed shares
  // it instead).
  ui::Async<V> Use(ui::Getter<K> key = nullptr) {
    return s_->template use<V>(std::move(key), [](const K&, std::shared_ptr<const V> d) { return V(*d); });
  }
  // As Use, each value paired with the key it was loaded for (no copy of V).
  ui::Async<std::shared_ptr<const Keyed<K, V>>> UseKeyed(ui::Getter<K> key = nullptr) {
    return s_->template use<std::shared_ptr<const Keyed<K, V>>>(
        std::move(key), [](const K& k, std::shared_ptr<const V> d) {
          return std::make_shared<const Keyed<K, V>>(Keyed<K, V>{k, std::move(d)});
        });
  }

  // Asks for key, keeping its load alive when views leave. Returns the
  // key's Result at once. When that is Loading, cb (if any) is called once,
  // on the UI thread, with the completed Result, unless the key is
  // invalidated or forgotten first; otherwise cb is never called.
  Result<V> Request(const K& key, Callback cb = nullptr) {
    std::shared_ptr<Waiter> w;
    if (cb) w = std::make_shared<Waiter>(Waiter{std::move(cb)});
    return s_->requestWaiter(key, std::move(w), true);
  }

  // Marks key stale (Data, Err and the back-off stay), cancels its load,
  // drops its waiters uncalled and makes the views of key fetch again.
  void Invalidate(const K& key) {
    auto keep = s_;
    keep->invalidate(key);
    keep->refreshUses([&](const K& k) { return k == key; });
  }
  // The same for every key pred holds for, also views whose key has no entry.
  void InvalidateWhere(const Predicate& pred) {
    auto keep = s_;
    for (auto& e : keep->entries)
      if (pred(e->key)) keep->invalidate(*e);
    keep->refreshUses(pred);
  }
  void InvalidateAll() {
    InvalidateWhere([](const K&) { return true; });
  }
  // As Invalidate, and the key's entry goes: its next request starts from
  // an empty Result and no back-off.
  void Forget(const K& key) {
    auto keep = s_;
    keep->invalidate(key);
    keep->erase(key);
    keep->refreshUses([&](const K& k) { return k == key; });
  }

  // For a key whose last load failed: the time until it may load again (0
  // when due) and true. Otherwise (no entry, loading, loaded, stale) 0 and false.
  std::pair<base::Clock::duration, bool> RetryIn(const K& key) const {
    const Entry* e = s_->find(key);
    if (!e || !e->valid || !e->result.Err) return {base::Clock::duration::zero(), false};
    return {std::max(e->retryAt - s_->now->Now(), base::Clock::duration::zero()), true};
  }

  // What a view's fetch does, for threads other than the UI thread (it
  // blocks until the UI thread answers): asks for key and waits for its
  // completed Result or for ctx to end. On a failure the error; when ctx
  // ends first, its error (base::ErrCanceled), after which the waiter
  // leaves and the load is cancelled if nobody else waits for it.
  base::Result<std::shared_ptr<const V>> Await(const base::Context& ctx, const K& key) const {
    return State::await(s_, s_->dispatch, ctx, key);
  }

  // Await as a function that holds the endpoint weakly, for a load that
  // waits for another key of its own endpoint.
  std::function<base::Result<std::shared_ptr<const V>>(const base::Context&, const K&)> Awaiter() const {
    return [weak = std::weak_ptr<State>(s_), post = s_->dispatch](const base::Context& ctx, const K& key) {
      return State::await(weak, post, ctx, key);
    };
  }

  // Entries held (one per key requested and not evicted or forgotten).
  size_t Size() const { return s_->entries.size(); }

 private:
  struct Waiter {
    Callback fn;
  };

  struct Entry {
    explicit Entry(K k) : key(std::move(k)) {}
    K key;
    Result<V> result;
    bool valid = false;    // a completed load's result, not invalidated since
    base::CancelFunc cancel;  // set exactly while a load runs
    std::vector<std::shared_ptr<Waiter>> waiters;  // of the running load, in order
    uint64_t used = 0;     // clock at the last request
    base::Clock::time_point retryAt{};
    base::Clock::duration backoff{};
    bool keepAlive = false;  // the running load outlives its waiters
  };

  struct MountedUse {
    K key{};
    bool ready = false;
    std::function<void()> refresh;
  };

  struct State : std::enable_shared_from_this<State> {
    State(ui::PostFunc d, Load l, const base::Clock& c)
        : dispatch(std::move(d)), load(std::make_shared<const Load>(std::move(l))), now(&c) {}

    ui::PostFunc dispatch;
    std::shared_ptr<const Load> load;  // shared with load threads that outlive the endpoint
    const base::Clock* now;
    std::vector<std::unique_ptr<Entry>> entries;  // few: searched linearly
    uint64_t clock = 0;
    std::vector<std::shared_ptr<MountedUse>> uses;

    Entry* find(const K& key) const {
      for (auto& e : entries)
        if (e->key == key) return e.get();
      return nullptr;
    }

    void erase(const K& key) {
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if ((*it)->key == key) {
          entries.erase(it);
          return;
        }
      }
    }

    Result<V> requestWaiter(const K& key, std::shared_ptr<Waiter> w, bool keepAlive) {
      Entry* e = find(key);
      if (!e) {
        entries.push_back(std::make_unique<Entry>(key));
        e = entries.back().get();
      }
      e->used = ++clock;
      if (e->valid && (!e->result.Err || now->Now() < e->retryAt)) return e->result;
      if (w) e->waiters.push_back(std::move(w));
      if (keepAlive) e->keepAlive = true;
      if (!e->result.Loading) start(*e);
      return e->result;
    }

    void start(Entry& e) {
      auto [ctx, cancel] = base::WithCancel(base::Context::Background());
      e.cancel = cancel;
      e.valid = false;
      e.result.Loading = true;
      e.result.Err.reset();
      detail::startLoad([weak = this->weak_from_this(), load = load, dispatch = dispatch, ctx = ctx, cancel = cancel,
                         key = e.key] {
        std::shared_ptr<const V> data;
        std::optional<base::Error> err;
        try {
          base::Result<V> r = (*load)(ctx, key);
          if (r) {
            data = std::make_shared<const V>(std::move(*r));
          } else {
            err = std::move(r.error());
          }
        } catch (const std::exception& ex) {
          err = base::Error(ex.what());
        } catch (...) {
          err = base::Error("load failed");
        }
        dispatch([weak, ctx, cancel, key, data = std::move(data), err = std::move(err)] {
          // A cancelled load was invalidated, forgotten, abandoned or its
          // endpoint is gone: nothing of it may be touched.
          if (ctx.Ended()) return;
          if (auto st = weak.lock()) st->apply(key, cancel, data, err);
        });
      });
    }

    void apply(const K& key, const base::CancelFunc& cancel, const std::shared_ptr<const V>& data,
               const std::optional<base::Error>& err) {
      cancel();  // releases the context
      Entry* e = find(key);
      if (!e) return;
      e->cancel = nullptr;
      e->valid = true;
      e->result.Loading = false;
      e->result.Err = err;
      e->keepAlive = false;
      if (err) {
        e->backoff = std::clamp(e->backoff * 2, kMinBackoff, kMaxBackoff);
        e->retryAt = now->Now() + e->backoff;
      } else {
        e->result.Data = data;
        e->backoff = base::Clock::duration::zero();
      }
      Result<V> copy = e->result;
      std::vector<std::shared_ptr<Waiter>> waiters = std::move(e->waiters);
      e->waiters.clear();
      evict();
      for (auto& w : waiters) w->fn(copy);
    }

    void evict() {
      if (entries.size() <= kMaxEntries) return;
      auto victim = entries.end();
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if ((*it)->result.Loading) continue;
        if (victim == entries.end() || (*it)->used < (*victim)->used) victim = it;
      }
      if (victim != entries.end()) entries.erase(victim);
    }

    void invalidate(Entry& e) {
      if (e.cancel) e.cancel();
      e.cancel = nullptr;
      e.waiters.clear();
      e.valid = false;
      e.result.Loading = false;
      e.keepAlive = false;
    }
    void invalidate(const K& key) {
      if (Entry* e = find(key)) invalidate(*e);
    }

    void removeWaiter(const K& key, const std::shared_ptr<Waiter>& w) {
      Entry* e = find(key);
      if (!e) return;
      auto it = std::find(e->waiters.begin(), e->waiters.end(), w);
      if (it == e->waiters.end()) return;
      e->waiters.erase(it);
      if (e->waiters.empty() && e->result.Loading && !e->keepAlive) invalidate(*e);
    }

    template <class P>
    void refreshUses(const P& pred) {
      // A refresh may build or dispose views, which changes uses.
      std::vector<std::shared_ptr<MountedUse>> current = uses;
      for (auto& u : current)
        if (u->ready && pred(u->key) && u->refresh) u->refresh();
    }

    void cancelAll() {
      for (auto& e : entries) invalidate(*e);
    }

    // Blocks the fetch thread (never the UI thread) until the key's result
    // comes or ctx ends; then the waiter leaves, which cancels the load when
    // it was the last waiter and nobody asked to keep it.
    static base::Result<std::shared_ptr<const V>> await(const std::weak_ptr<State>& weak, const ui::PostFunc& post,
                                                        const base::Context& ctx, const K& key) {
      // One slot and at most one call: answering never blocks the UI thread.
      auto slot = std::make_shared<base::Slot<Result<V>>>();
      auto w = std::make_shared<Waiter>(Waiter{[slot](const Result<V>& r) { slot->Offer(r); }});
      post([weak, ctx, key, w] {
        if (ctx.Ended()) return;
        auto st = weak.lock();
        if (!st) return;
        Result<V> r = st->requestWaiter(key, w, false);
        if (!r.Loading) w->fn(r);
      });
      std::optional<Result<V>> got;
      if (base::Select(base::Take(*slot, &got), base::WhenDone(ctx)) == 0) {
        if (got->Err) return base::Fail(*got->Err);
        return got->Data;
      }
      post([weak, key, w] {
        if (auto st = weak.lock()) st->removeWaiter(key, w);
      });
      return base::Fail(ctx.Err().value_or(base::ErrCanceled));
    }

    template <class T, class Wrap>
    ui::Async<T> use(ui::Getter<K> key, Wrap wrap) {
      auto mu = std::make_shared<MountedUse>();
      std::weak_ptr<MountedUse> wm = mu;
      ui::Memo<K> current([key = std::move(key), wm] {
        K k = key ? key() : K{};
        if (auto m = wm.lock()) {
          m->key = k;
          m->ready = true;
        }
        return k;
      });
      ui::Getter<K> source = [current] { return current.Get(); };
      std::weak_ptr<State> weak = this->weak_from_this();
      // The load starts here, on the UI thread, as the key changes: the
      // fetch's request reaches the UI thread only after the work the
      // change caused (a repaint), and then joins the load.
      ui::Watch<K>(source, [weak, last = std::make_shared<std::optional<K>>()](const K& k) {
        auto st = weak.lock();
        if (!st) return;
        if (*last && !(**last == k)) st->abandon(**last);
        *last = k;
        st->requestWaiter(k, nullptr, false);
      });
      std::function<base::Result<T>(const base::Context&, const K&)> fetch =
          [weak, post = dispatch, wrap](const base::Context& ctx, const K& k) -> base::Result<T> {
        auto r = await(weak, post, ctx, k);
        if (!r) return base::Fail(r.error());
        return wrap(k, std::move(*r));
      };
      ui::Async<T> a = ui::MakeAsync<K, T>(std::move(source), std::move(fetch));
      mu->refresh = [a] { a.Refresh(); };
      uses.push_back(mu);
      ui::OnCleanup([weak, mu] {
        if (auto st = weak.lock()) st->dropUse(mu);
      });
      return a;
    }

    // A key a view left before its fetch asked for it: its load goes on only
    // for someone else.
    void abandon(const K& key) {
      Entry* e = find(key);
      if (!e || !e->result.Loading || e->keepAlive || !e->waiters.empty()) return;
      for (auto& u : uses)
        if (u->ready && u->key == key) return;
      invalidate(*e);
    }

    // A view went away: its load goes on only for another view of the key
    // or for a Request.
    void dropUse(const std::shared_ptr<MountedUse>& mu) {
      uses.erase(std::remove(uses.begin(), uses.end(), mu), uses.end());
      mu->refresh = nullptr;
      if (!mu->ready) return;
      Entry* e = find(mu->key);
      if (!e || !e->result.Loading || e->keepAlive) return;
      for (auto& u : uses)
        if (u->ready && u->key == mu->key) return;
      invalidate(*e);
    }
  };

  std::shared_ptr<State> s_;
};

}  // namespace ostrel::query
