// The settings window ("Ajustes"): its page table, the boolean preferences as
// the pages read them, the props the preference pages share, the two choice
// settings it writes itself, opening at login, and what the system page
// shows about updates (updates_state.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/updates_state.h"
#include "app/settings/views/settings.h"
#include "base/error.h"
#include "engine/engine.h"
#include "store/records.h"
#include "ui/controls/windows.h"
#include "ui/core/dispatch.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

class AccountSetup;
class ImageCache;
class NewMailNotices;
class OperationsWindow;
class Preferences;
class ReaderFeatures;
class Services;

// The page the assistants draw into the window: they are built after it
// and open it on that page themselves.
class SettingsAIPage {
 public:
  // The page "ai", in the window being built.
  virtual void aiPage() = 0;

 protected:
  ~SettingsAIPage() = default;
};

class SettingsWindow {
 public:
  // The preferences store the switches; the notices show the sample
  // notification; the reader's features draw the reading appearance group.
  SettingsWindow(Services& s, AccountSetup& accounts, OperationsWindow& ops, ImageCache& images, Preferences& prefs,
                 NewMailNotices& notices, ReaderFeatures& reading, SettingsAIPage& aiPage);
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Shows the window on page (empty: the page last shown, "accounts" at first),
  // or switches and raises the open one. UI thread.
  void open(const std::string& page);
  // Asks the platform for the notification permission in the background.
  void checkNotify();
  // Whether a boolean preference is on, read reactively.
  bool prefOn(const std::string& key) const;
  render::PreferencePage preferencePage();
  void setSyncInterval(const std::string& value);
  void setOffline(const std::string& value);
  void setOpenAtLogin(bool on);
  // The window's sections, each page built here.
  std::vector<render::SettingsSection> sections();
  // From any thread: fn on the window's queue while it is open, else
  // through update.
  void updateSettings(std::function<void()> fn);

  // ---- Updates (updates_state.cpp) ----

  // Mirrors the updater into updates and, when the updater cannot install,
  // starts the daily feed check. Nothing without an updater. UI thread, once.
  void watchUpdater();
  // The updates section's props; null without an updater.
  const render::UpdatesView* updatesView();
  // Starts the daily feed check as counted background work, unless there is
  // no updater, no version or shutdown began.
  void watchNewVersions();

  std::unique_ptr<ui::Window> win;
  uint64_t opened = 0;
  ui::Signal<std::string> page;
  ui::Signal<int> notify;  // 0 allowed or nothing to ask, 1 not asked, 2 refused
  ui::PostFunc post;       // the open window's queue; drops what comes after it closed
  ui::Signal<bool> openAtLogin{false};
  UpdatesState updates;

 private:
  std::string settingValue(const std::string& key) const;
  ui::Element& accountsPage();
  ui::Element& notificationsPage();

  Services& s_;
  AccountSetup& accounts_;
  OperationsWindow& ops_;
  ImageCache& images_;
  Preferences& prefs_;
  NewMailNotices& notices_;
  ReaderFeatures& reading_;
  SettingsAIPage& aiPage_;
};

// The accounts page's status text of an account.
std::string accountStatusText(const store::Account& a, const std::map<int64_t, engine::Status>& status);

}  // namespace ostrel::app
