// Every text path over a 1 MB mail of each hostile kind against the same
// path over a plain mail of 1 MB (the "plain" rows); the goal is no path
// above three times its plain control.
#include <benchmark/benchmark.h>

#include "hostile_mail.h"

namespace {

using ostrel::bench::TextPath;

constexpr size_t kSize = 1 << 20;

void run(benchmark::State& state, const TextPath* path, const std::string* raw) {
  auto parsed = ostrel::mime::Parse(*raw);
  if (!parsed) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) path->run(*raw, *parsed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(raw->size()));
}

// Registered at start so that each path shows beside its control.
const bool registered = [] {
  static const std::string plain = ostrel::bench::plainMail(kSize);
  static std::vector<std::string> mails;
  const auto& kinds = ostrel::bench::hostileKinds();
  mails.reserve(kinds.size());
  for (const auto& k : kinds) mails.push_back(ostrel::bench::hostileMail(k.kind, kSize));
  for (const TextPath& path : ostrel::bench::textPaths()) {
    benchmark::RegisterBenchmark((std::string(path.name) + "/plain").c_str(), run, &path, &plain)
        ->Unit(benchmark::kMillisecond);
    for (size_t i = 0; i < kinds.size(); i++) {
      benchmark::RegisterBenchmark((std::string(path.name) + "/" + kinds[i].name).c_str(), run, &path, &mails[i])
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
