#include <atomic>
#include <filesystem>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "embed/double_vectors.h"
#include "embed/model_host.h"
#include "embed/runtime_fixture.h"
#include "engine/engine.h"
#include "fixture.h"
#include "store/store.h"

namespace ostrel::engine {
namespace {

using embed::testing::Host;
using embed::testing::RuntimeFixture;

// An engine with a runtime over the server double and a store of n inbox
// messages a minute apart, newest last; every embeddings event records the
// status it announced.
struct EmbeddingsTest : ::testing::Test {
  RuntimeFixture rf;
  Host host;
  std::shared_ptr<embed::Runtime> rt;
  std::unique_ptr<Fixture> f;
  std::mutex mu;
  std::vector<EmbeddingStatus> seen;
  std::vector<EmbeddingModelStatus> models;
  int64_t account = 0;
  int64_t folder = 0;
  int next = 0;
  // Runs on the indexer's thread with every announced status.
  std::function<void(const EmbeddingStatus&)> onStatus;

  void SetUp() override { host.body = embed::testing::modelBytes("Q8"); }
  // The engine stops before the records its events write into go.
  void TearDown() override {
    if (f) f->e->Stop();
    f.reset();
  }

  void make(bool installed, const std::function<void(Timings&)>& tune = {}) {
    if (installed) rf.install("Q8");
    embed::RuntimeOptions ro;
    ro.Table = embed::testing::smallModels(host.url());
    if (host.stall) ro.Table.Q4.Size = static_cast<int64_t>(host.body.size());
    rt = rf.runtime(ro);
    Options o;
    o.EmbeddingRuntime = rt;
    o.OnEvent = [this](const Event& ev) {
      if (!ev.Embeddings) return;
      auto s = f->e->EmbeddingStatus();
      {
        std::lock_guard lock(mu);
        seen.push_back(s);
        models.push_back(f->e->EmbeddingModelStatus());
      }
      if (onStatus) onStatus(s);
    };
    f = std::make_unique<Fixture>(std::move(o), [&](Timings& t) {
      t.EmbeddingPause = std::chrono::nanoseconds(0);
      if (tune) tune(t);
    });
    account = f->addAccount("ana@example.com");
    store::Folder in;
    in.Path = "INBOX";
    in.Name = "INBOX";
    in.Role = store::Role("inbox");
    auto fs = f->st->SyncFolders(account, {in});
    ASSERT_TRUE(fs);
    folder = fs->front().ID;
  }
  void add(int n) {
    std::vector<store::Message> ms;
    ms.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i, ++next) {
      store::Message m;
      m.AccountID = account;
      m.FolderID = folder;
      m.UID = static_cast<uint32_t>(next + 1);
      m.MessageID = "<m" + std::to_string(next) + "@example.com>";
      m.Subject = "Asunto " + std::to_string(next);
      m.From = {"Bea", "bea@example.com"};
      m.Date = base::Time::Unix(1767225600 + 60 * next);
      m.Snippet = "vista previa " + std::to_string(next);
      ms.push_back(std::move(m));
    }
    ASSERT_TRUE(f->st->AddMessages(ms));
  }
  std::vector<EmbeddingStatus> statuses() {
    std::lock_guard lock(mu);
    return seen;
  }
  std::vector<EmbeddingModelStatus> modelStatuses() {
    std::lock_guard lock(mu);
    return models;
  }
  size_t events() {
    std::lock_guard lock(mu);
    return seen.size();
  }
  std::vector<std::string> requests() { return rf.lines("request"); }
  // Until the indexer waits for its next round (its timer set from now).
  void waitRound() {
    until([&] { return f->e->embeddingWake.Waiters() == 1; });
  }
  void untilIdle(int done) {
    until([&] {
      auto s = f->e->EmbeddingStatus();
      return s.Ready && !s.Running && s.Done == done;
    });
  }
};

EmbeddingStatus status(int done, int total, bool running, int64_t from = 0, int64_t to = 0) {
  EmbeddingStatus s;
  s.Done = done;
  s.Total = total;
  s.From = from;
  s.To = to;
  s.Ready = true;
  s.Running = running;
  return s;
}

TEST_F(EmbeddingsTest, WindowGrowsFromItsSetting) {
  make(false);
  struct Case {
    const char* stored;  // nullptr: absent
    std::string want;
  };
  const Case cases[] = {{nullptr, "10000"}, {"", "10000"}, {"abc", "10000"}, {"4000", "10000"},
                        {"5001", "10001"},  {"12000", "17000"}, {"12000x", "10000"}};
  for (const auto& tc : cases) {
    if (tc.stored) {
      ASSERT_TRUE(f->st->SetSetting("explore.scope", tc.stored));
    }
    ASSERT_TRUE(f->e->ExtendEmbeddings());
    EXPECT_EQ(f->st->Setting("explore.scope", ""), tc.want) << (tc.stored ? tc.stored : "absent");
    ASSERT_TRUE(f->st->SetSetting("explore.scope", ""));
    EXPECT_TRUE(f->e->embeddingWake.TryTake());
  }
}

TEST_F(EmbeddingsTest, IndexesInBatchesAndPublishesOnlyChanges) {
  make(true);
  add(40);
  ASSERT_TRUE(f->st->SetSetting("explore.embeddings", "on"));
  ASSERT_TRUE(f->e->Start());
  untilIdle(40);
  EXPECT_EQ(requests(), (std::vector<std::string>{"request 16", "request 16", "request 8"}));
  int64_t first = 1767225600, last = first + 60 * 39;
  EXPECT_EQ(statuses(), (std::vector<EmbeddingStatus>{status(0, 40, false), status(0, 40, true),
                                                      status(16, 40, true), status(32, 40, true),
                                                      status(40, 40, true), status(40, 40, false, first, last)}));

  // Two bodies arrive: their vectors are made again, Done stays.
  std::vector<store::Body> bodies(2);
  auto ids = f->st->Messages({1, 2});
  ASSERT_TRUE(ids);
  bodies[0].MessageID = 1;
  bodies[0].Text = "el cuerpo entero";
  bodies[1].MessageID = 2;
  bodies[1].HTML = "<p>otro cuerpo</p>";
  ASSERT_TRUE(f->st->SaveBodies(bodies));
  size_t before = events();
  f->e->WakeEmbeddings();
  until([&] { return requests().size() == 4 && !f->e->EmbeddingStatus().Running; });
  EXPECT_EQ(requests().back(), "request 2");
  EXPECT_EQ(f->e->EmbeddingStatus(), status(40, 40, false, first, last));
  auto after = statuses();
  // Running on and off; no event claims more than 40 done.
  EXPECT_EQ(after.size(), before + 2);
  for (const auto& s : after) EXPECT_LE(s.Done, 40);

  // The next round comes 60 s after the last pass.
  add(1);
  waitRound();
  f->clock.Advance(std::chrono::seconds(59));
  EXPECT_EQ(requests().size(), 4u);
  f->clock.Advance(std::chrono::seconds(1));
  untilIdle(41);
  EXPECT_EQ(requests().back(), "request 1");
}

TEST_F(EmbeddingsTest, PauseAfterABatchLastsAsLongAsTheBatchAndAtLeastTheLeast) {
  struct Case {
    std::chrono::milliseconds took, pause;
  };
  for (const Case& tc : {Case{std::chrono::milliseconds(30), std::chrono::milliseconds(100)},
                         Case{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}}) {
    SCOPED_TRACE(tc.took.count());
    TearDown();
    make(true, [](Timings& t) { t.EmbeddingPause = std::chrono::milliseconds(100); });
    add(40);
    std::atomic<int64_t> t1{0}, t2{0};
    auto ns = [&] { return f->clock.Now().time_since_epoch().count(); };
    // The first batch "takes" tc.took: the clock moves while it is saved.
    onStatus = [&](const EmbeddingStatus& s) {
      if (s.Done == 16 && t1 == 0) {
        t1 = ns();
        f->clock.Advance(tc.took);
      }
      if (s.Done == 32 && t2 == 0) t2 = ns();
    };
    ASSERT_TRUE(f->st->SetSetting("explore.embeddings", "on"));
    ASSERT_TRUE(f->e->Start());
    // Time moves only while the indexer pauses: at once to a step short of
    // the pause it owes (an indexer that wakes there paused too little),
    // then in steps. Each step waits for the indexer to wait again, which
    // takes long on a busy machine: hundreds of them outlasted the test's time.
    const auto step = std::chrono::milliseconds(5);
    while (t2 == 0) {
      if (f->e->embeddingWake.Waiters() == 1) {
        auto owed = base::Clock::time_point(base::Clock::duration(t1.load())) + tc.took + tc.pause - step;
        if (f->clock.Now() < owed) {
          f->clock.Set(owed);
        } else {
          f->clock.Advance(step);
        }
      }
      std::this_thread::yield();
    }
    // The steps may overshoot while the indexer wakes, never fall short.
    auto paused = std::chrono::nanoseconds(t2 - t1) - tc.took;
    EXPECT_GE(paused, tc.pause);
    // Parked in its next pause, the indexer no longer calls onStatus.
    until([&] { return f->e->embeddingWake.Waiters() == 1; });
    onStatus = nullptr;
  }
}

TEST_F(EmbeddingsTest, OnBatteryOnlyTheNewest5000AndRoundsEvery15s) {
  std::atomic<bool> battery{true};
  make(true, [&](Timings& t) {
    t.OnBattery = [&](const base::Context&) { return battery.load(); };
  });
  add(5010);
  ASSERT_TRUE(f->st->SetSetting("explore.embeddings", "on"));
  ASSERT_TRUE(f->st->SetSetting("explore.scope", "10000"));
  ASSERT_TRUE(f->e->Start());
  until([&] {
    auto s = f->e->EmbeddingStatus();
    return s.Ready && !s.Running && s.OnBattery;
  });
  EXPECT_EQ(f->e->EmbeddingStatus().Done, 5000);
  EXPECT_EQ(f->e->EmbeddingStatus().Total, 5010);

  battery = false;
  waitRound();
  f->clock.Advance(std::chrono::seconds(15));
  untilIdle(5010);
  EXPECT_FALSE(f->e->EmbeddingStatus().OnBattery);
}

TEST_F(EmbeddingsTest, PausedOnlyMeasures) {
  make(true);
  add(3);
  ASSERT_TRUE(f->st->SetSetting("explore.embeddings", "paused"));
  ASSERT_TRUE(f->e->Start());
  f->e->WakeEmbeddings();
  until([&] { return f->e->EmbeddingStatus().Ready; });
  EXPECT_EQ(f->e->EmbeddingStatus(), status(0, 3, false));
  EXPECT_TRUE(requests().empty());
}

TEST_F(EmbeddingsTest, DownloadActivatesIndexingAndQueriesWork) {
  make(false);
  add(2);
  ASSERT_TRUE(f->e->Start());
  auto ask = f->e->EmbeddingQuery(base::Context(), "facturas");
  ASSERT_FALSE(ask);
  EXPECT_TRUE(base::Is(ask.error(), base::ErrCanceled));

  f->e->DownloadEmbeddingModel("Q8");
  untilIdle(2);
  auto m = f->e->EmbeddingModelStatus();
  EXPECT_TRUE(m.Installed);
  EXPECT_TRUE(m.Activated);
  EXPECT_FALSE(m.Downloading);
  EXPECT_EQ(f->st->Setting("explore.model", ""), "Q8");
  EXPECT_EQ(f->st->Setting("explore.embeddings", ""), "on");
  EXPECT_TRUE(modelStatuses().front().Downloading);

  auto q = f->e->EmbeddingQuery(base::Context(), "facturas");
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_EQ(q->Vec, embed::Quantize(embed::testing::DoubleVector("facturas")));
  EXPECT_EQ(q->Space, rt->Spec("Q8").Space);

  // Installed already, another text, or a second request: nothing, no event.
  size_t before = events();
  for (const char* again : {"Q8", "Q4", "Q5", ""}) f->e->DownloadEmbeddingModel(again);
  EXPECT_EQ(events(), before);
}

TEST_F(EmbeddingsTest, CancelledDownload) {
  host.body = std::string(4 << 20, 'm');
  host.stall = true;
  make(false);
  ASSERT_TRUE(f->e->Start());
  // The host sends half of the file and then waits: the download never ends by itself.
  f->e->DownloadEmbeddingModel("Q4");
  until([&] { return f->e->EmbeddingModelStatus().Bytes > 0; });
  f->e->DownloadEmbeddingModel("Q8");  // one download at a time
  EXPECT_EQ(f->e->EmbeddingModelStatus().Model, "Q4");
  auto ask = f->e->EmbeddingQuery(base::Context(), "x");
  ASSERT_FALSE(ask);
  EXPECT_EQ(ask.error().Text(), "context canceled");

  f->e->CancelEmbeddingDownload();
  until([&] { return !f->e->EmbeddingModelStatus().Downloading; });
  EmbeddingModelStatus want;
  want.Model = "Q4";
  EXPECT_EQ(f->e->EmbeddingModelStatus(), want);
  EXPECT_FALSE(f->logged("download embedding model"));
  EXPECT_TRUE(rf.leftovers(".model-").empty());
}

TEST_F(EmbeddingsTest, RemovalDuringAPassStopsItBeforeTheNextBatch) {
  make(true);
  add(40);
  // Asked on the indexer's thread right after the first batch is saved.
  onStatus = [&](const EmbeddingStatus& s) {
    if (s.Done == 16) f->e->RemoveEmbeddingModel();
  };
  ASSERT_TRUE(f->st->SetSetting("explore.embeddings", "on"));
  ASSERT_TRUE(f->e->Start());
  until([&] {
    auto m = f->e->EmbeddingModelStatus();
    return !m.Installed && !m.Removing;
  });
  EXPECT_EQ(requests(), std::vector<std::string>{"request 16"});
  EXPECT_EQ(f->e->EmbeddingStatus(), EmbeddingStatus{});
  EXPECT_EQ(f->st->Setting("explore.embeddings", ""), "paused");
  EXPECT_FALSE(f->e->EmbeddingModelStatus().Failed);
}

TEST_F(EmbeddingsTest, RemovalClearsEverything) {
  make(true);
  add(5);
  ASSERT_TRUE(f->st->SetSetting("explore.embeddings", "on"));
  ASSERT_TRUE(f->st->SetSetting("explore.scope", "10000"));
  ASSERT_TRUE(f->e->Start());
  untilIdle(5);
  f->e->RemoveEmbeddingModel();
  until([&] { return !f->e->EmbeddingModelStatus().Removing; });
  EmbeddingModelStatus want;
  EXPECT_EQ(f->e->EmbeddingModelStatus(), want);
  EXPECT_EQ(f->e->EmbeddingStatus(), EmbeddingStatus{});
  EXPECT_EQ(f->st->Setting("explore.embeddings", ""), "paused");
  EXPECT_EQ(f->st->Setting("explore.scope", "x"), "");
  EXPECT_FALSE(std::filesystem::exists(rf.dir + "/q8.gguf"));
  auto w = f->st->NewestEmbeddingWindow(base::Context(), 5000);
  ASSERT_TRUE(w);
  auto p = f->st->EmbeddingProgress(base::Context(), rt->Spec("Q8").Space, *w);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Done, 0);
  // Nothing left to remove, and after it no question is answered.
  f->e->RemoveEmbeddingModel();
  EXPECT_FALSE(f->e->EmbeddingModelStatus().Removing);
  EXPECT_FALSE(f->e->EmbeddingQuery(base::Context(), "x"));
}

}  // namespace
}  // namespace ostrel::engine
