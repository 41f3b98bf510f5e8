// An application over a temporary folder with a fake platform (recorded
// notifications, open-at-login switch, launch kind, focus), a fake clock for
// its timers and the demo servers; the log is captured.
#pragma once

#include <QCoreApplication>
#include <QSettings>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/app.h"
#include "app/shell/startup.h"
#include "base/clock.h"
#include "base/log.h"
#include "demo/demo.h"
#include "harness_until.h"
#include "platform/login.h"
#include "platform/notifications.h"
#include "platform/passwords.h"
#include "store/store.h"
#include "temp_dir.h"
#include "ui/testing/harness.h"

namespace ostrel::app::testing {

using namespace std::chrono_literals;

struct Fixture {
  ui::Harness h;
  ostrel::testing::TempDir dir{"ostrel-app"};
  base::FakeClock clock;
  base::Logger logger;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::shared_ptr<platform::FakeNotifications> notes = std::make_shared<platform::FakeNotifications>();
  std::shared_ptr<platform::FakeOpenAtLogin> login = std::make_shared<platform::FakeOpenAtLogin>();
  bool launchedAtLogin = false;
  bool active = false;
  std::unique_ptr<demo::Server> srv;
  std::unique_ptr<App> app;
  // What the seams were asked.
  std::vector<std::string> composed, toasts;
  std::vector<std::set<int64_t>> conversationDrops;

  Fixture() {
    // Window geometry is kept in the application's settings: here, in the test's folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.file("qsettings")));
    logger.SetOutput([this](std::string_view line) {
      std::lock_guard l(mu);
      lines.emplace_back(line);
      cv.notify_all();
    });
    auto s = startDemo();
    EXPECT_TRUE(s) << (s ? "" : s.error().Text());
    if (s) srv = std::move(*s);
  }
  ~Fixture() {
    h.Flush();
    if (app) app->Close();
    app.reset();
    h.Flush();
    if (srv) srv->Close();
  }

  std::string dataDir() const { return dir.file("data"); }

  Options options() {
    std::filesystem::create_directories(dataDir());
    Options o;
    o.DataDir = dataDir();
    o.Passwords = std::make_shared<platform::MemoryPasswords>();
    o.Logger = &logger;
    o.Platform.Notifications = notes;
    o.Platform.Login = login;
    o.Platform.LaunchedAtLogin = [this] { return launchedAtLogin; };
    o.Platform.IsActive = [this] { return active; };
    o.Timings.Clock = &clock;
    o.EmbeddingServer = dir.file("no-server");
    return o;
  }

  // Settings stored before the application reads them.
  void storeSettings(const std::vector<std::pair<std::string, std::string>>& kv) {
    std::filesystem::create_directories(dataDir());
    auto st = store::Store::Open(dataDir() + "/mail.db");
    ASSERT_TRUE(st);
    for (auto& [k, v] : kv) ASSERT_TRUE((*st)->SetSetting(k, v));
    (void)(*st)->Close();
  }

  App& make(Options o) {
    if (!o.ShowToast) o.ShowToast = [this](const std::string& text) { toasts.push_back(text); };
    if (!o.ComposeLinks) o.ComposeLinks = [this](const std::string& url) { composed.push_back(url); };
    if (!o.DropConversations)
      o.DropConversations = [this](const std::set<int64_t>& ids) { conversationDrops.push_back(ids); };
    auto a = App::New(std::move(o));
    EXPECT_TRUE(a) << (a ? "" : a.error().Text());
    app = std::move(*a);
    return *app;
  }
  App& make() { return make(options()); }

  // Moves the application's clock and runs what fell due, on its timer
  // thread and then on the UI thread.
  void advance(base::Clock::duration d) {
    clock.Advance(d);
    app->core()->timerQueue->Flush();
    h.Flush();
  }

  // Processes events until pred holds, or fails after the limit.
  template <class P>
  bool until(P pred, std::chrono::seconds limit = 30s) {
    return ostrel::testing::RunUntil(h, std::move(pred), limit);
  }

  bool logged(const std::string& text, std::chrono::seconds limit = 10s) {
    std::unique_lock l(mu);
    return cv.wait_for(l, limit, [&] {
      for (auto& line : lines)
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }

  // Count of content invalidations (the conversations all dropped).
  int contentInvalidations() const {
    int n = 0;
    for (auto& s : conversationDrops) n += s.empty();
    return n;
  }
};

// The messages stored over every account's folders; -1 when the store
// cannot say.
inline int64_t storedMessages(store::Store& st) {
  auto accounts = st.Accounts();
  if (!accounts) return -1;
  int64_t n = 0;
  for (const auto& acc : *accounts) {
    auto folders = st.Folders(acc.ID);
    if (!folders) return -1;
    for (const auto& fo : *folders) n += fo.Total;
  }
  return n;
}

}  // namespace ostrel::app::testing
