// The HTML pipeline over newsletter-sized bodies (50-300 KB), in bytes per second.
#include <benchmark/benchmark.h>

#include "html_newsletter.h"
#include "mime/html_quotes.h"
#include "mime/html_sanitize.h"
#include "mime/html_text.h"
#include "mime/html_viewer.h"

namespace {

// Times four HTML functions separately over the same generated newsletter, so their rates can be
// compared at equal sizes. Each benchmark builds its input before the loop, which keeps generation
// out of the time, and passes the result to DoNotOptimize so that the call is not dropped as
// unused.
void BM_PrepareHTML(benchmark::State& state) {
  std::string html = ostrel::bench::newsletterHTML(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto page = ostrel::mime::PrepareHTML(html, {}, false, false, true);
    benchmark::DoNotOptimize(page);
  }
  // Counts the real length, since the generator runs past the size it was asked for.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

void BM_HTMLToText(benchmark::State& state) {
  std::string html = ostrel::bench::newsletterHTML(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto text = ostrel::mime::HTMLToText(html);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

void BM_TrimQuoteHTML(benchmark::State& state) {
  std::string html = ostrel::bench::newsletterHTML(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = ostrel::mime::TrimQuoteHTML(html);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

void BM_Sanitize(benchmark::State& state) {
  std::string html = ostrel::bench::newsletterHTML(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // The policy is fetched inside the loop, so whatever viewerPolicy costs is part of the time.
    auto out = ostrel::mime::sanitizeHTML(ostrel::mime::viewerPolicy(), html);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}

// The shifts give 51,200 and 307,200 bytes; two sizes show whether the rate holds as the body
// grows.
BENCHMARK(BM_PrepareHTML)->Arg(50 << 10)->Arg(300 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTMLToText)->Arg(50 << 10)->Arg(300 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrimQuoteHTML)->Arg(50 << 10)->Arg(300 << 10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sanitize)->Arg(50 << 10)->Arg(300 << 10)->Unit(benchmark::kMillisecond);

}  // namespace
