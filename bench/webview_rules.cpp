// The content-rule matcher over a list the size of the public tracker lists:
// compiling it, and the cost of one load that matches and one that does not.
#include <benchmark/benchmark.h>

#include <string>

#include "base/format.h"
#include "ui/core/content_rules.h"

namespace {

using ostrel::ui::ContentRules;
using ostrel::ui::ContentRulesPtr;
using ostrel::ui::ResourceType;

// Host rules as the lists write them, path rules, and element-hiding rules.
std::string list(int hosts) {
  // Each rule except the last ends with a comma, so the closing cookie rule must stay last and
  // without one for the array to be valid JSON. For 50000 hosts this gives 50000 host, 5000 path
  // and 2500 hiding rules plus that one, 57501 in all.
  std::string json = "[";
  for (int i = 0; i < hosts; ++i) {
    // In the raw string the doubled backslash is JSON escaping: the matcher's pattern gets a
    // single one, making the dot literal.
    json += ostrel::base::Sprintf(
        R"({"trigger":{"url-filter":"^[^:]+://+([^:/]+\\.)?track%dsite\\.com[:/]","load-type":["third-party"]},"action":{"type":"block"}},)",
        i);
    if (i % 10 == 0)
      json += ostrel::base::Sprintf(R"({"trigger":{"url-filter":"/beacon%d/pixel\\.gif"},"action":{"type":"block"}},)", i);
    if (i % 20 == 0)
      json += ostrel::base::Sprintf(
          R"({"trigger":{"url-filter":".*","if-domain":["*shop%d.com"]},"action":{"type":"css-display-none","selector":".ad-%d"}},)",
          i, i);
  }
  json += R"({"trigger":{"url-filter":"[?&]utm_"},"action":{"type":"block-cookies"}}])";
  return json;
}

const std::string& bigList() {
  static const std::string l = list(50000);
  return l;
}

ContentRulesPtr compiled() {
  // The static keeps one compiled list for the benchmarks that match, and since they call this
  // before their loop, compiling stays out of their timings.
  static ContentRulesPtr r = *ContentRules::Compile("bench", bigList());
  return r;
}

void BM_Compile(benchmark::State& state) {
  const std::string& text = bigList();
  for (auto _ : state) {
    auto r = ContentRules::Compile("bench", text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

void BM_MatchMiss(benchmark::State& state) {
  ContentRulesPtr r = compiled();
  const std::string url =
      "https://images.example-newsletter.com/campaigns/2026/12/header-banner.png?width=600&amp;v=3";
  for (auto _ : state) benchmark::DoNotOptimize(r->Match({url, "", ResourceType::Image, true}));
}
BENCHMARK(BM_MatchMiss);

void BM_MatchHost(benchmark::State& state) {
  ContentRulesPtr r = compiled();
  // 31337 is below 50000, so a host rule exists for it; "cdn." fits the optional subdomain group
  // and the slash after "com" fits the final class.
  const std::string url = "https://cdn.track31337site.com/o.gif?u=9f8e7d6c5b4a&e=open";
  for (auto _ : state) benchmark::DoNotOptimize(r->Match({url, "", ResourceType::Image, true}));
}
BENCHMARK(BM_MatchHost);

void BM_MatchPath(benchmark::State& state) {
  ContentRulesPtr r = compiled();
  // Path rules exist for multiples of 10 only, so 4210 has one. The query also fits the closing
  // utm_ rule, so two rules apply to this load.
  const std::string url = "https://mail.example.org/beacon4210/pixel.gif?utm_source=x";
  for (auto _ : state) benchmark::DoNotOptimize(r->Match({url, "", ResourceType::Image, true}));
}
BENCHMARK(BM_MatchPath);

void BM_StyleSheet(benchmark::State& state) {
  ContentRulesPtr r = compiled();
  for (auto _ : state) benchmark::DoNotOptimize(r->StyleSheet("ostrel-page:0123456789abcdef", ""));
}
BENCHMARK(BM_StyleSheet);

}  // namespace
