/*
 * Builds the settings frame and its pages in a test harness and drives them by clicks, key presses
 * and signal changes. Store plays the application: page() wires a PreferencePage to its map of
 * text values, so a switch click runs Set, which logs the write and updates the map, and the rows
 * that read the map follow. Changes a test makes directly in a signal need a Flush before they can
 * be checked. What the page did is read back from two logs, writes for stored settings and calls
 * for the other callbacks. Account lists and the updates view are fed separately, by signals and
 * the updates helper.
 */
#include "app/settings/views/settings.h"

#include <gtest/gtest.h>

#include <QDir>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/controls/choice.h"
#include "ui/controls/shortcuts.h"
#include "app/common/views/shots.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"


namespace ostrel::render {
namespace {

const ui::Svg kIcon = ui::Svg::FromData(
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="6"/></svg>)");

// Settings kept as the application keeps them: text values, "on" for true.
struct Store {
  // A signal rather than a plain map, so that a control whose getter reads it is refreshed when a
  // value changes.
  ui::Signal<std::map<std::string, std::string>> values{{}};
  // Holds what the page asked to store. Values a test puts directly are not logged, so a test can
  // set up state without disturbing the expected list.
  std::vector<std::string> writes;
  // Kept apart from the text values because it reaches the page as a signal with its own setter.
  ui::Signal<bool> openAtLogin{false};
  std::vector<std::string> calls;

  void put(const std::string& k, const std::string& v) {
    values.Update([&](auto& m) { m[k] = v; });
  }
  // The callbacks capture this, so the Store must outlive the page and must not be moved. They
  // read the map when called, so values put after page() returns still count.
  PreferencePage page() {
    PreferencePage p;
    // A missing key, or any text other than "on", reads as false.
    p.Value = [this](const std::string& k) {
      // This is a copy of the map, so the iterator stays valid until the lambda returns.
      auto m = values.Get();
      auto it = m.find(k);
      return it != m.end() && it->second == "on";
    };
    p.Set = [this](const std::string& k, bool on) {
      writes.push_back(k + "=" + (on ? "on" : "off"));
      put(k, on ? "on" : "off");
    };
    p.Appearance = [this] {
      // The zoom 80 and the size 15 are in neither list of presets, so both choices must offer an
      // extra option. The getters are constant: picking something else is logged but does not
      // change what they return.
      ReadingAppearance([] { return 80; }, "Georgia", [] { return 15; },
                        [this](const std::string& k, const std::string& v) { calls.push_back(k + ":" + v); });
    };
    p.Operations = [this] { calls.push_back("operations"); };
    // Copies of a signal share one value: a test that sets st.openAtLogin changes what the page
    // sees.
    p.OpenAtLogin = openAtLogin;
    // Just logs. The system page test still sees the dependent switch become enabled after a
    // click, so the switch itself writes the signal.
    p.SetOpenAtLogin = [this](bool on) { calls.push_back(std::string("openAtLogin:") + (on ? "true" : "false")); };
    // With nothing stored the choice falls back to "year", the third value.
    p.Offline = [this] {
      auto m = values.Get();
      return m.count("offline") ? m["offline"] : std::string("year");
    };
    p.OfflineValues = {"newest", "month", "year", "all"};
    // One label more than there are values. The surplus one must not be offered, which the reading
    // page test checks.
    p.OfflineLabels = {"Solo lo más reciente", "El último mes", "El último año", "Todo el correo", "sobra"};
    p.SetOffline = [this](const std::string& v) { calls.push_back("offline:" + v); };
    return p;
  }
};

// An account with no stored key counts as notifying, the opposite of Value in Store::page. Account
// 2 uses the key "notify.2". The key is captured by copy because it is local, while the Store is
// captured by reference and must outlive the account. The setter logs the bare key without the new
// value.
NotificationAccount account(int64_t id, std::string email, Store& st) {
  const std::string key = "notify." + std::to_string(id);
  return {id, std::move(email), [&st, key] { auto m = st.values.Get(); return m[key] != "off"; },
          [&st, key](bool on) { st.put(key, on ? "on" : "off"); st.writes.push_back(key); }};
}

// Returns the option texts, in the harness's order, whose path begins with the given one. The
// match is by characters and not by path segments, so ".../readingFont" would also pick up the
// options under ".../readingFontSize".
std::vector<std::string> optionsOf(ui::Harness& h, const std::string& path) {
  std::vector<std::string> out;
  for (const ui::SeenText& t : h.Texts())
    if (t.kind == "option" && t.path.rfind(path, 0) == 0) out.push_back(t.text);
  return out;
}

TEST(Settings, PageListSelectsAndTheColumnFollowsOnlyAMatchingEntry) {
  ui::Harness h;
  ui::Signal<std::string> selected{""};
  // Counts how often the list page is built, to show that a page is built on selection and not
  // kept afterwards.
  int builds = 0;
  bool extra = false;
  std::vector<SettingsSection> sections = {
      {"Generales", {{"list", "Lista de mensajes", kIcon, [&] { ++builds; ui::Text("lista").Key("body"); }},
                     {"reading", "Lectura", kIcon, [&] { ui::Text("lectura").Key("body"); }}}},
      {"Cuentas", {{"accounts", "Cuentas", kIcon, [] { ui::Text("cuentas").Key("body"); }}}},
  };
  h.Mount([&] {
    Settings(selected, sections, [&] { extra = true; ui::Text("diálogos").Key("extra"); }).Key("settings");
  }, QSize(900, 600));
  EXPECT_TRUE(extra);
  // The extra content is a sibling of the settings frame, not part of it.
  EXPECT_EQ(h.ChildKeys(""), (std::vector<std::string>{"settings", "extra"}));
  EXPECT_EQ(h.Rect("settings/pages").w, 210);
  EXPECT_FALSE(h.Exists("settings/page/heading"));
  EXPECT_EQ(h.Text("settings/page"), "");

  // The frame writes the selected signal itself; the test supplies no click callback.
  h.Click("settings/pages/reading");
  EXPECT_EQ(selected.Peek(), "reading");
  EXPECT_EQ(h.Text("settings/page/heading"), "Lectura");
  EXPECT_EQ(h.Style("settings/page/heading").fontSize, 20);
  EXPECT_EQ(h.Style("settings/page/heading").weight, 700);
  EXPECT_EQ(h.Text("settings/page/body"), "lectura");

  selected.Set("list");
  h.Flush();
  EXPECT_EQ(h.Text("settings/page"), "Lista de mensajes lista");
  // Still one: neither mounting the frame nor opening the reading page built the list page.
  EXPECT_EQ(builds, 1);
  // An id that matches no entry leaves the column without heading or body, and drops the page that
  // was there.
  selected.Set("nada");
  h.Flush();
  EXPECT_EQ(h.Text("settings/page"), "");
  selected.Set("list");
  h.Flush();
  EXPECT_EQ(builds, 2);  // rebuilt from scratch
}

TEST(Settings, BoolValueFollowsItsGetterAndEqualWritesNotifyNobody) {
  ui::Harness h;
  ui::Signal<bool> source{false};
  int runs = 0;
  ui::Signal<bool> v;
  h.Mount([&] {
    // boolValue is called inside the build, and its result is kept in the outer v so that the test
    // can reach it after mounting.
    v = boolValue(source.Reader());
    ui::Effect([&] { v.Get(); ++runs; });
  });
  EXPECT_FALSE(v.Peek());
  source.Set(true);
  h.Flush();
  EXPECT_TRUE(v.Peek());
  // One run when the effect is created and one for the change from false to true.
  EXPECT_EQ(runs, 2);
  // The value is already true, so this must not wake the effect and the count stays at two.
  v.Set(true);  // what a switch writes before its setting follows
  h.Flush();
  EXPECT_EQ(runs, 2);
}

TEST(Settings, ListAndPrivacyRowsDividersAndChains) {
  ui::Harness h;
  Store st;
  PreferencePage p = st.page();
  // Put after page() but before mounting: the page finds it because its getters read the store
  // live.
  st.put("logos", "on");
  h.Mount([&] { ui::Column({}, [&] { p.List().Key("list"); p.Privacy().Key("privacy"); }); }, QSize(800, 900));
  EXPECT_EQ(h.ChildKeys("list/rows"), std::vector<std::string>{"threads"});
  EXPECT_EQ(h.Text("list/threads/title"), "Agrupar en conversaciones");
  EXPECT_FALSE(h.Checked("threads/switch"));
  h.Click("threads/switch");
  EXPECT_TRUE(h.Checked("threads/switch"));
  // The whole log is compared, so a click that stored its value twice would fail here.
  EXPECT_EQ(st.writes, std::vector<std::string>{"threads=on"});

  // The order is compared as well as the presence, so moving a row breaks this test.
  EXPECT_EQ(h.ChildKeys("privacy/rows"),
            (std::vector<std::string>{"logos", "", "blockTrackers", "logoSearch", "", "remote"}));
  EXPECT_EQ(h.ChildKeys("privacy/rows/remote"), std::vector<std::string>{""});  // texts only, no control
  // This switch depends on logos, which is on at this point.
  EXPECT_TRUE(h.Enabled("logoSearch/switch"));
  st.put("logoSearch", "on");
  h.Flush();
  EXPECT_TRUE(h.Checked("logoSearch/switch"));
  // Turning logos off disables the dependent switch but must leave its stored value alone, so that
  // the user's choice is still there when logos is turned on again.
  h.Click("logos/switch");
  EXPECT_FALSE(h.Enabled("logoSearch/switch"));
  EXPECT_TRUE(h.Checked("logoSearch/switch"));  // disabled, value kept
  EXPECT_EQ(st.values.Peek().at("logoSearch"), "on");
  // The switch carries no text of its own, so it takes its row's title as its accessible name.
  EXPECT_EQ(h.AccessibleName("logos/switch"), "Mostrar logos de los remitentes");
}

TEST(Settings, NotificationsNoticesAccountsAndTheNotifySwitchDisablingWithoutChanging) {
  ui::Harness h;
  Store st;
  PreferencePage p = st.page();
  // Both are stored as on before mounting, so the dependent controls start enabled and the sound
  // switch has a value that could be lost.
  st.put("notify", "on");
  st.put("notifySound", "on");
  // Separate signals, because the blocked notice and the undecided notice come and go
  // independently.
  ui::Signal<bool> blocked{true}, undecided{false};
  ui::Signal<std::vector<NotificationAccount>> accounts{{account(1, "ana@ejemplo.com", st)}};
  h.Mount([&] {
    p.Notifications(blocked.Reader(), undecided.Reader(), kIcon, kIcon, accounts.Reader(),
                    [&] { st.calls.push_back("system"); }, [&] { st.calls.push_back("allow"); },
                    [&] { st.calls.push_back("test"); })
        .Key("page");
  }, QSize(800, 900));
  EXPECT_EQ(h.Text("page/blocked/text"), "El sistema no deja que Ostrel muestre notificaciones. Actívalas en sus ajustes.");
  // The notes name the system, never another platform.
  EXPECT_EQ(h.Text("notify/note"), "Avisos del sistema del correo que llega a la bandeja de entrada.");
  EXPECT_EQ(h.Text("notifySound/note"), "El sonido de las notificaciones del sistema.");
  EXPECT_FALSE(h.Exists("page/undecided"));
  h.Click("page/blocked/open-settings");
  blocked.Set(false);
  undecided.Set(true);
  h.Flush();
  EXPECT_FALSE(h.Exists("page/blocked"));
  h.Click("page/undecided/allow");
  EXPECT_EQ(h.ChildKeys("Correo nuevo/rows"),
            (std::vector<std::string>{"notify", "", "notifyPreview", "", "notifySound", "", "notifyFront"}));

  // One account: no per-account group; two: the group with a switch each.
  EXPECT_FALSE(h.Exists("Cuentas que avisan"));
  accounts.Set({account(1, "ana@ejemplo.com", st), account(2, "R&D <b>lab</b>", st)});
  h.Flush();
  EXPECT_EQ(h.ChildKeys("Cuentas que avisan/rows"), (std::vector<std::string>{"1", "2"}));
  // The account name contains markup characters and must appear unchanged, in the title and in the
  // accessible name.
  EXPECT_EQ(h.Text("Cuentas que avisan/2/title"), "R&D <b>lab</b>");
  EXPECT_EQ(h.AccessibleName("Cuentas que avisan/2/switch"), "R&D <b>lab</b>");
  // Nothing was stored for account 2, so it starts as on and the first click stores "off".
  h.Click("Cuentas que avisan/2/switch");
  EXPECT_FALSE(h.Checked("Cuentas que avisan/2/switch"));
  EXPECT_EQ(st.values.Peek().at("notify.2"), "off");

  const std::vector<std::string> dependent = {"notifyPreview/switch", "notifySound/switch", "notifyFront/switch",
                                              "Cuentas que avisan/1/switch", "Cuentas que avisan/2/switch",
                                              "page/test"};
  // The switch of account 2 is off but enabled: its own value and its dependence on notify are
  // separate.
  for (const auto& path : dependent) EXPECT_TRUE(h.Enabled(path)) << path;
  // Taken before the click, so that it can be compared with the map afterwards.
  const auto before = st.values.Peek();
  h.Click("notify/switch");
  for (const auto& path : dependent) EXPECT_FALSE(h.Enabled(path)) << path;
  EXPECT_TRUE(h.Checked("notifySound/switch"));
  EXPECT_TRUE(h.Checked("Cuentas que avisan/1/switch"));
  EXPECT_FALSE(h.Checked("Cuentas que avisan/2/switch"));
  auto after = st.values.Peek();
  // The clicked key is the one allowed to differ. With it removed from both maps, any other
  // difference is an unwanted write.
  after.erase("notify");
  auto expected = before;
  expected.erase("notify");
  EXPECT_EQ(after, expected);
  h.Click("page/test");  // disabled: no call
  h.Click("notify/switch");
  h.Click("page/test");
  // The test button was clicked twice but appears once, since the first click came while it was
  // disabled.
  EXPECT_EQ(st.calls, (std::vector<std::string>{"system", "allow", "test"}));
  // The first entry comes from the account's own setter, which logs the bare key; the other two
  // come from the page's Set.
  EXPECT_EQ(st.writes, (std::vector<std::string>{"notify.2", "notify=off", "notify=on"}));

  // Back to a single account, so the group goes away even though the remaining account is the one
  // switched off.
  accounts.Set({account(2, "R&D <b>lab</b>", st)});
  h.Flush();
  EXPECT_FALSE(h.Exists("Cuentas que avisan"));
}

TEST(Settings, ReadingNumbersAddTheCurrentValueLastWhenItIsNoPreset) {
  const std::vector<int> zooms = {50, 75, 90, 100, 110, 125, 150, 175, 200};
  // readingNumbers returns a function, not a list; calling it yields the options for the getter's
  // value at that moment.
  auto labels = [](const OptionsFn<int>& fn) {
    std::vector<std::string> out;
    for (const auto& o : fn()) out.push_back(o.Label);
    return out;
  };
  // 80 lies between 75 and 90 but is appended at the end, so the presets keep their positions.
  EXPECT_EQ(labels(readingNumbers([] { return 80; }, zooms, " %")),
            (std::vector<std::string>{"50 %", "75 %", "90 %", "100 %", "110 %", "125 %", "150 %", "175 %", "200 %",
                                      "80 %"}));
  // 100 is already a preset and must not be listed twice: nine options, not ten.
  EXPECT_EQ(readingNumbers([] { return 100; }, zooms, " %")().size(), 9u);
  // Compares whole options, so the numeric value is checked along with its label.
  EXPECT_EQ(readingNumbers([] { return 15; }, {10, 12, 14}, "")(),
            (std::vector<Option<int>>{{10, "10"}, {12, "12"}, {14, "14"}, {15, "15"}}));
}

TEST(Settings, ReadingPageAppearanceFontCommitAndOfflineChoice) {
  ui::Harness h;
  Store st;
  PreferencePage p = st.page();
  // The page is built tall enough to hold both groups, whose keys are their visible titles.
  h.Mount([&] { p.Reading().Key("page"); }, QSize(800, 1000));
  EXPECT_EQ(h.ChildKeys("page"), (std::vector<std::string>{"Apariencia del mensaje", "", "Correo sin conexión"}));
  EXPECT_EQ(optionsOf(h, "page/Apariencia del mensaje/rows/readingZoom"),
            (std::vector<std::string>{"50 %", "75 %", "90 %", "100 %", "110 %", "125 %", "150 %", "175 %", "200 %",
                                      "80 %"}));
  EXPECT_EQ(h.Text("readingZoom/choice"), "80 %");
  EXPECT_EQ(h.AccessibleName("readingZoom/choice"), "Zoom predeterminado");
  // The same rule as for the zoom: 15 is no preset, so it comes last.
  EXPECT_EQ(optionsOf(h, "page/Apariencia del mensaje/rows/readingFontSize"),
            (std::vector<std::string>{"10", "12", "14", "16", "18", "20", "24", "28", "32", "36", "15"}));
  EXPECT_EQ(h.Rect("readingZoom/choice").w, 160);
  EXPECT_EQ(h.Rect("readingFont/input").w, 190);

  // The font is stored when the edit is committed, and an empty field stores "".
  EXPECT_EQ(h.Text("readingFont/input"), "Georgia");
  // Seven presses, one for each letter of "Georgia". Nothing may be logged while the text is being
  // edited, just when Enter commits it.
  for (int i = 0; i < 7; ++i) h.Press("readingFont/input", 0, ui::kKeyBackspace);
  EXPECT_TRUE(st.calls.empty());
  h.Press("readingFont/input", 0, ui::kKeyEnter);
  EXPECT_EQ(st.calls, std::vector<std::string>{"readingFont:"});

  // Four options for five labels: the values decide how many there are.
  EXPECT_EQ(optionsOf(h, "page/Correo sin conexión"),
            (std::vector<std::string>{"Solo lo más reciente", "El último mes", "El último año", "Todo el correo"}));
  EXPECT_EQ(h.Text("offline/choice"), "El último año");
  EXPECT_EQ(h.Rect("offline/choice").w, 190);
  st.put("offline", "forever");  // not among the values: the first option
  h.Flush();
  EXPECT_EQ(h.Text("offline/choice"), "Solo lo más reciente");
  // Index 3 is the fourth value, "all". SetOffline does not store it, so the map keeps the earlier
  // text.
  ui::PickIndex(*h.Find("offline/choice"), 3);
  h.Flush();
  // The nine presets take indexes 0 to 8, so 9 is the appended current value. It is reported as
  // the bare number, without the percent sign of its label.
  ui::PickIndex(*h.Find("readingZoom/choice"), 9);
  h.Flush();
  EXPECT_EQ(st.calls, (std::vector<std::string>{"readingFont:", "offline:all", "readingZoom:80"}));
}

// Builds an updates view whose callbacks append to calls, which must therefore outlive it. Passing
// newer by value is enough, since the copy shares its value with the caller's signal and a later
// Set still reaches the view.
UpdatesView updates(std::string version, std::optional<bool> enabled, ui::Signal<std::string> newer,
                    std::vector<std::string>& calls) {
  UpdatesView u;
  u.Version = std::move(version);
  u.Enabled = [enabled] { return enabled; };
  // Starts as on, so the first click on the switch logs "auto:off".
  u.Auto = ui::Signal<bool>(true);
  u.SetAuto = [&calls](bool on) { calls.push_back(on ? "auto:on" : "auto:off"); };
  u.LastCheck = [] { return std::string("Última comprobación: hoy a las 9:30."); };
  u.Check = [&calls] { calls.push_back("check"); };
  u.Newer = newer.Reader();
  u.Download = [&calls] { calls.push_back("download"); };
  return u;
}

TEST(Settings, SystemPageOpenAtLoginChainAndTheUpdatesBranches) {
  ui::Harness h;
  Store st;
  PreferencePage p = st.page();
  h.Mount([&] { p.System().Key("page"); }, QSize(800, 1000));
  // No updates view is attached here, so the updates group is absent; the loop below attaches one
  // and finds it before the diagnostics group.
  EXPECT_EQ(h.ChildKeys("page"),
            (std::vector<std::string>{"Inicio y segundo plano", "Icono de la app", "Diagnóstico", "build"}));
  EXPECT_EQ(h.Text("page/build"), "Ostrel · linux/amd64");
  EXPECT_EQ(h.ChildKeys("Inicio y segundo plano/rows"), (std::vector<std::string>{"openAtLogin", "", "startHidden"}));
  // Starting hidden makes sense just for an app that opens at login, so this switch follows the
  // other one.
  EXPECT_FALSE(h.Enabled("startHidden/switch"));
  h.Click("openAtLogin/switch");
  EXPECT_TRUE(h.Enabled("startHidden/switch"));
  h.Click("startHidden/switch");
  // A change from outside the page. It disables the dependent switch without running
  // SetOpenAtLogin, which is why the log below has a single openAtLogin entry.
  st.openAtLogin.Set(false);
  h.Flush();
  EXPECT_FALSE(h.Enabled("startHidden/switch"));
  EXPECT_TRUE(h.Checked("startHidden/switch"));
  h.Click("ops/open");
  EXPECT_EQ(st.calls, (std::vector<std::string>{"openAtLogin:true", "operations"}));
  EXPECT_EQ(st.writes, std::vector<std::string>{"startHidden=on"});

  // One combination of version and update ability with what the page must show. rows lists the
  // expected children of the group, last is the text of the final one, and checkEnabled also
  // selects the switch title and whether the new version row is tested.
  struct Case {
    const char* name;
    std::string version;
    std::optional<bool> enabled;
    bool noGetter;
    std::vector<std::string> rows;
    std::string title, last;
    bool checkEnabled;
  };
  const std::string dev =
      "Esta copia no puede actualizarse sola: no es una versión publicada y firmada. Descarga Ostrel de ostrel.app "
      "una vez y se actualizará sola desde entonces.";
  const std::string cannot =
      "Ostrel no puede instalar sola las versiones nuevas porque no puede escribir donde está instalada: te avisa "
      "de ellas y la actualizas descargando la nueva.";
  const std::string last = "Última comprobación: hoy a las 9:30.";
  // Enabled as true, as no value or with no getter at all gives the same rows: just an explicit
  // false means the app cannot update itself. The version then decides the rest: 1.4.0 keeps the
  // automatic switch and says the app cannot write to its folder, while the development copy loses
  // the switch and gets its own text.
  const std::vector<Case> cases = {
      {"installable", "1.4.0", true, false, {"version", "", "autoUpdate", "", "last-check"}, "Ostrel 1.4.0", last, true},
      {"enabled none", "1.4.0", std::nullopt, false, {"version", "", "autoUpdate", "", "last-check"}, "Ostrel 1.4.0",
       last, true},
      {"no getter", "", std::nullopt, true, {"version", "", "autoUpdate", "", "last-check"},
       "Ostrel (versión de desarrollo)", last, true},
      {"cannot write", "1.4.0", false, false, {"version", "", "autoUpdate", "", "cannot-update"}, "Ostrel 1.4.0", cannot,
       false},
      {"development", "", false, false, {"version", "", "cannot-update"}, "Ostrel (versión de desarrollo)", dev, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for every case, so no case sees the clicks or the new version of the one before.
    std::vector<std::string> calls;
    ui::Signal<std::string> newer{""};
    UpdatesView u = updates(c.version, c.enabled, newer, calls);
    if (c.noGetter) u.Enabled = nullptr;
    PreferencePage withUpdates = st.page();
    // Updates is a pointer, so the page works on this very object and not on a copy.
    withUpdates.Updates = &u;
    h.Mount([&] { withUpdates.System().Key("page"); }, QSize(800, 1100));
    EXPECT_EQ(h.ChildKeys("page"), (std::vector<std::string>{"Inicio y segundo plano", "Icono de la app",
                                                             "Actualizaciones", "Diagnóstico", "build"}));
    EXPECT_EQ(h.ChildKeys("Actualizaciones/rows"), c.rows);
    EXPECT_EQ(h.Text("version/title"), c.title);
    // The closing row differs by case, either the last check or the reason for not updating, so
    // its key is taken from the expected list.
    EXPECT_EQ(h.Text(c.rows.back()), c.last);
    EXPECT_EQ(h.Enabled("version/check"), c.checkEnabled);
    if (h.Exists("autoUpdate")) {
      EXPECT_EQ(h.Text("autoUpdate/title"), c.checkEnabled ? "Buscar actualizaciones automáticamente"
                                                           : "Avisar de versiones nuevas");
      h.Click("autoUpdate/switch");
      EXPECT_EQ(calls, std::vector<std::string>{"auto:off"});
    }
    if (!c.checkEnabled) {
      // Announced after mounting, so the row has to appear in a live page. It takes index 2, ahead
      // of the rows that followed the version.
      newer.Set("1.5.0");
      h.Flush();
      EXPECT_EQ(h.ChildKeys("Actualizaciones/rows")[2], "newVersion");
      EXPECT_EQ(h.Text("newVersion/title"), "Ostrel 1.5.0 está disponible");
      h.Click("newVersion/download");
      // Looks at the last entry because the click on the switch may already have logged one.
      EXPECT_EQ(calls.back(), "download");
    }
  }
}

TEST(Settings, AccountsPageRowsEmptyTextAndInterval) {
  ui::Harness h;
  ui::Calls calls;
  ui::Signal<std::vector<SettingsAccount>> accounts{{}};
  // The stored interval is not among the offered values, so the choice shows its first option.
  ui::Signal<std::string> interval{"7"};
  h.Mount([&] {
    // Values and labels are parallel lists matched by position. The edit and remove callbacks join
    // the id to the name before logging, so the log tells which row was clicked.
    Accounts(accounts.Reader(), interval.Reader(), {"5", "15", "30", "60"},
             {"Cada 5 minutos", "Cada 15 minutos", "Cada 30 minutos", "Cada hora"}, calls.Arg<std::string>("interval"),
             calls.Fn("add"), [&](int64_t id) { calls.Fn("edit:" + std::to_string(id))(); },
             [&](int64_t id) { calls.Fn("remove:" + std::to_string(id))(); },
             [](int64_t id, float size) {
               ui::Box(ui::Style().Size(size, size).Radius(size / 2).Background(ui::Color(ui::Role::Accent)))
                   .Key("picture-" + std::to_string(id));
             })
        .Key("page");
  }, QSize(700, 700));
  EXPECT_EQ(h.Text("page/none"), "Todavía no hay cuentas.");
  EXPECT_EQ(h.Text("page/add"), "Añadir cuenta…");
  EXPECT_EQ(h.Text("syncInterval/choice"), "Cada 5 minutos");  // a stored value outside the choices
  accounts.Set({{3, "ana@ejemplo.com", "Sincronizado hace un momento"},
                {9, "una.direccion.muy.larga.de.verdad@un-dominio-larguisimo.example.com", "Sin conexión"}});
  h.Flush();
  EXPECT_FALSE(h.Exists("page/none"));
  // Rows are keyed by account id, not by position, which is why the paths below start with 3 and
  // 9.
  EXPECT_EQ(h.ChildKeys("page/rows"), (std::vector<std::string>{"3", "9"}));
  EXPECT_EQ(h.Rect("3/picture-3").w, 36);
  EXPECT_EQ(h.Text("3/status"), "Sincronizado hace un momento");
  // Narrow enough that the long address no longer fits; the full text must then be available as a
  // tooltip.
  h.Resize(QSize(460, 700));
  EXPECT_TRUE(h.Truncated("9/email"));
  EXPECT_EQ(h.Tooltip("9/email"), "una.direccion.muy.larga.de.verdad@un-dominio-larguisimo.example.com");
  h.Click("9/edit");
  h.Click("3/remove");
  h.Click("page/add");
  // The fourth choice stands for "60", and the callback receives that value and not the label.
  ui::PickIndex(*h.Find("syncInterval/choice"), 3);
  h.Flush();
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"edit:9", "remove:3", "add", "interval:60"}));
}

TEST(Settings, ScreenshotsOfEveryPageInLightAndDark) {
  InBothThemes([](ui::Harness& h, const std::string& dir, const std::string& mode) {
    Store st;
    st.put("notify", "on");
    st.put("logos", "on");
    std::vector<std::string> calls;
    ui::Signal<std::string> newer{"1.5.0"};
    // An app that cannot update itself, with a newer version announced, so the system page is
    // pictured with its new version row.
    UpdatesView u = updates("1.4.0", false, newer, calls);
    PreferencePage p = st.page();
    p.Updates = &u;
    ui::Signal<std::string> selected{""};
    ui::Signal<std::vector<SettingsAccount>> accounts{
        {{3, "ana@ejemplo.com", "Sincronizado hace un momento"}, {9, "trabajo@empresa.example", "Sin conexión"}}};
    auto picture = [](int64_t, float size) {
      ui::Box(ui::Style().Size(size, size).Radius(size / 2).Background(ui::Color(ui::Role::Accent, 30)));
    };
    std::vector<SettingsSection> sections = {
        {"Generales",
         {{"accounts", "Cuentas", kIcon,
           [&] {
             // The callbacks are left empty because this test does not click anything. Plain
             // lambdas serve here in place of signal readers.
             Accounts(accounts.Reader(), [] { return std::string("15"); }, {"5", "15", "30", "60"},
                      {"Cada 5 minutos", "Cada 15 minutos", "Cada 30 minutos", "Cada hora"}, {}, {}, {}, {}, picture);
           }},
          {"notifications", "Notificaciones", kIcon,
           [&] {
             p.Notifications([] { return true; }, [] { return true; }, kIcon, kIcon,
                             [&] {
                               return std::vector<NotificationAccount>{account(3, "ana@ejemplo.com", st),
                                                                       account(9, "trabajo@empresa.example", st)};
                             },
                             {}, {}, {});
           }},
          {"list", "Lista de mensajes", kIcon, [&] { p.List(); }},
          {"reading", "Lectura", kIcon, [&] { p.Reading(); }}}},
        {"Avanzado",
         {{"privacy", "Privacidad", kIcon, [&] { p.Privacy(); }}, {"system", "Sistema", kIcon, [&] { p.System(); }}}},
    };
    h.Mount([&] { Settings(selected, sections); }, QSize(860, 1000));
    // These ids must match the entries above. An unknown id would leave the column empty, and the
    // screenshot would still be taken.
    for (const char* id : {"accounts", "notifications", "list", "reading", "privacy", "system"}) {
      selected.Set(id);
      h.Flush();
      EXPECT_TRUE(h.Screenshot(dir + "/settings-" + id + "-" + mode + ".png"));
    }
  });
}

}  // namespace
}  // namespace ostrel::render
