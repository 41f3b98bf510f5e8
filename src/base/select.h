// The one waiting model: every waitable primitive gives Select a case, and
// Select waits for the first ready case or a deadline. Cases: WhenSet (Event,
// Once::Done), WhenDone (Context), WhenTime (a timer: a time on a clock),
// Take (Wake, Slot), Recv/Send (Channel), Recv/Offer (Handoff).
//
//   int got = SelectUntil(clock, deadline,
//                         Recv(urgent, &job), Recv(jobs, &job),
//                         Take(wake, &full), Take(manual),
//                         WhenTime(clock, keepAliveAt), WhenDone(ctx));
//
// Rules every case keeps:
// - Fixed priority: when several cases are ready, the first in argument order
//   wins, so a run is deterministic given the same states.
// - Exactly one case takes effect: a Recv that is not chosen consumes nothing,
//   an Offer that is not chosen is never taken (withdrawn atomically).
// - A case made from a null source never fires (an absent signal).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/event.h"

namespace ostrel::base {

// Select's result when the deadline came first (or, for TrySelect, nothing was ready).
inline constexpr int kTimedOut = -1;

namespace detail {

class CaseBase;

// The state of one Select call: who won, and how to wake its thread.
class Selector {
 public:
  // Wakes the selecting thread; safe from any thread, any lock held but this one's.
  void notify();
  // Makes case i the winner unless one was chosen; true when it was.
  bool claim(int i);
  int chosen() const;
  std::mutex mu;  // innermost lock: taken under a primitive's lock, never the reverse
  std::condition_variable cv;
  bool notified = false;
  int won = kNone;
  static constexpr int kNone = kTimedOut - 1;
};

// One case of a Select. tryFire performs the case's effect when it is ready
// and the selector can be claimed for it; attach and detach register the
// selector with the source for the time Select sleeps.
class CaseBase {
 public:
  virtual ~CaseBase() = default;
  virtual bool tryFire(Selector& s, int i) = 0;
  virtual void attach(Selector& s, int i) = 0;
  virtual void detach(Selector& s) = 0;
  // A time on the real clock when the case becomes ready by itself, if any.
  virtual std::optional<Clock::time_point> realWake() const { return std::nullopt; }
};

// The selectors waiting on one primitive; guarded by that primitive's lock.
class WaitList {
 public:
  void add(Selector* s) { list_.push_back(s); }
  void remove(Selector* s);
  void notifyAll();
  size_t size() const { return list_.size(); }

 private:
  std::vector<Selector*> list_;
};

int run(CaseBase** cases, int n, const Clock* clock, std::optional<Clock::time_point> deadline, bool block);

// Fires when an Event is set.
class EventCase final : public CaseBase {
 public:
  explicit EventCase(const Event* e) : e_(e) {}
  bool tryFire(Selector& s, int i) override;
  void attach(Selector& s, int i) override;
  void detach(Selector& s) override;

 private:
  const Event* e_;
  uint64_t id_ = 0;
};

// Fires once a clock reaches a time.
class TimeCase final : public CaseBase {
 public:
  TimeCase(const Clock* c, std::optional<Clock::time_point> t) : clock_(c), t_(t) {}
  bool tryFire(Selector& s, int i) override;
  void attach(Selector& s, int i) override;
  void detach(Selector& s) override;
  std::optional<Clock::time_point> realWake() const override;

 private:
  const Clock* clock_;
  std::optional<Clock::time_point> t_;
  uint64_t watch_ = 0;
};

}  // namespace detail

// Ready once clock has reached t, and from then on (a timer as a case: several
// timers in one Select each have their own index). No time never fires.
inline detail::TimeCase WhenTime(const Clock& clock, std::optional<Clock::time_point> t) {
  return detail::TimeCase(&clock, t);
}
inline detail::TimeCase WhenTime(std::optional<Clock::time_point> t) { return detail::TimeCase(&SystemClock(), t); }

// Ready once the event is set; consumes nothing.
inline detail::EventCase WhenSet(const Event& e) { return detail::EventCase(&e); }
inline detail::EventCase WhenSet(const Event* e) { return detail::EventCase(e); }
// Ready once the context has ended (cancelled or past its deadline).
inline detail::EventCase WhenDone(const Context& ctx) { return detail::EventCase(&ctx.Done()); }

// Blocks until one case fires; returns its index (0-based, argument order).
template <class... C>
int Select(C&&... cases) {
  detail::CaseBase* list[] = {&cases...};
  return detail::run(list, sizeof...(C), nullptr, std::nullopt, true);
}

// As Select, but returns kTimedOut once clock reaches deadline with no case
// fired; no deadline waits without limit. Cases ready at the deadline still
// win over the time-out. The clock may be a FakeClock: then only its jumps
// end the wait, never real time.
template <class... C>
int SelectUntil(const Clock& clock, std::optional<Clock::time_point> deadline, C&&... cases) {
  detail::CaseBase* list[] = {&cases...};
  return detail::run(list, sizeof...(C), &clock, deadline, true);
}
template <class... C>
int SelectUntil(std::optional<Clock::time_point> deadline, C&&... cases) {
  return SelectUntil(SystemClock(), deadline, std::forward<C>(cases)...);
}
template <class... C>
int SelectFor(Clock::duration d, C&&... cases) {
  return SelectUntil(SystemClock(), SystemClock().Now() + d, std::forward<C>(cases)...);
}

// Fires the first ready case without waiting; kTimedOut when none is ready.
// An Offer is taken only by a waiting receiver, so TrySelect never completes one
// (it reports a closed handoff, though).
template <class... C>
int TrySelect(C&&... cases) {
  detail::CaseBase* list[] = {&cases...};
  return detail::run(list, sizeof...(C), nullptr, std::nullopt, false);
}

}  // namespace ostrel::base
