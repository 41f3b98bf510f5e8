// Opening the program when the user logs in.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace ostrel::platform {

class OpenAtLogin {
 public:
  virtual ~OpenAtLogin() = default;
  virtual bool IsOn() = 0;
  virtual base::Status Set(bool on) = 0;
};

// An XDG autostart entry "dev.ostrel.mail.desktop" that starts the program
// with OSTREL_AT_LOGIN=1 (the Run key on Windows, with "--autostart").
class SystemOpenAtLogin : public OpenAtLogin {
 public:
  // program empty: the running program; configHome empty: $XDG_CONFIG_HOME,
  // else ~/.config.
  explicit SystemOpenAtLogin(std::string program = {}, std::string configHome = {});
  bool IsOn() override;
  base::Status Set(bool on) override;
  std::string EntryPath() const;

 private:
  std::string program_;
  std::string configHome_;
};

class FakeOpenAtLogin : public OpenAtLogin {
 public:
  bool IsOn() override { return on; }
  base::Status Set(bool value) override {
    if (refuse) return base::Fail(base::Error("refused"));
    on = value;
    return {};
  }
  bool on = false;
  bool refuse = false;
};

// Whether the system started this launch at login. The marker is read once
// and removed (from the environment, or the "--autostart" argument from args
// on Windows), so programs we start do not inherit it.
bool LaunchedAtLogin(std::vector<std::string>* args = nullptr);

}  // namespace ostrel::platform
