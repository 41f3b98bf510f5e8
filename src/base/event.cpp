/*
 * Implements a latch whose mutex guards the flag, the callback map and the id of the callback in
 * progress. One condition variable serves both threads waiting for the flag and a removal waiting
 * for a running callback to finish. Set takes callbacks out one at a time, lowest id first.
 */
#include "base/event.h"

namespace ostrel::base {

void Event::Set() {
  std::unique_lock lock(mu_);
  if (set_) return;
  set_ = true;
  setter_ = std::this_thread::get_id();
  cv_.notify_all();
  while (!callbacks_.empty()) {
    auto it = callbacks_.begin();
    uint64_t id = it->first;
    auto fn = std::move(it->second);
    callbacks_.erase(it);
    running_ = id;
    // The callback runs unlocked so that it can call back into this event without deadlock; the
    // map may change meanwhile, hence the fresh begin() each round.
    lock.unlock();
    fn();
    lock.lock();
    running_ = 0;
    cv_.notify_all();
  }
}

bool Event::IsSet() const {
  std::lock_guard lock(mu_);
  return set_;
}

void Event::Wait() const {
  std::unique_lock lock(mu_);
  ++waiters_;
  cv_.wait(lock, [&] { return set_; });
  --waiters_;
}

bool Event::WaitUntil(std::chrono::steady_clock::time_point t) const {
  std::unique_lock lock(mu_);
  ++waiters_;
  bool set = cv_.wait_until(lock, t, [&] { return set_; });
  --waiters_;
  return set;
}

int Event::Waiters() const {
  std::lock_guard lock(mu_);
  return waiters_;
}

uint64_t Event::AddCallback(std::function<void()> fn) const {
  std::unique_lock lock(mu_);
  if (set_) {
    lock.unlock();
    fn();
    return 0;
  }
  uint64_t id = nextId_++;
  callbacks_.emplace(id, std::move(fn));
  return id;
}

void Event::RemoveCallback(uint64_t id) const {
  if (id == 0) return;
  std::unique_lock lock(mu_);
  callbacks_.erase(id);
  // On the setter's own thread this wait would never end, since running_ clears only after the
  // callback returns.
  if (running_ == id && setter_ != std::this_thread::get_id()) {
    cv_.wait(lock, [&] { return running_ != id; });
  }
}

}  // namespace ostrel::base
