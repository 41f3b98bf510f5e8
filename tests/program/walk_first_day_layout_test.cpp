// The first day with the program, as a person meets its lists, reader and
// layout: a store of 100,000 messages at the smallest window, the reader's
// room beside the context panel, a card's own menu, a newsletter wider than
// the reader, a contact's profile, empty parts and the source window.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/reader/source.h"
#include "app/panes/contacts_pane.h"
#include "app/shell/app.h"
#include "app/shell/startup.h"
#include "app_bench.h"
#include "base/io.h"
#include "demo/demo.h"
#include "harness_until.h"
#include "mime/build.h"
#include "store/store.h"
#include "ui/controls/inputs.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"
#include "ui/webview/webview.h"
#include "walk.h"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Build's result is only an EXPECT, so a failed build is recorded and whatever was written so far
// is still returned.
std::string raw(const mime::Outgoing& o) {
  base::StringWriter w;
  EXPECT_TRUE(mime::Build(w, o));
  return w.Str();
}

// Text and HTML are left for the caller to fill. The recipient is the demo account itself, and the
// date is the moment of the call, so two messages made in turn differ in it.
mime::Outgoing mailTo(std::string subject) {
  mime::Outgoing o;
  o.From = {"Boletín Norte", "boletin@norte.example"};
  o.To = {{std::string(demo::DisplayName), std::string(demo::DefaultEmail)}};
  o.Subject = std::move(subject);
  o.Date = base::Time::Now();
  return o;
}

// The program on the walk's display and the harness over its windows.
struct Day {
  // Members are destroyed from the last to the first, so program would go before h. ~Day therefore
  // cannot leave the order to the compiler: it detaches the harness first.
  ui::Harness h;
  std::unique_ptr<app::Program> program;
  // Borrowed from program, null until start has got through its checks, and not to be used once
  // program is reset.
  app::App* a = nullptr;

  // Clock and theme source belong to the whole process, not to this object, so they are set again
  // for each Day in case an earlier test left others behind.
  Day() {
    ui::SetClock(base::SystemClock());
    ui::SetThemeSource(nullptr);
  }
  ~Day() {
    // An empty mount takes the harness off the program's window while that window still exists;
    // only then may the program be destroyed.
    h.Mount([] {});
    program.reset();
  }

  // prepare runs on the options before the application opens its store.
  void start(const std::function<void(app::Options&)>& prepare = {}) {
    // Start's result has two layers: an error, or a success that may hold a null pointer when a
    // running program took the arguments. Both are checked before the pointer is moved out.
    auto p = app::Program::Start({}, [&](app::Options& o) {
      if (prepare) prepare(o);
    });
    ASSERT_TRUE(p) << p.error().Text();
    ASSERT_TRUE(*p) << "an earlier start took the arguments";
    program = std::move(*p);
    a = &program->app();
    // The window is not there yet when Start returns; it appears while the event loop runs, and
    // Attach needs it.
    ASSERT_TRUE(until([&] { return a->Window() != nullptr; })) << "the main window opens";
    h.Attach(*a->Window());
  }

  // Gives false at the limit instead of failing the test, so a caller that depends on the
  // condition wraps the call in ASSERT_TRUE. Waits for mail to be stored or synced pass 60s in
  // place of the default.
  template <class P>
  bool until(P pred, std::chrono::milliseconds limit = 30s) {
    return ostrel::testing::RunUntil(h, std::move(pred), limit);
  }
  // Keeps the event loop turning, which a plain sleep would not. The limit lies one second past
  // the end so that the clock, not the limit, finishes the wait: rest(400ms) may take up to 1400
  // ms before it gives up.
  void rest(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    until([&] { return std::chrono::steady_clock::now() >= end; }, d + 1s);
  }

  // The main window at w × h, laid out again.
  void resize(int w, int ht) {
    // Only the width is awaited, and a timeout is not reported. When the width stays the same the
    // wait ends at once, and the 400 ms after it are what gives the layout its time.
    a->Window()->Widget()->resize(w, ht);
    until([&] { return a->Window()->Widget()->width() == w; }, 5s);
    rest(400ms);
  }

  // Saves name-light.png and then name-dark.png, and ends by giving the theme back to the system
  // so that later steps do not run in dark. The window is a parameter because the source window is
  // pictured too.
  void shots(ui::Window& win, const std::string& name) {
    const std::string dir = OSTREL_WALK_SHOT_DIR;
    fs::create_directories(dir);
    for (bool dark : {false, true}) {
      // dark is captured by value: the theme source is kept and called after this statement, while
      // the loop variable changes.
      ui::SetThemeSource([dark] { return dark ? ui::Theme::Dark() : ui::Theme::Light(); });
      rest(400ms);
      EXPECT_TRUE(ui::Harness::ScreenshotWindow(win, dir + "/" + name + (dark ? "-dark.png" : "-light.png"))) << name;
    }
    ui::SetThemeSource(nullptr);
    rest(200ms);
  }
  void shots(const std::string& name) { shots(*a->Window(), name); }

  // The first match in the order of Texts() wins. With part left empty every path qualifies, since
  // an empty string is found at position 0.
  std::string pathOf(const std::string& text, const std::string& part = "") {
    for (const ui::SeenText& t : h.Texts())
      if (t.kind != "menu" && t.text == text && t.path.find(part) != std::string::npos) return t.path;
    return "";
  }
  // The predicate stores the path it found, so the result is the very one that ended the wait.
  // After a timeout it is "", which the caller has to check before cutting or clicking it.
  std::string waitPath(const std::string& text, const std::string& part = "") {
    std::string p;
    until([&] { return !(p = pathOf(text, part)).empty(); });
    return p;
  }
  // Only neighbouring repeats of a path are dropped. An empty under lists everything shown.
  std::string paths(const std::string& under) {
    std::string out, last;
    for (const ui::SeenText& t : h.Texts()) {
      if (t.path.find(under) == std::string::npos || t.path == last) continue;
      last = t.path;
      out += t.path + " [" + t.text.substr(0, 40) + "]\n";
    }
    return out;
  }

  // The demo account's messages: the first stored, or those after a large
  // store made before the start.
  std::vector<store::Message> demoMessages() {
    // Two ranges of ids serve both tests. With a fresh store the demo mail starts at 1; after the
    // 100,000 bench messages it starts at 100001, and the first range then yields bench mail,
    // whose "Proyecto n" subjects match none looked for here. Mail stored outside both ranges is
    // not found.
    std::vector<int64_t> ids;
    for (int64_t id = 1; id <= 400; ++id) ids.push_back(id);
    for (int64_t id = 100001; id <= 100400; ++id) ids.push_back(id);
    auto ms = a->Store()->Messages(ids);
    return ms ? *ms : std::vector<store::Message>{};
  }
  // Reads the store anew at each call, so it can be polled while mail is still arriving. No match
  // gives a default Message, which callers recognise by an ID of 0 or an empty Subject.
  store::Message first(const std::string& subject) {
    for (auto& m : demoMessages())
      if (m.Subject == subject) return m;
    return {};
  }

  // Opens the listed conversation like a person and waits until the reader
  // shows one of its bodies in a web view.
  bool openConversation(const store::Message& m) {
    // The row's key comes from the thread, not the message: ThreadID 12 is "thread-12". The row
    // must be in the current list, so a search or another section has to be left first.
    const std::string row = "thread-" + std::to_string(m.ThreadID);
    if (!until([&] { return h.Exists(row); })) return false;
    h.Click(row);
    return until([&] {
      // The thread is compared first because the bodies may still be those of the conversation
      // shown before. A body counts once it has a web view and a height above 0, that is, once its
      // page has been measured.
      if (a->reader.thread.Peek() != m.ThreadID) return false;
      for (auto& [id, b] : a->reader.bodies.Peek())
        if (b->web.Peek() && b->height.Peek() > 0) return true;
      return false;
    });
  }

  // Runs the menu bar's item at "Menu/Item" as the platform's menu would.
  bool menu(const std::string& path) {
    // Splits at the first slash and looks one level deep: "Visualización/Código fuente" gives the
    // menu "Visualización" and its item "Código fuente". The "&" that marks a shortcut letter is
    // removed before comparing. A disabled item counts as not found, so false can mean either.
    auto* bar = a->Window()->Widget()->findChild<QMenuBar*>();
    if (!bar) return false;
    auto plain = [](QString t) { return t.remove('&').toStdString(); };
    const std::string top = path.substr(0, path.find('/')), item = path.substr(path.find('/') + 1);
    for (QAction* m : bar->actions()) {
      if (plain(m->text()) != top || !m->menu()) continue;
      for (QAction* it : m->menu()->actions())
        if (plain(it->text()) == item && it->isEnabled()) {
          it->trigger();
          h.Flush();
          return true;
        }
    }
    return false;
  }

  // The answer arrives later as JSON text, so a string comes with its quotes ("\"complete\"")
  // while numbers and true come bare. "" means that the message has no web view or that no answer
  // came within 10 s.
  std::string evaluate(int64_t id, const std::string& script) {
    auto& bodies = a->reader.bodies.Peek();
    auto it = bodies.find(id);
    if (it == bodies.end() || !it->second->web.Peek()) return "";
    std::optional<std::string> got;
    it->second->web.Peek()->Evaluate(script, [&got](std::string v) { got = std::move(v); });
    until([&] { return got.has_value(); }, 10s);
    return got.value_or("");
  }
};

// For failure messages only: fractions are cut off, so a box at 10.7,4 of 100 by 40 reads "10,4
// 100x40".
std::string rect(const ui::RectF& r) {
  return std::to_string(static_cast<int>(r.x)) + "," + std::to_string(static_cast<int>(r.y)) + " " +
         std::to_string(static_cast<int>(r.w)) + "x" + std::to_string(static_cast<int>(r.h));
}

// Boxes must share more than half a pixel on both axes, so rounding between neighbours is no
// overlap. If a ends at 100, a b starting at 99.6 only touches it, while one starting at 99
// overlaps.
bool overlap(const ui::RectF& a, const ui::RectF& b) {
  return a.x + 0.5f < b.x + b.w && b.x + 0.5f < a.x + a.w && a.y + 0.5f < b.y + b.h && b.y + 0.5f < a.y + a.h;
}

// Each edge may stick out by half a pixel: in a window 900 wide, a right edge at 900.5 still
// passes and 901 does not.
bool inside(const ui::RectF& in, const ui::RectF& out) {
  return in.x >= out.x - 0.5f && in.y >= out.y - 0.5f && in.x + in.w <= out.x + out.w + 0.5f &&
         in.y + in.h <= out.y + out.h + 0.5f;
}

// The keyed children of the element at path that show, with their boxes.
std::vector<std::pair<std::string, ui::RectF>> shownChildren(ui::Harness& h, const std::string& path) {
  // Children without a key are skipped because no path can be built for them.
  std::vector<std::pair<std::string, ui::RectF>> out;
  for (const std::string& k : h.ChildKeys(path)) {
    if (k.empty()) continue;
    const std::string p = path + "/" + k;
    if (h.Visible(p)) out.emplace_back(k, h.Rect(p));
  }
  return out;
}

// ---- 100,000 messages: the bars keep their room at every window size ----
TEST(FirstDay, EveryBarKeepsItsRoomOverAHundredThousandMessages) {
  // The pointer is set by the walk's own main, which prepares display, home and demo mode; without
  // it the program would start in the wrong surroundings.
  ASSERT_NE(walker, nullptr);
  Day d;
  // The bench store is built inside the options callback, when DataDir is known and the
  // application has not yet opened mail.db there.
  d.start([](app::Options& o) {
    bench::BenchMail mail;
    mail.messages = 100000;
    mail.folders = {{"INBOX", "inbox"}, {"Sent", "sent"}, {"Archive", "archive"}, {"Trash", "trash"}};
    // Returns an index into mail.folders. Of the values 0 to 99, 0-79 go to INBOX, 80-89 to Sent,
    // 90-97 to Archive and 98-99 to Trash, so the inbox gets about 80,000 messages.
    mail.folder = [](std::mt19937& rng) -> size_t {
      unsigned where = rng() % 100;
      return where < 80 ? 0 : where < 90 ? 1 : where < 98 ? 2 : 3;
    };
    // Every seventh message is unread. The running number makes each subject different.
    mail.fill = [](store::Message& m, int i, std::mt19937&) {
      m.Seen = i % 7 != 0;
      m.Subject = "Proyecto " + std::to_string(i);
      m.Snippet = "Hola, te escribo por lo del proyecto " + std::to_string(i);
    };
    bench::BuildBenchStore(o.DataDir + "/mail.db", mail);
  });
  // Fifty loaded threads are enough to call the list filled; the test does not wait for the whole
  // inbox.
  ASSERT_TRUE(d.until([&] { return d.a->mailList->list.threads.Peek().size() >= 50; }, 60s)) << "the inbox lists its mail";
  ASSERT_TRUE(d.until([&] { return d.h.Exists("searchbar/search") && d.h.Exists("listbar"); }));

  // Each bar of the window: what it is and how tall its content stands.
  struct Bar {
    const char* path;
    float least;  // px
  };
  // No conversation is open yet, so the reader's bar has to stand even over an empty reader.
  const Bar bars[] = {{"listbar", 40}, {"searchbar/search", 24}, {"readerbar", 40}, {"compose", 24}};
  // The smallest size comes last on purpose: the picture after the loop is taken at the size the
  // loop leaves behind.
  for (QSize size : {QSize(1280, 820), QSize(900, 520)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    d.resize(size.width(), size.height());
    const ui::RectF window{0, 0, static_cast<float>(size.width()), static_cast<float>(size.height())};
    for (const Bar& b : bars) {
      ASSERT_TRUE(d.h.Exists(b.path)) << b.path;
      const ui::RectF r = d.h.Rect(b.path);
      EXPECT_GE(r.h, b.least) << b.path << " " << rect(r);
      EXPECT_TRUE(inside(r, window)) << b.path << " " << rect(r);
    }
    // The search bar stands wholly above the list.
    EXPECT_LE(d.h.Rect("searchbar").y + d.h.Rect("searchbar").h, d.h.Rect("list").y + 0.5f)
        << rect(d.h.Rect("searchbar")) << " over " << rect(d.h.Rect("list"));
  }
  d.shots("first-day-100000-smallest");

  // A person's click lands in the field, and letters are text there, not
  // the list's commands.
  d.h.Click("searchbar/search");
  d.h.Type("searchbar/search", "proyecto 99999");
  EXPECT_EQ(d.a->mailList->search.query.Peek(), "proyecto 99999");
  // An undo entry would mean that a typed letter had run a command on the selected mail.
  EXPECT_TRUE(d.a->dialogs.undo.Peek() == nullptr) << "a letter acted on the list";

  // ---- The reader keeps room to read: the context panel folds and comes back ----
  {
    SCOPED_TRACE("context panel");
    // The search is left first, since openConversation needs the demo conversation's row in the
    // list.
    d.h.Press("searchbar/search", 0, ui::kKeyEscape);
    d.resize(1280, 820);
    // The demo mail is synced after the start, on top of the bench store, so it has to be awaited.
    ASSERT_TRUE(d.until([&] { return d.first("Re: Q3 roadmap review").ID != 0; }, 60s)) << "the demo mail is synced";
    const store::Message m = d.first("Re: Q3 roadmap review");
    ASSERT_TRUE(d.until([&] { return d.a->prefs.Peek().contextPanel; })) << "the panel is on by default";
    ASSERT_TRUE(d.openConversation(m));
    d.rest(500ms);
    // 1280 wide leaves the reader about 330 px beside the panel: it folds.
    EXPECT_FALSE(d.h.Visible("context-panel")) << rect(d.h.Rect("readerbar"));
    EXPECT_FALSE(d.h.Enabled("readerbar/context")) << "no room: the toggle waits";
    d.shots("first-day-reader-folded");
    d.resize(1500, 820);
    ASSERT_TRUE(d.until([&] { return d.h.Visible("context-panel"); })) << "room again: the panel is back";
    // The bar spans the text and the panel together, so the panel's width is taken off to get the
    // room left for reading, with 2 px of slack.
    EXPECT_GE(d.h.Rect("readerbar").w - app::kContextWidth, app::kReadableWidth - 2);
    d.shots("first-day-reader-context");
    // The person's own choice stands in either width.
    d.h.Click("readerbar/context");
    ASSERT_TRUE(d.until([&] { return !d.h.Visible("context-panel"); }));
    // Passes through the folding width and back. If the person's hiding were mistaken for an
    // automatic fold, the panel would reopen at 1500 as it did above.
    d.resize(1280, 820);
    d.resize(1500, 820);
    EXPECT_FALSE(d.h.Visible("context-panel")) << "hidden by the person, it stays hidden";
    d.h.Click("readerbar/context");
    ASSERT_TRUE(d.until([&] { return d.h.Visible("context-panel"); }));
  }

  // ---- The smallest window: nothing overlaps, cut texts end in "…" ----
  {
    SCOPED_TRACE("smallest window");
    d.resize(900, 520);
    ASSERT_TRUE(d.h.Exists("readerbar/more")) << "the conversation's commands show";
    // Every command of the reader keeps its whole button.
    for (const char* button : {"reply", "replyall", "forward", "star", "archive", "delete", "junk", "print", "tags",
                               "unread", "context", "more"}) {
      const ui::RectF r = d.h.Rect(std::string("readerbar/") + button);
      EXPECT_GE(r.w, 28.f) << button << " " << rect(r);
    }
    for (const char* bar : {"readerbar", "listbar", "footer"}) {
      // A bar that is not there at this size is passed over; the buttons of the reader's bar were
      // already measured above.
      if (!d.h.Exists(bar)) continue;
      const ui::RectF box = d.h.Rect(bar);
      auto kids = shownChildren(d.h, bar);
      for (size_t i = 0; i < kids.size(); ++i) {
        EXPECT_TRUE(inside(kids[i].second, box)) << bar << "/" << kids[i].first << " " << rect(kids[i].second)
                                                 << " outside " << rect(box);
        // Starting at i + 1 compares each pair once: four children make six checks.
        for (size_t j = i + 1; j < kids.size(); ++j)
          EXPECT_FALSE(overlap(kids[i].second, kids[j].second))
              << bar << ": " << kids[i].first << " " << rect(kids[i].second) << " and " << kids[j].first << " "
              << rect(kids[j].second);
      }
    }
    const ui::RectF compose = d.h.Rect("compose");
    for (const ui::SeenText& t : d.h.Texts()) {
      if (t.kind == "menu") continue;
      // Position 0 means the path begins with "compose": this button's label may not be cut at
      // all, not even with an ellipsis.
      if (t.path.find("compose") == 0) {
        EXPECT_FALSE(d.h.Truncated(t.path)) << t.path << " " << d.h.Shown(t.path);
      }
      // A cut single line ends in an ellipsis, never in a cut word.
      if (d.h.Truncated(t.path) && d.h.Shown(t.path).find('\n') == std::string::npos) {
        EXPECT_NE(d.h.Shown(t.path).find("…"), std::string::npos) << t.path << " [" << d.h.Shown(t.path) << "]";
      }
    }
    EXPECT_GE(compose.w, 100.f);
    d.shots("first-day-smallest-reader");
  }
}


// A message with an empty part without a name beside a real attachment, sent
// from a quoted local part that needs its quotes.
std::string emptyPartMail() {
  // Written by hand to control every line break. In the second part the first CRLF ends the last
  // header, the next is the blank line and the third belongs to the boundary, which leaves a body
  // of zero bytes.
  return "From: \"a@b\"@example.org\r\nTo: " + std::string(demo::DefaultEmail) +
         "\r\nSubject: Informe con una parte vacía\r\nDate: " + base::Time::Now().Format("Mon, 02 Jan 2006 15:04:05 -0700") +
         "\r\nMessage-ID: <vacia-1@example.org>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nAdjunto el informe.\r\n"
         "--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n\r\n"
         "--b1\r\nContent-Type: application/pdf; name=\"informe.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"informe.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "JVBERi0xLjQKJSVFT0YK\r\n--b1--\r\n";
}

// ---- Reading: a card's menu, later bodies, a wide newsletter, empty parts, contacts, the source ----
TEST(FirstDay, ReadingMailAndPeople) {
  ASSERT_NE(walker, nullptr);
  Day d;
  d.start();
  // Owned by the program. It exists because the walk's environment asks for demo mode.
  demo::Server* srv = d.program->demo();
  ASSERT_NE(srv, nullptr);
  mime::Outgoing wide = mailTo("Boletín de enero");
  wide.Text = "Véalo en HTML.";
  // The fixed 760 px exceed the reader's width in a 1280 window. The id "right" marks the cell
  // that the script below looks for after scrolling.
  wide.HTML = "<table width=\"760\" style=\"width:760px\" cellpadding=\"0\"><tr><td>Novedades del mes en la tienda"
              "</td><td id=\"right\" style=\"width:200px\">Derecha</td></tr></table>";
  mime::Outgoing big = mailTo("Registro completo del servidor");
  // Comes to roughly 770 KB, enough to press on the source window's layout.
  for (int i = 0; i < 20000; ++i) big.Text += "línea " + std::to_string(i) + " del registro del servidor\n";
  for (const std::string& m : {raw(wide), raw(big), emptyPartMail()}) ASSERT_TRUE(srv->Deliver("INBOX", m));
  // Only the message delivered last is awaited; the sections below rely on the other two being
  // stored by then.
  ASSERT_TRUE(d.until([&] { return !d.first("Informe con una parte vacía").Subject.empty(); }, 60s));
  d.resize(1280, 820);

  // ---- A card's menu moves that one message; the conversation stays ----
  {
    SCOPED_TRACE("card menu");
    const store::Message any = d.first("Re: Q3 roadmap review");
    ASSERT_TRUE(d.openConversation(any));
    ASSERT_TRUE(d.until([&] { return d.a->reader.messages.Peek().size() == 4; }));
    // A copy, taken because the reader's own list may change once the message is archived. The
    // earlier message served only to open the conversation.
    const store::Message m = d.a->reader.messages.Peek().back();
    const int64_t inbox = m.FolderID;
    const std::string more = std::to_string(m.ID) + "/header/end/actions/more";
    ASSERT_TRUE(d.until([&] { return d.h.Exists(more); })) << d.paths("reader");
    ASSERT_TRUE(d.h.ContextMenu(more).Activate("Archivar mensaje")) << d.h.ContextMenu(more).Outline();
    // Asks the store, not the screen. 0 stands for a failed read or a missing message, which is
    // why the wait below rules it out: a vanished message must not pass for an archived one.
    auto folderOf = [&] {
      auto ms = d.a->Store()->Messages({m.ID});
      return ms && !ms->empty() ? (*ms)[0].FolderID : int64_t{0};
    };
    ASSERT_TRUE(d.until([&] { return folderOf() != inbox && folderOf() != 0; })) << "the message is archived";
    ASSERT_TRUE(d.until([&] { return d.a->mailActions->lastUndo && d.a->mailActions->lastUndo->what == "Archivado"; }));
    // Gives the reader time to react to the move; checked at once, a conversation that closes a
    // moment later would go unnoticed.
    d.rest(500ms);
    EXPECT_EQ(d.a->reader.thread.Peek(), m.ThreadID) << "the conversation stays open";
    EXPECT_TRUE(d.h.Exists("reader/conversation")) << d.paths("reader");
    ASSERT_TRUE(d.until([&] { return d.h.Exists("notices/undo-action/action"); })) << d.paths("notices");
    d.h.Click("notices/undo-action/action");
    ASSERT_TRUE(d.until([&] { return folderOf() == inbox; })) << "undone";
  }

  // ---- Bodies stored for a conversation not on screen refresh its cached copy ----
  {
    SCOPED_TRACE("later bodies");
    const store::Message lunch = d.first("Lunch this weekend?");
    const data::ConversationKey key{lunch.ThreadID, 0};
    bool loaded = false;
    app::request<data::ConversationKey, data::Conversation>(
        *d.a->mailQueries.conversation, key, [&](const query::Result<data::Conversation>&) { loaded = true; });
    // Either the callback has run or the answer was already in the cache. The copy must be settled
    // here, because Loading further down proves something only if it was false before the event.
    ASSERT_TRUE(d.until([&] { return loaded || !d.a->mailQueries.conversation->Request(key).Loading; }));
    ASSERT_FALSE(d.a->mailQueries.conversation->Request(key).Loading);
    engine::Event e;
    // The event is handed straight to the handler, naming a thread that is not the open one, so
    // the refresh cannot come from the reader's own display.
    e.Bodies = {lunch.ThreadID};
    d.a->events->onEngineEvent(e);
    d.rest(1500ms);
    EXPECT_TRUE(d.a->mailQueries.conversation->Request(key).Loading) << "the cached conversation is asked again";
  }

  // ---- A newsletter wider than the reader scrolls sideways in its card ----
  {
    SCOPED_TRACE("wide newsletter");
    const store::Message m = d.first("Boletín de enero");
    ASSERT_TRUE(d.openConversation(m));
    ASSERT_TRUE(d.until([&] { return d.evaluate(m.ID, "document.readyState") == "\"complete\""; }));
    d.rest(500ms);
    const std::string card = d.evaluate(m.ID, "document.body.clientWidth");
    EXPECT_LT(std::stoi(card.empty() ? "0" : card), 760) << "the reader is narrower than the mail";
    // The body scrolls: its scroll bar takes room inside the reported height.
    EXPECT_EQ(d.evaluate(m.ID, "getComputedStyle(document.body).overflowX"), "\"auto\"");
    // Scrolls as far as it goes, then wants the marked cell's right edge within the view, give or
    // take 1 px. scrollLeft > 0 rules out a page that had simply been squeezed to fit.
    EXPECT_EQ(d.evaluate(m.ID,
                         "(function(){var b=document.body;b.scrollLeft=b.scrollWidth;"
                         "var r=document.getElementById('right').getBoundingClientRect();"
                         "return r.right<=innerWidth+1&&b.scrollLeft>0})()"),
              "true")
        << "the right side comes into view";
    const float height = d.a->reader.bodies.Peek().at(m.ID)->height.Peek();
    const std::string wants = d.evaluate(m.ID, "document.body.getBoundingClientRect().height");
    // One pixel is allowed for rounding: a reported 300 covers a body of 300.6.
    EXPECT_GE(height + 1, std::stof(wants.empty() ? "0" : wants)) << "the card holds the body and its bar";
    d.shots("first-day-wide-newsletter");
  }

  // ---- No chip for an empty part; the quoted sender keeps its quotes ----
  {
    SCOPED_TRACE("empty part");
    const store::Message m = d.first("Informe con una parte vacía");
    // Without the quotes the address would have two bare @ signs and no longer name the same
    // mailbox.
    EXPECT_EQ(m.From.Email, "\"a@b\"@example.org");
    ASSERT_TRUE(d.openConversation(m));
    ASSERT_TRUE(d.until([&] { return d.h.Exists("reader/attachments"); }));
    d.rest(300ms);
    std::vector<std::string> chips;
    for (const ui::SeenText& t : d.h.Texts())
      if (t.path.find("attachments") != std::string::npos && t.path.ends_with("/open/name")) chips.push_back(t.text);
    // Comparing the whole list catches an extra chip for the empty part as well as a missing or
    // doubled one for the PDF.
    EXPECT_EQ(chips, std::vector<std::string>{"informe.pdf"}) << d.paths("attachments");
    EXPECT_FALSE(d.pathOf("\"a@b\"@example.org", "reader").empty()) << d.paths("reader");
    d.shots("first-day-empty-part");
  }

  // ---- The source window: its bar over a large message, a fixed-pitch text ----
  {
    SCOPED_TRACE("source");
    ASSERT_TRUE(d.openConversation(d.first("Registro completo del servidor")));
    ASSERT_TRUE(d.menu("Visualización/Código fuente"));
    ASSERT_TRUE(d.until([&] { return !d.a->sources->windows().empty(); }));
    ui::Window& source = *d.a->sources->windows().begin()->second;
    // Paths are looked up in the attached window, so the harness moves to the source window here
    // and must go back to the main one after Close, before the contacts are walked.
    d.h.Attach(source);
    ASSERT_TRUE(d.until([&] { return d.h.Exists("toolbar/copy") && d.h.Exists("text"); }, 20s));
    d.rest(500ms);
    EXPECT_GE(d.h.Rect("toolbar").h, 30.f) << rect(d.h.Rect("toolbar"));
    EXPECT_GE(d.h.Rect("toolbar/copy").h, 20.f) << rect(d.h.Rect("toolbar/copy"));
    QWidget* editor = ui::EditorOf(*d.h.Find("text"));
    ASSERT_NE(editor, nullptr);
    // QFont holds the family asked for, while QFontInfo tells which font was really matched. Both
    // are checked, since a missing family could be replaced by a proportional one.
    EXPECT_EQ(editor->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_TRUE(QFontInfo(editor->font()).fixedPitch()) << QFontInfo(editor->font()).family().toStdString();
    d.shots(source, "first-day-source-large");
    source.Close();
    d.h.Attach(*d.a->Window());
  }

  // ---- Contacts: a click selects the person and shows their profile beside the list ----
  {
    SCOPED_TRACE("contacts");
    d.h.Click(d.waitPath("Contactos"));
    ASSERT_TRUE(d.until([&] { return d.a->section.Peek() == app::Section::Contacts; }));
    const std::string name = d.waitPath("Maya Chen", "/name");
    ASSERT_FALSE(name.empty()) << d.paths("contacts");
    // Cuts the five characters of "/name" so that the click goes to the person's row and not its
    // label. The check above matters: on an empty path the subtraction would wrap around.
    d.h.Click(name.substr(0, name.size() - 5));
    ASSERT_TRUE(d.until([&] { return d.a->contacts->selected.Peek() == "maya.chen@northwind.example"; }))
        << d.a->contacts->selected.Peek();
    ASSERT_TRUE(d.until([&] { return d.h.Visible("side") && d.h.Visible("context-panel"); })) << d.paths("");
    // The search is limited to the panel because the address could also show in the list beside
    // it.
    ASSERT_TRUE(d.until([&] { return !d.pathOf("maya.chen@northwind.example", "context-panel").empty(); }))
        << d.paths("context-panel");
    d.rest(500ms);
    d.shots("first-day-contact-profile");
  }
}

}  // namespace
}  // namespace ostrel::testing
