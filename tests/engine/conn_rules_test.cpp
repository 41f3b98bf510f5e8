// The rules of the engine's connections and run loop that need no server.
#include <gtest/gtest.h>

#include <vector>

#include "base/backoff.h"
#include "base/format.h"
#include "engine/conn.h"
#include "engine/worker.h"
#include "imap/types.h"
#include "net/conn.h"
#include "oauth/session_expired.h"

namespace ostrel::engine {
namespace {

using namespace std::chrono_literals;

// Checks the decisions the connections and the run loop make from plain values: addresses, token
// renewal, the sorting of errors, retry intervals and outage reports. The error tests feed in
// server refusals built here, wrapped errors and bare texts, because the rules look at an error's
// identity as well as its words. Times are fixed or come from a fake clock as offsets, so nothing
// waits and nothing connects.
base::Error refusal(const char* type, const char* code, const char* text) {
  return imap::Error{type, code, text}.AsError();
}

// Only a host that contains colons gets brackets, so that the port can be told apart; a zone such
// as %eth0 stays inside them.
TEST(ConnRules, Address) {
  EXPECT_EQ(address("::1", 993), "[::1]:993");
  EXPECT_EQ(address("fe80::1%eth0", 143), "[fe80::1%eth0]:143");
  EXPECT_EQ(address("imap.example.com", 993), "imap.example.com:993");
  EXPECT_EQ(address("127.0.0.1", 143), "127.0.0.1:143");
}

TEST(ConnRules, RenewTime) {
  base::Time now = base::Time::Unix(1767225600);
  struct Case {
    base::Duration left;
    base::Duration before;  // renewal this long before expiry
  };
  // Renewal comes five minutes before expiry, or at half the time left if that is shorter: with 6
  // minutes left, half is 3, so it is due 3 minutes before. At 10 minutes both rules give 5.
  for (const Case& c : std::vector<Case>{{60min, 5min}, {10min, 5min}, {6min, 3min}, {1min, 30s}}) {
    SCOPED_TRACE(c.left.count());
    base::Time expiry = now.Add(c.left);
    EXPECT_EQ(expiry.Sub(renewTime(now, expiry)), c.before);
  }
  // A token without an expiry gets the zero time, meaning that no renewal is due.
  EXPECT_TRUE(renewTime(now, base::Time()).IsZero());
  // Expired already: renew at once, never after expiry.
  base::Time past = now.Add(-1min);
  EXPECT_LE(renewTime(now, past).Sub(now), base::Duration::zero());
}

// A NO with the code AUTHENTICATIONFAILED counts for any kind of account. For "microsoft" a NO
// without a code also counts if its text, trimmed and in any case, is exactly "AUTHENTICATE
// failed."; a second full stop or another code rules it out. BAD and errors that are not server
// replies never count.
TEST(ConnRules, AuthRejected) {
  struct Case {
    const char* kind;
    base::Error err;
    bool want;
  };
  std::vector<Case> cases = {
      {"", refusal("NO", "AUTHENTICATIONFAILED", "Invalid credentials"), true},
      {"google", refusal("NO", "AUTHENTICATIONFAILED", "Invalid credentials"), true},
      {"microsoft", refusal("NO", "", "AUTHENTICATE failed."), true},
      {"microsoft", refusal("NO", "", "  authenticate FAILED  "), true},
      {"microsoft", refusal("NO", "", "Authenticate Failed"), true},
      {"microsoft", refusal("NO", "", "AUTHENTICATE failed.."), false},
      {"microsoft", refusal("NO", "UNAVAILABLE", "AUTHENTICATE failed."), false},
      {"microsoft", refusal("BAD", "", "AUTHENTICATE failed."), false},
      {"google", refusal("NO", "", "AUTHENTICATE failed."), false},
      {"", refusal("NO", "", "AUTHENTICATE failed."), false},
      {"", refusal("BAD", "AUTHENTICATIONFAILED", "x"), false},
      {"microsoft", base::Error("AUTHENTICATE failed."), false},
      {"", net::ErrTimeout, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + c.err.Text());
    EXPECT_EQ(authRejected(c.kind, c.err), c.want);
    // Wrapped as login wraps it.
    EXPECT_EQ(authRejected(c.kind, base::Errorf("log in: %w", c.err)), c.want);
  }
}

// Whatever isn't recognised counts as a connection error. The exceptions are replies from the
// server, even a BYE, and the engine's own answers such as errMessageGone, and wrapping doesn't
// change the result.
TEST(ConnRules, IsConnErr) {
  struct Case {
    base::Error err;
    bool want;
  };
  std::vector<Case> cases = {
      {refusal("NO", "", "no such folder"), false},
      {refusal("BAD", "", "syntax"), false},
      {refusal("BYE", "", "going away"), false},
      {base::Errorf("select %s: %w", "INBOX", refusal("NO", "NONEXISTENT", "x")), false},
      {errMessageGone, false},
      {base::Errorf("mover: %w", errFolderChanged), false},
      {errNoUIDPlus, false},
      {net::ErrTimeout, true},
      {net::ErrClosed, true},
      {base::Errorf("connect to %s: %w", "h:993", net::ErrReset), true},
      {errServerClosed, true},
      {errTokenExpiring, true},
      {oauth::ErrSessionExpired, true},
      {base::Error("credentials callback: boom"), true},
      // Same text, other identity: not the refusal.
      {base::Error(errMessageGone.Text()), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Text());
    EXPECT_EQ(isConnErr(c.err), c.want);
  }
  // No error at all is not a connection error.
  EXPECT_FALSE(isConnErr(std::optional<base::Error>()));
}

TEST(WorkerRules, QuotaReports) {
  for (const char* t : {"imap: NO [OVERQUOTA] full", "Bandwidth Limits exceeded", "THROTTLED", "request throttled",
                        "Account ThRoTtLeD"}) {
    EXPECT_TRUE(isQuotaErr(base::Error(t))) << t;
  }
  // Near misses: part of a known phrase isn't enough, so "throttle" fails where "throttled"
  // passes.
  for (const char* t : {"over quota", "bandwidth", "throttle", "imap: NO [LIMIT] slow down"}) {
    EXPECT_FALSE(isQuotaErr(base::Error(t))) << t;
  }
  EXPECT_FALSE(isQuotaErr(std::optional<base::Error>()));
  base::Error cause("imap: NO THROTTLED");
  // Built in the local zone because the message shows local time; the 30 seconds are dropped,
  // giving 07:05.
  base::Time retry = base::Time::Date(2026, 3, 1, 7, 5, 30, 0, base::Zone::Local());
  base::Error q = quotaError(cause, retry);
  EXPECT_EQ(q.Text(),
            "el servidor ha limitado la cuenta por exceso de uso; Ostrel lo intentará de nuevo a las 07:05 "
            "(imap: NO THROTTLED)");
  // The cause stays in the chain, so callers can still test for it after the text is replaced.
  EXPECT_TRUE(base::Is(q, cause));
}

TEST(WorkerRules, BackoffIntervals) {
  Timings t;
  base::Backoff b(t.SessionBackoff, base::Backoff::Seeded(7));
  // Each interval is 1.5 times the one before, up to a cap of 300 seconds: 192.2 leads to 288.3,
  // and the next would be about 432. The tolerance below covers the rounding in this list.
  std::vector<double> want = {5, 7.5, 11.25, 16.875, 25.3, 38.0, 57.0, 85.4, 128.1, 192.2, 288.3, 300, 300, 300};
  for (double iv : want) {
    double got = std::chrono::duration<double>(b.Interval()).count();
    EXPECT_NEAR(got, iv, 0.06) << iv;
    // Next returns a wait spread by up to half either way, between 2.5 and 7.5 seconds for the
    // first, and moves on to the next interval. Interval must therefore be read first.
    double d = std::chrono::duration<double>(b.Next()).count();
    EXPECT_GE(d, got * 0.5);
    EXPECT_LE(d, got * 1.5);
  }
  EXPECT_EQ(base::Backoff(t.WatcherBackoff).Interval(), 10s);
}

TEST(WorkerRules, OutageReportsOncePerOutageAfterTwoMinutes) {
  base::FakeClock clock;
  Outage o;
  const auto window = 2min;
  base::Error down = base::Errorf("connect to %s: %w", "h:993", net::ErrReset);
  // The clock never advances here, so each offset counts from the same start.
  auto at = [&](base::Clock::duration d) { return clock.Now() + d; };
  EXPECT_FALSE(o.report(down, at(0s), window));
  EXPECT_FALSE(o.report(down, at(1min), window));
  EXPECT_FALSE(o.report(down, at(119s), window));
  // The window is inclusive: 119 seconds after the first failure is still silent, and exactly two
  // minutes reports.
  EXPECT_TRUE(o.report(down, at(2min), window));
  EXPECT_FALSE(o.report(down, at(5min), window));
  EXPECT_FALSE(o.report(down, at(60min), window));
  // Refusals, quota reports and an expired sign-in are entered at once.
  EXPECT_TRUE(o.report(refusal("NO", "", "log in refused"), at(61min), window));
  // The quota word decides, although the text starts like a lost connection.
  EXPECT_TRUE(o.report(base::Error("connection reset: THROTTLED"), at(61min), window));
  EXPECT_TRUE(o.report(oauth::ErrSessionExpired, at(61min), window));
  // A full sync ends the outage: the next one is reported again.
  o.reset();
  // After the reset this failure opens a new window at 70 minutes, so the report is due at 72.
  EXPECT_FALSE(o.report(down, at(70min), window));
  EXPECT_TRUE(o.report(down, at(72min), window));
}

}  // namespace
}  // namespace ostrel::engine
