// Exponential back-off with random spread, for retry loops. Draws come from
// an injectable source, so tests fix the sequence with a seed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace ostrel::base {

struct BackoffOptions {
  std::chrono::nanoseconds Initial = std::chrono::milliseconds(500);
  double Factor = 1.5;  // interval multiplier per draw, at least 1
  std::chrono::nanoseconds Max = std::chrono::minutes(1);
  double Spread = 0.5;  // randomisation factor in [0, 1]
};

// Not for concurrent use: one retry loop owns one Backoff.
class Backoff {
 public:
  // A source of uniform numbers in [0, 1).
  using Random = std::function<double()>;

  // random empty: a generator seeded from the system's entropy source.
  explicit Backoff(BackoffOptions opts = {}, Random random = nullptr);

  // Draws the next delay, uniform between (1 - Spread) and (1 + Spread) times
  // the current interval (so it may exceed Max by the spread), then grows the
  // interval by Factor; once the interval reaches Max / Factor it becomes Max.
  std::chrono::nanoseconds Next();
  // The interval the next draw is centred on.
  std::chrono::nanoseconds Interval() const { return cur_; }
  // Back to the initial interval.
  void Reset() { cur_ = opts_.Initial; }

  // A deterministic source for tests and reproducible runs.
  static Random Seeded(uint64_t seed);

 private:
  BackoffOptions opts_;
  Random random_;
  std::chrono::nanoseconds cur_;
};

}  // namespace ostrel::base
