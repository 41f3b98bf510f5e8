// A private session bus with an unlocked gnome-keyring on it, in a temporary
// HOME, for as long as the object lives. Points this process at that bus.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "wait.h"

namespace ostrel::testing {

// Startup problems are reported as test failures and leave address_ empty, so a caller must check
// ok() before using the store. Construct it before the first use of the session bus, since that
// connection is made once per process.
class PrivateKeyring {
 public:
  PrivateKeyring() : home_("ostrel-keyring") {
    std::filesystem::create_directories(home_.path() / "run");
    std::filesystem::permissions(home_.path() / "run", std::filesystem::perms::owner_all);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home_.path().string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home_.path() / "run").string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home_.path() / "data").string()));
    // Without this the child would inherit the address of the user's own bus.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    bus_.setProcessEnvironment(env);
    bus_.setProcessChannelMode(QProcess::SeparateChannels);
    // The shell keeps the bus alive until its input closes.
    bus_.start("dbus-run-session",
               {"--", "sh", "-c",
                "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; "
                "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 3; "
                "echo ready; read _"});
    if (!bus_.waitForStarted(5000)) {
      ADD_FAILURE() << "dbus-run-session could not be started (scripts/setup.sh installs it)";
      return;
    }
    std::string out;
    // Output arrives in pieces and is gathered until "ready". An exited process ends the wait too,
    // so success is checked again below.
    bool ok = WaitUntil([&] {
      bus_.waitForReadyRead(20);
      out += bus_.readAllStandardOutput().toStdString();
      return out.find("ready\n") != std::string::npos || bus_.state() == QProcess::NotRunning;
    }, 20000);
    if (!ok || out.find("ready\n") == std::string::npos) {
      ADD_FAILURE() << "gnome-keyring did not start: " << out << bus_.readAllStandardError().toStdString();
      return;
    }
    // The shell prints the address first: "unix:path=/tmp/x\nready\n" yields "unix:path=/tmp/x".
    address_ = out.substr(0, out.find('\n'));
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateKeyring() {
    // End of input finishes the shell's read, and the bus goes down with the shell. Killing is
    // only the fallback after five seconds.
    bus_.closeWriteChannel();
    if (!bus_.waitForFinished(5000)) bus_.kill();
    bus_.waitForFinished(2000);
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  // Declared before bus_, so it is destroyed after it and the folder outlasts the process using
  // it.
  TempDir home_;
  QProcess bus_;
  std::string address_;
};

}  // namespace ostrel::testing
