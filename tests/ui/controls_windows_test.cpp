// Top-level windows with a geometry key, child windows and the native menu bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>

#include <map>

#include "ui/controls.h"
#include "ui/testing/harness.h"

namespace ostrel::ui {
namespace {

TEST(Windows, GeometryIsRestoredAndSavedThroughTheCallbacks) {
  Harness h;
  // The callbacks hold these locals by reference, so they are declared before the window and
  // outlive it.
  std::map<std::string, QRect> saved{{"composer", QRect(120, 80, 700, 500)}};
  std::vector<std::string> asked;
  int closed = 0;
  Signal<std::string> subject{"Re: [*] precios & plazos"};
  WindowOptions o;
  // Qt takes a single [*] in a title as the place of its modified mark and a doubled one as
  // literal text, so the title set on the widget has it twice. The function is read again when the
  // subject changes.
  o.title = [subject] { return subject.Get(); };
  o.geometryKey = "composer";
  o.restore = [&](const std::string& k) -> std::optional<QRect> {
    asked.push_back(k);
    auto it = saved.find(k);
    if (it == saved.end()) return std::nullopt;
    return it->second;
  };
  o.save = [&](const std::string& k, const QRect& r) { saved[k] = r; };
  // With no delay a save is done by the next flush; the checks below would otherwise have to wait
  // for it.
  o.saveDelay = std::chrono::milliseconds(0);
  o.onClose = [&] { ++closed; };
  Window w(o, [] { Text("Cuerpo").Key("body"); });
  EXPECT_EQ(asked, (std::vector<std::string>{"composer"}));
  EXPECT_EQ(w.Widget()->geometry(), QRect(120, 80, 700, 500));
  // A plain title: "[*]" is not Qt's modified marker here.
  EXPECT_EQ(w.Widget()->windowTitle().toStdString(), "Re: [*][*] precios & plazos");
  w.Show();
  h.Flush();
  EXPECT_EQ(w.Root().size(), QSize(700, 500));
  w.Widget()->resize(640, 420);
  h.Flush();
  EXPECT_EQ(saved["composer"].size(), QSize(640, 420));
  EXPECT_EQ(w.Root().size(), QSize(640, 420));
  w.Widget()->move(300, 200);
  h.Flush();
  // The client area is saved, as it is restored (move places the frame).
  EXPECT_EQ(saved["composer"], w.Widget()->geometry());
  // The window manager may shift the frame, so the position has a tolerance of 10 pixels, while
  // the size above must match.
  EXPECT_NEAR(saved["composer"].x(), 300, 10);
  subject.Set("Otro");
  h.Flush();
  EXPECT_EQ(w.Widget()->windowTitle().toStdString(), "Otro");
  w.Close();
  h.Flush();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(w.IsOpen());
}

TEST(Windows, AGeometryOffEveryScreenComesBack) {
  Harness h;
  WindowOptions o;
  o.geometryKey = "main";
  o.restore = [](const std::string&) { return std::optional<QRect>(QRect(90000, 90000, 800, 600)); };
  Window w(o, [] {});
  QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The restored place starts at 90000, far beyond a real desktop; the window has to overlap the
  // primary screen, so that a person can reach it.
  EXPECT_TRUE(screen.intersects(w.Widget()->geometry()));
}

TEST(Windows, ChildWindowsBelongToTheirParent) {
  Harness h;
  auto main = MainWindow({.title = "Ostrel"}, [] {});
  auto child = ChildWindow(*main, {.title = "Operaciones"}, [] { Text("x").Key("x"); });
  // The child has a Qt parent and is still a window of its own, so it goes with the main window
  // without being drawn inside it.
  EXPECT_EQ(child->Widget()->parentWidget(), main->Widget());
  EXPECT_TRUE(child->Widget()->isWindow());
  main->Show();
  child->Show();
  h.Flush();
  main->Close();
  h.Flush();
  EXPECT_FALSE(child->IsOpen());
}

TEST(Windows, AChildOutlivingItsParentLosesItsViewFirst) {
  Harness h;
  Signal<std::string> title{"Operaciones"};
  auto main = MainWindow({.title = "Ostrel"}, [] {});
  auto child = ChildWindow(*main, {.title = [title] { return title.Get(); }}, [title] {
    Text([title] { return title.Get(); }).Key("t");
  });
  // Qt deletes a widget's children with it, while the child object is still held here. It has to
  // give up its view before that happens; Widget() is null afterwards instead of pointing to a
  // deleted widget.
  main.reset();
  EXPECT_FALSE(child->HasView());
  EXPECT_EQ(child->Widget(), nullptr);
  title.Set("después");  // nothing left to touch
  h.Flush();
}

TEST(Windows, MenuBarAcceleratorsRolesAndLaterEnabledStates) {
  Harness h;
  auto main = MainWindow({.title = "Ostrel"}, [] {});
  std::vector<std::string> log;
  auto act = [&](std::string n) { return [&log, n] { log.push_back(n); }; };
  MenuBar& bar = main->InstallMenuBar({
      {"Ostrel", "", {{.label = "Acerca de Ostrel", .role = "about"},
                      {.separator = true},
                      {.label = "Ajustes…", .accelerator = "CmdOrCtrl+,", .run = act("settings")},
                      {.separator = true},
                      {.label = "Servicios", .role = "services"},
                      {.separator = true},
                      {.label = "Salir de Ostrel", .role = "quit"}}},
      {"Mensaje", "", {{.label = "Responder", .accelerator = "CmdOrCtrl+R", .run = act("reply"), .id = "message"},
                       {.label = "Responder a todos", .accelerator = "CmdOrCtrl+Shift+R", .run = act("all"),
                        .id = "message"},
                       {.separator = true},
                       {.label = "Archivar", .run = act("archive"), .id = "selection"}}},
      {"Visualización", "", {{.label = "Ampliar", .accelerator = "CmdOrCtrl+Plus", .run = act("zoom")},
                             {.label = "Reducir", .accelerator = "CmdOrCtrl+-", .run = act("unzoom")}}},
      {"Edición", "", {{.label = "Copiar", .role = "copy"}}},
  });
  // The about and services items are left out here, and the separators around them are merged:
  // Ostrel starts with Ajustes and has one line before Salir. Plus is the name of the + key, so it
  // shows as Ctrl++.
  EXPECT_EQ(bar.Outline(),
            "Ostrel\n  Ajustes…\tCtrl+,\n  -\n  Salir de Ostrel\n"
            "Mensaje\n  Responder\tCtrl+R\n  Responder a todos\tCtrl+Shift+R\n  -\n  Archivar\n"
            "Visualización\n  Ampliar\tCtrl++\n  Reducir\tCtrl+-\n"
            "Edición\n  Copiar\n");
  EXPECT_TRUE(bar.Trigger("Mensaje/Responder"));
  EXPECT_EQ(bar.SetEnabled("message", false), 2);
  EXPECT_EQ(bar.SetEnabled("message", false), 0);  // already so: untouched
  EXPECT_FALSE(bar.Enabled("message"));
  EXPECT_TRUE(bar.Enabled("selection"));
  // A disabled item is not run, and Trigger says so: that is why "all" is missing from the log
  // below.
  EXPECT_FALSE(bar.Trigger("Mensaje/Responder a todos"));
  EXPECT_TRUE(bar.Trigger("Mensaje/Archivar"));
  EXPECT_TRUE(bar.Trigger("Visualización/Ampliar"));
  EXPECT_EQ(log, (std::vector<std::string>{"reply", "archive", "zoom"}));
}

TEST(Windows, ARoleItemWithItsOwnActionRunsThatInstead) {
  Harness h;
  auto main = MainWindow({.title = "Ostrel"}, [] {});
  bool asked = false;
  // An item's own run takes the place of what its role would do, so this quit ends nothing and the
  // test goes on.
  MenuBar& bar = main->InstallMenuBar(
      {{"Ostrel", "", {{.label = "Salir de Ostrel", .accelerator = "CmdOrCtrl+Q", .role = "quit", .run = [&] {
                          asked = true;
                        }}}}});
  EXPECT_TRUE(bar.Trigger("Ostrel/Salir de Ostrel"));
  EXPECT_TRUE(asked);
}

TEST(Windows, AcceleratorTexts) {
  struct Case {
    const char* in;
    const char* out;
  };
  // CmdOrCtrl becomes Ctrl here, and Plus names a key that would clash with the + between parts.
  // An unknown modifier (Hyper+R) or a missing key (CmdOrCtrl+) gives an empty text rather than a
  // partial shortcut.
  const Case cases[] = {{"CmdOrCtrl+R", "Ctrl+R"},          {"CmdOrCtrl+Alt+Shift+K", "Ctrl+Alt+Shift+K"},
                        {"CmdOrCtrl+Plus", "Ctrl++"},        {"CmdOrCtrl+-", "Ctrl+-"},
                        {"CmdOrCtrl+0", "Ctrl+0"},           {"CmdOrCtrl+,", "Ctrl+,"},
                        {"F5", "F5"},                        {"", ""},
                        {"Hyper+R", ""},                     {"CmdOrCtrl+", ""}};
  for (const Case& c : cases) EXPECT_EQ(ParseAccelerator(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

TEST(Windows, ACloseTheProgramRefusesLeavesTheWindowOpen) {
  Harness h;
  bool sending = true;
  int asked = 0, closed = 0;
  auto w = MainWindow({.title = "Nuevo mensaje",
                       .onClose = [&] { ++closed; },
                       .canClose = [&] { ++asked; return !sending; }},
                      [] { Text("Enviando…").Key("status"); });
  w->Show();
  h.Flush();
  // Both ways of closing go through canClose: two calls, two refusals, so asked is 2 and onClose
  // has not run.
  EXPECT_FALSE(w->Close());
  EXPECT_FALSE(w->Widget()->close());  // as the window manager's close button asks
  EXPECT_TRUE(w->IsOpen());
  EXPECT_TRUE(w->Widget()->isVisible());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(closed, 0);
  sending = false;
  EXPECT_TRUE(w->Close());
  EXPECT_FALSE(w->IsOpen());
  EXPECT_EQ(closed, 1);

  // A child that refuses keeps its parent open too: they close together.
  auto main = MainWindow({.title = "Ostrel"}, [] {});
  // The block above ended with sending false, and the composer must refuse again.
  sending = true;
  auto composer = ChildWindow(*main, {.title = "Nuevo mensaje", .canClose = [&] { return !sending; }}, [] {});
  main->Show();
  composer->Show();
  // The main window has no canClose of its own; the composer's refusal alone stops it, and neither
  // window closes. Once the composer agrees, one Close ends both.
  EXPECT_FALSE(main->Close());
  EXPECT_TRUE(main->IsOpen());
  EXPECT_TRUE(composer->IsOpen());
  sending = false;
  EXPECT_TRUE(main->Close());
  EXPECT_FALSE(composer->IsOpen());
}

TEST(Windows, EveryWindowHasItsNotices) {
  Harness h;
  auto w = MainWindow({.title = "Ostrel"}, [] { Text("Recibidos").Key("title"); });
  w->Show();
  w->Notices().Show({.id = "Dirección copiada", .title = "Dirección copiada"});
  h.Flush();
  Element* shown = nullptr;
  // The notices layer is a direct child of the window's root, added without the page function
  // asking for it.
  for (Element* c : w->Root().Children())
    if (c->KeyName() == "notices") shown = c;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(w->Notices().Shown(), (std::vector<std::string>{"Dirección copiada"}));
  h.Advance(kNoticeDuration);
  EXPECT_TRUE(w->Notices().Shown().empty());
}

}  // namespace
}  // namespace ostrel::ui
