// Message vectors: encoding a 1024-dimension model vector, scoring one
// question against 100,000 stored vectors, and the store's meaning search
// over 100,000 messages with a vector each (every explore question scans
// them all). The searches report the median of their repetitions.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "embed/client.h"
#include "store/store.h"
#include "store_mail.h"
#include "../tests/temp_dir.h"

namespace {

constexpr int kDims = 1024;
constexpr int kVectors = 100000;
// Vectors are saved and searched under this same name, so both calls must keep using it.
constexpr char kSpace[] = "bench:1024";

// Components are drawn independently, so two such vectors are nearly at right angles: with 1024
// dimensions their cosine is typically within a few hundredths of 0.
std::vector<float> modelVector(std::mt19937& rng) {
  std::normal_distribution<float> d(0, 1);
  std::vector<float> v(kDims);
  for (float& x : v) x = d(rng);
  return v;
}

void BM_Quantize1024(benchmark::State& state) {
  std::mt19937 rng(1);
  auto v = modelVector(rng);
  for (auto _ : state) {
    auto q = ostrel::embed::Quantize(v);
    benchmark::DoNotOptimize(q);
  }
}

void BM_Similarity100k(benchmark::State& state) {
  std::mt19937 rng(2);
  std::string stored;
  // The vectors lie end to end at one byte per dimension, 102,400,000 bytes in all. Vector i is
  // cut out at i * 1024, which holds only while Quantize returns exactly kDims bytes.
  stored.reserve(static_cast<size_t>(kVectors) * kDims);
  for (int i = 0; i < kVectors; ++i) stored += ostrel::embed::Quantize(modelVector(rng));
  std::string question = ostrel::embed::Quantize(modelVector(rng));
  for (auto _ : state) {
    float best = -2;
    for (int i = 0; i < kVectors; ++i) {
      float s = ostrel::embed::Similarity(std::string_view(stored).substr(static_cast<size_t>(i) * kDims, kDims), question);
      if (s > best) best = s;
    }
    // Using the best score keeps the compiler from dropping the scoring loop as dead code.
    benchmark::DoNotOptimize(best);
  }
  // Time per scored pair.
  state.counters["pair"] = benchmark::Counter(kVectors, benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

// Members are destroyed in reverse order, so the store goes before the directory that holds its
// file.
struct Built {
  ostrel::testing::TempDir dir{"ostrel-bench"};
  std::unique_ptr<ostrel::store::Store> store;
  std::string question;
};

// The static is filled on the first call and shared by later repetitions. The caller asks for it
// before its timed loop, so building it is not measured.
Built& built() {
  static std::unique_ptr<Built> b = [] {
    auto x = std::make_unique<Built>();
    auto s = ostrel::store::Store::Open((x->dir.path() / "mail.db").string());
    if (!s) std::abort();
    x->store = std::move(*s);
    auto& st = *x->store;
    ostrel::store::Account a;
    a.Email = "me@example.com";
    a.IMAP = {"imap.example.com", 993, "tls"};
    a.SMTP = {"smtp.example.com", 465, "tls"};
    int64_t acct = *st.SaveAccount(a);
    ostrel::store::Folder inbox;
    inbox.Path = "INBOX";
    inbox.Name = "INBOX";
    inbox.Role = "inbox";
    auto folders = st.SyncFolders(acct, {inbox});
    if (!folders) std::abort();
    // One generator with a fixed seed feeds topics, envelopes and noise in turn, so another draw
    // anywhere changes all the data after it.
    std::mt19937 rng(3);
    // A few hundred topics with messages near them, so a question finds
    // scores above the search's floor.
    std::vector<std::vector<float>> topics;
    for (int t = 0; t < 300; ++t) topics.push_back(modelVector(rng));
    std::normal_distribution<float> noise(0, 0.6f);
    for (int at = 0; at < kVectors; at += 500) {
      std::vector<ostrel::store::Message> batch;
      for (int i = at; i < at + 500; ++i) {
        ostrel::store::Message m;
        m.AccountID = acct;
        m.FolderID = folders->front().ID;
        m.UID = static_cast<uint32_t>(i + 1);
        fillEnvelope(m, rng, i, 1'700'000'000);
        m.Subject = "Asunto " + std::to_string(i);
        m.Snippet = "vista previa";
        batch.push_back(std::move(m));
      }
      if (!st.AddMessages(batch)) std::abort();
      std::vector<ostrel::store::Embedding> vecs;
      for (const auto& m : batch) {
        // This is a copy, so the noise does not shift the topic itself. With noise of 0.6 against
        // components of spread 1, a message has a cosine of about 1 / sqrt(1.36) = 0.86 with its
        // topic.
        auto v = topics[rng() % topics.size()];
        for (float& c : v) c += noise(rng);
        // The vector repeats the Message-ID, sender and date of a message already added above, so
        // the two describe the same mail.
        vecs.push_back({acct, m.MessageID, m.From.Email, m.Date.Unix(), false, ostrel::embed::Quantize(v)});
      }
      if (!st.SaveEmbeddings(kSpace, vecs)) std::abort();
    }
    // The question is a topic without noise. About 100,000 / 300 = 333 messages lie near it, and
    // the others score close to 0.
    x->question = ostrel::embed::Quantize(topics[7]);
    // Reopened, as the program finds it at its next start: the log copied
    // back into the file, not read through during the searches.
    if (!x->store->Close()) std::abort();
    s = ostrel::store::Store::Open((x->dir.path() / "mail.db").string());
    if (!s) std::abort();
    x->store = std::move(*s);
    return x;
  }();
  return *b;
}

void BM_ExploreMeaning100k(benchmark::State& state) {
  Built& b = built();
  size_t hits = 0;
  for (auto _ : state) {
    auto got = b.store->ExploreMeaning(ostrel::base::Context(), kSpace, b.question, 50, {});
    if (!got) std::abort();
    hits = got->size();
    benchmark::DoNotOptimize(got);
  }
  // The count from the last round shows that the search really found something.
  state.counters["hits"] = static_cast<double>(hits);
}

}  // namespace

BENCHMARK(BM_Quantize1024);
BENCHMARK(BM_Similarity100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExploreMeaning100k)->Repetitions(9)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
