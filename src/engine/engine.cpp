/*
 * Runs the engine's life cycle: fills in defaults, starts one worker per stored account plus the
 * outbox, filing and, given a runtime, embedding loops, and winds them down again. The tasks
 * started here go through goTask, which keeps the engine alive while they run and logs what they
 * throw. mu_ ties workers_ to the stopping state, so a worker is either entered in time for Stop
 * to quit it or not started at all. The application's callbacks are called through wrappers that
 * catch their exceptions.
 */
#include "engine/engine.h"

#include <charconv>
#include <exception>
#include <utility>

#include "base/format.h"
#include "base/select.h"
#include "engine/reindex.h"
#include "engine/worker.h"
#include "store/store.h"

namespace ostrel::engine {

namespace {

// Beyond a year the interval is surely a typing slip, and the sum with a
// clock reading must stay far from overflowing.
constexpr int64_t kMaxSyncMinutes = 366 * 24 * 60;

// Rethrowing is the only standard way to look inside an exception_ptr; anything not derived from
// std::exception yields the fixed text.
std::string whatOf(std::exception_ptr ex) {
  try {
    std::rethrow_exception(std::move(ex));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// No shared_ptr owns the engine yet, so initEmbeddings must not reach goTask: shared_from_this
// would throw std::bad_weak_ptr.
Engine::Engine(Options opts, Timings timings) : opts_(std::move(opts)), timings_(timings) { initEmbeddings(); }

std::shared_ptr<Engine> Engine::New(Options opts, Timings timings) {
  // With these fallbacks set, log(), emit and the clock users can dereference or call without
  // checking for null.
  if (!opts.Logger) opts.Logger = &base::Logger::Default();
  if (!opts.OnEvent) opts.OnEvent = [](const Event&) {};
  if (opts.SnippetsPerFolder <= 0) opts.SnippetsPerFolder = kDefaultSnippets;
  if (opts.SyncInterval <= std::chrono::nanoseconds::zero()) opts.SyncInterval = kDefaultSyncInterval;
  if (opts.InboxPoll <= std::chrono::nanoseconds::zero()) opts.InboxPoll = kDefaultInboxPoll;
  if (!timings.Clock) timings.Clock = &base::SystemClock();
  if (!timings.Wall) timings.Wall = &base::SystemWallClock();
  // The engine's own tasks hold it (shared_from_this), so the last of them,
  // not its owners, ends it. The handed-out pointer shares a separate count:
  // when the owners' last copy goes, Stop runs, and a running worker no
  // longer keeps an engine nobody holds alive for ever.
  struct Owned {
    std::shared_ptr<Engine> e;
    ~Owned() {
      if (e) e->Stop();
    }
  };
  auto owned = std::make_shared<Owned>();
  // Taking ownership here is what makes shared_from_this work, and it yields copies of this inner
  // pointer, so tasks do not delay ~Owned.
  owned->e.reset(new Engine(std::move(opts), timings));
  Engine* e = owned->e.get();
  // The aliasing constructor: the result points at the engine but counts references to Owned.
  return std::shared_ptr<Engine>(std::move(owned), e);
}

Engine::~Engine() {
  // Only reached once no task holds the engine; nothing may start now.
  tasks_.Stop();
}

base::Status Engine::Start() {
  bool again = false;
  {
    std::lock_guard lock(mu_);
    if (tasks_.Stopping()) return {};
    // Claimed under the lock, so of two simultaneous calls only one goes on. The error returns
    // below give the claim back, which lets a failed Start be tried again.
    again = std::exchange(started_, true);
  }
  if (again) {
    log().Print("engine: already started");
    return {};
  }

  auto accounts = db().Accounts();
  if (!accounts) {
    std::lock_guard lock(mu_);
    started_ = false;
    return base::Fail(accounts.error());
  }
  // A send cut off by the previous run is not repeated blindly.
  if (auto st = db().RecoverSending(); !st) {
    std::lock_guard lock(mu_);
    started_ = false;
    return st;
  }
  for (const auto& a : *accounts) startWorker(a);

  {
    std::lock_guard lock(mu_);
    // Stop may have run while the store was read and the workers were started, so the check is
    // repeated under the lock.
    if (tasks_.Stopping()) return {};
    goTask([this] { runOutbox(); });
    goTask([this] { runFiling(); });
    if (opts_.EmbeddingRuntime) goTask([this] { runEmbeddings(); });
  }
  track([this] { reindexSearch(); });
  return {};
}

void Engine::Stop() {
  {
    std::lock_guard lock(mu_);
    // Stopping begins under the lock that startWorker checks it under, so no worker can slip into
    // the map after the loop below.
    if (!tasks_.Stop()) return;
    // quit takes only the worker's own lock, which comes after this one.
    for (auto& [id, w] : workers_) w->quit();
  }
  stopEmbeddings();
  // Waits without mu_, since a task may need that lock to finish.
  if (!tasks_.WaitFor(timings_.StopWait, *timings_.Clock)) {
    log().Print("engine: quit without waiting for the connections");
  }
}

void Engine::startWorker(const store::Account& account) {
  // Built before the lock is taken; when the account already has a worker or the engine is
  // stopping, this one is simply dropped.
  auto w = newWorker(*this, account);
  bool twice = false;
  {
    std::lock_guard lock(mu_);
    if (tasks_.Stopping()) return;
    if (workers_.count(account.ID)) {
      twice = true;
    } else {
      workers_[account.ID] = w;
      // The task holds its own reference, so the worker outlives its removal from the map until
      // run returns. A refused task takes the entry out again, leaving no worker listed that does
      // not run.
      if (!goTask([w] { w->run(); })) workers_.erase(account.ID);
    }
  }
  // One account never has two workers.
  if (twice) log().Printf("engine: account %d already has a worker", account.ID);
}

void Engine::AddAccount(const store::Account& account) { startWorker(account); }

void Engine::RestartAccount(const store::Account& account) {
  // Removal comes first because startWorker refuses an account still in the map.
  RemoveAccount(account.ID);
  startWorker(account);
}

void Engine::RemoveAccount(int64_t accountID) {
  std::shared_ptr<Worker> w;
  {
    std::lock_guard lock(mu_);
    if (auto it = workers_.find(accountID); it != workers_.end()) {
      w = std::move(it->second);
      workers_.erase(it);
    }
    status_.erase(accountID);
  }
  if (w) w->quit();
}

void Engine::SyncNow(int64_t accountID) {
  std::lock_guard lock(mu_);
  for (auto& [id, w] : workers_) {
    if (accountID == 0 || id == accountID) signal(w->manual);
  }
}

bool Engine::track(std::function<void()> fn) { return goTask(std::move(fn)); }

bool Engine::goTask(std::function<void()> fn) {
  // Holding self is also what keeps a plain this captured inside fn valid.
  return tasks_.Go([self = shared_from_this(), fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      self->log().Printf("engine: task: %s", whatOf(std::current_exception()));
    }
  });
}

base::Result<std::shared_ptr<Worker>> Engine::worker(int64_t accountID) const {
  std::lock_guard lock(mu_);
  if (auto it = workers_.find(accountID); it != workers_.end()) return it->second;
  return base::Fail(base::Errorf("account %d is not running", accountID));
}

std::chrono::nanoseconds Engine::syncInterval() const {
  std::string v = db().Setting("syncInterval", "");
  int64_t n = 0;
  const char* end = v.data() + v.size();
  auto [p, ec] = std::from_chars(v.data(), end, n);
  // The whole text must be one number: "15" gives 15 minutes, while "15 min" stops before end and
  // falls back, as do "0" and "527041", one above the limit of 527040.
  if (v.empty() || ec != std::errc() || p != end || n <= 0 || n > kMaxSyncMinutes) return opts_.SyncInterval;
  return std::chrono::minutes(n);
}

void Engine::emit(const Event& ev) const {
  try {
    opts_.OnEvent(ev);
  } catch (...) {
    log().Printf("engine: event callback: %s", whatOf(std::current_exception()));
  }
}

base::Result<engine::Credentials> Engine::credentials(const store::Account& account) const {
  if (!opts_.Credentials) return base::Fail(base::Error("engine: no credentials callback"));
  try {
    // An error the callback returns passes through unlogged; only a thrown one is logged here.
    return opts_.Credentials(account);
  } catch (...) {
    auto err = base::Errorf("credentials callback: %s", whatOf(std::current_exception()));
    log().Printf("engine: %s: %v", account.Email, err);
    return base::Fail(err);
  }
}

base::Result<engine::Credentials> Engine::refreshOAuth(const store::Account& account,
                                                       const std::string& refused) const {
  if (!opts_.RefreshOAuth) return base::Fail(base::Error("engine: no token refresh callback"));
  try {
    return opts_.RefreshOAuth(account, refused);
  } catch (...) {
    auto err = base::Errorf("token refresh callback: %s", whatOf(std::current_exception()));
    log().Printf("engine: %s: %v", account.Email, err);
    return base::Fail(err);
  }
}

void Engine::reindexSearch() {
  catchUpSearch([this](int limit) { return db().ReindexSearch(limit); }, kReindexBatch, *timings_.Clock,
                timings_.ReindexPause, stopSignal(), log());
}

}  // namespace ostrel::engine
