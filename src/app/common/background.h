// The timings of the application's background work and its shutdown, and the
// part of the application that background threads may hold on to.
#pragma once

#include <atomic>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/group.h"
#include "base/log.h"
#include "base/timer_queue.h"
#include "ui/core/dispatch.h"

namespace ostrel::store {
class Store;
}

namespace ostrel::app {

using namespace std::chrono_literals;

struct Timings {
  base::Clock::duration Debounce = 150ms;       // structural engine changes
  base::Clock::duration BodiesDebounce = 1s;    // stored bodies
  base::Clock::duration SectionRate = 2s;       // side sections reload at most this often
  base::Clock::duration BackgroundWait = 3s;    // shutdown's wait for counted work
  // A changed composer saves its draft by itself this often, once the
  // person has paused for DraftIdle: a crash loses at most that much.
  base::Clock::duration DraftAutosave = 2min;
  base::Clock::duration DraftIdle = 5s;
  // Delayed calls, debounces and the shutdown waits run on it.
  const base::Clock* Clock = &base::SystemClock();
  // Civil time: send times of queued mail and what is shown from them.
  const base::WallClock* Wall = &base::SystemWallClock();
  // Called once shutdown's background deadline is set (tests move a fake clock).
  std::function<void()> Waiting;
};

// What outlives the application object while work it started still runs:
// background threads and timer callbacks hold it (the timers weakly), never
// the UI objects, which they reach only through posted functions.
struct Core : std::enable_shared_from_this<Core> {
  Core(base::Logger& log, Timings t);
  ~Core();

  base::Logger* log;
  Timings timings;
  std::shared_ptr<store::Store> store;

  base::Context bgCtx;
  base::CancelFunc bgStop;
  base::TaskGroup bgWG;
  std::unique_ptr<base::TimerQueue> timerQueue;

  // The UI queue: functions wait here until a UI context exists.
  std::mutex queueMu;
  std::vector<std::function<void()>> queue;
  ui::PostFunc post;
  // Shows a notice on the UI thread; set by the application.
  std::function<void(const std::string&)> toast;
  // Set when the application object is destroyed: what was posted for it
  // reaches a gone object, so it is dropped, whichever view's queue holds it.
  std::atomic<bool> gone{false};

  // Debounced reloads.
  std::mutex reloadMu;
  bool reloadPending = false;
  base::TimerHandle reloadTimer;
  bool bodiesPending = false;
  base::TimerHandle bodiesTimer;
  std::set<int64_t> bodies;

  // Delayed calls of after, one slot each.
  std::mutex timersMu;
  uint64_t nextSlot = 0;
  std::map<uint64_t, base::TimerHandle> timers;

  // The runs that land one after another (App::runInOrder): waiting ones,
  // and whether a thread is draining them.
  std::mutex orderMu;
  std::deque<std::pair<std::string, std::function<base::Status()>>> ordered;
  bool ordering = false;

  // Runs fn on the UI thread later, never on the caller's stack.
  void update(std::function<void()> fn);
  // Sets the UI context's post function and posts what waited, in order.
  void attach(ui::PostFunc p);
  void after(base::Clock::duration d, std::function<void()> fn);
  // Coalesces a burst: fn runs once, delay after the first call, on the timer thread.
  void schedule(bool Core::*pending, base::TimerHandle Core::*timer, base::Clock::duration delay,
                std::function<void()> fn);
  void stopTimers();
  // Runs fn, logging what it throws.
  void guarded(const char* what, const std::function<void()>& fn) const;
  bool cancelled() const { return bgCtx.Ended(); }

#ifndef NDEBUG
  // Which of the three locks this thread holds, to assert they never nest.
  static thread_local int locksHeld;
#endif
};

}  // namespace ostrel::app
