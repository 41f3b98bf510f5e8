/*
 * Queues functions from any thread in one locked deque and runs them on the thread that calls
 * Drain. A post that finds the queue empty calls the waker; later posts rely on that same wake-up.
 * Queued functions and the waker are called with the lock released, so they may post again without
 * a deadlock.
 */
#include "ui/core/dispatch.h"

#include <exception>
#include <utility>

#include "base/log.h"

namespace ostrel::ui {

Dispatcher& Dispatcher::UI() {
  static Dispatcher* d = new Dispatcher();  // never destroyed: posts during exit stay safe
  return *d;
}

void Dispatcher::Post(std::function<void()> fn) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return;
    if (queue_.empty()) wake = waker_;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
  if (wake) wake();
}

size_t Dispatcher::Drain() {
  size_t n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (queue_.empty()) return n;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Drained from Qt's event loop, which exceptions must not cross.
    try {
      Batch(fn);
    } catch (const std::exception& e) {
      base::Logf("ui: posted function failed: %s", e.what());
    } catch (...) {
      base::Logf("ui: posted function failed");
    }
    ++n;
  }
}

bool Dispatcher::Pending() const {
  std::lock_guard<std::mutex> l(mu_);
  return !queue_.empty();
}

void Dispatcher::SetWaker(std::function<void()> fn) {
  bool wake;
  {
    std::lock_guard<std::mutex> l(mu_);
    waker_ = fn;
    // Posts made before a waker was set woke nobody, and later ones find the queue non-empty, so
    // the new waker has to be called here.
    wake = !queue_.empty();
  }
  if (wake && fn) fn();
}

void Dispatcher::Close() {
  // Outlives the lock below, so captured objects are destroyed with mu_ free and a destructor may
  // post.
  std::deque<std::function<void()>> drop;
  {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    drop.swap(queue_);
    waker_ = nullptr;
  }
}

void Dispatcher::Reopen() {
  std::lock_guard<std::mutex> l(mu_);
  closed_ = false;
  waker_ = nullptr;
}

void Dispatcher::BeginWork() {
  std::lock_guard<std::mutex> l(mu_);
  ++working_;
}

void Dispatcher::EndWork() {
  {
    std::lock_guard<std::mutex> l(mu_);
    --working_;
  }
  cv_.notify_all();
}

size_t Dispatcher::Working() const {
  std::lock_guard<std::mutex> l(mu_);
  return working_;
}

bool Dispatcher::WaitQuiet(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait_until(l, until, [&] { return !queue_.empty() || working_ == 0; });
  return queue_.empty() && working_ == 0;
}

PostFunc PostTo(const Scope& scope) {
  std::weak_ptr<detail::Owner> w = scope.Weak();
  return [w](std::function<void()> fn) {
    // The scope is checked when the function runs, since it can be disposed while the function
    // waits in the queue.
    Dispatcher::UI().Post([w, fn = std::move(fn)] {
      auto o = w.lock();
      if (o && !o->disposed) fn();
    });
  };
}

PostFunc PostToUI() {
  return [](std::function<void()> fn) { Dispatcher::UI().Post(std::move(fn)); };
}

}  // namespace ostrel::ui
