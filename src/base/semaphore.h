// A weighted semaphore: callers acquire and release weights out of a fixed
// size, served first come first served.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "base/event.h"

namespace ostrel::base {

class WeightedSemaphore {
 public:
  explicit WeightedSemaphore(int64_t size);
  WeightedSemaphore(const WeightedSemaphore&) = delete;
  WeightedSemaphore& operator=(const WeightedSemaphore&) = delete;

  // Waits until n is free and no earlier caller is still waiting (so a large
  // request is not starved by small ones), then holds n. Refuses at once
  // with the context's error when it has ended (even with room), and with
  // "semaphore: weight %d exceeds size %d" for n above the size. When the
  // context ends while waiting, the error is returned and nothing is held.
  Status Acquire(const Context& ctx, int64_t n = 1);
  // Holds n when it is free and nobody waits; false otherwise. Never waits.
  bool TryAcquire(int64_t n = 1);
  // Gives back n. Releasing more than is held is a bug and ends the program.
  void Release(int64_t n = 1);
  int64_t Held() const;
  // Callers waiting in Acquire right now (tests wait on it).
  size_t Waiting() const;

 private:
  struct Waiter {
    int64_t n;
    std::shared_ptr<Event> ready;
  };
  void grantLocked();
  const int64_t size_;
  mutable std::mutex mu_;
  int64_t cur_ = 0;
  std::list<Waiter> waiters_;
};

}  // namespace ostrel::base
