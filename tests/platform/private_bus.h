// A D-Bus daemon of the test's own, with no activatable services, so a
// missing server stays missing.
#pragma once

#include <QDBusConnection>
#include <QProcess>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "wait.h"

namespace ostrel::testing {

// The daemon is a child process that lives as long as this object. The constructor blocks until
// the daemon has printed its address; if that fails, address_ stays empty and ok() is false.
class PrivateBus {
 public:
  PrivateBus() : dir_("ostrel-bus") {
    std::string config = dir_.file("bus.conf");
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.path().string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    daemon_.start("dbus-daemon", {"--config-file=" + QString::fromStdString(config), "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(5000)) {
      ADD_FAILURE() << "dbus-daemon could not be started (scripts/setup.sh installs it)";
      return;
    }
    std::string out;
    // The address may arrive in pieces, so output is gathered up to the first newline. A daemon
    // that exits early ends the wait as well.
    WaitUntil([&] {
      daemon_.waitForReadyRead(20);
      out += daemon_.readAllStandardOutput().toStdString();
      return out.find('\n') != std::string::npos || daemon_.state() == QProcess::NotRunning;
    });
    if (out.find('\n') == std::string::npos) {
      ADD_FAILURE() << "dbus-daemon gave no address: " << daemon_.readAllStandardError().toStdString();
      return;
    }
    address_ = QString::fromStdString(out.substr(0, out.find('\n')));
  }
  ~PrivateBus() {
    for (const QString& n : names_) QDBusConnection::disconnectFromBus(n);
    daemon_.kill();
    daemon_.waitForFinished(3000);
  }
  // A new connection to the bus under a name of its own.
  QDBusConnection Connect(const QString& name) {
    // Qt's connection names are process-wide, and a name already in use returns the existing
    // connection. The object's address keeps two live buses apart when both are asked for the same
    // name.
    QString full = name + QString::number(reinterpret_cast<quintptr>(this));
    names_.append(full);
    return QDBusConnection::connectToBus(address_, full);
  }
  bool ok() const { return !address_.isEmpty(); }

 private:
  // Declared before daemon_ and so destroyed after it.
  TempDir dir_;
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

}  // namespace ostrel::testing
