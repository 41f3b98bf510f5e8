// Every duration the engine waits for, and the clocks it waits and dates on,
// in one record. The defaults are the production values; tests pass fake
// clocks and short bounds, and never wait for real seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/backoff.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace ostrel::net {
class Conn;
}

namespace ostrel::engine {

class Worker;

struct Timings {
  // Waits (bounds, pauses, back-offs, tickers) run on this monotonic clock.
  const base::Clock* Clock = &base::SystemClock();
  // Times compared with stored times (error entries, due times, expiry,
  // daily counters) are read from this one.
  const base::WallClock* Wall = &base::SystemWallClock();

  // How long Stop waits for the engine's tasks before leaving them behind.
  std::chrono::nanoseconds StopWait = std::chrono::seconds(3);
  // Pause between two batches of the full-text catch-up, so that it never
  // holds the writer for long while the user works.
  std::chrono::nanoseconds ReindexPause = std::chrono::milliseconds(50);

  // Opening the network connection, and the whole connect-and-sign-in.
  std::chrono::nanoseconds Connect = std::chrono::seconds(20);
  std::chrono::nanoseconds Login = std::chrono::seconds(120);
  // A command's reply must have ended this long after the command came
  // first in line, plus a second per ReplyRate bytes that arrived meanwhile
  // (a large FETCH keeps its time while its bytes flow; a server trickling
  // a byte now and then does not); else the connection ends.
  std::chrono::nanoseconds CommandReply = std::chrono::minutes(5);
  int64_t ReplyRate = 8 << 10;
  // LOGOUT's answer is awaited this long before the connection is closed.
  std::chrono::nanoseconds Logout = std::chrono::seconds(2);
  // A job not taken by the worker within this time never runs.
  std::chrono::nanoseconds JobHandover = std::chrono::seconds(120);
  // NOOP after this long without other activity on the session connection.
  std::chrono::nanoseconds KeepAlive = std::chrono::minutes(10);
  // The rest after the server reported a quota or throttling.
  std::chrono::nanoseconds QuotaRest = std::chrono::hours(1);
  // Manual requests end a wait between sessions at most once per this.
  std::chrono::nanoseconds ManualGate = std::chrono::seconds(20);
  // Connection failures enter the error list once they lasted this long.
  std::chrono::nanoseconds OutageReport = std::chrono::minutes(2);
  // The pause before a move or copy refused for a passing reason is sent again.
  std::chrono::nanoseconds RefusedRetry = std::chrono::seconds(2);
  // The inbox watcher ends and restarts IDLE after this long.
  std::chrono::nanoseconds IdleCycle = std::chrono::minutes(20);
  // The indexer's next round after a pass while indexing is on, and while
  // the full window waits for mains power.
  std::chrono::nanoseconds EmbeddingRound = std::chrono::seconds(60);
  std::chrono::nanoseconds EmbeddingBatteryRound = std::chrono::seconds(15);
  // The least pause after a batch (it is at least as long as the batch), so
  // the indexer takes about half of the machine at most.
  std::chrono::nanoseconds EmbeddingPause = std::chrono::milliseconds(100);
  // The battery is asked at most this often during a pass.
  std::chrono::nanoseconds BatteryProbe = std::chrono::seconds(15);
  // Whether the machine runs on battery; empty: never.
  std::function<bool(const base::Context&)> OnBattery;
  // The longest the offline saver waits for a fuller round while more
  // bodies are on their way.
  std::chrono::nanoseconds SaveGather = std::chrono::milliseconds(100);
  // Offline copies stop for the day once the day's background downloads
  // passed this many bytes.
  int64_t OfflineBudget = int64_t{1} << 30;
  // The outbox sender and the filing loop look this often without a wake-up.
  std::chrono::nanoseconds OutboxTick = std::chrono::seconds(20);
  // SMTP: connecting, each command's reply, the reply to the end of the data.
  std::chrono::nanoseconds SMTPConnect = std::chrono::seconds(30);
  std::chrono::nanoseconds SMTPCommand = std::chrono::minutes(5);
  std::chrono::nanoseconds SMTPDataReply = std::chrono::minutes(12);
  base::BackoffOptions SessionBackoff{std::chrono::seconds(5), 1.5, std::chrono::minutes(5), 0.5};
  base::BackoffOptions WatcherBackoff{std::chrono::seconds(10), 1.5, std::chrono::minutes(5), 0.5};
  // The back-offs' source of uniform numbers; empty: the system's entropy.
  base::Backoff::Random Random;

  // ---- Test seams ----
  // Extra trusted roots for the servers' certificates (tests pass their CA).
  std::string RootCAsPEM;
  // Replaces the TCP connect (tests hand over a socket pair's end).
  std::function<base::Result<std::unique_ptr<net::Conn>>(const base::Context&, std::string_view host, uint16_t port)>
      Dial;
  // The same for SMTP connections.
  std::function<base::Result<std::unique_ptr<net::Conn>>(const base::Context&, std::string_view host, uint16_t port)>
      SMTPDial;
  // Runs on every new worker before it starts (tests replace its steps).
  std::function<void(Worker&)> OnWorker;
};

}  // namespace ostrel::engine
