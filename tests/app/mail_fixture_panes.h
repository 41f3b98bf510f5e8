// The side panes over a running application: the demo account synced by
// the real engine, the panes mounted through the harness, and endpoints a
// test can slow down, fail or count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/app.h"
#include "app/shell/startup.h"
#include "app_fixture.h"
#include "ui/core/dispatch.h"

namespace ostrel::app::testing {

// A gate a load waits at until the test opens it (or its context ends).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  void Open() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  // True when opened, false when ctx ended first.
  bool Wait(const base::Context& ctx) {
    ++waiting;
    std::unique_lock l(mu);
    while (!open) {
      if (ctx.Ended()) return false;
      cv.wait_for(l, std::chrono::milliseconds(5));
    }
    return true;
  }
};

struct PanesFixture : Fixture {
  App* a = nullptr;
  store::Account account;

  explicit PanesFixture(const std::function<void(Options&)>& tweak = {}) {
    Options o = options();
    if (tweak) tweak(o);
    a = &make(std::move(o));
    auto acc = addDemoAccount(*a, *srv);
    EXPECT_TRUE(acc) << (acc ? "" : acc.error().Text());
    if (acc) account = *acc;
  }

  // The panes' views go before the application they hold on to.
  ~PanesFixture() { h.Mount([] {}); }

  // Mounts what build makes, with the application's UI queue bound to it.
  void mount(const ui::Builder& build, QSize size = QSize(1000, 700)) {
    h.Mount(
        [this, build] {
          a->core()->attach(ui::PostTo(ui::CurrentScope()));
          // The main window's backdrop, which the sections draw on.
          ui::Column(ui::Style().FullSize().Background(ui::Color(ui::Role::Background)).Color(ui::Color(ui::Role::Text)),
                     build);
        },
        size);
  }

  // Starts the engine and waits for the 13 demo messages and the sidebar's accounts.
  void startMail() {
    ASSERT_TRUE(a->Start());
    ASSERT_TRUE(until([&] { return stored() == 13; })) << stored();
    ASSERT_TRUE(until([&] { return !a->accounts.Peek().empty(); }));
  }

  // Like until, without waiting for loads to end (one may be held on purpose).
  template <class P>
  bool spin(P pred, std::chrono::seconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  int64_t stored() { return storedMessages(*a->Store()); }

  // The stored conversation whose newest message has the subject.
  int64_t threadOf(const std::string& subject) {
    store::View all;
    auto list = a->Store()->Threads(base::Context::Background(), all, 100);
    if (!list) return 0;
    for (auto& t : *list)
      if (t.Latest.Subject == subject) return t.Latest.ThreadID;
    return 0;
  }

  std::vector<store::Message> messagesOf(int64_t thread) {
    auto m = a->Store()->Thread(thread);
    return m ? *m : std::vector<store::Message>{};
  }

  // An endpoint over load, answering through the application's UI queue
  // and timed by its clock, as the application's own are.
  template <class K, class V>
  std::shared_ptr<query::Endpoint<K, V>> endpoint(std::function<base::Result<V>(const base::Context&, const K&)> load) {
    std::weak_ptr<Core> wc = a->core();
    return std::make_shared<query::Endpoint<K, V>>(
        [wc](std::function<void()> fn) {
          if (auto c = wc.lock()) c->update(std::move(fn));
        },
        std::move(load), clock);
  }

  std::string shots() {
    std::string dir = OSTREL_APP_SHOT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
  }

  // Writes the mounted window in light and dark as "<name>-light.png" and "-dark.png".
  void shoot(const std::string& name) {
    for (bool dark : {false, true}) {
      h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      h.Flush();
      EXPECT_TRUE(h.Screenshot(shots() + "/" + name + (dark ? "-dark.png" : "-light.png")));
    }
    h.SetTheme(ui::Theme::Light());
    h.Flush();
  }
};

}  // namespace ostrel::app::testing
