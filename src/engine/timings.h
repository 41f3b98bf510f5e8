// Every duration the engine waits for, and the clocks it waits and dates on,
// in one record. The defaults are the production values; tests pass fake
// clocks and short bounds, and never wait for real seconds.
#pragma once

#include <chrono>

#include "base/clock.h"

namespace ostrel::engine {

struct Timings {
  // Waits (bounds, pauses, back-offs, tickers) run on this monotonic clock.
  const base::Clock* Clock = &base::SystemClock();
  // Times compared with stored times (error entries, due times, expiry,
  // daily counters) are read from this one.
  const base::WallClock* Wall = &base::SystemWallClock();

  // How long Stop waits for the engine's tasks before leaving them behind.
  std::chrono::nanoseconds StopWait = std::chrono::seconds(3);
  // Pause between two batches of the full-text catch-up, so that it never
  // holds the writer for long while the user works.
  std::chrono::nanoseconds ReindexPause = std::chrono::milliseconds(50);
};

}  // namespace ostrel::engine
