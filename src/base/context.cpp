/*
 * Ends contexts by a cancel function, by a deadline, or because the parent ended. A Context is a
 * handle on a shared State, and each of these paths leads to State::cancel, where the first
 * caller's error stays. A child hooks a callback on its parent's event, so an end travels down and
 * never up. Deadlines on a real clock wait in one timer thread; those on other clocks are checked
 * by a watcher after each jump.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace ostrel::base {

const Error ErrCanceled("context canceled");
const Error ErrDeadlineExceeded("context deadline exceeded");

struct Context::State {
  Event done;
  std::mutex mu;
  std::optional<Error> err;
  std::optional<Clock::time_point> deadline;
  // Held by address, here and in the expiry watcher, so a clock must outlive the contexts that use
  // it.
  const Clock* clock = &SystemClock();
  CancelRegistration parentReg;
  uint64_t timerId = 0;  // in the deadline timer (the system clock)
  uint64_t watchId = 0;  // on a clock that is not real

  ~State() {
    if (watchId != 0) clock->Unwatch(watchId);
  }
  void cancel(const Error& e);
};

namespace {

// One thread ends every context whose deadline has passed. It is never joined:
// contexts may be released during static destruction.
class DeadlineTimer {
 public:
  static DeadlineTimer& get() {
    static DeadlineTimer* t = new DeadlineTimer();
    return *t;
  }

  uint64_t add(Clock::time_point t, std::weak_ptr<Context::State> s) {
    std::lock_guard lock(mu_);
    uint64_t id = next_++;
    // The id in the key keeps contexts with equal deadlines apart, and the weak pointer lets a
    // context be released before its time.
    queue_.emplace(Key{t, id}, std::move(s));
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    cv_.notify_one();
    return id;
  }

  void remove(Clock::time_point t, uint64_t id) {
    std::lock_guard lock(mu_);
    queue_.erase(Key{t, id});
  }

 private:
  using Key = std::pair<Clock::time_point, uint64_t>;

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto it = queue_.begin();
      // A copy: the entry may be removed while the lock is released.
      const Clock::time_point when = it->first.first;
      if (SystemClock().Now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      auto s = it->second.lock();
      // Erased and unlocked before the call, since cancel comes back into remove, which takes this
      // same mutex; by then the entry is gone and its erase does nothing.
      queue_.erase(it);
      lock.unlock();
      if (s) s->cancel(ErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::weak_ptr<Context::State>> queue_;
  uint64_t next_ = 1;
  bool started_ = false;
};

const Event& neverEvent() {
  static Event* e = new Event();
  return *e;
}

}  // namespace

void Context::State::cancel(const Error& e) {
  uint64_t timer, watch;
  {
    std::lock_guard lock(mu);
    if (err) return;
    // Set before the event, so whoever wakes on done finds Err filled.
    err = e;
    timer = timerId;
    watch = std::exchange(watchId, 0);
  }
  // Called without mu: a fake clock's Unwatch waits for a running watcher, and that watcher may
  // itself be waiting for mu in cancel.
  if (watch != 0) clock->Unwatch(watch);
  done.Set();
  CancelRegistration reg;
  {
    std::lock_guard lock(mu);
    reg = std::move(parentReg);
  }
  reg.Reset();
  if (timer != 0) DeadlineTimer::get().remove(*deadline, timer);
}

Context::Context() = default;

std::optional<Error> Context::Err() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->err;
}

const Event& Context::Done() const { return state_ ? state_->done : neverEvent(); }

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

const Clock& Context::DeadlineClock() const { return state_ ? *state_->clock : SystemClock(); }

CancelRegistration Context::OnCancel(std::function<void()> fn) const {
  CancelRegistration reg;
  if (!state_) return reg;
  uint64_t id = state_->done.AddCallback(std::move(fn));
  if (id != 0) {
    reg.state_ = state_;
    reg.id_ = id;
  }
  return reg;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void CancelRegistration::Reset() {
  if (state_ && id_ != 0) state_->done.RemoveCallback(id_);
  state_.reset();
  id_ = 0;
}

namespace {

std::shared_ptr<Context::State> childOf(const Context& parent) {
  auto s = std::make_shared<Context::State>();
  s->deadline = parent.Deadline();
  s->clock = &parent.DeadlineClock();
  std::weak_ptr<Context::State> weak = s;
  // The parent may already have ended: then the callback runs at once.
  auto reg = parent.OnCancel([weak, parent] {
    if (auto c = weak.lock()) c->cancel(parent.Err().value_or(ErrCanceled));
  });
  std::lock_guard lock(s->mu);
  // If the child ended meanwhile, cancel may already have passed the point where it takes
  // parentReg; reg is then dropped here instead of being stored.
  if (!s->err) s->parentReg = std::move(reg);
  return s;
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = childOf(parent);
  std::weak_ptr<Context::State> weak = s;
  return {Context(s), [weak] {
            if (auto c = weak.lock()) c->cancel(ErrCanceled);
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point t, const Clock& clock) {
  auto s = childOf(parent);
  // A later time on the same clock changes nothing: with the parent due at 10 s and t at 15 s, the
  // child keeps 10 s and ends with its parent. Times on different clocks can't be compared, so
  // there t replaces the inherited deadline, and the parent's still acts through its callback.
  if (!s->deadline || s->clock != &clock || t < *s->deadline) {
    s->deadline = t;
    s->clock = &clock;
    if (clock.Now() >= t) {
      s->cancel(ErrDeadlineExceeded);
    } else if (clock.Real()) {
      uint64_t id = DeadlineTimer::get().add(t, s);
      std::lock_guard lock(s->mu);
      s->timerId = id;
    } else {
      std::weak_ptr<Context::State> weak = s;
      auto expire = [weak, t, &clock] {
        if (clock.Now() < t) return;
        if (auto c = weak.lock()) c->cancel(ErrDeadlineExceeded);
      };
      uint64_t id = clock.Watch(expire);
      bool kept;
      {
        std::lock_guard lock(s->mu);
        // A cancel that came before this saw watchId 0 and removed nothing, so the watcher is
        // removed below; a later one finds the id.
        kept = !s->err;
        if (kept) s->watchId = id;
      }
      if (!kept) clock.Unwatch(id);
      expire();  // the clock may have jumped before the watcher was in place
    }
  }
  std::weak_ptr<Context::State> weak = s;
  return {Context(s), [weak] {
            if (auto c = weak.lock()) c->cancel(ErrCanceled);
          }};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d, const Clock& clock) {
  return WithDeadline(parent, clock.Now() + d, clock);
}

}  // namespace ostrel::base
