/*
 * Runs one account's mail session in a loop: connect, finish deferred jobs, synchronise, then
 * alternate between jobs and single background downloads until nothing is left, and wait for the
 * next event. Callers on other threads hand over a Job and block on its done slot while the
 * session runs it on its connection. The session and the inbox watcher dial under one lock, and an
 * expired sign-in met by either shuts the connections of both. After that no session starts again,
 * and jobs are answered with an error until quit.
 */
#include "engine/worker.h"

#include <algorithm>

#include "base/format.h"
#include "base/memory.h"
#include "base/select.h"
#include "base/strings.h"
#include "engine/actions.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/offline.h"
#include "net/conn.h"
#include "oauth/session_expired.h"
#include "store/store.h"

namespace ostrel::engine {

const base::Error errNotResponding("the server is not responding");
const base::Error errAccountRemoved("the account was removed");
const base::Error errServerClosed("the server closed the connection");

namespace {

// Bounds one serveUrgent call, so that a steady stream of urgent jobs cannot hold up the sync that
// called it.
constexpr int kMaxUrgentInARow = 8;

}  // namespace

// Matches on the text in lower case, so a wrapped error still counts while its text is kept:
// "[OVERQUOTA] limit" matches, and so does the result of quotaError, which includes the original.
bool isQuotaErr(const base::Error& err) {
  std::string t = base::ToLower(err.Text());
  return t.find("overquota") != std::string::npos || t.find("bandwidth limits") != std::string::npos ||
         t.find("throttled") != std::string::npos;
}

base::Error quotaError(const base::Error& err, base::Time retry) {
  return base::Errorf("el servidor ha limitado la cuenta por exceso de uso; Ostrel lo intentará de nuevo a las %s (%w)",
                      retry.Local().Format("15:04"), err);
}

// True means the error belongs in the list now. With a window of 2 minutes, connection failures at
// 0:00 and 1:30 give false, one at 2:10 gives true, and later ones give false until reset. Quota,
// sign-in and other errors give true each time and leave the run of failures untouched.
bool Outage::report(const base::Error& err, base::Clock::time_point now, base::Clock::duration window) {
  if (!isConnErr(err) || isQuotaErr(err)) return true;
  if (base::Is(err, oauth::ErrSessionExpired)) return true;
  if (!since) since = now;
  if (reported || now - *since < window) return false;
  reported = true;
  return true;
}

Worker::Worker(Engine& e, store::Account account) : e_(e), acc_(std::move(account)) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  // The engine:: prefix is needed here and below: inside the class the plain name means the member
  // being assigned, which would call itself.
  replayFlags = [](Conn& c) { return engine::replayFlags(c); };
  syncAll = [](Conn& c, bool first) { return c.syncAll(first); };
  syncRole = [](Conn& c, std::string_view role) { return c.syncRole(role); };
  bodyStep = [](Conn& c) { return engine::bodyStep(c); };
  backfillStep = [](Conn& c) { return c.backfillStep(); };
  offlineStep = [](Conn& c) { return engine::offlineStep(c); };
}

std::shared_ptr<Worker> newWorker(Engine& e, const store::Account& account) {
  auto w = std::make_shared<Worker>(e, account);
  // The hook runs before run starts, so the steps it replaces are in place for the first session.
  if (e.timings().OnWorker) e.timings().OnWorker(*w);
  return w;
}

base::Backoff Worker::backoff(const base::BackoffOptions& o) const { return base::Backoff(o, e_.timings().Random); }

// Takes mu_, so it must not be called with that lock held. Without a stored failure it gives the
// general expiry error.
base::Error Worker::expired() const {
  std::lock_guard lock(mu_);
  return signInErr_ ? *signInErr_ : oauth::ErrSessionExpired;
}

base::Clock::time_point Worker::restUntil() const {
  std::lock_guard lock(mu_);
  return restUntil_;
}

void Worker::status(std::string_view state, const std::optional<base::Error>& err) {
  base::Time t;
  if (state == StateIdle) t = e_.timings().Wall->Now();
  e_.setStatus(this, id(), state, err ? std::string_view(err->Text()) : std::string_view(), t);
}

void Worker::quit() {
  std::lock_guard lock(mu_);
  // Cancelling under mu_ closes the gap with hold: a connection is either in open_ already and is
  // shut below, or hold sees the ended context and shuts it itself.
  cancel_();
  for (Conn* c : open_) c->shutdown();
}

Worker::Held Worker::hold(Conn& c) {
  std::lock_guard lock(mu_);
  if (signIn.IsSet() || ctx_.Ended()) c.shutdown();
  // Registered even when just shut, so that the guard's end has the same work to do in both cases.
  open_.insert(&c);
  return Held(shared_from_this(), c);
}

Worker::Held::~Held() {
  // Closed before the lock is taken, so mu_ is not held during the close. Until the erase quit may
  // still reach the connection, so the Conn must outlive its guard: session and watchOnce declare
  // the guard after it.
  c_.close();
  std::lock_guard held(w_->mu_);
  w_->open_.erase(&c_);
}

void Worker::poke(bool full) {
  // A pending full request is never narrowed to the inbox.
  if (full) {
    wake.Replace(true);
  } else {
    wake.Offer(false);
  }
}

// ---- Jobs ----

base::Status Worker::waitJob(JobQueue& q, JobFunc fn, base::Clock::duration timeout) {
  const base::Clock& clock = *e_.timings().Clock;
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  // The offer gets a pointer of its own, so job still leads to the done slot after the handover.
  auto offered = job;
  bool taken = false;
  // The timeout covers the handover alone. Once the job is taken, the wait below lasts until its
  // result or quit, however long the job runs.
  int got = base::SelectUntil(clock, clock.Now() + timeout, base::Offer(q, &offered, &taken), base::WhenDone(ctx_));
  if (got == base::kTimedOut) return base::Fail(errNotResponding);
  if (got != 0 || !taken) return base::Fail(errAccountRemoved);
  base::Status result;
  if (base::Select(base::Take(job->done, &result), base::WhenDone(ctx_)) != 0) return base::Fail(errAccountRemoved);
  return result;
}

base::Status Worker::queue(JobQueue& q, JobFunc fn) { return waitJob(q, std::move(fn), e_.timings().JobHandover); }

base::Status Worker::runJob(Conn& c, Job& job) {
  // The earlier value is restored, not false, so a job run inside another one does not clear the
  // outer job's mark.
  bool was = c.inJob;
  c.inJob = true;
  base::Status st = job.fn(c);
  c.inJob = was;
  // A user's action may have moved, removed or brought mail.
  mailChanged();
  job.done.Offer(st);
  // Other failures have reached the caller through done and must not end the session; a connection
  // failure is returned as well, because the connection is no longer usable.
  if (!st && isConnErr(st.error())) return st;
  return {};
}

void Worker::defer(std::shared_ptr<Job> job) {
  {
    std::lock_guard lock(mu_);
    deferred_.push_back(std::move(job));
  }
  // Notified after the push, so a session woken by it finds the job in the list.
  kick.Notify();
}

// False means serveDeferred has taken the job out, and its done slot is then filled by runJob.
bool Worker::undefer(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(mu_);
  auto it = std::find(deferred_.begin(), deferred_.end(), job);
  if (it == deferred_.end()) return false;
  deferred_.erase(it);
  return true;
}

base::Status Worker::serveDeferred(Conn& c) {
  std::vector<std::shared_ptr<Job>> todo;
  {
    std::lock_guard lock(mu_);
    // The list is emptied in one step and the jobs run without mu_, so they may take the lock
    // themselves, for instance through defer.
    todo.swap(deferred_);
  }
  for (size_t i = 0; i < todo.size(); ++i) {
    if (auto st = runJob(c, *todo[i]); !st) {
      std::lock_guard lock(mu_);
      // With jobs A, B and C and a connection failure in B, just C goes back: B already has its
      // error in done. It goes in front of jobs deferred meanwhile, which keeps the order.
      deferred_.insert(deferred_.begin(), todo.begin() + static_cast<std::ptrdiff_t>(i) + 1, todo.end());
      return st;
    }
  }
  return {};
}

base::Status Worker::serve(Conn& c) {
  if (auto st = serveDeferred(c); !st) return st;
  for (;;) {
    std::shared_ptr<Job> job;
    if (base::TrySelect(base::Recv(urgent, &job), base::Recv(jobs, &job)) == base::kTimedOut || !job) return {};
    if (auto st = runJob(c, *job); !st) return st;
  }
}

// The first value tells whether any job ran, and is true also when the last one lost the
// connection.
std::pair<bool, base::Status> Worker::serveUrgent(Conn& c) {
  bool served = false;
  for (int i = 0; i < kMaxUrgentInARow; ++i) {
    auto job = urgent.TryRecv();
    if (!job || !*job) break;
    served = true;
    if (auto st = runJob(c, **job); !st) return {true, st};
  }
  return {served, {}};
}

// The first step that works or fails ends the round, so older mail and offline copies wait while
// bodyStep has work, and the session can serve jobs between two units.
base::Result<bool> Worker::backgroundStep(Conn& c) {
  for (auto* step : {&bodyStep, &backfillStep, &offlineStep}) {
    auto r = (*step)(c);
    if (!r || *r) return r;
  }
  return false;
}

// ---- Connecting ----

base::Result<std::unique_ptr<Conn>> Worker::dial(const imap::UnilateralDataHandler* handlers) {
  std::lock_guard auth(authMu_);
  // Checked after authMu_ is held, since the other connection may have found the sign-in expired
  // while this one waited for the lock.
  if (signIn.IsSet()) return base::Fail(expired());
  if (ctx_.Ended()) return base::Fail(net::ErrClosed);
  auto r = dialIMAP(handlers);
  if (!r && base::Is(r.error(), oauth::ErrSessionExpired)) {
    std::lock_guard lock(mu_);
    // Stored before signIn is set, so whoever sees the signal also finds the server's refusal in
    // expired.
    signInErr_ = r.error();
    signIn.Set();
    // The sibling connection fails and its loop sees the closed sign-in.
    for (Conn* c : open_) c->shutdown();
  }
  return r;
}

// Needs authMu_, which guards pendingToken_. A refused token is refreshed and tried once more; a
// second refusal becomes a session-expired error, which dial turns into signIn.
base::Result<std::unique_ptr<Conn>> Worker::dialIMAP(const imap::UnilateralDataHandler* handlers) {
  auto creds = e_.credentials(acc_);
  if (!creds) return base::Fail(creds.error());
  auto settings = LoginSettings::From(e_.timings());
  auto r = login(ctx_, acc_.IMAP, acc_.Username, *creds, handlers, settings);
  if (!r && !acc_.Auth.empty() && !creds->Token.empty() && authRejected(acc_.Auth, r.error()) &&
      e_.options().RefreshOAuth) {
    std::string refused = creds->Token;
    // A token refreshed last time and refused again: no endless refreshing.
    if (refused == pendingToken_) return base::Fail(base::Errorf("%w (%v)", oauth::ErrSessionExpired, r.error()));
    creds = e_.refreshOAuth(acc_, refused);
    if (!creds) return base::Fail(creds.error());
    // Remembered until a login succeeds. If this login fails for a network reason and the next
    // attempt has the same token refused, the account counts as expired and is not refreshed
    // again.
    pendingToken_ = creds->Token;
    r = login(ctx_, acc_.IMAP, acc_.Username, *creds, handlers, settings);
    if (!r && authRejected(acc_.Auth, r.error())) {
      return base::Fail(base::Errorf("%w (%v)", oauth::ErrSessionExpired, r.error()));
    }
  }
  if (!r) {
    if (authRejected(acc_.Auth, r.error())) {
      return base::Fail(base::Errorf("%w (%v)", oauth::ErrSessionExpired, r.error()));
    }
    return base::Fail(r.error());
  }
  pendingToken_.clear();
  base::Time renew = renewTime(e_.timings().Wall->Now(), creds->Expiry);
  return std::make_unique<Conn>(e_, this, acc_, std::move(*r), renew);
}

// ---- The run loop ----

void Worker::run() {
  // The watcher's task keeps the worker alive through self. When the engine takes no more tasks,
  // no session is started either.
  if (!e_.track([self = shared_from_this()] { self->watchInbox(); })) return;
  const base::Clock& clock = *e_.timings().Clock;
  base::Backoff bo = backoff(e_.timings().SessionBackoff);
  Outage outage;
  while (!ctx_.Ended()) {
    // The callback runs after a completed full sync, not after connecting, so a server that
    // accepts the login but keeps failing the sync still meets growing delays.
    auto err = session([&] {
      bo.Reset();
      outage.reset();
    });
    if (ctx_.Ended()) return;
    // When the watcher finds the sign-in expired, this session just sees its connection shut; the
    // stored refusal replaces that secondary error.
    if (signIn.IsSet() && !(err && base::Is(*err, oauth::ErrSessionExpired))) err = expired();
    if (err && base::Is(*err, errTokenExpiring)) {
      bo.Reset();
      continue;
    }
    auto delay = bo.Next();
    bool quota = isQuotaErr(err);
    if (quota) {
      err = quotaError(*err, e_.timings().Wall->Now().Add(e_.timings().QuotaRest));
      delay = e_.timings().QuotaRest;
    }
    // Hides the member function of the same name from here on, so the call to expired() has to
    // come earlier.
    bool expired = err && base::Is(*err, oauth::ErrSessionExpired);
    // Read before anything is reported, so the retry time follows the failure.
    auto retryAt = clock.Now() + delay;
    if (err) {
      e_.log().Printf("account %s: %v", acc_.Email, *err);
      if (outage.report(*err, clock.Now(), e_.timings().OutageReport)) e_.recordError(id(), *err);
      e_.setProgress(this, "", 0, 0);
      status(expired ? StateSignIn : StateError, err);
    } else {
      bo.Reset();
      outage.reset();
    }
    if (expired) {
      // Without a timer or signals the wait ends with quit alone; until then it answers each job
      // with the offline error.
      waitRetry(err, std::nullopt, nullptr, nullptr);
      return;
    }
    // After a quota report manual requests are left out, so they cannot cut the rest short. A
    // sign-in that expires meanwhile ends the wait, and the next session call returns that error
    // at once.
    waitRetry(err, retryAt, &signIn, quota ? nullptr : &manual);
  }
}

// The timer is a fixed point in time, so answering jobs in between does not lengthen the wait.
void Worker::waitRetry(const std::optional<base::Error>& err, std::optional<base::Clock::time_point> timer,
                       const base::Event* signInSig, base::Wake* manualSig) {
  const base::Clock& clock = *e_.timings().Clock;
  base::Error offline = err ? base::Errorf("offline: %w", *err) : base::Error("offline: disconnected");
  for (;;) {
    std::shared_ptr<Job> job;
    int got = base::Select(base::WhenDone(ctx_), base::WhenSet(signInSig), base::Take(manualSig),
                           base::WhenTime(clock, timer), base::Recv(urgent, &job), base::Recv(jobs, &job));
    switch (got) {
      case 2:
        // The request is already taken and is dropped here. With a gate of 20 seconds, a second
        // request 5 seconds after the first leaves the wait running to its timer.
        if (clock.Now() < nextManualRetry_) continue;
        nextManualRetry_ = clock.Now() + e_.timings().ManualGate;
        return;
      case 4:
      case 5:
        if (job) job->done.Offer(base::Fail(offline));
        continue;
      default:
        return;
    }
  }
}

std::optional<base::Error> Worker::session(const std::function<void()>& reset) {
  if (signIn.IsSet()) return expired();
  const base::Clock& clock = *e_.timings().Clock;
  status(StateConnecting, std::nullopt);
  e_.setProgress(this, "Conectando con el servidor", 0, 0);
  auto dialed = dial(nullptr);
  if (!dialed) return dialed.error();
  Conn& c = **dialed;
  Held held = hold(c);
  // Hooks through which longer work on the connection can let waiting jobs run. They refer to c,
  // which lives until this function returns.
  c.yield = [this, &c] { return serve(c); };
  c.urgent = [this, &c] { return serveUrgent(c); };

  (void)wake.TryTake();
  (void)manual.TryTake();
  mailChanged();
  // Moves and deletes made while the account was away go first: the sync
  // that follows then finds the server as the person left the mail.
  if (auto st = serveDeferred(c); !st) return st.error();
  auto interval = clock.Now() + e_.syncInterval();
  enum Request { kNone, kInbox, kFull };
  Request req = kFull;
  // A request can grow but not shrink: an inbox request after a full one leaves it full.
  auto ask = [&req](bool full) { req = full || req == kFull ? kFull : kInbox; };
  bool worked = false;  // a pass or a download since memory was last released

  for (;;) {
    if (req != kNone) {
      status(StateSyncing, std::nullopt);
      if (req == kFull) {
        // Local flag changes are sent first, so the sync that follows reads the server with them
        // applied.
        if (auto st = replayFlags(c); !st) return st.error();
        auto st = syncAll(c, !synced.load());
        // Counted from the end of the sync, so a slow one is not followed at once by the next.
        interval = clock.Now() + e_.syncInterval();
        if (!st) return st.error();
        synced = true;
        reset();
      } else if (auto st = syncRole(c, store::RoleInbox); !st) {
        return st.error();
      }
      status(StateIdle, std::nullopt);
      // The sync may have brought or removed mail.
      mailChanged();
      req = kNone;
      worked = true;
    }

    // Work between syncs: jobs first, then background downloads.
    for (;;) {
      // Served again before each background unit, so a waiting job is held up by one unit at most.
      if (auto st = serve(c); !st) return st.error();
      if (auto st = c.renewDue(); !st) return st.error();
      bool full = false;
      int got = base::TrySelect(base::WhenDone(ctx_), base::WhenTime(clock, interval), base::Take(wake, &full),
                                base::Take(manual), base::Take(flagWake));
      if (got == 0) return std::nullopt;
      if (got == 1 || got == 3) ask(true);
      if (got == 2) ask(full);
      // A flag replay makes no sync request, so the round goes on to a background step.
      if (got == 4) {
        if (auto st = replayFlags(c); !st) return st.error();
      }
      if (req != kNone) break;
      auto step = backgroundStep(c);
      if (step && *step) {
        worked = true;
        continue;
      }
      if (step) break;
      // A lost connection ends the session. Quota and other download errors are recorded and leave
      // it open, so syncs and jobs go on.
      if (isConnErr(step.error()) && !isQuotaErr(step.error())) return step.error();
      e_.log().Printf("account %s: %v", acc_.Email, step.error());
      e_.recordError(id(), step.error());
      if (isQuotaErr(step.error())) {
        std::lock_guard lock(mu_);
        restUntil_ = clock.Now() + e_.timings().QuotaRest;
      }
      break;
    }
    if (req != kNone) continue;

    // What the pass and the downloads after it freed goes back to the system
    // before the wait, the pages the store's connections keep first: released
    // right after the pass, the pages the downloads and the list's reload
    // read then stayed until the next one.
    if (worked) {
      e_.db().ReleaseMemory();
      base::ReturnFreedMemory();
      worked = false;
    }
    e_.setProgress(this, "", 0, 0);
    // Set anew before each wait, so any activity that wakes the loop puts off the NOOP.
    auto keepAlive = clock.Now() + e_.timings().KeepAlive;
    auto renewAt = c.renewTimer();
    std::shared_ptr<Job> job;
    bool full = false;
    int got = base::Select(base::WhenDone(ctx_), base::WhenSet(c.client().Closed()), base::WhenTime(clock, renewAt),
                           base::WhenTime(clock, keepAlive), base::WhenTime(clock, interval), base::Take(kick),
                           base::Take(wake, &full), base::Take(manual), base::Take(flagWake),
                           base::Recv(urgent, &job), base::Recv(jobs, &job));
    switch (got) {
      case 0:
        return std::nullopt;
      case 1:
        return errServerClosed;
      case 2:
        return errTokenExpiring;
      case 3:
        if (auto st = c.client().Noop()->Wait(); !st) return st.error();
        break;
      case 4:
      case 7:
        ask(true);
        break;
      case 6:
        ask(full);
        break;
      case 8:
        if (auto st = replayFlags(c); !st) return st.error();
        break;
      case 9:
      case 10:
        // The job has already left its queue, so it must run here; the loop then serves those
        // still waiting.
        if (job) {
          if (auto st = runJob(c, *job); !st) return st.error();
        }
        break;
      default:
        break;  // kick: the work steps run again
    }
  }
}

}  // namespace ostrel::engine
