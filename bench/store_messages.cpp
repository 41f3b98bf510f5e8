// Storing summaries as the sync engine sends them (batches of 100) and
// reading conversations back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/store.h"
#include "store_mail.h"
#include "../tests/temp_dir.h"

namespace {

using ostrel::store::Message;
using ostrel::store::Store;

constexpr int kBatch = 100;

// A mailbox that looks like real mail: conversations of a few messages,
// replies carrying References and "Re:" subjects, a few hundred people.
std::vector<Message> mailbox(int64_t account, int64_t folder, int n) {
  std::mt19937 rng(42);
  std::vector<Message> out;
  out.reserve(static_cast<size_t>(n));
  int64_t start = 1'600'000'000;
  std::vector<int> roots;
  for (int i = 0; i < n; ++i) {
    Message m;
    m.AccountID = account;
    m.FolderID = folder;
    m.UID = static_cast<uint32_t>(i + 1);
    fillEnvelope(m, rng, i, start);
    m.Seen = rng() % 3 != 0;
    m.Snippet = "Hola, te escribo por lo del proyecto número " + std::to_string(i);
    if (!roots.empty() && rng() % 2 == 0) {
      int root = roots[rng() % roots.size()];
      m.Subject = "Re: Proyecto " + std::to_string(root);
      m.InReplyTo = out[static_cast<size_t>(root)].MessageID;
      m.References = {out[static_cast<size_t>(root)].MessageID};
    } else {
      m.Subject = "Proyecto " + std::to_string(i);
      roots.push_back(i);
      if (roots.size() > 200) roots.erase(roots.begin());
    }
    out.push_back(std::move(m));
  }
  return out;
}

struct Opened {
  ostrel::testing::TempDir dir{"ostrel-bench"};
  std::unique_ptr<Store> store;
  int64_t account = 0, folder = 0;
  std::vector<int64_t> threads;  // of the stored messages, one entry per message
};

std::unique_ptr<Opened> openFresh() {
  auto o = std::make_unique<Opened>();
  auto s = Store::Open((o->dir.path() / "mail.db").string());
  if (!s) std::abort();
  o->store = std::move(*s);
  ostrel::store::Account a;
  a.Email = "me@example.com";
  a.IMAP = {"imap.example.com", 993, "tls"};
  a.SMTP = {"smtp.example.com", 465, "tls"};
  o->account = *o->store->SaveAccount(a);
  ostrel::store::Folder inbox;
  inbox.Path = "INBOX";
  inbox.Name = "INBOX";
  inbox.Role = "inbox";
  o->folder = o->store->SyncFolders(o->account, {inbox})->front().ID;
  return o;
}

uintmax_t dbBytes(const std::filesystem::path& dir) {
  uintmax_t total = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) total += e.file_size();
  return total;
}

void BM_AddMessages(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  uintmax_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto o = openFresh();
    auto all = mailbox(o->account, o->folder, n);
    state.ResumeTiming();
    for (int at = 0; at < n; at += kBatch) {
      std::vector<Message> batch(all.begin() + at, all.begin() + std::min(n, at + kBatch));
      if (!o->store->AddMessages(batch)) std::abort();
    }
    state.PauseTiming();
    bytes = dbBytes(o->dir.path());
    o.reset();
    state.ResumeTiming();
  }
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["db_bytes"] = static_cast<double>(bytes);
  state.counters["bytes/message"] = static_cast<double>(bytes) / n;
}
BENCHMARK(BM_AddMessages)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A filled store shared by the read benchmarks.
Opened& filled() {
  static std::unique_ptr<Opened> o = [] {
    auto x = openFresh();
    auto all = mailbox(x->account, x->folder, 100000);
    for (size_t at = 0; at < all.size(); at += kBatch) {
      std::vector<Message> batch(all.begin() + static_cast<std::ptrdiff_t>(at),
                                 all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + kBatch)));
      if (!x->store->AddMessages(batch)) std::abort();
      for (auto& m : batch) x->threads.push_back(m.ThreadID);
    }
    return x;
  }();
  return *o;
}

void BM_Thread(benchmark::State& state) {
  Opened& o = filled();
  std::mt19937 rng(7);
  size_t rows = 0;
  for (auto _ : state) {
    auto t = o.store->Thread(o.threads[rng() % o.threads.size()]);
    if (!t) std::abort();
    rows += t->size();
    benchmark::DoNotOptimize(t);
  }
  state.counters["rows/read"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Thread)->Unit(benchmark::kMicrosecond);

void BM_Folders(benchmark::State& state) {
  Opened& o = filled();
  for (auto _ : state) {
    auto f = o.store->Folders(0);
    if (!f) std::abort();
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_Folders)->Unit(benchmark::kMicrosecond);

void BM_UIDs(benchmark::State& state) {
  Opened& o = filled();
  for (auto _ : state) {
    auto u = o.store->UIDs(o.folder);
    if (!u) std::abort();
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_UIDs)->Unit(benchmark::kMillisecond);

// Four threads reading conversations at once, over the reader pool.
void BM_ThreadParallel(benchmark::State& state) {
  Opened& o = filled();
  std::mt19937 rng(static_cast<unsigned>(state.thread_index()));
  for (auto _ : state) {
    auto t = o.store->Thread(o.threads[rng() % o.threads.size()]);
    if (!t) std::abort();
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ThreadParallel)->Threads(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
