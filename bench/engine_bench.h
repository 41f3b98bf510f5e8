// What the engine benchmarks share: a mark the worker's steps set and the
// benchmark waits for, and an engine set up for one password account on a
// local Dovecot with nothing but the steps under measure running.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/log.h"
#include "engine/engine.h"
#include "store/store.h"

namespace ostrel::bench {

// Set once by a worker step, waited for by the benchmark.
struct Mark {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  void set() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
  }
};

// Engine options over db with its cache in cacheDir, a quiet logger, the
// timed syncs far away and a fixed password.
inline engine::Options QuietEngine(std::shared_ptr<store::Store> db, const std::string& cacheDir,
                                   base::Logger* quiet) {
  engine::Options o;
  o.Store = std::move(db);
  o.CacheDir = cacheDir;
  o.Logger = quiet;
  o.SyncInterval = std::chrono::hours(10);
  o.InboxPoll = std::chrono::hours(10);
  o.Credentials = [](const store::Account&) -> base::Result<engine::Credentials> {
    return engine::Credentials{"secret", "", {}};
  };
  return o;
}

// The benchmarks' one account on the Dovecot at port, saved in db.
inline base::Result<store::Account> SaveBenchAccount(store::Store& db, uint16_t port) {
  store::Account a;
  a.Name = a.Email = "ana@example.com";
  a.Username = "ana";
  a.IMAP = {"127.0.0.1", port, "none"};
  auto id = db.SaveAccount(a);
  if (!id) return base::Fail(std::move(id.error()));
  a.ID = *id;
  return a;
}

}  // namespace ostrel::bench
