// URL parsing and serialising, as the sanitiser and the link collector do it
// for every link of a message.
#include <benchmark/benchmark.h>

#include "base/url.h"

namespace {

void BM_ParseAndString(benchmark::State& state) {
  const char* in = "https://news.example.com/2026/12/art%C3%ADculo?utm_source=mail&id=42&ref=x#top";
  for (auto _ : state) {
    auto u = ostrel::base::ParseURL(in);
    benchmark::DoNotOptimize(u->String());
  }
}
BENCHMARK(BM_ParseAndString);

void BM_QueryRoundTrip(benchmark::State& state) {
  const char* q = "utm_source=mail&utm_medium=email&id=42&name=Ana+Mar%C3%ADa&list=a&list=b";
  for (auto _ : state) {
    auto v = ostrel::base::ParseQuery(q);
    benchmark::DoNotOptimize(ostrel::base::EncodeQuery(v));
  }
}
BENCHMARK(BM_QueryRoundTrip);

}  // namespace
