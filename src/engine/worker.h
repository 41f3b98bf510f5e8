// The worker of one account. Until the account worker is built this is a
// stand-in whose run waits for quit, so that the engine's lifecycle (start,
// restart, remove, stop, manual sync marks) works and is tested already.
#pragma once

#include <memory>
#include <mutex>

#include "base/context.h"
#include "base/wake.h"
#include "store/records.h"

namespace ostrel::engine {

class Engine;

class Worker {
 public:
  // e outlives the worker's run: the task running it holds the engine.
  Worker(Engine& e, store::Account account);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  const store::Account& account() const { return account_; }
  int64_t id() const { return account_.ID; }

  // The worker's life; returns once quit was called.
  void run();
  // Cancels the worker's context. Safe to call more than once and from any
  // thread, also with the engine lock held (it never takes that lock).
  void quit();
  // Ended by quit.
  const base::Context& ctx() const { return ctx_; }

  // One-slot request for a full synchronisation (SyncNow).
  base::Wake manual;

 private:
  Engine& e_;
  store::Account account_;
  std::mutex mu_;  // the worker's lock: after the engine lock, never before it
  base::Context ctx_;
  base::CancelFunc cancel_;
};

std::shared_ptr<Worker> newWorker(Engine& e, const store::Account& account);

}  // namespace ostrel::engine
