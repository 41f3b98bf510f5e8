// Delayed callbacks on one thread, on an injectable clock: with a FakeClock,
// tests move time by hand and never wait for real seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.h"

namespace ostrel::base {

namespace detail {
struct TimerCore;
}

// A pending callback of a TimerQueue. Default-constructed handles refer to nothing.
class TimerHandle {
 public:
  TimerHandle() = default;
  // Cancels the callback: true when it had not started (it never will);
  // false when it ran, is running or was cancelled already. On return the
  // callback is not running, unless Cancel is called from inside it.
  bool Cancel();
  // True while the callback waits for its time.
  bool Pending() const;

 private:
  friend class TimerQueue;
  std::shared_ptr<detail::TimerCore> core_;
  uint64_t id_ = 0;
};

class TimerQueue {
 public:
  // Runs callbacks on its own thread, timed by clock (which must outlive the queue).
  explicit TimerQueue(const Clock& clock = SystemClock());
  // Cancels what is pending and joins the thread (after a running callback ends).
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs fn once on the queue's thread when the clock reaches now + d (at
  // once for d <= 0). Callbacks due at the same time run in the order they
  // were added. fn must not block for long: it delays every later callback.
  TimerHandle After(Clock::duration d, std::function<void()> fn);
  TimerHandle At(Clock::time_point t, std::function<void()> fn);

  // Blocks until every callback due at the clock's current time has run
  // (tests call it after FakeClock::Advance). Not from inside a callback.
  void Flush();
  // Number of callbacks waiting for their time.
  size_t Pending() const;
  const Clock& clock() const { return *clock_; }

  // A process-wide queue on the system clock, never destroyed.
  static TimerQueue& Default();

 private:
  const Clock* clock_;
  std::shared_ptr<detail::TimerCore> core_;
};

}  // namespace ostrel::base
