// The settings window over the application: its pages, the preferences as
// the pages read them and the texts of the accounts page.
#include "app/settings/settings_window.h"

#include <filesystem>

#include "app/app_fixture.h"
#include "ui/controls/choice.h"

namespace ostrel::app {
namespace {

using testing::Fixture;

// Builds an account in memory only, for the tests of texts that need no store.
store::Account account(int64_t id, std::string email, std::string auth = "") {
  store::Account a;
  a.ID = id;
  a.Email = std::move(email);
  a.Auth = std::move(auth);
  return a;
}

// There is one settings window at a time. Opening it again with a page name keeps the same window
// and changes its page, and the page outlives the window, so a later opening can return to it.
TEST(SettingsWindow, OpensOnceOnTheLastPage) {
  Fixture f;
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  a.settings->open("");
  EXPECT_EQ(a.settings->page.Peek(), "accounts");
  ui::Window* w = a.settings->win.get();
  ASSERT_NE(w, nullptr);
  a.settings->open("ai");  // switches the open window
  EXPECT_EQ(a.settings->win.get(), w);
  EXPECT_EQ(a.settings->page.Peek(), "ai");
  a.settings->page.Set("privacy");
  f.h.Flush();

  const std::string dir = OSTREL_APP_SHOT_DIR;
  std::filesystem::create_directories(dir);
  // Six pages in two themes give twelve pictures. Each pass flushes before the picture so that the
  // page and theme just set are drawn.
  for (const char* page : {"accounts", "notifications", "list", "reading", "privacy", "system"}) {
    a.settings->page.Set(page);
    for (bool dark : {false, true}) {
      f.h.SetTheme(dark ? ui::Theme::Dark() : ui::Theme::Light());
      f.h.Flush();
      EXPECT_TRUE(ui::Harness::ScreenshotWindow(
          *w, dir + "/settings-" + page + (dark ? "-dark.png" : "-light.png")));
    }
  }
  // The loop above ends on "system", so the page is set once more to give the reopened window
  // something definite to remember.
  a.settings->page.Set("privacy");
  w->Close();
  ASSERT_TRUE(f.until([&] { return a.settings->win == nullptr; }));
  a.settings->open("");
  EXPECT_EQ(a.settings->page.Peek(), "privacy");  // the page last shown
}

TEST(SettingsWindow, PrefOnReadsThePreferenceRecordAndTheSettings) {
  Fixture f;
  f.storeSettings({{"logos", "on"}, {"notifySound", "on"}, {"ai", "on"}, {"contextPanel", "On"}});
  App& a = f.make();
  // The expected values mix the three switches stored above, or known to be off, with the current
  // record. Entries taken from the record hold whatever the defaults are, so changing a default
  // does not break this list. Note that "threads" is kept in the field threadView.
  const std::vector<std::pair<std::string, bool>> record = {
      {"logos", true},         {"logoSearch", false},  {"blockTrackers", a.prefs.Peek().blockTrackers},
      {"markRead", a.prefs.Peek().markRead}, {"threads", a.prefs.Peek().threadView},
      {"startHidden", false},  {"keepRunning", a.prefs.Peek().keepRunning}, {"dockBadge", a.prefs.Peek().dockBadge},
      {"notify", a.prefs.Peek().notify}, {"notifyPreview", a.prefs.Peek().notifyPreview},
      {"notifySound", true},   {"notifyFront", a.prefs.Peek().notifyFront},
  };
  for (const auto& [key, on] : record) EXPECT_EQ(a.settings->prefOn(key), on) << key;
  // Every one of the twelve follows the record, not the stored text.
  Prefs p = a.prefs.Peek();
  // The store still says "on" for logos, so a false answer below can only come from the record.
  // Keys outside the twelve, such as "ai", are read from the stored settings instead.
  p.logos = false;
  a.prefs.Set(p);
  EXPECT_FALSE(a.settings->prefOn("logos"));
  EXPECT_TRUE(a.settings->prefOn("ai"));
  EXPECT_FALSE(a.settings->prefOn("contextPanel"));  // exactly "on"
  EXPECT_FALSE(a.settings->prefOn("missing"));

  // A per-account switch reads the sidebar's value until it is changed.
  a.notifyAccounts.Set({{7, true}, {8, false}});
  EXPECT_TRUE(a.settings->prefOn("notify.7"));
  EXPECT_FALSE(a.settings->prefOn("notify.8"));
  // An account that is missing from the map counts as off, and so does a key whose ending is not a
  // number.
  EXPECT_FALSE(a.settings->prefOn("notify.9"));
  EXPECT_FALSE(a.settings->prefOn("notify.x"));
  a.setPref("notify.7", false);
  EXPECT_FALSE(a.settings->prefOn("notify.7"));  // at once
}

// The text starts with "IMAP", gains ", OAuth" for the account with a sign-in provider, and ends
// with the state after a dot. Account 1 shows its raw error, while account 7, whose error begins
// with "offline:", gets advice in place of the technical text. For account 2 the detail "expired"
// is dropped. An account missing from the map reads like an idle one.
TEST(SettingsWindow, AccountStatusTexts) {
  auto st = [](std::string state, std::string err = "") {
    engine::Status s;
    s.State = std::move(state);
    s.Error = std::move(err);
    return s;
  };
  const std::map<int64_t, engine::Status> status = {
      {1, st("error", "x")}, {2, st("sign-in", "expired")}, {3, st("syncing")}, {4, st("connecting")}, {5, st("idle")},
      {7, st("error", "offline: dial 127.0.0.1:1: Connection refused")}};
  struct Case {
    store::Account a;
    const char* want;
  };
  const Case cases[] = {
      {account(1, "a@x", "google"), "IMAP, OAuth · Error: x"},
      {account(2, "b@x"), "IMAP · Vuelve a iniciar sesión"},
      {account(3, "c@x"), "IMAP · Sincronizando…"},
      {account(4, "d@x"), "IMAP · Conectando…"},
      {account(5, "e@x"), "IMAP · Al día"},
      {account(6, "f@x"), "IMAP · Al día"},  // no status
      {account(7, "g@x"), "IMAP · No se puede conectar con el servidor. Comprueba su nombre y el puerto."},
  };
  for (const auto& c : cases) EXPECT_EQ(accountStatusText(c.a, status), c.want) << c.a.ID;
}

// Both values are in memory as soon as the calls return, and in the store a little later, hence
// the direct checks first and the polling after.
TEST(SettingsWindow, TheChoicesAreStored) {
  Fixture f;
  App& a = f.make();
  a.settings->setSyncInterval("30");
  a.settings->setOffline("month");
  EXPECT_EQ(a.settingsValues.Peek().Values.at("syncInterval"), "30");
  EXPECT_EQ(a.settingsValues.Peek().Values.at("offline"), "month");
  ASSERT_TRUE(f.until([&] {
    return a.Store()->Setting("offline", "") == "month" && a.Store()->Setting("syncInterval", "") == "30";
  }));
}

TEST(SettingsWindow, TheReadingPageChangesTheStyleTheReaderApplies) {
  Fixture f;
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  a.settings->open("reading");
  // Points the harness at the settings window, so that the paths and clicks below are looked up
  // there and not in the main window.
  f.h.Attach(*a.settings->win);
  f.h.Flush();
  ASSERT_TRUE(f.h.Exists("Apariencia del mensaje/rows/readingFont/input"));
  // The newline at the end plays the Enter key and commits the typed font name.
  f.h.Type("readingFont/input", "DejaVu Serif\n");
  ui::PickIndex(*f.h.Find("readingFontSize/choice"), 5);  // 20
  ui::PickIndex(*f.h.Find("readingZoom/choice"), 6);      // 150 %
  f.h.Flush();
  EXPECT_EQ(a.prefs.Peek().reading.Font, "DejaVu Serif");
  EXPECT_EQ(a.prefs.Peek().reading.Size, 20);
  EXPECT_EQ(a.prefs.Peek().reading.Zoom, 150);
  // Zero means that the reader has no zoom of its own, so the new 150 per cent applies to it. A
  // zoom left over from before would hide the new default.
  EXPECT_EQ(a.reader.zoom.Peek(), 0) << "the reader follows the new default";
  ASSERT_TRUE(f.until([&] { return a.Store()->Setting("readingFontSize", "") == "20"; }));
}

TEST(SettingsWindow, TryingANotificationSaysSoWhenNoServiceAnswers) {
  Fixture f;
  f.storeSettings({{"notify", "on"}});
  App& a = f.make();
  ASSERT_TRUE(a.Open());
  a.settings->open("notifications");
  f.h.Attach(*a.settings->win);
  f.h.Flush();
  f.h.Click("test");
  ASSERT_EQ(f.notes->shown.size(), 1u);
  EXPECT_EQ(f.notes->shown[0].body, "Así te avisará Ostrel del correo nuevo.");
  f.h.Flush();
  EXPECT_TRUE(f.toasts.empty());
  // From here the fake service refuses. The first click has already shown that the same button
  // works while the service accepts.
  f.notes->refuse = base::Error("notifications: no session bus");
  f.h.Click("test");
  const std::string said =
      "No se pudo mostrar la notificación: ningún servicio de notificaciones del sistema responde.";
  // Looks for the whole sentence among the texts drawn in the attached window. The toasts are
  // checked apart, since they must stay empty.
  auto shown = [&] {
    for (const ui::SeenText& t : f.h.Texts())
      if (t.text == said) return true;
    return false;
  };
  EXPECT_TRUE(f.until(shown)) << "in the settings window, where the button was";
  EXPECT_TRUE(f.toasts.empty());
  // Still one: the refused notification is not recorded as shown.
  EXPECT_EQ(f.notes->shown.size(), 1u);
}

}  // namespace
}  // namespace ostrel::app
