// Start-up of the program over a store of 100,000 messages, beside the same
// start over an empty store: each run is a fresh process (the start-up
// probe), timed from the start of its main to the first paint of the list's
// rows, with its resident memory then. The account points at a closed
// loopback port, so no sync competes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app_bench.h"

namespace {

using ostrel::store::Message;

constexpr int kMessages = 100000;

struct Folder {
  std::string path;
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A data folder whose store holds messages made as the store benchmarks make them.
std::string build(Folder& f, int messages) {
  char tmpl[] = "/tmp/ostrel-startup-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  f.path = tmpl;
  ostrel::bench::BenchMail mail;
  mail.messages = messages;
  mail.folders = {{"INBOX", "inbox"}, {"Sent", "sent"}, {"Archive", "archive"}, {"Trash", "trash"}};
  mail.folder = [](std::mt19937& rng) -> size_t {
    unsigned where = rng() % 100;
    return where < 80 ? 0 : where < 90 ? 1 : where < 98 ? 2 : 3;
  };
  mail.fill = [](Message& m, int i, std::mt19937& rng) {
    m.Seen = rng() % 10 != 0;
    m.Subject = (i % 2 ? "Re: Proyecto " : "Proyecto ") + std::to_string(i / 2);
    m.InReplyTo = i % 2 ? "<" + std::to_string(i - 1) + "@ref>" : "";
    m.Snippet = "Hola, te escribo por lo del proyecto " + std::to_string(i / 2);
  };
  ostrel::bench::BuildBenchStore(f.path + "/mail.db", mail);
  return f.path;
}

void startUp(benchmark::State& state, int messages) {
  static std::map<int, Folder> folders;
  Folder& f = folders[messages];
  if (f.path.empty()) build(f, messages);
  std::string cmd = std::string("'") + OSTREL_STARTUP_PROBE + "' '" + f.path + "'" + (messages ? "" : " empty");
  double rss = 0;
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) std::abort();
    double ms = 0;
    long kb = 0;
    int n = std::fscanf(p, "%lf %ld", &ms, &kb);
    if (pclose(p) != 0 || n != 2) {
      state.SkipWithError("the probe painted no row");
      return;
    }
    state.SetIterationTime(ms / 1000);
    rss = static_cast<double>(kb) / 1024;
  }
  state.counters["rss_MB"] = rss;
}

}  // namespace

BENCHMARK_CAPTURE(startUp, store_100000, kMessages)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(startUp, empty_store, 0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
