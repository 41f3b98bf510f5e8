/*
 * Runs accept loops that one Close can stop and wait for; the mutex guards the closed flag, the
 * listener set and the count of running Serve calls that both sides share.
 */
#include "net/accept.h"

#include "base/backoff.h"
#include "base/format.h"

namespace ostrel::net {

base::Status AcceptLoop::Serve(Listener& l, const Handler& handle, const RetryFunc& onRetry) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail(closedErr_);
    // Registered under the same lock as the closed check, so Close either sees this call or has
    // already refused it.
    listeners_.insert(&l);
    ++serving_;
  }
  struct Leave {
    AcceptLoop* loop;
    Listener* l;
    ~Leave() {
      std::lock_guard lock(loop->mu_);
      loop->listeners_.erase(l);
      --loop->serving_;
      loop->changed_.notify_all();
    }
  } leave{this, &l};
  base::Backoff backoff({std::chrono::milliseconds(5), 2, std::chrono::seconds(1), 0});
  for (;;) {
    auto nc = l.Accept();
    if (nc) {
      backoff.Reset();
      handle(std::move(*nc));
      continue;
    }
    if (base::Is(nc.error(), ErrClosed)) return {};
    if (!base::Is(nc.error(), ErrTemporary)) return base::Fail(base::Errorf("accept error: %w", nc.error()));
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(backoff.Next());
    if (onRetry) onRetry(nc.error(), wait);
    std::unique_lock lock(mu_);
    // By the time Close lets go of the lock the listener is closed, so the next Accept ends the
    // loop with success.
    changed_.wait_for(lock, wait, [&] { return closed_; });
  }
}

bool AcceptLoop::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return false;
  closed_ = true;
  changed_.notify_all();  // ends a back-off wait
  for (auto* l : listeners_) l->Close();
  // A handler must not call Close: its own Serve call would keep the count above zero.
  changed_.wait(lock, [&] { return serving_ == 0; });
  return true;
}

}  // namespace ostrel::net
