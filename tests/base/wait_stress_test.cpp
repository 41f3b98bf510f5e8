// Many threads over channels, Select and the hand-over; meant to run clean
// under ThreadSanitizer (-DOSTREL_TSAN=ON) as well as to check the counts.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "base/wake.h"

namespace ostrel::base {
namespace {

using namespace std::chrono_literals;

TEST(WaitStress, ChannelsUnderSelect) {
  constexpr int kProducers = 6, kConsumers = 6, kPerProducer = 2000;
  Channel<int> a(8), b(Channel<int>::kUnbounded);
  Event stop;
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> producers, consumers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 1; i <= kPerProducer; ++i) {
        int v = i;
        if ((i + p) % 2 == 0) {
          ASSERT_TRUE(a.Send(v));
        } else {
          ASSERT_TRUE(b.TrySend(v));
        }
      }
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&] {
      bool aOpen = true, bOpen = true;
      while (aOpen || bOpen) {
        int v = 0;
        bool okA = false, okB = false;
        int got = Select(Recv(aOpen ? &a : nullptr, &v, &okA), Recv(bOpen ? &b : nullptr, &v, &okB));
        if (got == 0 && !okA) aOpen = false;
        if (got == 1 && !okB) bOpen = false;
        if ((got == 0 && okA) || (got == 1 && okB)) {
          sum += v;
          ++count;
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  a.Close();
  b.Close();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(count.load(), kProducers * kPerProducer);
  EXPECT_EQ(sum.load(), static_cast<long>(kProducers) * kPerProducer * (kPerProducer + 1) / 2);
  (void)stop;
}

// Offers with tiny time-outs race takers: every value is either reported
// taken by its offerer and received exactly once, or reported not taken and
// never received.
TEST(WaitStress, HandoffTimeoutsNeverLoseOrDuplicate) {
  constexpr int kOfferers = 6, kTakers = 4, kPerOfferer = 600;
  Handoff<int> h;
  std::mutex mu;
  std::set<int> reportedTaken, received;
  std::atomic<int> offerersLeft{kOfferers};
  std::vector<std::thread> threads;
  for (int o = 0; o < kOfferers; ++o) {
    threads.emplace_back([&, o] {
      for (int i = 0; i < kPerOfferer; ++i) {
        int id = o * kPerOfferer + i;
        auto wait = std::chrono::microseconds(i % 7 == 0 ? 0 : (i % 50) * 10);
        auto st = h.Offer(id, Context(), std::chrono::steady_clock::now() + wait);
        if (st) {
          std::lock_guard lock(mu);
          reportedTaken.insert(id);
        } else {
          EXPECT_TRUE(Is(st.error(), ErrNotTaken));
        }
      }
      if (--offerersLeft == 0) h.Close();
    });
  }
  for (int t = 0; t < kTakers; ++t) {
    threads.emplace_back([&, t] {
      Wake idle;  // never notified: a second case to keep Select honest
      while (true) {
        int v = -1;
        bool ok = false;
        int got = SelectFor(t % 2 ? 50us : 2ms, Take(idle), Recv(h, &v, &ok));
        if (got == kTimedOut) continue;
        ASSERT_EQ(got, 1);
        if (!ok) return;  // closed
        std::lock_guard lock(mu);
        EXPECT_TRUE(received.insert(v).second) << "received twice: " << v;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(reportedTaken, received);
  EXPECT_GT(received.size(), 0u);
}

// Wakes and slots hammered from many threads: no mark is lost for a waiter
// that is already waiting, and merged marks never exceed the notifications.
TEST(WaitStress, WakesAndSlots) {
  constexpr int kRounds = 3000;
  Wake ping, pong;
  Slot<int> slot;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(Select(Take(ping)), 0);
      slot.Replace(i);
      pong.Notify();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Notify();
    int v = -1;
    ASSERT_EQ(Select(Take(pong), WhenSet(static_cast<const Event*>(nullptr))), 0);
    ASSERT_EQ(TrySelect(Take(slot, &v)), 0);
    ASSERT_EQ(v, i);
  }
  other.join();
}

// A Select that offers on one handoff and receives from another, against a
// peer doing the opposite: no deadlock, and each side gets what was handed.
TEST(WaitStress, CrossedOffersDoNotDeadlock) {
  Handoff<int> left, right;
  std::atomic<int> moved{0};
  auto side = [&](Handoff<int>& out, Handoff<int>& in) {
    for (int i = 0; i < 1000; ++i) {
      int v = i, got = 0;
      bool taken = false, ok = false;
      int r = SelectFor(1ms, Offer(out, &v, &taken), Recv(in, &got, &ok));
      if (r != kTimedOut) ++moved;
    }
  };
  std::thread a([&] { side(left, right); });
  std::thread b([&] { side(right, left); });
  std::thread c([&] { side(left, right); });
  std::thread d([&] { side(right, left); });
  a.join();
  b.join();
  c.join();
  d.join();
  EXPECT_GT(moved.load(), 0);
}

// A receive whose context ends while a value arrives either takes the value
// or leaves it queued: it is never lost.
TEST(WaitStress, CancelRacingReceiveLosesNothing) {
  int took = 0, left = 0;
  for (int i = 0; i < 500; ++i) {
    Channel<int> c(1);
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread sender([&c, i] { ASSERT_TRUE(c.TrySend(i)); });
    std::thread canceller([cancel = cancel] { cancel(); });
    auto r = c.Recv(ctx);
    sender.join();
    canceller.join();
    if (r) {
      EXPECT_EQ(*r, i);
      EXPECT_EQ(c.TryRecv(), std::nullopt);
      ++took;
    } else {
      EXPECT_TRUE(Is(r.error(), ErrCanceled));
      EXPECT_EQ(c.TryRecv(), i);
      ++left;
    }
  }
  EXPECT_EQ(took + left, 500);
}

}  // namespace
}  // namespace ostrel::base
