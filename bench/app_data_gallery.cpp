// The attachments gallery following typing: a source of 20,000 rows (as
// many as the source load gives) filtered, counted and sorted again for
// each key change, as the gallery does on every keystroke.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/data/gallery.h"

namespace {

using namespace ostrel;

std::shared_ptr<const data::GalleryItems> source(base::Time now) {
  static const char* const kinds[] = {"pdf", "docx", "jpg", "png", "xlsx", "zip", "txt", "ics"};
  auto s = std::make_shared<data::GalleryItems>();
  for (int i = 0; i < 20000; ++i) {
    store::AttachmentInfo a;
    a.MessageID = i;
    a.PartID = "2";
    a.Filename = "Documento del proyecto " + std::to_string(i % 997) + "." + kinds[i % 8];
    a.Size = 1000 + (static_cast<int64_t>(i) * 7919) % 20000000;
    a.Subject = "Revisión del presupuesto número " + std::to_string(i % 311);
    a.From = {"Remitente " + std::to_string(i % 150), "persona" + std::to_string(i % 150) + "@empresa.es"};
    a.Date = now.Add(-std::chrono::hours(7) * i);
    a.AccountID = 1 + i % 3;
    s->Files.push_back(std::move(a));
  }
  return s;
}

// The typed text grows by one letter each time, as while typing.
void BM_GalleryResultsTyping(benchmark::State& state) {
  const base::Time now = base::Time::Now();
  auto src = source(now);
  const std::string word = "presupuesto";
  data::GalleryKey key{src};
  key.Sort = static_cast<int>(state.range(0));
  (void)data::GalleryResults({}, key, now);  // the source's texts are worked out once
  size_t n = 0;
  for (auto _ : state) {
    key.Query = word.substr(0, n % word.size() + 1);
    ++n;
    auto r = data::GalleryResults({}, key, now);
    benchmark::DoNotOptimize(r->Shown.data());
  }
}
BENCHMARK(BM_GalleryResultsTyping)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// A change of the type, date and size filters with no text.
void BM_GalleryResultsFilters(benchmark::State& state) {
  const base::Time now = base::Time::Now();
  auto src = source(now);
  data::GalleryKey key{src};
  (void)data::GalleryResults({}, key, now);
  int n = 0;
  for (auto _ : state) {
    key.Extensions = n % 2 ? "pdf" : std::string("jpg\0png", 7);
    key.Date = n % 5;
    key.Size = (n / 5) % 5;
    ++n;
    auto r = data::GalleryResults({}, key, now);
    benchmark::DoNotOptimize(r->Shown.data());
  }
}
BENCHMARK(BM_GalleryResultsFilters)->Unit(benchmark::kMillisecond);

// The first key of a new source, which also lower-cases its texts.
void BM_GalleryResultsNewSource(benchmark::State& state) {
  const base::Time now = base::Time::Now();
  auto base = source(now);
  for (auto _ : state) {
    state.PauseTiming();
    auto src = std::make_shared<data::GalleryItems>();
    src->Files = base->Files;
    state.ResumeTiming();
    auto r = data::GalleryResults({}, data::GalleryKey{src, "pres"}, now);
    benchmark::DoNotOptimize(r->Shown.data());
  }
}
BENCHMARK(BM_GalleryResultsNewSource)->Unit(benchmark::kMillisecond);

}  // namespace
