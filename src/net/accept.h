// The accept loop our servers share: it counts the Serve calls so that Close
// can wait for them, closes the listeners they serve, and retries temporary
// accept failures (out of descriptors or buffers) after a back-off of 5 ms
// doubling up to 1 s that Close cuts short.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "base/error.h"
#include "net/conn.h"

namespace ostrel::net {

class AcceptLoop {
 public:
  // Takes each accepted connection, on the Serve call's thread.
  using Handler = std::function<void(std::unique_ptr<Conn>)>;
  // Told of a temporary failure and the wait before the next try.
  using RetryFunc = std::function<void(const base::Error& err, std::chrono::milliseconds wait)>;

  // closedErr is what Serve answers once Close was called.
  explicit AcceptLoop(base::Error closedErr) : closedErr_(std::move(closedErr)) {}
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Accepts on l until it is closed (then success) or fails otherwise
  // ("accept error: %w"); closedErr when Close came first.
  base::Status Serve(Listener& l, const Handler& handle, const RetryFunc& onRetry = nullptr);
  // Refuses new Serve calls, closes the listeners being served and waits
  // until every Serve call has returned: no handler runs after it. False on
  // every call after the first.
  bool Close();

 private:
  base::Error closedErr_;
  std::mutex mu_;
  std::condition_variable changed_;
  int serving_ = 0;
  std::set<Listener*> listeners_;
  bool closed_ = false;
};

}  // namespace ostrel::net
