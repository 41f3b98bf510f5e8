// The stub plug-in: it cannot install, so it reports itself disabled and
// keeps only the automatic-checks switch.
#ifndef _WIN32

#include <QSettings>

#include <memory>
#include <mutex>

#include "platform/updater.h"

namespace ostrel::platform::updater_plugin {
namespace {

const char* kAutomaticKey = "updates/automaticChecks";

// Guards the two strings below and each use of the stored switch.
std::mutex mu;
std::string settingsFile;
std::string language;

ChangeListeners& Listeners() {
  static ChangeListeners l;
  return l;
}

// Call with mu held, as it reads settingsFile. Each call opens a new QSettings, so a changed path
// counts from the next call on.
std::unique_ptr<QSettings> Settings() {
  if (settingsFile.empty()) return std::make_unique<QSettings>();
  return std::make_unique<QSettings>(QString::fromStdString(settingsFile), QSettings::IniFormat);
}

}  // namespace

base::Status Register(const std::string& lang) {
  std::lock_guard lock(mu);
  language = lang;
  return {};
}

void UseSettingsFile(const std::string& path) {
  std::lock_guard lock(mu);
  settingsFile = path;
}

bool AutomaticChecks() {
  std::lock_guard lock(mu);
  // A switch never stored counts as on.
  return Settings()->value(kAutomaticKey, true).toBool();
}

void Check() {}

bool Enabled() { return false; }

base::Time LastCheck() { return {}; }

platform::MenuItem Item() { return {}; }

std::function<void()> OnChange(std::function<void()> listener) { return Listeners().Add(std::move(listener)); }

void SetAutomaticChecks(bool on) {
  {
    std::lock_guard lock(mu);
    auto s = Settings();
    // Setting the value already in force writes nothing and tells no one: with no key stored, true
    // returns here.
    if (s->value(kAutomaticKey, true).toBool() == on) return;
    s->setValue(kAutomaticKey, on);
    s->sync();
  }
  // mu is released by now; a listener that calls AutomaticChecks would otherwise deadlock on it.
  Listeners().Notify();
}

}  // namespace ostrel::platform::updater_plugin

#endif
