/*
 * Runs the start-up and shutdown paths of the app against a test fixture: the demo folder, the
 * .env file, mailto links, showing or hiding the window, a second start, the demo account and
 * Close. Most tests fill in a Fixture, build an App from it with make and then call Open, so
 * stored settings, options and the launch flag must be in place before make. Work that is posted
 * or comes from other threads shows its results only once the test pumps the loop with Flush or
 * until. Delays run on a fake clock that the tests advance themselves.
 */
#include <stdlib.h>

#include <QDir>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/app_fixture.h"
#include "app/assistants/assistants.h"
#include "base/event.h"
#include "platform/single_instance.h"
#include "ui/core/style.h"

namespace ostrel::app::testing {
namespace {

namespace fs = std::filesystem;

// Adds up the folder totals of all accounts. A failed read gives -1, which no real sum can equal,
// so a caller that polls for a count goes on waiting instead of taking the failure for an empty
// store.
int64_t storedMessages(store::Store& st) {
  auto accounts = st.Accounts();
  if (!accounts) return -1;
  int64_t n = 0;
  for (auto& a : *accounts) {
    auto folders = st.Folders(a.ID);
    if (!folders) return -1;
    for (auto& f : *folders) n += f.Total;
  }
  return n;
}

TEST(DemoFolder, EmptiedWithoutFollowingLinks) {
  ostrel::testing::TempDir dir;
  fs::path demo = dir.path() / "demo";
  fs::path outside = dir.path() / "outside";
  fs::create_directories(demo / "cache" / "deep");
  fs::create_directories(outside);
  std::ofstream(demo / "mail.db") << "x";
  std::ofstream(demo / "cache" / "deep" / "m.eml") << "x";
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_symlink(outside, demo / "link-to-folder");
  fs::create_symlink(outside / "keep.txt", demo / "link-to-file");

  ASSERT_TRUE(resetDemoFolder(demo.string()));
  EXPECT_TRUE(fs::is_directory(demo));
  EXPECT_TRUE(fs::is_empty(demo));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A "demo" that is itself a link is unlinked, never entered.
  fs::remove(demo);
  fs::create_symlink(outside, demo);
  ASSERT_TRUE(resetDemoFolder(demo.string()));
  // symlink_status looks at the link itself. A plain exists would follow it, and would report a
  // dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(demo)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // Nothing there is no failure.
  EXPECT_TRUE(resetDemoFolder((dir.path() / "none").string()));
}

// The first argument is the version, and an empty one means a development build. With "1.4.0" the
// call still succeeds but the variable stays unset, so the caller cannot tell a skipped file from
// a loaded one by the result.
TEST(DotEnv, ReadOnlyInADevelopmentBuild) {
  ostrel::testing::TempDir dir;
  std::ofstream(dir.file(".env")) << "OSTREL_APP_TEST_DOTENV=si\n";
  // A value inherited from the environment would make the first check fail for the wrong reason.
  unsetenv("OSTREL_APP_TEST_DOTENV");
  ASSERT_TRUE(loadDotEnv("1.4.0", dir.path().string()));
  EXPECT_EQ(getenv("OSTREL_APP_TEST_DOTENV"), nullptr);
  ASSERT_TRUE(loadDotEnv("", dir.path().string()));
  ASSERT_NE(getenv("OSTREL_APP_TEST_DOTENV"), nullptr);
  EXPECT_STREQ(getenv("OSTREL_APP_TEST_DOTENV"), "si");
  unsetenv("OSTREL_APP_TEST_DOTENV");

  // A file that is there but malformed is an error, while a folder without one is not.
  std::ofstream(dir.file(".env")) << "not a line\n";
  EXPECT_FALSE(loadDotEnv("", dir.path().string()));
  EXPECT_TRUE(loadDotEnv("", dir.file("missing")));
}

TEST(URLs, OnlyMailtoInAnyCaseReachesTheComposerUnchanged) {
  struct Case {
    const char* url;
    bool taken;
  } cases[] = {
      {"mailto:ana@example.org", true},
      {"MAILTO:Ana@Example.org?subject=Hola", true},
      {"MailTo:", true},
      {"mailto", false},
      {"mailtoana@example.org", false},
      {"https://example.org/mailto:ana", false},
      {"", false},
  };
  Fixture f;
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  std::vector<std::string> want;
  for (const Case& c : cases) {
    EXPECT_EQ(isMailto(c.url), c.taken) << c.url;
    openURL(a, c.url);
    if (c.taken) want.push_back(c.url);
  }
  // They are posted, wait for the first sidebar data, then open in arrival order.
  EXPECT_TRUE(f.composed.empty());
  f.h.Flush();  // the first sidebar data
  EXPECT_TRUE(a.events->sidebarLoaded);
  EXPECT_EQ(f.composed, want);
  EXPECT_TRUE(a.links->pendingMailto.empty());
  // Later ones open as soon as they come up.
  openURL(a, "mailto:luis@example.org");
  // With the sidebar already loaded, this flush only has to deliver the posted call.
  f.h.Flush();
  EXPECT_EQ(f.composed.back(), "mailto:luis@example.org");
}

// Both conditions are needed to start hidden: the setting "on" with a launch by hand still shows
// the window, and so does a launch at login with "off". The window is created in all four cases,
// hidden or not. Each case takes a new Fixture because the settings are read from its store.
TEST(Open, StartHiddenOnlyForALaunchAtLogin) {
  struct Case {
    const char* startHidden;
    bool atLogin;
    bool visible;
  } cases[] = {{"on", true, false}, {"on", false, true}, {"off", true, true}, {"off", false, true}};
  for (const Case& c : cases) {
    Fixture f;
    f.storeSettings({{"startHidden", c.startHidden}});
    f.launchedAtLogin = c.atLogin;
    App& a = f.make();
    ASSERT_TRUE(a.Open());
    f.h.Flush();
    ASSERT_NE(a.Window(), nullptr);
    EXPECT_EQ(a.Window()->Widget()->isVisible(), c.visible) << c.startHidden << " " << c.atLogin;
  }
}

TEST(Open, EngineThatCannotStartLeavesTheWindowOpen) {
  Fixture f;
  App& a = f.make();
  // With the store closed the engine cannot read its accounts.
  (void)a.Store()->Close();
  // Open reports the engine's failure but does not undo the window, so the user still has
  // something on screen.
  auto st = a.Open();
  EXPECT_FALSE(st);
  ASSERT_NE(a.Window(), nullptr);
  EXPECT_TRUE(a.Window()->IsOpen());
  EXPECT_TRUE(a.Window()->Widget()->isVisible());
}

TEST(Open, ASecondStartShowsTheFirstWindow) {
  Fixture f;
  // The window has to start hidden, so that its appearing later can only come from
  // onSecondInstance.
  f.storeSettings({{"startHidden", "on"}});
  f.launchedAtLogin = true;
  App& a = f.make();
  platform::SingleInstance::Options so;
  so.dir = f.dir.file("run");
  fs::create_directories(so.dir);
  so.name = "ostrel-app-test";
  // Claim has three outcomes: an error, a non-null instance for the first copy, and a success
  // holding null for a copy that found another one running. The thread below turns that last one
  // into outcome 1.
  auto first = platform::SingleInstance::Claim(so);
  ASSERT_TRUE(first && *first);
  (*first)->onSecondInstance = [&] { a.Show(); };
  ASSERT_TRUE(a.Open());
  f.h.Flush();
  ASSERT_FALSE(a.Window()->Widget()->isVisible());

  // The second start runs its hand-over on a thread of its own, since it
  // waits for the first copy's answer, which needs this event loop.
  std::atomic<int> outcome{-1};
  std::thread second([&] {
    auto r = platform::SingleInstance::Claim(so);
    outcome = r && !*r ? 1 : 0;
  });
  // until keeps this event loop turning, which both shows the window and lets the second claim get
  // its answer. Waiting for outcome as well means that join finds the thread practically finished.
  EXPECT_TRUE(f.until([&] { return a.Window()->Widget()->isVisible() && outcome != -1; }));
  second.join();
  EXPECT_EQ(outcome, 1);
}

TEST(StartUp, DemoAccountSyncsAndTheWindowShowsItsMail) {
  Fixture f;
  Options o = f.options();
  auto pw = std::make_shared<platform::MemoryPasswords>();
  o.Passwords = pw;
  App& a = f.make(std::move(o));
  EXPECT_EQ(a.opts.Updater, nullptr);
  auto acc = addDemoAccount(a, *f.srv);
  ASSERT_TRUE(acc) << acc.error().Text();
  auto stored = a.Store()->Accounts();
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].Name, "Demo");
  EXPECT_EQ((*stored)[0].Auth, "");
  EXPECT_EQ((*stored)[0].Color, "#4f46e5");
  EXPECT_EQ((*stored)[0].IMAP.Security, "none");
  EXPECT_EQ((*stored)[0].SMTP.Security, "none");
  // The stored account carries the demo server's address, while its password is looked up in pw
  // under the new account's ID.
  EXPECT_EQ((*stored)[0].Email, f.srv->Email);
  // The password lives only in memory.
  EXPECT_EQ(a.Passwords(), pw);
  auto secret = pw->Get(acc->ID);
  ASSERT_TRUE(secret);
  EXPECT_EQ(*secret, f.srv->Password);

  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(a.Window()->Widget()->isVisible());
  // The sum covers every folder of the account, not just the inbox. On a timeout the count reached
  // is printed.
  EXPECT_TRUE(f.until([&] { return storedMessages(*a.Store()) == 13; })) << storedMessages(*a.Store());
  // The engine's events reload the list on screen (150 ms on the fake clock).
  EXPECT_TRUE(f.until([&] {
    f.advance(150ms);
    return a.mailQueries.mailbox->Request(a.mailList->currentMailbox()).Data->Threads.size() >= 5;
  }));
  f.h.Flush();

  const std::string dir = OSTREL_APP_SHOT_DIR;
  fs::create_directories(dir);
  for (bool dark : {false, true}) {
    f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
    f.h.Flush();
    EXPECT_TRUE(ui::Harness::ScreenshotWindow(*a.Window(), dir + (dark ? "/main-dark.png" : "/main-light.png")));
  }
}

// The Waiting hook runs inside Close, at the moment it starts to wait for background work, and
// notes the state of each part. Comparing the whole vector also proves that the hook ran exactly
// once.
TEST(Close, KeepsItsOrderAndBoundsTheBackgroundWait) {
  Fixture f;
  Options o = f.options();
  std::vector<std::string> order;
  // The hook is set in the options before the App exists, so it goes through this pointer, which
  // is filled in right after make.
  App* app = nullptr;
  o.Timings.Waiting = [&] {
    // By now the assistant runs are stopped, the background context is
    // cancelled, the timers are stopped and the store is still open.
    order.push_back(app->assistants->runner.context().Ended() ? "assistants stopped" : "assistants running");
    order.push_back(app->core()->cancelled() ? "wait after cancel" : "wait before cancel");
    order.push_back(app->Store()->SetSetting("probe", "1") ? "store open" : "store closed");
    f.clock.Advance(3s);  // the stuck task below holds the wait to its bound
  };
  App& a = f.make(std::move(o));
  app = &a;
  ASSERT_TRUE(a.Open());

  base::Event release;
  std::atomic<bool> started{false};
  ASSERT_TRUE(a.go([&] {
    started = true;
    release.Wait();
  }));
  // The task must already be blocked in release.Wait when Close begins, or there would be nothing
  // to hold up the wait.
  ASSERT_TRUE(f.until([&] { return started.load(); }));
  bool ran = false;
  // Due after 1 s. The clock moves 3 s during Close and 2 s after it, so a timer that had survived
  // would have fired.
  a.after(1s, [&] { ran = true; });

  a.Close();
  // Only now can the task end. Setting the event before Close would let the wait finish early and
  // never reach its bound.
  release.Set();
  EXPECT_EQ(order, (std::vector<std::string>{"assistants stopped", "wait after cancel", "store open"}));
  EXPECT_TRUE(f.logged("quit without waiting for the work in the background"));
  // Work refused once closing, delayed calls dropped.
  EXPECT_FALSE(a.go([] {}));
  f.advance(2s);
  EXPECT_FALSE(ran);

  // A labelled operation after Close gets the store's error, logged and shown.
  std::shared_ptr<store::Store> st = a.Store();
  a.run("Guardar el ajuste", [st] { return st->SetSetting("x", "y"); });
  EXPECT_TRUE(f.logged("Guardar el ajuste: "));
  EXPECT_TRUE(f.until([&] { return !f.toasts.empty(); }));
  // rfind with position 0 is a prefix test: the label must open the toast, and the store's own
  // error text follows it.
  EXPECT_EQ(f.toasts.back().rfind("Guardar el ajuste: ", 0), 0u);
  EXPECT_TRUE(base::Is(st->SetSetting("x", "y").error(), store::ErrClosed));
}

}  // namespace
}  // namespace ostrel::app::testing
