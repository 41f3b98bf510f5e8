/*
 * Passes new messages to notifyNew and reads back the notifications the fixture recorded, checking
 * their texts, their sound, their click and who gets one at all. NotifyFixture stores the settings
 * before it makes the application, opens the window and then puts one account in place. The table
 * tests build a fresh fixture for each case, so neither settings nor recorded notifications carry
 * over.
 */
#include "app/app_fixture.h"
#include "app/shell/notify_new.h"

namespace ostrel::app::testing {
namespace {

store::Message message(int64_t account, std::string name, std::string email, std::string subject,
                       std::string snippet) {
  store::Message m;
  m.AccountID = account;
  m.From.Name = std::move(name);
  m.From.Email = std::move(email);
  m.Subject = std::move(subject);
  m.Snippet = std::move(snippet);
  return m;
}

// The order of construction matters: settings are stored before make, and the account is set after
// the flush so that the empty store's first sidebar data cannot arrive later and replace it.
struct NotifyFixture : Fixture {
  NotifyFixture() : NotifyFixture(std::vector<std::pair<std::string, std::string>>{}) {}
  explicit NotifyFixture(const std::vector<std::pair<std::string, std::string>>& settings) {
    storeSettings(settings);
    App& a = make();
    // Per-account switches are known to the application once changed in this run.
    data::Settings values = a.settingsValues.Peek();
    // A prefix test with the dot included: "notify.1" is copied into the live values, while
    // "notify" and "notifyPreview" are left to the stored settings.
    for (auto& [k, v] : settings)
      if (k.rfind("notify.", 0) == 0) values.Values[k] = v;
    a.settingsValues.Set(values);
    EXPECT_TRUE(a.Open());
    h.Flush();  // the first sidebar data, of an empty store
    store::Account acc;
    acc.ID = 1;
    acc.Email = "alex@ostrel.example";
    a.accounts.Set({acc});
  }
  std::vector<store::Message> three() {
    return {message(1, "Ana", "ana@example.org", "Cena", "¿Vienes el viernes?"),
            message(1, "", "luis@example.org", "Viaje", "Billetes"),
            message(1, "Eva", "eva@example.org", "Fotos", "Aquí van")};
  }
};

// With the preview off, neither sender nor subject appears, only the account's address. With it
// on, one message gives sender, subject and snippet; several give the count, the address and a
// line from the first message, "Ana: Cena".
TEST(NotifyNew, TextsByPreviewAndCount) {
  struct Case {
    const char* preview;
    size_t count;
    const char *title, *subtitle, *body;
  } cases[] = {
      {"off", 1, "Correo nuevo", "", "alex@ostrel.example"},
      {"off", 3, "3 mensajes nuevos", "", "alex@ostrel.example"},
      {"on", 1, "Ana", "Cena", "¿Vienes el viernes?"},
      {"on", 3, "3 mensajes nuevos", "alex@ostrel.example", "Ana: Cena"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preview) + " " + std::to_string(c.count));
    NotifyFixture f(std::vector<std::pair<std::string, std::string>>{{"notifyPreview", c.preview}});
    auto msgs = f.three();
    // Shrinking keeps the front of the list, so a count of 1 leaves Ana's message.
    msgs.resize(c.count);
    f.app->newMail->notifyNew(msgs);
    // Fatal on purpose, since shown[0] is read next; a failure ends the whole test, not just this
    // case.
    ASSERT_EQ(f.notes->shown.size(), 1u);
    const platform::Notification& n = f.notes->shown[0];
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.subtitle, c.subtitle);
    EXPECT_EQ(n.body, c.body);
    EXPECT_EQ(n.group, "new-mail");
    EXPECT_FALSE(n.silent);
  }
}

TEST(NotifyNew, SenderAddressWhenItHasNoNameAndSilentWithoutSound) {
  NotifyFixture f(std::vector<std::pair<std::string, std::string>>{{"notifySound", "off"}});
  f.app->newMail->notifyNew({message(1, "", "luis@example.org", "Viaje", "Billetes")});
  ASSERT_EQ(f.notes->shown.size(), 1u);
  EXPECT_EQ(f.notes->shown[0].title, "luis@example.org");
  EXPECT_TRUE(f.notes->shown[0].silent);

  // A click shows the unified inbox and the window.
  f.app->section.Set(Section::Contacts);
  // Section and window are first put in the opposite state, so the checks below can pass only
  // through the click's own work.
  f.app->Window()->Widget()->hide();
  f.notes->shown[0].onClick();
  f.h.Flush();
  EXPECT_EQ(f.app->section.Peek(), Section::Mail);
  EXPECT_EQ(f.app->view.Peek().Role, "inbox");
  EXPECT_TRUE(f.app->Window()->Widget()->isVisible());
}

// The switches apply in layers: "notify" off silences everything, and an application in front also
// needs "notifyFront" on. Then messages are dropped by account, where a "notify.<id>" setting wins
// over the sidebar data and an account with neither is notified. The value must be exactly "on":
// "On" for account 2 excludes it.
TEST(NotifyNew, WhoIsNotified) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::map<int64_t, bool> perAccount;
    bool active;
    size_t shown;
    size_t count;  // messages counted in the text
  } cases[] = {
      {"front, notifyFront off", {}, {}, true, 0, 0},
      {"front, notifyFront on", {{"notifyFront", "on"}}, {}, true, 1, 3},
      {"notify off", {{"notify", "off"}}, {}, false, 0, 0},
      {"account switched off in the sidebar data", {}, {{1, false}}, false, 1, 1},
      {"account setting off", {{"notify.1", "off"}}, {}, false, 1, 1},
      {"setting on beats the sidebar data", {{"notify.1", "on"}}, {{1, false}}, false, 1, 3},
      {"every account excluded", {{"notify.1", "off"}, {"notify.2", "On"}}, {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyFixture f(c.settings);
    f.active = c.active;
    // Set after the fixture has opened, so the first sidebar load is already past and cannot
    // replace the case's map.
    f.app->notifyAccounts.Set(c.perAccount);
    auto msgs = f.three();
    // Two accounts share one call, and their messages are counted together: with nothing excluded
    // the title says 3, although account 2 is not in the accounts list.
    msgs[1].AccountID = 2;
    msgs[2].AccountID = 2;
    if (c.name == std::string("account switched off in the sidebar data") ||
        c.name == std::string("account setting off")) {
      msgs[1].AccountID = 1;
      msgs[0].AccountID = 2;
    }
    f.app->newMail->notifyNew(msgs);
    ASSERT_EQ(f.notes->shown.size(), c.shown);
    if (c.shown && c.count > 1) { EXPECT_EQ(f.notes->shown[0].title, std::to_string(c.count) + " mensajes nuevos"); }
  }
}

// Uses the plain Fixture and stops after make: Open is not called, so there is no window and the
// message must be dropped without a notification.
TEST(NotifyNew, NothingWithoutAWindow) {
  Fixture f;
  App& a = f.make();
  a.newMail->notifyNew({message(1, "Ana", "ana@example.org", "Cena", "")});
  EXPECT_TRUE(f.notes->shown.empty());
}

}  // namespace
}  // namespace ostrel::app::testing
