#include "engine/worker.h"

#include "base/select.h"

namespace ostrel::engine {

Worker::Worker(Engine& e, store::Account account) : e_(e), account_(std::move(account)) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

void Worker::run() {
  (void)e_;
  base::Select(base::WhenDone(ctx_));
}

void Worker::quit() {
  std::lock_guard lock(mu_);
  cancel_();
}

std::shared_ptr<Worker> newWorker(Engine& e, const store::Account& account) {
  return std::make_shared<Worker>(e, account);
}

}  // namespace ostrel::engine
