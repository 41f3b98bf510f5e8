// Parse over the pathological mails at growing sizes beside the plain mail of
// the same size: the time per byte of each kind should stay flat as the mail
// grows (no work quadratic in parts, addresses or header words).
#include <benchmark/benchmark.h>

#include <map>

#include "hostile_mail.h"

namespace {

using ostrel::bench::Hostile;

const std::string& mail(int kind, size_t bytes) {
  static std::map<std::pair<int, size_t>, std::string> made;
  auto& m = made[{kind, bytes}];
  if (m.empty()) {
    m = kind < 0 ? ostrel::bench::plainMail(bytes) : ostrel::bench::hostileMail(static_cast<Hostile>(kind), bytes);
  }
  return m;
}

void parse(benchmark::State& state, int kind) {
  const std::string& raw = mail(kind, static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::mime::Parse(raw));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw.size()));
}

const bool registered = [] {
  auto sizes = [](benchmark::internal::Benchmark* b) {
    for (int64_t kb : {256, 512, 1024, 2048}) b->Arg(kb << 10);
    b->Unit(benchmark::kMillisecond);
  };
  sizes(benchmark::RegisterBenchmark("Parse/plain", parse, -1));
  for (const auto& k : ostrel::bench::hostileKinds()) {
    sizes(benchmark::RegisterBenchmark((std::string("Parse/") + k.name).c_str(), parse, static_cast<int>(k.kind)));
  }
  return true;
}();

}  // namespace
