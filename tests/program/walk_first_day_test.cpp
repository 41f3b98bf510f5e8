// The first day with the program, driven like a person over its real
// windows: an empty profile adds an account, errors read as Spanish
// sentences, shortcut names read one way, folder names keep their accents,
// and the settings and pane widths are kept under the program's own name.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSettings>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/app.h"
#include "app/shell/startup.h"
#include "demo/demo.h"
#include "harness_until.h"
#include "oauth/provider.h"
#include "platform/dialogs.h"
#include "store/store.h"
#include "ui/menu.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"
#include "walk.h"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The literal is split because a hex escape takes every hex digit after it: unsplit, the final "a"
// would join \xb1 as \xb1a, which doesn't fit in a char. The two bytes c3 b1 are ñ in UTF-8.
const std::string kAccented = "Facturas Espa\xc3\xb1" "a";

// The program (demo mode or not) and the harness over its main window.
struct Day : Started {
  // Hides Started::start to put in the file dialog double, so no native file dialog can block a
  // test. It can be called again after stop(), as the demo test does to see what a second start
  // reads back.
  void start() {
    Started::start([](app::Options& o) { o.Platform.Dialogs = std::make_shared<platform::FakeFileDialogs>(); });
  }
  QAction* menuItem(const std::string& path) { return MenuBarItem(a->Window()->Widget(), path); }
  // A person's drag of e by dx pixels.
  void drag(ui::Element* e, int dx) {
    // Positions are local to e, from its middle; a step may lie outside e, since the events go
    // straight to it and not through a hit test.
    QPointF at(e->width() / 2.0, e->height() / 2.0), to = at + QPointF(dx, 0);
    QMouseEvent press(QEvent::MouseButtonPress, at, e->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(e, &press);
    // Four even steps, so a drag of 60 moves by 15, 30, 45 and 60. As in Qt's own move events, the
    // button is NoButton and the held left button appears only in the buttons state.
    for (int i = 1; i <= 4; ++i) {
      QPointF p = at + QPointF(dx * i / 4.0, 0);
      QMouseEvent move(QEvent::MouseMove, p, e->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
      QApplication::sendEvent(e, &move);
    }
    // The release names the left button but leaves none held, the reverse of the moves.
    QMouseEvent release(QEvent::MouseButtonRelease, to, e->mapToGlobal(to), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(e, &release);
    h.Flush();
  }
  // Matches part anywhere within a single log line; text spread over two lines isn't found.
  bool logged(const std::string& part) {
    for (const std::string& l : a->log->Lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// Outside demo mode, with nothing stored: the empty sidebar's button, a
// provider whose built-in registration is a placeholder, and a server that
// does not speak TLS on its port.
TEST(FirstDay, AnEmptyProfileAddsAnAccount) {
  ASSERT_NE(walker, nullptr);
  // Must come before start(), which reads the variable. Back sets it again on every way out, a
  // failed ASSERT's early return included, so a later test still gets demo mode. It is declared
  // before Day and therefore runs after Day is destroyed.
  unsetenv("OSTREL_DEMO");
  struct Back {
    ~Back() { setenv("OSTREL_DEMO", "1", 1); }
  } back;
  // The registrations the program ships, read as its start reads them
  // beside the executable.
  ASSERT_TRUE(oauth::LoadClients(OSTREL_SOURCE_DIR "/resources/oauth-clients.json"));
  // Declared before Day, so that it outlives the program that connects to it, even when an ASSERT
  // returns early.
  auto plain = demo::Server::Start("ana@example.org", "secreto", false);
  ASSERT_TRUE(plain) << plain.error().Text();

  Day d;
  d.start();
  ASSERT_TRUE(d.a->accounts.Peek().empty()) << "a fresh profile";
  std::string add = d.waitPath("Añadir cuenta…");
  ASSERT_FALSE(add.empty()) << d.paths("");
  d.h.Click(add);
  ASSERT_TRUE(d.until([&] { return d.a->dialogs.accountOpen.Peek(); })) << "the account dialog opens";
  ASSERT_TRUE(d.until([&] { return d.h.Exists("account-form/providers"); })) << d.paths("account");

  {
    SCOPED_TRACE("a placeholder registration counts as none");
    d.h.Click("account-form/providers/Google");
    ASSERT_TRUE(d.until([&] { return d.h.Exists("account-form/signin"); })) << d.paths("account");
    EXPECT_TRUE(d.until([&] { return d.h.Visible("account-form/client-banner"); })) << d.paths("account");
    EXPECT_TRUE(d.until([&] { return d.h.Visible("account-form/advanced/client-id/input"); }))
        << "the client fields unfold";
    EXPECT_TRUE(d.h.Visible("account-form/advanced/help")) << d.paths("advanced");
    // The placeholder's id must not reach the form either: the field stays empty for the person to
    // fill in.
    EXPECT_EQ(d.a->accountSetup->dialog.form->clientID.Peek(), "");
    d.h.Click("account-form/back");
  }

  {
    SCOPED_TRACE("the account dialog's error is a sentence");
    // Going back rebuilds the provider list, so wait for it before choosing another one.
    ASSERT_TRUE(d.until([&] { return d.h.Exists("account-form/providers"); }));
    d.h.Click("account-form/providers/Otro servidor");
    ASSERT_TRUE(d.until([&] { return d.h.Exists("account-form/email/input"); })) << d.paths("account");
    d.h.Type("account-form/email/input", "ana@example.org");
    d.h.Type("account-form/password/input", "secreto");
    d.h.Click("account-form/manual");
    ASSERT_TRUE(d.until([&] { return d.h.Exists("account-form/imap/host"); })) << d.paths("account");
    // The plain demo servers, asked for SSL/TLS (the form's choice for a new account).
    d.h.Type("account-form/user/input", "ana@example.org");
    d.h.Type("account-form/imap/host", "127.0.0.1");
    // The port is taken from the running server, not fixed in the test.
    d.h.Type("account-form/imap/port", std::to_string((*plain)->IMAP.Port));
    d.h.Type("account-form/smtp/host", "127.0.0.1");
    d.h.Type("account-form/smtp/port", std::to_string((*plain)->SMTP.Port));
    d.h.Click("account-form/save");
    // Reads the form afresh on each call, so the wait below sees the error once the attempt to
    // connect has ended.
    auto err = [&] { return d.a->accountSetup->dialog.form->err.Peek(); };
    ASSERT_TRUE(d.until([&] { return !err().empty(); }, 30s)) << d.paths("account");
    // Both servers are plain, but the sentence expected names IMAP alone.
    EXPECT_EQ(err(), "IMAP: El servidor no usa SSL/TLS en ese puerto. Prueba con STARTTLS o Ninguna.");
    EXPECT_FALSE(d.pathOf(err()).empty()) << "shown in the dialog\n" << d.paths("account");
    // This is OpenSSL's wording when the peer's first bytes aren't a TLS record. It belongs in the
    // log, while the dialog shows the sentence above.
    EXPECT_TRUE(d.logged("wrong version number")) << "the technical text is in the log";
    d.h.Click("account-form/cancel");
    ASSERT_TRUE(d.until([&] { return !d.a->dialogs.accountOpen.Peek(); }));
  }
  // The program stops first, while its server is still up; then the registrations loaded for this
  // test are cleared, as they are held outside Day.
  d.stop();
  (*plain)->Close();
  oauth::SetClients({});
}

// Demo mode: the names of shortcuts, a folder with an accent, the pane
// widths across starts, and a stopped server's error mark.
TEST(FirstDay, DemoModeReadsOneWay) {
  ASSERT_NE(walker, nullptr);
  Day d;
  d.start();
  demo::Server* srv = d.program->demo();
  ASSERT_NE(srv, nullptr);
  ASSERT_TRUE(d.until([&] { return !d.a->mailList->list.threads.Peek().empty(); }, 30s)) << "the demo mail is listed";
  // A copy, since the list can change under the test while mail syncs and moves.
  const store::ThreadSummary first = d.a->mailList->list.threads.Peek().front();
  const std::string row = "thread-" + std::to_string(first.Latest.ThreadID);
  ASSERT_TRUE(d.until([&] { return d.h.Exists(row); }));

  {
    SCOPED_TRACE("settings under the program's name");
    // A default QSettings takes its organization and application names from QCoreApplication, so
    // this checks what the program's start has set.
    EXPECT_EQ(QSettings().organizationName().toStdString(), "Ostrel");
    const std::string file = QSettings().fileName().toStdString();
    EXPECT_NE(file.find("/Ostrel/Ostrel.conf"), std::string::npos) << file;
    ui::Element* divider = d.h.Find("mail/divider");
    ASSERT_NE(divider, nullptr);
    const float before = d.a->listWidth.Peek();
    d.drag(divider, 60);
    // Half of the drag is enough: from a width of 300, anything above 330 passes.
    ASSERT_TRUE(d.until([&] { return d.a->listWidth.Peek() > before + 30; })) << d.a->listWidth.Peek();
  }
  // Kept for the last block, which expects this same width after a restart.
  const float listWidth = d.a->listWidth.Peek();

  {
    SCOPED_TRACE("shortcut names");
    QAction* replyAll = d.menuItem("Mensaje/Responder a todos");
    ASSERT_NE(replyAll, nullptr);
    // What the menu draws beside the item.
    EXPECT_EQ(replyAll->shortcut().toString(QKeySequence::NativeText).toStdString(), "Ctrl+Mayús+R");
    d.h.Click(row);
    ASSERT_TRUE(d.until([&] { return d.h.Exists("readerbar/replyall"); }));
    EXPECT_EQ(d.h.Tooltip("readerbar/replyall"), "Responder a todos (Ctrl+Mayús+R)");
    ui::Menu m = d.h.ContextMenu(row);
    const ui::MenuItem* del = m.Find("Eliminar");
    ASSERT_NE(del, nullptr) << m.Outline();
    EXPECT_EQ(del->shortcut, "Retroceso");
    QAction* help = d.menuItem("Ayuda/Atajos de teclado");
    ASSERT_NE(help, nullptr);
    help->trigger();
    EXPECT_FALSE(d.waitPath("# / Supr — Eliminar").empty()) << d.paths("help");
    d.h.Press(d.pathOf("Atajos de teclado", "/title"), 0, ui::kKeyEscape);
    ASSERT_TRUE(d.until([&] { return d.pathOf("Atajos de teclado", "/title").empty(); }));
  }

  {
    SCOPED_TRACE("a folder with an accent");
    std::string demo = d.waitPath("Demo");
    ASSERT_TRUE(d.h.ContextMenu(demo).Activate("Crear carpeta…")) << d.h.ContextMenu(demo).Outline();
    std::string title = d.waitPath("Crear carpeta", "/title");
    ASSERT_FALSE(title.empty()) << d.paths("title");
    // Cutting "/title" leaves the dialog's own path, the prefix for its name field and save
    // button.
    const std::string dialog = title.substr(0, title.rfind("/title"));
    d.h.Type(dialog + "/name/input", kAccented);
    d.h.Click(dialog + "/save");
    // Count has no value until the folder exists on the server; after the move below, its number
    // tells whether mail arrived.
    ASSERT_TRUE(d.until([&] { return srv->Count(kAccented).has_value(); })) << "made on the server";
    ASSERT_FALSE(d.a->accounts.Peek().empty());
    const std::string account = "account-" + std::to_string(d.a->accounts.Peek().front().ID);
    d.h.Click(account + "/fold");
    EXPECT_FALSE(d.waitPath(kAccented).empty()) << "the sidebar shows it as typed\n" << d.paths("account-");
    // "&APE-" is ñ in IMAP's modified UTF-7: U+00F1 is the bytes 00 F1, which give "APE" in
    // base64. Seeing it would mean the wire name was shown undecoded.
    EXPECT_TRUE(d.pathOf("Facturas Espa&APE-a").empty());
    ASSERT_TRUE(d.h.ContextMenu(row).Activate("Mover a/" + kAccented)) << d.h.ContextMenu(row).Outline();
    EXPECT_TRUE(d.until([&] {
      auto n = srv->Count(kAccented);
      return n && *n >= 1;
    }, 30s)) << "the conversation moved into it on the server";
  }

  {
    SCOPED_TRACE("a stopped server's error mark");
    srv->Close();
    auto tip = [&] { return d.h.Tooltip("sync"); };
    ASSERT_TRUE(d.h.Exists("sync")) << d.paths("sidebar");
    // The mark appears only once the program itself notices the loss, hence the long wait.
    ASSERT_TRUE(d.until([&] { return d.h.Exists("sync/alert"); }, 60s)) << tip();
    const std::string email(demo::DefaultEmail);
    const std::string tooltip = tip();
    // Either sentence is accepted, with the account's address in front.
    EXPECT_TRUE(tooltip == email + ": Sin conexión con el servidor. Comprueba la conexión a Internet." ||
                tooltip == email + ": No se puede conectar con el servidor. Comprueba su nombre y el puerto.")
        << tooltip;
    d.h.Click("sync");
    EXPECT_TRUE(d.until([&] { return d.a->ops->win && d.a->ops->win->IsOpen(); })) << "the mark opens the operations";
    // The EXPECT above doesn't end the test, so the window may still be null here.
    if (d.a->ops->win) d.a->ops->win->Close();
  }
  d.stop();

  {
    SCOPED_TRACE("the list's width across starts");
    // Writes out pending changes before the file is read directly, past QSettings.
    QSettings().sync();
    std::ifstream in(walker->home.dir().file("config") + "/Ostrel/Ostrel.conf");
    std::stringstream conf;
    conf << in.rdbuf();
    EXPECT_NE(conf.str().find("[panes]"), std::string::npos) << conf.str();
    d.start();
    // Exact equality: the width has to survive being saved and read back without rounding. It is
    // waited for, as the second start may apply it late.
    EXPECT_TRUE(d.until([&] { return d.a->listWidth.Peek() == listWidth; })) << d.a->listWidth.Peek();
  }
}

}  // namespace
}  // namespace ostrel::testing
