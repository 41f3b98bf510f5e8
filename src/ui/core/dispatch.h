// Posting work to the UI thread from any thread. Plain C++ with no Qt: the Qt
// layer installs a waker that makes its event loop call Drain.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ui/core/reactive.h"

namespace ostrel::ui {

// A function that queues another to run on the UI thread.
using PostFunc = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  // The process's UI dispatcher. It is never destroyed, so threads may post
  // to it at any time, also while the program exits.
  static Dispatcher& UI();

  // Queues fn to run on the UI thread after everything posted before it
  // (FIFO across all threads). Never blocks on the UI thread. After Close,
  // fn is dropped without running.
  void Post(std::function<void()> fn);
  // Runs queued functions one at a time, in posting order, until the queue is
  // empty (functions posted meanwhile run too). UI thread only; returns how
  // many ran. Each runs inside a reactive batch; one that throws is logged.
  size_t Drain();
  bool Pending() const;

  // fn is called on the posting thread whenever a post finds the queue empty,
  // so the UI's event loop can schedule a Drain. fn must be thread-safe.
  void SetWaker(std::function<void()> fn);
  // Drops what is queued and every later post (program exit).
  void Close();
  // Undoes Close and the waker (tests that rebuild the UI).
  void Reopen();

  // Background work that will post its outcome (an async value's fetch)
  // counts itself here so that a test can wait until the UI is quiet.
  void BeginWork();
  void EndWork();
  size_t Working() const;
  // Blocks until something is queued, no counted work is left, or the time
  // has come. Returns true when nothing is queued and no work is left.
  bool WaitQuiet(std::chrono::steady_clock::time_point until);

  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  std::function<void()> waker_;
  bool closed_ = false;
  size_t working_ = 0;
  std::condition_variable cv_;
};

// Posts to the UI thread; the function is dropped when it comes up after
// scope was disposed (a window's own context). Make it on the UI thread.
PostFunc PostTo(const Scope& scope);
// Posts to the UI thread with no guard.
PostFunc PostToUI();

}  // namespace ostrel::ui
