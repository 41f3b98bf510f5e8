/*
 * Numbers each request and runs a queued job only if its number is still the newest once the lock
 * is held.
 */
#include "app/common/latest.h"

namespace ostrel::app {

bool LatestAction::start(base::TaskGroup& wg, std::function<void()> job) {
  // fetch_add returns the old value, so the first request gets 1. If request 3 arrives while 2
  // waits behind a running 1, 2 finds the revision at 3 and does nothing.
  uint64_t rev = s_->revision.fetch_add(1) + 1;
  return wg.Go([s = s_, rev, job = std::move(job)] {
    std::lock_guard l(s->mu);
    if (s->revision.load() == rev) job();
  });
}

}  // namespace ostrel::app
