/*
 * Drains a queue in limited batches on the caller's thread, blocking it until the loop ends.
 */
#include "engine/reindex.h"

#include "base/select.h"

namespace ostrel::engine {

void catchUpSearch(const std::function<base::Result<int>(int limit)>& batch, int limit, const base::Clock& clock,
                   std::chrono::nanoseconds pause, const base::Event& stop, base::Logger& log) {
  for (;;) {
    if (stop.IsSet()) return;
    auto n = batch(limit);
    if (!n) {
      log.Printf("reindex search: %v", n.error());
      return;
    }
    if (*n == 0) return;
    // Index 0 means stop was set during the pause; otherwise the next batch runs.
    if (base::SelectUntil(clock, clock.Now() + pause, base::WhenSet(stop)) == 0) return;
  }
}

}  // namespace ostrel::engine
