/*
 * Runs counted work and lets an owner wait for its end. Each class guards its counter with a mutex
 * and signals a condition variable: WaitGroup and TaskGroup when the count falls to zero,
 * ErrorGroup whenever a task ends, since a Go may be waiting for room. TaskGroup detaches its
 * threads and shares its state with them, while ErrorGroup's threads use the group itself and are
 * joined. Both bounded waits go through waitOn.
 */
#include "base/group.h"

#include <cstdlib>
#include <exception>

#include "base/event.h"
#include "base/log.h"

namespace ostrel::base {

namespace {

// Waits on cv until done() or the clock reaches deadline. A fake clock wakes
// the waiter through a watcher. The clock is read without the lock (its
// watchers take it), so a tick or a done() in that gap is seen before waiting.
template <class Pred>
bool waitOn(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Clock::time_point deadline,
            const Clock& clock, Pred done) {
  if (clock.Real()) return cv.wait_until(lock, deadline, done);
  std::mutex* mu = lock.mutex();
  uint64_t ticks = 0;  // under *mu
  lock.unlock();
  uint64_t watch = clock.Watch([mu, &cv, &ticks] {
    std::lock_guard l(*mu);
    ++ticks;
    cv.notify_all();
  });
  lock.lock();
  while (!done()) {
    // The count is noted before the clock is read. If seen is 3 and the clock jumps just after the
    // reading, ticks is 4 by the time of the wait, which returns at once and the clock is read
    // again.
    uint64_t seen = ticks;
    lock.unlock();
    bool late = clock.Now() >= deadline;
    lock.lock();
    if (late) break;
    cv.wait(lock, [&] { return done() || ticks != seen; });
  }
  bool ok = done();
  // The lock is dropped because a watcher call under way may need it. Unwatching has to come
  // before the return, as the watcher refers to ticks in this stack frame.
  lock.unlock();
  clock.Unwatch(watch);
  lock.lock();
  return ok || done();
}

}  // namespace

void WaitGroup::Add(int64_t n) {
  std::lock_guard lock(mu_);
  n_ += n;
  if (n_ < 0) FatalLine("waitgroup: negative counter");
  if (n_ == 0) cv_.notify_all();
}

int64_t WaitGroup::Count() const {
  std::lock_guard lock(mu_);
  return n_;
}

void WaitGroup::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return n_ == 0; });
}

bool WaitGroup::WaitUntil(Clock::time_point deadline, const Clock& clock) const {
  std::unique_lock lock(mu_);
  return waitOn(lock, cv_, deadline, clock, [&] { return n_ == 0; });
}

// Owned jointly by the group and each running task, so a task that outlives its TaskGroup can
// still lock mu and uncount itself.
struct TaskGroup::State {
  std::mutex mu;
  std::condition_variable cv;
  int64_t running = 0;
  bool stopping = false;
  Event stopped;
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}
TaskGroup::~TaskGroup() = default;

bool TaskGroup::Go(std::function<void()> fn) {
  {
    // Counting under the same lock as the stopping check is what makes
    // "no task starts after Stop began" hold.
    std::lock_guard lock(state_->mu);
    if (state_->stopping) return false;
    ++state_->running;
  }
  std::thread([st = state_, fn = std::move(fn)]() mutable {
    try {
      fn();
    } catch (const std::exception& e) {
      Logf("task: %s", e.what());
    } catch (...) {
      Logf("task: unknown exception");
    }
    // Destroys the function and what it captured before the count drops, so a waiter that sees
    // zero knows those captures are released too.
    fn = nullptr;
    std::lock_guard lock(st->mu);
    if (--st->running == 0) st->cv.notify_all();
  }).detach();
  return true;
}

bool TaskGroup::Stop() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping) return false;
    state_->stopping = true;
  }
  // Set after the flag, so whoever is woken by the event already finds Go refusing.
  state_->stopped.Set();
  return true;
}

bool TaskGroup::Stopping() const {
  std::lock_guard lock(state_->mu);
  return state_->stopping;
}

const Event& TaskGroup::Stopped() const { return state_->stopped; }

int64_t TaskGroup::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

bool TaskGroup::WaitUntil(Clock::time_point deadline, const Clock& clock) const {
  std::unique_lock lock(state_->mu);
  return waitOn(lock, state_->cv, deadline, clock, [&] { return state_->running == 0; });
}

void TaskGroup::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->running == 0; });
}

ErrorGroup::ErrorGroup(const Context& parent, size_t limit) : limit_(limit) {
  auto [ctx, cancel] = WithCancel(parent);
  ctx_ = ctx;
  cancel_ = cancel;
}

// The threads hold this, and destroying a std::thread that is still joinable would terminate the
// program.
ErrorGroup::~ErrorGroup() { (void)Wait(); }

void ErrorGroup::Go(std::function<Status(const Context&)> fn) {
  std::unique_lock lock(mu_);
  if (limit_ > 0) cv_.wait(lock, [&] { return active_ < limit_; });
  // The slot is taken under the same lock as the check, before the thread exists, so two callers
  // can't both claim the last one.
  ++active_;
  threads_.emplace_back([this, fn = std::move(fn)] {
    Status st;
    try {
      st = fn(ctx_);
    } catch (const std::exception& e) {
      st = Fail(Error(std::string("task: ") + e.what()));
    } catch (...) {
      st = Fail(Error("task: unknown exception"));
    }
    bool first = false;
    {
      std::lock_guard l(mu_);
      if (!st && !first_) {
        first_ = st.error();
        first = true;
      }
      --active_;
      cv_.notify_all();
    }
    // Called after mu_ is released, so whatever the cancellation sets off can take the lock.
    if (first) cancel_();
  });
}

Status ErrorGroup::Wait() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    // The handles are moved out and joined without the lock, because each ending task needs mu_ to
    // record its result; joining under it would deadlock. A later call finds no handles left.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  std::lock_guard lock(mu_);
  if (!waited_) {
    waited_ = true;
    cancel_();
  }
  if (first_) return Fail(*first_);
  return {};
}

}  // namespace ostrel::base
