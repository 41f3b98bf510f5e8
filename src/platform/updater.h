// The update machinery. Here a stub that cannot install (Enabled is false, it
// offers no menu item), so the program's own new-version check runs; on
// Windows the updater library loaded at run time.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/error.h"
#include "base/time.h"

namespace ostrel::platform {

// A native menu item; an empty label means there is none.
struct MenuItem {
  std::string label;
  std::function<void()> run;
};

class Updater {
 public:
  virtual ~Updater() = default;
  virtual bool AutomaticChecks() = 0;
  virtual void Check() = 0;
  virtual bool Enabled() = 0;
  virtual base::Time LastCheck() = 0;
  virtual platform::MenuItem MenuItem() = 0;
  // Called on any change of the machinery's state; the result removes it.
  virtual std::function<void()> OnChange(std::function<void()> listener) = 0;
  virtual void SetAutomaticChecks(bool on) = 0;
};

// The platform's updater plug-in, once per process.
namespace updater_plugin {
// Registers the plug-in with the interface language ("es"); an error stops the program.
base::Status Register(const std::string& language);
// Where the automatic-checks switch is kept (QSettings' default when not called).
void UseSettingsFile(const std::string& path);
bool AutomaticChecks();
void Check();
bool Enabled();
base::Time LastCheck();
platform::MenuItem Item();
std::function<void()> OnChange(std::function<void()> listener);
void SetAutomaticChecks(bool on);
}  // namespace updater_plugin

// The entry point's Updater: holds no state and forwards to the plug-in.
class PluginUpdater : public Updater {
 public:
  bool AutomaticChecks() override { return updater_plugin::AutomaticChecks(); }
  void Check() override { updater_plugin::Check(); }
  bool Enabled() override { return updater_plugin::Enabled(); }
  base::Time LastCheck() override { return updater_plugin::LastCheck(); }
  platform::MenuItem MenuItem() override { return updater_plugin::Item(); }
  std::function<void()> OnChange(std::function<void()> listener) override {
    return updater_plugin::OnChange(std::move(listener));
  }
  void SetAutomaticChecks(bool on) override { updater_plugin::SetAutomaticChecks(on); }
};

// Listeners of a change, safe from any thread; shared by the back-ends and the fake.
class ChangeListeners {
 public:
  std::function<void()> Add(std::function<void()> listener);
  void Notify();

 private:
  std::mutex mu_;
  int next_ = 0;
  std::map<int, std::function<void()>> listeners_;
};

class FakeUpdater : public Updater {
 public:
  bool AutomaticChecks() override { return automatic; }
  void Check() override { ++checks; }
  bool Enabled() override { return enabled; }
  base::Time LastCheck() override { return lastCheck; }
  platform::MenuItem MenuItem() override { return item; }
  std::function<void()> OnChange(std::function<void()> listener) override { return listeners.Add(std::move(listener)); }
  void SetAutomaticChecks(bool on) override {
    automatic = on;
    listeners.Notify();
  }

  bool automatic = true;
  bool enabled = false;
  int checks = 0;
  base::Time lastCheck;
  platform::MenuItem item;
  ChangeListeners listeners;
};

}  // namespace ostrel::platform
