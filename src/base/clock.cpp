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
  // Held while watchers run, so Unwatch from another thread waits for a
  // running one. A watcher may itself watch or unwatch (a context's deadline
  // ends it and its children from here): walk by id, and call a copy, so the
  // table may change under the walk.
  std::lock_guard lock(watchMu_);
  uint64_t last = nextId_;
  for (auto it = watchers_.begin(); it != watchers_.end() && it->first < last;) {
    uint64_t id = it->first;
    auto fn = it->second;
    fn();
    it = watchers_.upper_bound(id);
  }
}

namespace {
class SystemWall final : public WallClock {
 public:
  Time Now() const override { return Time::Now(); }
};
}  // namespace

const WallClock& SystemWallClock() {
  static const SystemWall* c = new SystemWall();
  return *c;
}

Time FakeWallClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeWallClock::Set(Time t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

void FakeWallClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ = now_.Add(d);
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
