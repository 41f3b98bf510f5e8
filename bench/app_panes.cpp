// The side panes' loads over a store of 100,000 messages spread over three
// years, 20,000 of them with a named attachment and every one with a
// vector, each through the application's endpoints and loaders:
// - "Por día": a year's calendar, and the mail of another week (capped at 2000);
// - the gallery: a change of the chosen types over the 20,000 attachments;
// - explore: one meaning search, the question's vector from the embedding
//   server double (8 dimensions, as the double answers).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/data/mail.h"
#include "app/common/queries.h"
#include "base/codecs.h"
#include "base/crypto.h"
#include "embed/client.h"
#include "embed/runtime.h"
#include "engine/engine.h"
#include "store/store.h"
#include "../tests/temp_dir.h"
#include "app_bench.h"

namespace {

using namespace ostrel;

constexpr int kMessages = 100000;
// Must divide kMessages: 100000 / 20000 = 5 is the step at which fill both flags messages as
// having attachments and saves a body with a file for them.
constexpr int kAttachments = 20000;
constexpr int kYears = 3;

// The UI thread's queue: loads post their answers here, the benchmark runs them.
struct Queue {
  // Guards fns, which loader threads push to while the benchmark thread pops.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> fns;
  void post(std::function<void()> fn) {
    std::lock_guard l(mu);
    fns.push_back(std::move(fn));
    cv.notify_one();
  }
  // Runs posted functions on the calling thread, in the order posted, until one of them sets done.
  // The flag is read without the lock, so it may only be set by a function run here. With nothing
  // posted, the wait blocks without a time limit.
  void runUntil(const bool& done) {
    while (!done) {
      std::function<void()> fn;
      {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return !fns.empty(); });
        fn = std::move(fns.front());
        fns.pop_front();
      }
      // Called with the lock released, since the function may itself post or start a load that
      // posts; holding mu here would deadlock.
      fn();
    }
  }
};

// Asks the endpoint for key as the panes do and waits for the answer.
template <class K, class V>
std::shared_ptr<const V> ask(Queue& q, query::Endpoint<K, V>& e, const K& key) {
  // The callback writes these locals by reference, which holds because runUntil does not return
  // before the callback has set done.
  bool done = false;
  std::shared_ptr<const V> got;
  // The request goes through the queue too, so an invalidation posted just before the call runs
  // first and the request finds its effect.
  q.post([&] {
    app::request<K, V>(e, key, [&](const query::Result<V>& r) {
      if (r.Err) std::abort();
      got = r.Data;
      done = true;
    });
  });
  q.runUntil(done);
  return got;
}

std::string modelBytes() { return std::string(40, '8'); }

struct World {
  testing::TempDir dir{"ostrel-bench-panes"};
  std::shared_ptr<store::Store> store;
  std::shared_ptr<embed::Runtime> runtime;
  std::shared_ptr<engine::Engine> eng;
  std::shared_ptr<data::Mail> mail;
  Queue queue;
  app::MailQueries q;
  // Taken once, before the constructor's body runs, so the dates fill writes and the years and
  // weeks the benchmarks ask for count from the same moment.
  base::Time now = base::Time::Now().Local();

  World() {
    auto s = store::Store::Open(dir.file("mail.db"));
    if (!s) std::abort();
    store = std::shared_ptr<store::Store>(std::move(*s));

    embed::RuntimeOptions ro;
    std::string bytes = modelBytes();
    // Both table entries name the same small file, with its size and hash computed from the very
    // bytes written below, so the three agree.
    for (auto* spec : {&ro.Table.Q4, &ro.Table.Q8}) {
      spec->File = "q8.gguf";
      spec->URL = "http://127.0.0.1:1/q8.gguf";
      spec->SHA256 = base::EncodeHex(base::SHA256(bytes));
      spec->Space = embed::SpaceOf("bench:Q8:", spec->SHA256);
      spec->Size = static_cast<int64_t>(bytes.size());
    }
    // The folder comes first because an ofstream creates none. The stream is a temporary, so the
    // file is flushed and closed by the end of its statement, before the runtime is made.
    std::filesystem::create_directories(dir.file("models"));
    std::ofstream(dir.file("models") + "/q8.gguf", std::ios::binary) << bytes;
    runtime = embed::Runtime::New(OSTREL_EMBED_SERVER_DOUBLE, dir.file("models"), ro);

    fill(ro.Table.Q8.Space);
    // Reopened, as the program finds it at its next start: the bulk of
    // writes copied back from the log, which would otherwise be read
    // through and copied back during the measured loads.
    if (!store->Close()) std::abort();
    // The engine and the mail data are built after this, so they hold the reopened store and not
    // the closed one.
    s = store::Store::Open(dir.file("mail.db"));
    if (!s) std::abort();
    store = std::shared_ptr<store::Store>(std::move(*s));

    engine::Options eo;
    eo.Store = store;
    eo.CacheDir = dir.file("cache");
    eo.EmbeddingRuntime = runtime;
    eo.Credentials = [](const store::Account&) -> base::Result<engine::Credentials> { return engine::Credentials{}; };
    eo.OnEvent = [](const engine::Event&) {};
    eng = engine::Engine::New(std::move(eo));
    mail = std::make_shared<data::Mail>();
    mail->Store = store;
    mail->Engine = eng;
    // The callback captures this, so the World must neither move nor die while loads can still
    // post; world() keeps it on the heap and does not delete it.
    q = app::makeMailQueries(mail, [this](std::function<void()> fn) { queue.post(std::move(fn)); },
                             base::SystemClock(), app::QuerySources{nullptr, runtime});
  }

  void fill(const std::string& space) {
    store::Account a;
    a.Email = "yo@ejemplo.es";
    a.IMAP = {"imap.ejemplo.es", 993, "tls"};
    a.SMTP = {"smtp.ejemplo.es", 465, "tls"};
    int64_t acct = *store->SaveAccount(a);
    std::vector<store::Folder> folders(2);
    folders[0].Path = folders[0].Name = "INBOX";
    folders[0].Role = "inbox";
    folders[1].Path = folders[1].Name = "Sent";
    folders[1].Role = "sent";
    auto got = store->SyncFolders(acct, folders);
    if (!got) std::abort();

    std::mt19937 rng(7);
    const int64_t end = now.Unix();
    // 3 * 365 * 86400 = 94,608,000 seconds, so messages lie about 946 seconds apart: some 91 a day
    // and 639 a week.
    const int64_t span = int64_t{kYears} * 365 * 86400;
    std::vector<store::Message> all;
    all.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i) {
      store::Message m;
      m.AccountID = acct;
      bool sent = rng() % 10 == 0;
      // Folder IDs are picked by position: 0 for INBOX and 1 for Sent, in the order given to
      // SyncFolders. About one message in ten is a sent one.
      m.FolderID = (*got)[sent ? 1 : 0].ID;
      m.UID = static_cast<uint32_t>(i + 1);
      m.MessageID = "<" + std::to_string(i) + "@bench.example>";
      int person = static_cast<int>(rng() % 300);
      mime::Address other{"Persona " + std::to_string(person), "p" + std::to_string(person) + "@empresa.es"};
      mime::Address me{"Yo", "yo@ejemplo.es"};
      m.From = sent ? me : other;
      m.To = {sent ? other : me};
      m.Subject = "Asunto " + std::to_string(i % 5000);
      // Multiplied before dividing, to keep the spacing even; the product reaches about 9.5e12 and
      // needs the 64-bit span. The first message falls at end - span and the last about 947
      // seconds before end.
      m.Date = base::Time::Unix(end - span + span * i / kMessages);
      m.Size = 3000 + static_cast<int64_t>(rng() % 40000);
      m.Seen = true;
      m.HasAttachments = i % (kMessages / kAttachments) == 0;
      all.push_back(std::move(m));
    }
    for (size_t at = 0; at < all.size(); at += 500) {
      std::vector<store::Message> batch(all.begin() + static_cast<std::ptrdiff_t>(at),
                                        all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + 500)));
      if (!store->AddMessages(batch)) std::abort();
      // The batch is a copy, so the IDs it received are carried back to all, where the bodies
      // below look them up.
      for (size_t k = 0; k < batch.size(); ++k) all[at + k].ID = batch[k].ID;
    }
    static const char* const kinds[] = {"pdf", "docx", "jpg", "png", "xlsx", "zip", "txt", "ics"};
    std::vector<store::Body> bodies;
    for (int i = 0; i < kMessages; i += kMessages / kAttachments) {
      store::Body b;
      b.MessageID = all[static_cast<size_t>(i)].ID;
      b.Text = "Adjunto el documento.";
      mime::Part p;
      p.PartID = "2";
      // i moves in steps of 5, which shares no factor with 8, so the kinds take turns (pdf, zip,
      // jpg, ics, ...) and come out at 2,500 files each.
      p.Filename = "Documento " + std::to_string(i % 997) + "." + kinds[i % 8];
      p.ContentType = "application/octet-stream";
      // Spreads sizes between 1,000 and 20,000,999 bytes without drawing from rng; i = 5 gives
      // 1000 + 39595 = 40,595.
      p.Size = 1000 + (static_cast<int64_t>(i) * 7919) % 20000000;
      b.Parts.push_back(std::move(p));
      bodies.push_back(std::move(b));
      if (bodies.size() == 500) {
        if (!store->SaveBodies(bodies)) std::abort();
        bodies.clear();
      }
    }
    // Saves a last batch shorter than 500. With the present constants 20,000 files fill 40 batches
    // exactly and nothing is left here.
    if (!bodies.empty() && !store->SaveBodies(bodies)) std::abort();
    std::vector<store::Embedding> batch;
    for (const store::Message& m : all) {
      std::vector<float> v(8);
      // Components run from -8 to 7.9375 in steps of 1/16. The cast to int comes before the
      // subtraction because rng's type is unsigned and would wrap below zero.
      for (float& x : v) x = static_cast<float>(static_cast<int>(rng() % 256) - 128) / 16.0f;
      batch.push_back({m.AccountID, m.MessageID, m.From.Email, m.Date.Unix(), false, embed::Quantize(v)});
      if (batch.size() == 1000) {
        if (!store->SaveEmbeddings(space, batch)) std::abort();
        batch.clear();
      }
    }
    if (!batch.empty() && !store->SaveEmbeddings(space, batch)) std::abort();
    if (!store->SetSetting("explore.embeddings", "on")) std::abort();
  }
};

// The first benchmark to call this pays for filling the store, before its timed loop; the later
// ones share the same World, with whatever its endpoints still hold.
World& world() {
  // Left to the process's end (the engine's threads outlive no static);
  // only its folder is removed then.
  static World* w = new World();
  static bench::RemovedAtExit folder{w->dir.path().string()};
  return *w;
}

void BM_DaysYearCalendar(benchmark::State& state) {
  World& w = world();
  int n = 0;
  for (auto _ : state) {
    data::DaysCalendarKey k;
    // Cycles through this year and the two before it, the years the messages cover.
    k.Year = w.now.Year() - n % kYears;
    ++n;
    // Years come round again after three iterations, so the endpoint's entries are invalidated
    // first to have the calendar loaded anew.
    w.queue.post([&] { w.q.daysCalendar->InvalidateAll(); });
    auto cal = ask(w.queue, *w.q.daysCalendar, k);
    benchmark::DoNotOptimize(cal.get());
  }
  // The store's count alone, on this thread.
  std::vector<double> ms;
  // Thirty counts, ten for each of the three years. Index 15 of the sorted times is the upper of
  // the two middle values.
  for (int i = 0; i < 30; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!w.store->DailyCounts(w.now.Year() - i % kYears, 0, "", store::DirectionReceived)) std::abort();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["store_ms"] = ms[ms.size() / 2];
  state.counters["store_min_ms"] = ms[0];
}
// Wall time is used because the load runs on another thread while this one sleeps in the queue;
// this thread's CPU time would leave it out.
BENCHMARK(BM_DaysYearCalendar)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DaysWeekSwitch(benchmark::State& state) {
  World& w = world();
  base::Time monday = data::LocalDay(w.now);
  // Steps back to Monday, with Sunday counted as 0: Monday gives (1 + 6) % 7 = 0 days, Sunday
  // gives 6.
  monday = data::LocalDay(monday.AddDate(0, 0, -((static_cast<int>(monday.WeekDay()) + 6) % 7)));
  int n = 0;
  size_t rows = 0;
  for (auto _ : state) {
    data::DaysRangeKey k;
    // Goes from 1 to 150 weeks back and then starts over, so the current, partly filled week is
    // left out. 150 weeks are 1,050 days, inside the 1,095 that fill covers.
    k.From = data::LocalDay(monday.AddDate(0, 0, -7 * (1 + n % 150)));
    k.Until = data::LocalDay(k.From.AddDate(0, 0, 7));
    k.Grouped = true;
    k.Direction = store::DirectionBoth;
    ++n;
    // Only this week's entry is invalidated, which matters once the weeks repeat. Capturing k by
    // reference works because ask runs the function before k changes or goes out of scope.
    w.queue.post([&] { w.q.daysRange->Invalidate(k); });
    auto r = ask(w.queue, *w.q.daysRange, k);
    rows = r->Rows.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_DaysWeekSwitch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GalleryFilterChange(benchmark::State& state) {
  World& w = world();
  // The full list is loaded once, outside the timed loop; the keys then share it through one
  // Source pointer, so the loop measures filtering and not the reading of attachments.
  auto list = ask(w.queue, *w.q.galleryQuery, data::Empty{});
  auto src = std::make_shared<data::GalleryItems>();
  src->Files = *list;
  data::GalleryKey k;
  k.Source = src;
  (void)ask(w.queue, *w.q.galleryResults, k);
  int n = 0;
  for (auto _ : state) {
    // As the pane does: the entry of the key left behind is forgotten.
    w.queue.post([&] { w.q.galleryResults->Forget(k); });
    // The length is given because the extensions are separated by a NUL, at which a plain literal
    // would end: 3 + 1 + 3 = 7 characters.
    k.Extensions = n % 2 ? "pdf" : std::string("jpg\0png", 7);
    k.Date = n % 5;
    ++n;
    auto r = ask(w.queue, *w.q.galleryResults, k);
    benchmark::DoNotOptimize(r->Shown.data());
  }
  state.counters["attachments"] = static_cast<double>(src->Files.size());
}
BENCHMARK(BM_GalleryFilterChange)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExploreMeaning(benchmark::State& state) {
  World& w = world();
  data::ExploreKey k;
  k.Question = "el presupuesto del proyecto";
  // Calls the loader directly on this thread, with no endpoint or queue between. Should this first
  // search fail, SkipWithError keeps the timed loop from running.
  auto warm = w.mail->ExploreMeaning(base::Context::Background(), k);  // starts the double
  if (!warm) state.SkipWithError(warm.error().Text().c_str());
  size_t hits = 0;
  for (auto _ : state) {
    auto r = w.mail->ExploreMeaning(base::Context::Background(), k);
    if (!r) std::abort();
    hits = r->size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_ExploreMeaning)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
