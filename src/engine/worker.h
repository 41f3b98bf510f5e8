// The worker of one account: it owns the session connection, on which
// synchronisation, flag replay, the jobs other threads hand over and the
// background downloads happen in turn, and runs the inbox watcher beside it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/backoff.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/event.h"
#include "base/time.h"
#include "base/wake.h"
#include "store/records.h"

namespace ostrel::imap {
struct UnilateralDataHandler;
}

namespace ostrel::engine {

class Engine;
class Conn;
struct BodySaver;

extern const base::Error errNotResponding;   // "the server is not responding"
extern const base::Error errAccountRemoved;  // "the account was removed"
extern const base::Error errServerClosed;    // "the server closed the connection"

using JobFunc = std::function<base::Status(Conn&)>;

// A function to run on the session connection, and its one-slot reply.
struct Job {
  JobFunc fn;
  base::Slot<base::Status> done;
};
using JobQueue = base::Handoff<std::shared_ptr<Job>>;

// The server reported a quota or throttling.
bool isQuotaErr(const base::Error& err);
inline bool isQuotaErr(const std::optional<base::Error>& err) { return err && isQuotaErr(*err); }
// The failure as shown while the account rests until retry (local time).
base::Error quotaError(const base::Error& err, base::Time retry);

// One run of connection failures: enters the error list once, after it lasted
// the report window.
struct Outage {
  std::optional<base::Clock::time_point> since;
  bool reported = false;
  bool report(const base::Error& err, base::Clock::time_point now, base::Clock::duration window);
  void reset() { *this = {}; }
};

class Worker : public std::enable_shared_from_this<Worker> {
 public:
  // e outlives the worker's run: the task running it holds the engine.
  Worker(Engine& e, store::Account account);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  const store::Account& account() const { return acc_; }
  int64_t id() const { return acc_.ID; }
  Engine& engine() const { return e_; }

  // The worker's life: sessions with back-off until quit, or until the
  // account must be signed in again (then it only answers jobs until quit).
  void run();
  // Cancels the worker's context and shuts every open connection. Safe to
  // call more than once and from any thread, also with the engine lock held.
  void quit();
  // Ended by quit.
  const base::Context& ctx() const { return ctx_; }

  // ---- Jobs: callers on any thread but the worker's ----
  // Hands fn to the worker within timeout and waits for its result.
  base::Status waitJob(JobQueue& queue, JobFunc fn, base::Clock::duration timeout);
  base::Status queue(JobQueue& q, JobFunc fn);
  base::Status doJob(JobFunc fn) { return queue(jobs, std::move(fn)); }
  base::Status doFirst(JobFunc fn) { return queue(urgent, std::move(fn)); }
  // Keeps the job of a local move or delete that met no connection until a
  // session serves it (first thing after connecting, or between its steps);
  // its done slot gets the result then. Wakes an idle session.
  void defer(std::shared_ptr<Job> job);
  // Takes the job back before any session took it: true when it was still
  // waiting (its done slot is then the caller's to fill).
  bool undefer(const std::shared_ptr<Job>& job);
  // Deferred jobs waiting right now (tests wait on it).
  size_t deferred() const {
    std::lock_guard lock(mu_);
    return deferred_.size();
  }

  // Asks for a synchronisation: full, or the inbox only. A pending inbox-only
  // request becomes full; a pending full one stays full.
  void poke(bool full);

  // Registers an open connection so that quit closes it; when the returned
  // guard ends, the connection is closed and forgotten. A connection
  // registered after quit or after the sign-in expired is shut at once.
  class Held {
   public:
    Held(std::shared_ptr<Worker> w, Conn& c) : w_(std::move(w)), c_(c) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

   private:
    std::shared_ptr<Worker> w_;
    Conn& c_;
  };
  [[nodiscard]] Held hold(Conn& c);

  // One connection attempt of the account (never two at once).
  base::Result<std::unique_ptr<Conn>> dial(const imap::UnilateralDataHandler* handlers);

  // Run waiting jobs on the session connection.
  base::Status serve(Conn& c);
  std::pair<bool, base::Status> serveUrgent(Conn& c);
  // A connection error from the job, else success (the caller got the rest).
  base::Status runJob(Conn& c, Job& job);
  // One unit of background downloading; true when it did work.
  base::Result<bool> backgroundStep(Conn& c);

  // Reports the account's state (and for "idle" the time of the sync).
  void status(std::string_view state, const std::optional<base::Error>& err);

  // Queues: urgent jobs are taken first, also between the folder steps of a sync.
  JobQueue urgent, jobs;
  // true: full synchronisation; false: the inbox only.
  base::Slot<bool> wake;
  // A manual synchronisation request (SyncNow).
  base::Wake manual;
  // New read-ahead work; local flag changes to replay.
  base::Wake kick, flagWake;
  std::atomic<bool> synced{false};
  // Local moves of the account whose server answer has not come yet: while
  // any is, a sync leaves rows under provisional UIDs alone.
  std::atomic<int> moving{0};
  // Closed once when the account must be signed in again; never reopens.
  base::Event signIn;

  // The work of the later steps, replaced when they are built and by tests:
  // each answers success or "no work" here.
  std::function<base::Status(Conn&)> replayFlags;
  std::function<base::Status(Conn&, bool first)> syncAll;
  std::function<base::Status(Conn&, std::string_view role)> syncRole;
  std::function<base::Result<bool>(Conn&)> bodyStep, backfillStep, offlineStep;

  // The inbox watcher waits in IDLE right now (tests wait for it).
  bool watching() const { return watching_; }

  // Background downloads rest until then after a quota report.
  base::Clock::time_point restUntil() const;
  void rest(base::Clock::time_point until);

  // Replaces the read-ahead list and wakes the worker (offline.cpp).
  void setAhead(std::vector<store::Message> messages);
  // The next read-ahead message without a cached file; the ones before it go.
  std::optional<store::Message> takeAhead();

  // The offline progress kept between steps, so that a step does not count
  // the whole account: read from the store, then counted on as the offline
  // steps store bodies; read again for another range, after a sync or a
  // download of other mail, and after a while (mail moved or deleted
  // meanwhile). The worker's thread only.
  struct OfflineProgress {
    bool known = false;
    base::Time since;
    int64_t fetched = 0, total = 0;
    base::Clock::time_point readAt{};
  };
  OfflineProgress offlineProgress;
  // No recent mail was left to download when the folders were last looked
  // through (at recentAt), so the next steps need not look again until
  // mail may have come: a sync, a job, a new session or a while.
  bool recentDone = false;
  base::Clock::time_point recentAt{};
  // Where the offline batches have come to in their folder (the oldest
  // message the last one walked), so that the next is read from there
  // instead of past every message the saver holds.
  struct OfflineMark {
    bool known = false;
    base::Time since;
    int64_t folderID = 0, id = 0;
    base::Time date;
  };
  OfflineMark offlineMark;
  // Forgets what the background steps kept about the account's mail.
  void mailChanged() {
    offlineProgress.known = false;
    offlineMark.known = false;
    recentDone = false;
  }
  // Stores the bodies that the offline steps fetched, beside the worker
  // (offline.cpp); made on the worker's thread when first needed.
  std::shared_ptr<BodySaver> saver;

 private:
  std::optional<base::Error> session(const std::function<void()>& reset);
  // The wait between sessions; a signal that is null never fires.
  void waitRetry(const std::optional<base::Error>& err, std::optional<base::Clock::time_point> timer,
                 const base::Event* signIn, base::Wake* manual);
  base::Result<std::unique_ptr<Conn>> dialIMAP(const imap::UnilateralDataHandler* handlers);
  void watchInbox();
  std::optional<base::Error> watchOnce();
  void pollInbox(base::Ticker& tick);
  base::Backoff backoff(const base::BackoffOptions& o) const;

  Engine& e_;
  store::Account acc_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  base::Clock::time_point nextManualRetry_{};
  std::mutex authMu_;         // one connection attempt at a time; before mu_
  std::string pendingToken_;  // authMu_
  mutable std::mutex mu_;     // after the engine lock, never before it
  base::Clock::time_point restUntil_{};  // mu_
  std::vector<store::Message> ahead_;    // mu_
  std::atomic<bool> watching_{false};
  std::set<Conn*> open_;                 // mu_
  std::vector<std::shared_ptr<Job>> deferred_;  // mu_, in the order deferred
  // The failure that closed signIn, so that every later report keeps the
  // server's refusal.
  std::optional<base::Error> signInErr_;  // mu_
  base::Error expired() const;
  // Runs the deferred jobs; on a connection failure the ones not yet run
  // wait for the next session.
  base::Status serveDeferred(Conn& c);
};

std::shared_ptr<Worker> newWorker(Engine& e, const store::Account& account);

}  // namespace ostrel::engine
