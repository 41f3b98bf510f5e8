// The explore section's meaning search in the main window over 100,000
// messages with a 1024-dimension vector each, the store's real layout
// (300 topics, each message's vector near one of them): from the question's
// vector to its results painted. The vector is given, as the embedding
// server would answer it, and the word half answers nothing at once, so
// what is measured is the meaning half: the store's scan and lookups, the
// hit rows mounted and the window painted. Each repetition asks about
// another topic. Counters: the time's parts (start_ms until the store's
// search starts, store_ms, rows_ms until the rows are mounted, paint_ms),
// the hits, and the growth of the program's resident memory since before
// the first search.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/data/mail.h"
#include "app_bench.h"
#include "base/memory.h"
#include "embed/client.h"
#include "store/store.h"
#include "ui/core/dispatch.h"
#include "ui/testing/harness.h"

namespace {

using namespace ostrel;

constexpr int kMessages = 100000;
constexpr int kDims = 1024;
constexpr int kTopics = 300;
constexpr char kSpace[] = "bench:1024";

std::vector<float> modelVector(std::mt19937& rng) {
  std::normal_distribution<float> d(0, 1);
  std::vector<float> v(kDims);
  for (float& x : v) x = d(rng);
  return v;
}

double residentMB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

struct World : bench::BenchApp {
  std::vector<std::string> questions;  // one topic's vector each
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::time_point> asked{}, answered{};  // the store search's start and end
  std::atomic<int64_t> lastHit{0};  // the thread of the last hit listed
  std::atomic<size_t> hits{0};
  size_t next = 0;
  double resident = 0;  // MB before the first search

  World() : BenchApp("explore") {
    fill();
    Start();
    std::shared_ptr<store::Store> st = app->Store();
    app->explore.fetchLiteral = [](const base::Context&, const data::ExploreKey&) {
      return base::Result<std::vector<model::ExploreHit>>(std::vector<model::ExploreHit>{});
    };
    // The question names its topic; the vector is the one the server would
    // answer for it.
    app->explore.fetchMeaning = [this, st](const base::Context& ctx, const data::ExploreKey& k)
        -> base::Result<std::vector<model::ExploreHit>> {
      const std::string& vec = questions.at(std::stoul(k.Question.substr(k.Question.rfind(' ') + 1)));
      asked = Clock::now();
      auto got = st->ExploreMeaning(ctx, kSpace, vec, 40, k.Filters);
      if (!got) return base::Fail(got.error());
      hits = got->size();
      auto out = data::exploreHits(*got);
      answered = Clock::now();
      lastHit = got->empty() ? 0 : got->back().Message.ThreadID;
      return out;
    };
    // The index is on and its model installed; no embedding server runs.
    std::weak_ptr<app::Core> core = app->core();
    app->mailQueries.exploreStatus = std::make_shared<query::Endpoint<data::Empty, model::ExploreStatus>>(
        [core](std::function<void()> fn) {
          if (auto c = core.lock()) c->update(std::move(fn));
        },
        [](const base::Context&, const data::Empty&) -> base::Result<model::ExploreStatus> {
          model::ExploreStatus s;
          s.Model.Model = "Q8";
          s.Model.Installed = true;
          s.Model.Activated = true;
          s.Progress.Done = s.Progress.Total = kMessages;
          s.Progress.Ready = true;
          s.Enabled = true;
          s.Available = true;
          return s;
        },
        base::SystemClock());
    Show(QSize(1280, 800));
    app->openExplore();
    h->Flush();
    // What filling the store left free goes back to the system first.
    base::ReturnFreedMemory();
    resident = residentMB();
  }

  void fill() {
    std::mt19937 rng(3);
    std::vector<std::vector<float>> topics;
    for (int t = 0; t < kTopics; ++t) topics.push_back(modelVector(rng));
    for (const auto& t : topics) questions.push_back(embed::Quantize(t));
    std::vector<store::Embedding> vecs;
    bench::BenchMail mail;
    mail.messages = kMessages;
    mail.folders.push_back({"INBOX", "inbox"});
    mail.folder = [](std::mt19937&) -> size_t { return 0; };
    mail.fill = [](store::Message& m, int i, std::mt19937&) {
      m.MessageID = "<e" + std::to_string(i) + "@bench.example>";
      m.Subject = "Asunto " + std::to_string(i);
      m.Snippet = "Vista previa del mensaje " + std::to_string(i);
      m.Seen = true;
    };
    mail.added = [&](const std::vector<store::Message>& batch) {
      std::normal_distribution<float> noise(0, 0.6f);
      for (const auto& m : batch) {
        auto v = topics[rng() % topics.size()];
        for (float& c : v) c += noise(rng);
        vecs.push_back({m.AccountID, m.MessageID, m.From.Email, m.Date.Unix(), false, embed::Quantize(v)});
      }
    };
    bench::BuildBenchStore(dir + "/mail.db", mail);
    auto s = store::Store::Open(dir + "/mail.db");
    if (!s) std::abort();
    for (size_t at = 0; at < vecs.size(); at += 1000) {
      std::vector<store::Embedding> part(vecs.begin() + static_cast<std::ptrdiff_t>(at),
                                         vecs.begin() + static_cast<std::ptrdiff_t>(std::min(vecs.size(), at + 1000)));
      if (!(*s)->SaveEmbeddings(kSpace, part)) std::abort();
    }
    if (!(*s)->SetSetting("explore.embeddings", "on")) std::abort();
    // Closed, as the program finds it at its next start: the log copied
    // back into the file.
    if (!(*s)->Close()) std::abort();
  }
};

World& world() {
  static World* w = new World();  // left to the process's end: Qt outlives no static
  static bench::RemovedAtExit folder{w->dir};
  return *w;
}

void BM_ExploreMeaningPainted(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    size_t topic = (w.next++ * 7) % kTopics;
    w.lastHit = 0;
    auto start = World::Clock::now();
    // What "Buscar" does with the question in the field.
    w.app->explore.query.Set("Tema " + std::to_string(topic));
    w.app->explore.search();
    // The UI's own loop, not the harness's wait for quiet.
    auto limit = start + std::chrono::seconds(10);
    auto listed = [&] {
      int64_t last = w.lastHit;
      return last != 0 && w.h->Exists("explore-results/meaning/" + std::to_string(last));
    };
    while (!listed()) {
      if (std::chrono::steady_clock::now() > limit) {
        state.SkipWithError("the results were not listed");
        return;
      }
      ui::Dispatcher::UI().Drain();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    // Painted as the window would be, without the harness's wait for quiet.
    auto built = World::Clock::now();
    QCoreApplication::sendPostedEvents();
    w.h->Root().LayoutNow();
    benchmark::DoNotOptimize(w.h->Root().grab());
    auto end = World::Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    auto ms = [](World::Clock::time_point a, World::Clock::time_point b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    // Where the time went: until the store search starts on its load
    // thread, the search, until its rows are mounted, the paint.
    state.counters["start_ms"] = ms(start, w.asked);
    state.counters["store_ms"] = ms(w.asked, w.answered);
    state.counters["rows_ms"] = ms(w.answered, built);
    state.counters["paint_ms"] = ms(built, end);
    state.counters["hits"] = static_cast<double>(w.hits.load());
    w.h->Flush();
  }
  state.counters["rss_growth_MB"] = residentMB() - w.resident;
}

}  // namespace

BENCHMARK(BM_ExploreMeaningPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
