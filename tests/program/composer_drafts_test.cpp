// Writing mail in the real program, in demo mode: what was written is never
// lost on close, by the autosave or at quitting; a draft opens again in the
// composer; a reply quotes the whole original with nothing that loads from
// the network; the first typed text lands where a person expects.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/composer/composer.h"
#include "app/shell/app.h"
#include "app/shell/menu_bar.h"
#include "app/shell/startup.h"
#include "base/io.h"
#include "demo/demo.h"
#include "harness_until.h"
#include "mime/build.h"
#include "mime/parse.h"
#include "store/store.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"
#include "walk.h"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

// The program with short autosave timings, the harness over its windows.
struct Writer {
  ui::Harness h;
  std::unique_ptr<app::Program> program;
  app::App* a = nullptr;
  demo::Server* srv = nullptr;

  Writer() {
    ui::SetClock(base::SystemClock());
    ui::SetThemeSource(nullptr);
    auto p = app::Program::Start({}, [](app::Options& o) {
      o.Timings.DraftAutosave = 3s;
      o.Timings.DraftIdle = 1s;
    });
    if (!p || !*p) {
      ADD_FAILURE() << (p ? "an earlier start took the arguments" : p.error().Text());
      return;
    }
    program = std::move(*p);
    a = &program->app();
    srv = program->demo();
  }
  ~Writer() {
    h.Mount([] {});
    program.reset();
  }

  template <class P>
  bool until(P pred, std::chrono::milliseconds limit = 20s) {
    return ostrel::testing::RunUntil(h, std::move(pred), limit);
  }
  void rest(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    until([&] { return std::chrono::steady_clock::now() >= end; }, d + 1s);
  }
  std::string paths(const std::string& under = "") {
    std::string out;
    for (const ui::SeenText& t : h.Texts())
      if (t.path.find(under) != std::string::npos) out += t.path + " [" + t.text.substr(0, 40) + "]\n";
    return out;
  }
  std::string pathOf(const std::string& text, const std::string& part = "") {
    for (const ui::SeenText& t : h.Texts())
      if (t.kind != "menu" && t.text == text && t.path.find(part) != std::string::npos) return t.path;
    return "";
  }
  std::string waitPath(const std::string& text, const std::string& part = "") {
    std::string p;
    until([&] { return !(p = pathOf(text, part)).empty(); });
    return p;
  }
  void onMain() { h.Attach(*a->Window()); }
  // The window in the light and the dark theme, as PNGs in the build folder.
  void shots(ui::Window& win, const std::string& name) {
    const std::string dir = OSTREL_WALK_SHOT_DIR;
    std::filesystem::create_directories(dir);
    for (bool dark : {false, true}) {
      ui::SetThemeSource([dark] { return dark ? ui::Theme::Dark() : ui::Theme::Light(); });
      rest(400ms);
      EXPECT_TRUE(ui::Harness::ScreenshotWindow(win, dir + "/" + name + (dark ? "-dark.png" : "-light.png"))) << name;
    }
    ui::SetThemeSource(nullptr);
    rest(200ms);
  }

  // The composer opened last, with the harness on its window.
  app::ComposerPtr composer() {
    if (a->composers->open.empty() || !a->composers->open.back()->win) return nullptr;
    app::ComposerPtr c = a->composers->open.back();
    h.Attach(*c->win);
    return c;
  }
  app::ComposerPtr newComposer() {
    const size_t before = a->composers->open.size();
    a->composers->openComposer(app::ComposeKind::New);
    if (!until([&] { return a->composers->open.size() == before + 1 && composer(); })) return nullptr;
    app::ComposerPtr c = composer();
    // The sender's signatures are in before anyone types.
    until([&] { return !c->loadingChoices(); });
    return c;
  }

  // Keys typed as a person types them: to whatever has the focus.
  void typeHere(ui::Window& win, const std::string& text) {
    QWidget* to = win.Widget()->focusWidget();
    ASSERT_NE(to, nullptr) << "nothing has the focus";
    for (QChar ch : QString::fromStdString(text)) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(to, &press);
      QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(to, &release);
    }
    h.Flush();
  }
  // The key of the element of win that has the focus, with its parents'.
  std::string focusPath(ui::Window& win) {
    std::string out;
    for (QWidget* w = win.Widget()->focusWidget(); w; w = w->parentWidget())
      if (auto* e = qobject_cast<ui::Element*>(w); e && !e->KeyName().empty()) out = e->KeyName() + "/" + out;
    return out;
  }

  std::vector<store::Message> messages() {
    std::vector<int64_t> ids;
    for (int64_t id = 1; id <= 400; ++id) ids.push_back(id);
    auto ms = a->Store()->Messages(ids);
    return ms ? *ms : std::vector<store::Message>{};
  }
  store::Message first(const std::string& subject) {
    for (auto& m : messages())
      if (m.Subject == subject) return m;
    return {};
  }
  // The drafts as the program's store holds them after its appends, parsed.
  std::vector<mime::Parsed> drafts() {
    std::vector<mime::Parsed> out;
    for (const store::Message& m : messages()) {
      if (a->folder(m.FolderID).first.Role != store::RoleDrafts) continue;
      if (auto p = a->Engine()->Parsed(m)) out.push_back(std::move(*p));
    }
    return out;
  }
  std::string draftTexts() {
    std::string out = "drafts on the server: " + std::to_string(srv->Count("Drafts").value_or(0)) + "\n";
    for (const mime::Parsed& p : drafts()) out += "[" + p.Subject + "] " + p.Text + "\n";
    return out;
  }
  size_t draftsWith(const std::string& text) {
    size_t n = 0;
    for (const mime::Parsed& p : drafts()) n += p.Text.find(text) != std::string::npos;
    return n;
  }
  std::vector<mime::Parsed> sentWith(const std::string& text) {
    std::vector<mime::Parsed> out;
    for (const std::string& raw : srv->Sent())
      if (raw.find(text) != std::string::npos)
        if (auto p = mime::Parse(raw)) out.push_back(std::move(*p));
    return out;
  }

  // Opens the conversation's message and answers it with kind's button.
  app::ComposerPtr answer(const store::Message& m, const std::string& button) {
    onMain();
    const std::string row = "thread-" + std::to_string(m.ThreadID);
    if (!h.Exists(row)) h.Click(waitPath("Todas las bandejas de entrada", "/label"));
    if (!until([&] { return h.Exists(row); })) return nullptr;
    h.Click(row);
    if (!until([&] { return a->reader.thread.Peek() == m.ThreadID && h.Exists("readerbar/" + button); })) return nullptr;
    const size_t before = a->composers->open.size();
    h.Click("readerbar/" + button);
    if (!until([&] { return a->composers->open.size() == before + 1 && composer(); })) return nullptr;
    app::ComposerPtr c = composer();
    until([&] { return !c->loadingChoices(); });
    return c;
  }
};

// A message with a table, a tracking pixel, a remote background and an
// inline picture of its own.
std::string tableMail() {
  mime::Outgoing o;
  o.From = {"Lucía Prieto", "lucia@cifras.example"};
  o.To = {{std::string(demo::DisplayName), std::string(demo::DefaultEmail)}};
  o.Subject = "Cifras del trimestre";
  o.Text = "Las cifras, en la tabla.";
  o.HTML =
      "<p>Hola, aquí van las cifras.</p>"
      "<table border=\"1\" background=\"https://cifras.example/fondo.png\"><tr><th>Mes</th><th>Ventas</th></tr>"
      "<tr><td>Octubre</td><td>120</td></tr><tr><td>Noviembre</td><td>135</td></tr></table>"
      "<p>Un saludo,<br>Lucía</p>"
      "<img src=\"https://track.cifras.example/p.gif?u=alex\" width=\"1\" height=\"1\">";
  o.Date = base::Time::Now();
  base::StringWriter w;
  EXPECT_TRUE(mime::Build(w, o));
  return w.Str();
}

// The text/plain lines of the quoted original, after the attribution.
std::vector<std::string> quotedLines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = text.find(" wrote:\n");
  if (at == std::string::npos) return out;
  size_t pos = at + 8;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

TEST(Writing, NothingIsLostAndRepliesQuoteTheWholeOriginal) {
  ASSERT_NE(walker, nullptr);
  Writer w;
  ASSERT_NE(w.a, nullptr);
  ASSERT_NE(w.srv, nullptr);
  ASSERT_TRUE(w.srv->Deliver("INBOX", tableMail()));
  ASSERT_TRUE(w.until([&] { return w.a->Window() != nullptr; }));
  w.onMain();
  ASSERT_TRUE(w.until([&] { return w.messages().size() >= 14 && !w.first("Cifras del trimestre").Subject.empty(); },
                      30s));

  // ---- A new message: the first keys go to "Para" ----
  {
    SCOPED_TRACE("first focus");
    app::ComposerPtr c = w.newComposer();
    ASSERT_NE(c, nullptr);
    EXPECT_NE(w.focusPath(*c->win).find("Para/"), std::string::npos) << w.focusPath(*c->win);
    w.typeHere(*c->win, "ana");
    EXPECT_EQ(c->query[0].Peek(), "ana");
    // Never changed beyond a typed, unconfirmed address: still closes at once.
    c->query[0].Set("");
    w.h.Flush();
  }

  // ---- Closing a changed composer asks; each answer does what it says ----
  {
    SCOPED_TRACE("close question");
    app::ComposerPtr c = w.composer();
    ASSERT_NE(c, nullptr);
    w.h.Type("subject", "Pregunta al cerrar");
    w.h.Type("body", "Texto que no se pierde.");
    EXPECT_FALSE(c->win->Close()) << "a changed composer closed without asking";
    ASSERT_TRUE(w.until([&] { return !w.pathOf("¿Guardar el borrador?").empty(); })) << w.paths();
    // Cancelar, and Escape alike, keep it open as it was.
    w.h.Click(w.pathOf("Cancelar", "close-question"));
    ASSERT_TRUE(w.until([&] { return !c->closeAsk.Peek(); }));
    EXPECT_TRUE(c->win && c->win->IsOpen());
    EXPECT_FALSE(c->win->Close());
    ASSERT_TRUE(w.until([&] { return !w.pathOf("Descartar", "close-question").empty(); })) << w.paths();
    w.h.Press(w.pathOf("Descartar", "close-question"), 0, ui::kKeyEscape);
    ASSERT_TRUE(w.until([&] { return !c->closeAsk.Peek(); }));
    EXPECT_TRUE(c->win && c->win->IsOpen());
    EXPECT_EQ(c->doc->Text(), "Texto que no se pierde.");
    // Guardar: the draft reaches the server's Drafts, then the window goes.
    EXPECT_FALSE(c->win->Close());
    ASSERT_TRUE(w.until([&] { return !w.pathOf("Guardar", "close-question").empty(); })) << w.paths();
    w.h.Click(w.pathOf("Guardar", "close-question"));
    ASSERT_TRUE(w.until([&] { return w.a->composers->open.empty(); })) << c->err.Peek();
    EXPECT_TRUE(w.until([&] { return w.draftsWith("Texto que no se pierde.") == 1; })) << w.draftTexts();
    // Descartar: closes, and nothing more is saved.
    c = w.newComposer();
    ASSERT_NE(c, nullptr);
    w.h.Type("body", "Texto descartado.");
    EXPECT_FALSE(c->win->Close());
    ASSERT_TRUE(w.until([&] { return !w.pathOf("Descartar", "close-question").empty(); })) << w.paths();
    w.h.Click(w.pathOf("Descartar", "close-question"));
    ASSERT_TRUE(w.until([&] { return w.a->composers->open.empty(); }));
    w.rest(500ms);
    EXPECT_EQ(w.draftsWith("Texto descartado."), 0u);
    // Unchanged: it closes silently.
    c = w.newComposer();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->win->Close());
    EXPECT_TRUE(w.a->composers->open.empty());
  }

  // ---- The autosave: typing, a pause, and the draft is on the server ----
  {
    SCOPED_TRACE("autosave");
    app::ComposerPtr c = w.newComposer();
    ASSERT_NE(c, nullptr);
    w.h.Type("subject", "Guardado solo");
    w.h.Type("body", "Escrito sin guardar a mano.");
    // Nobody presses "Guardar borrador": a crash from here on loses nothing.
    ASSERT_TRUE(w.until(
        [&] { return w.draftsWith("Escrito sin guardar a mano.") == 1 && !c->saving && !c->changed(); }, 20s));
    EXPECT_TRUE(c->win->Close()) << "saved content closes without asking";
  }

  // ---- A draft opens in the composer; sent, it leaves no draft ----
  {
    SCOPED_TRACE("draft");
    w.onMain();
    w.h.Click(w.waitPath("Borradores"));
    store::Message draft;
    ASSERT_TRUE(w.until([&] {
      draft = w.first("Guardado solo");
      return draft.ID != 0 && w.h.Exists("thread-" + std::to_string(draft.ThreadID));
    })) << w.paths("list");
    const std::string row = "thread-" + std::to_string(draft.ThreadID);
    w.h.Click(row);
    w.h.Press(row, 0, ui::kKeyEnter);
    ASSERT_TRUE(w.until([&] { return w.composer() != nullptr; })) << "Enter on a draft opens the composer";
    app::ComposerPtr c = w.composer();
    EXPECT_EQ(c->kind, app::ComposeKind::Draft);
    EXPECT_EQ(c->subject.Peek(), "Guardado solo");
    EXPECT_EQ(c->doc->Text(), "Escrito sin guardar a mano.");
    EXPECT_FALSE(c->changed()) << "a draft just opened is saved as it is";
    c->to().Set({"Ana <ana@ejemplo.es>"});
    w.h.Type("body", " Y terminado.");
    w.h.Click("send/main");
    ASSERT_TRUE(w.until([&] { return !w.sentWith("Y terminado.").empty(); }, 30s));
    ASSERT_TRUE(w.until([&] { return w.draftsWith("Escrito sin guardar a mano.") == 0; })) << "the draft is gone";
    w.rest(1s);
    EXPECT_EQ(w.sentWith("Y terminado.").size(), 1u);
  }

  // ---- A scheduled message: "Editar" brings it back, "Cancelar" keeps it as a draft ----
  {
    SCOPED_TRACE("scheduled");
    app::ComposerPtr c = w.newComposer();
    ASSERT_NE(c, nullptr);
    c->to().Set({"Ana <ana@ejemplo.es>"});
    w.h.Type("subject", "Programado");
    w.h.Type("body", "Para mañana.");
    const base::Time at = base::Time::Unix((base::Time::Now().Unix() + 2 * 86400) / 60 * 60).Local();
    c->send(at);
    ASSERT_TRUE(w.until([&] { return w.a->composers->open.empty(); })) << c->err.Peek();
    auto outbox = [&] {
      auto o = w.a->Store()->Outbox();
      return o ? *o : std::vector<store::OutboxItem>{};
    };
    ASSERT_EQ(outbox().size(), 1u);
    w.onMain();
    ASSERT_TRUE(w.until([&] { return w.h.Exists("outbox"); }));
    w.h.Click("outbox");
    ASSERT_TRUE(w.until([&] { return !w.pathOf("Editar", "outbox-dialog").empty(); })) << w.paths("outbox-dialog");
    w.h.Click(w.pathOf("Editar", "outbox-dialog"));
    ASSERT_TRUE(w.until([&] { return w.composer() != nullptr; })) << "Editar opens the composer";
    w.a->dialogs.outboxOpen.Set(false);
    c = w.composer();
    EXPECT_TRUE(outbox().empty()) << "out of the outbox while it is edited";
    EXPECT_EQ(c->subject.Peek(), "Programado");
    EXPECT_EQ(c->doc->Text(), "Para mañana.");
    EXPECT_EQ(c->sendDate.Peek().Unix(), at.Unix()) << "the send time is kept";
    EXPECT_TRUE(c->changed()) << "held by the composer alone, closing it asks";
    w.h.Type("body", " Corregido.");
    c->send(c->sendDate.Peek());
    ASSERT_TRUE(w.until([&] { return w.a->composers->open.empty() && outbox().size() == 1; }));
    // Cancelar: out of the outbox, into the drafts, with an undo.
    w.onMain();
    w.h.Click("outbox");
    ASSERT_TRUE(w.until([&] { return !w.pathOf("Cancelar", "outbox-dialog").empty(); })) << w.paths("outbox-dialog");
    w.h.Click(w.pathOf("Cancelar", "outbox-dialog"));
    ASSERT_TRUE(w.until([&] { return outbox().empty() && w.draftsWith("Corregido.") == 1; }));
    ASSERT_TRUE(w.until([&] { return w.h.Exists("notices/undo-action/action"); })) << w.paths("notices");
    EXPECT_FALSE(w.pathOf("Movido a borradores").empty()) << w.paths("notices");
    w.h.Click("notices/undo-action/action");
    ASSERT_TRUE(w.until([&] { return outbox().size() == 1 && w.draftsWith("Corregido.") == 0; }));
    EXPECT_EQ(outbox().front().SendAt.Unix(), at.Unix());
    EXPECT_TRUE(w.sentWith("Corregido.").empty()) << "nothing went before its time";
  }

  // ---- Replies quote the whole original, load nothing, quote text with "> " ----
  struct Reply {
    const char* subject;
    std::vector<std::string> kept;  // in the sent HTML's quote, in order
  };
  for (const Reply& r : {Reply{"Compiled Weekly #212: Memory safety without the fear",
                               {"Memory safety without the fear", "<li>Borrowing ideas from Rust",
                                "<li>A gentle guide to fuzzing", "Tool of the week", "Unsubscribe"}},
                         Reply{"Cifras del trimestre", {"Hola, aquí van las cifras.", "<table", "<th>Mes</th>",
                                                        "<td>Noviembre</td>", "Un saludo,"}}}) {
    SCOPED_TRACE(r.subject);
    store::Message orig = w.first(r.subject);
    ASSERT_NE(orig.ID, 0);
    app::ComposerPtr c = w.answer(orig, "reply");
    ASSERT_NE(c, nullptr);
    // The first keys land above the quote, in the focused body.
    EXPECT_NE(w.focusPath(*c->win).find("body"), std::string::npos) << w.focusPath(*c->win);
    const std::string mine = "Respuesta a " + std::string(r.subject).substr(0, 8);
    w.typeHere(*c->win, mine);
    EXPECT_EQ(c->doc->Text().rfind(mine, 0), 0u) << c->doc->Text().substr(0, 80);
    if (std::string(r.subject) == "Cifras del trimestre") w.shots(*c->win, "composer-reply-quote");
    w.h.Click("send/main");
    ASSERT_TRUE(w.until([&] { return !w.sentWith(mine).empty(); }, 30s));
    const mime::Parsed sent = w.sentWith(mine).front();
    // One quote block holds the whole original, after the person's text.
    const size_t open = sent.HTML.find("<blockquote");
    ASSERT_NE(open, std::string::npos) << sent.HTML;
    EXPECT_LT(sent.HTML.find(mine), open);
    const size_t close = sent.HTML.rfind("</blockquote>");
    size_t at = open;
    for (const std::string& k : r.kept) {
      size_t f = sent.HTML.find(k, at);
      EXPECT_TRUE(f != std::string::npos && f < close) << k << "\n" << sent.HTML;
      if (f != std::string::npos) at = f;
    }
    // Nothing that loads from the network.
    for (const char* remote : {"src=\"http", "src=\"//", "background=", "url(http"})
      EXPECT_EQ(sent.HTML.find(remote), std::string::npos) << remote << "\n" << sent.HTML;
    // The plain text quotes every line with "> " under the attribution.
    EXPECT_EQ(sent.Text.rfind(mine, 0), 0u) << sent.Text;
    std::vector<std::string> lines = quotedLines(sent.Text);
    ASSERT_FALSE(lines.empty()) << sent.Text;
    for (const std::string& l : lines) EXPECT_EQ(l.rfind("> ", 0), 0u) << "[" << l << "]\n" << sent.Text;
  }

  // ---- A forward keeps the original whole and focuses the body ----
  {
    SCOPED_TRACE("forward");
    app::ComposerPtr c = w.answer(w.first("Cifras del trimestre"), "forward");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(w.focusPath(*c->win).find("body"), std::string::npos) << w.focusPath(*c->win);
    w.typeHere(*c->win, "Para ti.");
    EXPECT_EQ(c->doc->Text().rfind("Para ti.", 0), 0u);
    auto built = c->buildMessage(true);
    ASSERT_TRUE(built) << built.error().Text();
    EXPECT_NE(built->first.HTML.find("<td>Noviembre</td>"), std::string::npos) << built->first.HTML;
    EXPECT_EQ(built->first.HTML.find("track.cifras.example"), std::string::npos);
    c->leaving = true;
    c->win->Close();
  }

  // ---- Quitting with two changed composers saves both ----
  {
    SCOPED_TRACE("quit");
    for (const char* text : {"Primero al salir.", "Segundo al salir."}) {
      app::ComposerPtr c = w.newComposer();
      ASSERT_NE(c, nullptr);
      w.h.Type("body", text);
    }
    std::shared_ptr<store::Store> keep = w.a->Store();
    QTimer::singleShot(0, [&] { w.a->menuCommands->Quit(); });
    (void)QApplication::exec();
    EXPECT_TRUE(w.until([&] { return w.draftsWith("Primero al salir.") == 1 && w.draftsWith("Segundo al salir.") == 1; }))
        << w.draftTexts();
    // The next start's notice is waiting in the store.
    EXPECT_EQ(keep->Setting(app::kQuitDraftsSetting, "0"), "2");
  }
}

}  // namespace
}  // namespace ostrel::testing
