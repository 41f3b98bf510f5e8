// A closed-once event: set once, stays set; threads wait on it and callbacks
// run when it is set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace ostrel::base {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the event, wakes every waiter and runs the callbacks on this thread.
  // Later calls do nothing.
  void Set();
  bool IsSet() const;

  // Blocks until the event is set.
  void Wait() const;
  // Blocks until the event is set or the time has come; returns IsSet().
  bool WaitUntil(std::chrono::steady_clock::time_point t) const;
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    return WaitUntil(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  }

  // Threads blocked in Wait or WaitUntil right now (tests wait on it to know
  // a waiter is in place).
  int Waiters() const;

  // Runs fn once when the event is set (at once, on this thread, if it is set
  // already, and then returns 0). Returns an id for RemoveCallback.
  uint64_t AddCallback(std::function<void()> fn) const;
  // Removes a callback. On return it is not running on another thread and will
  // never run; called from inside the callback itself it does not wait.
  void RemoveCallback(uint64_t id) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
  mutable int waiters_ = 0;
  mutable uint64_t nextId_ = 1;
  mutable std::map<uint64_t, std::function<void()>> callbacks_;
  mutable uint64_t running_ = 0;  // id of the callback being run by Set
  std::thread::id setter_;
};

}  // namespace ostrel::base
