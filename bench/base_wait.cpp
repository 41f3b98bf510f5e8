// Costs of the waiting model: a Select that finds a case ready, a ping-pong
// through a bounded channel between two threads, and a job handed over.
#include <thread>

#include <benchmark/benchmark.h>

#include "base/channel.h"
#include "base/wake.h"

namespace {

using namespace ostrel::base;

// Only d is notified, and afresh each round, so the ready case is the last of the four listed.
void BM_TrySelectFourCases(benchmark::State& state) {
  Wake a, b, c, d;
  for (auto _ : state) {
    d.Notify();
    benchmark::DoNotOptimize(TrySelect(Take(a), Take(b), Take(c), Take(d)));
  }
}
BENCHMARK(BM_TrySelectFourCases);

void BM_ChannelUncontended(benchmark::State& state) {
  // One thread both sends and receives, so at most one of the 1024 places is in use and no call
  // meets a full channel.
  Channel<int> ch(1024);
  for (auto _ : state) {
    ch.TrySend(1);
    benchmark::DoNotOptimize(ch.TryRecv());
  }
}
BENCHMARK(BM_ChannelUncontended);

void BM_ChannelPingPong(benchmark::State& state) {
  // The next ping is sent only after the pong is back, so one place in each channel is enough.
  Channel<int> ping(1), pong(1);
  std::thread echo([&] {
    while (auto v = ping.Recv()) {
      if (!pong.Send(*v)) break;
    }
  });
  for (auto _ : state) {
    ping.Send(1);
    benchmark::DoNotOptimize(pong.Recv());
  }
  // Closing ping ends the echo loop, whose Recv then yields no value. This must come before the
  // join, which would otherwise wait forever.
  ping.Close();
  pong.Close();
  echo.join();
}
BENCHMARK(BM_ChannelPingPong)->UseRealTime();

void BM_HandoffJob(benchmark::State& state) {
  Handoff<int> jobs;
  Event quit;
  std::thread worker([&] {
    int job = 0;
    // Select returns the position of the case it took: 0 for a job, 1 for quit, which ends the
    // loop.
    while (Select(Recv(jobs, &job), WhenSet(quit)) == 0) {
    }
  });
  for (auto _ : state) benchmark::DoNotOptimize(jobs.Offer(1));
  quit.Set();
  worker.join();
}
BENCHMARK(BM_HandoffJob)->UseRealTime();

}  // namespace

namespace {
void BM_WakePingPong(benchmark::State& state) {
  ostrel::base::Wake ping, pong;
  ostrel::base::Event quit;
  // A Wake carries no value and is not closed here, so the echo thread needs quit as a second case
  // to end.
  std::thread echo([&] {
    while (ostrel::base::Select(ostrel::base::Take(ping), ostrel::base::WhenSet(quit)) == 0) pong.Notify();
  });
  for (auto _ : state) {
    ping.Notify();
    ostrel::base::Select(ostrel::base::Take(pong));
  }
  quit.Set();
  echo.join();
}
BENCHMARK(BM_WakePingPong)->UseRealTime();
}  // namespace
