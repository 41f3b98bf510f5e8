// The settings window: the page list on the left, the selected page on the
// right, and the preference pages the application lists there (accounts,
// notifications, message list, reading with its appearance group, privacy,
// system with the updates section). Current values come in through getters
// and signals; every change goes back through a callback. A boolean setting
// is on exactly when its value is "on"; the pages read and write them only
// through PreferencePage's Value and Set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/views/widgets.h"
#include "ui/core/reactive.h"
#include "ui/element.h"

namespace ostrel::render {

// One page of the settings window.
struct SettingsEntry {
  std::string ID;     // what the selected-page signal holds; the item's key
  std::string Title;  // in the page list and as the page heading
  ui::Svg Icon;
  ui::Builder Build;  // the page's content
};

// One group of the page list, keyed by its title.
struct SettingsSection {
  std::string Title;
  std::vector<SettingsEntry> Pages;
};

// The window's content: a row with the page list bound to selected (key
// "pages"), a divider and the scrolling page (key "page"), rebuilt from
// scratch whenever selected changes; it shows the heading (key "heading")
// and content of every entry whose ID equals selected, nothing when none
// does. extra, when given, is built after the row in the same parent.
ui::Element& Settings(ui::Signal<std::string> selected, const std::vector<SettingsSection>& sections,
                      const ui::Builder& extra = {});

// A signal that a watch keeps equal to get(): written at once and whenever
// what get() read changes. Equal writes notify nothing, so a switch bound to
// it and writing back through a setting never loops.
ui::Signal<bool> boolValue(ui::Getter<bool> get);

// The updates section of the system page.
struct UpdatesView {
  std::string Version;                           // empty in a development build
  ui::Getter<std::optional<bool>> Enabled;       // can install by itself; absent or none counts as yes
  ui::Signal<bool> Auto;                         // automatic checks
  std::function<void(bool)> SetAuto;
  ui::Getter<std::string> LastCheck;
  std::function<void()> Check;
  ui::Getter<std::string> Newer;                 // empty: none found
  std::function<void()> Download;
  std::string DownloadHost = "ostrel.app";       // named in the development build's sentence

  // The group "Actualizaciones".
  ui::Element& section() const;
  // Why the program cannot install new versions itself.
  std::string cannotUpdate() const;

  bool installable() const;
};

// One row of the accounts page.
struct SettingsAccount {
  int64_t ID = 0;
  std::string Email;
  std::string Status;
  bool operator==(const SettingsAccount&) const = default;
};

// One per-account notification switch. Rows are kept by ID; the getter and
// callback are those of the account when its row was built.
struct NotificationAccount {
  int64_t ID = 0;
  std::string Email;
  ui::Getter<bool> On;
  std::function<void(bool)> Change;
  bool operator==(const NotificationAccount& o) const { return ID == o.ID && Email == o.Email; }
};

// The props the preference pages share; each page is an operation.
struct PreferencePage {
  std::function<bool(const std::string&)> Value;            // whether a boolean setting is on
  std::function<void(const std::string&, bool)> Set;        // stores a boolean setting
  ui::Builder Appearance;                                   // the reading appearance group; always set
  std::function<void()> Operations;                         // opens the operations window
  ui::Signal<bool> OpenAtLogin;
  std::function<void(bool)> SetOpenAtLogin;
  ui::Getter<std::string> Offline;                          // the offline-storage range
  std::vector<std::string> OfflineValues;
  std::vector<std::string> OfflineLabels;                   // at least as many as the values
  std::function<void(const std::string&)> SetOffline;
  const UpdatesView* Updates = nullptr;                     // none: no updates section

  ui::Element& List() const;
  ui::Element& Notifications(ui::Getter<bool> blocked, ui::Getter<bool> undecided, const ui::Svg& blockedIcon,
                             const ui::Svg& undecidedIcon, ui::Getter<std::vector<NotificationAccount>> accounts,
                             std::function<void()> openSystemSettings, std::function<void()> allow,
                             std::function<void()> test) const;
  ui::Element& Reading() const;
  ui::Element& Privacy() const;
  ui::Element& System() const;

 private:
  // A switch row for the boolean setting key (the row's key too), disabled
  // while disabled() holds.
  ui::Element& pref(const std::string& key, const std::string& title, const std::string& note,
                    ui::Getter<bool> disabled) const;
};

// The accounts page: the account rows (keyed by ID) or "Todavía no hay
// cuentas.", the add button (key "add") and the sync-interval group.
ui::Element& Accounts(ui::Getter<std::vector<SettingsAccount>> accounts, ui::Getter<std::string> interval,
                      std::vector<std::string> intervalValues, std::vector<std::string> intervalLabels,
                      std::function<void(const std::string&)> setInterval, std::function<void()> add,
                      std::function<void(int64_t)> edit, std::function<void(int64_t)> remove,
                      std::function<void(int64_t, float)> picture);

// The group "Apariencia del mensaje": zoom, font and font size. font is read
// once; set takes a setting key and its text value.
ui::Element& ReadingAppearance(ui::Getter<int> zoom, const std::string& font, ui::Getter<int> size,
                               std::function<void(const std::string&, const std::string&)> set);

// Options for each preset (label: the number and suffix), and one more, last,
// for the current value when it is not a preset.
OptionsFn<int> readingNumbers(ui::Getter<int> current, std::vector<int> presets, std::string suffix);

}  // namespace ostrel::render
