// What the store's idle merging of its search index writes while the store
// grows a little at a time: a store of 20,000 messages with bodies, merged,
// then one new message at a time, each followed by the merging the idle
// writer does. Reports what the merging wrote to files per new message (the
// log and its copy back), how often the largest segment was written again,
// the processor time of the merging and the segments left.
#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "store/checkpoint.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/uri.h"
#include "store_mail.h"
#include "../tests/temp_dir.h"

namespace {

using ostrel::base::Context;
namespace store = ostrel::store;

constexpr int kBase = 20000;
constexpr int kWrites = 16;

const std::vector<std::string> kWords = {"presupuesto", "reunión", "factura", "entrega", "cliente", "contrato",
                                         "revisión",    "viaje",   "informe", "pedido",  "equipo",  "oficina",
                                         "precio",      "pago",    "semana",  "servidor", "documento", "plazo"};

std::string sentence(std::mt19937& rng, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % kWords.size()] + std::to_string(rng() % 3000);
  }
  return out;
}

// Stores messages [from, to) with their bodies in one batch.
void add(store::Store& st, int64_t acct, int64_t folder, int from, int to, std::mt19937& rng) {
  std::vector<store::Message> batch;
  for (int i = from; i < to; ++i) {
    store::Message m;
    m.AccountID = acct;
    m.FolderID = folder;
    m.UID = static_cast<uint32_t>(i + 1);
    fillEnvelope(m, rng, i, 1'700'000'000);
    m.Subject = sentence(rng, 5);
    batch.push_back(m);
  }
  if (!st.AddMessages(batch)) std::abort();
  std::vector<store::Body> bodies;
  for (const auto& m : batch) {
    store::Body b;
    b.MessageID = m.ID;
    b.Text = "Hola:\n\n" + sentence(rng, 80) + ".\n\nUn saludo.";
    bodies.push_back(std::move(b));
  }
  if (!st.SaveBodies(bodies)) std::abort();
}

std::vector<store::IndexSegment> segments(ostrel::store::sql::Conn& c) {
  auto levels = store::IndexLevels(c);
  if (!levels) std::abort();
  std::vector<store::IndexSegment> out;
  for (const auto& l : *levels) out.insert(out.end(), l.segments.begin(), l.segments.end());
  return out;
}

store::IndexSegment largestOf(const std::vector<store::IndexSegment>& segs) {
  store::IndexSegment big;
  for (const auto& s : segs)
    if (s.pages > big.pages) big = s;
  return big;
}

// Bytes this process has written to files so far.
double written() {
  std::ifstream in("/proc/self/io");
  std::string key;
  double n = 0;
  while (in >> key >> n)
    if (key == "wchar:") return n;
  std::abort();
}

double cpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_MergeWhileGrowing(benchmark::State& state) {
  for (auto _ : state) {
    ostrel::testing::TempDir dir("ostrel-bench-merge");
    std::string path = dir.file("mail.db");
    auto opened = store::Store::Open(path);
    if (!opened) std::abort();
    auto& st = **opened;
    store::Account a;
    a.Email = "me@example.com";
    a.IMAP = {"imap.example.com", 993, "tls"};
    a.SMTP = {"smtp.example.com", 465, "tls"};
    int64_t acct = *st.SaveAccount(a);
    store::Folder f;
    f.Path = f.Name = "INBOX";
    f.Role = "inbox";
    auto folders = st.SyncFolders(acct, {f});
    if (!folders) std::abort();
    int64_t inbox = folders->front().ID;
    std::mt19937 rng(7);
    for (int i = 0; i < kBase; i += 100) add(st, acct, inbox, i, i + 100, rng);
    if (!st.IndexMerged(Context::Background())) std::abort();
    auto raw = ostrel::store::sql::Conn::open(store::fileURI(path), SQLITE_OPEN_READONLY, {});
    if (!raw) std::abort();
    auto& c = **raw;

    int64_t rewrites = 0;
    double busy = 0, bytes = 0;
    for (int w = 0; w < kWrites; ++w) {
      add(st, acct, inbox, kBase + w, kBase + w + 1, rng);
      auto big = largestOf(segments(c));
      // The wait for an idle writer costs no processor time.
      double t = cpu(), b = written();
      if (!st.IndexMerged(Context::Background())) std::abort();
      busy += cpu() - t;
      bytes += written() - b;
      auto now = largestOf(segments(c));
      if (now.id != big.id || now.pages != big.pages) ++rewrites;
    }
    auto end = segments(c);
    int64_t pages = 0;
    for (const auto& s : end) pages += s.pages;
    state.counters["merge_KB_per_write"] = bytes / 1024 / kWrites;
    state.counters["largest_rewritten"] = static_cast<double>(rewrites);
    state.counters["index_pages"] = static_cast<double>(pages);
    state.counters["segments"] = static_cast<double>(end.size());
    state.counters["merge_cpu_ms_per_write"] = busy * 1000 / kWrites;
    (void)c.close();
    (void)st.Close();
  }
}

}  // namespace

BENCHMARK(BM_MergeWhileGrowing)->Unit(benchmark::kSecond)->Iterations(1);
