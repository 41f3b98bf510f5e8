/*
 * Condenses a batch of new messages into at most one desktop notice. notifyNew drops the messages
 * of muted accounts, words the texts from what is left and passes them to showNotification, which
 * hands the notice to the platform service. A click comes back through s_.update, where the inbox
 * is selected before the main window is shown and raised.
 */
#include "app/shell/notify_new.h"

#include "app/common/services.h"
#include "base/format.h"
#include "platform/notifications.h"

namespace ostrel::app {

NewMailNotices::NewMailNotices(Services& s) : s_(s) {}

void NewMailNotices::notifyNew(const std::vector<store::Message>& messages) {
  const Prefs& p = s_.prefs.Peek();
  if (!s_.win || !p.notify) return;
  if (!p.notifyFront && s_.opts.Platform.IsActive()) return;

  const data::Settings& settings = s_.settingsValues.Peek();
  const std::map<int64_t, bool>& perAccount = s_.notifyAccounts.Peek();
  std::vector<const store::Message*> kept;
  for (const auto& m : messages) {
    // A stored setting wins, and there any text but "on" means off. Without one the per-account
    // map decides, and an account found in neither is announced.
    auto it = settings.Values.find(data::NotifyAccountKey(m.AccountID));
    bool on;
    if (it != settings.Values.end()) {
      on = it->second == "on";
    } else {
      auto f = perAccount.find(m.AccountID);
      on = f == perAccount.end() || f->second;
    }
    // These pointers refer into the caller's vector, so kept must not outlive this call.
    if (on) kept.push_back(&m);
  }
  if (kept.empty()) return;

  const store::Message& first = *kept.front();
  size_t count = kept.size();
  std::string address = ui::Untrack([&] { return s_.account(first.AccountID).first.Email; });
  std::string sender = first.From.Name.empty() ? first.From.Email : first.From.Name;
  std::string many = base::Sprintf("%d mensajes nuevos", static_cast<int>(count));

  std::string title, subtitle, body;
  // With previews off, no sender, subject or snippet enters the notice: three messages give "3
  // mensajes nuevos" over the address of the first one's account.
  if (!p.notifyPreview) {
    title = count == 1 ? "Correo nuevo" : many;
    body = address;
  } else if (count == 1) {
    title = sender;
    subtitle = first.Subject;
    body = first.Snippet;
  } else {
    title = many;
    subtitle = address;
    body = sender + ": " + first.Subject;
  }
  showNotification(std::move(title), std::move(subtitle), std::move(body), [this] {
    s_.section.Set(Section::Mail);
    store::View inbox;
    inbox.Kind = std::string(store::ViewRole);
    inbox.Role = std::string(store::RoleInbox);
    s_.view.Set(inbox);
  });
}

void NewMailNotices::showNotification(std::string title, std::string subtitle, std::string body, std::function<void()> onClick,
                           std::function<void(base::Status)> done) {
  platform::Notification n;
  n.title = std::move(title);
  n.subtitle = std::move(subtitle);
  n.body = std::move(body);
  n.silent = !s_.prefs.Peek().notifySound;
  n.group = "new-mail";
  n.onClick = [this, onClick = std::move(onClick)] {
    s_.update([this, onClick] {
      if (onClick) onClick();
      if (s_.win) {
        s_.win->Show();
        s_.win->Raise();
      }
    });
  };
  // The desktop service is asked from the UI thread (it lives on its event
  // loop); the answer comes back without blocking it.
  base::Logger* l = s_.log;
  // The answer handler captures the logger itself, so it does not reach through this object.
  s_.opts.Platform.Notifications->Show(std::move(n), [l, done = std::move(done)](base::Status st) {
    if (!st) l->Printf("notify: %s", st.error().Text());
    if (done) done(st);
  });
}

}  // namespace ostrel::app
