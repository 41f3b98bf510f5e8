// The body page of a 300 KB newsletter: a full build (sanitised page,
// inline images, policy) against a change of the reading style alone, which
// reuses the built document and only places the style and print header.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/data/body_page.h"
#include "html_newsletter.h"

namespace {

using namespace ostrel;

data::Body newsletter() {
  auto p = std::make_shared<mime::Parsed>();
  p->HTML = bench::newsletterHTML(300 << 10);
  data::Body b;
  b.Own = p->HTML;
  b.Parsed = std::move(p);
  return b;
}

store::Message message() {
  store::Message m;
  m.Subject = "Novedades de la semana";
  m.From = {"Tienda", "news@shop.example.com"};
  m.To = {{"Ana", "ana@example.com"}};
  m.Date = base::Time::Now();
  return m;
}

void BM_BodyPageBuild(benchmark::State& state) {
  const data::Body body = newsletter();
  const store::Message m = message();
  data::PageOptions o;
  o.Blocking = true;
  for (auto _ : state) {
    auto page = data::PrepareBodyPage({}, body, o, m);
    benchmark::DoNotOptimize(page.second.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.Parsed->HTML.size()));
}
BENCHMARK(BM_BodyPageBuild)->Unit(benchmark::kMicrosecond);

void BM_BodyPageZoom(benchmark::State& state) {
  const data::Body body = newsletter();
  const store::Message m = message();
  data::PageOptions o;
  o.Blocking = true;
  const data::BodyDocument built = data::PrepareBodyPage({}, body, o, m).first;
  int zoom = 50;
  for (auto _ : state) {
    o.Style.Zoom = zoom = zoom == 200 ? 50 : zoom + 10;
    auto page = data::PrepareBodyPage(built, body, o, m);
    benchmark::DoNotOptimize(page.second.data());
  }
}
BENCHMARK(BM_BodyPageZoom)->Unit(benchmark::kMicrosecond);

}  // namespace
