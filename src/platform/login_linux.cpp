#ifndef _WIN32

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdlib>
#include <mutex>

#include "base/format.h"
#include "platform/login.h"

namespace ostrel::platform {
namespace {

// Quoted for an Exec line, then escaped as a desktop-entry string.
std::string ExecArgument(const std::string& s) {
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

SystemOpenAtLogin::SystemOpenAtLogin(std::string program, std::string configHome)
    : program_(std::move(program)), configHome_(std::move(configHome)) {
  if (program_.empty()) program_ = QCoreApplication::applicationFilePath().toStdString();
  if (configHome_.empty()) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    configHome_ = xdg && xdg[0] == '/' ? xdg : QDir::homePath().toStdString() + "/.config";
  }
}

std::string SystemOpenAtLogin::EntryPath() const { return configHome_ + "/autostart/dev.ostrel.mail.desktop"; }

bool SystemOpenAtLogin::IsOn() { return QFileInfo(QString::fromStdString(EntryPath())).isFile(); }

base::Status SystemOpenAtLogin::Set(bool on) {
  QString path = QString::fromStdString(EntryPath());
  if (!on) {
    if (!QFileInfo::exists(path)) return {};
    QFile f(path);
    if (!f.remove()) return base::Fail(base::Errorf("remove %q: %s", EntryPath(), f.errorString().toStdString()));
    return {};
  }
  for (char c : program_) {
    if (static_cast<unsigned char>(c) < 0x20) return base::Fail(base::Errorf("program path %q cannot be started at login", program_));
  }
  QString dir = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(dir)) return base::Fail(base::Errorf("cannot make the folder %q", dir.toStdString()));
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Ostrel\n"
      "Exec=env OSTREL_AT_LOGIN=1 " + ExecArgument(program_) + "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(entry.data(), static_cast<qint64>(entry.size())) < 0 || !f.commit()) {
    return base::Fail(base::Errorf("write %q: %s", EntryPath(), f.errorString().toStdString()));
  }
  return {};
}

bool LaunchedAtLogin(std::vector<std::string>*) {
  static std::once_flag once;
  static bool atLogin = false;
  std::call_once(once, [] {
    const char* v = std::getenv("OSTREL_AT_LOGIN");
    atLogin = v && std::string(v) == "1";
    unsetenv("OSTREL_AT_LOGIN");
  });
  return atLogin;
}

}  // namespace ostrel::platform

#endif
