/*
 * Moves work between background threads, timers and the UI thread, and lets shutdown cut it short.
 * update posts to the UI, or queues until attach supplies the post function; after waits on a
 * timer and then goes through update, while schedule runs its function on the timer thread itself.
 * Callbacks hold the Core weakly, so it must be owned by a shared_ptr.
 */
#include "app/common/background.h"

#include <cassert>
#include <exception>
#include <thread>

namespace ostrel::app {

#ifndef NDEBUG
thread_local int Core::locksHeld = 0;
#endif

namespace {

// One of the three locks; debug builds check that no thread holds two, and
// that none is held while a callback runs (see noLocks).
class Held {
 public:
  explicit Held(std::mutex& mu) : l_(mu) {
#ifndef NDEBUG
    assert(Core::locksHeld == 0 && "queueMu, reloadMu and timersMu never nest");
    ++Core::locksHeld;
#endif
  }
  ~Held() { release(); }
  // Does nothing the second time, so the destructor may follow an early release and the debug
  // count still drops once.
  void release() {
    if (!l_.owns_lock()) return;
    l_.unlock();
#ifndef NDEBUG
    --Core::locksHeld;
#endif
  }

 private:
  std::unique_lock<std::mutex> l_;
};

void noLocks() {
#ifndef NDEBUG
  assert(Core::locksHeld == 0 && "no lock is held while a callback runs");
#endif
}

}  // namespace

Core::Core(base::Logger& l, Timings t) : log(&l), timings(std::move(t)) {
  auto [ctx, stop] = base::WithCancel(base::Context::Background());
  bgCtx = ctx;
  bgStop = stop;
  // Built last because it needs the clock from timings, which must not be null.
  timerQueue = std::make_unique<base::TimerQueue>(*timings.Clock);
}

Core::~Core() {
  if (bgStop) bgStop();
}

void Core::guarded(const char* what, const std::function<void()>& fn) const {
  try {
    fn();
  } catch (const std::exception& e) {
    log->Printf("%s: %s", what, e.what());
  } catch (...) {
    log->Printf("%s: unknown exception", what);
  }
}

void Core::update(std::function<void()> fn) {
  if (!fn) return;
  auto wrapped = [self = weak_from_this(), fn = std::move(fn)] {
    noLocks();
    // Without its core the application is gone too.
    auto c = self.lock();
    if (!c || c->gone) return;
    c->guarded("callback", fn);
  };
  Held l(queueMu);
  if (!post) {
    queue.push_back(std::move(wrapped));
    return;
  }
  // post is copied and the lock released first, so the UI's function never runs under queueMu.
  ui::PostFunc p = post;
  l.release();
  p(std::move(wrapped));
}

void Core::attach(ui::PostFunc p) {
  Held l(queueMu);
  post = p;
  std::vector<std::function<void()>> waiting = std::move(queue);
  // A moved-from vector has an unspecified content, so it is emptied explicitly.
  queue.clear();
  l.release();
  for (auto& fn : waiting) p(std::move(fn));
}

void Core::after(base::Clock::duration d, std::function<void()> fn) {
  if (cancelled()) return;
  Held l(timersMu);
  if (cancelled()) return;
  uint64_t slot = ++nextSlot;
  std::weak_ptr<Core> self = weak_from_this();
  // timersMu is held until the handle is stored; a callback that fires at once waits for it and so
  // finds its slot to erase.
  timers[slot] = timerQueue->After(d, [self, slot, fn = std::move(fn)]() mutable {
    auto c = self.lock();
    if (!c) return;
    {
      Held t(c->timersMu);
      c->timers.erase(slot);
    }
    if (c->cancelled()) return;
    c->update(std::move(fn));
  });
}

void Core::schedule(bool Core::*pending, base::TimerHandle Core::*timer, base::Clock::duration delay,
                    std::function<void()> fn) {
  Held l(reloadMu);
  // With a delay of 150 ms, calls at 0, 50 and 100 ms give one run at 150 ms, with the first
  // call's fn.
  if (cancelled() || this->*pending) return;
  this->*pending = true;
  std::weak_ptr<Core> self = weak_from_this();
  this->*timer = timerQueue->After(delay, [self, pending, timer, fn = std::move(fn)] {
    auto c = self.lock();
    if (!c) return;
    {
      // pending is cleared before fn runs, so a change that arrives during fn schedules another
      // run.
      Held t(c->reloadMu);
      (*c).*pending = false;
      (*c).*timer = base::TimerHandle();
    }
    if (c->cancelled()) return;
    noLocks();
    c->guarded("callback", fn);
  });
}

void Core::stopTimers() {
  // Cancel waits for a running callback, which takes these locks itself:
  // the handles are taken out first and cancelled with no lock held.
  std::vector<base::TimerHandle> stop;
  {
    Held l(reloadMu);
    stop.push_back(std::exchange(reloadTimer, {}));
    stop.push_back(std::exchange(bodiesTimer, {}));
    reloadPending = false;
    bodiesPending = false;
  }
  {
    Held l(timersMu);
    for (auto& [slot, h] : timers) stop.push_back(h);
    timers.clear();
  }
  for (auto& h : stop) h.Cancel();
}

}  // namespace ostrel::app
