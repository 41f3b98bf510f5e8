// List rows: one page of 1,000 conversations turned into list rows with one
// current time, as the mailbox loader does after its queries.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/data/rows.h"

namespace {

using namespace ostrel;

std::vector<store::ThreadSummary> summaries(int n, base::Time now) {
  std::vector<store::ThreadSummary> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto& s = out[static_cast<size_t>(i)];
    s.Latest.ID = i;
    s.Latest.ThreadID = i;
    s.Latest.AccountID = 1;
    s.Latest.From = {"Remitente " + std::to_string(i), "remitente" + std::to_string(i) + "@ejemplo.es"};
    s.Latest.To = {{"Yo", "yo@ejemplo.es"}};
    s.Latest.Subject = "Asunto del mensaje número " + std::to_string(i);
    s.Latest.Snippet = std::string(120, 'x');
    // Spread over two years, so every date group and time form is written.
    s.Latest.Date = now.Add(-std::chrono::hours(17) * i);
    s.Latest.Draft = i % 50 == 0;
    s.Count = 1 + i % 5;
    s.Unread = i % 3;
    s.Tags = {{1, "trabajo", "#ff0000"}};
  }
  return out;
}

void BM_ListThreadPage(benchmark::State& state) {
  const base::Time now = base::Time::Now();
  const auto page = summaries(1000, now);
  for (auto _ : state) {
    std::vector<model::ListThread> rows;
    rows.reserve(page.size());
    for (const auto& s : page) rows.push_back(data::listThread(false, now, s));
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ListThreadPage)->Unit(benchmark::kMillisecond);

}  // namespace
