/*
 * Computes randomised retry delays from an interval that grows until it reaches its maximum.
 */
#include "base/backoff.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>

namespace ostrel::base {

Backoff::Random Backoff::Seeded(uint64_t seed) {
  // The generator is shared, so copies of the returned function continue one sequence instead of
  // repeating it.
  auto gen = std::make_shared<std::mt19937_64>(seed);
  return [gen] { return std::uniform_real_distribution<double>(0.0, 1.0)(*gen); };
}

Backoff::Backoff(BackoffOptions opts, Random random) : opts_(opts), random_(std::move(random)), cur_(opts.Initial) {
  opts_.Factor = std::max(1.0, opts_.Factor);
  opts_.Spread = std::clamp(opts_.Spread, 0.0, 1.0);
  if (!random_) random_ = Seeded(std::random_device{}());
}

std::chrono::nanoseconds Backoff::Next() {
  double interval = static_cast<double>(cur_.count());
  double delta = opts_.Spread * interval;
  double u = std::clamp(random_(), 0.0, 1.0);
  // With 500 ms and a spread of 0.5, delta is 250 ms: u = 0 gives 250 ms, u = 1 gives 750 ms.
  auto delay = std::chrono::nanoseconds(static_cast<int64_t>(interval - delta + u * 2 * delta));
  double maxNs = static_cast<double>(opts_.Max.count());
  // Compared before multiplying, so the grown interval cannot pass Max: with 1 minute and 1.5, any
  // interval from 40 s on becomes 1 minute.
  if (interval >= maxNs / opts_.Factor) {
    cur_ = opts_.Max;
  } else {
    cur_ = std::chrono::nanoseconds(static_cast<int64_t>(interval * opts_.Factor));
  }
  return delay;
}

}  // namespace ostrel::base
