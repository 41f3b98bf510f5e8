/*
 * Asks Qt for the data folder, the program's folder and the focus state, and the environment for
 * the runtime folder. An unknown folder is an error from UserData but an empty string from
 * RuntimeDir.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStandardPaths>

#include <cstdlib>

namespace ostrel::platform {

base::Result<std::string> UserData() {
  // AppDataLocation puts the organisation in the path when one is set.
  QString org = QCoreApplication::organizationName();
  QCoreApplication::setOrganizationName(QString());
  QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // The name is application-wide, so it is put back before the early return below.
  QCoreApplication::setOrganizationName(org);
  if (dir.isEmpty()) return base::Fail(base::Error("no per-user data folder"));
  return dir.toStdString();
}

std::string Resources() { return QCoreApplication::applicationDirPath().toStdString(); }

std::string Version() { return OSTREL_VERSION; }

bool IsActive() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::applicationState() == Qt::ApplicationActive;
}

std::string RuntimeDir() {
#ifdef _WIN32
  return {};
#else
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/') return {};
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a folder is refused too.
  if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  return dir;
#endif
}

}  // namespace ostrel::platform
