// The program in demo mode, started as main starts it and driven like a
// person over its real windows on the test's own display.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/reader/questions.h"
#include "app/reader/source.h"
#include "app/composer/composer.h"
#include "app/panes/explore_pane.h"
#include "app/panes/gallery_pane.h"
#include "app/shell/app.h"
#include "app/shell/startup.h"
#include "base/codecs.h"
#include "base/crypto.h"
#include "base/io.h"
#include "demo/demo.h"
#include "harness_until.h"
#include "platform/dialogs.h"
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

// The first element under e whose tooltip is text (buttons without a key).
ui::Element* withTooltip(ui::Element* e, const std::string& text) {
  if (!e) return nullptr;
  for (ui::Element* k : kids(e)) {
    if (k->TooltipText() == text) return k;
    if (ui::Element* f = withTooltip(k, text)) return f;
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

std::string raw(const mime::Outgoing& o) {
  base::StringWriter w;
  EXPECT_TRUE(mime::Build(w, o));
  return w.Str();
}

// Mail that tries what a page must not do: run a script (an element, a
// handler), open a data: link, report an absurd height, hand over a program.
std::vector<std::string> hostileMail() {
  const mime::Address from{"Oficina de premios", "premios@sorteo.example"};
  const mime::Address me{std::string(demo::DisplayName), std::string(demo::DefaultEmail)};
  auto mail = [&](std::string subject, std::string html) {
    mime::Outgoing o;
    o.From = from;
    o.To = {me};
    o.Subject = std::move(subject);
    o.Text = "Véalo en HTML.";
    o.HTML = std::move(html);
    o.Date = base::Time::Now();
    return o;
  };
  mime::Outgoing script = mail("Guion en el mensaje",
                               "<p>Hola</p><script>document.body.setAttribute('data-ran','script')</script>"
                               "<img src=\"x\" onerror=\"document.body.setAttribute('data-ran','onerror')\">"
                               "<a id=\"d\" href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">"
                               "Abrir el premio</a><iframe src=\"data:text/html,<p>marco</p>\"></iframe>");
  mime::Outgoing tall = mail("Página sin fin", "<p>Arriba</p><div style=\"height:10000000px\"></div><p>Abajo</p>");
  mime::Outgoing exe = mail("Factura pendiente", "<p>Adjunto la factura.</p>");
  exe.Attachments.push_back({"factura.exe", "application/octet-stream", std::string("MZ\x90\0", 4), ""});
  return {raw(script), raw(tall), raw(exe)};
}

std::string bodiesSeen(app::App& a) {
  std::string s;
  for (auto& [id, b] : a.reader.bodies.Peek())
    s += std::to_string(id) + (b->web.Peek() ? " web " : " none ") + std::to_string(b->height.Peek()) + "; ";
  return s;
}

// The program and the harness over its windows.
struct Walk : Started {
  std::shared_ptr<platform::FakeFileDialogs> dialogs = std::make_shared<platform::FakeFileDialogs>();

  // What the embedding-server double was asked, a line per start and request.
  std::string embedLog() const { return walker->home.dir().file("embed-double.log"); }

  // The file dialogs are the platform's and outside the harness: a double
  // answers them. Meaning search runs on the embedding-server double with a
  // small model file already in the models folder. Returns once the program
  // is made, without waiting: the test delivers mail before the first sync.
  void start() {
    setenv("OSTREL_EMBED_DOUBLE_LOG", embedLog().c_str(), 1);
    launch([this](app::Options& o) {
      o.Platform.Dialogs = dialogs;
      o.EmbeddingServer = OSTREL_EMBED_SERVER_DOUBLE;
      const std::string bytes(40, 'm');
      embed::Models models;
      for (embed::ModelSpec* spec : {&models.Q4, &models.Q8}) {
        spec->File = "walk.gguf";
        spec->URL = "http://127.0.0.1:1/walk.gguf";
        spec->SHA256 = base::EncodeHex(base::SHA256(bytes));
        spec->Space = embed::SpaceOf("walk:", spec->SHA256);
        spec->Size = static_cast<int64_t>(bytes.size());
      }
      o.EmbeddingModels = models;
      const fs::path dir = fs::path(o.DataDir) / "embeddings";
      fs::create_directories(dir);
      std::ofstream(dir / "walk.gguf", std::ios::binary) << bytes;
    });
  }

  // The script's JSON value in the page of message id's body, "" when it
  // gives none in time.
  std::string evaluate(int64_t id, const std::string& script) {
    auto& bodies = a->reader.bodies.Peek();
    auto it = bodies.find(id);
    if (it == bodies.end() || !it->second->web.Peek()) return "";
    std::optional<std::string> got;
    it->second->web.Peek()->Evaluate(script, [&got](std::string v) { got = std::move(v); });
    until([&] { return got.has_value(); }, 10s);
    return got.value_or("");
  }

  // Opens the listed conversation of the message like a person, and waits
  // for a body of it in a web view.
  bool openConversation(const store::Message& m) {
    const std::string row = "thread-" + std::to_string(m.ThreadID);
    if (!until([&] { return h.Exists(row); })) return false;
    h.Click(row);
    return until([&] {
      if (a->reader.thread.Peek() != m.ThreadID) return false;
      for (auto& [id, b] : a->reader.bodies.Peek())
        if (b->web.Peek() && b->height.Peek() > 0) return true;
      return false;
    });
  }

  // The composer opened last, with the harness on its window.
  app::ComposerPtr composer() {
    if (a->composers->open.empty() || !a->composers->open.back()->win) return nullptr;
    app::ComposerPtr c = a->composers->open.back();
    h.Attach(*c->win);
    return c;
  }

  // Runs the menu bar's item at "Menu/Item" as the platform's menu would
  // (the native bar is outside the harness's reach).
  bool menu(const std::string& path) {
    QAction* it = MenuBarItem(a->Window()->Widget(), path);
    if (!it || !it->isEnabled()) return false;
    it->trigger();
    h.Flush();
    return true;
  }

  // The window in the light and the dark theme, as PNGs in the build folder.
  void shots(ui::Window& win, const std::string& name) {
    const std::string dir = OSTREL_WALK_SHOT_DIR;
    fs::create_directories(dir);
    for (bool dark : {false, true}) {
      ui::SetThemeSource([dark] { return dark ? ui::Theme::Dark() : ui::Theme::Light(); });
      rest(400ms);
      EXPECT_TRUE(ui::Harness::ScreenshotWindow(win, dir + "/" + name + (dark ? "-dark.png" : "-light.png"))) << name;
    }
    ui::SetThemeSource(nullptr);
    rest(200ms);
  }
  void shots(const std::string& name) { shots(*a->Window(), name); }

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
  // Before the first sync, so before the walk opens the inbox.
  for (const std::string& m : hostileMail()) ASSERT_TRUE(srv->Deliver("INBOX", m));

  // ---- Start: the main window on the display, the demo mail synced ----
  ASSERT_TRUE(w.until([&] { return w.a->Window() != nullptr; })) << "the main window opens";
  w.h.Attach(*w.a->Window());
  ASSERT_TRUE(w.until([&] { return walker->display.Count("Ostrel") == 1; })) << walker->display.Listing();
  ASSERT_TRUE(w.until([&] { return w.messages().size() >= 16; }, 30s)) << w.messages().size();
  w.shots("main-inbox");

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
        if (!b->web.Peek() || b->height.Peek() == 120.f || b->height.Peek() <= 0) return false;
      return true;
    })) << "four bodies in web views that reported their height: " << bodiesSeen(*w.a);
    ASSERT_TRUE(w.until([&] {
      for (auto& m : w.messages())
        if (m.ThreadID == id && !m.Seen) return false;
      return true;
    })) << "the unread message is marked read";
    // The context panel shows beside a conversation, in a window that leaves
    // the reader room beside it, until it is closed.
    w.a->Window()->Widget()->resize(1600, 820);
    ASSERT_TRUE(w.until([&] { return w.h.Visible("context-panel"); })) << "the context panel shows";
    w.rest(500ms);
    w.shots("main-context");
    w.h.Click("readerbar/context");
    ASSERT_TRUE(w.until([&] { return !w.h.Visible("context-panel"); })) << "the context panel closes";
    w.rest(300ms);
    w.shots("main-conversation");
    w.h.Click("readerbar/context");
    ASSERT_TRUE(w.until([&] { return w.h.Visible("context-panel"); })) << "and opens again";
    w.a->Window()->Widget()->resize(1280, 820);
    w.rest(300ms);
  }

  // ---- Hostile mail: nothing runs or loads, the height is held, a program asks first ----
  {
    SCOPED_TRACE("hostile mail");
    store::Message script = w.first("Guion en el mensaje");
    ASSERT_TRUE(w.openConversation(script));
    ASSERT_TRUE(w.until([&] { return w.evaluate(script.ID, "document.readyState") == "\"complete\""; }));
    EXPECT_EQ(w.evaluate(script.ID, "document.body.getAttribute('data-ran')"), "null") << "a script of the mail ran";
    // A click on the data: link (made by our script, as a person's would be)
    // neither loads it in the view nor hands it to the desktop.
    w.evaluate(script.ID, "(function(){var a=document.querySelector('a');if(a)a.click();return true})()");
    w.rest(500ms);
    EXPECT_EQ(w.evaluate(script.ID, "location.protocol"), "\"ostrel-page:\"") << "the view left its page";
    EXPECT_EQ(w.evaluate(script.ID, "document.body.getAttribute('data-ran')"), "null");
    EXPECT_EQ(walker->opened(), std::vector<std::string>{}) << "nothing goes to the desktop";

    store::Message tall = w.first("Página sin fin");
    ASSERT_TRUE(w.openConversation(tall));
    w.rest(500ms);
    auto body = w.a->reader.bodies.Peek().at(tall.ID);
    EXPECT_GE(body->height.Peek(), 100.f);
    EXPECT_LE(body->height.Peek(), 100000.f) << "the page's height is held to the card's bound";

    store::Message exe = w.first("Factura pendiente");
    ASSERT_TRUE(w.openConversation(exe));
    ASSERT_TRUE(w.until([&] { return w.h.Exists("reader/attachments"); }));
    std::string open;
    for (const ui::SeenText& t : w.h.Texts())
      if (t.text == "factura.exe" && t.path.ends_with("/open/name")) open = t.path.substr(0, t.path.size() - 5);
    ASSERT_FALSE(open.empty()) << w.paths("attachments");
    w.h.Click(open);
    ASSERT_TRUE(w.until([&] { return !w.a->questions->waiting().empty(); })) << "opening a program asks first";
    auto prompt = w.a->questions->waiting().front();
    ASSERT_GE(prompt->Buttons.size(), 2u);
    EXPECT_NE(prompt->Message.find("factura.exe"), std::string::npos) << prompt->Message;
    ASSERT_TRUE(w.until([&] { return w.h.Exists(prompt->Buttons[0]); })) << w.paths("");
    w.h.Click(prompt->Buttons[0]);
    w.rest(300ms);
    EXPECT_EQ(walker->opened(), std::vector<std::string>{}) << "a refused program is not opened";
  }

  // ---- Search "from:" a sender through its suggestion ----
  {
    SCOPED_TRACE("search from a sender");
    const std::string maya = "maya.chen@northwind.example";
    w.h.Type("searchbar/search", "maya");
    ASSERT_TRUE(w.until([&] { return w.h.Exists("suggestions/" + maya); })) << "Maya is suggested";
    w.h.Click("suggestions/" + maya);
    ASSERT_TRUE(w.until([&] {
      auto p = w.a->mailList->list.page.Peek();
      return p && p->key.View.Query == "from:" + maya && !w.a->mailList->list.threads.Peek().empty();
    }));
    for (const auto& t : w.a->mailList->list.threads.Peek()) EXPECT_EQ(t.Latest.From.Email, maya) << t.Latest.Subject;
    // The scope and the count came with the results.
    ASSERT_TRUE(w.until([&] { return w.h.Exists("searchbar/scoperow/scope"); })) << w.paths("searchbar");
    // Back to the whole inbox, which takes the scope row away.
    w.h.Click("searchbar/search");
    w.h.Press("searchbar/search", 0, ui::kKeyEscape);
    ASSERT_TRUE(w.until([&] { return w.a->view.Peek().Query.empty(); })) << w.a->view.Peek().Query;
    EXPECT_TRUE(w.until([&] { return !w.h.Exists("searchbar/scoperow"); })) << w.paths("searchbar");
  }

  // ---- Reply and send, undo within the period, send again: one copy ----
  {
    SCOPED_TRACE("reply, undo, send");
    store::Message last = w.first("Re: Q3 roadmap review");
    ASSERT_TRUE(w.openConversation(w.withSubject("Re: Q3 roadmap review").back()));
    w.h.Click("readerbar/reply");
    ASSERT_TRUE(w.until([&] { return w.composer() != nullptr; })) << "a composer opens";
    app::ComposerPtr c = w.composer();
    ASSERT_TRUE(w.until([&] { return walker->display.Count("Re: Q3 roadmap review") == 1; })) << walker->display.Listing();
    w.h.Type("body", "De acuerdo con el plan en paralelo.");
    w.h.Click("send/main");
    w.onMain();
    ASSERT_TRUE(w.until([&] { return w.a->dialogs.undo.Peek() != nullptr; })) << "the undo notice shows";
    auto u = w.a->dialogs.undo.Peek();
    const std::string notice = "notices/undo-" + std::to_string(u->id);
    ASSERT_TRUE(w.until([&] { return w.h.Exists(notice + "/action"); }));
    w.shots("undo-notice");
    w.h.Click(notice + "/action");
    ASSERT_TRUE(w.until([&] { return w.composer() != nullptr; })) << "the composer comes back";
    EXPECT_TRUE(w.until([&] { auto o = w.a->Store()->Outbox(); return o && o->empty(); })) << "the entry left the outbox";
    c = w.composer();
    w.h.Click("send/main");
    w.onMain();
    // While it waits to go, the outbox lists it.
    ASSERT_TRUE(w.until([&] { return w.h.Exists("outbox"); })) << "the outbox row shows";
    w.h.Click("outbox");
    ASSERT_TRUE(w.until([&] { return !w.pathOf("Bandeja de salida", "/title").empty(); })) << w.paths("title");
    w.shots("outbox-dialog");
    w.h.Click("outbox-dialog/panel/footer/close");
    ASSERT_TRUE(w.until([&] { return !w.a->dialogs.outboxOpen.Peek(); }));
    auto copies = [&] {
      int n = 0;
      for (const std::string& m : srv->Sent()) n += m.find("De acuerdo con el plan en paralelo.") != std::string::npos;
      return n;
    };
    ASSERT_TRUE(w.until([&] { return copies() >= 1; }, 30s)) << "the reply reaches the sink";
    w.rest(1s);
    EXPECT_EQ(copies(), 1) << "the sink holds exactly one copy";
    (void)last;
  }

  // ---- Archive with "E", then undo ----
  {
    SCOPED_TRACE("archive and undo");
    store::Message lunch = w.first("Lunch this weekend?");
    ASSERT_TRUE(w.openConversation(lunch));
    const int64_t inbox = lunch.FolderID;
    w.h.Press("thread-" + std::to_string(lunch.ThreadID), 0, static_cast<uint16_t>(ui::kKeyA + 4));
    auto folderOf = [&] {
      for (auto& m : w.messages())
        if (m.ID == lunch.ID || (m.ThreadID == lunch.ThreadID && m.Subject == lunch.Subject)) return m.FolderID;
      return int64_t{0};
    };
    ASSERT_TRUE(w.until([&] { return folderOf() != inbox && folderOf() != 0; })) << "archived";
    ASSERT_TRUE(w.until([&] { return w.h.Exists("notices/undo-action/action"); })) << "an undo notice";
    w.h.Click("notices/undo-action/action");
    ASSERT_TRUE(w.until([&] { return folderOf() == inbox; })) << "back in the inbox";
  }

  // ---- "Por día" with a week selected ----
  {
    SCOPED_TRACE("days");
    w.h.Click(w.waitPath("Por día"));
    ASSERT_TRUE(w.until([&] { return w.a->section.Peek() == app::Section::Days; }));
    const std::string today = std::to_string(base::Time::Now().Day());
    std::string cell;
    ASSERT_TRUE(w.until([&] {
      for (const ui::SeenText& t : w.h.Texts())
        if (t.text == today && t.path.ends_with("/number") && t.path.find("/day-") != std::string::npos)
          cell = t.path.substr(0, t.path.size() - 7);
      return !cell.empty();
    })) << w.paths("days");
    w.h.Click(cell, ui::kModShift);
    ASSERT_TRUE(w.until([&] { return w.h.Exists("days-messages"); })) << w.paths("days");
    w.rest(500ms);
    w.shots("section-days");
  }

  // ---- The gallery: two attachments saved ----
  {
    SCOPED_TRACE("gallery");
    w.h.Click(w.waitPath("Adjuntos"));
    ASSERT_TRUE(w.until([&] { return w.a->section.Peek() == app::Section::Attachments; }));
    ASSERT_TRUE(w.until([&] { return w.h.Exists("gallery-grid"); })) << w.paths("gallery");
    w.shots("section-attachments");
    w.h.Type("gallery-search", "pdf");
    ASSERT_TRUE(w.until([&] { return w.a->gallery->shown.Peek().size() == 2; })) << w.a->gallery->shown.Peek().size();
    const fs::path out = walker->home.dir().path() / "guardados";
    fs::create_directories(out);
    w.dialogs->answers.push_back({out.string()});
    w.h.Click("gallery-save");
    auto saved = [&] {
      std::vector<std::string> names;
      for (auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      return names;
    };
    ASSERT_TRUE(w.until([&] { return saved().size() == 2; })) << ::testing::PrintToString(saved());
    EXPECT_EQ(saved(), (std::vector<std::string>{"Q3-roadmap.pdf", "migration-timeline.pdf"}));
  }

  // ---- Contacts: forgetting someone ----
  {
    SCOPED_TRACE("contacts");
    w.h.Click(w.waitPath("Contactos"));
    ASSERT_TRUE(w.until([&] { return w.a->section.Peek() == app::Section::Contacts; }));
    std::string leo = w.waitPath("Leo Martins", "/name");
    ASSERT_FALSE(leo.empty()) << w.paths("contacts");
    w.shots("section-contacts");
    const std::string row = leo.substr(0, leo.size() - 5);
    ASSERT_TRUE(w.h.ContextMenu(row).Activate("Olvidar contacto")) << w.h.ContextMenu(row).Outline();
    ASSERT_TRUE(w.until([&] { return w.pathOf("Leo Martins", "/name").empty(); })) << "Leo is forgotten";
  }

  // ---- Explore: a word search ----
  {
    SCOPED_TRACE("explore");
    w.h.Click(w.waitPath("Explorar correo"));
    ASSERT_TRUE(w.until([&] { return w.a->section.Peek() == app::Section::Explore; }));
    ASSERT_TRUE(w.until([&] { return w.h.Exists("explore-search"); })) << w.paths("explore");
    w.h.Type("explore-search", "staging\n");
    ASSERT_TRUE(w.until([&] { return !w.pathOf("Q3 roadmap review").empty() || !w.pathOf("Re: Q3 roadmap review").empty(); }))
        << w.paths("explore");
    w.shots("section-explore");
  }

  // ---- Explore: a meaning search through the local index ----
  {
    SCOPED_TRACE("explore meaning");
    std::string enable = w.waitPath("Activar índice local");
    ASSERT_FALSE(enable.empty()) << w.paths("explore");
    w.h.Click(enable);
    ASSERT_TRUE(w.until(
        [&] {
          const auto& p = w.a->explore->status.Peek().Progress;
          return w.a->explore->enabled.Peek() && p.Total > 0 && p.Done == p.Total;
        },
        60s))
        << w.paths("explore-index");
    // No word of the question is in the demo mail: what is listed comes
    // from the vectors the double made.
    w.a->explore->query.Set("");
    w.h.Flush();
    w.h.Type("explore-search", "zqxj wvut\n");
    ASSERT_TRUE(w.until([&] {
      for (const ui::SeenText& t : w.h.Texts())
        if (t.path.find("/meaning/") != std::string::npos && t.path.find("/subject") != std::string::npos) return true;
      return false;
    }))
        << w.paths("explore-results");
    EXPECT_TRUE(w.pathOf("Ninguna conversación coincide con la búsqueda.").empty()) << w.paths("explore-results");
    std::ifstream log(w.embedLog());
    int starts = 0, requests = 0;
    for (std::string line; std::getline(log, line);) {
      starts += line.rfind("start ", 0) == 0;
      requests += line.rfind("request ", 0) == 0;
    }
    EXPECT_GE(starts, 1);
    EXPECT_GE(requests, 2) << "the index and the question";
    w.shots("section-explore-meaning");
  }

  // ---- Every settings page, the account dialog ----
  {
    SCOPED_TRACE("settings");
    ASSERT_TRUE(w.menu("Ostrel/Ajustes…"));
    ASSERT_TRUE(w.until([&] { return w.a->settings->win && w.a->settings->win->IsOpen(); }));
    w.h.Attach(*w.a->settings->win);
    for (const char* page : {"accounts", "notifications", "list", "reading", "privacy", "ai", "system"}) {
      SCOPED_TRACE(page);
      w.h.Click(std::string("pages/") + page);
      ASSERT_TRUE(w.until([&] { return w.a->settings->page.Peek() == page; })) << w.paths("pages");
      w.rest(300ms);
      w.shots(*w.a->settings->win, std::string("settings-") + page);
    }
    // The assistant on, for the composer's bar below.
    w.h.Click("pages/ai");
    std::string use = w.waitPath("Usar la IA", "/switch");
    ASSERT_FALSE(use.empty()) << w.paths("page");
    w.h.Click(use);
    ASSERT_TRUE(w.until([&] { return w.a->prefs.Peek().ai; })) << w.paths("page");
    w.h.Click("pages/accounts");
    ASSERT_TRUE(w.until([&] { return w.h.Exists("add"); })) << w.paths("page");
    w.h.Click("add");
    ASSERT_TRUE(w.until([&] { return w.a->dialogs.accountOpen.Peek(); }));
    w.rest(300ms);
    w.shots(*w.a->settings->win, "account-dialog");
    w.h.Press("add", 0, ui::kKeyEscape);
    w.a->settings->win->Close();
    w.onMain();
  }

  // ---- The composer with its assistant bar ----
  {
    SCOPED_TRACE("composer");
    ASSERT_TRUE(w.menu("Archivo/Nuevo mensaje"));
    ASSERT_TRUE(w.until([&] { return w.composer() != nullptr; }));
    app::ComposerPtr c = w.composer();
    ASSERT_TRUE(w.until([&] { return w.h.Exists("ai"); })) << w.paths("");
    w.h.Click("ai");
    ASSERT_TRUE(w.until([&] { return w.h.Exists("ai-bar"); }));
    w.rest(300ms);
    w.shots(*c->win, "composer-assistant");
    c->win->Close();
    ASSERT_TRUE(w.until([&] { return w.a->composers->open.empty(); }));
    w.onMain();
  }

  // ---- Dialogs of the main window: folder, filter, tag; shortcut help; source ----
  {
    SCOPED_TRACE("dialogs");
    w.h.Click(w.waitPath("Todas las bandejas de entrada", "/label"));
    ASSERT_TRUE(w.until([&] { return w.a->section.Peek() == app::Section::Mail; }));
    std::string demo = w.waitPath("Demo");
    ASSERT_TRUE(w.h.ContextMenu(demo).Activate("Crear carpeta…")) << w.h.ContextMenu(demo).Outline();
    ASSERT_TRUE(w.until([&] { return !w.pathOf("Crear carpeta", "/title").empty(); })) << w.paths("title");
    w.shots("folder-dialog");
    w.h.Click(w.pathOf("Cancelar"));
    ASSERT_TRUE(w.until([&] { return w.pathOf("Crear carpeta", "/title").empty(); }));

    // The sections' "+" buttons open their dialogs; "Cancelar" closes them.
    struct Added {
      const char* section;
      const char* button;
      ui::Signal<bool> open;
      const char* shot;
    };
    for (const Added& d : {Added{"section-filters", "Nuevo filtro", w.a->dialogs.filterOpen, "filter-dialog"},
                           Added{"section-tags", "Nueva etiqueta", w.a->dialogs.tagOpen, "tag-dialog"}}) {
      SCOPED_TRACE(d.button);
      ui::Element* add = withTooltip(w.h.Find(d.section), d.button);
      ASSERT_NE(add, nullptr) << w.paths(d.section);
      click(add);
      ASSERT_TRUE(w.until([&] { return d.open.Peek(); }));
      w.rest(300ms);
      w.shots(d.shot);
      w.h.Click(w.pathOf("Cancelar", "/cancel"));
      ASSERT_TRUE(w.until([&] { return !d.open.Peek(); }));
    }

    ASSERT_TRUE(w.menu("Ayuda/Atajos de teclado"));
    ASSERT_TRUE(w.until([&] { return !w.pathOf("Atajos de teclado", "/title").empty(); }));
    w.rest(300ms);
    w.shots("shortcut-help");
    w.h.Press(w.pathOf("Atajos de teclado", "/title"), 0, ui::kKeyEscape);
    ASSERT_TRUE(w.until([&] { return w.pathOf("Atajos de teclado", "/title").empty(); }));

    ASSERT_TRUE(w.openConversation(w.first("Reader redesign: final review")));
    ASSERT_TRUE(w.menu("Visualización/Código fuente"));
    ASSERT_TRUE(w.until([&] { return !w.a->sources->windows().empty(); }));
    ui::Window& source = *w.a->sources->windows().begin()->second;
    w.rest(500ms);
    w.shots(source, "source");
    source.Close();
  }

  // ---- The operations window ----
  {
    SCOPED_TRACE("operations");
    ASSERT_TRUE(w.menu("Ventana/Operaciones"));
    ASSERT_TRUE(w.until([&] { return w.a->ops->win && w.a->ops->win->IsOpen(); }));
    w.rest(300ms);
    w.shots(*w.a->ops->win, "operations");
    w.a->ops->win->Close();
  }

  // ---- Quit: within the shutdown bound, no temporary files left ----
  {
    SCOPED_TRACE("quit");
    QTimer::singleShot(0, [&] { EXPECT_TRUE(w.menu("Ostrel/Salir de Ostrel")); });
    auto t0 = std::chrono::steady_clock::now();
    (void)QApplication::exec();
    w.h.Mount([] {});
    w.program.reset();
    auto took = std::chrono::steady_clock::now() - t0;
    ::testing::Test::RecordProperty("quit_ms",
                                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(walker->tmp())) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << ::testing::PrintToString(left);
  }
}

}  // namespace
}  // namespace ostrel::testing
