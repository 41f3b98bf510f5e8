/*
 * Runs DesktopNotifications and LauncherBadge over a private D-Bus, with the receiving side played
 * by objects in the same process. Show leads to a Notify call that Recorder stores and answers
 * with an id; the resulting status comes back through the callback, and Invoke sends a click the
 * other way. Messages need event processing to arrive, so tests wait for a condition before
 * checking what was recorded. The permission functions are different: they must answer before they
 * return.
 */
#include "platform/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "private_bus.h"
#include "wait.h"

namespace ostrel::platform {
namespace {

using ostrel::testing::PrivateBus;
using ostrel::testing::WaitUntil;

// What is kept of one Notify call. The application name, icon and timeout are dropped.
struct Call {
  uint replaces;
  std::string summary, body;
  QStringList actions;
  QVariantMap hints;
};

// A notification server that records what it is asked to show.
class Recorder : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // Leaves out "body-markup", so by default a body must arrive unescaped. A test that wants markup
  // adds it before creating the client.
  QStringList caps{"actions", "body"};
  std::vector<Call> calls;
  // Ids start above zero because zero in the replaces argument means that nothing is replaced.
  uint next = 40;

 public slots:
  QStringList GetCapabilities() { return caps; }
  // QtDBus matches calls to this slot by its argument types, so they must stay those of the
  // notification protocol. A replacement keeps its id and does not advance the counter: a new one
  // gets 40, replacing 40 returns 40, and the next new one gets 41.
  uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int) {
    calls.push_back({replaces, summary.toStdString(), body.toStdString(), actions, hints});
    return replaces != 0 ? replaces : next++;
  }
};

// Listens for the launcher-entry signal.
class BadgeListener : public QObject {
  Q_OBJECT
 public:
  // Count and visibility of each update, in order of arrival.
  std::vector<std::pair<qint64, bool>> updates;
  QString app;
 public slots:
  void Update(const QString& uri, const QVariantMap& props) {
    app = uri;
    updates.emplace_back(props.value("count").toLongLong(), props.value("count-visible").toBool());
  }
};

// The bus comes first because the server connection is made from it during member initialisation.
// The object is registered before the service name, so a client that sees the name also finds the
// object.
struct Served {
  PrivateBus bus;
  QDBusConnection server = bus.Connect("server");
  Recorder recorder;
  Served() {
    EXPECT_TRUE(server.registerObject("/org/freedesktop/Notifications", &recorder, QDBusConnection::ExportAllSlots));
    EXPECT_TRUE(server.registerService("org.freedesktop.Notifications"));
  }
  void Invoke(uint id, const QString& action) {
    auto sig = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                          "ActionInvoked");
    sig << id << action;
    server.send(sig);
  }
};

// An empty result means no answer came in time, while a failed status is an answer. Callers
// therefore test the optional first and then the status inside it.
std::optional<base::Status> ShowAndWait(DesktopNotifications& n, Notification note) {
  std::optional<base::Status> result;
  n.Show(std::move(note), [&](base::Status st) { result = st; });
  if (!WaitUntil([&] { return result.has_value(); })) return std::nullopt;
  return result;
}

TEST(DesktopNotifications, TextsHintsAndGroupReplacement) {
  Served s;
  ASSERT_TRUE(s.bus.ok());
  DesktopNotifications n(s.bus.Connect("client"));

  auto first = ShowAndWait(n, {"Ana", "Factura <marzo>", "Hola & adiós", true, "new-mail", {}});
  ASSERT_TRUE(first && *first);
  // Same group as the first, which was answered with id 40, so this call must carry 40 in
  // replaces. The third has an empty group and must carry 0 although 40 is still shown.
  auto second = ShowAndWait(n, {"Luis", "", "Otra", false, "new-mail", {}});
  ASSERT_TRUE(second && *second);
  auto other = ShowAndWait(n, {"Aviso", "", "", false, "", {}});
  ASSERT_TRUE(other && *other);

  ASSERT_EQ(s.recorder.calls.size(), 3u);
  const Call& a = s.recorder.calls[0];
  EXPECT_EQ(a.summary, "Ana");
  EXPECT_EQ(a.body, "Factura <marzo>\nHola & adiós") << "no markup announced: sent as written";
  EXPECT_EQ(a.hints.value("suppress-sound").toBool(), true);
  EXPECT_TRUE(a.actions.contains("default"));
  EXPECT_EQ(a.replaces, 0u);
  EXPECT_FALSE(s.recorder.calls[1].hints.contains("suppress-sound"));
  EXPECT_EQ(s.recorder.calls[1].replaces, 40u) << "the group's shown one is replaced";
  EXPECT_EQ(s.recorder.calls[2].replaces, 0u);
  EXPECT_EQ(s.recorder.calls[2].body, "");
}

TEST(DesktopNotifications, BurstInAGroupStillReplaces) {
  Served s;
  ASSERT_TRUE(s.bus.ok());
  DesktopNotifications n(s.bus.Connect("client"));
  int done = 0;
  // All four are issued without waiting, so the later ones are asked for before the id of the
  // first is known. Luis and Eva never reach the server, yet their callbacks must still report
  // success or the count stays below 4.
  for (const char* who : {"Ana", "Luis", "Eva", "Leo"}) {
    n.Show({who, "", "", false, "new-mail", {}}, [&](base::Status st) {
      EXPECT_TRUE(st);
      ++done;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return done == 4; }));
  // The first is shown, the ones in between are superseded, the last replaces it.
  ASSERT_EQ(s.recorder.calls.size(), 2u);
  EXPECT_EQ(s.recorder.calls[0].summary, "Ana");
  EXPECT_EQ(s.recorder.calls[1].summary, "Leo");
  EXPECT_EQ(s.recorder.calls[1].replaces, 40u);
}

TEST(DesktopNotifications, MarkupIsEscapedWhereTheServerReadsIt) {
  Served s;
  ASSERT_TRUE(s.bus.ok());
  s.recorder.caps << "body-markup";
  DesktopNotifications n(s.bus.Connect("client"));
  auto r = ShowAndWait(n, {"<b>Ana</b>", "<a href=\"x\">y</a>", "1 < 2 & 'z'", false, "", {}});
  ASSERT_TRUE(r && *r);
  ASSERT_EQ(s.recorder.calls.size(), 1u);
  EXPECT_EQ(s.recorder.calls[0].summary, "<b>Ana</b>") << "the summary is never markup";
  // Each character is escaped exactly once: "<" becomes "&lt;" and not "&amp;lt;".
  EXPECT_EQ(s.recorder.calls[0].body, "&lt;a href=&quot;x&quot;&gt;y&lt;/a&gt;\n1 &lt; 2 &amp; &apos;z&apos;");
}

TEST(DesktopNotifications, DefaultActionRunsTheClickOnce) {
  Served s;
  ASSERT_TRUE(s.bus.ok());
  DesktopNotifications n(s.bus.Connect("client"));
  int clicks = 0, otherClicks = 0;
  ASSERT_TRUE(ShowAndWait(n, {"A", "", "", false, "", [&] { ++clicks; }}));
  ASSERT_TRUE(ShowAndWait(n, {"B", "", "", false, "", [&] { ++otherClicks; }}));
  // Only "default" counts as a click, and only the first time. Signals from one connection arrive
  // in order, so the click on 41 acts as a marker: once it has run, the three signals for 40 have
  // been handled and the count is final.
  s.Invoke(40, "other-action");
  s.Invoke(40, "default");
  s.Invoke(40, "default");
  s.Invoke(41, "default");
  ASSERT_TRUE(WaitUntil([&] { return otherClicks == 1; }));
  EXPECT_EQ(clicks, 1);
}

TEST(DesktopNotifications, WithoutAServerShowFails) {
  // The bus works but nobody owns the notification name, so the call itself fails.
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  DesktopNotifications n(bus.Connect("client"));
  auto r = ShowAndWait(n, {"A", "", "", false, "", {}});
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  EXPECT_EQ(r->error().Text().rfind("notifications: ", 0), 0u) << r->error().Text();

  // No connection was opened under this name, so the object is a disconnected one. The callback
  // must still be run, with a failure.
  DesktopNotifications noBus(QDBusConnection("none"));
  auto r2 = ShowAndWait(noBus, {"A", "", "", false, "", {}});
  ASSERT_TRUE(r2);
  EXPECT_FALSE(*r2);
}

TEST(LauncherBadge, CountShownAndHidden) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  QDBusConnection listen = bus.Connect("listener");
  BadgeListener l;
  // Empty service and path match any sender and any object path.
  ASSERT_TRUE(listen.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry", "Update", &l,
                             SLOT(Update(QString, QVariantMap))));
  LauncherBadge badge(bus.Connect("client"));
  badge.SetCount(5);
  // Zero hides the badge: the expected update is count 0 with count-visible false, after 5 with
  // true.
  badge.SetCount(0);
  ASSERT_TRUE(WaitUntil([&] { return l.updates.size() == 2; }));
  EXPECT_EQ(l.app, "application://dev.ostrel.mail.desktop");
  EXPECT_EQ(l.updates[0], std::make_pair(qint64{5}, true));
  EXPECT_EQ(l.updates[1], std::make_pair(qint64{0}, false));

  LauncherBadge(QDBusConnection("none")).SetCount(3);  // no bus: nothing, and no failure
}

TEST(Permission, CheckAndRequestAnswerZeroAtOnce) {
  std::vector<int> got;
  // The callbacks fill the vector with no wait in between, so they must run inside the calls.
  notify::Check([&](notify::Status s) { got.push_back(s); });
  notify::Request([&](notify::Status s) { got.push_back(s); });
  EXPECT_EQ(got, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace ostrel::platform

#include "notifications_test.moc"
