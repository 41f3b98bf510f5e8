// Cancellation and deadlines, passed down every call that may wait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/event.h"

namespace ostrel::base {

// The errors a context ends with ("context canceled", "context deadline exceeded").
extern const Error ErrCanceled;
extern const Error ErrDeadlineExceeded;

class CancelRegistration;

class Context {
 public:
  // The root context: never ends. A default-constructed Context is the same.
  Context();
  static Context Background() { return Context(); }

  // Empty while the context runs; ErrCanceled or ErrDeadlineExceeded once it ended.
  std::optional<Error> Err() const;
  bool Ended() const { return Done().IsSet(); }
  // Set when the context ends; threads wait on it, Select watches it.
  const Event& Done() const;
  // The earliest deadline of this context and its parents on DeadlineClock(),
  // if any. A parent's deadline on another clock still ends this context but
  // is not reported here.
  std::optional<Clock::time_point> Deadline() const;
  // The clock Deadline() is on (the system clock when there is none).
  const Clock& DeadlineClock() const;

  // Runs fn once when the context ends (at once if it has ended). The callback
  // stays registered while the returned registration lives. A background
  // context never ends, so nothing is kept for it.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  friend std::pair<Context, std::function<void()>> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, Clock::time_point t,
                                                                const Clock& clock);
  std::shared_ptr<State> state_;  // null for the background context
};

// Unregisters an OnCancel callback when destroyed; once destruction returns,
// the callback is not running (unless destroyed from inside it) and never runs.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&& o) noexcept { *this = std::move(o); }
  CancelRegistration& operator=(CancelRegistration&& o) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { Reset(); }
  void Reset();

 private:
  friend class Context;
  std::shared_ptr<Context::State> state_;
  uint64_t id_ = 0;
};

using CancelFunc = std::function<void()>;

// A child context ended by the returned function or by its parent's end.
// Calling the function more than once is harmless.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends with ErrDeadlineExceeded once clock reaches t. On a
// FakeClock it ends inside the Advance or Set that reaches t, so the context
// has ended when that call returns. The clock must outlive the context.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point t,
                                            const Clock& clock = SystemClock());
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d,
                                           const Clock& clock = SystemClock());

}  // namespace ostrel::base
