// The settings window ("Ajustes"): its page table, the boolean preferences as
// the pages read them, the props the preference pages share and the two
// choice settings it writes itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/views/settings.h"
#include "engine/engine.h"
#include "store/records.h"
#include "ui/controls/windows.h"
#include "ui/core/dispatch.h"
#include "ui/core/reactive.h"

namespace ostrel::app {

class App;

struct SettingsWindow {
  std::unique_ptr<ui::Window> win;
  uint64_t opened = 0;
  ui::Signal<std::string> page;
  ui::Signal<int> notify;  // 0 allowed or nothing to ask, 1 not asked, 2 refused
  ui::PostFunc post;       // the open window's queue; drops what comes after it closed
};

// Shows the window on page (empty: the page last shown, "accounts" at first),
// or switches and raises the open one. UI thread.
void openSettings(App& app, const std::string& page);
// Asks the platform for the notification permission in the background.
void checkNotify(App& app);
// Whether a boolean preference is on, read reactively.
bool prefOn(App& app, const std::string& key);
render::PreferencePage preferencePage(App& app);
void setSyncInterval(App& app, const std::string& value);
void setOffline(App& app, const std::string& value);
// The accounts page's status text of an account.
std::string accountStatusText(const store::Account& a, const std::map<int64_t, engine::Status>& status);
// The window's sections, each page built over app.
std::vector<render::SettingsSection> settingsSections(App& app);

}  // namespace ostrel::app
