#include "app/settings/settings_window.h"

#include <array>
#include <charconv>

#include "app/reader/reader_features.h"
#include "app/shell/app.h"
#include "app/assistants/assistants.h"
#include "app/common/icons.h"
#include "app/shell/windows.h"
#include "app/common/error_words.h"
#include "platform/notifications.h"
#include "ui/controls/overlays.h"
#include "store/store.h"

namespace ostrel::app {

namespace {

const std::vector<std::string> kIntervalValues = {"5", "15", "30", "60"};
const std::vector<std::string> kIntervalLabels = {"Cada 5 minutos", "Cada 15 minutos", "Cada 30 minutos", "Cada hora"};
const std::vector<std::string> kOfflineValues = {"newest", "month", "year", "all"};
constexpr std::string_view kNoNotificationService =
    "No se pudo mostrar la notificación: ningún servicio de notificaciones del sistema responde.";
const std::vector<std::string> kOfflineLabels = {"Solo lo más reciente", "El último mes", "El último año",
                                                 "Todo el correo"};

std::string settingValue(App& app, const std::string& key) {
  const auto& v = app.settingsValues.Get().Values;
  auto it = v.find(key);
  return it == v.end() ? "" : it->second;
}

ui::Element& accountsPage(App& app) {
  App* a = &app;
  return render::Accounts(
      [a] {
        std::vector<render::SettingsAccount> rows;
        auto status = a->status.Get();
        for (const auto& acc : a->accounts.Get()) rows.push_back({acc.ID, acc.Email, accountStatusText(acc, status)});
        return rows;
      },
      [a] { return settingValue(*a, "syncInterval"); }, kIntervalValues, kIntervalLabels,
      [a](const std::string& v) { setSyncInterval(*a, v); },
      [a] {
        openAccount(*a, {});
        a->dialogs.inSettings.Set(true);
      },
      [a](int64_t id) {
        auto [acc, known] = a->account(id);
        if (!known) return;
        openAccount(*a, acc);
        a->dialogs.inSettings.Set(true);
      },
      [a](int64_t id) {
        if (auto [acc, known] = a->account(id); known) a->askRemove(true, acc);
      },
      [a](int64_t id, float size) {
        if (a->images) a->images->accountAvatarOf(id, size);
      });
}

ui::Element& notificationsPage(App& app) {
  App* a = &app;
  render::PreferencePage p = preferencePage(app);
  ui::Signal<int> notify = app.settings.notify;
  return p.Notifications(
      [notify] { return notify.Get() == 2; }, [notify] { return notify.Get() == 1; }, icon("circle-alert"), icon("bell"),
      [a] {
        std::vector<render::NotificationAccount> rows;
        for (const auto& acc : a->accounts.Get()) {
          std::string key = "notify." + std::to_string(acc.ID);
          rows.push_back({acc.ID, acc.Email, [a, key] { return prefOn(*a, key); },
                          [a, key](bool on) { a->setPref(key, on); }});
        }
        return rows;
      },
      // The permission is never refused or pending on this platform.
      [] {},
      [a] {
        a->go([a] { platform::notify::Request([a](platform::notify::Status) { a->update([a] { checkNotify(*a); }); }); });
      },
      [a] {
        // Without a notification service the sample would vanish without a word.
        a->showNotification("Ostrel", "", "Así te avisará Ostrel del correo nuevo.", {}, [a](base::Status st) {
          if (st) return;
          // Said where the button was pressed: the settings window, while it is open.
          a->update([a] {
            if (!a->settings.win || !a->settings.win->HasView()) {
              a->toast(std::string(kNoNotificationService));
              return;
            }
            ui::Notice n;
            n.id = n.title = std::string(kNoNotificationService);
            a->settings.win->Notices().Show(std::move(n));
          });
        });
      });
}

}  // namespace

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

bool prefOn(App& app, const std::string& key) {
  const Prefs& p = app.prefs.Get();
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
  const auto& values = app.settingsValues.Get().Values;
  auto it = values.find(key);
  if (key.rfind("notify.", 0) == 0 && it == values.end()) {
    int64_t id = 0;
    std::string_view rest = std::string_view(key).substr(7);
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    if (ec != std::errc() || end != rest.data() + rest.size()) return false;
    const auto& m = app.notifyAccounts.Get();
    auto n = m.find(id);
    return n != m.end() && n->second;
  }
  return it != values.end() && it->second == "on";
}

render::PreferencePage preferencePage(App& app) {
  App* a = &app;
  render::PreferencePage p;
  p.Value = [a](const std::string& key) { return prefOn(*a, key); };
  p.Set = [a](const std::string& key, bool on) { a->setPref(key, on); };
  p.Appearance = [a] { a->features->readingAppearance(); };
  p.Operations = [a] { openOperations(*a); };
  p.OpenAtLogin = app.openAtLogin;
  p.SetOpenAtLogin = [a](bool on) { a->setOpenAtLogin(on); };
  p.Offline = [a] { return settingValue(*a, "offline"); };
  p.OfflineValues = kOfflineValues;
  p.OfflineLabels = kOfflineLabels;
  p.SetOffline = [a](const std::string& v) { setOffline(*a, v); };
  p.Updates = updatesView(app);
  return p;
}

void setSyncInterval(App& app, const std::string& value) { app.syncSetting("syncInterval", value); }
void setOffline(App& app, const std::string& value) { app.syncSetting("offline", value); }

void checkNotify(App& app) {
  App* a = &app;
  std::weak_ptr<Core> wc = app.core();
  app.go([a, wc] {
    platform::notify::Check([a, wc](platform::notify::Status s) {
      if (auto c = wc.lock(); c && !c->cancelled()) c->update([a, s] { a->settings.notify.Set(s); });
    });
  });
}

std::vector<render::SettingsSection> settingsSections(App& app) {
  App* a = &app;
  auto page = [a](std::string id, std::string title, const char* iconName, std::function<void(App&)> build) {
    return render::SettingsEntry{std::move(id), std::move(title), icon(iconName), [a, build] { build(*a); }};
  };
  return {
      {"Cuentas", {page("accounts", "Cuentas de correo", "circle-user", [](App& x) { accountsPage(x); })}},
      {"Ajustes",
       {page("notifications", "Notificaciones", "bell", [](App& x) { notificationsPage(x); }),
        page("list", "Lista de mensajes", "list", [](App& x) { preferencePage(x).List(); }),
        page("reading", "Lectura", "book-open", [](App& x) { preferencePage(x).Reading(); }),
        page("privacy", "Privacidad", "shield", [](App& x) { preferencePage(x).Privacy(); }),
        page("ai", "Inteligencia artificial", "sparkles", [](App& x) { x.assistants->settings.page(); }),
        page("system", "Sistema", "monitor", [](App& x) { preferencePage(x).System(); })}},
  };
}

void openSettings(App& app, const std::string& pageID) {
  SettingsWindow& s = app.settings;
  if (!pageID.empty()) s.page.Set(pageID);
  if (s.page.Peek().empty()) s.page.Set("accounts");
  checkNotify(app);
  App* a = &app;
  ui::WindowOptions o;
  o.title = std::string("Ajustes");
  o.geometryKey = "settings";
  o.size = QSize(820, 600);
  o.minSize = QSize(640, 420);
  showOrOpen(
      s.win, s.opened, std::move(o),
      [a](uint64_t id) {
        a->update([a, id] {
          if (a->settings.opened != id) return;
          a->settings.win.reset();
          // What this window showed goes back to the main window.
          if (a->dialogs.inSettings.Peek()) {
            closeAccount(*a);
            a->dialogs.removeOpen.Set(false);
            a->dialogs.inSettings.Set(false);
          }
        });
      },
      [a] {
        a->settings.post = ui::PostTo(ui::CurrentScope());
        render::Settings(a->settings.page, settingsSections(*a), [a] { a->settingsModals(); });
      });
}

}  // namespace ostrel::app
