// The demo account (and, when asked, a second account on demo servers of
// its own) synced, with the main window's content mounted in the harness;
// shared by the reader, menu, menu bar and shortcut tests.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/startup.h"
#include "app_fixture.h"
#include "demo/demo.h"
#include "store/store.h"
#include "ui/theme.h"

namespace ostrel::app::testing {

struct MenuMail {
  Fixture f;
  App* app = nullptr;
  store::Account account;
  std::unique_ptr<demo::Server> other;
  store::Account otherAccount;

  explicit MenuMail(bool twoAccounts = false) : MenuMail({{"markRead", "off"}}, twoAccounts) {}
  // options changes the application's options before it is made.
  MenuMail(const std::vector<std::pair<std::string, std::string>>& settings, bool twoAccounts,
           const std::function<void(Options&)>& options = {}) {
    f.storeSettings(settings);
    Options o = f.options();
    if (options) options(o);
    app = &f.make(std::move(o));
    auto acc = addDemoAccount(*app, *f.srv);
    EXPECT_TRUE(acc) << (acc ? "" : acc.error().Text());
    if (acc) account = *acc;
    if (twoAccounts) {
      auto srv = demo::Server::Start("sam@ostrel.example", "otra", true);
      EXPECT_TRUE(srv) << (srv ? "" : srv.error().Text());
      if (srv) other = std::move(*srv);
      auto acc2 = other ? addDemoAccount(*app, *other) : base::Result<store::Account>(base::Fail(base::Error("")));
      EXPECT_TRUE(acc2);
      if (acc2) otherAccount = *acc2;
    }
    f.h.Mount([this] { app->View(); }, QSize(1280, 800));
    EXPECT_TRUE(app->Start());
    const int want = twoAccounts ? 26 : 13;
    EXPECT_TRUE(f.until([&] { return stored() == want; })) << stored();
    EXPECT_TRUE(listed("Re: Q3 roadmap review"));
    // The move menus read the folders the sidebar brought.
    EXPECT_TRUE(f.until([&] {
      f.advance(150ms);
      return app->folders.Peek().count(account.ID) && (!twoAccounts || app->folders.Peek().count(otherAccount.ID));
    }));
  }
  // The view goes before the application it draws, and the application
  // before the servers it syncs with.
  ~MenuMail() {
    f.h.Mount([] {});
    app->Close();
    if (other) other->Close();
  }
  App& a() { return *app; }
  store::Store& st() { return *app->Store(); }

  int64_t stored() { return storedMessages(st()); }
  // The listed conversation whose latest message has the subject, in the
  // given account (0: the demo account).
  int64_t thread(const std::string& subject, int64_t accountID = 0) {
    if (!accountID) accountID = account.ID;
    for (const auto& t : app->mailList->list.threads.Peek())
      if (t.Latest.Subject == subject && t.Latest.AccountID == accountID) return t.Latest.ThreadID;
    return 0;
  }
  store::ThreadSummary summary(int64_t thread) {
    for (const auto& t : app->mailList->list.threads.Peek())
      if (t.Latest.ThreadID == thread) return t;
    ADD_FAILURE() << "not listed: " << thread;
    return {};
  }
  // Waits, past the reload debounce, until the subject is listed (or not).
  bool listed(const std::string& subject, bool shown = true) {
    return f.until([&] {
      f.advance(150ms);
      return (thread(subject) != 0) == shown;
    });
  }
  std::vector<store::Message> messages(int64_t thread) {
    auto ms = st().Thread(thread);
    EXPECT_TRUE(ms);
    return ms ? *ms : std::vector<store::Message>{};
  }
  bool flagged(int64_t thread) {
    auto ms = messages(thread);
    return std::any_of(ms.begin(), ms.end(), [](const store::Message& m) { return m.Flagged; });
  }
  uint32_t count(const std::string& mailbox, demo::Server* srv = nullptr) {
    auto n = (srv ? srv : f.srv.get())->Count(mailbox);
    EXPECT_TRUE(n) << mailbox;
    return n ? *n : 0;
  }
  void select(const std::vector<int64_t>& threads) {
    std::set<RowKey> keys;
    for (int64_t t : threads) keys.insert(threadKey(t));
    app->mailList->list.selection.Assign(keys);
    f.h.Flush();
  }
  bool toasted(const std::string& text) {
    return std::find(f.toasts.begin(), f.toasts.end(), text) != f.toasts.end();
  }

  static std::string shotDir() {
    std::string dir = OSTREL_APP_SHOT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
  }
  // Runs shoot(file) in the light and then the dark theme, file being
  // <name>-light.png or <name>-dark.png in the shots folder.
  template <class F>
  void themed(const std::string& name, F shoot) {
    for (bool dark : {false, true}) {
      f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      f.h.Flush();
      shoot(fmt::format("{}/{}-{}.png", shotDir(), name, dark ? "dark" : "light"));
    }
    f.h.SetTheme(ui::Theme::Light());
    f.h.Flush();
  }
};

}  // namespace ostrel::app::testing
