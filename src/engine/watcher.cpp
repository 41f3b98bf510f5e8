// The inbox watcher: a second connection of the worker that waits in IDLE
// on the inbox (or, without IDLE, polls) and only wakes the worker.
#include <chrono>

#include "base/duration_text.h"
#include "base/format.h"
#include "base/select.h"
#include "engine/conn.h"
#include "engine/engine.h"
#include "engine/worker.h"

namespace ostrel::engine {

// Runs beside the session loop as its own task and repeats watchOnce until quit or until the
// sign-in expires. Failures here are logged but not put in the error list or the account's status.
void Worker::watchInbox() {
  const base::Clock& clock = *e_.timings().Clock;
  base::Backoff bo = backoff(e_.timings().WatcherBackoff);
  for (;;) {
    auto err = watchOnce();
    if (signIn.IsSet() || ctx_.Ended()) return;
    // A token near its end is a planned reconnect, not a failure, so the next connection is made
    // at once and the back-off starts afresh.
    if (err && base::Is(*err, errTokenExpiring)) {
      bo.Reset();
      continue;
    }
    auto delay = bo.Next();
    if (isQuotaErr(err)) delay = e_.timings().QuotaRest;
    auto retryAt = clock.Now() + delay;
    if (err) {
      e_.log().Printf("account %s: watch inbox: %v", acc_.Email, *err);
    } else {
      bo.Reset();
    }
    if (base::SelectUntil(clock, retryAt, base::WhenSet(signIn), base::WhenDone(ctx_)) !=
        base::kTimedOut) {
      return;
    }
  }
}

std::optional<base::Error> Worker::watchOnce() {
  // The handlers run on the client's reader: they only leave a mark.
  auto change = std::make_shared<base::Wake>();
  imap::UnilateralDataHandler h;
  h.Mailbox = [change](const imap::UnilateralDataMailbox& m) {
    if (m.NumMessages) Engine::signal(*change);
  };
  h.Expunge = [change](uint32_t) { Engine::signal(*change); };
  h.Fetch = [change](std::shared_ptr<imap::FetchMessageData>) { Engine::signal(*change); };

  auto dialed = dial(&h);
  if (!dialed) return dialed.error();
  Conn& c = **dialed;
  auto caps = c.client().Caps();
  // Polling needs no connection because it just pokes the worker, so this one is closed instead of
  // being kept open unused.
  if (!caps || !caps->Has("IDLE")) {
    c.close();
    // The first tick is one period after this line is logged, not later.
    base::Ticker tick(*e_.timings().Clock, e_.options().InboxPoll);
    e_.log().Printf("account %s: the server has no IDLE: checking the inbox every %s", acc_.Email,
                    base::DurationText(e_.options().InboxPoll));
    pollInbox(tick);
    return std::nullopt;
  }
  // From here quit can shut the connection and so end a blocked command; the guard closes it on
  // every return below.
  Held held = hold(c);

  imap::SelectOptions ro;
  ro.ReadOnly = true;
  if (auto r = c.client().Select("INBOX", &ro)->Wait(); !r) return r.error();
  const base::Clock& clock = *e_.timings().Clock;
  auto renewAt = c.renewTimer();
  for (;;) {
    (void)change->TryTake();
    imap::IdleOptions io;
    io.Restart = std::chrono::minutes(20);
    auto idle = c.client().Idle(io);
    if (!idle) return idle.error();
    watching_ = true;
    // Results by position: 0 quit, 1 connection closed, 2 token renewal due, 3 cycle over, 4
    // mailbox change. A 3 matches no return below, so the loop simply starts IDLE again.
    int got = base::Select(base::WhenDone(ctx_), base::WhenSet(c.client().Closed()), base::WhenTime(clock, renewAt),
                           base::WhenTime(clock, clock.Now() + e_.timings().IdleCycle), base::Take(*change));
    watching_ = false;
    auto st = (*idle)->Close();
    if (st) st = (*idle)->Wait();
    // Checked before st, since quit shuts the connection and the resulting IDLE error is not a
    // failure to report.
    if (ctx_.Ended()) return std::nullopt;
    if (!st) return st.error();
    if (got == 1) return errServerClosed;
    if (got == 4) poke(false);
    if (got == 2) return errTokenExpiring;
  }
}

void Worker::pollInbox(base::Ticker& tick) {
  const base::Clock& clock = *e_.timings().Clock;
  for (;;) {
    // 2 is the tick; 0 and 1, an expired sign-in or quit, end the polling.
    if (base::Select(base::WhenSet(signIn), base::WhenDone(ctx_), base::WhenTime(clock, tick.Next())) != 2) return;
    tick.Advance();
    poke(false);
  }
}

}  // namespace ostrel::engine
