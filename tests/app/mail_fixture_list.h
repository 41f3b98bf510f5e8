// The application with the demo account synced and the main window's
// content mounted in the harness; shared by the list and window tests.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "app/shell/startup.h"
#include "app_fixture.h"

namespace ostrel::app::testing {

struct MailFixture : Fixture {
  store::Account account;

  // The mounted view reads the application: it goes first.
  ~MailFixture() {
    h.Mount([] {});
    h.Flush();
  }

  // Adds the demo account, starts the engine and mounts the window's content.
  App& open(QSize size = QSize(1280, 800), Options o = {}, const std::function<void(App&)>& before = {}) {
    App& a = o.DataDir.empty() ? make() : make(std::move(o));
    if (before) before(a);
    auto acc = addDemoAccount(a, *srv);
    EXPECT_TRUE(acc) << (acc ? "" : acc.error().Text());
    if (acc) account = *acc;
    h.Mount([&a] { a.View(); }, size);
    EXPECT_TRUE(a.Start());
    return a;
  }

  // Waits until the list shows at least n conversations; the engine's
  // events reach the list after their debounce on the fake clock.
  bool listed(size_t n, std::chrono::seconds limit = 30s) {
    return until(
        [&] {
          advance(150ms);
          return app->mailList->list.threads.Peek().size() >= n;
        },
        limit);
  }

  // Waits until the list's page is the one loaded for that query.
  bool waitForQuery(const std::string& query) {
    return until([&] {
      advance(150ms);
      auto p = app->mailList->list.page.Peek();
      return p && p->key.View.Query == query;
    });
  }

  // The rows' keys in order, as "thread-<id>".
  std::string threadPath(int64_t id) const { return "thread-" + std::to_string(id); }

  static std::string shotDir() {
    std::string dir = OSTREL_APP_SHOT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
  }

  // The window in both themes at this size, as <name>-<w>x<h>-light/dark.png.
  void shots(const std::string& name) {
    QSize s = h.Root().size();
    for (bool dark : {false, true}) {
      h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      h.Flush();
      EXPECT_TRUE(h.Screenshot(fmt::format("{}/{}-{}x{}-{}.png", shotDir(), name, s.width(), s.height(),
                                           dark ? "dark" : "light")));
    }
    h.SetTheme(ui::Theme::Light());
    h.Flush();
  }
};

}  // namespace ostrel::app::testing
