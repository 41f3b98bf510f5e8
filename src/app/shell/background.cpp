/*
 * Carries work between threads for the shell: callbacks to the UI thread, timers, and background
 * runs whose failures become notices. Core::update is the common way to the UI: callbacks wait in
 * a queue until attach supplies the post function, then go straight to it. after sends its
 * callback through update, while schedule runs its own on the timer's thread. App's operations
 * take their own shared pointer to the Core before starting a thread. Locks are held just long
 * enough to change shared state and are released before a callback or post function is called.
 */
#include "app/shell/background.h"

#include <cassert>
#include <exception>
#include <thread>

#include "app/common/error_words.h"
#include "app/shell/app.h"
#include "base/format.h"

namespace ostrel::app {

#ifndef NDEBUG
// Counted per thread, so locks held by other threads do not trip the asserts in Held and noLocks.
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
  // May be called early, before a callback or post function is invoked; the destructor then finds
  // the lock no longer owned and leaves the count alone.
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

// timings.Clock must be set, as it is dereferenced here for the timer queue. The Core must also be
// owned by a shared_ptr before it is used: update, after and schedule rely on weak_from_this, and
// with no owner their callbacks would be dropped silently.
Core::Core(base::Logger& l, Timings t) : log(&l), timings(std::move(t)) {
  auto [ctx, stop] = base::WithCancel(base::Context::Background());
  bgCtx = ctx;
  bgStop = stop;
  timerQueue = std::make_unique<base::TimerQueue>(*timings.Clock);
}

Core::~Core() {
  if (bgStop) bgStop();
}

// Stops exceptions at this point, so that one failing callback is logged under its label and does
// not unwind into the UI loop or a timer thread.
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
  // The weak pointer keeps the wrapper from holding the Core alive. Whether the Core is still
  // there is decided when the callback runs, not when it is queued.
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
  // The post function is copied under the lock and called after its release, so that a post which
  // runs the callback at once does not do so with queueMu held.
  ui::PostFunc p = post;
  l.release();
  p(std::move(wrapped));
}

// Setting post and taking the queue happen under one lock, so a concurrent update either lands in
// the batch taken here or sees the new post function; no callback is left behind in the queue.
void Core::attach(ui::PostFunc p) {
  Held l(queueMu);
  post = p;
  std::vector<std::function<void()>> waiting = std::move(queue);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  queue.clear();
  l.release();
  for (auto& fn : waiting) p(std::move(fn));
}

void Core::after(base::Clock::duration d, std::function<void()> fn) {
  if (cancelled()) return;
  // Held until the handle is stored: a timer that fires at once waits for this lock in its
  // callback, so its erase cannot come before the insertion and leave a spent handle in the map.
  Held l(timersMu);
  // Tested again under the lock because cancellation may have come while waiting for it; otherwise
  // a timer could be added after stopTimers emptied the map.
  if (cancelled()) return;
  uint64_t slot = ++nextSlot;
  std::weak_ptr<Core> self = weak_from_this();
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

// The first call starts the timer and later ones are absorbed without moving it, so a steady
// stream still gets its turn. With a delay of 500 ms, calls at 0, 100 and 400 lead to one run at
// 500; a call at 600 leads to the next at 1100. The member pointers choose which pending flag and
// handle are used, both guarded by reloadMu.
void Core::schedule(bool Core::*pending, base::TimerHandle Core::*timer, base::Clock::duration delay,
                    std::function<void()> fn) {
  Held l(reloadMu);
  if (cancelled() || this->*pending) return;
  this->*pending = true;
  std::weak_ptr<Core> self = weak_from_this();
  this->*timer = timerQueue->After(delay, [self, pending, timer, fn = std::move(fn)] {
    auto c = self.lock();
    if (!c) return;
    {
      // The flag is cleared before fn runs, so an event that arrives during the run starts a new
      // timer and is not lost.
      Held t(c->reloadMu);
      (*c).*pending = false;
      (*c).*timer = base::TimerHandle();
    }
    if (c->cancelled()) return;
    noLocks();
    c->guarded("callback", fn);
  });
}

// Takes only the timers present at that moment. What keeps after and schedule from adding more
// behind it is cancelled() being true beforehand, since both test it under these same locks.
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

// ---- App's operations ----

namespace {

// Runs fn; a failure or a throw is logged "label: error" and shown as a notice.
void report(const std::shared_ptr<Core>& c, const std::string& label, const std::function<base::Status()>& fn) {
  base::Status st;
  try {
    st = fn();
  } catch (const std::exception& e) {
    st = base::Fail(base::Error(e.what()));
  } catch (...) {
    st = base::Fail(base::Error("unknown exception"));
  }
  if (st) return;
  std::string text = st.error().Text();
  c->log->Printf("%s: %s", label, text);
  // The log keeps the raw error text; the notice gets the wording made by forPerson.
  std::string notice = label + ": " + forPerson(text);
  c->update([c, notice] {
    // The notice goes through the application that is still there.
    if (c->toast) c->toast(notice);
  });
}

}  // namespace

void App::run(std::string label, std::function<base::Status()> fn) {
  std::shared_ptr<Core> c = core_;
  std::thread([c, label = std::move(label), fn = std::move(fn)] { report(c, label, fn); }).detach();
}

// Keeps runs in the order of the calls, one at a time; a failed run is reported and the next one
// still starts.
void App::runInOrder(std::string label, std::function<base::Status()> fn) {
  std::shared_ptr<Core> c = core_;
  {
    std::lock_guard<std::mutex> l(c->orderMu);
    c->ordered.emplace_back(std::move(label), std::move(fn));
    if (c->ordering) return;
    c->ordering = true;
  }
  // One thread drains the waiting runs and ends when none is left.
  std::thread([c] {
    for (;;) {
      std::pair<std::string, std::function<base::Status()>> next;
      {
        std::lock_guard<std::mutex> l(c->orderMu);
        if (c->ordered.empty()) {
          // Cleared under the same lock that found the queue empty. Were the lock released in
          // between, a run added there would see ordering still true, start no thread and stay
          // waiting.
          c->ordering = false;
          return;
        }
        next = std::move(c->ordered.front());
        c->ordered.pop_front();
      }
      // Reported outside orderMu, so that callers can add runs while a long one is under way.
      report(c, next.first, next.second);
    }
  }).detach();
}

void App::toast(std::string text) {
  std::shared_ptr<Core> c = core_;
  c->update([c, text = std::move(text)] {
    if (c->toast) c->toast(text);
  });
}

// The returned function drops the mail queries after fn ends, whether it succeeded, failed or
// threw, since the destructor of a local object posts the invalidation. The raw App pointer is
// used only inside a callback that update skips once the Core is gone.
std::function<base::Status()> App::mutate(std::function<base::Status()> fn) {
  std::weak_ptr<Core> wc = core_;
  App* self = this;
  return [wc, self, fn = std::move(fn)]() -> base::Status {
    struct Invalidate {
      std::weak_ptr<Core> wc;
      App* self;
      ~Invalidate() {
        if (auto c = wc.lock()) c->update([self = self] { self->invalidateMessageQueries(); });
      }
    } on{wc, self};
    return fn();
  };
}

// Unlike run, a throw here is logged without a notice, and the work is tracked by bgWG instead of
// a detached thread.
bool App::go(std::function<void()> fn) {
  std::shared_ptr<Core> c = core_;
  return c->bgWG.Go([c, fn = std::move(fn)] { c->guarded("background", fn); });
}

}  // namespace ostrel::app
