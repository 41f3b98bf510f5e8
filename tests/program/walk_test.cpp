// The program in demo mode, started as main starts it and driven like a
// person over its real windows on the test's own display.
#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/startup.h"
#include "base/io.h"
#include "demo/demo.h"
#include "mime/build.h"
#include "store/store.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"
#include "ui/webview/webview.h"
#include "walk.h"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<ui::Element*> kids(ui::Element* e) {
  if (auto* s = qobject_cast<ui::ScrollElement*>(e)) return s->Content().Children();
  return e->Children();
}

ui::Element* childOf(ui::Element* parent, const std::string& key) {
  if (!parent) return nullptr;
  for (ui::Element* k : kids(parent))
    if (k->KeyName() == key) return k;
  return nullptr;
}

// The first element under e keyed key that has a child keyed inner (a
// path's keys match at any depth, and a card's attachment can carry another
// card's number).
ui::Element* withChild(ui::Element* e, const std::string& key, const std::string& inner) {
  if (!e) return nullptr;
  for (ui::Element* k : kids(e)) {
    if (k->KeyName() == key && childOf(k, inner)) return k;
    if (ui::Element* f = withChild(k, key, inner)) return f;
  }
  return nullptr;
}

// A person's click in the middle of e.
void click(ui::Element* e) {
  QPointF at(e->width() / 2.0, e->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, e->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(e, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, e->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
  QApplication::sendEvent(e, &release);
}

std::string bodiesSeen(app::App& a) {
  std::string s;
  for (auto& [id, b] : a.reader.bodies.Peek())
    s += std::to_string(id) + (b->web.Peek() ? " web " : " none ") + std::to_string(b->height.Peek()) + "; ";
  return s;
}

// The program and the harness over its windows.
struct Walk {
  ui::Harness h;
  std::unique_ptr<app::Program> program;
  app::App* a = nullptr;

  Walk() {
    // The program runs on real time and the system's theme.
    ui::SetClock(base::SystemClock());
    ui::SetThemeSource(nullptr);
  }
  ~Walk() {
    h.Mount([] {});
    program.reset();
  }

  void start(std::vector<std::string> args = {}) {
    auto p = app::Program::Start(std::move(args));
    ASSERT_TRUE(p) << p.error().Text();
    ASSERT_TRUE(*p) << "an earlier start took the arguments";
    program = std::move(*p);
    a = &program->app();
  }

  // Runs the event loop until pred holds; false after the limit.
  template <class P>
  bool until(P pred, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      h.Flush();
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
  }
  // Lets the program run for d (animations, debounces, the page's paint).
  void rest(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    until([&] { return std::chrono::steady_clock::now() >= end; }, d + 1s);
  }

  // The key paths of what shows under path, for a failure's message.
  std::string paths(const std::string& under) {
    std::string out;
    std::string last;
    for (const ui::SeenText& t : h.Texts()) {
      if (t.path.find(under) == std::string::npos || t.path == last) continue;
      last = t.path;
      out += t.path + " [" + t.text.substr(0, 40) + "]\n";
    }
    return out;
  }

  // Every stored message (the demo store is small).
  std::vector<store::Message> messages() {
    std::vector<int64_t> ids;
    for (int64_t id = 1; id <= 400; ++id) ids.push_back(id);
    auto ms = a->Store()->Messages(ids);
    return ms ? *ms : std::vector<store::Message>{};
  }
  std::vector<store::Message> withSubject(const std::string& subject) {
    std::vector<store::Message> out;
    for (auto& m : messages())
      if (m.Subject == subject) out.push_back(m);
    return out;
  }
  store::Message first(const std::string& subject) {
    auto ms = withSubject(subject);
    return ms.empty() ? store::Message{} : ms.front();
  }
};


TEST(Walk, DemoModeLikeAPerson) {
  ASSERT_NE(walker, nullptr);
  Walk w;
  w.start();
  demo::Server* srv = w.program->demo();
  ASSERT_NE(srv, nullptr) << "OSTREL_DEMO starts demo mode";

  // ---- Start: the main window on the display, the demo mail synced ----
  ASSERT_TRUE(w.until([&] { return w.a->Window() != nullptr; })) << "the main window opens";
  w.h.Attach(*w.a->Window());
  ASSERT_TRUE(w.until([&] { return walker->display.Count("Ostrel") == 1; })) << walker->display.Listing();
  ASSERT_TRUE(w.until([&] { return w.messages().size() >= 13; }, 30s)) << w.messages().size();

  // ---- Read the four-message thread ----
  {
    SCOPED_TRACE("read the thread");
    auto thread = w.withSubject("Re: Q3 roadmap review");
    ASSERT_EQ(thread.size(), 3u);
    const int64_t id = thread.front().ThreadID;
    const std::string row = "thread-" + std::to_string(id);
    ASSERT_TRUE(w.until([&] { return w.h.Exists(row); })) << "the conversation is listed";
    w.h.Click(row);
    ASSERT_TRUE(w.until([&] { return w.a->reader.messages.Peek().size() == 4; })) << "the reader shows four messages";
    // The read ones in the middle are folded; each card opened shows its
    // body as a page in a real web view.
    if (w.h.Exists("reader/folded")) w.h.Click("reader/folded");
    for (const store::Message& m : w.a->reader.messages.Peek()) {
      if (w.a->reader.expanded.Has(m.ID)) continue;
      auto header = [&] {
        return childOf(withChild(w.h.Find("reader/conversation"), std::to_string(m.ID), "header"), "header");
      };
      ASSERT_TRUE(w.until([&] { return header() != nullptr; })) << m.ID << "\n" << w.paths("reader");
      click(header());
      w.h.Flush();
      EXPECT_TRUE(w.a->reader.expanded.Has(m.ID)) << m.ID;
    }
    ASSERT_TRUE(w.until([&] {
      auto& bodies = w.a->reader.bodies.Peek();
      if (bodies.size() != 4) return false;
      for (auto& [mid, b] : bodies)
        if (!b->web.Peek() || b->height.Peek() <= 120) return false;
      return true;
    })) << "four bodies in web views that reported their height: " << bodiesSeen(*w.a);
    ASSERT_TRUE(w.until([&] {
      for (auto& m : w.messages())
        if (m.ThreadID == id && !m.Seen) return false;
      return true;
    })) << "the unread message is marked read";
  }

  // ---- Quit: within the shutdown bound, no temporary files left ----
  {
    SCOPED_TRACE("quit");
    QTimer::singleShot(0, [&] { w.a->Quit(); });
    auto t0 = std::chrono::steady_clock::now();
    (void)QApplication::exec();
    w.h.Mount([] {});
    w.program.reset();
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(walker->tmp())) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << ::testing::PrintToString(left);
  }
}

}  // namespace
}  // namespace ostrel::testing
