// One-slot wake-ups: Wake holds at most one pending mark, Slot<T> at most one
// value. Setting never blocks, so a signaller never waits for a busy reader.
// (Named apart from the UI toolkit's reactive Signal.)
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "base/select.h"

namespace ostrel::base {

class Wake {
 public:
  Wake() = default;
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  // Leaves a mark; when one is pending already nothing changes. Never blocks.
  void Notify() {
    std::lock_guard lock(mu_);
    pending_ = true;
    waiters_.notifyAll();
  }
  // Takes the pending mark without waiting; true when there was one.
  bool TryTake() {
    std::lock_guard lock(mu_);
    return std::exchange(pending_, false);
  }
  bool Pending() const {
    std::lock_guard lock(mu_);
    return pending_;
  }
  // Waits for a mark and takes it; false when the context ended first.
  bool Wait(const Context& ctx = Context());
  // Waits and selects blocked on this wake right now (tests wait on it).
  size_t Waiters() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }

 private:
  friend class WakeCase;
  mutable std::mutex mu_;
  bool pending_ = false;
  detail::WaitList waiters_;
};

// Select case: takes the mark of a Wake.
class WakeCase final : public detail::CaseBase {
 public:
  explicit WakeCase(Wake* w) : w_(w) {}
  bool tryFire(detail::Selector& s, int i) override {
    if (!w_) return false;
    std::lock_guard lock(w_->mu_);
    if (!w_->pending_ || !s.claim(i)) return false;
    w_->pending_ = false;
    return true;
  }
  void attach(detail::Selector& s, int) override {
    if (!w_) return;
    std::lock_guard lock(w_->mu_);
    w_->waiters_.add(&s);
  }
  void detach(detail::Selector& s) override {
    if (!w_) return;
    std::lock_guard lock(w_->mu_);
    w_->waiters_.remove(&s);
  }

 private:
  Wake* w_;
};

inline WakeCase Take(Wake& w) { return WakeCase(&w); }
inline WakeCase Take(Wake* w) { return WakeCase(w); }

inline bool Wake::Wait(const Context& ctx) { return Select(Take(*this), WhenDone(ctx)) == 0; }

// One value at most. Offer keeps the pending value (first offer wins);
// Replace puts the new one in its place. Neither blocks.
template <class T>
class Slot {
 public:
  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Puts v in when the slot is empty; false (v dropped) when it holds a value.
  bool Offer(T v) {
    std::lock_guard lock(mu_);
    if (value_) return false;
    value_.emplace(std::move(v));
    waiters_.notifyAll();
    return true;
  }
  // Puts v in, replacing a pending value.
  void Replace(T v) {
    std::lock_guard lock(mu_);
    value_.emplace(std::move(v));
    waiters_.notifyAll();
  }
  // Takes the value without waiting; empty when there is none.
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }
  // Waits for a value and takes it; empty when the context ended first.
  std::optional<T> Wait(const Context& ctx = Context());
  bool Full() const {
    std::lock_guard lock(mu_);
    return value_.has_value();
  }

 private:
  template <class U>
  friend class SlotCase;
  mutable std::mutex mu_;
  std::optional<T> value_;
  detail::WaitList waiters_;
};

// Select case: takes the value of a Slot into *out.
template <class T>
class SlotCase final : public detail::CaseBase {
 public:
  SlotCase(Slot<T>* s, T* out) : s_(s), out_(out) {}
  SlotCase(Slot<T>* s, std::optional<T>* out) : s_(s), opt_(out) {}
  bool tryFire(detail::Selector& s, int i) override {
    if (!s_) return false;
    std::lock_guard lock(s_->mu_);
    if (!s_->value_ || !s.claim(i)) return false;
    if (out_) *out_ = std::move(*s_->value_);
    if (opt_) *opt_ = std::move(*s_->value_);
    s_->value_.reset();
    return true;
  }
  void attach(detail::Selector& s, int) override {
    if (!s_) return;
    std::lock_guard lock(s_->mu_);
    s_->waiters_.add(&s);
  }
  void detach(detail::Selector& s) override {
    if (!s_) return;
    std::lock_guard lock(s_->mu_);
    s_->waiters_.remove(&s);
  }

 private:
  Slot<T>* s_;
  T* out_ = nullptr;
  std::optional<T>* opt_ = nullptr;
};

// Takes the value into *out (a T or an optional<T>); Take(slot) drops it.
template <class T>
SlotCase<T> Take(Slot<T>& s) {
  return SlotCase<T>(&s, static_cast<T*>(nullptr));
}
template <class T>
SlotCase<T> Take(Slot<T>& s, T* out) {
  return SlotCase<T>(&s, out);
}
template <class T>
SlotCase<T> Take(Slot<T>* s, T* out) {
  return SlotCase<T>(s, out);
}
template <class T>
SlotCase<T> Take(Slot<T>& s, std::optional<T>* out) {
  return SlotCase<T>(&s, out);
}

template <class T>
std::optional<T> Slot<T>::Wait(const Context& ctx) {
  std::optional<T> v;
  if (Select(Take(*this, &v), WhenDone(ctx)) != 0) return std::nullopt;
  return v;
}

// A value set once and then read by every waiter, like a command's
// completion: later waits return at once with the same value.
template <class T>
class Once {
 public:
  Once() = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  // Stores v and sets Done(); false (v dropped) when a value was set before.
  bool Set(T v) {
    {
      std::lock_guard lock(mu_);
      if (value_) return false;
      value_.emplace(std::move(v));
    }
    done_.Set();
    return true;
  }
  bool IsSet() const { return done_.IsSet(); }
  // Set once the value is stored; Select watches it with WhenSet.
  const Event& Done() const { return done_; }
  // A copy of the value, or empty before Set.
  std::optional<T> Get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  // Waits for the value; empty when the context ended first.
  std::optional<T> Wait(const Context& ctx = Context()) const {
    if (Select(WhenSet(done_), WhenDone(ctx)) != 0) return std::nullopt;
    return Get();
  }

 private:
  mutable std::mutex mu_;
  std::optional<T> value_;
  Event done_;
};

}  // namespace ostrel::base
