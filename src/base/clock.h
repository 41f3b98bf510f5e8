// Clocks, and which serves what.
//
// Clock (monotonic, never jumps back): everything measured from now on —
// context deadlines (WithDeadline, WithTimeout), connection deadlines
// (net::Conn), Select time-outs, timers (TimerQueue, Ticker), back-offs and
// waits. SystemClock() is the real one; a FakeClock moves only when a test
// moves it, so code waiting for seconds or minutes is tested without waiting.
//
// WallClock (civil time, may jump with the system's time): instants compared
// with stored times or shown — due times of queued mail, token expiry, daily
// counters, log line stamps. SystemWallClock() reads the system's time in the
// local zone; a FakeWallClock stands where a test sets and advances it.
//
// A wait is always on a Clock: a wall time becomes a wait only as the
// difference to the wall clock's Now(), read once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "base/time.h"

namespace ostrel::base {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual time_point Now() const = 0;
  // True when time moves by itself: waiters then sleep on the real clock.
  // A clock that is not real moves only by jumps, announced to watchers.
  virtual bool Real() const = 0;
  // Runs fn after every jump of a clock that is not real (never for a real
  // one); fn must not block. Returns an id for Unwatch; 0 for a real clock.
  virtual uint64_t Watch(std::function<void()> fn) const;
  // Removes a watcher; on return it is not running and never runs again.
  virtual void Unwatch(uint64_t id) const;
};

// The process's monotonic clock (std::chrono::steady_clock).
const Clock& SystemClock();

// A clock that stands still until Advance or Set; starts at a fixed instant
// far from the epoch. Safe to use from any thread.
class FakeClock final : public Clock {
 public:
  FakeClock();
  time_point Now() const override;
  bool Real() const override { return false; }
  uint64_t Watch(std::function<void()> fn) const override;
  void Unwatch(uint64_t id) const override;

  // Moves the clock forward by d (a negative d is ignored) and tells watchers.
  void Advance(duration d);
  // Moves the clock to t when t is later than now; earlier is ignored (monotonic).
  void Set(time_point t);

 private:
  void notify();
  mutable std::mutex mu_;
  time_point now_;
  mutable std::recursive_mutex watchMu_;  // held while watchers run, so Unwatch waits
  mutable std::map<uint64_t, std::function<void()>> watchers_;
  mutable uint64_t nextId_ = 1;
};

// Periodic deadlines for Select: a ticker is a deadline, not a thread. Next()
// is the coming tick; after it passes, Advance() moves to the first tick
// after now, so a late reader skips missed ticks instead of bunching them.
class Ticker {
 public:
  // The first tick comes one period after now. period must be positive.
  Ticker(const Clock& clock, Clock::duration period);
  Clock::time_point Next() const { return next_; }
  // True when Next() has passed.
  bool Due() const { return clock_->Now() >= next_; }
  void Advance();
  // Starts over: the next tick one period after now.
  void Reset();
  void Reset(Clock::duration period);

 private:
  const Clock* clock_;
  Clock::duration period_;
  Clock::time_point next_;
};

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual Time Now() const = 0;
};

// The system's time in the local zone (Time::Now()).
const WallClock& SystemWallClock();

// A wall clock that stands still until Set or Advance; starts at the zero
// time. Safe to use from any thread.
class FakeWallClock final : public WallClock {
 public:
  FakeWallClock() = default;
  explicit FakeWallClock(Time t) : now_(t) {}
  Time Now() const override;
  // Unlike a Clock, a wall clock may be set back.
  void Set(Time t);
  void Advance(Duration d);

 private:
  mutable std::mutex mu_;
  Time now_;
};

}  // namespace ostrel::base
