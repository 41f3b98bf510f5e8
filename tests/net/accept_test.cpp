/*
 * Drives AcceptLoop with real loopback connections. Serve runs on a second thread and passes
 * connections or temporary errors to callbacks, which store them under a mutex and wake the test
 * through a condition variable. Close ends Serve with success, and the loop cannot be used again
 * after it.
 */
#include "net/accept.h"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::net {
namespace {

using namespace std::chrono_literals;

TEST(AcceptLoop, HandsOverConnectionsUntilClosed) {
  auto l = Listener::Listen();
  ASSERT_TRUE(l);
  AcceptLoop loop(base::Error("test: closed"));
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Conn>> got;
  auto serve = std::async(std::launch::async, [&] {
    return loop.Serve(**l, [&](std::unique_ptr<Conn> c) {
      std::lock_guard lk(mu);
      got.push_back(std::move(c));
      cv.notify_all();
    });
  });
  auto a = Dial(base::Context::Background(), "127.0.0.1", (*l)->Port());
  auto b = Dial(base::Context::Background(), "127.0.0.1", (*l)->Port());
  ASSERT_TRUE(a && b);
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return got.size() == 2; });
  }
  EXPECT_TRUE(loop.Close());
  EXPECT_TRUE(serve.get());  // a closed listener ends Serve with success
  // The first Close reports success and a second one does not.
  EXPECT_FALSE(loop.Close());
  // Serving after Close returns the error given to the constructor, without calling the handler.
  auto again = loop.Serve(**l, [](std::unique_ptr<Conn>) { ADD_FAILURE() << "handler after Close"; });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "test: closed");
}

// Out of descriptors, accept fails for a while: the loop waits 5 ms doubling,
// takes the connection once it can, and Close cuts a wait short.
TEST(AcceptLoop, BacksOffOnTemporaryFailures) {
  auto l = Listener::Listen();
  ASSERT_TRUE(l);
  // Connects while descriptors are still available. The connection waits in the listener's queue
  // until Serve accepts it.
  auto client = Dial(base::Context::Background(), "127.0.0.1", (*l)->Port());
  ASSERT_TRUE(client);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free number. If 0 to 7 are open it gives 8, and a limit of 8 then
  // leaves no number for a new descriptor while the open ones keep working.
  int next = dup(0);  // every lower descriptor is in use
  ASSERT_GE(next, 0);
  close(next);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(next);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  AcceptLoop loop(base::Error("test: closed"));
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::string> errors;
  int accepted = 0;
  auto serve = std::async(std::launch::async, [&] {
    return loop.Serve(
        **l,
        [&](std::unique_ptr<Conn>) {
          std::lock_guard lk(mu);
          ++accepted;
          cv.notify_all();
        },
        [&](const base::Error& err, std::chrono::milliseconds wait) {
          std::lock_guard lk(mu);
          waits.push_back(wait);
          EXPECT_TRUE(base::Is(err, ErrTemporary));
          errors.push_back(err.Text());
          cv.notify_all();
        });
  });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return waits.size() >= 3; });
    // More waits may have been recorded by now, so just the first three are compared.
    EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 3), (std::vector{5ms, 10ms, 20ms}));
    EXPECT_NE(errors[0].find("accept: "), std::string::npos) << errors[0];
  }
  // With the limit back, the next try succeeds and takes the connection that has been queued since
  // the start.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return accepted == 1; });
  }
  EXPECT_TRUE(loop.Close());
  EXPECT_TRUE(serve.get());
}

}  // namespace
}  // namespace ostrel::net
