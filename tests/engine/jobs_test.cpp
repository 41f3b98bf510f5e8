// The worker's job queues, requests and waits between sessions, without a
// server: a worker standing alone, or one whose connection attempts fail.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/format.h"
#include "engine/conn.h"
#include "engine/fixture.h"
#include "imap/client.h"
#include "net/conn.h"
#include "oauth/session_expired.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;

std::string text(const base::Status& st) { return st ? "ok" : st.error().Text(); }

TEST(WorkerJobs, NotTakenInTimeNeverRuns) {
  Fixture f;
  auto w = newWorker(*f.e, Fixture::account(1));
  std::atomic<int> ran{0};
  base::Status got;
  std::thread caller([&] {
    got = w->doJob([&](Conn&) {
      ++ran;
      return base::Status();
    });
  });
  until([&] { return w->jobs.Offers() == 1; });
  f.clock.Advance(119s);
  EXPECT_EQ(w->jobs.Offers(), 1u);
  f.clock.Advance(1s);
  caller.join();
  EXPECT_TRUE(!got && base::Is(got.error(), errNotResponding)) << text(got);
  // Withdrawn: a worker that comes by later finds nothing.
  EXPECT_FALSE(w->jobs.TryRecv());
  EXPECT_EQ(ran, 0);
}

TEST(WorkerJobs, QuitAnswersAccountRemoved) {
  Fixture f;
  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken, no reply yet" : "not taken");
    auto w = newWorker(*f.e, Fixture::account(1));
    base::Status got;
    std::thread caller([&] { got = w->doFirst([](Conn&) { return base::Status(); }); });
    until([&] { return w->urgent.Offers() == 1; });
    std::optional<std::shared_ptr<Job>> job;
    if (taken) {
      job = w->urgent.TryRecv();
      ASSERT_TRUE(job && *job);
    }
    w->quit();
    caller.join();
    EXPECT_TRUE(!got && base::Is(got.error(), errAccountRemoved)) << text(got);
    // A reply after the caller left blocks nobody.
    if (job) (*job)->done.Offer(base::Status());
  }
}

TEST(WorkerJobs, PokeMerges) {
  Fixture f;
  auto w = newWorker(*f.e, Fixture::account(1));
  struct Case {
    std::vector<bool> pokes;
    bool want;
  };
  for (const Case& c : std::vector<Case>{{{false}, false},
                                         {{true}, true},
                                         {{false, true}, true},
                                         {{true, false}, true},
                                         {{false, false}, false}}) {
    for (bool p : c.pokes) w->poke(p);
    auto v = w->wake.TryTake();
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.want);
    EXPECT_FALSE(w->wake.TryTake());
  }
}

// A worker's own connection over a socket pair whose far end answers nothing.
struct PairConn {
  std::unique_ptr<net::Conn> far;
  std::unique_ptr<Conn> c;
  PairConn(Engine& e, Worker& w) {
    auto p = net::Conn::Pair();
    EXPECT_TRUE(p);
    far = std::move(p->second);
    net::Conn* raw = p->first.get();
    c = std::make_unique<Conn>(e, &w, w.account(), LoggedIn{imap::Client::New(std::move(p->first)), raw},
                               base::Time());
  }
  ~PairConn() {
    far.reset();  // LOGOUT then fails at once
    c.reset();
  }
};

TEST(WorkerJobs, ServeRunsJobsInTurnAndStopsAtAConnectionError) {
  Fixture f;
  auto w = newWorker(*f.e, Fixture::account(1));
  PairConn pc(*f.e, *w);
  Conn& c = *pc.c;
  c.yield = [&] { return w->serve(c); };
  std::vector<std::string> order;
  struct Offered {
    std::thread t;
    base::Status got;
  };
  std::vector<std::unique_ptr<Offered>> calls;
  auto offer = [&](JobQueue& q, JobFunc fn) {
    auto o = std::make_unique<Offered>();
    auto* p = o.get();
    size_t before = q.Offers();
    p->t = std::thread([&q, p, fn = std::move(fn), w] { p->got = w->queue(q, fn); });
    until([&] { return q.Offers() == before + 1; });
    calls.push_back(std::move(o));
  };
  offer(w->jobs, [&](Conn& cc) {
    order.push_back("a");
    // From inside a job the yield point runs nothing.
    auto st = cc.serve();
    order.push_back("a-end");
    return st;
  });
  offer(w->jobs, [&](Conn&) {
    order.push_back("b");
    return base::Status(base::Fail(imap::Error{"NO", "", "refused"}.AsError()));
  });
  offer(w->urgent, [&](Conn&) {
    order.push_back("urgent");
    return base::Status();
  });
  offer(w->jobs, [&](Conn&) {
    order.push_back("c");
    return base::Status(base::Fail(net::ErrTimeout));
  });
  offer(w->jobs, [&](Conn&) {
    order.push_back("d");
    return base::Status();
  });
  auto st = c.serve();
  EXPECT_TRUE(!st && base::Is(st.error(), net::ErrTimeout)) << text(st);
  EXPECT_EQ(order, (std::vector<std::string>{"urgent", "a", "a-end", "b", "c"}));
  for (int i = 0; i < 4; ++i) calls[i]->t.join();
  EXPECT_TRUE(calls[0]->got);
  EXPECT_EQ(text(calls[1]->got), "imap: NO refused");
  EXPECT_TRUE(calls[2]->got);
  EXPECT_TRUE(base::Is(calls[3]->got.error(), net::ErrTimeout));
  // The job after the connection error waits for the next session.
  EXPECT_EQ(w->jobs.Offers(), 1u);
  w->quit();
  calls[4]->t.join();
  EXPECT_TRUE(base::Is(calls[4]->got.error(), errAccountRemoved));
}

// Connection attempts that fail before the network: the worker waits
// between sessions, answering jobs at once with the reason.
TEST(WorkerWait, JobsFailAtOnceWhileOffline) {
  struct Case {
    const char* name;
    base::Error err;
    std::string_view state;
    std::string want;
  };
  std::vector<Case> cases = {
      {"failing callback", base::Error("no password stored"), StateError, "no password stored"},
      // Also when the watcher's attempt closed the sign-in first.
      {"sign-in expired", base::Errorf("keyring: %w", oauth::ErrSessionExpired), StateSignIn,
       "keyring: la sesión ha caducado: vuelve a iniciar sesión en la cuenta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls{0};
    Options o;
    o.Credentials = [&](const store::Account&) -> base::Result<Credentials> {
      ++calls;
      return base::Fail(c.err);
    };
    Fixture f(o);
    int64_t id = f.addAccount("ana@example.com");
    ASSERT_TRUE(f.e->Start());
    auto s = f.waitState(id, c.state, c.want);
    auto w = f.worker(id);
    auto st = w->doJob([](Conn&) { return base::Status(); });
    EXPECT_EQ(text(st), "offline: " + s.Error);
    st = w->doFirst([](Conn&) { return base::Status(); });
    EXPECT_EQ(text(st), "offline: " + s.Error);
    if (c.state == StateSignIn) {
      // Signed out for good: no manual request or timer tries again.
      int before = calls;
      f.e->SyncNow(id);
      f.clock.Advance(1h);
      EXPECT_EQ(text(w->doJob([](Conn&) { return base::Status(); })), "offline: " + s.Error);
      EXPECT_EQ(calls, before);
      EXPECT_EQ(f.e->Status()[id].State, StateSignIn);
    }
  }
}

TEST(WorkerWait, ManualRequestsRetryAtMostOncePer20Seconds) {
  std::atomic<int> calls{0};
  Options o;
  o.Credentials = [&](const store::Account&) -> base::Result<Credentials> {
    ++calls;
    return base::Fail(base::Error("no password stored"));
  };
  // Back-offs far away, so only manual requests retry.
  Fixture f(o, [](Timings& t) {
    t.SessionBackoff.Initial = 10h;
    t.SessionBackoff.Max = 10h;
    t.WatcherBackoff.Initial = 10h;
    t.WatcherBackoff.Max = 10h;
  });
  int64_t id = f.addAccount("ana@example.com");
  ASSERT_TRUE(f.e->Start());
  auto w = f.worker(id);
  f.waitState(id, StateError);
  auto waiting = [&](int n) {
    until([&] { return calls >= n && w->manual.Waiters() > 0 && !w->manual.Pending(); });
  };
  waiting(2);  // the session's attempt and the watcher's
  f.e->SyncNow(id);
  waiting(3);
  f.clock.Advance(5s);
  f.e->SyncNow(id);  // dropped: within 20 s of the retry
  waiting(3);
  f.clock.Advance(15s);
  f.e->SyncNow(id);
  waiting(4);
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace ostrel::engine
