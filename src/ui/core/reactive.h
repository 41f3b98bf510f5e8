// The reactive core: signals, memos, effects and owner scopes. Plain C++ with
// no Qt. Everything here belongs to the UI thread; other threads reach it only
// through ui::Dispatcher (dispatch.h).
//
// Reads inside a memo or an effect are tracked; a write notifies the effects
// that read the value, once, after every memo between them is up to date
// (glitch-free). A write that the value's equality finds equal notifies nobody.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <map>
#include <utility>
#include <vector>

namespace ostrel::ui {

template <class T>
using Getter = std::function<T()>;
using Builder = std::function<void()>;

template <class T>
using Equal = std::function<bool(const T&, const T&)>;

namespace detail {

struct Computation;

// Anything a computation can read: a signal or a memo.
struct Source : std::enable_shared_from_this<Source> {
  virtual ~Source();
  // Registers the read with the computation running now, if any.
  void track();
  // Tells observers this source changed (they become dirty, their dependants checked).
  void notify();
  // Brings a memo up to date before it is read; nothing for a signal.
  virtual void refresh() {}
  std::vector<Computation*> observers;
  uint64_t seen = 0;  // run stamp of the last computation that recorded it
};

// A node of the owner tree: owns child scopes, computations and clean-ups.
struct Owner {
  virtual ~Owner();
  Owner* parent = nullptr;
  std::weak_ptr<Owner> self;
  std::vector<std::shared_ptr<Owner>> children;
  std::vector<std::function<void()>> cleanups;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> contexts;
  bool disposed = false;
  // Disposes children (last first), then runs clean-ups (last first).
  void disposeContents();
  virtual void dispose();
  void adopt(std::shared_ptr<Owner> child);
  void unlinkFromParent();
};

enum class State : uint8_t { Clean, Check, Dirty };

// A memo or an effect: runs a function, tracks what it reads.
struct Computation : Owner {
  State state = State::Dirty;
  bool isEffect = false;
  bool queued = false;
  bool running = false;
  std::vector<std::shared_ptr<Source>> sources;
  // Recomputes when dirty, or checks memo sources first when only checked.
  void update();
  void run();
  void dispose() override;
  virtual void execute() = 0;  // body of the computation
  virtual Source* asSource() { return nullptr; }
  void mark(State s);
  ~Computation() override;
  uint64_t stamp = 0;
  std::vector<std::shared_ptr<Source>> fresh;  // sources recorded by the run in progress
};

Owner* currentOwner();
Computation* currentObserver();

class OwnerGuard {
 public:
  OwnerGuard(Owner* o, Computation* observer);
  ~OwnerGuard();
  OwnerGuard(const OwnerGuard&) = delete;
  OwnerGuard& operator=(const OwnerGuard&) = delete;

 private:
  Owner* prevOwner_;
  Computation* prevObserver_;
};

// Flushes queued effects unless a batch or a computation run is open.
void beginBatch();
void endBatch();

template <class T>
Equal<T> defaultEqual() {
  if constexpr (std::equality_comparable<T>) {
    return [](const T& a, const T& b) { return a == b; };
  } else {
    return nullptr;  // never equal: every write notifies
  }
}

template <class T>
struct SignalState : Source {
  SignalState(T v, Equal<T> eq) : value(std::move(v)), equal(std::move(eq)) {}
  T value;
  Equal<T> equal;
};

// Registers a context value on the current owner; Find walks up the owners.
void provideContext(const void* key, std::shared_ptr<void> value);
std::shared_ptr<void> findContext(const void* key);

}  // namespace detail

// A reactive value. Copies share the value. Owned by whoever holds a copy, not
// by an owner scope: reads after every scope is gone are still valid.
template <class T>
class Signal {
 public:
  // Equality decides whether a write notifies; without one, T's operator==
  // is used when it has one, else every write notifies.
  explicit Signal(T initial = T{}, Equal<T> equal = detail::defaultEqual<T>())
      : s_(std::make_shared<detail::SignalState<T>>(std::move(initial), std::move(equal))) {}

  // The value, tracked when read inside a memo or an effect.
  const T& Get() const {
    s_->track();
    return s_->value;
  }
  T operator()() const { return Get(); }
  // The value, never tracked.
  const T& Peek() const { return s_->value; }

  // Stores the value; notifies readers unless equal to the current one.
  void Set(T v) const {
    if (s_->equal && s_->equal(s_->value, v)) return;
    s_->value = std::move(v);
    s_->notify();
  }
  // Changes the value in place and always notifies.
  template <class F>
  void Update(F&& f) const {
    f(s_->value);
    s_->notify();
  }
  // A getter that reads this signal (tracked).
  Getter<T> Reader() const {
    return [s = s_] {
      s->track();
      return s->value;
    };
  }

 private:
  std::shared_ptr<detail::SignalState<T>> s_;
};

namespace detail {

template <class T>
struct MemoState : Computation, Source {
  MemoState(Getter<T> f, Equal<T> eq) : fn(std::move(f)), equal(std::move(eq)) {}
  Getter<T> fn;
  Equal<T> equal;
  std::optional<T> value;
  void execute() override {
    T v = fn();
    if (value && equal && equal(*value, v)) return;
    value = std::move(v);
    // Readers that were only checked must now run.
    for (Computation* o : observers) o->state = State::Dirty;
  }
  void refresh() override {
    if (!disposed) update();
  }
  Source* asSource() override { return this; }
};

}  // namespace detail

// A derived value, recomputed when what it read changes and only then; a
// result equal to the last one notifies nobody. Disposed with the owner scope
// it was created in; afterwards it keeps its last value.
template <class T>
class Memo {
 public:
  explicit Memo(Getter<T> fn, Equal<T> equal = detail::defaultEqual<T>()) {
    auto m = std::make_shared<detail::MemoState<T>>(std::move(fn), std::move(equal));
    if (detail::Owner* o = detail::currentOwner()) o->adopt(std::shared_ptr<detail::Computation>(m));
    m->update();
    s_ = std::move(m);
  }
  const T& Get() const {
    s_->detail::Source::track();
    s_->refresh();
    return *s_->value;
  }
  T operator()() const { return Get(); }
  const T& Peek() const {
    s_->refresh();
    return *s_->value;
  }
  Getter<T> Reader() const {
    return [s = s_] {
      s->detail::Source::track();
      s->refresh();
      return *s->value;
    };
  }

 private:
  std::shared_ptr<detail::MemoState<T>> s_;
};

// A scope of the owner tree. Disposing it disposes its child scopes, memos
// and effects and runs its clean-ups, each once, children first, last first.
class Scope {
 public:
  Scope() = default;
  // A new scope under the current owner (a root when there is none).
  static Scope Create();
  // A new scope with no parent: lives until disposed.
  static Scope Root();
  // A new scope under this one.
  Scope Child() const;
  // Runs fn with this scope as the current owner (and no tracking).
  void Run(const std::function<void()>& fn) const;
  // Disposes the scope once; later calls and calls on copies do nothing.
  void Dispose() const;
  bool Alive() const { return o_ && !o_->disposed; }
  // A weak handle for checking liveness from a posted function.
  std::weak_ptr<detail::Owner> Weak() const { return o_; }
  explicit operator bool() const { return o_ != nullptr; }

 private:
  explicit Scope(std::shared_ptr<detail::Owner> o) : o_(std::move(o)) {}
  friend Scope CurrentScope();
  std::shared_ptr<detail::Owner> o_;
};

// The current owner as a scope handle (empty outside any scope).
Scope CurrentScope();

// Runs fn now, tracking what it reads, and again each time one of those
// values changes. Owned by the current scope; its inner scopes, effects and
// clean-ups are disposed before each new run. Outside any scope it runs once
// and is dropped. An exception from the first run reaches the caller; one
// from a later run is logged and the other effects still run.
void Effect(std::function<void()> fn);

// Runs fn(value) at once and again whenever source's result changes by its
// equality. Only source is tracked; fn runs untracked.
template <class T>
void Watch(Getter<T> source, std::function<void(const T&)> fn, Equal<T> equal = detail::defaultEqual<T>()) {
  Memo<T> m(std::move(source), std::move(equal));
  Effect([m, fn = std::move(fn)] {
    const T& v = m.Get();
    detail::OwnerGuard untracked(detail::currentOwner(), nullptr);
    fn(v);
  });
}

// Runs fn with every write inside it deferred: effects run once, after fn.
void Batch(const std::function<void()>& fn);

// Runs fn without tracking its reads and returns its result.
template <class F>
auto Untrack(F&& fn) -> decltype(fn()) {
  detail::OwnerGuard g(detail::currentOwner(), nullptr);
  return fn();
}

// Registers fn to run when the current scope (or computation run) is disposed.
// Outside any scope fn is dropped without running.
void OnCleanup(std::function<void()> fn);

// Makes value findable by FindContext<T>(key) from this owner and those below.
template <class T>
void ProvideContext(const void* key, std::shared_ptr<T> value) {
  detail::provideContext(key, std::static_pointer_cast<void>(std::move(value)));
}
template <class T>
std::shared_ptr<T> FindContext(const void* key) {
  return std::static_pointer_cast<T>(detail::findContext(key));
}

// A value or a getter of one, for parameters that accept both.
template <class T>
class Prop {
 public:
  Prop() = default;
  Prop(T v) : v_(std::move(v)) {}  // NOLINT: implicit by design
  Prop(Getter<T> g) : g_(std::move(g)) {}  // NOLINT
  template <class F>
    requires(std::is_invocable_r_v<T, F> && !std::is_convertible_v<F, T> && !std::is_same_v<std::decay_t<F>, Getter<T>>)
  Prop(F f) : g_(Getter<T>(std::move(f))) {}  // NOLINT
  Prop(const char* s)
    requires std::is_same_v<T, std::string>
      : v_(std::string(s)) {}  // NOLINT
  // The value (tracked when it is a getter).
  T Get() const { return g_ ? g_() : v_; }
  bool Reactive() const { return static_cast<bool>(g_); }

 private:
  T v_{};
  Getter<T> g_;
};

// A reactive set whose membership is tracked per key: Has(k) notifies only
// when k's membership changes; Items and Size notify on any change. It keeps
// one small signal for every key Has was asked about.
template <class K>
class SignalSet {
 public:
  SignalSet() : s_(std::make_shared<St>()) {}
  bool Has(const K& k) const {
    auto it = s_->keys.find(k);
    if (it == s_->keys.end()) it = s_->keys.emplace(k, Signal<bool>(s_->items.count(k) > 0)).first;
    return it->second.Get();
  }
  void Add(const K& k) const {
    if (!s_->items.insert(k).second) return;
    Batch([&] {
      setKey(k, true);
      s_->version.Update([](uint64_t& v) { ++v; });
    });
  }
  void Remove(const K& k) const {
    if (s_->items.erase(k) == 0) return;
    Batch([&] {
      setKey(k, false);
      s_->version.Update([](uint64_t& v) { ++v; });
    });
  }
  void Toggle(const K& k) const { Has(k) ? Remove(k) : Add(k); }
  // Replaces the members; only keys whose membership changes notify.
  void Assign(const std::set<K>& next) const {
    if (next == s_->items) return;
    Batch([&] {
      std::set<K> prev = std::move(s_->items);
      s_->items = next;
      for (const K& k : prev)
        if (!next.count(k)) setKey(k, false);
      for (const K& k : next)
        if (!prev.count(k)) setKey(k, true);
      s_->version.Update([](uint64_t& v) { ++v; });
    });
  }
  void Clear() const { Assign({}); }
  const std::set<K>& Items() const {
    s_->version.Get();
    return s_->items;
  }
  size_t Size() const { return Items().size(); }

 private:
  struct St {
    std::set<K> items;
    std::map<K, Signal<bool>> keys;
    Signal<uint64_t> version{0};
  };
  void setKey(const K& k, bool on) const {
    auto it = s_->keys.find(k);
    if (it != s_->keys.end()) it->second.Set(on);
  }
  std::shared_ptr<St> s_;
};

}  // namespace ostrel::ui
