// The walk's surroundings: the display, the home and the process
// environment the program runs in, made before its QApplication.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/app.h"
#include "app/shell/startup.h"
#include "harness_until.h"
#include "program.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::testing {

struct Walker {
  Display display;
  Home home;

  // The program's environment in this process: the test's display on the
  // xcb platform, its home, demo mode and a temporary folder of its own
  // (which must be empty again after quitting).
  void enter() {
    QProcessEnvironment env = home.Environment(display);
    for (const QString& k : env.keys()) setenv(k.toUtf8().constData(), env.value(k).toUtf8().constData(), 1);
    for (const char* v : {"XAUTHORITY", "WAYLAND_DISPLAY", "SESSION_MANAGER"}) unsetenv(v);
    setenv("OSTREL_DEMO", "1", 1);
    std::filesystem::create_directories(tmp());
    setenv("TMPDIR", tmp().c_str(), 1);
    // The desktop's opener records what it is handed instead of opening it.
    std::filesystem::path bin = home.dir().path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << openedLog() << "\"\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + (path ? path : "")).c_str(), 1);
  }
  std::string openedLog() const { return home.dir().file("opened.log"); }
  // What the desktop was asked to open, in order.
  std::vector<std::string> opened() const {
    std::ifstream in(openedLog());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string tmp() const { return home.dir().file("tmp"); }
};

// The path of the first shown text equal to text whose path holds part
// (menus left out); "" when none.
inline std::string PathOf(ui::Harness& h, const std::string& text, const std::string& part = "") {
  for (const ui::SeenText& t : h.Texts())
    if (t.kind != "menu" && t.text == text && t.path.find(part) != std::string::npos) return t.path;
  return "";
}

// The key paths of what shows under path, for a failure's message.
inline std::string PathsUnder(ui::Harness& h, const std::string& under) {
  std::string out;
  std::string last;
  for (const ui::SeenText& t : h.Texts()) {
    if (t.path.find(under) == std::string::npos || t.path == last) continue;
    last = t.path;
    out += t.path + " [" + t.text.substr(0, 40) + "]\n";
  }
  return out;
}

// Every item of the window's menu bar that runs something, submenus
// walked, as "Menu/Item" or "Menu/Sub/Item" in the order shown.
inline std::vector<std::pair<std::string, QAction*>> MenuBarItems(QWidget* window) {
  std::vector<std::pair<std::string, QAction*>> out;
  auto* bar = window ? window->findChild<QMenuBar*>() : nullptr;
  if (!bar) return out;
  auto plain = [](QString t) { return t.section('\t', 0, 0).remove('&').toStdString(); };
  std::function<void(QMenu*, const std::string&)> walk = [&](QMenu* m, const std::string& at) {
    for (QAction* it : m->actions()) {
      if (it->isSeparator()) continue;
      const std::string path = at + "/" + plain(it->text());
      if (it->menu()) walk(it->menu(), path);
      else out.emplace_back(path, it);
    }
  };
  for (QAction* m : bar->actions())
    if (m->menu()) walk(m->menu(), plain(m->text()));
  return out;
}

// The item at "Menu/Item" of the window's menu bar, as the platform's menu
// would show it (the native bar is outside the harness's reach); the first
// enabled one of that name, else the first; nullptr when none.
inline QAction* MenuBarItem(QWidget* window, const std::string& path) {
  QAction* found = nullptr;
  for (const auto& [at, it] : MenuBarItems(window)) {
    if (at != path) continue;
    if (it->isEnabled()) return it;
    if (!found) found = it;
  }
  return found;
}

// The program started in this process as main starts it, on real time and
// the system's theme, and the harness over its main window.
struct Started {
  ui::Harness h;
  std::unique_ptr<app::Program> program;
  app::App* a = nullptr;

  Started() {
    ui::SetClock(base::SystemClock());
    ui::SetThemeSource(nullptr);
  }
  ~Started() { stop(); }

  // The program made, without waiting for anything; adjust changes the
  // options before the application is made. a stays null when it fails.
  void launch(std::function<void(app::Options&)> adjust = {}) {
    auto p = app::Program::Start({}, std::move(adjust));
    ASSERT_TRUE(p) << p.error().Text();
    ASSERT_TRUE(*p) << "an earlier start took the arguments";
    program = std::move(*p);
    a = &program->app();
  }
  // launch, then the harness on the main window once it opens.
  void start(std::function<void(app::Options&)> adjust = {}) {
    launch(std::move(adjust));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(until([&] { return a->Window() != nullptr; })) << "the main window opens";
    h.Attach(*a->Window());
  }
  void stop() {
    h.Mount([] {});
    program.reset();
    a = nullptr;
  }

  // Runs the event loop until pred holds; false after the limit.
  template <class P>
  bool until(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return ostrel::testing::RunUntil(h, std::move(pred), limit);
  }
  // Lets the program run for d (animations, debounces, the page's paint).
  void rest(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    until([&] { return std::chrono::steady_clock::now() >= end; }, d + std::chrono::seconds(1));
  }
  std::string pathOf(const std::string& text, const std::string& part = "") { return PathOf(h, text, part); }
  std::string waitPath(const std::string& text, const std::string& part = "") {
    std::string p;
    until([&] { return !(p = pathOf(text, part)).empty(); });
    return p;
  }
  std::string paths(const std::string& under) { return PathsUnder(h, under); }
  void onMain() { h.Attach(*a->Window()); }
};

// Set by the walk's main while the tests run.
extern Walker* walker;

}  // namespace ostrel::testing
