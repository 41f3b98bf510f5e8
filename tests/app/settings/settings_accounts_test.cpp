// The settings window with the account dialog and the removal confirmation,
// its notifications page, the sync interval's sync, the system page's update
// states, remembered window geometry, and the operations window's sign-in
// request.
#include <QSettings>

#include <filesystem>

#include "app/account_fixture.h"
#include "app/settings/operations_window.h"
#include "app/settings/settings_window.h"
#include "app/shell/startup.h"
#include "platform/updater.h"

namespace ostrel::app {
namespace {

using testing::Fixture;

// Saves an account whose servers are both port 1 on loopback, so nothing here points at an outside
// host. It writes the store only: a test that wants the account on screen must also put it in
// a.accounts. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value; a failed save goes on with ID 0.
store::Account saved(App& a, std::string email) {
  store::Account acc;
  acc.Email = std::move(email);
  acc.IMAP = {"127.0.0.1", 1, "none"};
  acc.SMTP = {"127.0.0.1", 1, "none"};
  auto id = a.Store()->SaveAccount(acc);
  EXPECT_TRUE(id);
  acc.ID = id.value_or(0);
  return acc;
}

// The settings window's content in the harness, as settingsView draws it.
void mountSettings(Fixture& f) {
  App* a = f.app.get();
  f.h.Mount(
      [a] {
        // CurrentScope has to be read inside the mounted function. It ties what the core posts
        // back to this mounted tree, so background results reach the page under test.
        a->core()->attach(ui::PostTo(ui::CurrentScope()));
        ui::WithNotices([a] { render::Settings(a->settings->page, a->settings->sections(), [a] { a->accountSetup->settingsModals(); }); });
      },
      QSize(900, 700));
}

TEST(SettingsAccounts, AddEditAndRemoveUseTheDialogsInTheSettingsWindow) {
  Fixture f;
  App& a = f.make();
  store::Account one = saved(a, "uno@example.org");
  store::Account two = saved(a, "dos@example.org");
  // The application is never opened in this test, so the account list is set by hand to match the
  // two rows just stored.
  a.accounts.Set({one, two});
  a.settings->page.Set("accounts");
  mountSettings(f);

  // The controls of a row are found under the account's ID, so the click reaches the second
  // account whatever its place in the list.
  f.h.Click(std::to_string(two.ID) + "/edit");
  f.h.Flush();
  EXPECT_TRUE(a.dialogs.accountOpen.Peek());
  EXPECT_TRUE(a.dialogs.inSettings.Peek());
  EXPECT_EQ(a.accountSetup->dialog.form->acc.ID, two.ID);
  EXPECT_TRUE(f.h.Exists("account-dialog/account-form"));
  a.accountSetup->closeAccount();
  f.h.Flush();

  f.h.Click("add");
  f.h.Flush();
  // ID 0 marks an account that is not stored yet; the edit above carried the stored ID instead.
  EXPECT_EQ(a.accountSetup->dialog.form->acc.ID, 0);
  EXPECT_EQ(a.accountSetup->dialog.form->acc.Color, "#d9a514");  // the third account's colour
  EXPECT_TRUE(f.h.Exists("account-dialog/providers"));
  a.accountSetup->closeAccount();
  f.h.Flush();

  f.h.Click(std::to_string(one.ID) + "/remove");
  f.h.Flush();
  EXPECT_TRUE(a.dialogs.removeOpen.Peek());
  EXPECT_EQ(a.dialogs.confirmRemove.ID, one.ID);
  ASSERT_TRUE(f.h.Exists("delete-account"));
  f.h.Click("delete-account/Eliminar");
  // The removal does not finish within the click, so the store is polled until the lookup fails.
  // The second account must still be found, which shows that only the confirmed one went.
  EXPECT_TRUE(f.until([&] { return !a.Store()->Account(one.ID); }));
  EXPECT_TRUE(a.Store()->Account(two.ID));
}

// The account dialog can be drawn in the settings window or elsewhere, and inSettings records
// which. Closing the window must reset that flag along with both dialogs, or a later request would
// still count as belonging to a window that is gone.
TEST(SettingsAccounts, ClosingTheWindowGivesTheDialogsBack) {
  Fixture f;
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  store::Account one = saved(a, "uno@example.org");
  a.accounts.Set({one});
  a.settings->open("accounts");
  a.accountSetup->openAccount(one);
  // openAccount is called directly here rather than through a row of the accounts page, so the
  // test sets the flag itself.
  a.dialogs.inSettings.Set(true);
  f.h.Flush();
  a.settings->win->Close();
  // The window object is let go some time after Close, so the test waits for the pointer to become
  // null before it looks at the dialogs.
  ASSERT_TRUE(f.until([&] { return a.settings->win == nullptr; }));
  EXPECT_FALSE(a.dialogs.accountOpen.Peek());
  EXPECT_FALSE(a.dialogs.removeOpen.Peek());
  EXPECT_FALSE(a.dialogs.inSettings.Peek());
}

TEST(SettingsNotifications, TheTestAndTheAccountsGroup) {
  Fixture f;
  App& a = f.make();
  store::Account one = saved(a, "uno@example.org");
  a.accounts.Set({one});
  a.settings->page.Set("notifications");
  mountSettings(f);
  // With one account the per-account group is hidden.
  EXPECT_FALSE(f.h.Exists(std::to_string(one.ID)));
  store::Account two = saved(a, "dos@example.org");
  a.accounts.Set({one, two});
  f.h.Flush();
  EXPECT_TRUE(f.h.Exists(std::to_string(one.ID)));
  EXPECT_TRUE(f.h.Exists(std::to_string(two.ID)));

  f.h.Click("test");
  ASSERT_TRUE(f.until([&] { return !f.notes->shown.empty(); }));
  EXPECT_EQ(f.notes->shown[0].title, "Ostrel");
  EXPECT_EQ(f.notes->shown[0].subtitle, "");
  EXPECT_EQ(f.notes->shown[0].body, "Así te avisará Ostrel del correo nuevo.");
}

// Changing the interval must do two things in order: store the new value, then sync the accounts.
// A real engine runs against the fixture's server, and a later LastSync proves the second step.
TEST(SettingsSyncInterval, StoredThenEveryAccountSyncs) {
  Fixture f;
  App& a = f.make();
  testing::mountDialog(f);
  auto acc = addDemoAccount(a, *f.srv);
  ASSERT_TRUE(acc);
  ASSERT_TRUE(a.Start());
  // Gives the zero time unless the account has a status and is idle. A sync still under way
  // therefore never counts as done, and both waits below look at finished syncs only.
  auto lastSync = [&] {
    auto s = a.Engine()->Status();
    auto it = s.find(acc->ID);
    return it == s.end() || it->second.State != engine::StateIdle ? base::Time() : it->second.LastSync;
  };
  ASSERT_TRUE(f.until([&] { return !lastSync().IsZero(); }));
  base::Time first = lastSync();
  a.settings->setSyncInterval("30");
  ASSERT_TRUE(f.until([&] { return a.Store()->Setting("syncInterval", "") == "30"; }));
  // The comparison is strict: the time of the first sync, taken before the change, does not
  // satisfy it.
  EXPECT_TRUE(f.until([&] { return lastSync().After(first); }));
}

TEST(SettingsSystem, TheThreeUpdateStates) {
  Fixture f;
  auto updater = std::make_shared<platform::FakeUpdater>();
  updater->enabled = true;
  updater->lastCheck = base::Time::Now();
  Options o = f.options();
  o.Updater = updater;
  App& a = f.make(std::move(o));
  a.settings->updates.version = "1.4.0";
  ASSERT_TRUE(a.Open());
  // The updater's answer arrives after Open. Without this wait it could land later and overwrite
  // the states that the test sets by hand below.
  ASSERT_TRUE(f.until([&] { return a.settings->updates.enabled.Peek().has_value(); }));
  a.settings->open("system");
  ui::Window* w = a.settings->win.get();
  ASSERT_NE(w, nullptr);

  const std::string dir = OSTREL_APP_SHOT_DIR;
  std::filesystem::create_directories(dir);
  // Takes a light and a dark picture of the system page, such as settings-system-newer-dark.png.
  // Going to another page and back is needed because version is a plain member: assigning it does
  // not redraw anything, unlike Set on the signals.
  auto shoot = [&](const std::string& name) {
    // The page is built afresh when shown again.
    a.settings->page.Set("accounts");
    f.h.Flush();
    a.settings->page.Set("system");
    for (bool dark : {false, true}) {
      f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      f.h.Flush();
      EXPECT_TRUE(ui::Harness::ScreenshotWindow(*w, dir + "/settings-system-" + name +
                                                         (dark ? "-dark.png" : "-light.png")));
    }
  };
  shoot("installs");                    // the updater installs by itself
  a.settings->updates.enabled.Set(false);         // it cannot: the feed's newer version is offered
  a.settings->updates.newer.Set("1.5.0");
  shoot("newer");
  a.settings->updates.version = "";               // a development build
  a.settings->updates.newer.Set("");
  shoot("development");
}

// Closing the window saves its geometry in QSettings, and opening it again restores that. The size
// is compared with what the test asked for, but the position only with what was saved, so a
// platform that moves the window a little does not fail the test.
TEST(WindowGeometry, TheSettingsWindowReopensWhereItWas) {
  Fixture f;
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  a.settings->open("");
  QWidget* w = a.settings->win->Widget();
  w->setGeometry(QRect(140, 90, 700, 520));
  f.h.Flush();
  a.settings->win->Close();
  // The window must be really gone before the second open; otherwise that call would only bring
  // back the same widget and prove nothing about the saved value.
  ASSERT_TRUE(f.until([&] { return a.settings->win == nullptr; }));
  QRect kept = QSettings().value("geometry/settings").toRect();
  EXPECT_EQ(kept.size(), QSize(700, 520));
  a.settings->open("");
  EXPECT_EQ(a.settings->win->Widget()->geometry(), kept);
}

TEST(OperationsSignIn, OpensTheDialogUnlessItIsOpen) {
  Fixture f;
  App& a = f.make();
  testing::mountDialog(f);
  store::Account one = saved(a, "uno@example.org");
  store::Account two = saved(a, "dos@example.org");
  a.accounts.Set({one, two});
  render::OperationsView v = a.ops->view();
  v.RequestSignIn(999);  // unknown: nothing
  f.h.Flush();
  EXPECT_FALSE(a.dialogs.accountOpen.Peek());
  v.RequestSignIn(one.ID);
  f.h.Flush();
  EXPECT_TRUE(a.dialogs.accountOpen.Peek());
  EXPECT_EQ(a.accountSetup->dialog.form->acc.ID, one.ID);
  // The other account's request is refused while the dialog is open on this one.
  a.status.Set({{two.ID, engine::Status{two.ID, std::string(engine::StateSignIn)}}});
  // The rows of the operations window come from its own status signal, so the value is copied
  // there as well as set on the application.
  a.ops->status.Set(a.status.Peek());
  auto rows = v.Accounts();
  ASSERT_EQ(rows.size(), 2u);
  // Rows follow the order of a.accounts, so index 1 is the second account. The call after this
  // goes past the disabled button and shows that the handler refuses the request too.
  EXPECT_TRUE(rows[1].SignInDisabled);
  v.RequestSignIn(two.ID);
  f.h.Flush();
  EXPECT_EQ(a.accountSetup->dialog.form->acc.ID, one.ID);
}

// The dialog opens in the main window, so a request from the operations
// window brings up a main window that was started hidden.
TEST(OperationsSignIn, ShowsAHiddenMainWindowWithTheDialog) {
  Fixture f;
  f.storeSettings({{"startHidden", "on"}});
  f.launchedAtLogin = true;
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  f.h.Flush();
  // This has to hold before the request is made: if the window were already visible, the wait for
  // it below would pass without the request having shown anything.
  ASSERT_FALSE(a.Window()->Widget()->isVisible());
  store::Account one = saved(a, "uno@example.org");
  a.accounts.Set({one});
  a.ops->view().RequestSignIn(one.ID);
  EXPECT_TRUE(f.until([&] { return a.Window()->Widget()->isVisible(); }));
  EXPECT_TRUE(a.dialogs.accountOpen.Peek());
  EXPECT_EQ(a.accountSetup->dialog.form->acc.ID, one.ID);
}

}  // namespace
}  // namespace ostrel::app
