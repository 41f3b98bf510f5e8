#include "app/settings/operations_window.h"

#include <fmt/format.h>

#include "app/common/icons.h"
#include "app/data/profile.h"
#include "app/shell/app.h"
#include "app/shell/windows.h"

namespace ostrel::app {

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

std::vector<render::OperationAccount> accountRows(const std::vector<store::Account>& accounts,
                                                  const std::map<int64_t, engine::Status>& status,
                                                  const std::map<int64_t, engine::OfflineStatus>& offline,
                                                  bool dialogOpen, int64_t dialogAccount) {
  std::vector<render::OperationAccount> rows;
  rows.reserve(accounts.size());
  for (size_t i = 0; i < accounts.size(); ++i) {
    const store::Account& a = accounts[i];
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
    r.Busy = !signIn && (!s.Op.empty() || s.State == engine::StateConnecting || s.State == engine::StateSyncing);
    r.Failed = s.State == engine::StateError || signIn;
    r.SignIn = signIn;
    r.SignInDisabled = dialogOpen && dialogAccount != a.ID;
    r.Total = s.Total;
    r.Done = s.Done;
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<render::OperationError> errorRows(const std::vector<engine::ErrorEntry>& errors,
                                              const std::vector<store::Account>& accounts) {
  std::vector<render::OperationError> rows;
  rows.reserve(errors.size());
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

  void arm() {
    std::weak_ptr<State> w = weak_from_this();
    next = q->After(period, [w] {
      if (auto s = w.lock()) s->tick();
    });
  }
  void tick() {
    std::lock_guard lock(mu);
    if (stopped) return;
    bool offline = ++n % 10 == 0;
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
  std::lock_guard lock(st_->mu);
  st_->arm();
}

OperationsTicker::~OperationsTicker() { Stop(); }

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

bool sameEntries(const std::vector<engine::ErrorEntry>& a, const std::vector<engine::ErrorEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a[i].Time == b[i].Time) || a[i].AccountID != b[i].AccountID || a[i].Text != b[i].Text) return false;
  return true;
}

bool sameOffline(const std::map<int64_t, engine::OfflineStatus>& a, const std::map<int64_t, engine::OfflineStatus>& b) {
  if (a.size() != b.size()) return false;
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

Operations::Operations()
    : status({}, [](const auto& a, const auto& b) { return a == b; }),
      errors({}, sameEntries),
      offline({}, sameOffline) {}

void refreshOperations(App& app) {
  auto& e = *app.mailQueries.operationsQuery;
  e.Invalidate(data::Empty{});
  App* a = &app;
  request<data::Empty, data::Operations>(e, data::Empty{}, [a](const query::Result<data::Operations>& r) {
    if (r.Err) return;
    a->ops.status.Set(r.Data->Status);
    a->ops.errors.Set(r.Data->Errors);
    a->ops.logs.Set(joinLines(r.Data->Log));
  });
}

void refreshOffline(App& app) {
  auto& e = *app.mailQueries.offlineQuery;
  e.Invalidate(data::Empty{});
  App* a = &app;
  // A failed answer leaves the shown counts; the next tick tries again.
  request<data::Empty, std::map<int64_t, engine::OfflineStatus>>(
      e, data::Empty{}, [a](const query::Result<std::map<int64_t, engine::OfflineStatus>>& r) {
        if (!r.Err) a->ops.offline.Set(*r.Data);
      });
}

render::OperationsView operationsView(App& app) {
  App* a = &app;
  Operations* ops = &app.ops;
  render::OperationsView v;
  v.Tab = ops->tab;
  v.Log = ops->logs.Reader();
  ui::Memo<std::vector<render::OperationAccount>> rows([a, ops] {
    ++ops->renders;
    // The dialog's form is replaced at each opening; the opening signal tracks it.
    a->accountDlg.opening.Get();
    return accountRows(a->accounts.Get(), ops->status.Get(), ops->offline.Get(), a->dialogs.accountOpen.Get(),
                       a->accountDlg.form->acc.ID);
  });
  v.Accounts = rows.Reader();
  ui::Memo<std::vector<render::OperationError>> errs(
      [a, ops] { return errorRows(ops->errors.Get(), a->accounts.Get()); });
  v.Errors = errs.Reader();
  v.Refresh = icon("refresh-cw");
  v.Alert = icon("circle-alert");
  v.Avatar = [a](int64_t id, float size) {
    if (a->images) a->images->accountAvatarOf(id, size);
  };
  v.RequestSignIn = [a](int64_t id) {
    a->update([a, id] {
      auto [acc, known] = a->account(id);
      if (!known) return;
      if (!a->dialogs.accountOpen.Peek()) openAccount(*a, acc);
      a->Show();
    });
  };
  return v;
}

void openOperations(App& app) {
  Operations& ops = app.ops;
  App* a = &app;
  ui::WindowOptions o;
  o.title = std::string("Operaciones");
  o.geometryKey = "operations";
  o.size = QSize(720, 500);
  o.minSize = QSize(460, 300);
  bool made = showOrOpen(
      ops.win, ops.opened, std::move(o),
      [a](uint64_t id) {
        if (a->ops.opened != id) return;
        a->ops.ticker.reset();
        // The window goes after its own close handler has returned.
        a->update([a, id] {
          if (a->ops.opened == id) a->ops.win.reset();
        });
      },
      [a] { operationsView(*a).Build(); });
  if (!made) return;
  refreshOperations(app);
  refreshOffline(app);
  uint64_t id = ops.opened;
  ops.ticker = std::make_unique<OperationsTicker>(
      *app.core()->timerQueue, std::chrono::milliseconds(500), [a](std::function<void()> fn) { a->update(std::move(fn)); },
      [a, id] { return a->ops.win && a->ops.opened == id; },
      [a](bool offline) {
        refreshOperations(*a);
        if (offline) refreshOffline(*a);
      });
}

}  // namespace ostrel::app
