// Desktop notifications and the launcher count over D-Bus.
#ifndef _WIN32

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "base/format.h"
#include "platform/notifications.h"

namespace ostrel::platform {
namespace {

// Notifications go out as asynchronous Notify calls, so the caller does not wait for the bus. The
// first ones are held until the server has said whether it reads markup. Within a group one call
// is in flight at a time, because the id in its reply is what the next one replaces. The same ids
// key the click handlers, which are dropped on a click, a close or a replacement. The launcher
// count is a separate broadcast that gets no reply.
const QString kService = "org.freedesktop.Notifications";
const QString kPath = "/org/freedesktop/Notifications";
const QString kInterface = "org.freedesktop.Notifications";

}  // namespace

// Without a bus the object can still be used: no signals are hooked up, and Show reports the
// failure through done.
DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
  if (bus_.isConnected()) {
    bus_.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(ActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(NotificationClosed(uint, uint)));
  }
}

void DesktopNotifications::Show(Notification n, std::function<void(base::Status)> done) {
  if (!bus_.isConnected()) {
    if (done) done(base::Fail(base::Error("notifications: no session bus")));
    return;
  }
  if (caps_ == Caps::Known) {
    Send({std::move(n), std::move(done)});
    return;
  }
  waiting_.push_back({std::move(n), std::move(done)});
  // Later requests only join waiting_; the reply already under way sends them all, in order.
  if (caps_ == Caps::Asking) return;
  caps_ = Caps::Asking;
  // Asked once, without blocking, so texts are escaped only where markup is read.
  auto msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
  auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(msg), this);
  connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    QDBusPendingReply<QStringList> reply = *call;
    call->deleteLater();
    // An error counts as no markup: the waiting texts go out unescaped, and caps_ falls back to
    // Unknown so the next Show asks again.
    markup_ = !reply.isError() && reply.value().contains("body-markup");
    caps_ = reply.isError() ? Caps::Unknown : Caps::Known;
    // Moved to a local first: Send can run a done callback, and after an error a Show from there
    // appends to waiting_, which must not change under the loop.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& p : waiting) Send(std::move(p));
  });
}

void DesktopNotifications::Send(Pending p) {
  // Only the newest request of a busy group is kept. With A in flight, B is queued, then C takes
  // its place and B's done gets success; when A's reply brings id 7, C is sent replacing 7.
  if (!p.n.group.empty() && groupBusy_[p.n.group]) {
    auto it = nextByGroup_.find(p.n.group);
    // Superseded before it was shown: replaced, as it would have been.
    if (it != nextByGroup_.end() && it->second.done) it->second.done({});
    nextByGroup_[p.n.group] = std::move(p);
    return;
  }
  if (!p.n.group.empty()) groupBusy_[p.n.group] = true;
  std::string body;
  for (const std::string* line : {&p.n.subtitle, &p.n.body}) {
    if (line->empty()) continue;
    if (!body.empty()) body += "\n";
    body += markup_ ? EscapeMarkup(*line) : *line;
  }
  QVariantMap hints;
  if (p.n.silent) hints.insert("suppress-sound", true);
  // Zero asks for a new notification, as for an empty group or one with nothing on screen.
  uint replaces = 0;
  if (!p.n.group.empty()) {
    auto it = shownByGroup_.find(p.n.group);
    if (it != shownByGroup_.end()) replaces = it->second;
  }
  auto msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  // The argument types make up the D-Bus signature of Notify, so replaces has to stay a uint and
  // hints a variant map.
  msg << QString("Ostrel") << replaces << QString() << QString::fromStdString(p.n.title) << QString::fromStdString(body)
      << QStringList{"default", ""} << hints << -1;
  auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(msg), this);
  std::string group = p.n.group;
  auto click = std::move(p.n.onClick);
  auto done = std::move(p.done);
  connect(w, &QDBusPendingCallWatcher::finished, this,
          [this, group, replaces, click = std::move(click), done = std::move(done)](QDBusPendingCallWatcher* call) {
            QDBusPendingReply<uint> reply = *call;
            call->deleteLater();
            if (reply.isError()) {
              if (done) done(base::Fail(base::Errorf("notifications: %s", reply.error().message().toStdString())));
            } else {
              uint id = reply.value();
              // The server may answer with a new id instead of reusing the old one; the old id's
              // handler would then stay behind.
              if (replaces != 0 && replaces != id) clicks_.erase(replaces);
              if (!group.empty()) shownByGroup_[group] = id;
              if (click) clicks_[id] = click;
              else clicks_.erase(id);
              if (done) done({});
            }
            if (group.empty()) return;
            // Cleared before the queued request is sent, or Send would find the group busy and
            // queue it again. This also runs after an error, so one failed call does not block its
            // group.
            groupBusy_.erase(group);
            auto next = nextByGroup_.find(group);
            if (next == nextByGroup_.end()) return;
            Pending queued = std::move(next->second);
            nextByGroup_.erase(next);
            Send(std::move(queued));
          });
}

void DesktopNotifications::ActionInvoked(uint id, const QString& action) {
  // Ids without a handler here are ignored, such as those of other programs, since the signal
  // reaches all listeners.
  if (action != "default") return;
  auto it = clicks_.find(id);
  if (it == clicks_.end()) return;
  // Taken out first: a click runs once, even if the server repeats itself.
  auto click = std::move(it->second);
  clicks_.erase(it);
  click();
}

void DesktopNotifications::NotificationClosed(uint id, uint) {
  clicks_.erase(id);
  // Forgetting the id makes the group's next notification a new one instead of a replacement of a
  // closed one.
  for (auto it = shownByGroup_.begin(); it != shownByGroup_.end(); ++it) {
    if (it->second == id) {
      shownByGroup_.erase(it);
      break;
    }
  }
}

LauncherBadge::LauncherBadge(QDBusConnection bus, std::string desktopId)
    : bus_(bus), desktopId_(std::move(desktopId)) {}

// A count of 5 is sent as 5 and visible; 0 or -3 is sent as 0 and hidden. The cast fixes the D-Bus
// type at 64 bits.
void LauncherBadge::SetCount(int count) {
  if (!bus_.isConnected()) return;
  auto msg = QDBusMessage::createSignal("/dev/ostrel/mail/launcher", "com.canonical.Unity.LauncherEntry", "Update");
  QVariantMap props;
  props.insert("count", static_cast<qint64>(count > 0 ? count : 0));
  props.insert("count-visible", count > 0);
  msg << QString::fromStdString("application://" + desktopId_) << props;
  bus_.send(msg);
}

std::unique_ptr<Notifications> NewSystemNotifications(QObject* parent) {
  return std::make_unique<DesktopNotifications>(QDBusConnection::sessionBus(), parent);
}

// The widget is not needed: the launcher entry is found by desktop id, not by window.
std::unique_ptr<Badge> NewSystemBadge(QWidget*) { return std::make_unique<LauncherBadge>(); }

}  // namespace ostrel::platform

#endif
