// The catch-up of the full-text index for bodies stored before their search
// text existed, apart from the engine so that its pacing can be tested.
#pragma once

#include <chrono>
#include <functional>

#include "base/clock.h"
#include "base/error.h"
#include "base/event.h"
#include "base/log.h"

namespace ostrel::engine {

// Calls batch(limit) until it returns 0 (the queue is empty), fails (logged
// as "reindex search: %v") or stop is set, pausing between two batches on
// clock so that the writer is never held for long.
void catchUpSearch(const std::function<base::Result<int>(int limit)>& batch, int limit, const base::Clock& clock,
                   std::chrono::nanoseconds pause, const base::Event& stop, base::Logger& log);

}  // namespace ostrel::engine
