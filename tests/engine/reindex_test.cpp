/*
 * Runs catchUpSearch over a scripted batch function and checks how often it is called, with which
 * limit, how far apart and what is logged. The batch function records each call and returns the
 * next scripted result, so the number of calls shows where the loop ended.
 */
#include "engine/reindex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;

TEST(CatchUpSearch, BatchesPausesAndEnds) {
  struct Case {
    const char* name;
    std::vector<int> results;  // -1: the batch fails
    int stopAfter;             // set the stop signal during this call (0: never)
    size_t calls;
    const char* logLine;  // nullptr: nothing logged
  };
  // A short batch does not end the loop: after 200, 200 and 50 a fourth call is needed to get the
  // 0.
  const std::vector<Case> cases = {
      {"ends at an empty batch", {200, 200, 50, 0}, 0, 4, nullptr},
      {"an empty queue reads once", {0}, 0, 1, nullptr},
      {"ends at a failing batch", {200, -1, 200}, 0, 2, "reindex search: disk I/O error"},
      {"ends at the stop signal", {200, 200, 200, 200}, 2, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Event stop;
    base::Logger log;
    std::vector<std::string> lines;
    log.SetOutput([&](std::string_view l) { lines.emplace_back(l); });
    std::vector<int> limits;
    std::vector<base::Clock::time_point> times;
    const base::Clock& clock = base::SystemClock();
    auto batch = [&](int limit) -> base::Result<int> {
      limits.push_back(limit);
      times.push_back(clock.Now());
      size_t i = limits.size() - 1;
      // Set from inside the second batch, whose 200 would otherwise lead to a third call.
      if (static_cast<int>(limits.size()) == c.stopAfter) stop.Set();
      // Past the script the answer is 0, so a loop that runs too long still ends and fails on its
      // count.
      if (i >= c.results.size()) return 0;
      if (c.results[i] < 0) return base::Fail(base::Error("disk I/O error"));
      return c.results[i];
    };
    // A short real pause: the batches must be apart by at least that.
    catchUpSearch(batch, 200, clock, 5ms, stop, log);
    EXPECT_EQ(limits.size(), c.calls);
    for (int l : limits) EXPECT_EQ(l, 200);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 5ms);
    if (c.logLine) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.logLine), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

}  // namespace
}  // namespace ostrel::engine
