#include "engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/event.h"
#include "engine/worker.h"
#include "store/store.h"
#include "engine/fixture.h"
#include "net/conn.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;

base::Time at(int64_t sec) { return base::Time::Unix(sec); }

// Workers whose every dial fails at once; on the fake clock they then wait for
// good, so the tests' own reports race with nothing.
void failingDial(Timings& t) {
  t.Dial = [](const base::Context&, std::string_view, uint16_t) -> base::Result<std::unique_ptr<net::Conn>> {
    return base::Fail(base::Error("no network in this test"));
  };
}

// Waits until a failing-dial worker has reported "connecting" and then the
// error, and both events have reached the fixture (a status is stored before
// its event is sent).
void settle(Fixture& f, int64_t id, size_t events) {
  f.waitState(id, StateError, "no network in this test");
  until([&] { return f.eventCount() >= events; });
}

TEST(EngineStatus, StateAndEventRules) {
  struct Report {
    std::string state, error;
    int64_t time;  // 0: none
    bool event;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
    std::string state, error;
    int64_t lastSync;
  };
  const std::vector<Case> cases = {
      {"the first report always sends one", {{"connecting", "", 0, true}}, "connecting", "", 0},
      {"idle again stores the new time, no event",
       {{"idle", "", 100, true}, {"idle", "", 200, false}},
       "idle",
       "",
       200},
      {"a new error text in error sends one",
       {{"error", "dns", 0, true}, {"error", "dns", 0, false}, {"error", "refused", 0, true}},
       "error",
       "refused",
       0},
      {"a change without a time keeps the last sync",
       {{"idle", "", 100, true}, {"syncing", "", 0, true}, {"error", "x", 0, true}},
       "error",
       "x",
       100},
      {"sign-in after error with the same text",
       {{"error", "no", 0, true}, {"sign-in", "no", 0, true}},
       "sign-in",
       "no",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f({}, failingDial);
    f.e->AddAccount(Fixture::account(7));
    auto w = f.worker(7);
    ASSERT_TRUE(w);
    settle(f, 7, 2);
    f.e->setProgress(w.get(), "Sincronizando la lista de carpetas", 2, 5);
    for (const auto& r : c.reports) {
      size_t before = f.eventCount();
      f.e->setStatus(w.get(), 7, r.state, r.error, r.time ? at(r.time) : base::Time());
      EXPECT_EQ(f.eventCount() - before, r.event ? 1u : 0u) << r.state << " " << r.error;
    }
    auto s = f.e->Status().at(7);
    EXPECT_EQ(s.AccountID, 7);
    EXPECT_EQ(s.State, c.state);
    EXPECT_EQ(s.Error, c.error);
    EXPECT_EQ(s.LastSync, c.lastSync ? at(c.lastSync) : base::Time());
    // Progress survives state changes.
    EXPECT_EQ(s.Op, "Sincronizando la lista de carpetas");
    EXPECT_EQ(s.Done, 2);
    EXPECT_EQ(s.Total, 5);
    for (const auto& ev : f.events) {
      EXPECT_EQ(ev.AccountID, 7);
      EXPECT_TRUE(ev.Status);
      EXPECT_FALSE(ev.Messages || ev.Folders || ev.UndoCompleted || ev.Embeddings);
    }
  }
}

TEST(EngineStatus, LateReportsOfOldWorkersChangeNothing) {
  Fixture f({}, failingDial);
  f.e->AddAccount(Fixture::account(1));
  auto old = f.worker(1);
  settle(f, 1, 2);
  f.e->setStatus(old.get(), 1, StateIdle, "", at(100));

  // Restarted: the old worker is ignored, the new one's reports count.
  f.e->RestartAccount(Fixture::account(1));
  auto fresh = f.worker(1);
  ASSERT_NE(old, fresh);
  EXPECT_TRUE(old->ctx().Ended());
  auto now = f.e->Status();  // cleared, or already the new worker's
  EXPECT_TRUE(now.empty() || now.at(1).State != StateIdle);
  settle(f, 1, 5);
  size_t before = f.eventCount();
  f.e->setStatus(old.get(), 1, StateError, "late", base::Time());
  f.e->setProgress(old.get(), "late", 1, 1);
  EXPECT_EQ(f.e->Status().at(1).Error, "connect to :0: no network in this test");
  EXPECT_EQ(f.e->Status().at(1).Op, "");
  EXPECT_EQ(f.eventCount(), before);
  f.e->setStatus(fresh.get(), 1, StateIdle, "", at(300));
  EXPECT_EQ(f.eventCount(), before + 1);
  EXPECT_EQ(f.e->Status().at(1).LastSync, at(300));

  // Removed: no status, no event, and late reports do not bring it back.
  before = f.eventCount();
  f.e->RemoveAccount(1);
  EXPECT_TRUE(fresh->ctx().Ended());
  f.e->setStatus(fresh.get(), 1, StateError, "late", base::Time());
  f.e->setProgress(fresh.get(), "late", 1, 1);
  EXPECT_TRUE(f.e->Status().empty());
  EXPECT_EQ(f.eventCount(), before);
  auto gone = f.e->worker(1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "account 1 is not running");
}

TEST(EngineCallbacks, ThrowingCallbacksAreCaughtAtTheBorder) {
  Options o;
  o.OnEvent = [](const Event&) { throw std::runtime_error("sink broke"); };
  Fixture f(o, failingDial);
  f.e->AddAccount(Fixture::account(2));
  auto w = f.worker(2);
  settle(f, 2, 2);
  f.e->setStatus(w.get(), 2, StateConnecting, "", base::Time());
  EXPECT_EQ(f.e->Status().at(2).State, "connecting");
  EXPECT_TRUE(f.logged("engine: event callback: sink broke"));

  Options c;
  c.Credentials = [](const store::Account&) -> base::Result<Credentials> { throw std::runtime_error("vault"); };
  c.RefreshOAuth = [](const store::Account&, const std::string&) -> base::Result<Credentials> { throw 42; };
  Fixture g(c);
  auto cred = g.e->credentials(Fixture::account(3));
  ASSERT_FALSE(cred);
  EXPECT_EQ(cred.error().Text(), "credentials callback: vault");
  auto fresh = g.e->refreshOAuth(Fixture::account(3), "old");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().Text(), "token refresh callback: unknown exception");
  EXPECT_TRUE(g.logged("engine: a3@example.com: credentials callback: vault"));

  // A task that throws is logged and still counted out, so Stop does not wait.
  ASSERT_TRUE(g.e->track([] { throw std::runtime_error("task broke"); }));
  g.e->Stop();
  EXPECT_TRUE(g.logged("engine: task: task broke"));
  EXPECT_FALSE(g.logged("quit without waiting"));
}

TEST(EngineErrors, KeepsTheNewest200OldestFirst) {
  Fixture f;
  EXPECT_TRUE(f.e->Errors().empty());
  base::Time t0 = f.wall.Now();
  for (int i = 1; i <= 201; ++i) {
    f.e->recordError(i % 3, base::Error("e" + std::to_string(i)));
    f.wall.Advance(1s);
  }
  auto list = f.e->Errors();
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front().Text, "e2");
  EXPECT_EQ(list.front().AccountID, 2);
  EXPECT_EQ(list.front().Time, t0.Add(1s));
  EXPECT_EQ(list.back().Text, "e201");
  EXPECT_EQ(list.back().Time, t0.Add(200s));
  EXPECT_TRUE(f.log().empty());
}

TEST(EngineSettings, SyncInterval) {
  struct Case {
    const char* value;  // nullptr: the setting is absent
    std::chrono::nanoseconds configured;
    std::chrono::nanoseconds want;
  };
  const std::vector<Case> cases = {
      {nullptr, 0ns, 5min},  {"", 0ns, 5min},     {"0", 0ns, 5min},
      {"-3", 0ns, 5min},     {"abc", 0ns, 5min},  {"10", 0ns, 10min},
      {"10", 7min, 10min},   {"0", 7min, 7min},   {"10abc", 0ns, 5min},
      {" 10", 0ns, 5min},    {"99999999999999999999", 0ns, 5min},
      {"9999999", 0ns, 5min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    Options o;
    o.SyncInterval = c.configured;
    Fixture f(o);
    if (c.value) { ASSERT_TRUE(f.st->SetSetting("syncInterval", c.value)); }
    EXPECT_EQ(f.e->syncInterval(), c.want);
  }
}

TEST(EngineOptions, DefaultsFillZeroFields) {
  Options o;
  o.InboxPoll = 30s;
  Fixture f(o);
  EXPECT_EQ(f.e->options().SnippetsPerFolder, 2000);
  EXPECT_EQ(f.e->options().SyncInterval, 5min);
  EXPECT_EQ(f.e->options().InboxPoll, 30s);
  EXPECT_EQ(f.e->options().Logger, &f.logger);
  Options bare;
  auto e = Engine::New(bare);
  EXPECT_EQ(e->options().Logger, &base::Logger::Default());
  e->emit(Event{});  // the do-nothing sink
}

TEST(EngineSyncNow, MarksMerge) {
  // The workers wait for their passwords until the test ends: one that had
  // failed to connect would take the marks itself, waiting to retry.
  std::promise<void> gate;
  Options o;
  o.Credentials = [open = gate.get_future().share()](const store::Account&) -> base::Result<Credentials> {
    open.wait();
    return Credentials{"pw", "", {}};
  };
  Fixture f(o);
  struct Opened {
    std::promise<void>& gate;
    ~Opened() { gate.set_value(); }
  } opened{gate};
  f.e->AddAccount(Fixture::account(1));
  f.e->AddAccount(Fixture::account(2));
  auto w1 = f.worker(1), w2 = f.worker(2);

  f.e->SyncNow(1);
  f.e->SyncNow(1);
  EXPECT_TRUE(w1->manual.TryTake());
  EXPECT_FALSE(w1->manual.TryTake());
  EXPECT_FALSE(w2->manual.Pending());

  f.e->SyncNow(0);
  EXPECT_TRUE(w1->manual.TryTake());
  EXPECT_TRUE(w2->manual.TryTake());

  f.e->SyncNow(99);
  EXPECT_FALSE(w1->manual.Pending());
  EXPECT_FALSE(w2->manual.Pending());
}

TEST(EngineLifecycle, StartRecoversSendsAndStartsEveryAccount) {
  Fixture f;
  int64_t a = f.addAccount("ana@example.com");
  int64_t b = f.addAccount("bea@example.com");
  auto id = f.queueSending(a);
  ASSERT_TRUE(id);

  ASSERT_TRUE(f.e->Start());
  auto got = f.st->OutboxItem(*id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Status, "unconfirmed");
  EXPECT_EQ(got->Error, "");
  EXPECT_EQ(f.worker(a)->account().Email, "ana@example.com");
  EXPECT_EQ(f.worker(b)->account().Email, "bea@example.com");

  // One account never gets a second worker.
  auto first = f.worker(a);
  f.e->AddAccount(f.worker(a)->account());
  EXPECT_EQ(f.worker(a), first);
  EXPECT_FALSE(first->ctx().Ended());
  EXPECT_TRUE(f.logged(base::Sprintf("engine: account %d already has a worker", a)));
  ASSERT_TRUE(f.e->Start());
  EXPECT_EQ(f.worker(a), first);
  EXPECT_TRUE(f.logged("engine: already started"));

  f.e->Stop();
  EXPECT_TRUE(first->ctx().Ended());
  // Workers and their last status stay readable after Stop.
  EXPECT_TRUE(f.e->worker(b));
  EXPECT_FALSE(f.logged("quit without waiting"));
}

TEST(EngineLifecycle, StartFailsCleanlyWhenAccountsCannotBeRead) {
  Fixture f;
  int64_t a = f.addAccount("ana@example.com");
  ASSERT_TRUE(f.st->Close());
  auto st = f.e->Start();
  ASSERT_FALSE(st);
  EXPECT_TRUE(base::Is(st.error(), store::ErrClosed)) << st.error().Text();
  EXPECT_FALSE(f.e->worker(a));
  EXPECT_TRUE(f.e->Status().empty());
}

TEST(EngineLifecycle, AfterStopNothingStarts) {
  Fixture f;
  int64_t a = f.addAccount("ana@example.com");
  auto id = f.queueSending(a);
  ASSERT_TRUE(id);

  f.e->Stop();
  auto lines = f.log();
  f.e->Stop();  // returns at once, logs nothing
  EXPECT_EQ(f.log(), lines);

  ASSERT_TRUE(f.e->Start());
  EXPECT_FALSE(f.e->worker(a));
  f.e->AddAccount(Fixture::account(5));
  EXPECT_FALSE(f.e->worker(5));
  EXPECT_FALSE(f.e->track([] { ADD_FAILURE() << "ran after Stop"; }));
  // A send a straggler may still be making is not marked.
  EXPECT_EQ(f.st->OutboxItem(*id)->Status, "sending");
}

// The owner drops the engine without Stop while a worker waits to retry: the
// drop stops it there, and the worker and the engine go with their tasks
// instead of running on for ever over a store that is about to close.
TEST(EngineLifecycle, DroppedWithoutStopIsStopped) {
  Fixture f({}, failingDial);
  int64_t id = f.addAccount("ana@example.com");
  ASSERT_TRUE(f.e->Start());
  settle(f, id, 2);
  std::weak_ptr<Worker> w = f.worker(id);
  f.e.reset();
  // The worker's task lets go of the engine just after Stop saw it end.
  auto limit = std::chrono::steady_clock::now() + 10s;
  while (!w.expired() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_TRUE(w.expired());
}

TEST(EngineLifecycle, StopLeavesAStragglerThatOutlivesTheStore) {
  auto f = std::make_unique<Fixture>();
  base::Event release, finished;
  std::atomic<bool> stopSeen{false};
  std::shared_ptr<store::Store> st = f->st;
  bool closedSeen = false;
  ASSERT_TRUE(f->e->track([e = f->e.get(), &release, &finished, &stopSeen, &closedSeen] {
    release.Wait();  // ignores the stop signal
    stopSeen = e->stopSignal().IsSet();
    auto got = e->db().Accounts();
    closedSeen = !got && base::Is(got.error(), store::ErrClosed);
    if (!got) e->recordError(0, got.error());
    closedSeen = closedSeen && e->Errors().size() == 1;
    finished.Set();
  }));

  auto t0 = f->clock.Now();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    f->e->Stop();
    stopped = true;
  });
  while (!stopped) {
    f->clock.Advance(500ms);
    std::this_thread::yield();
  }
  stopper.join();
  EXPECT_GE(f->clock.Now() - t0, 3s);
  EXPECT_TRUE(f->logged("engine: quit without waiting for the connections"));

  // The application closes the store and drops the engine and the store;
  // the process's clocks and logger stay. The task goes on.
  ASSERT_TRUE(st->Close());
  // The task holds the engine itself, not the owners' pointer.
  std::weak_ptr<Engine> engine = f->e->weak_from_this();
  f->e.reset();
  f->st.reset();
  st.reset();
  EXPECT_FALSE(engine.expired());
  release.Set();
  finished.Wait();
  EXPECT_TRUE(stopSeen);
  EXPECT_TRUE(closedSeen);
}

}  // namespace
}  // namespace ostrel::engine
