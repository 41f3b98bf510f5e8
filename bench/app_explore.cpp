// The explore section's meaning search in the main window over 100,000
// messages with a 1024-dimension vector each, the store's real layout
// (300 topics, each message's vector near one of them): from the question's
// vector to its first screen of results painted, the end of the window's
// paint that first shows its rows. The vector is given, as the embedding
// server would answer it, and the word half answers nothing at once, so
// what is measured is the meaning half: the store's scan and lookups, the
// rows mounted and the window painted. Each repetition asks about another
// topic. Counters: the time's parts (start_ms until the store's search
// starts, store_ms, screen_ms from its answer to the end of that paint),
// last_ms from the start until the last hit's row is mounted, the UI
// thread's CPU time from its first look at the store's answer to that paint
// (ui_cpu_ms, which the machine's load stretches far less), the hit rows mounted at that paint and the hits, and
// the growth of the program's resident memory since before the first search.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/data/mail.h"
#include "app/panes/explore_pane.h"
#include "app/shell/app.h"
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

// Times the end of each paint of the window (the event Qt paints it in),
// delivering that event itself to see it end.
class PaintEnd : public QObject {
 public:
  using Clock = std::chrono::steady_clock;
  std::function<void(Clock::time_point)> painted;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (inside_ || e->type() != QEvent::UpdateRequest || !painted) return false;
    inside_ = true;
    QCoreApplication::sendEvent(o, e);
    inside_ = false;
    painted(Clock::now());
    return true;
  }

 private:
  bool inside_ = false;
};

struct World : bench::BenchApp {
  std::vector<std::string> questions;  // one topic's vector each
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::time_point> asked{}, answered{};  // the store search's start and end
  std::atomic<int64_t> firstHit{0}, lastHit{0};  // the threads of the first and last hits listed
  std::atomic<size_t> hits{0};
  size_t next = 0;
  double resident = 0;  // MB before the first search

  World() : BenchApp("explore") {
    fill();
    Start([this](app::Options& o) {
      o.ExploreLiteral = [](const base::Context&, const data::ExploreKey&) {
        return base::Result<std::vector<model::ExploreHit>>(std::vector<model::ExploreHit>{});
      };
      // The question names its topic; the vector is the one the server would
      // answer for it.
      o.ExploreMeaning = [this](const base::Context& ctx,
                                const data::ExploreKey& k) -> base::Result<std::vector<model::ExploreHit>> {
        const std::string& vec = questions.at(std::stoul(k.Question.substr(k.Question.rfind(' ') + 1)));
        asked = Clock::now();
        auto got = app->Store()->ExploreMeaning(ctx, kSpace, vec, 40, k.Filters);
        if (!got) return base::Fail(got.error());
        hits = got->size();
        auto out = data::exploreHits(*got);
        answered = Clock::now();
        firstHit = got->empty() ? 0 : got->front().Message.ThreadID;
        lastHit = got->empty() ? 0 : got->back().Message.ThreadID;
        return out;
      };
    });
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
    app->explore->openExplore();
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
  PaintEnd paints;
  w.h->Root().installEventFilter(&paints);
  auto row = [](int64_t thread) { return "explore-results/meaning/" + std::to_string(thread); };
  for (auto _ : state) {
    size_t topic = (w.next++ * 7) % kTopics;
    w.firstHit = w.lastHit = 0;
    std::optional<World::Clock::time_point> screen;
    double screenCpu = 0;
    size_t mounted = 0;
    paints.painted = [&](World::Clock::time_point at) {
      // A paint before the layout shows the rows where they were made: not yet.
      if (screen || w.firstHit == 0 || w.h->Root().layoutCache.dirty || !w.h->Exists(row(w.firstHit))) return;
      screen = at;
      screenCpu = bench::UIThreadCPU();
      for (const std::string& k : w.h->ChildKeys("explore-results/meaning"))
        if (!k.empty() && k.find_first_not_of("0123456789") == std::string::npos) ++mounted;
    };
    std::optional<double> cpu;  // once the store has answered
    auto start = World::Clock::now();
    // What "Buscar" does with the question in the field.
    w.app->explore->query.Set("Tema " + std::to_string(topic));
    w.app->explore->search();
    // The UI's own loop, not the harness's wait for quiet, until the first
    // screen is painted and the last row is mounted.
    auto limit = start + std::chrono::seconds(10);
    std::optional<World::Clock::time_point> last;
    while (!screen || !last) {
      if (std::chrono::steady_clock::now() > limit) {
        state.SkipWithError("the results were not listed");
        return;
      }
      if (!cpu && w.answered.load() > start) cpu = bench::UIThreadCPU();
      ui::Dispatcher::UI().Drain();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (!last && w.lastHit != 0 && w.h->Exists(row(w.lastHit))) last = World::Clock::now();
    }
    paints.painted = nullptr;
    state.SetIterationTime(std::chrono::duration<double>(*screen - start).count());
    auto ms = [](World::Clock::time_point a, World::Clock::time_point b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    state.counters["start_ms"] = ms(start, w.asked);
    state.counters["store_ms"] = ms(w.asked, w.answered);
    state.counters["screen_ms"] = ms(w.answered, *screen);
    state.counters["last_ms"] = ms(start, *last);
    state.counters["ui_cpu_ms"] = screenCpu - cpu.value_or(screenCpu);
    state.counters["rows_at_paint"] = static_cast<double>(mounted);
    state.counters["hits"] = static_cast<double>(w.hits.load());
    w.h->Flush();
  }
  w.h->Root().removeEventFilter(&paints);
  state.counters["rss_growth_MB"] = residentMB() - w.resident;
}

}  // namespace

BENCHMARK(BM_ExploreMeaningPainted)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
