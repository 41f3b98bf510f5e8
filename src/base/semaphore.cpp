/*
 * Keeps cur_, the weight handed out, and a queue of callers that did not fit, both guarded by mu_.
 * Acquire takes room directly, or queues an Event and waits on it without the lock. Release lowers
 * cur_ and lets grantLocked charge and wake waiters from the front, so a woken caller's weight is
 * already counted.
 */
#include "base/semaphore.h"

#include "base/format.h"
#include "base/log.h"
#include "base/select.h"

namespace ostrel::base {

WeightedSemaphore::WeightedSemaphore(int64_t size) : size_(size) {}

Status WeightedSemaphore::Acquire(const Context& ctx, int64_t n) {
  if (auto err = ctx.Err()) return Fail(*err);
  std::unique_lock lock(mu_);
  if (n > size_) return Fail(Errorf("semaphore: weight %d exceeds size %d", n, size_));
  if (size_ - cur_ >= n && waiters_.empty()) {
    cur_ += n;
    return {};
  }
  auto ready = std::make_shared<Event>();
  auto it = waiters_.insert(waiters_.end(), Waiter{n, ready});
  lock.unlock();
  int got = Select(WhenSet(*ready), WhenDone(ctx));
  if (got == 0 && !ctx.Err()) return {};
  // The context ended: withdraw, or give back what was granted meanwhile.
  lock.lock();
  if (ready->IsSet()) {
    cur_ -= n;
  } else {
    waiters_.erase(it);
  }
  // A withdrawn head may have blocked smaller requests: with size 10 and 6 held, a head of 8 holds
  // up a 3 that fits once it leaves.
  grantLocked();
  return Fail(*ctx.Err());
}

bool WeightedSemaphore::TryAcquire(int64_t n) {
  std::lock_guard lock(mu_);
  if (size_ - cur_ >= n && waiters_.empty()) {
    cur_ += n;
    return true;
  }
  return false;
}

void WeightedSemaphore::Release(int64_t n) {
  std::lock_guard lock(mu_);
  cur_ -= n;
  if (cur_ < 0) FatalLine("semaphore: released more than held");
  grantLocked();
}

size_t WeightedSemaphore::Waiting() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

int64_t WeightedSemaphore::Held() const {
  std::lock_guard lock(mu_);
  return cur_;
}

void WeightedSemaphore::grantLocked() {
  // Strict order: the head waits for room even when later ones would fit.
  while (!waiters_.empty()) {
    auto& w = waiters_.front();
    if (size_ - cur_ < w.n) break;
    cur_ += w.n;
    w.ready->Set();
    waiters_.pop_front();
  }
}

}  // namespace ostrel::base
