/*
 * Checks LatestAction: its jobs run one at a time on a TaskGroup, and of the requests that wait
 * only the newest is kept. Gate holds a job open where a test needs a known order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/common/latest.h"
#include "base/group.h"

namespace ostrel::app {
namespace {

using namespace std::chrono_literals;

// A gate the first job waits on, so later requests arrive while it runs.
struct Gate {
  // One mutex and one condition variable serve both flags. The flags stay set, so a wait that
  // comes late returns at once.
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, open = false;
  void enterAndWait() {
    std::unique_lock l(mu);
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void waitEntered() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return entered; });
  }
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(Latest, NewestWinsAndOlderNeverRunsAfterIt) {
  // Thread timing decides how many jobs run, so it is tried many times: {c}, {a, c}, {b, c} and
  // {a, b, c} are all right.
  for (int round = 0; round < 50; round++) {
    base::TaskGroup wg;
    LatestAction key;
    std::mutex mu;
    std::vector<std::string> wrote;
    auto write = [&](std::string v) {
      key.start(wg, [&, v] {
        std::lock_guard l(mu);
        wrote.push_back(v);
      });
    };
    write("a");
    write("b");
    write("c");
    ASSERT_TRUE(wg.WaitUntil(base::SystemClock().Now() + 10s));
    ASSERT_FALSE(wrote.empty());
    EXPECT_EQ(wrote.back(), "c");
    // Whatever ran, ran in request order, each once.
    for (size_t i = 1; i < wrote.size(); i++) EXPECT_LT(wrote[i - 1], wrote[i]);
  }
}

TEST(Latest, RequestsWhileAJobRunsKeepOnlyTheNewest) {
  base::TaskGroup wg;
  LatestAction key;
  Gate g;
  std::mutex mu;
  std::vector<std::string> wrote;
  key.start(wg, [&] {
    g.enterAndWait();
    std::lock_guard l(mu);
    wrote.push_back("a");
  });
  // "a" must be running before the next requests, or they could replace it while it still waits.
  g.waitEntered();
  for (const char* v : {"b", "c"}) {
    key.start(wg, [&, v] {
      std::lock_guard l(mu);
      wrote.push_back(v);
    });
  }
  g.release();
  ASSERT_TRUE(wg.WaitUntil(base::SystemClock().Now() + 10s));
  EXPECT_EQ(wrote, (std::vector<std::string>{"a", "c"}));
}

TEST(Latest, KeysDoNotWaitOnEachOther) {
  base::TaskGroup wg;
  LatestAction one, two;
  Gate g;
  std::mutex mu;
  std::condition_variable cv;
  bool twoRan = false;
  one.start(wg, [&] { g.enterAndWait(); });
  g.waitEntered();
  two.start(wg, [&] {
    std::lock_guard l(mu);
    twoRan = true;
    cv.notify_all();
  });
  {
    std::unique_lock l(mu);
    EXPECT_TRUE(cv.wait_for(l, 10s, [&] { return twoRan; }));
  }
  // The first job must be let go before the wait, or the group could not finish.
  g.release();
  EXPECT_TRUE(wg.WaitUntil(base::SystemClock().Now() + 10s));
}

TEST(Latest, RefusedOnceShutdownBegan) {
  base::TaskGroup wg;
  LatestAction key;
  wg.Stop();
  bool ran = false;
  EXPECT_FALSE(key.start(wg, [&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ostrel::app
