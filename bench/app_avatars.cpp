// The avatar cache under a painted list: 1,000 rows each asking for their
// sender's logo (all hits), and a stream of distinct logo keys that keeps
// the cache full, so every load evicts.
#include <benchmark/benchmark.h>

#include <QImage>

#include <functional>
#include <string>
#include <vector>

#include "app/accounts/avatars.h"

namespace {

using namespace ostrel;

// Times an image cache against a fake host that runs the work handed to it inline and holds
// updates in a queue until run() is called. The update hook captures this, so a Host must stay
// where it is and outlive the cache built from it. Two benchmarks fill the cache with put before
// timing lookups, while the third requests new keys through the host and drains the queue after
// each.
struct Host {
  std::vector<std::function<void()>> updates;
  app::ImageHost host() {
    app::ImageHost h;
    h.go = [](std::function<void()> fn) {
      fn();
      return true;
    };
    h.update = [this](std::function<void()> fn) { updates.push_back(std::move(fn)); };
    // Drops the callback, so delayed work never runs during a measurement.
    h.after = [](base::Clock::duration, std::function<void()>) {};
    h.logosOn = [] { return true; };
    h.find = [](const base::Context&, const std::string& d) -> base::Result<logos::Logo> {
      return logos::Logo{d, "svg", ""};  // decodes to nothing: a cheap miss
    };
    return h;
  }
  void run() {
    // The queue is taken out first: an update that queues another appends to the emptied member,
    // not to the vector being looped over, and waits for the next run().
    auto u = std::move(updates);
    updates.clear();
    for (auto& f : u) f();
  }
};

std::string domain(int i) { return "empresa" + std::to_string(i) + ".example"; }

void BM_ListPaintHits(benchmark::State& state) {
  Host fake;
  app::ImageCache c(fake.host());
  QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  // 300 senders' logos are loaded; the 1,000 rows share them.
  for (int i = 0; i < 300; i++) c.put(domain(i), app::Image(img));
  std::vector<std::string> rows;
  // 7 and 300 share no factor, so all 300 domains come up before one repeats: row 1 asks for 7,
  // row 43 for 301 % 300 = 1.
  for (int i = 0; i < 1000; i++) rows.push_back(domain((i * 7) % 300));
  for (auto _ : state) {
    for (const std::string& d : rows) benchmark::DoNotOptimize(c.logo(d));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_ListPaintHits);

void BM_ListPaintLooks(benchmark::State& state) {
  Host fake;
  app::ImageCache c(fake.host());
  QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
  for (int i = 0; i < 300; i++) c.put(domain(i), app::Image(img));
  struct Row {
    std::string name, address, domain;
  };
  std::vector<Row> rows;
  for (int i = 0; i < 1000; i++) {
    int s = (i * 7) % 400;  // a quarter have no logo: initials
    rows.push_back({"Persona " + std::to_string(s), "p" + std::to_string(s) + "@" + domain(s), domain(s)});
  }
  for (int i = 300; i < 400; i++) c.put(domain(i), std::nullopt);
  for (auto _ : state) {
    for (const Row& r : rows) benchmark::DoNotOptimize(c.avatarLook(r.name, r.address, r.domain));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_ListPaintLooks);

void BM_DistinctLogoKeys(benchmark::State& state) {
  Host fake;
  app::ImageCache c(fake.host());
  // Kept outside the timed loop so that keys never repeat: the second iteration starts at 10000.
  int next = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10000; i++) {
      c.logo(domain(next++));
      fake.run();
    }
  }
  state.counters["entries"] = static_cast<double>(c.size());
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DistinctLogoKeys)->Unit(benchmark::kMillisecond);

}  // namespace
