/*
 * Turns the engine's sync and offline states into the texts and rows of the operations window, and
 * runs the timer that refreshes it. The row functions keep no state: they match accounts by ID in
 * the data they are given and return new rows. The ticker posts a refresh at each tick and arms
 * the timer again, until Stop or the destructor ends it.
 */
#include "app/operations_window.h"

#include <fmt/format.h>

#include "app/data/profile.h"

namespace ostrel::app {

// The first match wins: a needed sign-in hides a running operation, which in turn hides an error.
// Op "Bajando" with Done 3 and Total 10 gives "Bajando (3 de 10)"; with Total 0 the name stands
// alone.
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
  // Paused counts only together with Kept. With Total 500 and Fetched 380, Kept adds "faltan 120".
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
    // While the dialog is open, only its own account keeps the sign-in enabled.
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
  // Walks from the last entry to the first, testing i before the decrement because it is unsigned:
  // three entries give 2, 1, 0 and an empty list gives no rows. The row keeps the entry's position
  // in errors.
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
    // The timer holds a weak pointer, so a pending one neither keeps State alive nor touches it
    // once it is gone.
    std::weak_ptr<State> w = weak_from_this();
    next = q->After(period, [w] {
      if (auto s = w.lock()) s->tick();
    });
  }
  void tick() {
    std::lock_guard lock(mu);
    if (stopped) return;
    bool offline = ++n % 10 == 0;
    // The posted function carries its own copies and asks current when it runs, not when the tick
    // fired.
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
  // Held while arming, so a tick that fires at once waits until next has been stored.
  std::lock_guard lock(st_->mu);
  st_->arm();
}

OperationsTicker::~OperationsTicker() { Stop(); }

void OperationsTicker::Stop() {
  base::TimerHandle h;
  {
    std::lock_guard lock(st_->mu);
    st_->stopped = true;
    // The handle is copied out and cancelled after mu is released, so a tick waiting for mu can
    // finish; it then sees stopped and does not arm again.
    h = st_->next;
  }
  h.Cancel();
}

}  // namespace ostrel::app
