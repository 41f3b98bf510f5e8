// Closable queues between threads: Channel<T>, bounded or unbounded, and
// Handoff<T>, a rendezvous where a value changes hands only at the moment a
// receiver takes it, so an offer withdrawn after a time-out provably never
// reaches anyone.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/select.h"

namespace ostrel::base {

// Sending to a closed channel or handoff, or receiving from one that is closed and empty.
extern const Error ErrClosed;  // "closed"
// An offer that no receiver took in time.
extern const Error ErrNotTaken;  // "not taken in time"

// A select case that waits on the waiter list of a Channel or Handoff q.
template <class Q>
class QueueCase : public detail::CaseBase {
 public:
  void attach(detail::Selector& s, int) override {
    if (!q_) return;
    std::lock_guard lock(q_->mu_);
    q_->waiters_.add(&s);
  }
  void detach(detail::Selector& s) override {
    if (!q_) return;
    std::lock_guard lock(q_->mu_);
    q_->waiters_.remove(&s);
  }

 protected:
  explicit QueueCase(Q* q) : q_(q) {}
  Q* q_;
};

template <class T>
class RecvCase;
template <class T>
class SendCase;

// A FIFO queue of T. A bounded channel holds at most its capacity; senders
// wait (or TrySend fails) while it is full. Close() lets receivers drain what
// is queued; then receives report closed. Every operation is safe from any
// thread.
template <class T>
class Channel {
 public:
  static constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

  // capacity 0 is taken as 1 (a rendezvous is Handoff); kUnbounded never fills.
  explicit Channel(size_t capacity) : cap_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues v when there is room; false when full or closed (v is dropped).
  bool TrySend(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || buf_.size() >= cap_) return false;
    buf_.push_back(std::move(v));
    waiters_.notifyAll();
    return true;
  }
  // Waits for room and queues v. Refuses with ErrClosed when the channel is
  // or becomes closed, or with the context's error when it ends first.
  Status Send(T v, const Context& ctx = Context());

  // Takes the oldest value without waiting; empty when none is queued.
  std::optional<T> TryRecv() {
    std::lock_guard lock(mu_);
    if (buf_.empty()) return std::nullopt;
    std::optional<T> v(std::move(buf_.front()));
    buf_.pop_front();
    waiters_.notifyAll();
    return v;
  }
  // Waits for a value. Fails with ErrClosed once closed and drained, or with
  // the context's error when it ends first.
  Result<T> Recv(const Context& ctx = Context());

  // Closes the channel and wakes every waiter; false when it was closed already.
  bool Close() {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    closed_ = true;
    waiters_.notifyAll();
    return true;
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t Len() const {
    std::lock_guard lock(mu_);
    return buf_.size();
  }
  size_t Capacity() const { return cap_; }
  // Senders, receivers and selects blocked on the channel right now (tests
  // wait on it).
  size_t Waiters() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }

 private:
  friend class QueueCase<Channel>;
  friend class RecvCase<T>;
  friend class SendCase<T>;
  mutable std::mutex mu_;
  std::deque<T> buf_;
  const size_t cap_;
  bool closed_ = false;
  detail::WaitList waiters_;
};

// Select case: receives the oldest value into *out. Fires also when the
// channel is closed and empty; then *ok (when given) is false and *out unchanged.
template <class T>
class RecvCase final : public QueueCase<Channel<T>> {
 public:
  using QueueCase<Channel<T>>::q_;
  RecvCase(Channel<T>* c, T* out, bool* ok) : QueueCase<Channel<T>>(c), out_(out), ok_(ok) {}
  RecvCase(Channel<T>* c, std::optional<T>* out, bool* ok) : QueueCase<Channel<T>>(c), opt_(out), ok_(ok) {}
  bool tryFire(detail::Selector& s, int i) override {
    if (!q_) return false;
    std::lock_guard lock(q_->mu_);
    if (!q_->buf_.empty()) {
      if (!s.claim(i)) return false;
      if (out_) *out_ = std::move(q_->buf_.front());
      if (opt_) opt_->emplace(std::move(q_->buf_.front()));
      q_->buf_.pop_front();
      if (ok_) *ok_ = true;
      q_->waiters_.notifyAll();
      return true;
    }
    if (!q_->closed_ || !s.claim(i)) return false;
    if (ok_) *ok_ = false;
    return true;
  }

 private:
  T* out_ = nullptr;
  std::optional<T>* opt_ = nullptr;
  bool* ok_;
};

// Select case: queues *v (moved from) once there is room. Fires also when the
// channel is closed; then *sent (when given) is false and *v untouched.
template <class T>
class SendCase final : public QueueCase<Channel<T>> {
 public:
  using QueueCase<Channel<T>>::q_;
  SendCase(Channel<T>* c, T* v, bool* sent) : QueueCase<Channel<T>>(c), v_(v), sent_(sent) {}
  bool tryFire(detail::Selector& s, int i) override {
    if (!q_) return false;
    std::lock_guard lock(q_->mu_);
    if (q_->closed_) {
      if (!s.claim(i)) return false;
      if (sent_) *sent_ = false;
      return true;
    }
    if (q_->buf_.size() >= q_->cap_ || !s.claim(i)) return false;
    q_->buf_.push_back(std::move(*v_));
    if (sent_) *sent_ = true;
    q_->waiters_.notifyAll();
    return true;
  }

 private:
  T* v_;
  bool* sent_;
};

template <class T>
RecvCase<T> Recv(Channel<T>& c, T* out, bool* ok = nullptr) {
  return RecvCase<T>(&c, out, ok);
}
template <class T>
RecvCase<T> Recv(Channel<T>* c, T* out, bool* ok = nullptr) {
  return RecvCase<T>(c, out, ok);
}
template <class T>
RecvCase<T> Recv(Channel<T>& c, std::optional<T>* out, bool* ok = nullptr) {
  return RecvCase<T>(&c, out, ok);
}
template <class T>
SendCase<T> Send(Channel<T>& c, T* v, bool* sent = nullptr) {
  return SendCase<T>(&c, v, sent);
}

template <class T>
Status Channel<T>::Send(T v, const Context& ctx) {
  bool sent = false;
  if (Select(SendCase<T>(this, &v, &sent), WhenDone(ctx)) != 0) return Fail(*ctx.Err());
  if (!sent) return Fail(ErrClosed);
  return {};
}

template <class T>
Result<T> Channel<T>::Recv(const Context& ctx) {
  std::optional<T> v;
  bool ok = false;
  if (Select(RecvCase<T>(this, &v, &ok), WhenDone(ctx)) != 0) return Fail(*ctx.Err());
  if (!ok) return Fail(ErrClosed);
  return std::move(*v);
}

template <class T>
class OfferCase;
template <class T>
class TakeCase;

// A rendezvous: Offer waits until a receiver takes the value, and a value is
// handed over only at that moment. An offer that ends by time-out, by its
// context or by losing a Select is withdrawn under the same lock the takers
// use, so it is never taken afterwards. Close() fails pending and later offers
// and lets receivers see closed.
template <class T>
class Handoff {
 public:
  Handoff() = default;
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // Hands v to a receiver. Returns success once taken; ErrNotTaken when the
  // deadline came first (v never reaches anyone); ErrClosed when closed; the
  // context's error when it ended first. No deadline waits without limit.
  Status Offer(T v, const Context& ctx = Context(), std::optional<Clock::time_point> deadline = std::nullopt,
               const Clock& clock = SystemClock());
  // Takes a value a waiting offer holds, without waiting; empty when none.
  std::optional<T> TryRecv();
  // Waits for an offer and takes it. Fails with ErrClosed once closed, or with
  // the context's error when it ends first.
  Result<T> Recv(const Context& ctx = Context());

  bool Close() {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    closed_ = true;
    waiters_.notifyAll();
    return true;
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // Offers posted and not yet taken or withdrawn (a waiting offer may have
  // lost its own Select already and be about to go).
  size_t Offers() const {
    std::lock_guard lock(mu_);
    return offers_.size();
  }

 private:
  friend class QueueCase<Handoff>;
  friend class OfferCase<T>;
  friend class TakeCase<T>;
  struct Entry {
    detail::Selector* sel;
    int index;
    T* value;
    bool* taken;
  };
  // Moves the first live offer into out for the taking selector s (case i).
  // Offers whose own Select already ended are dropped on the way.
  bool takeLocked(detail::Selector& s, int i, std::optional<T>& out);

  mutable std::mutex mu_;
  std::list<Entry> offers_;
  bool closed_ = false;
  detail::WaitList waiters_;  // receivers and offerers both
};

template <class T>
bool Handoff<T>::takeLocked(detail::Selector& s, int i, std::optional<T>& out) {
  for (auto it = offers_.begin(); it != offers_.end();) {
    if (it->sel == &s) {  // a Select offering and receiving on one handoff skips itself
      ++it;
      continue;
    }
    std::scoped_lock both(s.mu, it->sel->mu);
    if (it->sel->won != detail::Selector::kNone) {
      it = offers_.erase(it);
      continue;
    }
    if (s.won != detail::Selector::kNone) return false;
    s.won = i;
    it->sel->won = it->index;
    out.emplace(std::move(*it->value));
    if (it->taken) *it->taken = true;
    it->sel->notified = true;
    it->sel->cv.notify_one();
    offers_.erase(it);
    return true;
  }
  return false;
}

// Select case: offers *v on a handoff; fires when a receiver took it (then
// *taken is true) or the handoff is closed (*taken false, *v untouched).
template <class T>
class OfferCase final : public detail::CaseBase {
 public:
  OfferCase(Handoff<T>* h, T* v, bool* taken) : h_(h), v_(v), taken_(taken) {}
  bool tryFire(detail::Selector& s, int i) override {
    if (!h_) return false;
    std::lock_guard lock(h_->mu_);
    if (!h_->closed_) return false;
    if (!s.claim(i)) return false;
    if (taken_) *taken_ = false;
    return true;
  }
  void attach(detail::Selector& s, int i) override {
    if (!h_) return;
    std::lock_guard lock(h_->mu_);
    h_->waiters_.add(&s);
    if (h_->closed_) return;
    h_->offers_.push_back({&s, i, v_, taken_});
    has_ = true;
    h_->waiters_.notifyAll();
  }
  void detach(detail::Selector& s) override {
    if (!h_) return;
    std::lock_guard lock(h_->mu_);
    h_->waiters_.remove(&s);
    if (!has_) return;
    // Withdraw the offer unless a taker removed it already.
    for (auto it = h_->offers_.begin(); it != h_->offers_.end(); ++it) {
      if (it->sel == &s && it->value == v_) {
        h_->offers_.erase(it);
        break;
      }
    }
    has_ = false;
  }

 private:
  Handoff<T>* h_;
  T* v_;
  bool* taken_;
  bool has_ = false;  // an entry was posted by attach
};

// Select case: takes a value from a waiting offer into *out. Fires also when
// the handoff is closed; then *ok (when given) is false.
template <class T>
class TakeCase final : public QueueCase<Handoff<T>> {
 public:
  using QueueCase<Handoff<T>>::q_;
  TakeCase(Handoff<T>* h, std::optional<T>* out, T* plain, bool* ok)
      : QueueCase<Handoff<T>>(h), out_(out), plain_(plain), ok_(ok) {}
  bool tryFire(detail::Selector& s, int i) override {
    if (!q_) return false;
    std::lock_guard lock(q_->mu_);
    std::optional<T> v;
    if (q_->takeLocked(s, i, v)) {
      if (out_) *out_ = std::move(v);
      if (plain_) *plain_ = std::move(*v);
      if (ok_) *ok_ = true;
      return true;
    }
    if (!q_->closed_ || !s.claim(i)) return false;
    if (ok_) *ok_ = false;
    return true;
  }

 private:
  std::optional<T>* out_;
  T* plain_;
  bool* ok_;
};

template <class T>
TakeCase<T> Recv(Handoff<T>& h, T* out, bool* ok = nullptr) {
  return TakeCase<T>(&h, nullptr, out, ok);
}
template <class T>
TakeCase<T> Recv(Handoff<T>* h, T* out, bool* ok = nullptr) {
  return TakeCase<T>(h, nullptr, out, ok);
}
template <class T>
TakeCase<T> Recv(Handoff<T>& h, std::optional<T>* out, bool* ok = nullptr) {
  return TakeCase<T>(&h, out, nullptr, ok);
}
template <class T>
OfferCase<T> Offer(Handoff<T>& h, T* v, bool* taken = nullptr) {
  return OfferCase<T>(&h, v, taken);
}

template <class T>
Status Handoff<T>::Offer(T v, const Context& ctx, std::optional<Clock::time_point> deadline, const Clock& clock) {
  bool taken = false;
  int got = SelectUntil(clock, deadline, OfferCase<T>(this, &v, &taken), WhenDone(ctx));
  if (got == 0) {
    if (!taken) return Fail(ErrClosed);
    return {};
  }
  if (got == 1) return Fail(*ctx.Err());
  return Fail(ErrNotTaken);
}

template <class T>
std::optional<T> Handoff<T>::TryRecv() {
  std::optional<T> v;
  bool ok = false;
  if (TrySelect(TakeCase<T>(this, &v, nullptr, &ok)) != 0 || !ok) return std::nullopt;
  return v;
}

template <class T>
Result<T> Handoff<T>::Recv(const Context& ctx) {
  std::optional<T> v;
  bool ok = false;
  if (Select(TakeCase<T>(this, &v, nullptr, &ok), WhenDone(ctx)) != 0) return Fail(*ctx.Err());
  if (!ok) return Fail(ErrClosed);
  return std::move(*v);
}

}  // namespace ostrel::base
