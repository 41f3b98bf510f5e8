// The operations window over the demo account: one window, its refresh on
// the fake clock, and what closing it stops.
#include <filesystem>

#include "app/app_fixture.h"
#include "app/settings/operations_window.h"

namespace ostrel::app {
namespace {

using testing::Fixture;

TEST(OperationsWindow, OneWindowRefreshedWhileOpen) {
  Fixture f;
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  a.log->Printf("first line");

  a.ops->open();
  ui::Window* w = a.ops->win.get();
  ASSERT_NE(w, nullptr);
  a.ops->open();
  EXPECT_EQ(a.ops->win.get(), w);  // raised, not made again
  ASSERT_TRUE(f.until([&] { return a.ops->logs.Peek().find("first line") != std::string::npos; }));
  f.h.Flush();

  // A refresh that finds nothing new builds no rows again.
  a.log->Printf("one more line");
  int renders = a.ops->renders;
  f.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(f.until([&] { return a.ops->logs.Peek().find("one more line") != std::string::npos; }));
  f.h.Flush();
  EXPECT_EQ(a.ops->renders, renders);

  const std::string dir = OSTREL_APP_SHOT_DIR;
  std::filesystem::create_directories(dir);
  for (int tab : {0, 1, 2}) {
    a.ops->tab.Set(tab);
    for (bool dark : {false, true}) {
      f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      f.h.Flush();
      EXPECT_TRUE(ui::Harness::ScreenshotWindow(
          *w, dir + "/operations-" + std::to_string(tab) + (dark ? "-dark.png" : "-light.png")));
    }
  }

  // Closed: the ticker is gone and the window with it.
  w->Close();
  EXPECT_EQ(a.ops->ticker, nullptr);
  ASSERT_TRUE(f.until([&] { return a.ops->win == nullptr; }));
  size_t pending = a.core()->timerQueue->Pending();
  f.advance(std::chrono::seconds(5));
  EXPECT_LE(a.core()->timerQueue->Pending(), pending);
  // Reopening shows the last values at once.
  std::string last = a.ops->logs.Peek();
  a.ops->open();
  EXPECT_EQ(a.ops->logs.Peek(), last);
  EXPECT_NE(a.ops->win, nullptr);
}

}  // namespace
}  // namespace ostrel::app
