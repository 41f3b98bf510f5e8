// Endpoint churn: hits on a key that holds a page of rows, and a stream of
// distinct keys with loads that answer at once. The endpoint's entries are
// a vector searched linearly, so the hits are measured with the endpoint
// full (32 entries, the key found last) to show what the scan costs.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/model/list.h"
#include "app/query/endpoint.h"

namespace {

using namespace ostrel;
using Rows = std::vector<model::ListThread>;

// The UI thread's queue, drained by the benchmark loop.
class Queue {
 public:
  ui::PostFunc Post() {
    return [this](std::function<void()> fn) {
      std::lock_guard l(mu_);
      q_.push_back(std::move(fn));
      cv_.notify_all();
    };
  }
  // Waits for n posts and runs them.
  void Run(size_t n) {
    while (n > 0) {
      std::function<void()> fn;
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return !q_.empty(); });
        fn = std::move(q_.front());
        q_.pop_front();
      }
      fn();
      --n;
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

Rows page(int n) {
  Rows rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& r = rows[static_cast<size_t>(i)];
    r.ID = i;
    r.Group = "Hoy";
    r.Message.Name = "Remitente " + std::to_string(i);
    r.Message.Subject = "Asunto del mensaje número " + std::to_string(i);
    r.Message.Preview = std::string(120, 'x');
    r.Message.Time = "10:00";
  }
  return rows;
}

void BM_EndpointHit(benchmark::State& state) {
  const Rows rows = page(1000);
  Queue q;
  query::Endpoint<std::string, Rows> ep(q.Post(), [&](const base::Context&, const std::string&) -> base::Result<Rows> {
    return rows;
  });
  for (int i = 0; i < 32; ++i) {
    ep.Request("key " + std::to_string(i));
    q.Run(1);
  }
  const std::string key = "key 31";
  for (auto _ : state) {
    query::Result<Rows> r = ep.Request(key);
    benchmark::DoNotOptimize(r.Data->size());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hits/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EndpointHit);

// Distinct keys, each loaded on a thread of its own, with at most inFlight
// loads running: 1 shows the latency of a load (thread start and two
// hand-overs), more shows the throughput of the UI thread's side.
void BM_EndpointChurn(benchmark::State& state) {
  const int keys = 10000;
  const int inFlight = static_cast<int>(state.range(0));
  Queue q;
  query::Endpoint<int, Rows> ep(q.Post(), [](const base::Context&, const int& k) -> base::Result<Rows> {
    return Rows(1, model::ListThread{k, 0, "Hoy", {}, 1, {}});
  });
  size_t most = 0;
  int next = 0;
  for (auto _ : state) {
    for (int i = 0; i < keys; i += inFlight) {
      for (int j = 0; j < inFlight; ++j) ep.Request(next++);
      most = std::max(most, ep.Size());
      q.Run(static_cast<size_t>(inFlight));
    }
  }
  state.SetItemsProcessed(state.iterations() * keys);
  state.counters["loads/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * keys), benchmark::Counter::kIsRate);
  state.counters["entries_max"] = static_cast<double>(most);
  state.counters["entries_end"] = static_cast<double>(ep.Size());
}
BENCHMARK(BM_EndpointChurn)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
