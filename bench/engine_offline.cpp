// Offline copies of a 10,000-message inbox from a local Dovecot with
// "offline" set to "all" and the daily budget out of the way: messages and
// megabytes per second stored as bodies (fetch, cache file, parse, stored
// body), after the first sync has stored every summary; beside mbsync
// mirroring the same inbox to a Maildir in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "../tests/imap/dovecot_server.h"
#include "../tests/temp_dir.h"
#include "base/log.h"
#include "dovecot_mail.h"
#include "engine_bench.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/offline.h"
#include "engine/worker.h"
#include "store/store.h"

using namespace ostrel;

namespace {

constexpr int kMessages = 10000;

bench::FilledInbox& bed() {
  static bench::FilledInbox b(kMessages);
  return b;
}

void BM_OfflineCopies(benchmark::State& state) {
  bench::FilledInbox& b = bed();
  if (!b.dovecot || !b.err.empty()) {
    state.SkipWithError(("Dovecot: " + b.err).c_str());
    return;
  }
  base::Logger quiet;
  quiet.SetOutput([](std::string_view) {});
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::testing::TempDir dir("ostrel-bench-offline");
    auto st = store::Store::Open((dir.path() / "mail.db").string());
    if (!st) {
      state.SkipWithError(st.error().Text().c_str());
      return;
    }
    std::shared_ptr<store::Store> db = std::move(*st);
    bench::Mark summaries, copies;
    std::atomic<bool> go{false};
    engine::Options o = bench::QuietEngine(db, (dir.path() / "cache").string(), &quiet);
    engine::Timings t;
    t.OfflineBudget = int64_t{1} << 40;
    t.OnWorker = [&](engine::Worker& w) {
      // Summaries first, untimed; the downloads start on the signal.
      w.bodyStep = [&](engine::Conn& c) -> base::Result<bool> {
        return go ? engine::bodyStep(c) : base::Result<bool>(false);
      };
      w.backfillStep = [&](engine::Conn& c) -> base::Result<bool> {
        auto r = c.backfillStep();
        if (r && !*r) summaries.set();
        return r;
      };
      w.offlineStep = [&](engine::Conn& c) -> base::Result<bool> {
        if (!go) return false;
        auto r = engine::offlineStep(c);
        if (!r || !*r) copies.set();
        return r;
      };
    };
    auto e = engine::Engine::New(o, t);
    if (auto s = db->SetSetting("offline", "all"); !s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
    auto a = bench::SaveBenchAccount(*db, b.dovecot->Port());
    if (!a) {
      state.SkipWithError(a.error().Text().c_str());
      return;
    }
    const int64_t id = a->ID;
    e->AddAccount(*a);
    summaries.wait();
    auto w = e->worker(id);
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    go = true;
    if (w) engine::Engine::signal((*w)->kick);
    copies.wait();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    auto status = e->OfflineStatus();
    e->Stop();
    (void)db->Close();
    if (!status || !status->count(id) || status->at(id).Fetched != kMessages) {
      state.SkipWithError("not every message was stored");
      return;
    }
    state.ResumeTiming();
  }
  double rounds = static_cast<double>(state.iterations());
  state.counters["copies_s"] = seconds / rounds;
  state.counters["msgs/s"] = kMessages * rounds / seconds;
  state.counters["MB/s"] = static_cast<double>(b.mailBytes) * rounds / seconds / 1e6;
}

void BM_MbsyncMirror(benchmark::State& state) { bench::mbsyncMirror(state, bed(), kMessages); }

}  // namespace

BENCHMARK(BM_OfflineCopies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MbsyncMirror)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
