#include "base/clock.h"

#include <vector>

namespace ostrel::base {

uint64_t Clock::Watch(std::function<void()>) const { return 0; }
void Clock::Unwatch(uint64_t) const {}

namespace {
class Steady final : public Clock {
 public:
  time_point Now() const override { return std::chrono::steady_clock::now(); }
  bool Real() const override { return true; }
};
}  // namespace

const Clock& SystemClock() {
  static const Steady* c = new Steady();
  return *c;
}

FakeClock::FakeClock() : now_(time_point() + std::chrono::hours(24 * 365)) {}

Clock::time_point FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

uint64_t FakeClock::Watch(std::function<void()> fn) const {
  std::lock_guard lock(watchMu_);
  uint64_t id = nextId_++;
  watchers_.emplace(id, std::move(fn));
  return id;
}

void FakeClock::Unwatch(uint64_t id) const {
  std::lock_guard lock(watchMu_);
  watchers_.erase(id);
}

void FakeClock::Advance(duration d) {
  if (d <= duration::zero()) return;
  {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  notify();
}

void FakeClock::Set(time_point t) {
  {
    std::lock_guard lock(mu_);
    if (t <= now_) return;
    now_ = t;
  }
  notify();
}

void FakeClock::notify() {
  // Watchers only wake sleepers (they never call back into the clock's
  // watcher table), so running them under the lock is safe and makes
  // Unwatch wait for a running one.
  std::lock_guard lock(watchMu_);
  for (auto& [id, fn] : watchers_) fn();
}

Ticker::Ticker(const Clock& clock, Clock::duration period)
    : clock_(&clock), period_(period), next_(clock.Now() + period) {}

void Ticker::Advance() {
  auto now = clock_->Now();
  if (next_ > now) return;
  auto behind = (now - next_) / period_ + 1;
  next_ += behind * period_;
}

void Ticker::Reset() { next_ = clock_->Now() + period_; }

void Ticker::Reset(Clock::duration period) {
  period_ = period;
  Reset();
}

}  // namespace ostrel::base
