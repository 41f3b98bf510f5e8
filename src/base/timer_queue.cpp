/*
 * Runs delayed callbacks one at a time on a dedicated thread, ordered by due time and then by
 * insertion. The queue object, its handles and the runner thread share one core through a
 * shared_ptr, and its mutex guards the pending timers. Adding a timer files it in two maps and
 * wakes the runner, which removes each due entry, runs it unlocked and then signals whoever waits
 * in Cancel or Flush.
 */
#include "base/timer_queue.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace ostrel::base {

namespace detail {

struct TimerCore {
  using Key = std::pair<Clock::time_point, uint64_t>;
  const Clock* clock;
  std::mutex mu;
  std::condition_variable cv;       // wakes the runner
  std::condition_variable doneCv;   // wakes Cancel and Flush
  // Sorted by time, then id, so begin() is the next to run. byId gives the time needed to rebuild
  // a key from an id; both maps must change together under mu.
  std::map<Key, std::function<void()>> queue;
  std::map<uint64_t, Clock::time_point> byId;
  uint64_t nextId = 1;
  uint64_t running = 0;  // id of the callback being run
  bool stop = false;
  bool idle = true;  // the runner has nothing due at the time it last looked
  std::thread::id runner;
  std::thread thread;
  uint64_t watch = 0;

  void loop() {
    std::unique_lock lock(mu);
    runner = std::this_thread::get_id();
    while (!stop) {
      auto now = clock->Now();
      if (!queue.empty() && queue.begin()->first.first <= now) {
        idle = false;
        auto it = queue.begin();
        uint64_t id = it->first.second;
        auto fn = std::move(it->second);
        queue.erase(it);
        byId.erase(id);
        running = id;
        // The callback may call At, Cancel or Pending on this queue, which would deadlock on mu if
        // it were still held.
        lock.unlock();
        fn();
        fn = nullptr;  // its captures die outside the lock too
        lock.lock();
        running = 0;
        doneCv.notify_all();
        continue;
      }
      idle = true;
      doneCv.notify_all();
      if (queue.empty()) {
        cv.wait(lock);
      } else if (clock->Real()) {
        // A copy: a cancel may remove the entry while the lock is released.
        const auto when = queue.begin()->first.first;
        cv.wait_until(lock, when);
      } else {
        cv.wait(lock);  // a fake clock announces its jumps
      }
    }
  }
};

}  // namespace detail

bool TimerHandle::Cancel() {
  if (!core_) return false;
  std::unique_lock lock(core_->mu);
  auto it = core_->byId.find(id_);
  if (it != core_->byId.end()) {
    core_->queue.erase({it->second, id_});
    core_->byId.erase(it);
    return true;
  }
  // A callback that cancels itself must not wait here, as it would wait for its own end.
  if (core_->running == id_ && core_->runner != std::this_thread::get_id()) {
    core_->doneCv.wait(lock, [&] { return core_->running != id_; });
  }
  return false;
}

bool TimerHandle::Pending() const {
  if (!core_) return false;
  std::lock_guard lock(core_->mu);
  return core_->byId.count(id_) != 0;
}

TimerQueue::TimerQueue(const Clock& clock) : clock_(&clock), core_(std::make_shared<detail::TimerCore>()) {
  core_->clock = clock_;
  // Both lambdas hold the core by shared_ptr, so it stays alive even if the queue is destroyed
  // from one of its callbacks.
  auto core = core_;
  core_->watch = clock.Watch([core] {
    std::lock_guard lock(core->mu);
    core->idle = false;
    core->cv.notify_all();
  });
  core_->thread = std::thread([core] { core->loop(); });
}

TimerQueue::~TimerQueue() {
  clock_->Unwatch(core_->watch);
  {
    std::lock_guard lock(core_->mu);
    core_->stop = true;
    core_->queue.clear();
    core_->byId.clear();
    core_->cv.notify_all();
  }
  if (core_->thread.get_id() == std::this_thread::get_id()) {
    core_->thread.detach();  // destroyed from its own callback; the core outlives it
  } else {
    core_->thread.join();
  }
}

TimerHandle TimerQueue::At(Clock::time_point t, std::function<void()> fn) {
  TimerHandle h;
  h.core_ = core_;
  std::lock_guard lock(core_->mu);
  if (core_->stop) return h;
  h.id_ = core_->nextId++;
  core_->queue.emplace(detail::TimerCore::Key{t, h.id_}, std::move(fn));
  core_->byId.emplace(h.id_, t);
  core_->idle = false;
  core_->cv.notify_all();
  return h;
}

TimerHandle TimerQueue::After(Clock::duration d, std::function<void()> fn) { return At(clock_->Now() + d, std::move(fn)); }

void TimerQueue::Flush() {
  std::unique_lock lock(core_->mu);
  // Clearing idle makes the runner look at the clock again before Flush may return. The due test
  // below covers a clock that moves on after that look.
  core_->idle = false;
  core_->cv.notify_all();
  core_->doneCv.wait(lock, [&] {
    if (core_->stop) return true;
    bool due = !core_->queue.empty() && core_->queue.begin()->first.first <= clock_->Now();
    return core_->idle && core_->running == 0 && !due;
  });
}

size_t TimerQueue::Pending() const {
  std::lock_guard lock(core_->mu);
  return core_->queue.size();
}

TimerQueue& TimerQueue::Default() {
  static auto* q = new TimerQueue(SystemClock());
  return *q;
}

}  // namespace ostrel::base
