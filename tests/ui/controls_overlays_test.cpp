// Popovers, modal dialogs and alerts bound to their open signals.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMouseEvent>

#include "ui/controls.h"
#include "ui/testing/harness.h"
#include "ui/theme.h"

namespace ostrel::ui {
namespace {

// Drives popovers, modal dialogs, alerts and timed notices through a Harness that mounts a small
// view and looks elements up by key path. The overlays are bound to a Signal<bool>: setting it
// shows or hides the overlay, and a closing gesture writes false back, which the tests read with
// Peek(). Notices are driven through a Notices object instead, on time moved forward by Advance().
// After a direct Set() or Show() the tests call Flush() before they look at the view.
void mouseDown(QWidget* w) {
  QPointF at(w->width() / 2.0, w->height() / 2.0);
  // The event carries both the local and the global position, so a handler can place the press in
  // either coordinate system.
  QMouseEvent ev(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers synchronously and does not take ownership, so an event on the stack is
  // enough. There is no matching release: the press alone has to close the popover.
  QApplication::sendEvent(w, &ev);
}

TEST(Overlays, PopoverOpensAnchoredAndKeepsTheFocus) {
  Harness h;
  Signal<bool> open{false};
  Signal<std::string> q;
  Calls calls;
  h.Mount([&] {
    Column(Style().Padding(20).Gap(10), [&] {
      Element& field = TextInput(q).Key("field");
      // The popover is declared right after its anchor but takes no slot in the column, which the
      // position of "elsewhere" checks below.
      Popover(field, open, [&calls] {
        Clickable(Style().Padding(6), [] { Text("ana@example.org"); }, calls.Fn("pick")).Key("row");
      });
      Box(Style().Height(40)).Key("elsewhere");
    });
  });
  EXPECT_FALSE(h.Exists("popover"));
  open.Set(true);
  h.Flush();
  ASSERT_TRUE(h.Exists("popover/row"));
  RectF f = h.Rect("field"), p = h.Rect("popover");
  EXPECT_EQ(p.x, f.x);
  // The popover hangs 6 px under the field, while the next sibling keeps the column's gap of 10,
  // so the two overlap.
  EXPECT_EQ(p.y, f.y + f.h + 6);
  // It lies over the later siblings, not in the flow.
  EXPECT_EQ(h.Rect("elsewhere").y, f.y + f.h + 10);

  // Focus is put in the field's inner editor first, so that the click on the row has something to
  // steal.
  QWidget* ed = EditorOf(*h.Find("field"));
  ed->setFocus();
  h.Click("popover/row");
  EXPECT_EQ(calls.Log(), (std::vector<std::string>{"pick"}));
  EXPECT_EQ(h.Root().window()->focusWidget(), ed);
  // Picking a row does not close the popover by itself; a handler that wants that has to set the
  // signal.
  EXPECT_TRUE(open.Peek());
  // A press outside closes it; one on the anchor does not.
  mouseDown(ed);
  // The press on the anchor is flushed before the check, so a close that was merely pending would
  // show here.
  h.Flush();
  EXPECT_TRUE(open.Peek());
  mouseDown(h.Find("elsewhere"));
  h.Flush();
  EXPECT_FALSE(open.Peek());
  EXPECT_FALSE(h.Exists("popover"));
}

TEST(Overlays, PopoverStaysInsideTheWindow) {
  Harness h;
  Signal<bool> open{true};
  h.Mount(
      [&] {
        // Justify::End pushes the button against the right edge of the 400 px window, where a
        // popover starting at the button's left edge would run out of room.
        Row(Style().FullWidth().Justify(Justify::End), [&] {
          Element& b = Button("Más", [] {}).Key("more");
          Popover(b, open, [] { Box(Style().Size(200, 50)); });
        });
      },
      QSize(400, 300));
  RectF p = h.Rect("popover");
  // Wider than its 200 px content, so it was moved to fit and not squeezed.
  EXPECT_GT(p.w, 200);
  EXPECT_LE(p.x + p.w, 400);
}

TEST(Overlays, ModalBoundToItsSignalWithCloseGesturesAndFocus) {
  Harness h;
  Signal<bool> open{false};
  Signal<std::string> name;
  h.Mount([&] {
    Column(Style().Padding(10), [&] {
      // The lambda holds a copy of the signal. Copies share one state, so this Set() is seen by
      // the modal and by the test's own variable.
      Button("Abrir", [open] { open.Set(true); }).Key("open");
      Modal(open, [name] {
        Text("Nueva etiqueta").Key("title");
        TextInput(name).Key("name");
      }, {.label = "Nueva etiqueta", .width = 320});
    });
  });
  // Gives the dialog a previous focus to return to; the check after closing expects "open" again.
  h.Find("open")->setFocus();
  h.Click("open");
  ASSERT_TRUE(h.Exists("dialog/panel/name"));
  EXPECT_EQ(h.Rect("dialog/panel").w, 320);
  EXPECT_EQ(h.AccessibleName("dialog/panel"), "Nueva etiqueta");
  EXPECT_EQ(AccessibleRole(h.Find("dialog/panel")), QAccessible::Dialog);
  // Opening moves the focus to the text field, past the title, which is plain text.
  EXPECT_EQ(h.Focused(), "dialog/panel/name");
  // A click on the panel keeps it open; one on the dimmed area closes it.
  h.Click("dialog/panel/title");
  EXPECT_TRUE(open.Peek());
  h.Click("dialog");
  EXPECT_FALSE(open.Peek());
  EXPECT_FALSE(h.Exists("dialog"));
  EXPECT_EQ(h.Focused(), "open");
  // Opened from the signal this time, with no click, to show that the same modal can be shown
  // again after a close.
  open.Set(true);
  h.Flush();
  // Focus that leaves for a control under the dialog comes back to it.
  h.Find("open")->setFocus();
  h.Flush();
  EXPECT_EQ(h.Focused(), "dialog/panel/name");
  // The key goes to the field inside the panel, so Escape has to work while the user is typing.
  h.Press("dialog/panel/name", 0, kKeyEscape);
  EXPECT_FALSE(open.Peek());
}

TEST(Overlays, AlertClosesFirstThenRunsTheAction) {
  Harness h;
  Signal<bool> open{true};
  Signal<std::string> address{"ana@example.org"};
  std::vector<std::string> log;
  h.Mount([&] {
    // The title is a function that reads the address with Get(), so a later change of the signal
    // rewrites the text of an alert that is already open.
    Alert(open, {.title = [address] { return "¿Eliminar la cuenta " + address.Get() + "?"; },
                 .message = "Se borrará su correo de este equipo. El correo del servidor no se toca.",
                 .buttons = {{"Cancelar", {}, false},
                             {"Eliminar", [&] { log.push_back(open.Peek() ? "remove while open" : "remove"); }, true}}});
  });
  EXPECT_EQ(h.Text("alert/title"), "¿Eliminar la cuenta ana@example.org?");
  // Markup characters in an address have to appear as typed, not be read as rich text.
  address.Set("<b>x&y</b>@example.org");
  h.Flush();
  EXPECT_EQ(h.Text("alert/title"), "¿Eliminar la cuenta <b>x&y</b>@example.org?");
  // "Cancelar" is the default (the last non-destructive button).
  EXPECT_EQ(h.Background("alert/Cancelar"), CurrentTheme().Resolve(Color(Role::Accent)));
  EXPECT_EQ(h.Background("alert/Eliminar"), CurrentTheme().Resolve(Color(Role::Danger)));
  h.Click("alert/Eliminar");
  EXPECT_EQ(log, (std::vector<std::string>{"remove"}));
  EXPECT_FALSE(h.Exists("alert"));
  // Enter presses the default button; Escape runs nothing.
  open.Set(true);
  h.Flush();
  // "Cancelar" has an empty action, so pressing it by Enter just closes the alert.
  h.Press("alert", 0, kKeyEnter);
  EXPECT_FALSE(open.Peek());
  open.Set(true);
  h.Flush();
  h.Press("alert", 0, kKeyEscape);
  EXPECT_FALSE(open.Peek());
  // Still the single entry from the click: neither Enter nor Escape reached "Eliminar".
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace ostrel::ui

namespace ostrel::ui {
namespace {

TEST(Notices, ReplacedInPlaceTimedAndClosedOnce) {
  Harness h;
  std::shared_ptr<Notices> n;
  std::vector<std::string> log;
  h.Mount([&] { n = WithNotices([] { Text("contenido").Key("content"); }); });
  ASSERT_TRUE(n);
  // The id is copied into the callback because the parameter is gone when a notice closes; the log
  // is shared by reference.
  auto closed = [&](std::string id) { return [&log, id] { log.push_back("closed:" + id); }; };
  // No duration is given, so this notice gets the default time, while the next one asks for 8 s.
  n->Show({.id = "Eliminado", .title = "Eliminado", .onClose = closed("Eliminado")});
  n->Show({.id = "undo-action",
           .title = "Archivado",
           .description = "1 conversación",
           .duration = std::chrono::seconds(8),
           .actionLabel = "Deshacer",
           .action = [&] { log.push_back(n->Shown().empty() ? "undo after close" : "undo while shown"); },
           .onClose = closed("undo-action")});
  h.Flush();
  EXPECT_EQ(n->Shown(), (std::vector<std::string>{"Eliminado", "undo-action"}));
  EXPECT_EQ(h.Text("notices/undo-action/title"), "Archivado");
  EXPECT_EQ(h.Text("notices/undo-action/description"), "1 conversación");
  // Parts that were not given are absent from the tree, not present and empty.
  EXPECT_FALSE(h.Exists("notices/Eliminado/action"));
  EXPECT_FALSE(h.Exists("notices/Eliminado/description"));
  EXPECT_GT(h.Rect("notices").y, h.Rect("content").y);  // at the bottom, over the content

  // The same id again: replaced where it stands, and its time starts again.
  h.Advance(std::chrono::seconds(3));
  // The replacement keeps first place in the list, and the replaced notice's onClose does not run:
  // the log is still empty below.
  n->Show({.id = "Eliminado", .title = "Eliminado", .kind = NoticeKind::Error, .onClose = closed("Eliminado")});
  h.Flush();
  EXPECT_EQ(n->Shown(), (std::vector<std::string>{"Eliminado", "undo-action"}));
  h.Advance(std::chrono::seconds(3));  // 6 s after the first: the restarted one stays
  EXPECT_EQ(n->Shown(), (std::vector<std::string>{"Eliminado", "undo-action"}));
  EXPECT_TRUE(log.empty());
  // The clock is now at 7.1 s: 4.1 s after the replacement, so it has expired, and 0.9 s before
  // "undo-action" would.
  h.Advance(std::chrono::milliseconds(1100));  // 4 s after the second
  EXPECT_EQ(n->Shown(), (std::vector<std::string>{"undo-action"}));
  EXPECT_EQ(log, (std::vector<std::string>{"closed:Eliminado"}));

  // The action closes first, then runs.
  h.Click("notices/undo-action/action");
  // Three steps in order: the notice leaves the list, its onClose runs, then the action, which
  // already finds Shown() empty.
  EXPECT_EQ(log, (std::vector<std::string>{"closed:Eliminado", "closed:undo-action", "undo after close"}));
  EXPECT_TRUE(n->Shown().empty());
  // Goes past the 8 s mark of the notice closed by hand; a second "closed:undo-action" would make
  // the log longer than 3.
  h.Advance(std::chrono::seconds(10));  // its old timer finds nothing
  EXPECT_EQ(log.size(), 3u);

  // A 0 duration is the default; the close button closes.
  n->Show({.id = "a", .title = "Uno"});
  n->Show({.id = "b", .title = "Dos", .duration = std::chrono::milliseconds(0)});
  h.Flush();
  h.Click("notices/a/close");
  EXPECT_EQ(n->Shown(), (std::vector<std::string>{"b"}));
  // Clicks and flushes add nothing to the harness clock, so "b" can be tested to the millisecond:
  // present 1 ms before the default time, gone exactly on it.
  h.Advance(kNoticeDuration - std::chrono::milliseconds(1));
  EXPECT_EQ(n->Shown(), (std::vector<std::string>{"b"}));
  h.Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(n->Shown().empty());
  // No Flush() is needed here, as Advance() has already brought the view up to date.
  EXPECT_FALSE(h.Exists("notices/b"));
}

TEST(Notices, FoundFromTheViewAndDrawnInLightAndDark) {
  // mkpath creates missing parent folders too and succeeds if the folder is already there, so the
  // tests can run in any order.
  QDir().mkpath(OSTREL_UI_SHOT_DIR);
  for (bool dark : {false, true}) {
    Harness h;
    h.SetTheme(dark ? Theme::Dark() : Theme::Light());
    std::shared_ptr<Notices> found;
    h.Mount(
        [&] {
          WithNotices([&] {
            Column(Style().FullSize().Padding(16).Background(Color(Role::Background)), [&] {
              Text("Bandeja de entrada", Style().Bold());
              // Taken while the builder runs inside WithNotices, which is how a nested view
              // reaches the notices without being handed the pointer.
              found = CurrentNotices();
            });
          });
        },
        QSize(520, 300));
    ASSERT_TRUE(found);
    // The three notices differ in kind and in optional parts, so one picture shows an action, a
    // description and the error and success looks.
    found->Show({.id = "1", .title = "Enviando…", .actionLabel = "Deshacer", .action = [] {}});
    found->Show({.id = "2",
                 .title = "No se pudo guardar el borrador",
                 .description = "Sin conexión con el servidor: se reintentará en 30 s.",
                 .kind = NoticeKind::Error});
    found->Show({.id = "3", .title = "Dirección copiada", .kind = NoticeKind::Success});
    h.Flush();
    EXPECT_TRUE(h.Exists("notices/2/description"));
    EXPECT_TRUE(h.Screenshot(std::string(OSTREL_UI_SHOT_DIR) + "/notices-" + (dark ? "dark" : "light") + ".png"));
  }
  Harness h;
  h.Mount([] {});
  // Asked outside a view with notices, the lookup gives null, so callers have to check it. It also
  // shows that the loop above left nothing current.
  EXPECT_EQ(CurrentNotices(), nullptr);
}

}  // namespace
}  // namespace ostrel::ui
