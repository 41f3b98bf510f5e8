/*
 * Runs the window that shows what each account is doing. refresh and refreshOffline ask two
 * queries and store the answers in signals; view derives the account and error rows from those
 * signals through memos. open makes the window, loads once, and starts an OperationsTicker that
 * repeats both refreshes until the window closes. Opening numbers tie the ticker and the close
 * handler to one particular window.
 */
#include "app/settings/operations_window.h"

#include <fmt/format.h>

#include "app/common/icons.h"
#include "app/data/profile.h"
#include "app/accounts/account_setup.h"
#include "app/accounts/avatars.h"
#include "app/common/services.h"
#include "app/shell/windows.h"

namespace ostrel::app {

// The order sets the priority: a needed sign-in hides all else, and a running operation hides an
// error. An operation "X" with 3 of 10 done reads "X (3 de 10)", and without a total just "X".
std::string operationText(const engine::Status& s) {
  if (s.State == engine::StateSignIn) return "La cuenta necesita autorización";
  if (!s.Op.empty() && s.Total > 0) return fmt::format("{} ({} de {})", s.Op, s.Done, s.Total);
  if (!s.Op.empty()) return s.Op;
  if (s.State == engine::StateError) return "Error: " + s.Error;
  if (!s.LastSync.IsZero()) {
    base::Time t = s.LastSync.Local();
    return fmt::format("Al día · sincronizada a las {:02}:{:02}", t.Hour(), t.Minute());
  }
  return "En espera";
}

// An empty mailbox gives no text. With 40 of 100 fetched, a kept account reads "En el disco: 40 de
// 100 · faltan 60". The pause is mentioned just for kept accounts; for the others the rest comes
// on opening.
std::string offlineText(const engine::OfflineStatus& o) {
  using data::grouped;
  if (o.Total == 0) return "";
  if (o.Fetched == o.Total) return "En el disco: todos (" + grouped(o.Total) + ")";
  std::string head = "En el disco: " + grouped(o.Fetched) + " de " + grouped(o.Total);
  if (o.Kept && o.Paused)
    return head + " · faltan " + grouped(o.Total - o.Fetched) + ", en pausa hasta mañana por el límite diario";
  if (o.Kept) return head + " · faltan " + grouped(o.Total - o.Fetched);
  return head + " · el resto se descarga al abrirlo";
}

// Yields one row per account in the order of accounts. A status whose account is not in the list
// gets no row.
std::vector<render::OperationAccount> accountRows(const std::vector<store::Account>& accounts,
                                                  const std::map<int64_t, engine::Status>& status,
                                                  const std::map<int64_t, engine::OfflineStatus>& offline,
                                                  bool dialogOpen, int64_t dialogAccount) {
  std::vector<render::OperationAccount> rows;
  rows.reserve(accounts.size());
  for (size_t i = 0; i < accounts.size(); ++i) {
    const store::Account& a = accounts[i];
    // An account without an entry keeps this default status, and likewise the default offline
    // counts below.
    engine::Status s;
    if (auto it = status.find(a.ID); it != status.end()) s = it->second;
    engine::OfflineStatus o;
    if (auto it = offline.find(a.ID); it != offline.end()) o = it->second;
    render::OperationAccount r;
    r.ID = a.ID;
    r.Index = static_cast<int64_t>(i);
    r.Label = a.Email + " (" + (a.Auth.empty() ? "IMAP" : "IMAP, OAuth") + ")";
    r.Text = operationText(s);
    r.Disk = offlineText(o);
    bool signIn = s.State == engine::StateSignIn;
    // A pending sign-in counts as failed and never as busy. An error with an operation still named
    // sets both flags.
    r.Busy = !signIn && (!s.Op.empty() || s.State == engine::StateConnecting || s.State == engine::StateSyncing);
    r.Failed = s.State == engine::StateError || signIn;
    r.SignIn = signIn;
    // While the dialog is open for one account, the other accounts cannot start a sign-in; the
    // button of the account in the dialog stays enabled.
    r.SignInDisabled = dialogOpen && dialogAccount != a.ID;
    r.Total = s.Total;
    r.Done = s.Done;
    rows.push_back(std::move(r));
  }
  return rows;
}

// Lists the last entry first, but each row keeps its position in errors as its number. If no
// account has the entry's ID, the email stays empty.
std::vector<render::OperationError> errorRows(const std::vector<engine::ErrorEntry>& errors,
                                              const std::vector<store::Account>& accounts) {
  std::vector<render::OperationError> rows;
  rows.reserve(errors.size());
  // Counts an unsigned index down without wrapping: three entries give 2, 1, 0, and an empty list
  // gives none.
  for (size_t i = errors.size(); i-- > 0;) {
    const engine::ErrorEntry& e = errors[i];
    std::string email;
    for (const auto& a : accounts)
      if (a.ID == e.AccountID) email = a.Email;
    base::Time t = e.Time.Local();
    rows.push_back({static_cast<int>(i),
                    fmt::format("{} · {:02}/{:02} {:02}:{:02}:{:02}", email, t.Day(), t.Month(), t.Hour(), t.Minute(),
                                t.Second()),
                    e.Text});
  }
  return rows;
}

// Shared with the timer's callbacks, which may run on another thread. mu guards stopped, n and
// next; the other fields are set before the first timer and then just read.
struct OperationsTicker::State : std::enable_shared_from_this<State> {
  base::TimerQueue* q;
  base::Clock::duration period;
  Post post;
  std::function<bool()> current;
  std::function<void(bool)> refresh;
  std::mutex mu;
  bool stopped = false;
  int n = 0;
  base::TimerHandle next;

  // Call with mu held, because it writes next. The callback keeps a weak pointer, so a waiting
  // timer does not keep the state alive.
  void arm() {
    std::weak_ptr<State> w = weak_from_this();
    next = q->After(period, [w] {
      if (auto s = w.lock()) s->tick();
    });
  }
  void tick() {
    std::lock_guard lock(mu);
    if (stopped) return;
    // True on ticks 10, 20 and so on; with the 500 ms period that open passes, that is about every
    // five seconds.
    bool offline = ++n % 10 == 0;
    // Copies the functions instead of the state, so a posted call can outlast the ticker. current
    // is asked when the call runs, not when it is posted.
    post([current = current, refresh = refresh, offline] {
      if (current()) refresh(offline);
    });
    arm();
  }
};

OperationsTicker::OperationsTicker(base::TimerQueue& q, base::Clock::duration period, Post post,
                                   std::function<bool()> current, std::function<void(bool offline)> refresh)
    : st_(std::make_shared<State>()) {
  st_->q = &q;
  st_->period = period;
  st_->post = std::move(post);
  st_->current = std::move(current);
  st_->refresh = std::move(refresh);
  // The first timer may fire before arm has stored its handle; its tick then waits here until next
  // is set.
  std::lock_guard lock(st_->mu);
  st_->arm();
}

OperationsTicker::~OperationsTicker() { Stop(); }

// A tick that has already fired but gets the lock after this sees stopped and neither posts nor
// arms again. The handle is cancelled outside the lock, so a tick waiting for mu is not held up by
// the cancelling.
void OperationsTicker::Stop() {
  base::TimerHandle h;
  {
    std::lock_guard lock(st_->mu);
    st_->stopped = true;
    h = st_->next;
  }
  h.Cancel();
}

}  // namespace ostrel::app

namespace ostrel::app {

namespace {

// Compares in order, so the same entries in another order count as a change. The errors signal
// uses this to recognise an answer that brings nothing new.
bool sameEntries(const std::vector<engine::ErrorEntry>& a, const std::vector<engine::ErrorEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i].Time == b[i].Time) || a[i].AccountID != b[i].AccountID || a[i].Text != b[i].Text) return false;
  return true;
}

bool sameOffline(const std::map<int64_t, engine::OfflineStatus>& a, const std::map<int64_t, engine::OfflineStatus>& b) {
  if (a.size() != b.size()) return false;
  // Both maps are sorted by account ID and equal in size, so walking them in step pairs the same
  // accounts and j cannot run past its end.
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || i->second.Fetched != j->second.Fetched || i->second.Total != j->second.Total ||
        i->second.Kept != j->second.Kept || i->second.Paused != j->second.Paused)
      return false;
  return true;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

OperationsWindow::OperationsWindow(Services& s, AccountSetup& accounts, ImageCache& images)
    : status({}, [](const auto& a, const auto& b) { return a == b; }),
      errors({}, sameEntries),
      offline({}, sameOffline),
      s_(s),
      accounts_(accounts),
      images_(images) {}

// Invalidates before asking, so that each tick gets current data. On an error the signals keep
// their last values.
void OperationsWindow::refresh() {
  auto& e = *s_.mailQueries.operationsQuery;
  e.Invalidate(data::Empty{});
  OperationsWindow* ops = this;
  request<data::Empty, data::Operations>(e, data::Empty{}, [ops](const query::Result<data::Operations>& r) {
    if (r.Err) return;
    ops->status.Set(r.Data->Status);
    ops->errors.Set(r.Data->Errors);
    ops->logs.Set(joinLines(r.Data->Log));
  });
}

void OperationsWindow::refreshOffline() {
  auto& e = *s_.mailQueries.offlineQuery;
  e.Invalidate(data::Empty{});
  OperationsWindow* ops = this;
  // A failed answer leaves the shown counts; the next tick tries again.
  request<data::Empty, std::map<int64_t, engine::OfflineStatus>>(
      e, data::Empty{}, [ops](const query::Result<std::map<int64_t, engine::OfflineStatus>>& r) {
        if (!r.Err) ops->offline.Set(*r.Data);
      });
}

render::OperationsView OperationsWindow::view() {
  Services* a = &s_;
  OperationsWindow* ops = this;
  AccountSetup* setup = &accounts_;
  render::OperationsView v;
  v.Tab = ops->tab;
  v.Log = ops->logs.Reader();
  // Reading the signals inside the memo is what makes the rows follow them; renders counts how
  // often they were worked out.
  ui::Memo<std::vector<render::OperationAccount>> rows([a, ops, setup] {
    ++ops->renders;
    // The dialog's form is replaced at each opening; the opening signal tracks it.
    setup->dialog.opening.Get();
    return accountRows(a->accounts.Get(), ops->status.Get(), ops->offline.Get(), a->dialogs.accountOpen.Get(),
                       setup->dialog.form->acc.ID);
  });
  v.Accounts = rows.Reader();
  ui::Memo<std::vector<render::OperationError>> errs(
      [a, ops] { return errorRows(ops->errors.Get(), a->accounts.Get()); });
  v.Errors = errs.Reader();
  v.Refresh = icon("refresh-cw");
  v.Alert = icon("circle-alert");
  v.Avatar = [images = &images_](int64_t id, float size) { images->accountAvatarOf(id, size); };
  // The account is looked up when the update runs, and nothing happens if it has gone by then. A
  // dialog that is already open is left as it is, and just the main window is brought up.
  v.RequestSignIn = [a, setup](int64_t id) {
    a->update([a, setup, id] {
      auto [acc, known] = a->account(id);
      if (!known) return;
      if (!a->dialogs.accountOpen.Peek()) setup->openAccount(acc);
      showMainWindow(*a);
    });
  };
  return v;
}

void OperationsWindow::open() {
  OperationsWindow& ops = *this;
  OperationsWindow* a = this;
  Services* sv = &s_;
  ui::WindowOptions o;
  o.title = std::string("Operaciones");
  o.geometryKey = "operations";
  o.size = QSize(720, 500);
  o.minSize = QSize(460, 300);
  bool made = showOrOpen(
      ops.win, ops.opened, std::move(o),
      [a, sv](uint64_t id) {
        // A late close from an earlier window must not stop the ticker of the current one. The
        // number is tested again below, because the window may be opened anew before that update
        // runs.
        if (a->opened != id) return;
        a->ticker.reset();
        // The window goes after its own close handler has returned.
        sv->update([a, id] {
          if (a->opened == id) a->win.reset();
        });
      },
      [a] { a->view().Build(); });
  // No new window was made, so the load and the ticker below are not started a second time.
  if (!made) return;
  refresh();
  // Asked for at once, since the ticker gets to the offline counts just on its tenth tick.
  refreshOffline();
  uint64_t id = ops.opened;
  // Its check fails once the window is gone or another opening has replaced this one, so a refresh
  // that was already posted is dropped. Refreshes go through update rather than running on the
  // timer.
  ops.ticker = std::make_unique<OperationsTicker>(
      *s_.core()->timerQueue, std::chrono::milliseconds(500), [sv](std::function<void()> fn) { sv->update(std::move(fn)); },
      [a, id] { return a->win && a->opened == id; },
      [a](bool offline) {
        a->refresh();
        if (offline) a->refreshOffline();
      });
}

}  // namespace ostrel::app
