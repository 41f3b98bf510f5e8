// Desktop notifications, the launcher badge and the notification permission.
#pragma once

#include <QObject>
#ifndef _WIN32
#include <QDBusConnection>
#else
class QSystemTrayIcon;
#endif

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

class QWidget;

namespace ostrel::platform {

struct Notification {
  std::string title;
  std::string subtitle;
  std::string body;
  bool silent = false;
  // A group's new notification replaces the one it shows; empty: no group.
  std::string group;
  std::function<void()> onClick;
};

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Shows n; done (optional) learns whether the system took it. UI thread only.
  virtual void Show(Notification n, std::function<void(base::Status)> done = {}) = 0;
};

class Badge {
 public:
  virtual ~Badge() = default;
  // The count shown on the program's launcher or taskbar entry; 0 hides it.
  virtual void SetCount(int count) = 0;
};

#ifndef _WIN32
// org.freedesktop.Notifications on a D-Bus connection (the session bus by default).
class DesktopNotifications : public QObject, public Notifications {
  Q_OBJECT
 public:
  explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  void Show(Notification n, std::function<void(base::Status)> done = {}) override;

 private slots:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);

 private:
  struct Pending {
    Notification n;
    std::function<void(base::Status)> done;
  };
  void Send(Pending p);

  QDBusConnection bus_;
  enum class Caps { Unknown, Asking, Known } caps_ = Caps::Unknown;
  bool markup_ = false;
  std::vector<Pending> waiting_;
  std::map<std::string, uint> shownByGroup_;
  // A group's next notification waits for the id of the one being shown, so
  // it can replace it; only the latest waits.
  std::map<std::string, Pending> nextByGroup_;
  std::map<std::string, bool> groupBusy_;
  std::map<uint, std::function<void()>> clicks_;
};

// The Unity launcher-entry count, where a session bus exists; else nothing.
class LauncherBadge : public Badge {
 public:
  explicit LauncherBadge(QDBusConnection bus = QDBusConnection::sessionBus(),
                         std::string desktopId = "dev.ostrel.mail.desktop");
  void SetCount(int count) override;

 private:
  QDBusConnection bus_;
  std::string desktopId_;
};

#else
// QSystemTrayIcon messages: the tray shows one at a time, so each replaces
// the last; a click on it runs that one's click.
class TrayNotifications : public QObject, public Notifications {
  Q_OBJECT
 public:
  explicit TrayNotifications(QObject* parent = nullptr);
  void Show(Notification n, std::function<void(base::Status)> done = {}) override;

 private:
  QSystemTrayIcon* tray_ = nullptr;
  std::function<void()> click_;
};

// The taskbar button's overlay icon with the count (ITaskbarList3).
class TaskbarBadge : public Badge {
 public:
  explicit TaskbarBadge(QWidget* window) : window_(window) {}
  void SetCount(int count) override;

 private:
  QWidget* window_;
};

#endif

// The system's notifications and badge (window: the main window, for the taskbar).
std::unique_ptr<Notifications> NewSystemNotifications(QObject* parent = nullptr);
std::unique_ptr<Badge> NewSystemBadge(QWidget* window);

// Stand-ins for the application's tests.
class FakeNotifications : public Notifications {
 public:
  void Show(Notification n, std::function<void(base::Status)> done = {}) override;
  std::vector<Notification> shown;
  // When set, no service answers: nothing is shown and done gets this.
  std::optional<base::Error> refuse;
};

class FakeBadge : public Badge {
 public:
  void SetCount(int count) override { counts.push_back(count); }
  std::vector<int> counts;
};

// Texts for a server that reads the body as markup.
std::string EscapeMarkup(const std::string& text);

// The notification permission: 0 allowed or nothing to ask, 1 not asked,
// 2 refused. There is no permission step here: both answer 0 at once, on the
// calling thread.
namespace notify {
using Status = int;
void Check(const std::function<void(Status)>& callback);
void Request(const std::function<void(Status)>& callback);
}  // namespace notify

}  // namespace ostrel::platform
