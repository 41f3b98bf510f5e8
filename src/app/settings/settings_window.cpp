/*
 * Builds the settings window and connects its pages to the shared services. Pages read signals
 * through callbacks and write back through the preferences, the services or the login item, so a
 * change comes back to the page as a new signal value. open fills in the page id, shows the window
 * and records its queue in post; the close handler undoes this and clears the dialogs the window
 * was showing. Background answers return to the UI thread through update before they touch any
 * member. The callbacks hold plain pointers to this object, which therefore has to outlive the
 * window and its pages.
 */
#include "app/settings/settings_window.h"

#include <array>
#include <charconv>
#include <filesystem>

#include "app/accounts/account_setup.h"
#include "app/accounts/avatars.h"
#include "app/common/services.h"
#include "app/reader/reader_features.h"
#include "app/settings/operations_window.h"
#include "app/settings/preferences.h"
#include "app/shell/notify_new.h"
#include "app/common/icons.h"
#include "app/shell/windows.h"
#include "app/common/error_words.h"
#include "platform/login.h"
#include "platform/notifications.h"
#include "platform/paths.h"
#include "platform/updater.h"
#include "ui/controls/overlays.h"
#include "store/store.h"

namespace ostrel::app {

namespace {

// Paired by index with kIntervalLabels: "15" at index 1 shows as "Cada 15 minutos". Both lists
// must keep the same length and order.
const std::vector<std::string> kIntervalValues = {"5", "15", "30", "60"};
const std::vector<std::string> kIntervalLabels = {"Cada 5 minutos", "Cada 15 minutos", "Cada 30 minutos", "Cada hora"};
// Paired by index with kOfflineLabels in the same way: "year" at index 2 shows as "El último año".
const std::vector<std::string> kOfflineValues = {"newest", "month", "year", "all"};
constexpr std::string_view kNoNotificationService =
    "No se pudo mostrar la notificación: ningún servicio de notificaciones del sistema responde.";
const std::vector<std::string> kOfflineLabels = {"Solo lo más reciente", "El último mes", "El último año",
                                                 "Todo el correo"};

}  // namespace

SettingsWindow::SettingsWindow(Services& s, AccountSetup& accounts, OperationsWindow& ops, ImageCache& images,
                               Preferences& prefs, NewMailNotices& notices, ReaderFeatures& reading,
                               SettingsAIPage& aiPage)
    : s_(s),
      accounts_(accounts),
      ops_(ops),
      images_(images),
      prefs_(prefs),
      notices_(notices),
      reading_(reading),
      aiPage_(aiPage) {
  updates.version = platform::Version();
  // The entry point refuses to start without the resources file; a host
  // without one (the tests) has no feed to read.
  if (std::string res = (std::filesystem::path(platform::Resources()) / "oauth-clients.json").string();
      std::filesystem::exists(res)) {
    // A file that exists but does not parse is logged, and updates.addresses keeps its initial
    // value; the window still works.
    if (auto ad = LoadUpdateAddresses(res); ad)
      updates.addresses = *ad;
    else
      s_.log->Printf("updates: %s", ad.error().Text());
  }
}

// Gives an empty string for a key that was never set, which a caller cannot tell from a stored
// empty value. The read uses Get, so a page showing the value is tracked.
std::string SettingsWindow::settingValue(const std::string& key) const {
  const auto& v = s_.settingsValues.Get().Values;
  auto it = v.find(key);
  return it == v.end() ? "" : it->second;
}

ui::Element& SettingsWindow::accountsPage() {
  SettingsWindow* a = this;
  Services* sv = &s_;
  AccountSetup* setup = &accounts_;
  return render::Accounts(
      [sv] {
        std::vector<render::SettingsAccount> rows;
        auto status = sv->status.Get();
        for (const auto& acc : sv->accounts.Get()) rows.push_back({acc.ID, acc.Email, accountStatusText(acc, status)});
        return rows;
      },
      [a] { return a->settingValue("syncInterval"); }, kIntervalValues, kIntervalLabels,
      [a](const std::string& v) { a->setSyncInterval(v); },
      [sv, setup] {
        // An empty account opens the dialog for a new one. inSettings marks the dialog as shown by
        // this window, and the close handler relies on that mark to know it has to close it.
        setup->openAccount({});
        sv->dialogs.inSettings.Set(true);
      },
      [sv, setup](int64_t id) {
        auto [acc, known] = sv->account(id);
        // The click carries just an id, so the account is looked up again; one that is no longer
        // known opens nothing.
        if (!known) return;
        setup->openAccount(acc);
        sv->dialogs.inSettings.Set(true);
      },
      [sv, setup](int64_t id) {
        if (auto [acc, known] = sv->account(id); known) setup->askRemove(true, acc);
      },
      [images = &images_](int64_t id, float size) { images->accountAvatarOf(id, size); });
}

ui::Element& SettingsWindow::notificationsPage() {
  SettingsWindow* a = this;
  Services* sv = &s_;
  render::PreferencePage p = preferencePage();
  ui::Signal<int> notify = this->notify;
  return p.Notifications(
      [notify] { return notify.Get() == 2; }, [notify] { return notify.Get() == 1; }, icon("circle-alert"), icon("bell"),
      [a, sv] {
        std::vector<render::NotificationAccount> rows;
        for (const auto& acc : sv->accounts.Get()) {
          // Account 7 gets the key "notify.7", the form that prefOn takes apart again. The key is
          // built here once and copied into both callbacks, so they read and write the same
          // setting.
          std::string key = "notify." + std::to_string(acc.ID);
          rows.push_back({acc.ID, acc.Email, [a, key] { return a->prefOn(key); },
                          [a, key](bool on) { a->prefs_.setPref(key, on); }});
        }
        return rows;
      },
      // The permission is never refused or pending on this platform.
      [] {},
      [a, sv] {
        sv->go([a, sv] {
          // The status handed to the callback is ignored. checkNotify asks again on the UI thread,
          // which leaves one path that sets notify.
          platform::notify::Request([a, sv](platform::notify::Status) { sv->update([a] { a->checkNotify(); }); });
        });
      },
      [a, sv] {
        // Without a notification service the sample would vanish without a word.
        a->notices_.showNotification("Ostrel", "", "Así te avisará Ostrel del correo nuevo.", {}, [a, sv](base::Status st) {
          if (st) return;
          // Said where the button was pressed: the settings window, while it is open.
          sv->update([a, sv] {
            // The answer can arrive after the window has closed, so win is tested here on the UI
            // thread and not when the button was pressed; without a window the message becomes a
            // toast.
            if (!a->win || !a->win->HasView()) {
              sv->toast(std::string(kNoNotificationService));
              return;
            }
            ui::Notice n;
            n.id = n.title = std::string(kNoNotificationService);
            a->win->Notices().Show(std::move(n));
          });
        });
      });
}

// Joins the kind of sign-in and the current state: an account with a non-empty Auth and no status
// entry reads "IMAP, OAuth · Al día". A state not tested below also ends as "Al día". For an
// error, the sentence from errorSentence is preferred, and the raw text after "Error: " is used
// when there is none.
std::string accountStatusText(const store::Account& a, const std::map<int64_t, engine::Status>& status) {
  std::string out = a.Auth.empty() ? "IMAP" : "IMAP, OAuth";
  out += " · ";
  auto it = status.find(a.ID);
  std::string state = it == status.end() ? "" : it->second.State;
  if (state == engine::StateError) {
    std::string_view sentence = errorSentence(it->second.Error);
    return out + (sentence.empty() ? "Error: " + it->second.Error : std::string(sentence));
  }
  if (state == engine::StateSignIn) return out + "Vuelve a iniciar sesión";
  if (state == engine::StateSyncing) return out + "Sincronizando…";
  if (state == engine::StateConnecting) return out + "Conectando…";
  return out + "Al día";
}

// Looks in three places, in order: the named fields of Prefs, then for "notify.<id>" keys without
// a stored value the notifyAccounts map, then the stored text, where "on" alone counts as true.
// The reads use Get, so a switch drawn from this follows later changes. A key found nowhere is
// off.
bool SettingsWindow::prefOn(const std::string& key) const {
  const Prefs& p = s_.prefs.Get();
  // Pairs setting keys with Prefs fields; the names can differ, as "threads" and threadView do.
  // The array size is fixed at 12 and has to grow with a new row.
  static const std::array<std::pair<const char*, bool Prefs::*>, 12> kPrefs = {{
      {"logos", &Prefs::logos},
      {"logoSearch", &Prefs::logoSearch},
      {"blockTrackers", &Prefs::blockTrackers},
      {"markRead", &Prefs::markRead},
      {"threads", &Prefs::threadView},
      {"startHidden", &Prefs::startHidden},
      {"keepRunning", &Prefs::keepRunning},
      {"dockBadge", &Prefs::dockBadge},
      {"notify", &Prefs::notify},
      {"notifyPreview", &Prefs::notifyPreview},
      {"notifySound", &Prefs::notifySound},
      {"notifyFront", &Prefs::notifyFront},
  }};
  for (const auto& [name, field] : kPrefs)
    if (key == name) return p.*field;
  const auto& values = s_.settingsValues.Get().Values;
  auto it = values.find(key);
  // A stored choice wins over the map, so "notify.7" saved as "off" stays off even when
  // notifyAccounts has 7 as true.
  if (key.rfind("notify.", 0) == 0 && it == values.end()) {
    int64_t id = 0;
    std::string_view rest = std::string_view(key).substr(7);
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    // The whole rest of the key must be a number: "notify.7" gives 7, while "notify.7x" stops at
    // the x and counts as off.
    if (ec != std::errc() || end != rest.data() + rest.size()) return false;
    const auto& m = s_.notifyAccounts.Get();
    auto n = m.find(id);
    return n != m.end() && n->second;
  }
  return it != values.end() && it->second == "on";
}

// Builds a fresh set of props on each call, one for each page that is drawn. Values and actions
// are passed as callbacks, so they are evaluated when the page uses them; Updates is fetched now
// and may be null.
render::PreferencePage SettingsWindow::preferencePage() {
  SettingsWindow* a = this;
  render::PreferencePage p;
  p.Value = [a](const std::string& key) { return a->prefOn(key); };
  p.Set = [a](const std::string& key, bool on) { a->prefs_.setPref(key, on); };
  p.Appearance = [a] { a->reading_.readingAppearance(); };
  p.Operations = [a] { a->ops_.open(); };
  p.OpenAtLogin = openAtLogin;
  p.SetOpenAtLogin = [a](bool on) { a->setOpenAtLogin(on); };
  p.Offline = [a] { return a->settingValue("offline"); };
  p.OfflineValues = kOfflineValues;
  p.OfflineLabels = kOfflineLabels;
  p.SetOffline = [a](const std::string& v) { a->setOffline(v); };
  p.Updates = updatesView();
  return p;
}

void SettingsWindow::setSyncInterval(const std::string& value) { s_.syncSetting("syncInterval", value); }
void SettingsWindow::setOffline(const std::string& value) { s_.syncSetting("offline", value); }

void SettingsWindow::setOpenAtLogin(bool on) {
  if (auto st = s_.opts.Platform.Login->Set(on); !st) s_.log->Printf("open at login: %s", st.error().Text());
  // Reads the state back instead of trusting the request, so after a failed Set the switch shows
  // what the system reports.
  openAtLogin.Set(s_.opts.Platform.Login->IsOn());
}

void SettingsWindow::updateSettings(std::function<void()> fn) {
  // Through the main queue first, so that posts from any thread keep their
  // order and only the UI thread looks at the settings window.
  s_.update([this, fn = std::move(fn)] {
    // post keeps its old value after a close, so win has to be tested as well. With no window, fn
    // runs right here, already on the UI thread.
    if (win && post) {
      post(fn);
    } else {
      fn();
    }
  });
}

void SettingsWindow::checkNotify() {
  SettingsWindow* a = this;
  std::weak_ptr<Core> wc = s_.core();
  s_.go([a, wc] {
    platform::notify::Check([a, wc](platform::notify::Status s) {
      // The platform may answer late. The weak pointer keeps the pending callback from holding
      // Core alive, and after shutdown the answer is dropped before a is used.
      if (auto c = wc.lock(); c && !c->cancelled()) c->update([a, s] { a->notify.Set(s); });
    });
  });
}

std::vector<render::SettingsSection> SettingsWindow::sections() {
  SettingsWindow* a = this;
  auto page = [a](std::string id, std::string title, const char* iconName,
                  std::function<void(SettingsWindow&)> build) {
    // build is handed the window when the entry is drawn, so calling sections creates no page
    // content by itself.
    return render::SettingsEntry{std::move(id), std::move(title), icon(iconName), [a, build] { build(*a); }};
  };
  return {
      {"Cuentas", {page("accounts", "Cuentas de correo", "circle-user", [](SettingsWindow& x) { x.accountsPage(); })}},
      {"Ajustes",
       {page("notifications", "Notificaciones", "bell", [](SettingsWindow& x) { x.notificationsPage(); }),
        page("list", "Lista de mensajes", "list", [](SettingsWindow& x) { x.preferencePage().List(); }),
        page("reading", "Lectura", "book-open", [](SettingsWindow& x) { x.preferencePage().Reading(); }),
        page("privacy", "Privacidad", "shield", [](SettingsWindow& x) { x.preferencePage().Privacy(); }),
        page("ai", "Inteligencia artificial", "sparkles", [](SettingsWindow& x) { x.aiPage_.aiPage(); }),
        page("system", "Sistema", "monitor", [](SettingsWindow& x) { x.preferencePage().System(); })}},
  };
}

void SettingsWindow::open(const std::string& pageID) {
  SettingsWindow& s = *this;
  // Set before the window is shown, so one that is already open switches through the signal. An
  // empty pageID leaves the last page in place.
  if (!pageID.empty()) s.page.Set(pageID);
  if (s.page.Peek().empty()) s.page.Set("accounts");
  checkNotify();
  SettingsWindow* a = this;
  Services* sv = &s_;
  ui::WindowOptions o;
  o.title = std::string("Ajustes");
  o.geometryKey = "settings";
  o.size = QSize(820, 600);
  o.minSize = QSize(640, 420);
  showOrOpen(
      s.win, s.opened, std::move(o),
      [a, sv](uint64_t id) {
        sv->update([a, sv, id] {
          // The close is handled through the queue, and the window may have been opened again by
          // then. If the close of window 3 is handled when opened is 4, it must not destroy the
          // new window.
          if (a->opened != id) return;
          a->win.reset();
          // What this window showed goes back to the main window.
          if (sv->dialogs.inSettings.Peek()) {
            a->accounts_.closeAccount();
            sv->dialogs.removeOpen.Set(false);
            sv->dialogs.inSettings.Set(false);
          }
        });
      },
      [a] {
        // Has to run while the content is being built, when the current scope is this window's.
        // Each opening replaces the queue of the one before.
        a->post = ui::PostTo(ui::CurrentScope());
        render::Settings(a->page, a->sections(), [a] { a->accounts_.settingsModals(); });
      });
}

}  // namespace ostrel::app
