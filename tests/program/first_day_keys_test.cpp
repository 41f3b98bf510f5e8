// A person's first day with the program in demo mode, over its real
// windows: archiving while the server is away, the reading and notification
// settings, the keyboard on Spanish, German and US layouts (set on the
// test's own X server and typed through it), and Enter in the dialogs and
// the search suggestions.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProcess>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/app.h"
#include "app/shell/startup.h"
#include "demo/demo.h"
#include "engine/relay.h"
#include "harness_until.h"
#include "store/store.h"
#include "ui/controls/choice.h"
#include "ui/controls/shortcuts.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"
#include "walk.h"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

// The program, its IMAP connections through a relay the test can cut.
struct Day {
  // Members are destroyed in reverse order, so the relay and the harness outlive the program. Keep
  // the relay above the program, because start() hands it to the engine's options.
  engine::testing::Relay relay{0};
  ui::Harness h;
  std::unique_ptr<app::Program> program;
  // Points into the object that program owns and is set by start(). Most helpers below go through
  // it without a null check, so they may run only after a start() that succeeded.
  app::App* a = nullptr;

  Day() {
    ui::SetClock(base::SystemClock());
    ui::SetThemeSource(nullptr);
  }
  // The harness was attached to the program's window, so it is given empty content before the
  // program and that window go away.
  ~Day() {
    h.Mount([] {});
    program.reset();
  }

  // Starts the program and waits for its window and the demo mail.
  void start() {
    // The result can hold an error or an empty pointer, so both are asserted before the move. The
    // ASSERT macros return from the enclosing function, which is why this one returns void.
    auto p = app::Program::Start({}, [this](app::Options& o) { relay.install(o.EngineTimings); });
    ASSERT_TRUE(p) << p.error().Text();
    ASSERT_TRUE(*p);
    program = std::move(*p);
    a = &program->app();
    ASSERT_TRUE(until([&] { return a->Window() != nullptr; }));
    h.Attach(*a->Window());
    // The tests look messages up by subject right after start(), so it returns only when at least
    // 13 are stored. This gets 30 s instead of the usual 20 s.
    ASSERT_TRUE(until([&] { return messages().size() >= 13; }, 30s)) << messages().size();
  }

  template <class P>
  bool until(P pred, std::chrono::milliseconds limit = 20s) {
    return RunUntil(h, std::move(pred), limit);
  }
  void rest(std::chrono::milliseconds d) {
    // The predicate is nothing but the deadline, and the limit lies one second beyond it, so the
    // deadline ends the wait: rest(2s) stops after two seconds under a limit of three. The program
    // keeps running meanwhile, which a plain sleep would prevent.
    auto end = std::chrono::steady_clock::now() + d;
    until([&] { return std::chrono::steady_clock::now() >= end; }, d + 1s);
  }

  std::vector<store::Message> messages() {
    std::vector<int64_t> ids;
    // Asks for ids 1 to 400 instead of listing a folder, so messages are found wherever they are
    // filed; a higher id would not be seen. A failed read gives an empty list, which a polling
    // caller takes as "not yet".
    for (int64_t id = 1; id <= 400; ++id) ids.push_back(id);
    auto ms = a->Store()->Messages(ids);
    return ms ? *ms : std::vector<store::Message>{};
  }
  store::Message first(const std::string& subject) {
    // The range-for keeps the temporary vector alive during the loop, and the match is returned as
    // a copy. That copy does not follow later moves; pass it to now() for the current folder.
    for (auto& m : messages())
      if (m.Subject == subject) return m;
    return {};
  }
  // Where the message with that Message-ID is stored now (0: nowhere).
  store::Message now(const store::Message& m) {
    for (auto& x : messages())
      if (x.MessageID == m.MessageID) return x;
    return {};
  }
  std::string role(int64_t folderID) {
    // A folder that cannot be read gives an empty role, so a predicate that waits for a given role
    // simply keeps waiting.
    auto f = a->Store()->Folder(folderID);
    return f ? f->Role : "";
  }
  std::string state() {
    // Reads only the first entry of the status map, and gives an empty string while there is none.
    auto all = a->Engine()->Status();
    return all.empty() ? "" : all.begin()->second.State;
  }

  bool select(const store::Message& m) {
    // Waits for the row before clicking it, then for the reader to hold that thread. Keys pressed
    // afterwards act on the open conversation, so going on earlier could hit the previous one.
    const std::string row = "thread-" + std::to_string(m.ThreadID);
    if (!until([&] { return h.Exists(row); })) return false;
    h.Click(row);
    return until([&] { return a->reader.thread.Peek() == m.ThreadID; });
  }

  std::string pathOf(const std::string& text, const std::string& part = "") {
    // The text must match exactly, while part may occur anywhere in the path; an empty part
    // matches every path. Menu entries are skipped and the first hit wins.
    for (const ui::SeenText& t : h.Texts())
      if (t.kind != "menu" && t.text == text && t.path.find(part) != std::string::npos) return t.path;
    return "";
  }
  std::string waitPath(const std::string& text, const std::string& part = "") {
    // Each poll overwrites p, so after a timeout it is empty, and callers check for that.
    std::string p;
    until([&] { return !(p = pathOf(text, part)).empty(); });
    return p;
  }
  std::string paths(const std::string& under) {
    std::string out;
    for (const ui::SeenText& t : h.Texts())
      if (t.path.find(under) != std::string::npos) out += t.path + " [" + t.text.substr(0, 40) + "]\n";
    return out;
  }
  // Runs the menu bar's item at "Menu/Item" as the platform's menu would.
  bool menu(const std::string& path) {
    auto* bar = a->Window()->Widget()->findChild<QMenuBar*>();
    if (!bar) return false;
    // Qt marks mnemonics with "&" in the action text, so they are stripped before comparing.
    auto plain = [](QString t) { return t.remove('&').toStdString(); };
    // Splits at the first slash: "Ostrel/Ajustes…" gives "Ostrel" and "Ajustes…". Without a slash,
    // npos + 1 wraps to 0 and both parts are the whole text.
    const std::string top = path.substr(0, path.find('/')), item = path.substr(path.find('/') + 1);
    for (QAction* m : bar->actions()) {
      if (plain(m->text()) != top || !m->menu()) continue;
      for (QAction* it : m->menu()->actions())
        if (plain(it->text()) == item && it->isEnabled()) {
          // Triggers the action without opening the menu. Disabled items never get here, so asking
          // for one returns false.
          it->trigger();
          h.Flush();
          return true;
        }
    }
    return false;
  }
  // The search field gives the keyboard back to the window.
  void leaveField() {
    // The program's own focus state is cleared and flushed first; only if Qt still has a text
    // widget focused is that cleared too. Otherwise the next single key would be typed as text
    // instead of acting as a shortcut.
    a->mailList->search.focus.Set(false);
    h.Flush();
    if (QWidget* f = QApplication::focusWidget(); f && ui::TakesText(f)) f->clearFocus();
  }
  // A person's click in the middle of e (for elements without a key).
  void clickOn(ui::Element* e) {
    // The events go straight to e, whatever may lie above it. Qt reports the buttons as they are
    // after the event, hence the left button on press and none on release.
    QPointF at(e->width() / 2.0, e->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, e->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(e, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, e->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(e, &release);
    h.Flush();
  }
  // The first element under e whose tooltip is text.
  static ui::Element* tipped(ui::Element* e, const std::string& text) {
    // Searches depth first and never tests e itself. Null is accepted, so a section that Find()
    // does not return ends as a null result the test can report. For a scroll element the search
    // goes through its content's children.
    if (!e) return nullptr;
    std::vector<ui::Element*> kids = e->Children();
    if (auto* s = qobject_cast<ui::ScrollElement*>(e)) kids = s->Content().Children();
    for (ui::Element* k : kids) {
      if (k->TooltipText() == text) return k;
      if (ui::Element* f = tipped(k, text)) return f;
    }
    return nullptr;
  }
};

// ---- Keys pressed on the test's X server, as a keyboard sends them ----

// Key codes of the evdev keymap Xvfb uses, by position on a pc105 keyboard.
enum : uint8_t {
  // X key codes here are the evdev codes plus 8: Escape is 1 there and 9 here. A code names a
  // position, not a character: 16 with Shift types "/" on the Spanish layout and "&" on the US
  // one.
  kEscape = 9,
  kDigit1 = 10,
  kDigit3 = 12,
  kDigit7 = 16,
  kRightOfZero = 20,  // US "-", Spanish "'?", German "ß?"
  kBackslash = 51,    // German "#'"
  kShift = 50,
  kSlashUS = 61,  // US "/?", Spanish "-_", German "-_"
  kAltGr = 108,
};

class Keyboard {
 public:
  explicit Keyboard(const std::string& display) : display_(display) {
    // xcb_connect never returns null; a failure shows only through xcb_connection_has_error, and
    // even a failed connection must be disconnected. The object owns the connection, so copying is
    // deleted.
    c_ = xcb_connect(display.c_str(), nullptr);
    EXPECT_FALSE(xcb_connection_has_error(c_)) << display;
  }
  ~Keyboard() { xcb_disconnect(c_); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The layout of the display's keyboard, as setxkbmap sets it.
  bool layout(const std::string& name) {
    QProcess p;
    // The exit status is checked before the exit code, because the code means something only after
    // a normal exit. A tool that hangs for 10 s, crashes or returns non-zero counts as a failure.
    p.start("setxkbmap", {"-display", QString::fromStdString(display_), "-layout", QString::fromStdString(name)});
    // A missing tool fails loudly: scripts/setup.sh installs x11-xkb-utils.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      ADD_FAILURE() << "setxkbmap " << name << ": " << p.readAllStandardError().toStdString()
                    << p.errorString().toStdString();
      return false;
    }
    return true;
  }
  // Holds the modifier keys, presses and releases key, lets them go.
  void press(std::vector<uint8_t> held, uint8_t key) {
    // Modifiers are released in reverse order, after the key: AltGr+3 sends 108 down, 12 down, 12
    // up, 108 up. xcb buffers requests, so without the flush the keys could stay in this process.
    for (uint8_t m : held) fake(XCB_KEY_PRESS, m);
    fake(XCB_KEY_PRESS, key);
    fake(XCB_KEY_RELEASE, key);
    for (auto it = held.rbegin(); it != held.rend(); ++it) fake(XCB_KEY_RELEASE, *it);
    xcb_flush(c_);
  }

 private:
  void fake(uint8_t type, uint8_t code) {
    // XTEST makes the server itself produce the event, so it passes through the current layout.
    // The current time means no delay, and the root and coordinates do not matter for keys.
    xcb_test_fake_input(c_, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  std::string display_;
  xcb_connection_t* c_;
};

TEST(FirstDay, AnArchiveWhileTheServerIsAwayStaysAndReachesItWhenItComesBack) {
  ASSERT_NE(walker, nullptr);
  Day d;
  d.start();
  demo::Server* srv = d.program->demo();
  ASSERT_NE(srv, nullptr);
  const uint32_t inboxBefore = *srv->Count("INBOX"), archiveBefore = *srv->Count("Archive");
  // The engine must be idle before the cut, so that the error state awaited below comes from the
  // cut.
  ASSERT_TRUE(d.until([&] { return d.state() == engine::StateIdle; })) << d.state();

  d.relay.down();
  ASSERT_TRUE(d.until([&] { return d.state() == engine::StateError; })) << d.state();

  auto press = [&](const store::Message& m, uint16_t key, uint8_t mods = 0) {
    d.h.Press("thread-" + std::to_string(m.ThreadID), mods, key);
  };
  const uint16_t keyE = ui::kKeyA + ('E' - 'A'), keyZ = ui::kKeyA + ('Z' - 'A');
  {
    SCOPED_TRACE("undo before the server comes back");
    store::Message lunch = d.first("Lunch this weekend?");
    ASSERT_TRUE(d.select(lunch));
    press(lunch, keyE);
    ASSERT_TRUE(d.until([&] { return d.role(d.now(lunch).FolderID) == store::RoleArchive; })) << "archived";
    // The archive shows locally at once, so checking right away would prove little. The pause
    // leaves time for a wrong move back to happen.
    d.rest(2s);
    EXPECT_EQ(d.role(d.now(lunch).FolderID), store::RoleArchive) << "not moved back while the server is away";
    ASSERT_TRUE(d.until([&] { return d.h.Exists("notices/undo-action/action"); }));
    d.h.Click("notices/undo-action/action");
    ASSERT_TRUE(d.until([&] { return d.role(d.now(lunch).FolderID) == store::RoleInbox; }, 5s))
        << "the undo puts it back at once, server or not";
  }

  store::Message review = d.first("Reader redesign: final review");
  {
    SCOPED_TRACE("archive while away");
    ASSERT_TRUE(d.select(review));
    press(review, keyE);
    ASSERT_TRUE(d.until([&] { return d.role(d.now(review).FolderID) == store::RoleArchive; }));
    d.rest(2s);
    EXPECT_EQ(d.role(d.now(review).FolderID), store::RoleArchive);
    for (const auto& e : d.a->Engine()->Errors()) EXPECT_EQ(e.Text.find("mover"), std::string::npos) << e.Text;
    // The counts are read from the demo server object, not through the cut relay, so they tell
    // what the server really holds.
    EXPECT_EQ(*srv->Count("INBOX"), inboxBefore) << "nothing reached the server";
  }
  {
    SCOPED_TRACE("the server comes back");
    d.relay.back();
    // The first archive was undone while away, so only the second should raise this count.
    // Reconnecting gets up to 60 s, and the wait for idle lets the sync finish before the UID is
    // checked.
    ASSERT_TRUE(d.until([&] { return *srv->Count("Archive") > archiveBefore; }, 60s)) << d.state();
    ASSERT_TRUE(d.until([&] { return d.state() == engine::StateIdle; }, 30s));
    EXPECT_LT(*srv->Count("INBOX"), inboxBefore);
    EXPECT_EQ(d.role(d.now(review).FolderID), store::RoleArchive);
    EXPECT_FALSE(store::HasProvisionalUID(d.now(review))) << "filed under the server's UID";
  }
  {
    SCOPED_TRACE("undo after it came back");
    // The other conversation's row only serves as a place to press the key, since the archived one
    // has left the inbox. The undo applies to the last action, as the checks below confirm.
    press(d.first("Lunch this weekend?"), keyZ, ui::kModPrimary);
    ASSERT_TRUE(d.until([&] { return *srv->Count("INBOX") == inboxBefore; }, 30s));
    ASSERT_TRUE(d.until([&] { return d.role(d.now(review).FolderID) == store::RoleInbox; }));
    EXPECT_EQ(*srv->Count("Archive"), archiveBefore);
  }
}

TEST(FirstDay, TheReadingPageStylesTheOpenMessageAndNotificationsSpeakOfTheSystem) {
  ASSERT_NE(walker, nullptr);
  Day d;
  d.start();
  store::Message m = d.first("Lunch this weekend?");
  ASSERT_TRUE(d.select(m));
  // The computed zoom, font size and family of the shown body's page.
  auto pageStyle = [&] {
    ui::WebViewPtr web;
    // Bodies without a view or still without height are skipped. An empty string means no page
    // yet, so callers can poll.
    for (auto& [id, b] : d.a->reader.bodies.Peek())
      if (b->web.Peek() && b->height.Peek() > 0) web = b->web.Peek();
    if (!web) return std::string();
    std::optional<std::string> got;
    // The answer arrives through a callback, so the program has to run until it is set. It reads
    // like "1.5|20px|" followed by the font family.
    web->Evaluate(
        "(function(){var b=document.body;return getComputedStyle(document.documentElement).zoom+'|'+"
        "getComputedStyle(b).fontSize+'|'+getComputedStyle(b).fontFamily})()",
        [&got](std::string v) { got = std::move(v); });
    d.until([&] { return got.has_value(); }, 10s);
    return got.value_or("");
  };
  ASSERT_TRUE(d.until([&] { return !pageStyle().empty(); })) << "the body shows in a web view";

  ASSERT_TRUE(d.menu("Ostrel/Ajustes…"));
  ASSERT_TRUE(d.until([&] { return d.a->settings->win && d.a->settings->win->IsOpen(); }));
  // From here the harness looks for elements in the settings window. pageStyle() reaches the
  // reader through the app, so it still sees the message in the main window.
  d.h.Attach(*d.a->settings->win);
  d.h.Click("pages/reading");
  ASSERT_TRUE(d.until([&] { return d.a->settings->page.Peek() == "reading"; }));
  {
    SCOPED_TRACE("reading");
    ASSERT_TRUE(d.until([&] { return d.h.Exists("Apariencia del mensaje/rows/readingFont/input"); }))
        << d.paths("page");
    d.h.Type("readingFont/input", "DejaVu Serif\n");
    ui::PickIndex(*d.h.Find("readingFontSize/choice"), 5);  // 20
    ui::PickIndex(*d.h.Find("readingZoom/choice"), 6);      // 150 %
    d.h.Flush();
    EXPECT_TRUE(d.until([&] {
      const std::string s = pageStyle();
      // Zoom and font size must hold together: the computed size stays 20px and is not multiplied
      // by the zoom to 30px.
      return s.find("1.5|20px|") != std::string::npos && s.find("DejaVu Serif") != std::string::npos;
    })) << pageStyle();
  }
  {
    SCOPED_TRACE("notifications");
    d.h.Click("pages/notifications");
    ASSERT_TRUE(d.until([&] { return d.a->settings->page.Peek() == "notifications"; }));
    // The loop below looks for a word that must be absent and would also pass on a page not yet
    // drawn, so the page gets time to show.
    d.rest(300ms);
    for (const ui::SeenText& t : d.h.Texts()) EXPECT_EQ(t.text.find("macOS"), std::string::npos) << t.path;
    EXPECT_EQ(d.h.Text("notify/note"), "Avisos del sistema del correo que llega a la bandeja de entrada.");
    EXPECT_EQ(d.h.Text("notifySound/note"), "El sonido de las notificaciones del sistema.");
    // The test's home has no session bus: no notification service answers.
    if (!d.h.Checked("notify/switch")) d.h.Click("notify/switch");
    d.h.Click("test");
    EXPECT_TRUE(d.until([&] {
      return !d.pathOf("No se pudo mostrar la notificación: ningún servicio de notificaciones del sistema responde.")
                  .empty();
    })) << d.paths("notices");
  }
  d.a->settings->win->Close();
}

TEST(FirstDay, SingleKeysFollowWhatTheLayoutTypes) {
  ASSERT_NE(walker, nullptr);
  Day d;
  d.start();
  Keyboard kb(walker->display.name());
  // Faked keys go to the window that has the X server's focus, not to an element named by the
  // test, so the main window must be active before any are sent.
  QWidget* win = d.a->Window()->Widget();
  win->activateWindow();
  ASSERT_TRUE(d.until([&] { return QApplication::activeWindow() == win; })) << "the main window has the focus";

  // Each layout's "/", "?" and "#" by the keys a person presses for them.
  struct Layout {
    std::string name;
    std::vector<uint8_t> slashMods;
    uint8_t slash;
    uint8_t question;  // with Shift
    std::vector<uint8_t> hashMods;
    uint8_t hash;
    // Differs per layout, because "#" moves the conversation to the trash and the next round needs
    // one still in the inbox.
    std::string subject;  // the conversation "#" deletes
  };
  // For "/" the Spanish and German rows use Shift+7 and the US row a bare key. For "#" they use
  // AltGr+3, a key of its own and Shift+3. On the US layout "/" and "?" share a key, so only Shift
  // tells them apart.
  const std::vector<Layout> layouts = {
      {"es", {kShift}, kDigit7, kRightOfZero, {kAltGr}, kDigit3, "Lunch this weekend?"},
      {"de", {kShift}, kDigit7, kRightOfZero, {}, kBackslash, "Reader redesign: final review"},
      {"us", {}, kSlashUS, kSlashUS, {kShift}, kDigit3, "Re: Q3 roadmap review"},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    ASSERT_TRUE(kb.layout(l.name));
    d.rest(500ms);  // the program reads the new keymap
    store::Message m = d.first(l.subject);
    ASSERT_TRUE(d.select(m));
    win->activateWindow();
    d.rest(100ms);

    kb.press(l.slashMods, l.slash);
    EXPECT_TRUE(d.until([&] { return d.a->mailList->search.focus.Peek(); }, 5s)) << "\"/\" goes to the search field";
    EXPECT_FALSE(d.a->mailList->list.helpOpen.Peek()) << "\"/\" is not \"?\"";
    d.a->mailList->list.helpOpen.Set(false);
    // While the search field has the keyboard, "?" would be typed into it. Leaving the field and
    // selecting again sends the next key to the list.
    d.leaveField();
    ASSERT_TRUE(d.select(m));

    kb.press({kShift}, l.question);
    EXPECT_TRUE(d.until([&] { return d.a->mailList->list.helpOpen.Peek(); }, 5s)) << "\"?\" shows the help";
    kb.press({}, kEscape);
    ASSERT_TRUE(d.until([&] { return !d.a->mailList->list.helpOpen.Peek(); }, 5s));
    ASSERT_TRUE(d.select(m));

    kb.press(l.hashMods, l.hash);
    EXPECT_TRUE(d.until([&] { return d.role(d.now(m).FolderID) == store::RoleTrash; }, 5s)) << "\"#\" deletes";
  }
}

TEST(FirstDay, EnterSubmitsTheDialogsAndChoosesASuggestion) {
  ASSERT_NE(walker, nullptr);
  Day d;
  d.start();
  {
    SCOPED_TRACE("create and rename a folder");
    std::string demo = d.waitPath("Demo");
    ASSERT_TRUE(d.h.ContextMenu(demo).Activate("Crear carpeta…")) << d.h.ContextMenu(demo).Outline();
    ASSERT_TRUE(d.until([&] { return d.a->folderDialogs->open.Peek(); }));
    d.h.Type("folder-dialog/name/input", "Recibos\n");
    EXPECT_TRUE(d.until([&] { return !d.a->folderDialogs->open.Peek(); }, 5s)) << "Enter saves";
    // The account's folders show once it is unfolded.
    if (std::string fold = d.pathOf("Desplegar", "account-"); !fold.empty()) d.h.Click(fold);
    std::string made = d.waitPath("Recibos");
    ASSERT_FALSE(made.empty()) << d.paths("account-");
    ASSERT_TRUE(d.h.ContextMenu(made).Activate("Renombrar o mover…")) << d.h.ContextMenu(made).Outline();
    ASSERT_TRUE(d.until([&] { return d.a->folderDialogs->open.Peek(); }));
    // The text is added to the name already in the field: "Recibos" plus " 2026" gives the
    // "Recibos 2026" awaited below.
    d.h.Type("folder-dialog/name/input", " 2026\n");
    EXPECT_TRUE(d.until([&] { return !d.a->folderDialogs->open.Peek(); }, 5s)) << "Enter saves";
    EXPECT_FALSE(d.waitPath("Recibos 2026").empty()) << d.paths("sidebar");
  }
  {
    SCOPED_TRACE("tag");
    // The button has no key of its own, so it is found by its tooltip and clicked through
    // clickOn().
    ui::Element* add = Day::tipped(d.h.Find("section-tags"), "Nueva etiqueta");
    ASSERT_NE(add, nullptr) << d.paths("section-tags");
    d.clickOn(add);
    ASSERT_TRUE(d.until([&] { return d.a->dialogs.tagOpen.Peek(); }));
    d.h.Type("tag-dialog/name", "Viajes\n");
    EXPECT_TRUE(d.until([&] { return !d.a->dialogs.tagOpen.Peek(); }, 5s)) << "Enter saves";
    EXPECT_FALSE(d.waitPath("Viajes").empty());
  }
  {
    SCOPED_TRACE("filter");
    ui::Element* add = Day::tipped(d.h.Find("section-filters"), "Nuevo filtro");
    ASSERT_NE(add, nullptr) << d.paths("section-filters");
    d.clickOn(add);
    ASSERT_TRUE(d.until([&] { return d.a->dialogs.filterOpen.Peek(); }));
    d.h.Type("filter-dialog/name/input", "Northwind\n");
    // Enter must not close the dialog yet, and that can only be seen after giving it time to
    // close.
    d.rest(200ms);
    EXPECT_TRUE(d.a->dialogs.filterOpen.Peek()) << "not while a condition is empty";
    // The condition's field is found by the text it shows while empty, limited to paths inside
    // this dialog.
    std::string pattern = d.waitPath("contiene…", "filter-dialog");
    ASSERT_FALSE(pattern.empty()) << d.paths("filter-dialog");
    d.h.Type(pattern, "northwind\n");
    EXPECT_TRUE(d.until([&] { return !d.a->dialogs.filterOpen.Peek(); }, 5s)) << "Enter saves\n"
                                                                                << d.paths("filter-dialog");
    EXPECT_FALSE(d.waitPath("Northwind").empty());
  }
  {
    SCOPED_TRACE("search suggestions");
    d.h.Click(d.waitPath("Todas las bandejas de entrada", "/label"));
    const std::string maya = "maya.chen@northwind.example";
    d.h.Type("searchbar/search", "maya");
    ASSERT_TRUE(d.until([&] { return d.h.Exists("suggestions/" + maya); })) << "Maya is suggested";
    // Down moves from the typed text to the suggestion, and Enter then takes it: "maya" becomes a
    // "from:" query with the full address. The suggestion must be showing before these keys are
    // sent.
    d.h.Press("searchbar/search", 0, ui::kKeyDown);
    d.h.Press("searchbar/search", 0, ui::kKeyEnter);
    EXPECT_TRUE(d.until([&] { return d.a->view.Peek().Query == "from:" + maya; }, 5s)) << d.a->view.Peek().Query;
  }
}

}  // namespace
}  // namespace ostrel::testing
