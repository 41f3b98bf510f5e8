// The engine's first sync of a 10,000-message inbox from a local Dovecot,
// into a fresh store each round: messages per second until the pass stored
// the newest 100, and until the backfill stored them all (previews for the
// newest 2000), with the database's size; beside mbsync mirroring the same
// inbox to a Maildir. mbsync copies whole messages; the first sync takes
// summaries (and previews), so the two do different work on the same mail.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "../tests/imap/dovecot_server.h"
#include "../tests/temp_dir.h"
#include "base/log.h"
#include "dovecot_mail.h"
#include "engine_bench.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/worker.h"
#include "store/store.h"

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 10000;

bench::FilledInbox& bed() {
  static bench::FilledInbox b(kMessages);
  return b;
}

int64_t fileSize(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

void BM_FirstSync(benchmark::State& state) {
  bench::FilledInbox& b = bed();
  if (!b.dovecot || !b.err.empty()) {
    state.SkipWithError(("Dovecot: " + b.err).c_str());
    return;
  }
  base::Logger quiet;
  quiet.SetOutput([](std::string_view) {});
  double passSeconds = 0, allSeconds = 0;
  int64_t dbBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::testing::TempDir dir("ostrel-bench-sync");
    auto st = store::Store::Open((dir.path() / "mail.db").string());
    if (!st) {
      state.SkipWithError(st.error().Text().c_str());
      return;
    }
    std::shared_ptr<store::Store> db = std::move(*st);
    bench::Mark passDone, allDone;
    engine::Options o = bench::QuietEngine(db, (dir.path() / "cache").string(), &quiet);
    engine::Timings t;
    t.OnWorker = [&passDone, &allDone](engine::Worker& w) {
      // Summaries only: body downloads have a benchmark of their own.
      w.bodyStep = w.offlineStep = [](engine::Conn&) { return base::Result<bool>(false); };
      w.syncAll = [&passDone](engine::Conn& c, bool first) {
        auto r = c.syncAll(first);
        passDone.set();
        return r;
      };
      w.backfillStep = [&allDone](engine::Conn& c) -> base::Result<bool> {
        auto r = c.backfillStep();
        if (r && !*r) allDone.set();
        return r;
      };
    };
    auto e = engine::Engine::New(o, t);
    auto a = bench::SaveBenchAccount(*db, b.dovecot->Port());
    if (!a) {
      state.SkipWithError(a.error().Text().c_str());
      return;
    }
    const int64_t id = a->ID;
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    e->AddAccount(*a);
    passDone.wait();
    auto pass = std::chrono::steady_clock::now();
    allDone.wait();
    auto all = std::chrono::steady_clock::now();

    state.PauseTiming();
    passSeconds += std::chrono::duration<double>(pass - start).count();
    allSeconds += std::chrono::duration<double>(all - start).count();
    auto inbox = db->FolderByRole(id, "inbox");
    auto n = inbox ? db->CountUIDs(inbox->ID) : base::Result<int64_t>(0);
    e->Stop();
    (void)db->Close();
    dbBytes = fileSize(dir.path() / "mail.db") + fileSize(dir.path() / "mail.db-wal");
    if (!n || *n != kMessages) {
      state.SkipWithError(base::Sprintf("stored %d of %d messages", n ? *n : -1, kMessages).c_str());
      return;
    }
    state.ResumeTiming();
  }
  double rounds = static_cast<double>(state.iterations());
  state.counters["pass_s"] = passSeconds / rounds;
  state.counters["pass_msgs/s"] = 100 * rounds / passSeconds;
  state.counters["all_s"] = allSeconds / rounds;
  state.counters["all_msgs/s"] = kMessages * rounds / allSeconds;
  state.counters["db_MB"] = static_cast<double>(dbBytes) / 1e6;
}

void BM_MbsyncMirror(benchmark::State& state) { bench::mbsyncMirror(state, bed(), kMessages); }

}  // namespace

BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MbsyncMirror)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
