// Counted work: WaitGroup (a counter to wait on, with a bound), TaskGroup
// (detached tasks that refuse to start once stopping) and ErrorGroup (tasks
// whose first failure cancels the others and is returned).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace ostrel::base {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds n (may be negative) to the counter. Dropping below zero is a bug
  // and ends the program.
  void Add(int64_t n = 1);
  void Done() { Add(-1); }
  int64_t Count() const;
  // Blocks until the counter is zero.
  void Wait() const;
  // Blocks until the counter is zero or clock reaches deadline; true when zero.
  // With a FakeClock only its jumps end the wait.
  bool WaitUntil(Clock::time_point deadline, const Clock& clock = SystemClock()) const;
  bool WaitFor(Clock::duration d, const Clock& clock = SystemClock()) const {
    return WaitUntil(clock.Now() + d, clock);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int64_t n_ = 0;
};

// Detached background tasks that an owner counts and stops: Go refuses once
// Stop began, so a task can never start after the owner began to wait. Tasks
// still running after a bounded Wait are left behind; they keep the group's
// state alive but must not touch what their owner destroys.
class TaskGroup {
 public:
  TaskGroup();
  // Does not wait; an owner calls Stop and Wait first.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs fn on a new detached thread and counts it until fn returns; false
  // (fn dropped, never run) once Stop was called. An exception escaping fn is
  // logged ("task: ...") and the task still uncounts itself.
  bool Go(std::function<void()> fn);
  // From now on Go refuses; sets Stopped(). True on the first call only.
  bool Stop();
  bool Stopping() const;
  // Set when Stop is called, for tasks that Select on it.
  const Event& Stopped() const;
  // Tasks counted and not yet ended.
  int64_t Running() const;
  // Waits until no task runs or clock reaches deadline; true when none runs.
  bool WaitUntil(Clock::time_point deadline, const Clock& clock = SystemClock()) const;
  bool WaitFor(Clock::duration d, const Clock& clock = SystemClock()) const {
    return WaitUntil(clock.Now() + d, clock);
  }
  void Wait() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A set of tasks on threads of their own, under one context that is
// cancelled by the first task that fails (and by Wait). Wait returns that
// first error. A limit bounds how many run at once: Go then waits for room.
class ErrorGroup {
 public:
  // limit 0 means no limit.
  explicit ErrorGroup(const Context& parent = Context(), size_t limit = 0);
  // Waits for the tasks that are still running.
  ~ErrorGroup();
  ErrorGroup(const ErrorGroup&) = delete;
  ErrorGroup& operator=(const ErrorGroup&) = delete;

  // The group's context: ended by the first failure, by Wait's return or by
  // the parent's end. Tasks receive it.
  const Context& Ctx() const { return ctx_; }
  // Starts fn(Ctx()) on a new thread, after waiting for room under the
  // limit. Exceptions from fn become errors ("task: ...").
  void Go(std::function<Status(const Context&)> fn);
  // Waits for every task started; returns the first error (in time), or
  // success. Cancels the context. Callable once; later calls return the same.
  Status Wait();

 private:
  Context ctx_;
  CancelFunc cancel_;
  size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t active_ = 0;
  std::optional<Error> first_;
  std::vector<std::thread> threads_;
  bool waited_ = false;
};

}  // namespace ostrel::base
