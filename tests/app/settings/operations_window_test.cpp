/*
 * Calls the functions that turn engine states, offline counts and errors into Spanish text and
 * rows directly, with made-up values and no window. Times go in as UTC and are expected in Madrid
 * time. The logger is checked for how many lines it keeps. The ticker runs on a fake clock in
 * three steps: advance the clock, flush the timer queue, then run what was posted, so a test can
 * stop between a tick being posted and being handled.
 */
#include "app/settings/operations_window.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace ostrel::app {
namespace {

// What is left out means absent: no operation, no counts, no error. LastSync isn't set here, so a
// synced case fills it in afterwards.
engine::Status status(std::string state, std::string op = "", int done = 0, int total = 0, std::string err = "") {
  engine::Status s;
  s.State = std::move(state);
  s.Op = std::move(op);
  s.Done = done;
  s.Total = total;
  s.Error = std::move(err);
  return s;
}

TEST(OperationText, FirstRuleThatApplies) {
  engine::Status synced = status("idle");
  synced.LastSync = base::Time::Date(2026, 3, 4, 7, 8, 9, 0, nullptr);  // 08:08 in Madrid
  // Has an error and a running operation at once, to show that the operation's text wins and "x"
  // is not printed.
  engine::Status failedOp = status("error", "Guardando el correo en el disco", 1, 2, "x");
  struct Case {
    const char* name;
    engine::Status s;
    const char* want;
  };
  // The rules rank as sign-in, operation, error, last sync, idle. Counts need a total: 3 of 10 is
  // printed, while 3 of 0 leaves only the operation's name.
  const Case cases[] = {
      {"sign-in wins over a running operation", status("sign-in", "Conectando", 1, 5, "token"),
       "La cuenta necesita autorización"},
      {"operation with counts", status("syncing", "Guardando el correo en el disco", 3, 10),
       "Guardando el correo en el disco (3 de 10)"},
      {"operation without a total", status("syncing", "Guardando el correo en el disco", 3, 0),
       "Guardando el correo en el disco"},
      {"an operation goes before the error", failedOp, "Guardando el correo en el disco (1 de 2)"},
      {"error", status("error", "", 0, 0, "imap: login failed"), "Error: imap: login failed"},
      {"synced", synced, "Al día · sincronizada a las 08:08"},
      {"never synced", status("idle"), "En espera"},
      {"no status at all", engine::Status{}, "En espera"},
  };
  for (const auto& c : cases) EXPECT_EQ(operationText(c.s), c.want) << c.name;
}

TEST(OfflineText, CountsWithGroupedDigits) {
  struct Case {
    engine::OfflineStatus o;
    const char* want;
  };
  const Case cases[] = {
      {{0, 0, true, false}, ""},
      {{1234, 1234, false, false}, "En el disco: todos (1.234)"},
      {{12345, 1234567, true, true},
       "En el disco: 12.345 de 1.234.567 · faltan 1.222.222, en pausa hasta mañana por el límite diario"},
      {{999, 1000, true, false}, "En el disco: 999 de 1.000 · faltan 1"},
      {{0, 12345, false, false}, "En el disco: 0 de 12.345 · el resto se descarga al abrirlo"},
      {{5, 10, false, true}, "En el disco: 5 de 10 · el resto se descarga al abrirlo"},  // paused counts only when kept
  };
  for (const auto& c : cases) EXPECT_EQ(offlineText(c.o), c.want) << c.o.Fetched << "/" << c.o.Total;
}

store::Account account(int64_t id, std::string email, std::string auth = "") {
  store::Account a;
  a.ID = id;
  a.Email = std::move(email);
  a.Auth = std::move(auth);
  return a;
}

TEST(OperationRows, AccountsInListOrder) {
  // The ids 7, 3, 9 are out of numeric order while the maps below sort by id, so rows built by
  // walking a map would come out wrong.
  std::vector<store::Account> accounts = {account(7, "ana@example.com", "google"), account(3, "luis@example.com"),
                                          account(9, "eva@example.com")};
  std::map<int64_t, engine::Status> st = {
      {7, status("sign-in", "Conectando", 1, 4, "expired")},
      {3, status("syncing", "Descargando", 2, 8)},
  };
  std::map<int64_t, engine::OfflineStatus> off = {{3, {10, 10, true, false}}};

  // The last two arguments say that a sign-in dialog is open and for which account, here 3.
  auto rows = accountRows(accounts, st, off, true, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ID, 7);
  EXPECT_EQ(rows[0].Index, 0);
  EXPECT_EQ(rows[0].Label, "ana@example.com (IMAP, OAuth)");
  EXPECT_EQ(rows[0].Text, "La cuenta necesita autorización");
  EXPECT_FALSE(rows[0].Busy);  // a running operation does not make a sign-in busy
  // Failed covers a needed sign-in as well as the error state.
  EXPECT_TRUE(rows[0].Failed);
  EXPECT_TRUE(rows[0].SignIn);
  EXPECT_TRUE(rows[0].SignInDisabled);  // the dialog is open on another account

  EXPECT_EQ(rows[1].Label, "luis@example.com (IMAP)");
  EXPECT_EQ(rows[1].Text, "Descargando (2 de 8)");
  EXPECT_EQ(rows[1].Disk, "En el disco: todos (10)");
  EXPECT_TRUE(rows[1].Busy);
  EXPECT_FALSE(rows[1].Failed);
  EXPECT_FALSE(rows[1].SignInDisabled);  // the dialog's own account
  EXPECT_EQ(rows[1].Done, 2);
  EXPECT_EQ(rows[1].Total, 8);

  // No status and no offline record: zero values.
  EXPECT_EQ(rows[2].Index, 2);
  EXPECT_EQ(rows[2].Text, "En espera");
  EXPECT_EQ(rows[2].Disk, "");
  EXPECT_FALSE(rows[2].Busy);

  // Busy table: state and operation.
  struct Case {
    engine::Status s;
    bool busy, failed;
  };
  // Busy means connecting, syncing or having an operation, whatever the state, apart from the
  // sign-in case above. It is independent of failed: an error with "Moviendo" is both.
  const Case cases[] = {
      {status("connecting"), true, false}, {status("syncing"), true, false}, {status("idle"), false, false},
      {status("idle", "Moviendo"), true, false}, {status("error", "", 0, 0, "x"), false, true},
      {status("error", "Moviendo"), true, true},
  };
  for (const auto& c : cases) {
    auto r = accountRows({account(1, "a@b")}, {{1, c.s}}, {}, false, 0);
    EXPECT_EQ(r[0].Busy, c.busy) << c.s.State << " " << c.s.Op;
    EXPECT_EQ(r[0].Failed, c.failed) << c.s.State;
    EXPECT_FALSE(r[0].SignInDisabled);  // no dialog open
  }
}

TEST(OperationRows, ErrorsNewestFirstInLocalTime) {
  std::vector<store::Account> accounts = {account(1, "ana@example.com")};
  // Listed in the order they were recorded. Only account 1 exists, so ids 42 and 0 have no address
  // to show.
  std::vector<engine::ErrorEntry> errors = {
      {base::Time::Date(2026, 1, 5, 23, 4, 5, 0, nullptr), 1, "imap: timeout"},  // 00:04:05 on 06/01 in Madrid
      {base::Time::Date(2026, 7, 20, 8, 0, 1, 0, nullptr), 42, "smtp: refused"},  // summer time; removed account
      {base::Time::Date(2026, 7, 20, 9, 0, 0, 0, nullptr), 0, "engine: <b>plain</b>"},
  };
  auto rows = errorRows(errors, accounts);
  ASSERT_EQ(rows.size(), 3u);
  // The first field is the entry's place in the input, so the last one, 2, comes first. An unknown
  // account leaves the part before the dot empty, 09:00 UTC is 11:00 in summer, and markup stays
  // plain text.
  EXPECT_EQ(rows[0], (render::OperationError{2, " · 20/07 11:00:00", "engine: <b>plain</b>"}));
  EXPECT_EQ(rows[1], (render::OperationError{1, " · 20/07 10:00:01", "smtp: refused"}));
  EXPECT_EQ(rows[2], (render::OperationError{0, "ana@example.com · 06/01 00:04:05", "imap: timeout"}));
}

// The window's log is the application logger's own buffer.
TEST(OperationLog, KeepsTheLastThousandLines) {
  base::Logger log;
  // Throws the output away; the lines kept in memory are what is tested.
  log.SetOutput([](std::string_view) {});
  for (int i = 1; i <= 1001; ++i) log.Printf("line %d", i);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_TRUE(lines.front().ends_with("line 2"));
  EXPECT_TRUE(lines.back().ends_with("line 1001"));
}

// The refresh ticks on a fake clock; posted functions wait in a queue the
// test runs as the UI thread would.
class Ticks : public ::testing::Test {
 protected:
  // The window number is copied into the ticker's callbacks, so each ticker keeps asking about its
  // own window even after open has moved on.
  std::unique_ptr<OperationsTicker> Open(int window) {
    return std::make_unique<OperationsTicker>(
        q, std::chrono::milliseconds(500),
        [this](std::function<void()> fn) {
          std::lock_guard lock(mu);
          posted.push_back(std::move(fn));
        },
        [this, window] { return open == window; },
        [this, window](bool offline) { seen.push_back({window, offline}); });
  }
  // Moves the clock by n ticks and runs what they posted.
  void Tick(int n) {
    // Advances one period at a time with a flush after each, so every tick fires and sets up the
    // next before the clock moves again.
    for (int i = 0; i < n; ++i) {
      clock.Advance(std::chrono::milliseconds(500));
      q.Flush();
    }
    std::vector<std::function<void()>> run;
    {
      // The list is taken under the lock and run outside it: a function that posts again would
      // otherwise lock mu twice and change the vector being walked.
      std::lock_guard lock(mu);
      run.swap(posted);
    }
    for (auto& fn : run) fn();
  }

  base::FakeClock clock;
  // Declared after the clock it refers to, so it is destroyed first.
  base::TimerQueue q{clock};
  std::mutex mu;
  std::vector<std::function<void()>> posted;
  int open = 1;
  std::vector<std::pair<int, bool>> seen;  // window, offline too
};

TEST_F(Ticks, EveryHalfSecondAndTheOfflineCountsEveryTenth) {
  auto t = Open(1);
  clock.Advance(std::chrono::milliseconds(499));
  q.Flush();
  Tick(0);
  EXPECT_TRUE(seen.empty());
  // Completes the first 500 ms. That tick is only posted here and runs inside Tick(19), which
  // makes 1 + 19 = 20.
  clock.Advance(std::chrono::milliseconds(1));
  q.Flush();
  Tick(19);
  ASSERT_EQ(seen.size(), 20u);
  // Ticks count from 1, so indexes 9 and 19, the tenth and twentieth, carry the offline counts.
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].second, (i + 1) % 10 == 0) << "tick " << i + 1;
}

TEST_F(Ticks, NoneAfterClosingAndAnOldWindowsTickIsDropped) {
  auto first = Open(1);
  Tick(3);
  EXPECT_EQ(seen.size(), 3u);
  // A tick posted just before closing arrives after the window was reopened.
  clock.Advance(std::chrono::milliseconds(500));
  // Leaves the fourth tick posted but not run. It outlives its ticker, destroyed on the next line,
  // so it must not depend on that object.
  q.Flush();
  first.reset();
  open = 2;
  auto second = Open(2);
  // Runs the leftover tick with no clock time passing. It belongs to window 1 while open is 2, so
  // it is dropped and the count stays at 3.
  Tick(0);
  EXPECT_EQ(seen.size(), 3u);
  Tick(2);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.back().first, 2);
  second->Stop();
  // Stopping must also take the timer out of the queue, not just ignore its ticks.
  EXPECT_EQ(q.Pending(), 0u);
  Tick(20);
  EXPECT_EQ(seen.size(), 5u);
}

}  // namespace
}  // namespace ostrel::app
